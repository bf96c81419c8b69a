// Feeds arbitrary bytes, as a key server's whole HTTP answer (status line,
// headers, body), to the fetch of a key document and to the reading of
// what it hands back as a CPIX document, as a key-server CPIX option does.
// A server on 127.0.0.1 inside this process answers every connection with
// the input and closes it, so that redirects come back to it. The URL
// carries a token in its path and query. Checks: every failure of the
// fetch is the key server's (TROV_502) and names neither token; a document
// handed back is within the size cap; only trov::exception leaves the CPIX
// reader.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "drm/cpix_reader.h"
#include "io/key_server_fetch.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Small enough that bodies of the fuzzer's size meet it.
constexpr uint64_t max_document = 2048;
constexpr std::size_t max_input = 16 * 1024;
constexpr char path_token[] = "PATHTOKEN";
constexpr char query_token[] = "QUERYTOKEN";

/// The loopback server: one thread answering each connection with the
/// current answer once its request head is in.
class key_server_t
{
public:
  key_server_t()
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
      read_head(connection);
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
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  // Until the blank line that ends a request head, or a quiet second.
  static void read_head(int connection)
  {
    std::string head;
    char buffer[4096];
    while(head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
      pollfd ready{ connection, POLLIN, 0 };
      if(::poll(&ready, 1, 1000) <= 0)
        return;
      ssize_t const n = ::recv(connection, buffer, sizeof buffer, 0);
      if(n <= 0)
        return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

key_server_t& server()
{
  static key_server_t* const instance = new key_server_t;
  return *instance;
}

bool names_a_token(std::string const& text)
{
  return text.find(path_token) != std::string::npos ||
         text.find(query_token) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  key_server_t& keys = server();
  keys.set_answer(std::string(reinterpret_cast<char const*>(data), size));

  trov::key_server_rules_t rules;
  rules.allow_http_ = true;
  rules.max_size_ = max_document;
  rules.max_redirects_ = 2;
  rules.timeout_ms_ = 5000;
  trov::url_t const url("http://127.0.0.1:" + std::to_string(keys.port()) + "/keys/" +
                        path_token + "/doc.cpix?token=" + query_token);

  std::vector<uint8_t> document;
  try
  {
    document = trov::fetch_key_server_document(&trov::fuzz::context(), url, rules);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_502 || names_a_token(e.what()))
      std::abort();
    return 0;
  }
  if(document.size() > max_document)
    std::abort();

  trov::fuzz::guarded([&] {
    trov::unique_buckets_ptr const buckets =
      trov::fuzz::input_buckets(document.data(), document.size());
    (void)trov::cpix::read_cpix(trov::fuzz::context(), *buckets);
  });
  return 0;
}
