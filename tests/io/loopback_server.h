#ifndef QUILLON_TESTS_IO_LOOPBACK_SERVER_H
#define QUILLON_TESTS_IO_LOOPBACK_SERVER_H

// A loopback server for tests that need many connections at once or a
// conversation rather than a canned reply (an echo that streams back while
// the request body still arrives, a server that stalls mid-reply). One
// thread listens on 127.0.0.1:0 and runs a session function on a thread of
// its own for every connection it accepts. Every wait is bounded: reads and
// writes give up when the server's time limit has passed or the server is
// being destroyed, and the destructor joins every thread.
//
// For a fixed sequence of canned replies, scripted_http_server.h is simpler.

#include "scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trov {
namespace test {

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
  bool read_head(recorded_request_t& request)
  {
    std::size_t end;
    while((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    {
      if(!receive())
        return false;
    }
    request.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t const space = request.head.find(' ');
    std::size_t const space2 = request.head.find(' ', space + 1);
    request.method = request.head.substr(0, space);
    request.target = request.head.substr(space + 1, space2 - space - 1);
    request.body.clear();
    return true;
  }

  /// read_head, then "100 Continue" when the client expects it.
  bool read_head_and_continue(recorded_request_t& request)
  {
    if(!read_head(request))
      return false;
    if(request.header("Expect") == "100-continue")
      return send("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
  }

  /// Reads one chunk of a chunked body into `data`; `last` is set at the
  /// closing zero-size chunk (whose trailer is read as well). False on a
  /// malformed chunk, a closed peer or when time ran out.
  bool read_chunk(std::string& data, bool& last)
  {
    data.clear();
    last = false;
    std::string line;
    if(!read_line(line))
      return false;
    char* end = nullptr;
    unsigned long const size = std::strtoul(line.c_str(), &end, 16);
    if(end == line.c_str())
      return false;
    if(size == 0)
    {
      last = true;
      // Trailer lines up to the blank line.
      do
      {
        if(!read_line(line))
          return false;
      } while(!line.empty());
      return true;
    }
    while(buffer_.size() < size + 2)
    {
      if(!receive())
        return false;
    }
    if(buffer_.compare(size, 2, "\r\n") != 0)
      return false;
    data = buffer_.substr(0, size);
    buffer_.erase(0, size + 2);
    return true;
  }

  /// Reads a whole chunked body.
  bool read_chunked_body(std::string& body)
  {
    body.clear();
    for(;;)
    {
      std::string data;
      bool last = false;
      if(!read_chunk(data, last))
        return false;
      if(last)
        return true;
      body += data;
    }
  }

  /// Sends all of `bytes`; false when the peer is gone or time ran out.
  bool send(std::string const& bytes)
  {
    std::size_t sent = 0;
    while(sent < bytes.size())
    {
      if(!running())
        return false;
      if(!ready(POLLOUT))
        continue;
      ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                               MSG_NOSIGNAL);
      if(n <= 0)
        return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  /// Waits `ms` milliseconds (less when the server stops).
  void pause(int ms)
  {
    auto const until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while(running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  /// Waits until the peer closes the connection (true) or time runs out.
  bool wait_for_close()
  {
    while(running())
    {
      if(!ready(POLLIN))
        continue;
      char chunk[4096];
      ssize_t const n = ::recv(fd_, chunk, sizeof chunk, 0);
      if(n <= 0)
        return true;
    }
    return false;
  }

private:
  bool ready(short events)
  {
    pollfd entry{ fd_, events, 0 };
    return ::poll(&entry, 1, 20) > 0;
  }

  bool receive()
  {
    while(running())
    {
      if(!ready(POLLIN))
        continue;
      char chunk[16384];
      ssize_t const n = ::recv(fd_, chunk, sizeof chunk, 0);
      if(n <= 0)
        return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  bool read_line(std::string& line)
  {
    std::size_t end;
    while((end = buffer_.find("\r\n")) == std::string::npos)
    {
      if(!receive())
        return false;
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
  }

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
                             int max_connections = 256)
    : session_(std::move(session)),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::seconds(max_seconds)),
      max_connections_(max_connections)
  {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if(::bind(listener_, reinterpret_cast<sockaddr*>(&address),
              sizeof address) == 0 &&
       ::listen(listener_, 256) == 0 &&
       ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                     &length) == 0)
      port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~loopback_server_t()
  {
    stop_ = true;
    acceptor_.join();
    for(std::thread& session : sessions_)
      session.join();
  }

  loopback_server_t(loopback_server_t const&) = delete;
  loopback_server_t& operator=(loopback_server_t const&) = delete;

  uint16_t port() const { return port_; }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  /// Connections accepted so far.
  int accepted() const { return accepted_; }

  /// Connections whose session has ended.
  int finished() const { return finished_; }

  /// Waits until `count` connections were accepted (true) or `ms` passed.
  /// Sessions use it to hold their replies until every client is there.
  bool wait_for_accepted(int count, int ms)
  {
    auto const until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while(accepted_ < count)
    {
      if(!running() || std::chrono::steady_clock::now() >= until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  /// Waits until `count` sessions ended (true) or `ms` passed.
  bool wait_for_finished(int count, int ms)
  {
    auto const until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while(finished_ < count)
    {
      if(std::chrono::steady_clock::now() >= until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

private:
  bool running() const
  {
    return !stop_ && std::chrono::steady_clock::now() < deadline_;
  }

  void accept_loop()
  {
    while(running() && accepted_ < max_connections_)
    {
      pollfd entry{ listener_, POLLIN, 0 };
      if(::poll(&entry, 1, 20) <= 0)
        continue;
      int const fd = ::accept(listener_, nullptr, nullptr);
      if(fd < 0)
        continue;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++accepted_;
      sessions_.emplace_back([this, fd] {
        loopback_connection_t connection(fd, [this] { return running(); });
        session_(connection);
        ::close(fd);
        ++finished_;
      });
    }
    // Later connections are refused rather than left waiting.
    ::close(listener_);
  }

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

/// A complete reply with a Content-Length that closes the connection.
inline std::string http_reply(std::string const& status_line,
                              std::string const& body,
                              std::string const& headers = std::string())
{
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

/// A chunk of a chunked body.
inline std::string http_chunk(std::string const& data)
{
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

/// A port on 127.0.0.1 where nothing listens: bound, never listening, so
/// nobody else gets it while the object lives; connecting is refused.
class closed_loopback_port_t
{
public:
  closed_loopback_port_t()
  {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
         0 &&
       ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }

  ~closed_loopback_port_t() { ::close(fd_); }

  closed_loopback_port_t(closed_loopback_port_t const&) = delete;
  closed_loopback_port_t& operator=(closed_loopback_port_t const&) = delete;

  uint16_t port() const { return port_; }

  std::string url(std::string const& path) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

} // namespace test
} // namespace trov

#endif
