// Closed-loop HTTP/1.1 keep-alive client for http_answer_bench.sh: keeps
// CONNECTIONS requests for one URL path in flight on 127.0.0.1:PORT for
// SECONDS and prints, in ms, the p50 and p99 of the time to the first byte
// of each answer and of the time to its last byte, both counted from the
// moment its request was written. wrk gives only the latter; the former
// tells the wait before an answer starts from the time it takes to send.
//
//   first_byte_client PORT PATH CONNECTIONS SECONDS
//
// Output: "answers <n> first <p50> <p99> last <p50> <p99>". Answers must be
// 200 with a Content-Length (what the benchmark asks for); anything else,
// or a connection the server closes, is an error (exit 1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_between(clock_type::time_point from, clock_type::time_point to)
{
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct connection_t {
  int fd = -1;
  clock_type::time_point sent;
  bool started = false;
  clock_type::time_point first;
  std::string head;   // the answer's header until its blank line
  bool in_head = true;
  long long body_left = 0;
};

struct timing_t {
  std::vector<double> first;
  std::vector<double> last;
};

int open_connection(int port)
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void send_request(connection_t& c, const std::string& request)
{
  c.sent = clock_type::now();
  c.started = false;
  c.head.clear();
  c.in_head = true;
  c.body_left = 0;
  if (write(c.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("cannot write a request");
}

// The body length the header announces; the benchmark's answers all have one.
long long body_length(const std::string& head)
{
  if (head.compare(0, 12, "HTTP/1.1 200") != 0)
    throw std::runtime_error("answer is not 200: " + head.substr(0, head.find('\r')));
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) throw std::runtime_error("answer without Content-Length");
  return std::atoll(head.c_str() + at + 17);
}

// Takes what one read brought; true when the answer is complete. Only the
// header is kept and looked at: the client must cost as little per answer
// as it can, or its own pace shapes the figures.
bool take(connection_t& c, const char* data, size_t size)
{
  constexpr size_t longest_head = 16384;
  if (!c.started) {
    c.started = true;
    c.first = clock_type::now();
  }
  size_t body = size;
  if (c.in_head) {
    size_t before = c.head.size();
    c.head.append(data, std::min(size, longest_head - before));
    auto end = c.head.find("\r\n\r\n", before > 3 ? before - 3 : 0);
    if (end == std::string::npos) {
      if (c.head.size() >= longest_head) throw std::runtime_error("answer header too long");
      return false;
    }
    body = size - (end + 4 - before);
    c.head.resize(end + 4);
    c.body_left = body_length(c.head);
    c.in_head = false;
  }
  c.body_left -= static_cast<long long>(body);
  if (c.body_left < 0) throw std::runtime_error("more bytes than Content-Length");
  return c.body_left == 0;
}

timing_t run(int port, const std::string& path, int connections, double seconds)
{
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int poller = epoll_create1(0);
  std::vector<connection_t> all(static_cast<size_t>(connections));
  for (auto& c : all) {
    c.fd = open_connection(port);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &c;
    epoll_ctl(poller, EPOLL_CTL_ADD, c.fd, &event);
  }
  timing_t timing;
  std::vector<char> buffer(1 << 18);
  const auto end = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                           std::chrono::duration<double>(seconds));
  for (auto& c : all) send_request(c, request);
  epoll_event events[64];
  while (clock_type::now() < end) {
    int ready = epoll_wait(poller, events, 64, 100);
    for (int i = 0; i < ready; ++i) {
      auto& c = *static_cast<connection_t*>(events[i].data.ptr);
      ssize_t got = read(c.fd, buffer.data(), buffer.size());
      if (got <= 0) throw std::runtime_error("the server closed a connection");
      if (!take(c, buffer.data(), static_cast<size_t>(got))) continue;
      auto now = clock_type::now();
      timing.first.push_back(ms_between(c.sent, c.first));
      timing.last.push_back(ms_between(c.sent, now));
      send_request(c, request);
    }
  }
  for (auto& c : all) close(c.fd);
  close(poller);
  return timing;
}

double percentile(std::vector<double> values, double p)
{
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 5) {
    std::fprintf(stderr, "usage: first_byte_client PORT PATH CONNECTIONS SECONDS\n");
    return 2;
  }
  try {
    auto timing = run(std::atoi(argv[1]), argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    if (timing.last.empty()) throw std::runtime_error("no answer completed");
    std::printf("answers %zu first %.3f %.3f last %.3f %.3f\n", timing.last.size(),
                percentile(timing.first, 0.5), percentile(timing.first, 0.99),
                percentile(timing.last, 0.5), percentile(timing.last, 0.99));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first_byte_client: %s\n", e.what());
    return 1;
  }
  return 0;
}
