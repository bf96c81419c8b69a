#include "io/streaming_poster.h"

#include "core/mp4_platform.h"
#include "io/curl_multi_engine.h"
#include "support/context_holder.h"

#include "support/httpd_fixture.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using trov::streaming_poster_t;
using namespace trov_test;

constexpr char const user_agent[] =
  "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";

using log_record = trov_test::context_holder_t::line_t;

// Bytes that differ from chunk to chunk, so that a lost or reordered piece
// shows.
std::string pattern(std::size_t size, unsigned seed = 0)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 997 + seed) & 0xFF);
  return bytes;
}

// Reads the whole chunked request body (recording the request), then sends
// `reply`.
loopback_server_t::session_t reply_after_body(std::string reply,
                                              request_log_t* log = nullptr)
{
  return [reply, log](loopback_connection_t& connection) {
    recorded_request_t request;
    if(!connection.read_head_and_continue(request) ||
       !connection.read_chunked_body(request.body))
      return;
    if(log != nullptr)
      log->add(request);
    connection.send(reply);
  };
}

// Streams every chunk of the request body straight back as a chunk of a
// chunked 200 reply, as it arrives.
void echo_session(loopback_connection_t& connection)
{
  recorded_request_t request;
  if(!connection.read_head_and_continue(request) ||
     !connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n"))
    return;
  for(;;)
  {
    std::string data;
    bool last = false;
    if(!connection.read_chunk(data, last))
      return;
    if(last)
      break;
    if(!connection.send(http_chunk(data)))
      return;
  }
  connection.send("0\r\n\r\n");
}

// What the done handler heard.
struct outcome_t
{
  int calls = 0;
  trov::optional<trov::exception> error;
};

// A reader that hands out `body` in pieces of at most `piece` bytes.
streaming_poster_t::request_reader reader_of(std::string body,
                                             std::size_t piece = 65536)
{
  auto position = std::make_shared<std::size_t>(0);
  return [body, piece, position](uint8_t* buffer, std::size_t capacity) {
    std::size_t const n =
      std::min({ piece, capacity, body.size() - *position });
    std::memcpy(buffer, body.data() + *position, n);
    *position += n;
    return static_cast<uint64_t>(n);
  };
}

streaming_poster_t::request_reader empty_reader()
{
  return [](uint8_t*, std::size_t) { return uint64_t(0); };
}

class streaming_poster_test : public ::testing::Test
{
protected:
  streaming_poster_test() { holder_.keep_log_lines(trov::log_level_info); }

  streaming_poster_t::reply_writer collect()
  {
    return [this](uint8_t const* data, std::size_t size) {
      reply_.append(reinterpret_cast<char const*>(data), size);
      blocks_.push_back(size);
      return static_cast<uint64_t>(size);
    };
  }

  streaming_poster_t::done_handler done()
  {
    return [this](trov::optional<trov::exception> error) {
      ++outcome_.calls;
      outcome_.error = std::move(error);
    };
  }

  std::unique_ptr<streaming_poster_t> make(
    std::string const& url, streaming_poster_t::request_reader reader,
    streaming_poster_t::reply_writer writer = nullptr,
    trov::streaming_poster_options_t const& options =
      trov::streaming_poster_options_t())
  {
    return std::make_unique<streaming_poster_t>(
      &context_, engine_, url, std::move(reader),
      writer ? std::move(writer) : collect(), done(), options);
  }

  // Turns the engine until the done handler ran (true) or the engine is idle
  // or `seconds` of real time have passed.
  bool drive(int seconds = 20)
  {
    auto const deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while(outcome_.calls == 0 && std::chrono::steady_clock::now() < deadline)
    {
      if(!engine_.run_once())
        break;
    }
    return outcome_.calls != 0;
  }

  // Posts and waits for the outcome; the poster is gone afterwards.
  void post(std::string const& url, streaming_poster_t::request_reader reader,
            trov::streaming_poster_options_t const& options =
              trov::streaming_poster_options_t())
  {
    auto poster = make(url, std::move(reader), nullptr, options);
    ASSERT_TRUE(drive()) << "no outcome";
    EXPECT_EQ(outcome_.calls, 1);
  }

  // The failure the done handler heard.
  std::string failure(trov_result code) const
  {
    if(!outcome_.error)
    {
      ADD_FAILURE() << "the transfer succeeded";
      return std::string();
    }
    EXPECT_EQ(outcome_.error->get_result(), code) << outcome_.error->what();
    return outcome_.error->what();
  }

  // The log lines of the poster.
  std::vector<log_record> poster_lines() const
  {
    std::vector<log_record> lines;
    for(auto const& record : log_)
    {
      if(trov_test::starts_with(record.text, "streaming_poster"))
        lines.push_back(record);
    }
    return lines;
  }

  // The texts of the exception lines, which go out at error level.
  std::vector<std::string> exception_lines() const
  {
    std::vector<std::string> lines;
    for(auto const& record : log_)
    {
      if(trov_test::starts_with(record.text, "streaming_poster: exception"))
      {
        EXPECT_EQ(record.level, trov::log_level_error);
        lines.push_back(record.text);
      }
    }
    return lines;
  }

  std::string log_text() const
  {
    std::string text;
    for(auto const& record : log_)
      text += std::to_string(record.level) + " " + record.text + "\n";
    return text;
  }

  trov::curl_multi_engine_t engine_;
  outcome_t outcome_;
  std::string reply_;
  std::vector<std::size_t> blocks_;
  // Last, so the context is released before the members it may reach.
  trov_test::context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
  std::vector<log_record>& log_ = holder_.lines;
};

TEST_F(streaming_poster_test, reads_the_reply_while_still_posting)
{
  loopback_server_t server(&echo_session);

  constexpr int chunks = 200;
  constexpr std::size_t chunk_size = 1000;
  std::string const body = pattern(chunks * chunk_size, 7);
  int handed = 0;             // chunks handed to libcurl so far
  int handed_at_first_reply = -1;

  std::size_t position = 0;
  auto reader = [&](uint8_t* buffer, std::size_t capacity) -> uint64_t {
    if(position == body.size())
      return 0;
    // A producer that takes a moment per piece, as an encoder does.
    if(position != 0)
      trov::sleep_ms(1);
    std::size_t const n = std::min(chunk_size, capacity);
    std::memcpy(buffer, body.data() + position, n);
    position += n;
    ++handed;
    return n;
  };
  auto writer = [&](uint8_t const* data, std::size_t size) -> uint64_t {
    if(handed_at_first_reply < 0)
      handed_at_first_reply = handed;
    reply_.append(reinterpret_cast<char const*>(data), size);
    return size;
  };

  auto poster = make(server.url("/echo"), reader, writer);
  ASSERT_TRUE(drive());
  EXPECT_FALSE(outcome_.error) << outcome_.error->what();
  EXPECT_EQ(handed, chunks);
  EXPECT_EQ(reply_.size(), body.size());
  EXPECT_TRUE(reply_ == body);

  // The first reply bytes arrived before the body was complete.
  EXPECT_GE(handed_at_first_reply, 1);
  EXPECT_LT(handed_at_first_reply, chunks);

  // Sending and receiving took turns: many batches each way.
  std::string const prefix =
    "streaming_poster: " + server.url("/echo") + ": ";
  int sent_batches = 0;
  int received_batches = 0;
  std::string completion;
  for(auto const& line : poster_lines())
  {
    EXPECT_EQ(line.level, trov::log_level_info) << line.text;
    if(trov_test::starts_with(line.text, prefix + "sent batch of size "))
      ++sent_batches;
    else if(trov_test::starts_with(line.text,
                                    prefix + "received batch of size "))
      ++received_batches;
    else
      completion = line.text;
  }
  EXPECT_GT(sent_batches, 1);
  EXPECT_GT(received_batches, 1);
  EXPECT_EQ(completion,
            prefix + "request completed: " + std::to_string(sent_batches) +
              " batches sent (200000 bytes); " +
              std::to_string(received_batches) +
              " batches received (200000 bytes)");
}

TEST_F(streaming_poster_test, sends_an_empty_chunked_body)
{
  request_log_t requests;
  loopback_server_t server(reply_after_body(http_reply("200 OK", ""),
                                            &requests));
  post(server.url("/empty?x=1"), empty_reader());
  EXPECT_FALSE(outcome_.error) << outcome_.error->what();
  EXPECT_TRUE(reply_.empty());

  auto const seen = requests.get();
  ASSERT_EQ(seen.size(), 1u);
  recorded_request_t const& request = seen[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/empty?x=1");
  EXPECT_EQ(request.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(request.has_header("Content-Type")) << request.head;
  EXPECT_FALSE(request.has_header("Accept")) << request.head;
  EXPECT_FALSE(request.has_header("Content-Length")) << request.head;
  EXPECT_EQ(request.header("User-Agent"), user_agent);
  EXPECT_TRUE(request.body.empty());

  auto const lines = poster_lines();
  ASSERT_EQ(lines.size(), 1u) << log_text();
  EXPECT_EQ(lines[0].level, trov::log_level_info);
  EXPECT_EQ(lines[0].text, "streaming_poster: " + server.url("/empty?x=1") +
                             ": request completed: 0 batches sent (0 bytes); "
                             "0 batches received (0 bytes)");
}

TEST_F(streaming_poster_test, logs_batches_as_the_conversation_turns)
{
  std::string const reply = pattern(30, 3);
  loopback_server_t server([&reply](loopback_connection_t& connection) {
    recorded_request_t request;
    std::string body;
    if(!connection.read_head_and_continue(request) ||
       !connection.read_chunked_body(body) ||
       !connection.send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n"
                        "Connection: close\r\n\r\n" +
                        reply.substr(0, 10)))
      return;
    connection.pause(200);
    connection.send(reply.substr(10));
  });

  std::string const url = server.url("/turns");
  post(url, reader_of(pattern(100)));
  EXPECT_FALSE(outcome_.error) << outcome_.error->what();
  EXPECT_EQ(blocks_, (std::vector<std::size_t>{ 10, 20 }));
  EXPECT_EQ(reply_, reply);

  std::vector<std::string> texts;
  for(auto const& line : poster_lines())
  {
    EXPECT_EQ(line.level, trov::log_level_info);
    texts.push_back(line.text);
  }
  std::string const prefix = "streaming_poster: " + url + ": ";
  EXPECT_EQ(texts, (std::vector<std::string>{
                     prefix + "sent batch of size 100",
                     prefix + "received batch of size 30",
                     prefix + "request completed: 1 batch sent (100 bytes); "
                              "1 batch received (30 bytes)" }));
}

TEST_F(streaming_poster_test, log_level_decides_what_is_logged)
{
  struct row_t
  {
    int level;
    bool fail;
    std::vector<int> expected_levels; // of the poster's lines, in order
  };
  std::vector<row_t> const rows = {
    { trov::log_level_trace, false, { 3, 3, 3 } },
    { trov::log_level_info, false, { 3, 3, 3 } },
    { trov::log_level_notice, false, {} },
    { trov::log_level_error, false, {} },
    { trov::log_level_info, true, { 3, 3, 0 } },
    { trov::log_level_notice, true, { 0 } },
    { trov::log_level_error, true, { 0 } },
  };
  for(row_t const& row : rows)
  {
    loopback_server_t server(reply_after_body(
      row.fail ? http_reply("500 Internal Server Error", "nope")
               : http_reply("200 OK", "fine")));
    log_.clear();
    outcome_ = outcome_t();
    context_.log_level_ = row.level;
    post(server.url("/level"), reader_of("some body"));
    EXPECT_EQ(bool(outcome_.error), row.fail);
    std::vector<int> levels;
    for(auto const& line : poster_lines())
      levels.push_back(line.level);
    EXPECT_EQ(levels, row.expected_levels)
      << "level " << row.level << "\n"
      << log_text();
  }
}

TEST_F(streaming_poster_test, only_status_200_is_success)
{
  struct row_t
  {
    char const* status_line;
    trov_result code;
  };
  row_t const rows[] = {
    { "201 Created", TROV_IO_HTTP_ERROR },
    { "204 No Content", TROV_IO_HTTP_ERROR },
    { "206 Partial Content", TROV_IO_HTTP_ERROR },
    { "302 Found", TROV_IO_HTTP_ERROR },
    { "400 Bad Request", TROV_400 },
    { "401 Unauthorized", TROV_IO_HTTP_ERROR },
    { "403 Forbidden", TROV_403 },
    { "404 Not Found", TROV_404 },
    { "409 Conflict", TROV_409 },
    { "410 Gone", TROV_410 },
    { "412 Precondition Failed", TROV_412 },
    { "415 Unsupported Media Type", TROV_415 },
    { "416 Range Not Satisfiable", TROV_416 },
    { "500 Internal Server Error", TROV_IO_HTTP_ERROR },
    { "503 Service Unavailable", TROV_503 },
  };
  for(row_t const& row : rows)
  {
    loopback_server_t server(
      reply_after_body(http_reply(row.status_line, "body")));
    log_.clear();
    outcome_ = outcome_t();
    std::string const url = server.url("/status");
    post(url, reader_of("payload"));
    std::string const status = std::string(row.status_line).substr(0, 3);
    EXPECT_EQ(failure(row.code),
              "streaming POST request failure (HTTP response code " + status +
                ") on " + url)
      << row.status_line;

    // The completion line goes out at error level.
    auto const lines = poster_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, trov::log_level_error);
    EXPECT_TRUE(trov_test::starts_with(
      lines.back().text, "streaming_poster: " + url + ": request completed: "))
      << lines.back().text;
  }
}

TEST_F(streaming_poster_test, writer_exception_aborts_the_transfer)
{
  loopback_server_t server(reply_after_body(http_reply("200 OK", "reply")));
  std::string const url = server.url("/w");
  auto poster = make(url, reader_of("abc"),
                     [](uint8_t const*, std::size_t) -> uint64_t {
                       throw trov::exception(TROV_409, "writer failed");
                     });
  ASSERT_TRUE(drive());
  std::string const text = failure(TROV_IO_HTTP_ERROR);
  EXPECT_TRUE(trov_test::starts_with(
    text, "libcurl error " + std::to_string(int(CURLE_WRITE_ERROR)) + ": "))
    << text;
  EXPECT_TRUE(trov_test::ends_with(text, " on " + url)) << text;

  EXPECT_EQ(exception_lines(),
            (std::vector<std::string>{
              "streaming_poster: exception in write callback: writer failed" }));
}

TEST_F(streaming_poster_test, reader_exception_aborts_the_transfer)
{
  struct row_t
  {
    streaming_poster_t::request_reader reader;
    std::string logged;
  };
  std::vector<row_t> rows;
  rows.push_back({ [](uint8_t*, std::size_t) -> uint64_t {
                     throw trov::exception(TROV_404, "reader failed");
                   },
                   "reader failed" });
  rows.push_back({ [](uint8_t*, std::size_t) -> uint64_t { throw 42; },
                   "unknown exception" });
  // A reader that claims more than the buffer holds.
  rows.push_back({ [](uint8_t*, std::size_t capacity) -> uint64_t {
                     return capacity + 1;
                   },
                   "precondition failed 'n <= nmemb' in " });
  for(row_t& row : rows)
  {
    loopback_server_t server(reply_after_body(http_reply("200 OK", "")));
    log_.clear();
    outcome_ = outcome_t();
    std::string const url = server.url("/r");
    post(url, std::move(row.reader));
    std::string const text = failure(TROV_IO_HTTP_ERROR);
    EXPECT_TRUE(trov_test::starts_with(
      text,
      "libcurl error " + std::to_string(int(CURLE_ABORTED_BY_CALLBACK))))
      << text;
    EXPECT_TRUE(trov_test::ends_with(text, " on " + url)) << text;
    auto const lines = exception_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    EXPECT_TRUE(trov_test::starts_with(
      lines[0], "streaming_poster: exception in read callback: " + row.logged))
      << lines[0];
  }
}

// A peer that never answers is let go once the client of the request has
// gone: the transfer stops, says why, and the peer sees its connection
// closed.
TEST_F(streaming_poster_test, a_transfer_stops_when_the_client_has_gone)
{
  static std::atomic<bool> body_taken{ false };
  body_taken = false;
  loopback_server_t server([](loopback_connection_t& connection) {
    recorded_request_t request;
    std::string body;
    if(connection.read_head_and_continue(request) && connection.read_chunked_body(body))
    {
      body_taken = true;
      connection.wait_for_close();
    }
  });
  // The client goes once the peer has all of the body.
  context_.client_gone_callback_ = [](mp4_process_context_t*) { return body_taken.load(); };
  post(server.url("/silent"), reader_of(pattern(100)));
  std::string const text = failure(TROV_IO_HTTP_ERROR);
  EXPECT_TRUE(trov_test::starts_with(
    text, "libcurl error " + std::to_string(int(CURLE_ABORTED_BY_CALLBACK))))
    << text;
  EXPECT_NE(text.find("(the client went away)"), std::string::npos) << text;
  EXPECT_TRUE(server.wait_for_finished(1, 10000));
  EXPECT_TRUE(body_taken);
}

TEST_F(streaming_poster_test, writer_must_take_something)
{
  loopback_server_t server(reply_after_body(http_reply("200 OK", "reply")));
  std::string const url = server.url("/w0");
  auto poster = make(url, reader_of("abc"),
                     [](uint8_t const*, std::size_t) { return uint64_t(0); });
  ASSERT_TRUE(drive(10)); // never an endless loop
  std::string const text = failure(TROV_IO_HTTP_ERROR);
  EXPECT_TRUE(trov_test::starts_with(text, "libcurl error 23")) << text;
  auto const lines = exception_lines();
  ASSERT_EQ(lines.size(), 1u) << log_text();
  EXPECT_TRUE(trov_test::starts_with(
    lines[0], "streaming_poster: exception in write callback: "
              "precondition failed 'taken > 0' in "))
    << lines[0];
}

TEST_F(streaming_poster_test, writer_may_take_a_block_in_parts)
{
  loopback_server_t server(&echo_session);
  std::string const body = pattern(5000);
  auto poster = make(server.url("/parts"), reader_of(body),
                     [this](uint8_t const* data, std::size_t size) {
                       std::size_t const n = std::min<std::size_t>(size, 7);
                       reply_.append(reinterpret_cast<char const*>(data), n);
                       return static_cast<uint64_t>(n);
                     });
  ASSERT_TRUE(drive());
  EXPECT_FALSE(outcome_.error) << outcome_.error->what();
  EXPECT_TRUE(reply_ == body);
}

TEST_F(streaming_poster_test, long_url_is_shortened_in_logs_and_errors)
{
  loopback_server_t server(&echo_session);
  std::string url = server.url("/");
  url += std::string(300 - url.size(), 'p');
  ASSERT_EQ(url.size(), 300u);
  std::string const shown = url.substr(0, 237) + "...";

  post(url, reader_of("hello"));
  EXPECT_FALSE(outcome_.error) << outcome_.error->what();
  auto const lines = poster_lines();
  ASSERT_EQ(lines.size(), 3u) << log_text();
  for(auto const& line : lines)
  {
    EXPECT_TRUE(trov_test::starts_with(line.text,
                                        "streaming_poster: " + shown + ": "))
      << line.text;
    EXPECT_EQ(line.text.find(url), std::string::npos);
  }

  closed_loopback_port_t closed;
  std::string closed_url = closed.url("/");
  closed_url += std::string(300 - closed_url.size(), 'q');
  log_.clear();
  outcome_ = outcome_t();
  post(closed_url, reader_of("hello"));
  std::string const text = failure(TROV_IO_HTTP_ERROR);
  EXPECT_TRUE(trov_test::ends_with(
    text, " on " + closed_url.substr(0, 237) + "..."))
    << text;
}

TEST_F(streaming_poster_test, transfer_failures_give_libcurl_codes)
{
  closed_loopback_port_t closed;
  trov::streaming_poster_options_t impatient;
  impatient.low_speed_time_ = 1;

  struct row_t
  {
    char const* what;
    loopback_server_t::session_t session; // null: the closed port
    int code;
    std::string detail; // the error text after "libcurl error <code>: "
  };
  std::vector<row_t> rows;
  rows.push_back({ "unreachable", nullptr, CURLE_COULDNT_CONNECT, "" });
  rows.push_back(
    { "stalls before replying",
      [](loopback_connection_t& connection) {
        recorded_request_t request;
        std::string body;
        if(connection.read_head_and_continue(request) &&
           connection.read_chunked_body(body))
          connection.wait_for_close();
      },
      CURLE_OPERATION_TIMEDOUT,
      "Operation too slow. Less than 512 bytes/sec transferred the last 1 "
      "seconds" });
  rows.push_back(
    { "stalls mid-reply",
      [](loopback_connection_t& connection) {
        recorded_request_t request;
        std::string body;
        if(connection.read_head_and_continue(request) &&
           connection.read_chunked_body(body) &&
           connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                           pattern(10)))
          connection.wait_for_close();
      },
      CURLE_OPERATION_TIMEDOUT,
      "Operation too slow. Less than 512 bytes/sec transferred the last 1 "
      "seconds" });
  rows.push_back({ "truncated reply",
                   reply_after_body("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
                                    "Connection: close\r\n\r\n" +
                                    pattern(40)),
                   CURLE_PARTIAL_FILE,
                   "transfer closed with 60 bytes remaining to read" });
  rows.push_back(
    { "truncated chunked reply",
      reply_after_body("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                       "Connection: close\r\n\r\n64\r\n" +
                       pattern(40)),
      CURLE_PARTIAL_FILE,
      "transfer closed with outstanding read data remaining" });
  rows.push_back({ "closed without reply",
                   reply_after_body(""),
                   CURLE_GOT_NOTHING,
                   "Empty reply from server" });
  rows.push_back({ "redirect to a file",
                   reply_after_body("HTTP/1.1 302 Found\r\n"
                                    "Location: file:///etc/passwd\r\n"
                                    "Content-Length: 0\r\n\r\n"),
                   CURLE_UNSUPPORTED_PROTOCOL,
                   "" });

  for(row_t const& row : rows)
  {
    std::unique_ptr<loopback_server_t> server;
    if(row.session)
      server = std::make_unique<loopback_server_t>(row.session);
    std::string const url = server ? server->url("/f") : closed.url("/f");
    log_.clear();
    outcome_ = outcome_t();
    blocks_.clear();
    auto const start = std::chrono::steady_clock::now();
    // Little traffic: the speed over libcurl's measuring window drops below
    // the limit at once.
    post(url, reader_of(pattern(100)), impatient);
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start);
    EXPECT_LT(seconds.count(), 10) << row.what;

    // A peer too slow is a bad gateway; any other failure has no status.
    std::string const text = failure(
      row.code == CURLE_OPERATION_TIMEDOUT ? TROV_502 : TROV_IO_HTTP_ERROR);
    std::string const start_text =
      "libcurl error " + std::to_string(row.code) + ": ";
    EXPECT_TRUE(trov_test::starts_with(text, start_text))
      << row.what << ": " << text;
    EXPECT_TRUE(trov_test::ends_with(text, " on " + url))
      << row.what << ": " << text;
    if(!row.detail.empty())
    {
      EXPECT_EQ(text, start_text + row.detail + " on " + url) << row.what;
    }

    auto const lines = poster_lines();
    ASSERT_FALSE(lines.empty()) << row.what;
    EXPECT_EQ(lines.back().level, trov::log_level_error) << row.what;
  }
}

TEST_F(streaming_poster_test, malformed_and_foreign_urls_fail_cleanly)
{
  struct row_t
  {
    char const* url;
    int code;
  };
  row_t const rows[] = {
    { "http://[::1", CURLE_URL_MALFORMAT },
    { "http://", CURLE_URL_MALFORMAT },
    { "", CURLE_URL_MALFORMAT },
    { "not a url at all", CURLE_URL_MALFORMAT },
    { "ftp://127.0.0.1/x", CURLE_UNSUPPORTED_PROTOCOL },
    { "file:///etc/hostname", CURLE_UNSUPPORTED_PROTOCOL },
    { "gopher://127.0.0.1/", CURLE_UNSUPPORTED_PROTOCOL },
  };
  for(row_t const& row : rows)
  {
    log_.clear();
    outcome_ = outcome_t();
    post(row.url, reader_of("x"));
    std::string const text = failure(TROV_IO_HTTP_ERROR);
    EXPECT_TRUE(trov_test::starts_with(
      text, "libcurl error " + std::to_string(row.code)))
      << row.url << ": " << text;
    EXPECT_TRUE(trov_test::ends_with(text, std::string(" on ") + row.url))
      << text;
  }
}

TEST_F(streaming_poster_test, credentials_never_reach_logs_or_errors)
{
  loopback_server_t server(
    reply_after_body(http_reply("403 Forbidden", "no")));
  std::string const url = "http://someone:secret-password@127.0.0.1:" +
                          std::to_string(server.port()) +
                          "/x?a=1&X-Amz-Signature=deadbeef0123&"
                          "X-Amz-Credential=AKIDEXAMPLE%2Fscope";
  context_.log_level_ = trov::log_level_trace;
  post(url, reader_of(pattern(2000)));
  std::string const text = failure(TROV_403);
  std::string const all = text + "\n" + log_text();
  for(char const* secret : { "secret-password", "deadbeef0123", "AKIDEXAMPLE" })
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  std::string const shown = "http://<redacted>@127.0.0.1:" +
                            std::to_string(server.port()) +
                            "/x?a=1&X-Amz-Signature=<redacted>&"
                            "X-Amz-Credential=<redacted>";
  EXPECT_EQ(text,
            "streaming POST request failure (HTTP response code 403) on " +
              shown);
}

TEST_F(streaming_poster_test, destroying_the_poster_abandons_the_transfer)
{
  std::atomic<bool> body_arrived{ false };
  loopback_server_t server([&](loopback_connection_t& connection) {
    recorded_request_t request;
    if(connection.read_head_and_continue(request) &&
       connection.read_chunked_body(request.body))
    {
      body_arrived = true;
      connection.wait_for_close();
    }
  });
  auto poster = make(server.url("/abandon"), reader_of(pattern(100)));
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while(!body_arrived && std::chrono::steady_clock::now() < deadline)
    ASSERT_TRUE(engine_.run_once());
  ASSERT_TRUE(body_arrived);
  poster.reset();

  // The engine no longer knows the transfer: it runs dry.
  bool idle = false;
  while(!idle && std::chrono::steady_clock::now() < deadline)
    idle = !engine_.run_once();
  EXPECT_TRUE(idle);
  EXPECT_EQ(outcome_.calls, 0);
  EXPECT_TRUE(server.wait_for_finished(1, 5000)); // the client hung up
}

TEST_F(streaming_poster_test, done_handler_may_destroy_the_poster)
{
  loopback_server_t server(reply_after_body(http_reply("200 OK", "bye")));
  std::unique_ptr<streaming_poster_t> poster;
  int calls = 0;
  poster = std::make_unique<streaming_poster_t>(
    &context_, engine_, server.url("/self"), reader_of("x"), collect(),
    [&](trov::optional<trov::exception> error) {
      ++calls;
      EXPECT_FALSE(error);
      poster.reset();
    });
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while(calls == 0 && std::chrono::steady_clock::now() < deadline &&
        engine_.run_once())
  {
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(poster, nullptr);
  EXPECT_EQ(reply_, "bye");
}

TEST_F(streaming_poster_test, missing_parts_are_assertions)
{
  auto const writer = collect();
  auto const on_done = done();
  trov_test::expect_check(
    [&] {
      streaming_poster_t(&context_, engine_, "http://127.0.0.1:1/", nullptr,
                         writer, on_done);
    },
    TROV_500, "request_reader",
    "trov::streaming_poster_t::impl_t::read_callback_t::read_callback_t");
  trov_test::expect_check(
    [&] {
      streaming_poster_t(&context_, engine_, "http://127.0.0.1:1/",
                         empty_reader(), nullptr, on_done);
    },
    TROV_500, "reply_writer",
    "trov::streaming_poster_t::impl_t::write_callback_t::write_callback_t");
  trov_test::expect_check(
    [&] {
      streaming_poster_t(&context_, engine_, "http://127.0.0.1:1/",
                         empty_reader(), writer, nullptr);
    },
    TROV_500, "done_handler", "trov::streaming_poster_t::impl_t::impl_t");
  trov_test::expect_check(
    [&] {
      streaming_poster_t(nullptr, engine_, "http://127.0.0.1:1/",
                         empty_reader(), writer, on_done);
    },
    TROV_500, "context != nullptr",
    "trov::streaming_poster_t::impl_t::checked");
  // Nothing was left registered.
  EXPECT_FALSE(engine_.run_once() && engine_.run_once());
}

TEST_F(streaming_poster_test, tls_peer_is_verified)
{
  if(!trov_test::httpd_available())
    QUILLON_SKIP_WITHOUT_PEER("no httpd");
  trov_test::httpd_fixture_t httpd;
  trov_test::test_certificates_t certificates;
  ASSERT_TRUE(trov_test::make_test_certificates(httpd.root(), "poster",
                                                 certificates));
  httpd.enable_tls(certificates.server_cert, certificates.server_key);
  ASSERT_TRUE(httpd.start()) << httpd.last_error();

  // Unknown issuer: the handshake fails.
  post(httpd.tls_url("/"), reader_of("x"));
  std::string const text = failure(TROV_IO_HTTP_ERROR);
  EXPECT_TRUE(trov_test::starts_with(
    text, "libcurl error " + std::to_string(int(CURLE_PEER_FAILED_VERIFICATION))))
    << text;

  // Trusted issuer: the request reaches the server, which answers.
  trov::streaming_poster_options_t trusting;
  trusting.ca_file_ = certificates.ca_cert;
  outcome_ = outcome_t();
  post(httpd.tls_url("/missing"), reader_of("x"), trusting);
  EXPECT_EQ(failure(TROV_404),
            "streaming POST request failure (HTTP response code 404) on " +
              httpd.tls_url("/missing"));
}

} // namespace
