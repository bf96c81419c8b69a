// The module while the world around it changes: stored sources rewritten or
// truncated while they are served, and the server restarted gracefully under
// load. Keep-alive clients of their own (raw HTTP/1.1 over one connection
// each) count every answer; the suite base checks that no child crashed.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;
using steady = std::chrono::steady_clock;

// How one request over a keep-alive connection ended.
enum class outcome_t
{
  ok,          // 200 and the whole body Content-Length announced
  status,      // another status, with its whole body
  cut,         // the connection ended inside the answer
  timeout,     // no answer within the client's patience
  no_answer,   // a fresh connection closed before any byte of an answer
};

// An HTTP/1.1 client over one connection to 127.0.0.1, reused while the
// server keeps it open. A request on a reused connection that the server
// closed before answering (it may close an idle connection at any time) is
// sent again on a new one, as every HTTP client does with a GET.
class keep_alive_client_t
{
public:
  explicit keep_alive_client_t(uint16_t port) : port_(port) {}
  ~keep_alive_client_t() { disconnect(); }

  keep_alive_client_t(keep_alive_client_t const&) = delete;
  keep_alive_client_t& operator=(keep_alive_client_t const&) = delete;

  outcome_t get(std::string const& path)
  {
    for(;;)
    {
      bool const fresh = fd_ < 0;
      if(fresh && !connect_fresh())
        return outcome_t::no_answer;
      std::string const request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: quillon-test\r\n\r\n";
      bool const sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(request.size());
      std::string head;
      read_result_t const result = sent ? read_head(head) : read_result_t::closed;
      if(result == read_result_t::closed && head.empty() && !fresh)
      {
        disconnect();
        continue;
      }
      if(result == read_result_t::timeout)
      {
        disconnect();
        return outcome_t::timeout;
      }
      if(result != read_result_t::done)
      {
        disconnect();
        return head.empty() ? outcome_t::no_answer : outcome_t::cut;
      }
      return finish(head);
    }
  }

  /// The body of the last complete answer.
  std::string const& body() const { return body_; }

private:
  enum class read_result_t { done, closed, timeout };

  bool connect_fresh()
  {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if(fd_ < 0 ||
       ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
      disconnect();
      return false;
    }
    return true;
  }

  void disconnect()
  {
    if(fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  // Appends what arrives to buffer_; waits at most the client's patience.
  read_result_t fill()
  {
    pollfd p{ fd_, POLLIN, 0 };
    if(::poll(&p, 1, patience_ms) != 1)
      return read_result_t::timeout;
    char chunk[65536];
    ssize_t const n = ::recv(fd_, chunk, sizeof chunk, 0);
    if(n <= 0)
      return read_result_t::closed;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return read_result_t::done;
  }

  read_result_t read_head(std::string& head)
  {
    for(;;)
    {
      std::size_t const end = buffer_.find("\r\n\r\n");
      if(end != std::string::npos)
      {
        head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return read_result_t::done;
      }
      read_result_t const result = fill();
      if(result != read_result_t::done)
      {
        head = buffer_;
        return result;
      }
    }
  }

  // Reads the body that the head announces; keeps the connection when the
  // server does.
  outcome_t finish(std::string const& head)
  {
    int const status = std::atoi(head.c_str() + head.find(' ') + 1);
    std::string lower = head;
    for(char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t const length_at = lower.find("\r\ncontent-length:");
    std::size_t const length =
      length_at == std::string::npos ? 0 : std::strtoull(lower.c_str() + length_at + 17, nullptr, 10);
    while(buffer_.size() < length)
    {
      read_result_t const result = fill();
      if(result != read_result_t::done)
      {
        disconnect();
        return result == read_result_t::timeout ? outcome_t::timeout : outcome_t::cut;
      }
    }
    body_ = buffer_.substr(0, length);
    buffer_.erase(0, length);
    if(lower.find("\r\nconnection: close") != std::string::npos)
      disconnect();
    return status == 200 ? outcome_t::ok : outcome_t::status;
  }

  static constexpr int patience_ms = 10000;
  uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
  std::string body_;
};

// The outcomes of many clients, counted.
struct tally_t
{
  std::mutex mutex;
  std::vector<int> counts = std::vector<int>(5, 0);

  void add(outcome_t outcome)
  {
    std::lock_guard<std::mutex> const lock(mutex);
    ++counts[static_cast<std::size_t>(outcome)];
  }
  int operator[](outcome_t outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
  std::string text() const
  {
    std::ostringstream out;
    out << "ok=" << counts[0] << " status=" << counts[1] << " cut=" << counts[2]
        << " timeout=" << counts[3] << " no_answer=" << counts[4];
    return out.str();
  }
};

// Rewrites `path` in place (same inode) with `bytes`, its modification time
// set to `mtime` as a copy that keeps times does.
void rewrite_in_place(std::string const& path, std::string const& bytes, time_t mtime)
{
  int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  ::close(fd);
  struct timeval const times[2] = { { mtime, 0 }, { mtime, 0 } };
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

class mod_quillon_lifecycle : public trov_test::module_suite_t<mod_quillon_lifecycle>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-lifecycle");
    std::string const dir = media_->path();
    std::string output;
    if(!note_media(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                                  " -f lavfi -i testsrc2=size=320x180:rate=25"
                                  " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8"
                                  " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0"
                                  " -pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart " +
                                    dir + "/movie.mp4",
                                  output), output))
      return;
    if(!trov_test::httpd_available())
      return;
    movie_ = trov_test::read_text_file(dir + "/movie.mp4");

    httpd_ = new httpd_fixture_t;
    for(char const* name : { "vod/movie.mp4", "vod/frag.mp4", "vod/trunc.mp4", "vod/cut.mp4",
                             "vod/kept.mp4" })
      httpd_->write_document(name, movie_);
    // Video and audio of one file, its samples interleaved.
    for(std::string const stem : { "cut", "kept" })
      httpd_->write_document(
        "vod/" + stem + ".ism",
        "<smil><head/><body><switch><video src=\"" + stem + ".mp4\" systemBitrate=\"300000\">"
        "<param name=\"trackID\" value=\"1\" valuetype=\"data\"/>"
        "<param name=\"trackName\" value=\"video\" valuetype=\"data\"/>"
        "</video><audio src=\"" + stem + ".mp4\" systemBitrate=\"64000\">"
        "<param name=\"trackID\" value=\"2\" valuetype=\"data\"/>"
        "<param name=\"trackName\" value=\"audio\" valuetype=\"data\"/>"
        "</audio></switch></body></smil>");
    httpd_->write_document(
      "vod/frag.ism",
      "<smil><head/><body><switch><video src=\"frag.mp4\" systemBitrate=\"300000\">"
      "<param name=\"trackID\" value=\"1\" valuetype=\"data\"/>"
      "<param name=\"trackName\" value=\"video\" valuetype=\"data\"/>"
      "</video></switch></body></smil>");
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    // The event MPM as Debian ships it, and its keep-alive settings.
    httpd_->add_config("StartServers 2\nServerLimit 16\nMinSpareThreads 25\nMaxSpareThreads 75\n"
                       "ThreadLimit 64\nThreadsPerChild 25\nMaxRequestWorkers 150\n"
                       "MaxConnectionsPerChild 0\nMaxKeepAliveRequests 100\nKeepAliveTimeout 5");
    httpd_->add_config("Include \"" QUILLON_SOURCE_DIR "/mod_quillon/quillon.conf\"");
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::string document(std::string const& relative) const
  {
    return httpd_->document_root() + "/" + relative;
  }

  // The first media playlist that the master playlist of `movie` names,
  // as a path; empty when there is none.
  static std::string media_playlist(std::string const& movie)
  {
    http_answer_t const master = http_request(httpd_->url("/vod/" + movie + "/" + movie.substr(0, movie.find('.')) + ".m3u8"));
    std::istringstream lines(master.body);
    for(std::string line; std::getline(lines, line);)
      if(!line.empty() && line[0] != '#' && line.find(".m3u8") != std::string::npos)
        return "/vod/" + movie + "/" + line;
    return std::string();
  }

  // The media segments a media playlist names, as paths.
  static std::vector<std::string> segments(std::string const& playlist)
  {
    std::string const folder = playlist.substr(0, playlist.rfind('/') + 1);
    std::istringstream lines(http_request(httpd_->url(playlist)).body);
    std::vector<std::string> paths;
    for(std::string line; std::getline(lines, line);)
      if(!line.empty() && line[0] != '#')
        paths.push_back(folder + line);
    return paths;
  }

  static pid_t server_pid()
  {
    return static_cast<pid_t>(std::atol(trov_test::read_text_file(httpd_->pid_file()).c_str()));
  }

  static inline std::string movie_;
};

// A same-size rewrite of a source within one second, its modification time
// set back to the same second, must not keep a fragment's tag while the
// fragment's bytes change; and a tag over a source that changed less than a
// second ago is weak, as a web server's tag of a static file.
TEST_F(mod_quillon_lifecycle, fragment_tags_follow_every_rewrite_and_are_weak_while_it_settles)
{
  std::string const path = document("vod/frag.mp4");
  std::string const url = httpd_->url("/vod/frag.ism/QualityLevels(300000)/Fragments(video=0)");
  time_t const mtime = 1700000000;

  rewrite_in_place(path, movie_, mtime);
  steady::time_point const written = steady::now();
  http_answer_t const first = http_request(url);
  ASSERT_EQ(first.status, 200) << first.raw_headers;
  std::string const weak = first.header("etag");
  ASSERT_EQ(weak.rfind("W/\"kvx-", 0), 0u) << weak;

  // Weak comparison for GET: the weak tag a client got back is a match
  // while the answer keeps it (on a slow machine the second may be over).
  http_answer_t const cached = http_request(url, "-H 'If-None-Match: " + weak + "'");
  if(steady::now() - written < std::chrono::milliseconds(900))
  {
    EXPECT_EQ(cached.status, 304) << cached.raw_headers;
    EXPECT_TRUE(cached.body.empty());
  }

  // Other sample bytes, same size, same modification time.
  std::string changed = movie_;
  std::size_t const mdat = changed.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  for(std::size_t i = mdat + 4; i != mdat + 4 + 200000 && i != changed.size(); ++i)
    changed[i] = static_cast<char>(changed[i] ^ 0x5A);
  rewrite_in_place(path, changed, mtime);
  http_answer_t const second = http_request(url);
  ASSERT_EQ(second.status, 200);
  ASSERT_NE(second.body, first.body);
  EXPECT_NE(second.header("etag"), weak);
  EXPECT_EQ(http_request(url, "-H 'If-None-Match: " + weak + "'").status, 200);

  // Settled: a strong tag, the same for the same answer, and a match.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  http_answer_t const settled = http_request(url);
  std::string const strong = settled.header("etag");
  EXPECT_EQ(strong.rfind("\"kvx-", 0), 0u) << strong;
  EXPECT_EQ(settled.body, second.body);
  EXPECT_EQ(http_request(url).header("etag"), strong);
  EXPECT_EQ(http_request(url, "-H 'If-None-Match: " + strong + "'").status, 304);
  rewrite_in_place(path, movie_, mtime);
}

// How many times the server has (re)started: each start, and each restart
// it is asked for, logs that it resumes normal operations.
std::size_t generations(httpd_fixture_t const& httpd)
{
  std::string const log = httpd.error_log();
  std::size_t count = 0;
  for(std::size_t at = log.find("resuming normal operations"); at != std::string::npos;
      at = log.find("resuming normal operations", at + 1))
    ++count;
  return count;
}

// The same answer gets the same tag after a restart and a graceful restart
// (every child, and the module in them, loaded anew): the tag holds nothing
// of the processes that made it, so what a client or a cache keeps stays
// valid, and its conditional request is answered 304. A TS segment counts
// its own bytes, a Smooth fragment the identity of the stored ranges it
// sends.
TEST_F(mod_quillon_lifecycle, tags_are_the_same_after_server_restarts)
{
  httpd_->write_document("vod/restart.mp4", movie_);
  struct timeval const settled[2] = { { 1700000000, 0 }, { 1700000000, 0 } };
  ASSERT_EQ(::utimes(document("vod/restart.mp4").c_str(), settled), 0);
  httpd_->write_document(
    "vod/restart.ism",
    "<smil><head/><body><switch><video src=\"restart.mp4\" systemBitrate=\"300000\">"
    "<param name=\"trackID\" value=\"1\" valuetype=\"data\"/>"
    "<param name=\"trackName\" value=\"video\" valuetype=\"data\"/>"
    "</video></switch></body></smil>");
  std::vector<std::string> const ts = segments(media_playlist("restart.mp4"));
  ASSERT_GE(ts.size(), 2u);
  std::vector<std::string> const urls = {
    httpd_->url(ts[1]), httpd_->url("/vod/restart.ism/QualityLevels(300000)/Fragments(video=0)")
  };
  auto tags = [&] {
    std::vector<std::string> result;
    for(std::string const& url : urls)
    {
      http_answer_t const answer = http_request(url);
      EXPECT_EQ(answer.status, 200) << url << "\n" << answer.raw_headers;
      result.push_back(answer.header("etag"));
    }
    return result;
  };
  // A tag over a file changed less than a second ago is only weak.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::vector<std::string> const first = tags();
  for(std::string const& tag : first)
    EXPECT_EQ(tag.rfind("\"kvx-", 0), 0u) << tag;

  pid_t const pid = server_pid();
  ASSERT_GT(pid, 0);
  for(int signal : { SIGHUP, SIGUSR1 })
  {
    SCOPED_TRACE(signal == SIGHUP ? "restart" : "graceful restart");
    std::size_t const before = generations(*httpd_);
    ASSERT_EQ(::kill(pid, signal), 0);
    steady::time_point const deadline = steady::now() + std::chrono::seconds(10);
    while(generations(*httpd_) == before && steady::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(generations(*httpd_), before) << httpd_->error_log();
    EXPECT_EQ(tags(), first);
    for(std::size_t i = 0; i != urls.size(); ++i)
    {
      http_answer_t const cached =
        http_request(urls[i], "-H 'If-None-Match: " + first[i] + "'");
      EXPECT_EQ(cached.status, 304) << urls[i];
      EXPECT_TRUE(cached.body.empty());
    }
  }
}

// Truncates `path` to a third and restores it, again and again for 4 s, while
// four keep-alive clients ask for `paths` in turn: none waits in vain for an
// answer, and answers keep coming whole.
void serve_while_truncating(uint16_t port, std::string const& path, std::string const& bytes,
                            std::vector<std::string> const& paths)
{
  tally_t tally;
  std::atomic<bool> done{ false };
  std::vector<std::thread> clients;
  for(int i = 0; i != 4; ++i)
    clients.emplace_back([&] {
      keep_alive_client_t client(port);
      for(std::size_t n = 0; !done; ++n)
      {
        tally.add(client.get(paths[n % paths.size()]));
      }
    });

  // Failures below only stop the cycle: the clients must be joined.
  auto const end = steady::now() + std::chrono::seconds(4);
  int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  while(fd >= 0 && steady::now() < end)
  {
    bool const cycled =
      ::ftruncate(fd, static_cast<off_t>(bytes.size() / 3)) == 0 &&
      (std::this_thread::sleep_for(std::chrono::milliseconds(3)), true) &&
      ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if(!cycled)
    {
      ADD_FAILURE() << "cannot truncate and restore " << path;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  if(fd >= 0)
    ::close(fd);
  done = true;
  for(std::thread& client : clients)
    client.join();
  SCOPED_TRACE(tally.text());
  EXPECT_EQ(tally[outcome_t::timeout], 0);
  EXPECT_GT(tally[outcome_t::ok], 8);
}

// A source truncated and restored again and again while clients read it,
// with the shipped mapping setting: no worker may die (the suite base finds
// "exit signal" in the error log otherwise) and the server keeps answering.
// An answer whose first read fails may end before its head was sent: the
// connection is closed then, which the client counts as no answer.
TEST_F(mod_quillon_lifecycle, a_source_truncated_while_served_never_kills_a_worker)
{
  std::string const path = document("vod/trunc.mp4");
  // Segments are made from the samples' bytes: the module reads them itself.
  std::vector<std::string> const paths = segments(media_playlist("trunc.mp4"));
  ASSERT_GE(paths.size(), 2u);
  serve_while_truncating(httpd_->port(), path, movie_, paths);
  // Restored, the file is served whole again.
  keep_alive_client_t after(httpd_->port());
  EXPECT_EQ(after.get(paths.back()), outcome_t::ok);
}

// The fragments and segments that send their samples from the stored file
// (Smooth, MPEG-DASH, fMP4 HLS) of a source that interleaves its tracks, as
// paths: each is kept as its head and where its samples lie once made.
std::vector<std::string> stored_sample_answers(std::string const& presentation)
{
  std::string const stem = presentation.substr(0, presentation.find('.'));
  std::string const base = "/vod/" + presentation + "/";
  return { base + "QualityLevels(300000)/Fragments(video=0)",
           base + "QualityLevels(300000)/Fragments(video=20000000)",
           base + "dash/" + stem + "-video=300000-1.m4s",
           base + "hls/" + stem + "-video=300000-2.m4s" };
}

// The same for the fragments and segments that are kept as their runs of
// the stored file, each asked once before: no worker dies, and once the
// file is whole again each is answered with the bytes it had before.
TEST_F(mod_quillon_lifecycle, kept_fragments_of_a_source_truncated_while_served_come_back_whole)
{
  std::string const path = document("vod/cut.mp4");
  std::vector<std::string> const paths = stored_sample_answers("cut.ism");
  std::map<std::string, std::string> intact;
  for(std::string const& asked : paths)
  {
    http_answer_t const answer = http_request(httpd_->url(asked));
    ASSERT_EQ(answer.status, 200) << asked << "\n" << answer.body;
    intact[asked] = answer.body;
  }
  serve_while_truncating(httpd_->port(), path, movie_, paths);
  for(std::string const& asked : paths)
    for(int i = 0; i != 6; ++i)
      EXPECT_TRUE(http_request(httpd_->url(asked)).body == intact[asked]) << asked;
}

// A kept fragment is sent again only while its source is the version it
// was made from: other sample bytes of the same size, under the same
// modification time, are sent at once, by every child, and the original
// bytes again once they are back.
TEST_F(mod_quillon_lifecycle, kept_fragments_follow_every_rewrite_of_their_source)
{
  std::string const path = document("vod/kept.mp4");
  std::vector<std::string> const paths = stored_sample_answers("kept.ism");
  time_t const mtime = 1700000000;
  rewrite_in_place(path, movie_, mtime);
  // Answers over a file changed less than a second ago have weak tags and
  // are not kept: this one is settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  // Asked more often than there are children, so that each keeps its own.
  constexpr int asks = 6;
  std::map<std::string, http_answer_t> first;
  for(std::string const& asked : paths)
  {
    first[asked] = http_request(httpd_->url(asked));
    ASSERT_EQ(first[asked].status, 200) << asked << "\n" << first[asked].body;
    for(int i = 0; i != asks; ++i)
      EXPECT_TRUE(http_request(httpd_->url(asked)).body == first[asked].body) << asked;
  }

  std::string changed = movie_;
  std::size_t const mdat = changed.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  for(std::size_t i = mdat + 4; i != changed.size(); ++i)
    changed[i] = static_cast<char>(changed[i] ^ 0x5A);
  rewrite_in_place(path, changed, mtime);
  for(std::string const& asked : paths)
  {
    http_answer_t const second = http_request(httpd_->url(asked));
    ASSERT_EQ(second.status, 200) << asked;
    EXPECT_EQ(second.body.size(), first[asked].body.size()) << asked;
    EXPECT_NE(second.body, first[asked].body) << asked;
    EXPECT_NE(second.header("etag"), first[asked].header("etag")) << asked;
    for(int i = 0; i != asks; ++i)
      EXPECT_TRUE(http_request(httpd_->url(asked)).body == second.body) << asked;
  }

  rewrite_in_place(path, movie_, mtime);
  for(std::string const& asked : paths)
    for(int i = 0; i != asks; ++i)
      EXPECT_TRUE(http_request(httpd_->url(asked)).body == first[asked].body) << asked;
}

// Graceful restarts while keep-alive clients ask for a media playlist: no
// request may be lost, and every client is answered after the last restart.
TEST_F(mod_quillon_lifecycle, graceful_restarts_under_load_lose_no_request)
{
  std::string const playlist = media_playlist("movie.mp4");
  ASSERT_FALSE(playlist.empty());

  pid_t const pid = server_pid();
  ASSERT_GT(pid, 0);
  constexpr int client_count = 16;
  std::atomic<bool> done{ false };
  tally_t tally;
  std::vector<steady::time_point> last_ok(client_count);
  std::vector<std::thread> clients;
  for(int i = 0; i != client_count; ++i)
    clients.emplace_back([&, i] {
      keep_alive_client_t client(httpd_->port());
      while(!done)
      {
        outcome_t const outcome = client.get(playlist);
        tally.add(outcome);
        if(outcome == outcome_t::ok)
          last_ok[static_cast<std::size_t>(i)] = steady::now();
      }
    });

  steady::time_point last_restart;
  for(int restart = 0; restart != 3; ++restart)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(::kill(pid, SIGUSR1), 0);
    last_restart = steady::now();
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  done = true;
  for(std::thread& client : clients)
    client.join();

  SCOPED_TRACE(tally.text());
  EXPECT_EQ(tally[outcome_t::status], 0);
  EXPECT_EQ(tally[outcome_t::cut], 0);
  EXPECT_EQ(tally[outcome_t::timeout], 0);
  EXPECT_EQ(tally[outcome_t::no_answer], 0);
  EXPECT_GT(tally[outcome_t::ok], 100);
  for(int i = 0; i != client_count; ++i)
    EXPECT_GT(last_ok[static_cast<std::size_t>(i)], last_restart) << "client " << i;
  // The server is still the one that was restarted.
  EXPECT_EQ(server_pid(), pid);
}

} // namespace
