"""Serving a test peer's handler on 127.0.0.1 at a free port, over HTTP or,
with a certificate and its key (PEM files), HTTPS.

serve() writes the port to a file (whole, by renaming) once it listens and
serves one thread per connection until the process is stopped.
"""

import os
import ssl
from http.server import ThreadingHTTPServer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    cert = None
    key = None

    def get_request(self):
        sock, address = super().get_request()
        if self.cert:
            # The handshake runs on the connection's own thread, so that a
            # client that refuses our certificate stops nobody else.
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.cert, self.key)
            sock = context.wrap_socket(sock, server_side=True,
                                       do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # a client that gave up, or refused the certificate


def serve(handler, port_file, cert=None, key=None):
    server = Server(("127.0.0.1", 0), handler)
    server.cert, server.key = cert, key
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(temporary, port_file)
    server.serve_forever()
