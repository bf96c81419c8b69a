/*
 * Runs small TCP peers and reads and writes HTTP/1.1 framing by hand. One acceptor thread starts a
 * thread per connection; each session works on a connection object whose readers take bytes off
 * the front of one buffer and leave the surplus, so head, body and chunks must be read in wire
 * order. Waiting for the socket is cut into 20 ms polls, between which the deadline and the stop
 * flag are checked. The scripted server is one such session function, and its connections share a
 * single position in the reply list.
 */
#include "support/loopback_server.h"

#include "core/mp4_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace trov_test {

std::string recorded_request_t::header(std::string const& name) const
{
  std::size_t pos = head.find("\r\n");
  while(pos != std::string::npos)
  {
    std::size_t const begin = pos + 2;
    // The last header line has no CRLF, as read_head cuts it off; npos then takes the rest and
    // ends the loop.
    std::size_t const end = head.find("\r\n", begin);
    std::string const line = head.substr(
      begin, end == std::string::npos ? std::string::npos : end - begin);
    std::size_t const colon = line.find(':');
    // The colon must come right after the name, so "Content" does not match "Content-Length: 5",
    // whose colon is at 14.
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

bool recorded_request_t::has_header(std::string const& name) const
{
  // The leading CRLF ties the name to a line start: "Range" is not found inside "If-Range:".
  return trov::to_lower_ascii(head).find("\r\n" + trov::to_lower_ascii(name) +
                                        ":") != std::string::npos;
}

void request_log_t::add(recorded_request_t request)
{
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<recorded_request_t> request_log_t::get() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string loopback_url(uint16_t port, std::string const& path)
{
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

uint16_t bind_to_loopback(int fd)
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

bool loopback_connection_t::read_head(recorded_request_t& request)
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
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 give "/a".
  request.target = request.head.substr(space + 1, space2 - space - 1);
  request.body.clear();
  return true;
}

bool loopback_connection_t::read_head_and_continue(recorded_request_t& request)
{
  if(!read_head(request))
    return false;
  // Must go out before the body is read, since a client may hold the body back until it comes.
  if(request.header("Expect") == "100-continue")
    return send("HTTP/1.1 100 Continue\r\n\r\n");
  return true;
}

bool loopback_connection_t::read_request(recorded_request_t& request)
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

bool loopback_connection_t::read_chunk(std::string& data, bool& last)
{
  data.clear();
  last = false;
  std::string line;
  if(!read_line(line))
    return false;
  char* end = nullptr;
  // Parsing stops at the first character that is no hex digit: "1a;x=1" gives 26 and the extension
  // is ignored.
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

bool loopback_connection_t::read_chunked_body(std::string& body)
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

bool loopback_connection_t::send(std::string const& bytes)
{
  std::size_t sent = 0;
  while(sent < bytes.size())
  {
    if(!running())
      return false;
    if(!ready(POLLOUT))
      continue;
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed peer
    // into an error instead of a SIGPIPE that would end the test process.
    ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                             MSG_NOSIGNAL);
    if(n <= 0)
      return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void loopback_connection_t::pause(int ms)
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

bool loopback_connection_t::wait_for_close()
{
  while(receive())
    buffer_.clear();
  // receive() fails both when the peer is gone and when time is up; running() tells the two apart.
  return running();
}

void loopback_connection_t::reset_on_close()
{
  // Zero linger time makes close() drop unsent data and reset; accept_loop does that close once
  // the session returns.
  linger const abort{ 1, 0 };
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool loopback_connection_t::ready(short events)
{
  pollfd entry{ fd_, events, 0 };
  // Errors and hang-ups also count as ready, since poll reports them unasked; the recv or send
  // that follows brings them out.
  return ::poll(&entry, 1, 20) > 0;
}

bool loopback_connection_t::receive()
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

bool loopback_connection_t::read_line(std::string& line)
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

loopback_server_t::loopback_server_t(session_t session, int max_seconds,
                           int max_connections)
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

loopback_server_t::~loopback_server_t()
{
  // Set before the joins, or they would wait for the sessions to end by themselves or by the
  // deadline.
  stop_ = true;
  acceptor_.join();
  for(std::thread& session : sessions_)
    session.join();
}

std::string loopback_server_t::url(std::string const& path) const
{
  return loopback_url(port_, path);
}

bool loopback_server_t::wait_for_accepted(int count, int ms)
{
  auto const until =
    std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while(accepted_ < count)
  {
    // Checking running() keeps a session that waits here from holding up the destructor's join.
    if(!running() || std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool loopback_server_t::wait_for_finished(int count, int ms)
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

void loopback_server_t::accept_loop()
{
  while(running() && accepted_ < max_connections_)
  {
    pollfd entry{ listener_, POLLIN, 0 };
    if(::poll(&entry, 1, 20) <= 0)
      continue;
    int const fd = ::accept(listener_, nullptr, nullptr);
    if(fd < 0)
      continue;
    // Without this, Nagle's algorithm could merge small writes, such as the single bytes of
    // reply_byte_by_byte.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++accepted_;
    // `fd` is captured by value because each round has its own; `this` stays valid until the
    // destructor has joined the thread.
    sessions_.emplace_back([this, fd] {
      loopback_connection_t connection(fd, [this] { return running(); });
      session_(connection);
      ::close(fd);
      // Counted after the close, so a successful wait_for_finished means those sockets are closed.
      ++finished_;
    });
  }
  // Later connections are refused rather than left waiting.
  ::close(listener_);
}

scripted_reply_t reply_of(std::string text)
{
  scripted_reply_t reply;
  reply.writes.push_back(std::move(text));
  return reply;
}

scripted_reply_t reply_byte_by_byte(std::string const& text,
                                           int pause_ms)
{
  scripted_reply_t reply;
  for(char c : text)
    reply.writes.emplace_back(1, c);
  reply.pause_ms = pause_ms;
  return reply;
}

// server_ is declared last and so built last: its thread may call serve() at once, when the mutex,
// position and log already exist.
scripted_http_server_t::scripted_http_server_t(std::vector<scripted_reply_t> replies,
                                int max_seconds)
  : replies_(std::move(replies)),
    server_([this](loopback_connection_t& connection) { serve(connection); },
            max_seconds)
{
}

void scripted_http_server_t::serve(loopback_connection_t& connection)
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

scripted_reply_t const* scripted_http_server_t::next_reply(recorded_request_t request)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // A request beyond the script is not logged, and serve() then ends the connection.
  if(next_ == replies_.size())
    return nullptr;
  // Logged under the same lock that moves next_, so entry i of the log belongs to reply i.
  log_.add(std::move(request));
  // The pointer outlives the lock because replies_ is const and is never resized.
  return &replies_[next_++];
}

std::string http_reply(std::string const& status_line,
                              std::string const& body,
                              std::string const& headers)
{
  // Each line in `headers` must bring its own CRLF, as Content-Length follows directly.
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string http_chunk(std::string const& data)
{
  char size[20];
  // 26 bytes give "1a"; empty data gives "0" and so the chunk that ends a body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// fd_ is declared before port_, so the socket exists when it is bound.
closed_loopback_port_t::closed_loopback_port_t()
  : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bind_to_loopback(fd_))
{
}

std::string closed_loopback_port_t::url(std::string const& path) const
{
  return loopback_url(port_, path);
}

} // namespace trov_test
