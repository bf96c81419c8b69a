#ifndef QUILLON_TESTS_SUPPORT_LOOPBACK_SERVER_H
#define QUILLON_TESTS_SUPPORT_LOOPBACK_SERVER_H

// A loopback server for tests that talk HTTP to a peer of their own making.
// One thread listens on 127.0.0.1:0 and runs a session function on a thread
// of its own for every connection it accepts: a conversation (an echo that
// streams back while the request body still arrives, a server that stalls
// mid-reply) or many connections at once. Every wait is bounded: reads and
// writes give up when the server's time limit has passed or the server is
// being destroyed, and the destructor joins every thread.
//
// scripted_http_server_t runs the common case on it: a fixed sequence of
// canned replies (odd headers, chunked or truncated bodies, stalls, redirects
// to other schemes) handed out in order, one to every request that arrives.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/mp4_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trov_test {

/// A request as a server received it.
struct recorded_request_t
{
  std::string method;
  std::string target;
  /// The header block, request line included, without the blank line.
  std::string head;
  std::string body;

  /// The value of the first header named `name` (any letter case), without
  /// leading spaces; empty when absent.
  std::string header(std::string const& name) const;

  /// True when a header named `name` is present.
  bool has_header(std::string const& name) const;
};

/// The requests the sessions of a server saw, shared with the test thread.
class request_log_t
{
public:
  void add(recorded_request_t request);

  std::vector<recorded_request_t> get() const;

private:
  mutable std::mutex mutex_;
  std::vector<recorded_request_t> requests_;
};

/// "http://127.0.0.1:<port>" + path.
std::string loopback_url(uint16_t port, std::string const& path);

/// Binds `fd` to a free port of 127.0.0.1; the port, or 0 on failure.
uint16_t bind_to_loopback(int fd);

/// One accepted connection, as its session sees it.
class loopback_connection_t
{
public:
  loopback_connection_t(int fd, std::function<bool()> running)
    : fd_(fd), running_(std::move(running))
  {
  }

  /// False once the server's time is up or it is being destroyed.
  bool running() const { return running_(); }

  /// Reads a request head (up to the blank line) into `request` (method,
  /// target, head); the bytes after it stay buffered for the body. False
  /// when the peer closed first or time ran out.
  bool read_head(recorded_request_t& request);

  /// read_head, then "100 Continue" when the client expects it.
  bool read_head_and_continue(recorded_request_t& request);

  /// read_head_and_continue, then the body of its Content-Length (none
  /// without one).
  bool read_request(recorded_request_t& request);

  /// Reads one chunk of a chunked body into `data`; `last` is set at the
  /// closing zero-size chunk (whose trailer is read as well). False on a
  /// malformed chunk, a closed peer or when time ran out.
  bool read_chunk(std::string& data, bool& last);

  /// Reads a whole chunked body.
  bool read_chunked_body(std::string& body);

  /// Sends all of `bytes`; false when the peer is gone or time ran out.
  bool send(std::string const& bytes);

  /// Waits `ms` milliseconds (less when the server stops).
  void pause(int ms);

  /// Waits until the peer closes the connection (true) or time runs out;
  /// what it still sends is dropped.
  bool wait_for_close();

  /// Makes the close at the end of the session a reset (an RST, no FIN):
  /// a peer whose connection breaks.
  void reset_on_close();

private:
  bool ready(short events);

  bool receive();

  bool read_line(std::string& line);

  int const fd_;
  std::function<bool()> const running_;
  std::string buffer_;
};

/// The server: a session function per accepted connection, on its own
/// thread; at most `max_connections` are accepted.
class loopback_server_t
{
public:
  using session_t = std::function<void(loopback_connection_t&)>;

  explicit loopback_server_t(session_t session, int max_seconds = 20,
                             int max_connections = 256);

  ~loopback_server_t();

  loopback_server_t(loopback_server_t const&) = delete;
  loopback_server_t& operator=(loopback_server_t const&) = delete;

  uint16_t port() const { return port_; }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const;

  /// Connections accepted so far.
  int accepted() const { return accepted_; }

  /// Connections whose session has ended.
  int finished() const { return finished_; }

  /// Waits until `count` connections were accepted (true) or `ms` passed.
  /// Sessions use it to hold their replies until every client is there.
  bool wait_for_accepted(int count, int ms);

  /// Waits until `count` sessions ended (true) or `ms` passed.
  bool wait_for_finished(int count, int ms);

private:
  bool running() const
  {
    return !stop_ && std::chrono::steady_clock::now() < deadline_;
  }

  void accept_loop();

  session_t const session_;
  std::chrono::steady_clock::time_point const deadline_;
  int const max_connections_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{ false };
  std::atomic<int> accepted_{ 0 };
  std::atomic<int> finished_{ 0 };
  std::thread acceptor_;
  // Touched by the acceptor thread only, and by the destructor after it
  // joined the acceptor.
  std::vector<std::thread> sessions_;
};

/// One canned reply.
struct scripted_reply_t
{
  /// Sent in order, each with its own send call.
  std::vector<std::string> writes;
  /// Pause before every write but the first, in milliseconds.
  int pause_ms = 0;
  /// Close the connection after the reply (else keep it for the next
  /// request).
  bool close = true;
};

/// A reply of one write that closes the connection.
scripted_reply_t reply_of(std::string text);

/// A reply whose every byte is a write of its own, with `pause_ms` between.
scripted_reply_t reply_byte_by_byte(std::string const& text,
                                           int pause_ms);

/// A loopback server that records every request (its body read by
/// Content-Length) and answers it with the next reply of a script. Once
/// the script is used up, connections are closed without a reply.
class scripted_http_server_t
{
public:
  /// Starts answering at once; gives up after `max_seconds`.
  explicit scripted_http_server_t(std::vector<scripted_reply_t> replies,
                                  int max_seconds = 20);

  uint16_t port() const { return server_.port(); }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const { return server_.url(path); }

  /// The requests answered so far, in the order of their replies.
  std::vector<recorded_request_t> requests() const { return log_.get(); }

private:
  // Answers the requests of one connection until it closes.
  void serve(loopback_connection_t& connection);

  // Records `request` and hands out its reply; null when none is left.
  scripted_reply_t const* next_reply(recorded_request_t request);

  std::vector<scripted_reply_t> const replies_;
  std::mutex mutex_;
  std::size_t next_ = 0;
  request_log_t log_;
  // Last: its threads are joined before the script and the log go.
  loopback_server_t server_;
};

/// A complete reply with a Content-Length that closes the connection.
std::string http_reply(std::string const& status_line,
                              std::string const& body,
                              std::string const& headers = std::string());

/// A chunk of a chunked body.
std::string http_chunk(std::string const& data);

/// A port on 127.0.0.1 where nothing listens: bound, never listening, so
/// nobody else gets it while the object lives; connecting is refused.
class closed_loopback_port_t
{
public:
  closed_loopback_port_t();

  ~closed_loopback_port_t() { ::close(fd_); }

  closed_loopback_port_t(closed_loopback_port_t const&) = delete;
  closed_loopback_port_t& operator=(closed_loopback_port_t const&) = delete;

  uint16_t port() const { return port_; }

  std::string url(std::string const& path) const;

private:
  int const fd_;
  uint16_t const port_;
};

} // namespace trov_test

#endif
