#ifndef QUILLON_FUZZ_FUZZ_LOOPBACK_H
#define QUILLON_FUZZ_FUZZ_LOOPBACK_H

// A server on 127.0.0.1 inside the fuzzer's process, for targets that feed
// the input as a remote peer's whole HTTP answer (status line, headers,
// body) to a client that fetches or posts over libcurl.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace trov {
namespace fuzz {

/// The loopback server: one thread answering each connection with the
/// current answer once its request head is in, then closing it. A chunked
/// request body is read and dropped first up to its end (or a short quiet
/// spell), so that the close does not reset the connection under a client
/// that is still sending and take the answer with it.
class loopback_server_t
{
public:
  loopback_server_t()
  {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if(listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
       ::listen(listener_, 16) != 0 ||
       ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  void set_answer(std::string answer)
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    answer_ = std::move(answer);
  }

  uint16_t port() const { return port_; }

private:
  void serve()
  {
    for(;;)
    {
      int const connection = ::accept(listener_, nullptr, nullptr);
      if(connection < 0)
        continue;
      std::string const head = read_head(connection);
      std::string answer;
      {
        std::lock_guard<std::mutex> const lock(mutex_);
        answer = answer_;
      }
      for(std::size_t sent = 0; sent < answer.size();)
      {
        ssize_t const n =
          ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if(n <= 0)
          break;
        sent += static_cast<std::size_t>(n);
      }
      if(is_chunked(head))
        drop_chunked_body(connection, head.substr(head.find("\r\n\r\n") + 4));
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  // Until the blank line that ends a request head, or a quiet second; with
  // whatever of the body came along.
  static std::string read_head(int connection)
  {
    std::string head;
    char buffer[4096];
    while(head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
      pollfd ready{ connection, POLLIN, 0 };
      if(::poll(&ready, 1, 1000) <= 0)
        break;
      ssize_t const n = ::recv(connection, buffer, sizeof buffer, 0);
      if(n <= 0)
        break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
  }

  static bool is_chunked(std::string const& head)
  {
    std::size_t const end = head.find("\r\n\r\n");
    return end != std::string::npos &&
           head.substr(0, end).find("Transfer-Encoding: chunked") != std::string::npos;
  }

  // Until the last chunk, or until the client stays quiet for a moment (it
  // may have stopped sending on the answer).
  static void drop_chunked_body(int connection, std::string tail)
  {
    char buffer[16384];
    while(tail.find("0\r\n\r\n") == std::string::npos)
    {
      pollfd ready{ connection, POLLIN, 0 };
      if(::poll(&ready, 1, 10) <= 0)
        return;
      ssize_t const n = ::recv(connection, buffer, sizeof buffer, 0);
      if(n <= 0)
        return;
      // Only the end matters: keep enough to see a terminator split
      // across reads.
      tail.append(buffer, static_cast<std::size_t>(n));
      if(tail.size() > 16)
        tail.erase(0, tail.size() - 16);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

/// The one server of the run.
inline loopback_server_t& loopback_server()
{
  static loopback_server_t* const instance = new loopback_server_t;
  return *instance;
}

} // namespace fuzz
} // namespace trov

#endif
