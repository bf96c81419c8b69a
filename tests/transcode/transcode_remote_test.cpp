// The remote transcoder's client against a fake transcoder on loopback
// (tools/fake_transcoder.py): the URL it is given (the pipeline text as one
// path segment, the forwarded arguments), the chunked fragmented MP4 it
// receives (read by ffprobe), the output track read back from its
// ffmpeg-made reply, and every way the service can fail - a status of 500,
// a truncated or cut reply, a reply past its bound, a certificate of another
// CA - which all come back as 502 and stay. The reply's batching is checked
// on the raw reply reader against a scripted loopback server.
#include "transcode/transcode_remote.h"

#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "input/sample_source_media.h"
#include "transcode/pipeline_text.h"

#include "support/httpd_fixture.h"
#include "support/loopback_server.h"
#include "support/python_server.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov;
using boost::property_tree::ptree;
using trov_test::source_media_t;

// An output description whose text holds '/', '+' and '=': the pipeline
// text escapes the '/', the URL percent-encodes what a path must not hold.
pipeline_config_t remote_config(uint32_t decoder_track_id = 1)
{
  encoder_config_t encoder;
  encoder.url_ = url_t("data:video/mp4;base64,AB/+cd==");
  resize_filter_config_t resize;
  resize.width_ = 96;
  resize.height_ = 64;
  return make_pipeline_config(decoder_config_t(decoder_track_id, default_decoder_timespan()),
                              {filter_config_t(resize)}, encoder);
}

// A processing context with a transcoder URL and a request query.
struct request_t
{
  explicit request_t(std::string proxy_pass, std::string const& query = std::string())
    : holder(0), proxy_pass_(std::move(proxy_pass))
  {
    // The context's own options, as the request parser fills them.
    EXPECT_TRUE(holder.context.options_->parse(query.data(), query.size())) << query;
    holder.context.transcode_proxy_pass_ = proxy_pass_.c_str();
  }

  trov_test::prep_context_t holder;
  std::string proxy_pass_;
};

TEST(transcoder_url, pipeline_text_becomes_the_last_segment_behind_the_base_path)
{
  pipeline_config_t const config = remote_config();
  std::string const segment = pipeline_text(config) + ".mp4";
  struct url_case_t
  {
    char const* proxy_pass;
    std::string path;
  };
  url_case_t const cases[] = {
    {"http://tc.example:8080/tc", "/tc/" + segment},
    {"http://tc.example:8080/tc/", "/tc/" + segment},
    {"http://tc.example:8080", "/" + segment},
    {"https://tc.example/a/b/", "/a/b/" + segment},
  };
  for(url_case_t const& c : cases)
  {
    SCOPED_TRACE(c.proxy_pass);
    request_t request(c.proxy_pass);
    url_t const url = make_transcoder_url(request.holder.context, config);
    EXPECT_EQ(url.path_, c.path);
    EXPECT_TRUE(url.args_.empty());
    // The printed form reads back as the same URL: the segment's bytes are
    // encoded, not taken as separators or a query.
    EXPECT_EQ(url_t(url.to_string()), url);
    EXPECT_EQ(url.to_string().find('?'), std::string::npos);
  }
}

TEST(transcoder_url, only_transcode_arguments_follow_the_configured_query)
{
  request_t request("http://tc.example/tc?key=k%26v&mode=1",
                    "file=thumb.jpg&transcode_hw=1&transcode=x&Transcode_x=y&"
                    "transcode_logo=a%20b%26c%2B&other=z&transcode_=e&tracks=v1");
  url_t const url = make_transcoder_url(request.holder.context, remote_config());
  url_args_t const expected = {{"key", "k&v"},        {"mode", "1"},
                               {"transcode_hw", "1"}, {"transcode_logo", "a b&c+"},
                               {"transcode_", "e"}};
  EXPECT_EQ(url.args_, expected);
  // Values travel unchanged, encoded so that they read back as themselves.
  EXPECT_EQ(url_t(url.to_string()).args_, expected);
}

TEST(transcoder_url, broken_configured_url_is_the_operators_fault)
{
  request_t request("http://tc.example/%zz");
  trov_test::expect_failure_containing(
    [&] { make_transcoder_url(request.holder.context, remote_config()); }, TROV_500,
    "Invalid TranscodeProxyPass URL");
}

// ---------------------------------------------------------------------------
// Against the fake transcoder

// The input track (160x120 H.264 of the shared test media) as a source.
unique_sample_source_ptr input_track(mp4_process_context_t& context)
{
  return create_fragment_samples_source_from_sample_table(trov_test::load_whole(
    context, source_media_t::get().bytes("prog"), source_media_t::video_track_id));
}

// The top-level box types of a file, in order.
std::vector<std::string> top_level_boxes(std::vector<uint8_t> const& file)
{
  std::vector<std::string> types;
  std::size_t pos = 0;
  while(pos + 8 <= file.size())
  {
    uint64_t size = (uint64_t(file[pos]) << 24) | (uint64_t(file[pos + 1]) << 16) |
                    (uint64_t(file[pos + 2]) << 8) | file[pos + 3];
    types.emplace_back(reinterpret_cast<char const*>(&file[pos + 4]), 4);
    if(size < 8)
    {
      types.emplace_back("<bad size>");
      break;
    }
    pos += size;
  }
  if(pos != file.size())
    types.emplace_back("<trailing bytes>");
  return types;
}

class remote_transcode_test : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!source_media_t::get().available() || !trov_test::have_program("python3"))
      return;
    shared_ = new shared_t();
    // 640x360 for 4 s: a reply of several read batches, so that failures
    // can also come after the output track was opened.
    shared_->reply_.add("reply", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 4 "
                                 "-c:v libx264 -g 25 -movflags "
                                 "frag_keyframe+empty_moov+default_base_moof");
    shared_->reply_.make();
    shared_->server_ = std::make_unique<trov_test::python_server_t>(
      "fake_transcoder.py", shared_->dir_.file("port"),
      std::vector<std::string>{reply_path(), shared_->dir_.path()});
  }

  static void TearDownTestSuite()
  {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override
  {
    if(shared_ == nullptr)
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg, ffprobe or python3");
    ASSERT_NE(shared_->server_->port(), 0) << "the fake transcoder did not start";
  }

  static std::string reply_path() { return shared_->reply_.path("reply"); }

  static std::string base(std::string const& mode)
  {
    return "http://127.0.0.1:" + std::to_string(shared_->server_->port()) + "/" + mode;
  }

  static std::string record_file(std::string const& name) { return shared_->dir_.file(name); }

  struct shared_t
  {
    trov_test::temp_dir_t dir_;
    trov_test::ffmpeg_files_t reply_;
    std::unique_ptr<trov_test::python_server_t> server_;
  };

  static shared_t* shared_;
};

remote_transcode_test::shared_t* remote_transcode_test::shared_ = nullptr;

TEST_F(remote_transcode_test, posts_the_track_and_reads_the_reply_back)
{
  // The decoder names track 2 while the input is track 1: posted as it is,
  // the service decides.
  pipeline_config_t const config = remote_config(2);
  request_t request(base("ok/tc"), "transcode_hw=1&transcode=x&file=a.jpg");
  unique_sample_source_ptr output =
    transcode_remote(request.holder.context, input_track(request.holder.context), config);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->trak().tkhd_.track_id_, 1u);
  std::vector<trov_test::pulled_sample_t> const samples = trov_test::pull_all(*output);
  EXPECT_FALSE(output->next_sample()) << "the end stays the end";

  // The output is the reply's track, sample for sample.
  std::vector<trov_test::probed_packet_t> const reply_packets =
    trov_test::probe_packets(reply_path(), 0);
  ASSERT_EQ(samples.size(), reply_packets.size());
  for(std::size_t i = 0; i != samples.size(); ++i)
    EXPECT_EQ(samples[i].data.size(), reply_packets[i].size) << "sample " << i;

  // The service saw one segment that decodes to the pipeline text, and the
  // forwarded argument alone.
  ptree record;
  boost::property_tree::read_json(record_file("request.json"), record);
  std::vector<std::string> segments;
  for(auto const& node : record.get_child("segments"))
    segments.push_back(node.second.data());
  EXPECT_EQ(segments,
            (std::vector<std::string>{"ok", "tc", pipeline_text(config) + ".mp4"}));
  EXPECT_EQ(record.get<std::string>("chunked"), "true");
  std::vector<std::string> query;
  for(auto const& pair : record.get_child("query"))
    for(auto const& field : pair.second)
      query.push_back(field.second.data());
  EXPECT_EQ(query, (std::vector<std::string>{"transcode_hw", "1"}));

  // The body: an init segment, then the input track in fragments of about
  // two seconds, as ffprobe reads it.
  std::string const body_path = record_file("body.mp4");
  std::vector<std::string> boxes = top_level_boxes(trov_test::read_bytes(body_path));
  boxes.erase(std::remove(boxes.begin(), boxes.end(), "free"), boxes.end());
  ASSERT_GE(boxes.size(), 4u);
  EXPECT_EQ(boxes[0], "ftyp");
  EXPECT_EQ(boxes[1], "moov");
  EXPECT_EQ(boxes.size() % 2, 0u);
  for(std::size_t i = 2; i + 1 < boxes.size(); i += 2)
  {
    EXPECT_EQ(boxes[i], "moof") << i;
    EXPECT_EQ(boxes[i + 1], "mdat") << i;
  }
  EXPECT_GE(boxes.size(), 6u) << "a 3 s track in 2 s fragments";
  std::vector<trov_test::probed_packet_t> const input_packets =
    trov_test::probe_packets(source_media_t::get().path("prog"), 0);
  std::vector<trov_test::probed_packet_t> const posted = trov_test::probe_packets(body_path, 0);
  ASSERT_EQ(posted.size(), input_packets.size());
  for(std::size_t i = 0; i != posted.size(); ++i)
  {
    EXPECT_EQ(posted[i].size, input_packets[i].size) << "packet " << i;
    EXPECT_EQ(posted[i].key, input_packets[i].key) << "packet " << i;
  }
}

// The failure of a remote transcode: thrown while the output is opened, or
// by a later read - and then by every read after it.
trov::exception remote_failure(request_t& request, remote_transcoder_options_t const& options,
                               bool* opened = nullptr)
{
  mp4_process_context_t& context = request.holder.context;
  unique_sample_source_ptr output;
  if(opened != nullptr)
    *opened = false;
  try
  {
    output = transcode_remote(context, input_track(context), remote_config(), options);
  }
  catch(trov::exception const& e)
  {
    return e;
  }
  if(opened != nullptr)
    *opened = true;
  trov::exception const first = trov_test::thrown_by([&] {
    while(output->next_sample())
    {
    }
  });
  trov::exception const again = trov_test::thrown_by([&] { output->next_sample(); });
  EXPECT_EQ(again.get_result(), first.get_result());
  EXPECT_STREQ(again.what(), first.what()) << "the failure stays";
  return first;
}

TEST_F(remote_transcode_test, every_failure_of_the_service_is_a_bad_gateway)
{
  uint64_t const reply_size = trov_test::read_bytes(reply_path()).size();
  ASSERT_GT(reply_size, 4u * 65536) << "the reply spans several read batches";
  struct failure_case_t
  {
    std::string mode;
    uint64_t max_reply_size;
    // Whether the output opens before the failure shows.
    bool opened;
    std::string text;
  };
  failure_case_t const cases[] = {
    {"status500/tc", max_transcoder_reply_size, false,
     "Remote transcoder failed: streaming POST request failure (HTTP response code 500) on " +
       base("status500/tc/")},
    // A Content-Length that the reply does not reach.
    {"truncate/tc", max_transcoder_reply_size, true,
     "Remote transcoder failed: libcurl error " + std::to_string(int(CURLE_PARTIAL_FILE))},
    // A reply that ends at the close: only the reader can tell.
    {"cut/tc", max_transcoder_reply_size, true, "Remote transcoder reply is not fragmented MP4: "},
    // Past the bound after the output was opened, and within the first
    // batch.
    {"ok/tc", reply_size / 2, true,
     "Remote transcoder reply exceeds " + std::to_string(reply_size / 2) + " bytes on " +
       base("ok/tc/")},
    {"ok/tc", 1000, false, "Remote transcoder reply exceeds 1000 bytes on " + base("ok/tc/")},
  };
  for(failure_case_t const& c : cases)
  {
    SCOPED_TRACE(c.mode + " bound " + std::to_string(c.max_reply_size));
    request_t request(base(c.mode));
    remote_transcoder_options_t options;
    options.max_reply_size_ = c.max_reply_size;
    bool opened = false;
    trov::exception const e = remote_failure(request, options, &opened);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(e.get_result(), TROV_502) << e.what();
    EXPECT_TRUE(trov_test::starts_with(e.what(), c.text)) << e.what();
  }
  // The whole reply fits its bound exactly.
  request_t request(base("ok/tc"));
  remote_transcoder_options_t exact;
  exact.max_reply_size_ = reply_size;
  unique_sample_source_ptr output = transcode_remote(
    request.holder.context, input_track(request.holder.context), remote_config(), exact);
  EXPECT_EQ(trov_test::pull_all(*output).size(), trov_test::probe_packets(reply_path(), 0).size());
}

TEST_F(remote_transcode_test, failures_show_the_transcoder_without_its_credentials)
{
  std::string const port = std::to_string(shared_->server_->port());
  request_t request("http://tc-user:tc-secret@127.0.0.1:" + port + "/status500/tc");
  trov::exception const e = remote_failure(request, remote_transcoder_options_t());
  EXPECT_EQ(e.get_result(), TROV_502);
  std::string const text = e.what();
  EXPECT_EQ(text.find("tc-secret"), std::string::npos) << text;
  EXPECT_NE(text.find("http://<redacted>@127.0.0.1:" + port + "/status500/tc/"),
            std::string::npos)
    << text;
}

TEST_F(remote_transcode_test, https_trusts_only_the_given_authority)
{
  trov_test::temp_dir_t dir;
  trov_test::test_certificates_t right;
  trov_test::test_certificates_t other;
  ASSERT_TRUE(trov_test::make_test_certificates(dir.path(), "right", right));
  ASSERT_TRUE(trov_test::make_test_certificates(dir.path(), "other", other));
  trov_test::python_server_t const tls(
    "fake_transcoder.py", dir.file("port"),
    {reply_path(), dir.path(), right.server_cert, right.server_key});
  ASSERT_NE(tls.port(), 0) << "the https fake transcoder did not start";
  std::string const url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/ok/tc";

  request_t refused(url);
  remote_transcoder_options_t other_ca;
  other_ca.ca_file_ = other.ca_cert;
  trov::exception const e = remote_failure(refused, other_ca);
  EXPECT_EQ(e.get_result(), TROV_502);
  EXPECT_TRUE(trov_test::starts_with(
    e.what(), "Remote transcoder failed: libcurl error " +
                std::to_string(int(CURLE_PEER_FAILED_VERIFICATION))))
    << e.what();

  request_t trusted(url);
  remote_transcoder_options_t right_ca;
  right_ca.ca_file_ = right.ca_cert;
  unique_sample_source_ptr output = transcode_remote(
    trusted.holder.context, input_track(trusted.holder.context), remote_config(), right_ca);
  EXPECT_EQ(trov_test::pull_all(*output).size(), trov_test::probe_packets(reply_path(), 0).size());
}

// ---------------------------------------------------------------------------
// The raw reply, against a scripted server

// Bytes that differ along the text, so that a lost or reordered piece shows.
std::string pattern(std::size_t size)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 997) & 0xFF);
  return bytes;
}

// Reads the request's chunked body, then runs `reply`.
trov_test::loopback_server_t::session_t
after_body(std::function<void(trov_test::loopback_connection_t&)> reply)
{
  return [reply](trov_test::loopback_connection_t& connection) {
    trov_test::recorded_request_t request;
    if(!connection.read_head_and_continue(request) ||
       !connection.read_chunked_body(request.body))
      return;
    reply(connection);
  };
}

class reply_reader_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!source_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  }

  std::unique_ptr<bucket_stream_reader_t>
  reader(trov_test::loopback_server_t const& server,
         remote_transcoder_options_t const& options = remote_transcoder_options_t(),
         unique_sample_source_ptr input = nullptr)
  {
    return create_transcoder_reply_reader(holder_.context, url_t(server.url("/tc/x.mp4")),
                                          input ? std::move(input) : input_track(holder_.context),
                                          options);
  }

  trov_test::prep_context_t holder_{0};
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 20);
};

TEST_F(reply_reader_test, short_reply_comes_in_one_read_then_the_end)
{
  std::string const body = pattern(100);
  trov_test::loopback_server_t server(after_body([body](trov_test::loopback_connection_t& c) {
    c.send(trov_test::http_reply("200 OK", body));
  }));
  auto stream = reader(server);
  ASSERT_EQ(stream->read(buffer_.data(), 4096), 100u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buffer_.data()), 100), body);
  EXPECT_EQ(stream->read(buffer_.data(), 4096), 0u);
  EXPECT_EQ(stream->read(buffer_.data(), 4096), 0u);
}

TEST_F(reply_reader_test, flowing_reply_is_handed_out_in_batches)
{
  // 40 chunks of 4000 bytes, each on its own after a pause: the reader
  // still hands out at least 65536 bytes a read until the end.
  std::string const body = pattern(160000);
  trov_test::loopback_server_t server(after_body([body](trov_test::loopback_connection_t& c) {
    if(!c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
      return;
    for(std::size_t pos = 0; pos < body.size(); pos += 4000)
    {
      c.pause(5);
      if(!c.send(trov_test::http_chunk(body.substr(pos, 4000))))
        return;
    }
    c.send("0\r\n\r\n");
  }));
  auto stream = reader(server);
  std::string received;
  std::vector<uint32_t> reads;
  while(uint32_t const n = stream->read(buffer_.data(), uint32_t(buffer_.size())))
  {
    reads.push_back(n);
    received.append(reinterpret_cast<char const*>(buffer_.data()), n);
  }
  EXPECT_EQ(received, body);
  ASSERT_GE(reads.size(), 2u);
  for(std::size_t i = 0; i + 1 < reads.size(); ++i)
    EXPECT_GE(reads[i], 65536u) << "read " << i;
}

TEST_F(reply_reader_test, failing_reply_body_is_never_handed_out)
{
  // A 500 whose body is larger than a batch: the first read fails rather
  // than hand out the error page, and so does every read after it.
  trov_test::loopback_server_t server(after_body([](trov_test::loopback_connection_t& c) {
    c.send(trov_test::http_reply("500 Internal Server Error",
                                 std::string(200000, 'e')));
  }));
  auto stream = reader(server);
  for(int i = 0; i != 3; ++i)
  {
    SCOPED_TRACE(i);
    trov_test::expect_failure(
      [&] { stream->read(buffer_.data(), 4096); }, TROV_502,
      "Remote transcoder failed: streaming POST request failure (HTTP response code 500) on " +
        server.url("/tc/x.mp4"));
  }
}

TEST_F(reply_reader_test, transcoder_that_never_answers_is_cut_off)
{
  trov_test::loopback_server_t server(
    after_body([](trov_test::loopback_connection_t& c) { c.wait_for_close(); }));
  remote_transcoder_options_t options;
  options.max_seconds_ = 1;
  auto stream = reader(server, options);
  for(int i = 0; i != 2; ++i)
    trov_test::expect_failure_containing(
      [&] { stream->read(buffer_.data(), 4096); }, TROV_502,
      "Remote transcoder failed: libcurl error " + std::to_string(int(CURLE_OPERATION_TIMEDOUT)));
}

// The input track, failing at its tenth sample.
class failing_input_t : public sample_source_t
{
public:
  explicit failing_input_t(unique_sample_source_ptr input) : input_(std::move(input)) {}

  trak_t const& trak() const override { return input_->trak(); }
  uint64_t base_media_decode_time() const override { return input_->base_media_decode_time(); }
  optional_full_sample_t next_sample() override
  {
    if(++pulled_ == 10)
      throw trov::exception(TROV_404, "input media gone");
    return input_->next_sample();
  }

private:
  unique_sample_source_ptr input_;
  int pulled_ = 0;
};

TEST_F(reply_reader_test, failing_input_keeps_its_own_code)
{
  // Our input failed, not the transcoder: the failure is the input's.
  trov_test::loopback_server_t server(after_body([](trov_test::loopback_connection_t& c) {
    c.send(trov_test::http_reply("200 OK", "x"));
  }));
  auto stream = reader(server, remote_transcoder_options_t(),
                       std::make_unique<failing_input_t>(input_track(holder_.context)));
  for(int i = 0; i != 2; ++i)
    trov_test::expect_failure([&] { stream->read(buffer_.data(), 4096); }, TROV_404,
                              "input media gone");
}

} // namespace
