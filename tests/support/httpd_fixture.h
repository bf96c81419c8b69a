#ifndef QUILLON_TESTS_SUPPORT_HTTPD_FIXTURE_H
#define QUILLON_TESTS_SUPPORT_HTTPD_FIXTURE_H

// A private Apache httpd for tests: its own ServerRoot, configuration,
// document root, pid file and logs in a temporary folder, listening on
// 127.0.0.1 with free ports (plain HTTP, and HTTPS when a certificate is
// given). Started with "apache2 -f <conf> -k start", stopped with SIGTERM
// to the pid in its pid file. Also makes a throw-away certificate authority
// with the openssl command for HTTPS tests.
//
//   trov_test::httpd_fixture_t httpd;
//   httpd.write_document("media/a.mp4", bytes);
//   httpd.add_config("Redirect 500 /fail");
//   ASSERT_TRUE(httpd.start()) << httpd.last_error();
//   ... httpd.url("/media/a.mp4") ...
//
// Every access is logged to access_log() as one line: the request line, the
// Range header ("-" when absent) and the final status. Like a packaged
// server, it cuts clients that send a request too slowly (mod_reqtimeout,
// request_read_timeout()).

#include "support/peers.h"
#include "support/temp_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trov_test {

/// Where Debian installs the server and its modules.
char const* httpd_binary();
char const* httpd_module_dir();

/// The arguments of the RequestReadTimeout line of every test server:
/// httpd's own defaults for mod_reqtimeout, which the server loads.
char const* request_read_timeout();

/// True when the httpd binary is installed.
bool httpd_available();

/// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0).
uint16_t free_loopback_port();

/// True when something accepts connections on 127.0.0.1:port.
bool loopback_port_open(uint16_t port);

/// The bytes of memory that process `pid` has resident (VmRSS of
/// /proc/<pid>/status); 0 when it is gone.
uint64_t resident_bytes(pid_t pid);

/// A throw-away certificate authority and a server certificate for
/// 127.0.0.1 (subjectAltName IP:127.0.0.1) signed by it, made with the
/// openssl command in `dir`.
struct test_certificates_t
{
  std::string ca_cert;
  std::string ca_key;
  std::string server_cert;
  std::string server_key;
};

/// Makes a CA named `name` (files <name>-ca.pem, <name>-ca.key) and a server
/// certificate signed by it (<name>-server.pem, <name>-server.key). False
/// when openssl fails.
bool make_test_certificates(std::string const& dir, std::string const& name,
                            test_certificates_t& out);

/// A private httpd. Configure it (documents, modules, extra lines, TLS)
/// before start(); the destructor stops it and removes its folder.
class httpd_fixture_t
{
public:
  httpd_fixture_t();
  ~httpd_fixture_t() { stop(); }

  httpd_fixture_t(httpd_fixture_t const&) = delete;
  httpd_fixture_t& operator=(httpd_fixture_t const&) = delete;

  /// The ServerRoot folder.
  std::string const& root() const { return root_.path(); }

  /// The DocumentRoot folder.
  std::string document_root() const { return root() + "/htdocs"; }

  /// Writes a document below the document root; returns its path.
  std::string write_document(std::string const& relative,
                             std::string const& bytes)
  {
    return root_.write_file("htdocs/" + relative, bytes);
  }

  /// Loads one more module from the module folder
  /// (add_module("proxy_module", "mod_proxy.so")).
  void add_module(std::string const& name, std::string const& file)
  {
    modules_.emplace_back(name, file);
  }

  /// Loads a module from a file outside the module folder (a module built
  /// by this project: load_module_file("quillon_module", path)).
  void load_module_file(std::string const& name, std::string const& path)
  {
    module_files_.emplace_back(name, path);
  }

  /// The LogLevel line's arguments. Unless set: "warn", and "warn
  /// quillon:info" with the module loaded, which tells a client's mistakes
  /// at info ("warn quillon:trace1" raises its level further).
  void set_log_level(std::string const& level) { log_level_ = level; }

  /// Writes the configuration and asks httpd to check it ("-t") without
  /// starting; `output` receives what httpd printed. True when it passed.
  bool check_config(std::string& output);

  /// A configuration line added at the end of the main server's
  /// configuration (and so inherited by the HTTPS virtual host).
  void add_config(std::string const& line) { extra_config_ += line + "\n"; }

  /// Serves HTTPS on a second port with this certificate and key.
  void enable_tls(std::string const& cert_file, std::string const& key_file)
  {
    cert_file_ = cert_file;
    key_file_ = key_file;
  }

  /// Starts the server and waits until it accepts connections; tries a
  /// few ports when another process takes one first. False on failure
  /// (see last_error()).
  bool start();

  /// Sends SIGTERM to the server and waits (at most 10 s, then SIGKILL)
  /// until it is gone.
  void stop();

  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  /// "https://127.0.0.1:<tls port>" + path.
  std::string tls_url(std::string const& path) const
  {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
  }

  std::string error_log() const
  {
    return read_text_file(root() + "/logs/error.log");
  }

  /// One line per request: request line, Range header, final status.
  std::string access_log() const
  {
    return read_text_file(root() + "/logs/access.log");
  }

  std::string const& last_error() const { return error_; }

  /// The server's child processes, which answer the requests; none before
  /// start() or after stop().
  std::vector<pid_t> children() const;

  std::string config_file() const { return root() + "/httpd.conf"; }
  std::string pid_file() const { return root() + "/run/httpd.pid"; }

private:
  bool fail(std::string const& text)
  {
    error_ = text;
    return false;
  }

  void make_folders() const;
  std::string config_text() const;
  pid_t read_pid() const;
  bool wait_until_up() const;

  temp_folder_t root_;
  std::vector<std::pair<std::string, std::string>> modules_;
  std::vector<std::pair<std::string, std::string>> module_files_;
  std::string log_level_;
  std::string extra_config_;
  std::string cert_file_;
  std::string key_file_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  std::string error_;
};

} // namespace trov_test

#endif
