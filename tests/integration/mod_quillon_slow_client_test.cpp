// A client that reads an answer slowly holds none of httpd's worker threads
// once the server lets the answer wait in memory (FlushMaxThreshold above
// its size, as the packaged configuration suggests): the module's answer
// is then mostly sent after its handler has returned, by the MPM's write
// completion in whichever worker is free, and must still arrive whole and
// intact: bytes the module built (the scripted core's, scripted_core.cpp)
// and samples of a stored file that the answer reads through only as it
// is sent (a progressive MP4 of one track of an interleaved file made by
// ffmpeg).

#include "ingest_test_util.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include "support/peers.h"
#include "support/temp_files.h"

#include <chrono>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::scripted_pattern;

// A connection whose receive window stays small: the server can hand the
// kernel only a little of an answer that is not read.
class slow_reader_t
{
public:
  explicit slow_reader_t(uint16_t port)
  {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int const window = 4096;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if(fd_ < 0 ||
       ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window) != 0 ||
       ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      close();
  }

  slow_reader_t(slow_reader_t const&) = delete;
  slow_reader_t& operator=(slow_reader_t const&) = delete;
  ~slow_reader_t() { close(); }

  bool connected() const { return fd_ >= 0; }

  bool send_text(std::string const& text)
  {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }

  // Appends to received() what arrives next; false at the end or when
  // nothing comes within the patience (a server that stopped sending).
  bool receive_some()
  {
    pollfd p{ fd_, POLLIN, 0 };
    if(::poll(&p, 1, patience_ms) != 1)
      return false;
    char chunk[65536];
    ssize_t const n = ::recv(fd_, chunk, sizeof chunk, 0);
    if(n <= 0)
      return false;
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::string const& received() const { return received_; }

  // True when, within `ms`, the server answered (what arrives is appended
  // to received()) or closed the connection.
  bool answered_within(int ms)
  {
    pollfd p{ fd_, POLLIN, 0 };
    if(::poll(&p, 1, ms) != 1)
      return false;
    char chunk[65536];
    ssize_t const n = ::recv(fd_, chunk, sizeof chunk, 0);
    if(n > 0)
      received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

private:
  static constexpr int patience_ms = 30000;

  void close()
  {
    if(fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string received_;
};

// One worker thread in all: a second request is answered only while the
// first one's answer holds no worker.
void configure_one_worker(httpd_fixture_t& httpd)
{
  httpd.add_config("ServerLimit 1\nThreadsPerChild 1\nMaxRequestWorkers 1\n"
                   "MinSpareThreads 1\nMaxSpareThreads 1\nFlushMaxThreshold 67108864");
}

// Asks for `path` on a connection that then stops reading; once its answer
// has begun, `other` must be answered as `expected`; then the first answer
// is read to its end: its body.
std::string body_read_slowly(httpd_fixture_t& httpd, std::string const& path,
                             std::string const& other, std::string const& expected)
{
  slow_reader_t slow(httpd.port());
  EXPECT_TRUE(slow.connected());
  EXPECT_TRUE(slow.send_text("GET " + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  // The answer has begun: its handler runs or has run.
  EXPECT_TRUE(slow.receive_some());

  auto const answer = http_request(httpd.url(other), "--max-time 20");
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body == expected);

  while(slow.receive_some())
  {
  }
  std::string const& received = slow.received();
  std::size_t const end_of_head = received.find("\r\n\r\n");
  if(end_of_head == std::string::npos)
  {
    ADD_FAILURE() << "no whole head in " << received.size() << " bytes";
    return {};
  }
  EXPECT_EQ(received.rfind("HTTP/1.1 200 ", 0), 0u) << received.substr(0, end_of_head);
  return received.substr(end_of_head + 4);
}

TEST(mod_quillon_slow_client, a_built_answer_left_unread_frees_the_worker_and_arrives_whole)
{
  QUILLON_REQUIRE_HTTPD();
  httpd_fixture_t httpd;
  httpd.load_module_file("quillon_module", QUILLON_SCRIPTED_MODULE_FILE);
  httpd.add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
  configure_one_worker(httpd);
  ASSERT_TRUE(httpd.start()) << httpd.last_error();

  // Far more than the socket buffers of both ends hold.
  std::size_t const size = std::size_t{ 32 } << 20;
  std::string const body = body_read_slowly(httpd, "/vod/a.ism/body-" + std::to_string(size),
                                            "/vod/a.ism/body-10", scripted_pattern(10));
  ASSERT_EQ(body.size(), size);
  EXPECT_TRUE(body == scripted_pattern(size));
  trov_test::expect_no_crash(httpd);
}

TEST(mod_quillon_slow_client, stored_samples_read_through_after_the_handler_arrive_whole)
{
  QUILLON_REQUIRE_HTTPD();
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  httpd_fixture_t httpd;
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_config("<Location /progressive>\n  SetHandler quillon.extensions\n</Location>");
  configure_one_worker(httpd);
  // Video and sound interleaved sample by sample, as ffmpeg stores them;
  // the noise keeps the video from compressing (some 16 MB, in samples of
  // about 40 kB). The video track alone is laid out afresh, and its
  // samples, each shorter than a run worth sending from the file, are read
  // through as they are sent.
  std::string const media = httpd.document_root() + "/progressive";
  std::string output;
  ASSERT_TRUE(trov_test::run_capturing(
    "mkdir -p " + media + " && ffmpeg -nostdin -hide_banner -loglevel error -y"
    " -f lavfi -i testsrc2=size=640x360:rate=25,noise=alls=40:allf=t"
    " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 16"
    " -c:v libx264 -preset ultrafast -b:v 8M -g 50 -pix_fmt yuv420p"
    " -c:a aac -b:a 64k " + media + "/movie.mp4", output)) << output;
  ASSERT_TRUE(httpd.start()) << httpd.last_error();

  std::string const path = "/progressive/movie.mp4?filter=type%3D%3D%22video%22";
  auto const fast = http_request(httpd.url(path));
  ASSERT_EQ(fast.status, 200);
  ASSERT_GT(fast.body.size(), std::size_t{ 8 } << 20) << "too small to wait for the client";
  std::string const body = body_read_slowly(httpd, path, path, fast.body);
  EXPECT_EQ(body.size(), fast.body.size());
  EXPECT_TRUE(body == fast.body);
  trov_test::expect_no_crash(httpd);
}

// A client that sends a request body a byte a second holds its worker only
// until mod_reqtimeout, which every test server loads as a packaged one
// does, cuts it: after 20 s, each 500 bytes that arrive adding a second.
// Without it the body, 100000 bytes long, would hold the only worker for
// more than a day, since each byte comes well within httpd's Timeout. The
// client is told that its body timed out (408), not that it was bad.
TEST(mod_quillon_slow_client, a_body_sent_too_slowly_is_cut)
{
  QUILLON_REQUIRE_HTTPD();
  std::unique_ptr<httpd_fixture_t> const httpd(trov_test::new_live_httpd());
  configure_one_worker(*httpd);
  ASSERT_TRUE(httpd->start()) << httpd->last_error();

  slow_reader_t slow(httpd->port());
  ASSERT_TRUE(slow.connected());
  // The body begins as an encoder's does, with the header of a box (4096
  // bytes of ftyp) that the module reads whole before it parses it.
  ASSERT_TRUE(slow.send_text("POST /live/slow.isml/Streams(slow) HTTP/1.1\r\n"
                             "Host: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n" +
                             std::string("\0\0\x10\0ftyp", 8)));
  using clock = std::chrono::steady_clock;
  auto const began = clock::now();
  auto const bound = began + std::chrono::seconds(60);
  bool cut = false;
  while(!cut && clock::now() < bound)
    cut = !slow.send_text(std::string(1, '\0')) || slow.answered_within(1000);
  double const seconds = std::chrono::duration<double>(clock::now() - began).count();
  EXPECT_TRUE(cut) << "still reading the body after " << seconds << " s";
  EXPECT_GE(seconds, 15) << "cut before its time: " << slow.received();
  while(slow.receive_some())
  {
  }
  EXPECT_EQ(slow.received().rfind("HTTP/1.1 408 ", 0), 0u) << slow.received();
  // The worker is free again.
  EXPECT_EQ(http_request(httpd->url("/live/slow.isml/state"), "--max-time 20").status, 200)
    << httpd->error_log();
  trov_test::expect_no_crash(*httpd);
}

} // namespace
