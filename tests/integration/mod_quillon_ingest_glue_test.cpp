// The ingest road of the web-server glue over the scripted core, whose
// ingest stream records what it is handed (tests/integration/
// scripted_core.cpp): a PUT or POST body reaches the stream whole and in
// order, in chunks of at most 8192 bytes and one empty chunk, chunked or
// not; the `file` option's ending picks the stream; a refused chunk ends
// the request with the refusal's status without reading on, credentials
// masked; a stream that cannot be made answers its stored status; a body
// the client breaks is 400; TrovIngestTsBodyLimit reaches the core.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::lines_of;
using trov_test::read_text_file;

// What the scripted stream logged, its chunk lines apart.
struct stream_log_t
{
  std::vector<std::string> other_lines;
  std::vector<std::size_t> chunks;
};

stream_log_t read_stream_log(std::string const& file)
{
  stream_log_t log;
  for(std::string const& line : lines_of(read_text_file(file)))
  {
    if(line.rfind("chunk ", 0) == 0)
      log.chunks.push_back(std::stoul(line.substr(6)));
    else
      log.other_lines.push_back(line);
  }
  return log;
}

std::string random_bytes(std::size_t size, unsigned seed)
{
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for(char& c : bytes)
    c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Sends `request` as it is on a connection of its own, closes the sending
// side, and gives back what the server answered before it closed (at most
// 10 s).
std::string raw_exchange(uint16_t port, std::string const& request)
{
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if(fd < 0 || ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
  {
    if(fd >= 0)
      ::close(fd);
    return "";
  }
  for(std::size_t sent = 0; sent < request.size();)
  {
    ssize_t const n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if(n <= 0)
      break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while(std::chrono::steady_clock::now() < deadline)
  {
    pollfd wait{ fd, POLLIN, 0 };
    if(::poll(&wait, 1, 200) <= 0)
      continue;
    ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
    if(n <= 0)
      break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

class mod_quillon_ingest_glue : public trov_test::module_suite_t<mod_quillon_ingest_glue>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-ingest-glue");
    made_ = true;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    httpd_->load_module_file("quillon_module", QUILLON_SCRIPTED_MODULE_FILE);
    httpd_->add_config("<Location /live>\n  KvxHandleIsm On\n  KvxAllowWrites On\n</Location>\n"
                       "<Location /live/small>\n  TrovIngestTsBodyLimit 1000\n</Location>");
    start_server();
  }

  // A folder of its own below /live, writable by the server's user, for a
  // publishing point whose stream logs start empty; its URL path.
  std::string fresh_point(std::string const& name)
  {
    folder_ = httpd_->document_root() + "/live/" + name;
    std::filesystem::create_directories(folder_);
    ::chmod((httpd_->document_root() + "/live").c_str(), 0777);
    ::chmod(folder_.c_str(), 0777);
    return "/live/" + name + "/live.isml";
  }

  stream_log_t stream_log() const { return read_stream_log(folder_ + "/ingest.log"); }

  // Waits (10 s at the most) for httpd to log a request as `expected`, as
  // it does once the request is done, and checks that it did.
  static void expect_in_access_log(std::string const& expected)
  {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(httpd_->access_log().find(expected) == std::string::npos &&
          std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(httpd_->access_log().find(expected), std::string::npos) << httpd_->access_log();
  }
  std::string stored() const { return read_text_file(folder_ + "/ingest.bin"); }

  // A body in a file of the suite's folder, for curl to send.
  std::string body_file(std::string const& name, std::string const& bytes) const
  {
    return media_->write_file(name, bytes);
  }

  std::string folder_;
};

// Chunked (an encoder's endless POST) or with a length (PUT), the stream
// gets every byte in order, never more than 8192 at once, then one empty
// chunk, and is freed.
TEST_F(mod_quillon_ingest_glue, the_body_reaches_the_stream_in_chunks_and_an_empty_one)
{
  std::string const bytes = random_bytes(300 * 1000 + 17, 7);
  std::string const file = body_file("body.bin", bytes);
  struct row_t
  {
    char const* name;
    std::string curl;
  };
  row_t const rows[] = {
    { "chunked-post", "-X POST -H 'Transfer-Encoding: chunked' --data-binary @" + file },
    { "put", "-T " + file },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const path = fresh_point(row.name);
    http_answer_t const answer =
      http_request(httpd_->url(path + "/Streams(cam-800)"), row.curl);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(stored() == bytes) << stored().size() << " bytes stored of " << bytes.size();
    stream_log_t const log = stream_log();
    ASSERT_EQ(log.other_lines.size(), 2u);
    EXPECT_EQ(log.other_lines[0], "open fmp4 Streams(cam-800) limit=67108864");
    EXPECT_EQ(log.other_lines[1], "free");
    ASSERT_FALSE(log.chunks.empty());
    EXPECT_EQ(log.chunks.back(), 0u);
    std::size_t total = 0;
    for(std::size_t i = 0; i != log.chunks.size(); ++i)
    {
      EXPECT_LE(log.chunks[i], 8192u) << "chunk " << i;
      if(i + 1 != log.chunks.size())
      {
        EXPECT_GT(log.chunks[i], 0u) << "chunk " << i << " ends the body early";
      }
      total += log.chunks[i];
    }
    EXPECT_EQ(total, bytes.size());
  }
}

// The `file` option's ending says what the body is; an MPD is taken and
// not read, so no stream is made for it. A POST without a body still ends
// its stream with the empty chunk.
TEST_F(mod_quillon_ingest_glue, the_ending_of_the_path_picks_the_stream)
{
  std::string const file = body_file("small.bin", "0123456789");
  struct row_t
  {
    char const* tail;
    char const* opened; // empty: no stream
  };
  row_t const rows[] = {
    { "Streams(cam-800)", "open fmp4 Streams(cam-800) limit=67108864" },
    { "Events(e1)/Streams(cam)", "open fmp4 Events(e1)/Streams(cam) limit=67108864" },
    { "Streams(cam)/seg-17.ts", "open ts Streams(cam)/seg-17.ts limit=67108864" },
    { "master.m3u8", "open m3u8 master.m3u8 limit=67108864" },
    { "Streams(cam).mpd", "" },
  };
  int point = 0;
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.tail);
    std::string const path = fresh_point("ending-" + std::to_string(point++));
    http_answer_t const answer =
      http_request(httpd_->url(path + "/" + row.tail), "--data-binary @" + file);
    EXPECT_EQ(answer.status, 200) << answer.body;
    stream_log_t const log = stream_log();
    if(*row.opened == '\0')
    {
      EXPECT_TRUE(log.other_lines.empty());
      EXPECT_TRUE(log.chunks.empty());
      continue;
    }
    ASSERT_EQ(log.other_lines.size(), 2u);
    EXPECT_EQ(log.other_lines[0], row.opened);
    EXPECT_EQ(stored(), "0123456789");
  }

  std::string const path = fresh_point("no-body");
  http_answer_t const answer = http_request(httpd_->url(path + "/Streams(cam)"), "-X POST");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(stream_log().chunks, std::vector<std::size_t>{ 0 });
}

// A location's TrovIngestTsBodyLimit reaches the core.
TEST_F(mod_quillon_ingest_glue, the_ts_body_limit_of_the_location_reaches_the_core)
{
  std::string const file = body_file("small.bin", "0123456789");
  std::string const path = fresh_point("small");
  http_answer_t const answer =
    http_request(httpd_->url(path + "/Streams(cam)/seg-1.ts"), "--data-binary @" + file);
  EXPECT_EQ(answer.status, 200) << answer.body;
  ASSERT_FALSE(stream_log().other_lines.empty());
  EXPECT_EQ(stream_log().other_lines[0], "open ts Streams(cam)/seg-1.ts limit=1000");
}

// A chunk the stream refuses ends the request with the refusal's status
// (whichever chunk it was), the stream freed and the rest of a long body
// not read; the text is logged and answered with its credentials masked.
TEST_F(mod_quillon_ingest_glue, a_refused_chunk_ends_the_request_with_its_status)
{
  std::string const bytes = random_bytes(4 * 1000 * 1000, 9);
  std::string const file = body_file("long.bin", bytes);
  struct row_t
  {
    char const* query;
    int status;
  };
  row_t const rows[] = {
    { "fail_at=20000&code=11", 415 },   // TROV_415: a box it cannot read
    { "fail_at=1&code=99", 413 },       // too large, at the first chunk
    { "fail_at=end&code=4", 400 },      // the body ended too early
    { "fail_at=50000&code=13", 500 },   // a fault of the server
  };
  int point = 0;
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.query);
    std::string const path = fresh_point("refused-" + std::to_string(point++));
    std::string const log_before = httpd_->error_log();
    http_answer_t const answer =
      http_request(httpd_->url(path + "/Streams(cam)?" + row.query),
                   "-X POST -H 'Transfer-Encoding: chunked' --data-binary @" + file);
    if(answer.status != 0) // curl may stop sending at the early answer
    {
      EXPECT_EQ(answer.status, row.status) << answer.body;
    }
    // The answer goes out before the request is done (what the client
    // still sends is dropped first), and httpd logs once it is done.
    std::string const expected =
      "/Streams(cam)?" + std::string(row.query) + " HTTP/1.1 - " + std::to_string(row.status);
    expect_in_access_log(expected);
    stream_log_t const log = stream_log();
    ASSERT_FALSE(log.other_lines.empty());
    EXPECT_EQ(log.other_lines.back(), "free");
    std::size_t total = 0;
    for(std::size_t size : log.chunks)
      total += size;
    if(std::string(row.query).find("end") == std::string::npos)
    {
      EXPECT_LT(total, bytes.size() / 2) << "the body was read on after the refusal";
    }
    std::string const logged = httpd_->error_log().substr(log_before.size());
    EXPECT_NE(logged.find("scripted refusal"), std::string::npos) << logged;
    for(char const* secret : { "f00dcafe", "pass%40word", "AKIDX" })
    {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in\n" << logged;
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << secret << " in\n" << answer.body;
    }
  }
}

// A stream the core cannot make answers the status of the code it stored,
// and its text; no body is taken.
TEST_F(mod_quillon_ingest_glue, a_stream_that_cannot_be_made_answers_its_stored_status)
{
  struct row_t
  {
    char const* tail;
    int status;
  };
  row_t const rows[] = {
    { "null-8", 409 },   // TROV_409: another writer has the stream
    { "null-62", 400 },  // TROV_PARSE_ERROR: a bad ingest path
    { "null-46", 404 },  // no such file or directory
    { "null-13", 500 },
  };
  std::string const file = body_file("small.bin", "0123456789");
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.tail);
    std::string const path = fresh_point(row.tail);
    http_answer_t const answer =
      http_request(httpd_->url(path + "/" + row.tail), "--data-binary @" + file);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.body, "scripted stream refused\n");
    EXPECT_TRUE(stream_log().other_lines.empty());
  }
  EXPECT_NE(httpd_->error_log().find("scripted stream refused"), std::string::npos);
}

// A body the client breaks (a bad chunk header, a connection closed before
// the length it announced) is the client's fault: 400, the stream freed
// without the empty chunk that would have stored it as complete.
TEST_F(mod_quillon_ingest_glue, a_body_the_client_breaks_is_answered_400)
{
  struct row_t
  {
    char const* name;
    std::string head;
    std::string body;
  };
  row_t const rows[] = {
    { "bad-chunk", "Transfer-Encoding: chunked\r\n", "10\r\n0123456789abcdef\r\nzz\r\n" },
    { "cut-short", "Content-Length: 100000\r\n", std::string(3000, 'x') },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const path = fresh_point(row.name);
    std::string const request = "POST " + path + "/Streams(cam) HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n" + row.head + "\r\n" + row.body;
    raw_exchange(httpd_->port(), request);
    // The client is gone or broke the protocol: the access log tells the
    // status the module gave (httpd logs once the request is done).
    std::string const expected = "POST " + path + "/Streams(cam) HTTP/1.1 - 400";
    expect_in_access_log(expected);
    stream_log_t const log = stream_log();
    ASSERT_FALSE(log.other_lines.empty());
    EXPECT_EQ(log.other_lines.back(), "free");
    for(std::size_t size : log.chunks)
      EXPECT_NE(size, 0u) << "the broken body was ended as if complete";
  }
}

// The directive takes a positive number of bytes only.
TEST(mod_quillon_ingest_config, the_ts_body_limit_takes_a_positive_number_of_bytes)
{
  QUILLON_REQUIRE_HTTPD();
  struct row_t
  {
    char const* value;
    bool valid;
  };
  row_t const rows[] = {
    { "67108864", true }, { "1", true }, { "0", false }, { "-5", false },
    { "64M", false },     { "", false },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.value);
    trov_test::httpd_fixture_t httpd;
    httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd.add_config(std::string("<Location /live>\n  TrovIngestTsBodyLimit \"") + row.value +
                     "\"\n</Location>");
    std::string output;
    EXPECT_EQ(httpd.check_config(output), row.valid) << output;
    if(!row.valid)
    {
      EXPECT_NE(output.find("TrovIngestTsBodyLimit takes"), std::string::npos)
        << output;
    }
  }
}

} // namespace
