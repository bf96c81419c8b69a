#ifndef QUILLON_TESTS_SCRIPTED_HTTP_SERVER_H
#define QUILLON_TESTS_SCRIPTED_HTTP_SERVER_H

// A loopback HTTP server that answers with canned replies, for replies a
// real server will not produce (odd headers, chunked or truncated bodies,
// stalls, redirects to other schemes). One thread listens on 127.0.0.1:0;
// each request that arrives is recorded and answered with the next reply of
// the script, sent write by write (with an optional pause between writes).
// The thread stops by itself when the script is used up or its time limit
// has passed, and at the latest when the server is destroyed.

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
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trov {
namespace test {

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

/// A request as the server received it.
struct recorded_request_t
{
  std::string method;
  std::string target;
  /// The header block, request line included, without the blank line.
  std::string head;
  std::string body;

  /// The value of the first header named `name` (any letter case), without
  /// surrounding white space; empty when absent.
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

class scripted_http_server_t
{
public:
  /// Starts answering at once; gives up after `max_seconds`.
  explicit scripted_http_server_t(std::vector<scripted_reply_t> replies,
                                  int max_seconds = 20)
    : replies_(std::move(replies)),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::seconds(max_seconds))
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
       ::listen(listener_, 8) == 0 &&
       ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                     &length) == 0)
      port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~scripted_http_server_t()
  {
    stop_ = true;
    thread_.join();
  }

  scripted_http_server_t(scripted_http_server_t const&) = delete;
  scripted_http_server_t& operator=(scripted_http_server_t const&) = delete;

  uint16_t port() const { return port_; }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  /// The requests received so far.
  std::vector<recorded_request_t> requests() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

private:
  bool running() const
  {
    return !stop_ && std::chrono::steady_clock::now() < deadline_;
  }

  // Waits up to 50 ms for `events` on `fd`.
  static bool ready(int fd, short events)
  {
    pollfd entry{ fd, events, 0 };
    return ::poll(&entry, 1, 50) > 0;
  }

  void run()
  {
    while(running() && next_reply_ < replies_.size())
    {
      if(!ready(listener_, POLLIN))
        continue;
      int const fd = ::accept(listener_, nullptr, nullptr);
      if(fd < 0)
        continue;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      serve(fd);
      ::close(fd);
    }
    // Later connections are refused rather than left waiting.
    ::close(listener_);
  }

  // Answers the requests of one connection until it closes.
  void serve(int fd)
  {
    std::string buffer;
    while(running() && next_reply_ < replies_.size())
    {
      recorded_request_t request;
      if(!read_request(fd, buffer, request))
        return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      scripted_reply_t const& reply = replies_[next_reply_++];
      for(std::size_t i = 0; i != reply.writes.size(); ++i)
      {
        if(i != 0 && !pause(reply.pause_ms))
          return;
        if(!send_all(fd, reply.writes[i]))
          return;
      }
      if(reply.close)
        return;
    }
  }

  bool pause(int ms)
  {
    auto const until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while(std::chrono::steady_clock::now() < until)
    {
      if(!running())
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(
        std::min<int>(ms, 10)));
    }
    return true;
  }

  bool send_all(int fd, std::string const& bytes)
  {
    std::size_t sent = 0;
    while(sent < bytes.size())
    {
      if(!running())
        return false;
      if(!ready(fd, POLLOUT))
        continue;
      ssize_t const n = ::send(fd, bytes.data() + sent, bytes.size() - sent,
                               MSG_NOSIGNAL);
      if(n <= 0)
        return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads more bytes into `buffer`; false when the peer closed or time ran
  // out.
  bool receive(int fd, std::string& buffer)
  {
    while(running())
    {
      if(!ready(fd, POLLIN))
        continue;
      char chunk[4096];
      ssize_t const n = ::recv(fd, chunk, sizeof chunk, 0);
      if(n <= 0)
        return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  bool read_request(int fd, std::string& buffer, recorded_request_t& request)
  {
    std::size_t end;
    while((end = buffer.find("\r\n\r\n")) == std::string::npos)
    {
      if(!receive(fd, buffer))
        return false;
    }
    request.head = buffer.substr(0, end);
    buffer.erase(0, end + 4);

    std::size_t const space = request.head.find(' ');
    std::size_t const space2 = request.head.find(' ', space + 1);
    request.method = request.head.substr(0, space);
    request.target = request.head.substr(space + 1, space2 - space - 1);

    if(request.header("Expect") == "100-continue" &&
       !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
    std::size_t const length =
      std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
    while(buffer.size() < length)
    {
      if(!receive(fd, buffer))
        return false;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  std::vector<scripted_reply_t> const replies_;
  std::chrono::steady_clock::time_point const deadline_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{ false };
  std::size_t next_reply_ = 0;
  mutable std::mutex mutex_;
  std::vector<recorded_request_t> requests_;
  std::thread thread_;
};

} // namespace test
} // namespace trov

#endif
