#ifndef QUILLON_TESTS_TOOLS_LOOPBACK_SERVER_H
#define QUILLON_TESTS_TOOLS_LOOPBACK_SERVER_H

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

namespace trov {
namespace test {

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
  std::string header(std::string const& name) const
  {
    std::size_t pos = head.find("\r\n");
    while(pos != std::string::npos)
    {
      std::size_t const begin = pos + 2;
      std::size_t const end = head.find("\r\n", begin);
      std::string const line = head.substr(
        begin, end == std::string::npos ? std::string::npos : end - begin);
      std::size_t const colon = line.find(':');
      if(colon == name.size() && trov::istarts_with(line, name))
      {
        std::size_t first = colon + 1;
        while(first < line.size() && line[first] == ' ')
          ++first;
        return line.substr(first);
      }
      pos = end;
    }
    return std::string();
  }

  /// True when a header named `name` is present.
  bool has_header(std::string const& name) const
  {
    return trov::to_lower_ascii(head).find("\r\n" + trov::to_lower_ascii(name) +
                                          ":") != std::string::npos;
  }
};

/// The requests the sessions of a server saw, shared with the test thread.
class request_log_t
{
public:
  void add(recorded_request_t request)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }

  std::vector<recorded_request_t> get() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<recorded_request_t> requests_;
};

/// "http://127.0.0.1:<port>" + path.
inline std::string loopback_url(uint16_t port, std::string const& path)
{
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

/// Binds `fd` to a free port of 127.0.0.1; the port, or 0 on failure.
inline uint16_t bind_to_loopback(int fd)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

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

  /// read_head_and_continue, then the body of its Content-Length (none
  /// without one).
  bool read_request(recorded_request_t& request)
  {
    if(!read_head_and_continue(request))
      return false;
    std::size_t const length =
      std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
    while(buffer_.size() < length)
    {
      if(!receive())
        return false;
    }
    request.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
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
    while(running())
    {
      auto const now = std::chrono::steady_clock::now();
      if(now >= until)
        return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, std::chrono::milliseconds(5)));
    }
  }

  /// Waits until the peer closes the connection (true) or time runs out;
  /// what it still sends is dropped.
  bool wait_for_close()
  {
    while(receive())
      buffer_.clear();
    return running();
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
    uint16_t const port = bind_to_loopback(listener_);
    if(port != 0 && ::listen(listener_, 256) == 0)
      port_ = port;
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
    return loopback_url(port_, path);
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
inline scripted_reply_t reply_of(std::string text)
{
  scripted_reply_t reply;
  reply.writes.push_back(std::move(text));
  return reply;
}

/// A reply whose every byte is a write of its own, with `pause_ms` between.
inline scripted_reply_t reply_byte_by_byte(std::string const& text,
                                           int pause_ms)
{
  scripted_reply_t reply;
  for(char c : text)
    reply.writes.emplace_back(1, c);
  reply.pause_ms = pause_ms;
  return reply;
}

/// A loopback server that records every request (its body read by
/// Content-Length) and answers it with the next reply of a script. Once
/// the script is used up, connections are closed without a reply.
class scripted_http_server_t
{
public:
  /// Starts answering at once; gives up after `max_seconds`.
  explicit scripted_http_server_t(std::vector<scripted_reply_t> replies,
                                  int max_seconds = 20)
    : replies_(std::move(replies)),
      server_([this](loopback_connection_t& connection) { serve(connection); },
              max_seconds)
  {
  }

  uint16_t port() const { return server_.port(); }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const { return server_.url(path); }

  /// The requests answered so far, in the order of their replies.
  std::vector<recorded_request_t> requests() const { return log_.get(); }

private:
  // Answers the requests of one connection until it closes.
  void serve(loopback_connection_t& connection)
  {
    for(;;)
    {
      recorded_request_t request;
      if(!connection.read_request(request))
        return;
      scripted_reply_t const* const reply = next_reply(std::move(request));
      if(reply == nullptr)
        return;
      for(std::size_t i = 0; i != reply->writes.size(); ++i)
      {
        if(i != 0)
          connection.pause(reply->pause_ms);
        if(!connection.send(reply->writes[i]))
          return;
      }
      if(reply->close)
        return;
    }
  }

  // Records `request` and hands out its reply; null when none is left.
  scripted_reply_t const* next_reply(recorded_request_t request)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if(next_ == replies_.size())
      return nullptr;
    log_.add(std::move(request));
    return &replies_[next_++];
  }

  std::vector<scripted_reply_t> const replies_;
  std::mutex mutex_;
  std::size_t next_ = 0;
  request_log_t log_;
  // Last: its threads are joined before the script and the log go.
  loopback_server_t server_;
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
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bind_to_loopback(fd_))
  {
  }

  ~closed_loopback_port_t() { ::close(fd_); }

  closed_loopback_port_t(closed_loopback_port_t const&) = delete;
  closed_loopback_port_t& operator=(closed_loopback_port_t const&) = delete;

  uint16_t port() const { return port_; }

  std::string url(std::string const& path) const
  {
    return loopback_url(port_, path);
  }

private:
  int const fd_;
  uint16_t const port_;
};

} // namespace test
} // namespace trov

#endif
