// Remote inputs and remote transcoders are bounded, through the module in a
// private httpd whose remote peers are loopback servers of this test:
// - an origin whose answer never ends (a 200 to the module's range request,
//   or to its request for a whole manifest or F4M document) is cut: a range
//   is read up to its length, a whole document is refused with 502 past its
//   bound, the origin sees its connection closed while it is still sending,
//   and the server's one child gives back what the cut-off reads held;
// - an origin that answers other bytes than it was asked, or whose
//   connection fails (not HTTP, closed early, reset, refused, a host that
//   does not resolve), is a bad gateway whose answer says what happened
//   and names the origin, credentials left out;
// - an origin that drips is given up on: 502 when it is slower than
//   KvxRemoteLowSpeed, 504 when the transfer takes longer than
//   KvxRemoteTimeout;
// - a remote transcoder that never answers is let go once the client has
//   gone;
// - what is pushed as an HLS playlist into a publishing point must read as
//   one (415 otherwise).

#include "ingest_test_util.h"
#include "module_test_util.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::loopback_connection_t;
using trov_test::loopback_server_t;
using trov_test::recorded_request_t;

// Longer than any test of the suite waits: a server that stops sending when
// its own time is up must not pass for one that the module cut off.
constexpr int peer_seconds = 600;

// A loopback peer with one way of answering every connection; counts the
// connections whose client went away while the peer still had more to say.
class peer_t
{
public:
  using answer_t = void (*)(loopback_connection_t& connection);

  explicit peer_t(answer_t answer)
    : answer_(answer),
      server_([this](loopback_connection_t& connection) { serve(connection); },
              peer_seconds)
  {
  }

  std::string url(std::string const& path) const { return server_.url(path); }

  int cut() const { return cut_; }

  /// Waits (at most `ms`) until `count` connections were cut by their client.
  bool wait_for_cut(int count, int ms)
  {
    return server_.wait_for_finished(count, ms) && cut_ >= count;
  }

private:
  void serve(loopback_connection_t& connection)
  {
    answer_(connection);
    if(connection.running())
      ++cut_;
  }

  answer_t const answer_;
  std::atomic<int> cut_{ 0 };
  // Last: its threads are joined before the rest goes.
  loopback_server_t server_;
};

// A 200 without a length, then zero bytes for ever.
void answer_endlessly(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(!connection.read_head(request))
    return;
  if(!connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Connection: close\r\n\r\n"))
    return;
  std::string const block(65536, '\0');
  while(connection.send(block))
  {
  }
}

// A 200 of 100000 bytes, two bytes a second.
void answer_dripping(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(!connection.read_head(request))
    return;
  if(!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"
                      "Connection: close\r\n\r\n"))
    return;
  for(int i = 0; i != 100000 && connection.running(); ++i)
  {
    if(!connection.send(std::string(1, '<')))
      return;
    connection.pause(500);
  }
}

// A 500 for every request whose path is not "/media/gone.mp4", a 404 for
// that one: an origin that fails, and one that has not the file.
void answer_failing(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(!connection.read_head(request))
    return;
  bool const gone = request.target.find("/gone.mp4") != std::string::npos;
  connection.send(std::string(gone ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 500 Oops") +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// What the origins of an input serve: the server manifest (any path that
// names an .ism) and the video it names. Set before the server starts.
std::string const* origin_manifest = nullptr;
std::string const* origin_video = nullptr;

// The part of its file that a request asks for: [first, last], the whole
// file without a Range header; `ranged` tells which.
struct asked_part_t
{
  std::string const* file = nullptr;
  uint64_t first = 0;
  uint64_t last = 0;
  bool ranged = false;
};

asked_part_t asked_part(recorded_request_t const& request)
{
  asked_part_t part;
  part.file = request.target.find(".ism") != std::string::npos ? origin_manifest : origin_video;
  uint64_t const size = part.file->size();
  part.last = size - 1;
  std::string const range = request.header("Range");
  std::size_t const dash = range.find('-');
  if(range.rfind("bytes=", 0) != 0 || dash == std::string::npos)
    return part;
  part.ranged = true;
  std::string const from = range.substr(6, dash - 6);
  std::string const to = range.substr(dash + 1);
  if(from.empty())
    part.first = size - std::min<uint64_t>(size, std::stoull(to));
  else
  {
    part.first = std::stoull(from);
    if(!to.empty())
      part.last = std::min<uint64_t>(std::stoull(to), size - 1);
  }
  return part;
}

// The status line and headers that answer `part` (`sized`: with its
// Content-Length), the part's bytes moved by `shift` (clipped to the file).
std::string part_head(asked_part_t const& part, uint64_t shift, bool sized)
{
  uint64_t const size = part.file->size();
  uint64_t const first = std::min(part.first + shift, size - 1);
  uint64_t const last = std::min(part.last + shift, size - 1);
  std::string head = part.ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                     std::to_string(first) + "-" + std::to_string(last) +
                                     "/" + std::to_string(size) + "\r\n"
                                 : std::string("HTTP/1.1 200 OK\r\n");
  if(sized)
    head += "Content-Length: " + std::to_string(last - first + 1) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

// Answers what was asked; a shifted origin answers a range with the bytes
// 100 further on (and the Content-Range of those) instead.
void answer_parts(loopback_connection_t& connection, uint64_t shift)
{
  recorded_request_t request;
  if(!connection.read_head(request))
    return;
  asked_part_t const part = asked_part(request);
  if(!part.ranged)
    shift = 0;
  uint64_t const size = part.file->size();
  uint64_t const first = std::min(part.first + shift, size - 1);
  uint64_t const last = std::min(part.last + shift, size - 1);
  connection.send(part_head(part, shift, true) +
                  part.file->substr(first, last - first + 1));
}

void answer_exactly(loopback_connection_t& connection)
{
  answer_parts(connection, 0);
}

void answer_shifted(loopback_connection_t& connection)
{
  answer_parts(connection, 100);
}

// Faults of the transport: an answer that is not HTTP, the headers of the
// right answer and then the end of the connection, half its bytes (with
// the length of all, or without a length) and then the end, a reset.
void answer_not_http(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(connection.read_head(request))
    connection.send("SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n");
}

void answer_headers_then_close(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(connection.read_head(request))
    connection.send(part_head(asked_part(request), 0, true));
}

void send_half(loopback_connection_t& connection, bool sized)
{
  recorded_request_t request;
  if(!connection.read_head(request))
    return;
  asked_part_t const part = asked_part(request);
  uint64_t const length = part.last - part.first + 1;
  connection.send(part_head(part, 0, sized) + part.file->substr(part.first, length / 2));
}

void answer_half(loopback_connection_t& connection)
{
  send_half(connection, true);
}

void answer_half_unsized(loopback_connection_t& connection)
{
  send_half(connection, false);
}

void answer_reset(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(connection.read_head(request))
    connection.reset_on_close();
}

// Takes the request and never answers; returns when the client closes.
void answer_never(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(connection.read_head(request))
    connection.wait_for_close();
}

class mod_quillon_remote_bounds : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::httpd_available())
      return;
    media_ = new trov_test::temp_folder_t("quillon-remote-bounds");
    std::string output;
    made_ = trov_test::run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
      " -i testsrc2=size=320x180:rate=25 -t 4 -c:v libx264 -preset veryfast -g 50"
      " -pix_fmt yuv420p -an " + media_->path() + "/video.mp4",
      output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the video: " + output;
      return;
    }
    endless_ = new peer_t(answer_endlessly);
    dripping_ = new peer_t(answer_dripping);
    silent_ = new peer_t(answer_never);
    failing_ = new peer_t(answer_failing);
    closed_ = new trov_test::closed_loopback_port_t();
    origin_manifest_ = new std::string(
      trov_test::one_track_manifest("video", "video.mp4", "video", "800000"));
    origin_video_ = new std::string(trov_test::read_text_file(media_->path() + "/video.mp4"));
    origin_manifest = origin_manifest_;
    origin_video = origin_video_;
    for(auto const& [folder, answer] : faulty_origins())
      faulty_.push_back(new peer_t(answer));

    httpd_ = trov_test::new_live_httpd();
    struct remote_t
    {
      char const* folder;
      peer_t* peer;
      char const* bounds;
    };
    remote_t const remotes[] = {
      { "endless", endless_, "" },
      { "dripping", dripping_, "  KvxRemoteLowSpeed 1000 2\n" },
      { "overlong", dripping_, "  KvxRemoteTimeout 2\n  KvxRemoteLowSpeed 1 60\n" },
      { "failing", failing_, "" },
    };
    for(remote_t const& remote : remotes)
    {
      std::string const folder = remote.folder;
      httpd_->write_document(folder + "/.keep", "");
      httpd_->add_config("<Location /" + folder + ">\n  SetHandler quillon.extensions\n"
                         "  KvxHandleIsm On\n" + remote.bounds + "</Location>\n"
                         "<Directory \"" + httpd_->document_root() + "/" + folder +
                         "\">\n  IsmProxyPass " + remote.peer->url("/media/") +
                         "\n</Directory>");
    }
    std::vector<std::pair<std::string, std::string>> proxied = {
      { "refused", closed_->url("/media/") },
      // Credentials an operator put into an origin's URL: never told.
      { "refused-signed", "http://reader:s3cr3t@127.0.0.1:" +
                            std::to_string(closed_->port()) + "/media/" },
      // A name that never resolves.
      { "unresolvable", "http://quillon-origin.invalid/media/" },
    };
    for(std::size_t i = 0; i != faulty_.size(); ++i)
      proxied.emplace_back(faulty_origins()[i].first, faulty_[i]->url("/media/"));
    for(auto const& [folder, origin] : proxied)
    {
      httpd_->write_document(folder + "/.keep", "");
      httpd_->add_config("<Location /" + folder + ">\n  SetHandler quillon.extensions\n"
                         "  KvxHandleIsm On\n</Location>\n<Directory \"" +
                         httpd_->document_root() + "/" + folder + "\">\n  IsmProxyPass " +
                         origin + "\n</Directory>");
    }
    // A local server manifest whose track is an HDS presentation on the
    // endless origin: its F4M document is read whole.
    httpd_->write_document("f4m/endless.ism",
                           trov_test::one_track_manifest(
                             "video", endless_->url("/media/endless.f4m").c_str(), "video",
                             "800000"));
    httpd_->add_config("<Location /f4m>\n  KvxHandleIsm On\n</Location>");
    httpd_->write_document("silent/video.mp4",
                           trov_test::read_text_file(media_->path() + "/video.mp4"));
    httpd_->write_document("silent/x.ism", trov_test::one_track_manifest(
                                             "video", "video.mp4", "video", "800000"));
    httpd_->add_config("<Location /silent>\n  KvxHandleIsm On\n  TranscodeProxyPass " +
                       silent_->url("/tc") + "\n</Location>");
    // One child: what one request leaves behind, the next ones meet.
    httpd_->add_config("ServerLimit 1\nMaxRequestWorkers 16\n");
    started_ = httpd_->start();
    if(!started_)
      error_ = httpd_->last_error();
  }

  static void TearDownTestSuite()
  {
    delete httpd_;
    httpd_ = nullptr;
    delete endless_;
    endless_ = nullptr;
    delete dripping_;
    dripping_ = nullptr;
    delete silent_;
    silent_ = nullptr;
    delete failing_;
    failing_ = nullptr;
    delete closed_;
    closed_ = nullptr;
    for(peer_t* peer : faulty_)
      delete peer;
    faulty_.clear();
    origin_manifest = nullptr;
    origin_video = nullptr;
    delete origin_manifest_;
    origin_manifest_ = nullptr;
    delete origin_video_;
    origin_video_ = nullptr;
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    if(!made_)
      QUILLON_SKIP_WITHOUT_PEER(error_);
    ASSERT_TRUE(started_) << error_;
  }

  void TearDown() override
  {
    if(httpd_ != nullptr && started_)
      trov_test::expect_no_crash(*httpd_);
  }

  static http_answer_t get(std::string const& path, std::string const& options = "")
  {
    return http_request(httpd_->url(path), options);
  }

  static inline trov_test::temp_folder_t* media_ = nullptr;
  static inline bool made_ = false;
  static inline bool started_ = false;
  static inline std::string error_;
  static inline peer_t* endless_ = nullptr;
  static inline peer_t* dripping_ = nullptr;
  static inline peer_t* silent_ = nullptr;
  static inline peer_t* failing_ = nullptr;
  // The folders whose origin answers in its own way, and that way.
  static std::vector<std::pair<std::string, peer_t::answer_t>> const& faulty_origins()
  {
    static std::vector<std::pair<std::string, peer_t::answer_t>> const origins = {
      { "exact", answer_exactly },
      { "shifted", answer_shifted },
      { "not-http", answer_not_http },
      { "headers-only", answer_headers_then_close },
      { "half", answer_half },
      { "half-unsized", answer_half_unsized },
      { "reset", answer_reset },
    };
    return origins;
  }

  // The URL of the origin of `folder`, as the module is told it.
  static std::string origin_of(std::string const& folder)
  {
    for(std::size_t i = 0; i != faulty_.size(); ++i)
      if(faulty_origins()[i].first == folder)
        return faulty_[i]->url("/media/");
    return std::string();
  }

  static inline trov_test::closed_loopback_port_t* closed_ = nullptr;
  static inline std::vector<peer_t*> faulty_;
  static inline std::string* origin_manifest_ = nullptr;
  static inline std::string* origin_video_ = nullptr;
  static inline httpd_fixture_t* httpd_ = nullptr;
};

// A manifest is read whole: an endless one is refused past its bound. An
// MP4 is read by ranges, and a 200 without a length is no range: past the
// bound of a whole resource it is refused too. Either way the origin's
// endless answer is cut, and the child keeps its memory.
TEST_F(mod_quillon_remote_bounds, an_endless_answer_is_cut)
{
  struct row_t
  {
    char const* path;
    int status;
  };
  row_t const rows[] = {
    { "/endless/x.ism/Manifest", 502 },
    { "/endless/x.ism/.m3u8", 502 },
    { "/endless/movie.mp4", 502 },
    { "/f4m/endless.ism/Manifest", 502 },
  };
  int cut = 0;
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status) << answer.body << httpd_->error_log();
    EXPECT_EQ(answer.body.find("bad_alloc"), std::string::npos) << answer.body;
    ++cut;
    EXPECT_TRUE(endless_->wait_for_cut(cut, 20000)) << endless_->cut();
  }
}

// An origin that fails or cannot be reached is the server's fault, not the
// client's: 502, logged as an error; a file the origin has not is a 404.
TEST_F(mod_quillon_remote_bounds, an_origin_that_fails_is_a_bad_gateway)
{
  struct row_t
  {
    char const* path;
    int status;
  };
  row_t const rows[] = {
    { "/failing/movie.mp4", 502 },
    { "/failing/x.ism/Manifest", 502 },
    { "/refused/movie.mp4", 502 },
    { "/refused/x.ism/.m3u8", 502 },
    { "/failing/gone.mp4", 404 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status) << answer.body << httpd_->error_log();
  }
  std::string const log = httpd_->error_log();
  EXPECT_TRUE(std::regex_search(log, std::regex(":error\\].*returned: TROV_IO_HTTP_ERROR HTTP 500")))
    << log;
}

// An origin that answers other bytes than the ones asked (a 206 whose
// Content-Range is 100 bytes further on) cannot be served from: 502 naming
// the origin, the range it sent and the one it was asked, for the
// manifest, a fragment and a segment alike. The same origin answering
// exactly is served.
TEST_F(mod_quillon_remote_bounds, an_origin_that_answers_other_bytes_is_a_bad_gateway)
{
  char const* const outputs[] = { "/x.ism/Manifest", "/x.ism/QualityLevels(800000)/Fragments(video=0)",
                                  "/x.ism/x-video=800000-1.ts", "/video.mp4" };
  std::regex const told(
    "The origin " + std::regex_replace(origin_of("shifted"), std::regex("[.]"), "[.]") +
    "video[.]mp4 answered bytes ([0-9]+)-[0-9]+/" + std::to_string(origin_video_->size()) +
    " when asked for bytes ([0-9]+)-");
  for(char const* output : outputs)
  {
    SCOPED_TRACE(output);
    http_answer_t const exact = get(std::string("/exact") + output);
    EXPECT_EQ(exact.status, 200) << exact.body << httpd_->error_log();
    http_answer_t const shifted = get(std::string("/shifted") + output);
    EXPECT_EQ(shifted.status, 502) << shifted.body << httpd_->error_log();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(shifted.body, match, told)) << shifted.body;
    EXPECT_EQ(std::stoull(match[1].str()), std::stoull(match[2].str()) + 100) << shifted.body;
  }
}

// An origin whose transport fails is a bad gateway that says what happened
// and with which origin, its credentials left out: an answer that is not
// HTTP, a connection closed after the headers or half the bytes, reset,
// refused, a host that does not resolve. Never a 500, never a bare code.
TEST_F(mod_quillon_remote_bounds, a_transport_fault_of_the_origin_is_told)
{
  struct row_t
  {
    char const* folder;
    char const* text; // in the answer
    bool whole;       // the manifest (read whole) fails too
  };
  row_t const rows[] = {
    { "not-http", "did not answer in HTTP", true },
    { "headers-only", "closed the connection before the end of its answer", true },
    { "half", "closed the connection before the end of its answer", true },
    // Without a length only the range tells that bytes are missing.
    { "half-unsized", "Incomplete HTTP reply: received", false },
    { "reset", "broke while its answer was read", true },
    { "refused", "No connection can be made to the origin", true },
    { "refused-signed", "No connection can be made to the origin", true },
    { "unresolvable", "cannot be resolved", true },
  };
  for(row_t const& row : rows)
  {
    std::string const folder = row.folder;
    std::string origin = origin_of(folder);
    if(folder == "refused")
      origin = closed_->url("/media/");
    else if(folder == "refused-signed")
      origin = "http://<redacted>@127.0.0.1:" + std::to_string(closed_->port()) + "/media/";
    else if(folder == "unresolvable")
      origin = "http://quillon-origin.invalid/media/";
    std::vector<std::pair<std::string, std::string>> asked = { { "/video.mp4", "video.mp4" } };
    if(row.whole)
      asked.emplace_back("/x.ism/Manifest", "x.ism");
    for(auto const& [output, file] : asked)
    {
      SCOPED_TRACE(folder + output);
      std::size_t const logged = httpd_->error_log().size();
      http_answer_t const answer = get("/" + folder + output);
      EXPECT_EQ(answer.status, 502) << answer.body << httpd_->error_log();
      EXPECT_NE(answer.body.find(row.text), std::string::npos) << answer.body;
      EXPECT_NE(answer.body.find(origin + file), std::string::npos) << answer.body;
      EXPECT_EQ(answer.body.find("s3cr3t"), std::string::npos) << answer.body;
      std::string const lines = httpd_->error_log().substr(logged);
      EXPECT_NE(lines.find(":error]"), std::string::npos) << lines;
      EXPECT_EQ(lines.find("s3cr3t"), std::string::npos) << lines;
    }
  }
}

// Each cut-off read of a whole document brought up to its bound into the
// child; once answered, the child holds no more than before. Reads run a
// few at a time, as a server's threads take them, each thread with memory
// of its own to give back.
TEST_F(mod_quillon_remote_bounds, cut_off_reads_give_their_memory_back)
{
  std::vector<pid_t> const children = httpd_->children();
  ASSERT_EQ(children.size(), 1u);
  pid_t const child = children.front();
  // The child as it is once the suite's inputs have been read.
  ASSERT_EQ(get("/f4m/endless.ism/Manifest").status, 502);
  uint64_t const before = trov_test::resident_bytes(child);
  ASSERT_NE(before, 0u);

  constexpr int rounds = 6;
  constexpr int at_once = 5;
  for(int round = 0; round != rounds; ++round)
  {
    std::vector<std::thread> readers;
    std::atomic<int> cut{ 0 };
    for(int i = 0; i != at_once; ++i)
      readers.emplace_back([&cut] {
        if(get("/f4m/endless.ism/Manifest").status == 502)
          ++cut;
      });
    for(std::thread& reader : readers)
      reader.join();
    ASSERT_EQ(cut, at_once) << httpd_->error_log();
  }
  ASSERT_EQ(httpd_->children(), children) << "the child was replaced";

  // 30 reads of 64 MiB each: kept, even in part, they would hold gigabytes;
  // a child's own caches and arenas grow by a few megabytes.
  constexpr uint64_t allowed = uint64_t(100) << 20;
  uint64_t after = trov_test::resident_bytes(child);
  for(int i = 0; i != 100 && after > before + allowed; ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = trov_test::resident_bytes(child);
  }
  EXPECT_LE(after, before + allowed)
    << "resident before: " << (before >> 20) << " MiB, after: " << (after >> 20) << " MiB";
}

// Slower than the low-speed bound is 502, longer than the time bound 504;
// both close the origin's connection while it still drips.
TEST_F(mod_quillon_remote_bounds, a_dripping_origin_is_given_up)
{
  struct row_t
  {
    char const* path;
    int status;
    char const* text; // in the answer
  };
  row_t const rows[] = {
    { "/dripping/x.ism/Manifest", 502, "Too slow" },
    { "/overlong/x.ism/Manifest", 504, "Timed out" },
  };
  int cut = 0;
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path, "--max-time 60");
    EXPECT_EQ(answer.status, row.status) << answer.body << httpd_->error_log();
    EXPECT_NE(answer.body.find(row.text), std::string::npos) << answer.body;
    ++cut;
    EXPECT_TRUE(dripping_->wait_for_cut(cut, 20000)) << dripping_->cut();
  }
}

// The client gives up after a second; the transcoder, which would be waited
// for much longer, sees its connection closed soon after.
TEST_F(mod_quillon_remote_bounds, a_silent_transcoder_is_let_go_when_the_client_goes)
{
  http_answer_t const answer = get("/silent/x.ism/x-video=800000-2.jpg", "--max-time 1");
  EXPECT_EQ(answer.status, 0) << "the transcoder was not waited for: " << answer.body;
  EXPECT_TRUE(silent_->wait_for_cut(1, 30000)) << httpd_->error_log();
}

// A playlist begins with #EXTM3U, and a master one names a variant.
TEST_F(mod_quillon_remote_bounds, a_pushed_playlist_must_read_as_one)
{
  struct row_t
  {
    char const* what;
    std::string body;
    int status;
  };
  row_t const rows[] = {
    { "random bytes", std::string("\x8e\x13\x00\xfa#EXTM3U\n\x01\x02", 12), 415 },
    { "text", "hello\n", 415 },
    { "a variant without its URI", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n", 415 },
    { "a master playlist",
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.64001e\"\ncam.m3u8\n", 200 },
    { "a media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ncam1.ts\n", 200 },
  };
  int point = 0;
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    std::string const file = media_->write_file("playlist-" + std::to_string(point), row.body);
    http_answer_t const answer =
      get("/live/m3u8-" + std::to_string(point++) + ".isml/Streams(x)/master.m3u8",
          "--data-binary @" + file);
    EXPECT_EQ(answer.status, row.status) << answer.body;
  }
}

} // namespace
