/*
 * Sends whole requests through mp4_process and checks the status, the stored result and the body.
 * Each request_context_t is filled by set_request with a path and a query string, then adjusted
 * before the call. Tests that only care which source is opened install record_open, which notes
 * the URL in the shared opened_urls and ends the request with a 404; that list has to be cleared
 * first. The FLV tests serve a real clip, made once for the suite, and take byte offsets through
 * the start argument.
 */
#include "request/mp4_process.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "request/stored_flv.h"

#include "mp4/mp4_test_media.h"
#include "request/request_test_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::request_context_t;

// Writes a count of microseconds as seconds with six decimals, the form in which the start
// argument carries a byte offset: 13 becomes "0.000013". The zero padding matters, since "0.13"
// would be read as 130000.
std::string format_microseconds(uint64_t value)
{
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, value / 1000000,
                value % 1000000);
  return text;
}

TEST(mp4_process, version_tag)
{
  std::string const tag = trov::create_version_tag();
  EXPECT_EQ(tag, " (version=1.10.24-21847)");
  EXPECT_EQ(tag.size(), 24u);
}

// ---------------------------------------------------------------------------
// Preconditions: answered, never thrown
// ---------------------------------------------------------------------------

TEST(mp4_process, missing_preconditions_answer_500)
{
  struct case_t
  {
    char const* name;
    void (*spoil)(mp4_process_context_t&);
    char const* condition;
  };
  case_t const cases[] = {
    { "file name", [](mp4_process_context_t& c) { c.filename_ = nullptr; },
      "context->filename_" },
    { "log callback",
      [](mp4_process_context_t& c) { c.log_error_callback_ = nullptr; },
      "context->log_error_callback_" },
    { "global context",
      [](mp4_process_context_t& c) { c.global_context = nullptr; },
      "context->global_context" },
    // Tested in order: the file name is reported first.
    { "everything",
      [](mp4_process_context_t& c) {
        c.filename_ = nullptr;
        c.log_error_callback_ = nullptr;
        c.global_context = nullptr;
      },
      "context->filename_" },
  };

  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    request_context_t request;
    request.set_request("/nonexistent/movie.mp4", "");
    // Spoiled after set_request, so that nothing in the setup can put the value back.
    c.spoil(request.context);

    // Starts at 0, so a call that throws cannot leave the expected 500 behind.
    int status = 0;
    EXPECT_NO_THROW(status = mp4_process(&request.context));
    EXPECT_EQ(status, 500);
    EXPECT_EQ(request.context.result_, TROV_500);
    EXPECT_NE(request.result_text().find(std::string("precondition failed '") +
                                         c.condition + "'"),
              std::string::npos)
      << request.result_text();
  }
}

TEST(mp4_process, null_context_answers_500)
{
  EXPECT_EQ(mp4_process(nullptr), 500);
}

// A failure of an earlier request on the same context does not stick.
TEST(mp4_process, result_is_reset_before_the_request)
{
  request_context_t request;
  request.set_request("/media/movie.ism", "");
  // The old code and text differ from what this request produces, so the checks show that both
  // fields were replaced.
  request.context.result_ = TROV_500;
  std::snprintf(request.context.result_text_,
                sizeof request.context.result_text_, "%s", "stale");
  EXPECT_EQ(mp4_process(&request.context), 403);
  EXPECT_EQ(request.result_text(), "No virtual path specified");
}

// ---------------------------------------------------------------------------
// Roads that need no server manifest
// ---------------------------------------------------------------------------

TEST(mp4_process, server_manifest_without_file_is_forbidden)
{
  // The upper-case ISM shows that the extension is matched without regard to case. Each request
  // carries a filter but no file argument, and so ends before a manifest is needed.
  char const* const paths[] = {
    "/media/movie.ism",  "/media/movie.ISM",  "/media/movie.isms",
    "/media/movie.ssm",  "/media/live.isml",  "/media/live.ssml",
    "/media/movie.m3u8", "/media/movie.smil",
  };
  for(char const* path : paths)
  {
    SCOPED_TRACE(path);
    request_context_t request;
    request.set_request(path, "filter=type%3D%3D%22video%22");
    EXPECT_EQ(mp4_process(&request.context), 403);
    EXPECT_EQ(request.context.result_, TROV_403);
    EXPECT_EQ(request.result_text(), "No virtual path specified");
  }
}

// ---------------------------------------------------------------------------
// Arguments that are not options travel on to the source
// ---------------------------------------------------------------------------

std::vector<std::string> opened_urls;

// Throwing here ends the request at its first open, which is why the callers expect status 404 and
// exactly one recorded URL.
trov_handler_io_t* record_open(mp4_process_context_t*, char const* url,
                               uint32_t)
{
  opened_urls.push_back(url);
  throw trov::exception(TROV_404, "not here");
}

TEST(mp4_process, extra_arguments_reach_unsigned_sources_only)
{
  struct case_t
  {
    char const* name;
    bool s3_keys;
    char const* expected_url;
  };
  // The vbegin argument is an option and is taken out; the other four keep their order. The
  // escaped %26 must stay escaped, or the token's value would break into two arguments.
  case_t const cases[] = {
    { "unsigned", false,
      "http://origin.example/bucket/movie.flv?token=a%26b&acl&versionId=7&"
      "response-content-type=text/html" },
    // Signing would cover the client's own arguments with our keys.
    { "S3-signed", true, "http://origin.example/bucket/movie.flv" },
  };

  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    request_context_t request;
    request.set_request("http://origin.example/bucket/movie.flv",
                        "token=a%26b&vbegin=0&acl&versionId=7&"
                        "response-content-type=text/html");
    if(c.s3_keys)
    {
      request.context.s3_access_key_ = "AKIDEXAMPLE";
      request.context.s3_secret_key_ = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    }
    request.context.open_handler_callback_ = record_open;
    opened_urls.clear();

    EXPECT_EQ(mp4_process(&request.context), 404);
    ASSERT_EQ(opened_urls.size(), 1u);
    EXPECT_EQ(opened_urls[0], c.expected_url);
    // Parsing the URL again confirms the split: token, acl, versionId and response-content-type
    // make four arguments, and a signed source gets none.
    EXPECT_EQ(trov::url_t(opened_urls[0]).args_.size(), c.s3_keys ? 0u : 4u);
  }
}

// The stored-fragment writer reads the index named by the request itself,
// with no server manifest in between.
TEST(mp4_process, stored_hds_index_reaches_its_writer)
{
  request_context_t request;
  request.set_request("/media/movieSeg1.f4x", "file=movieSeg1-Frag3");
  request.context.open_handler_callback_ = record_open;
  opened_urls.clear();
  EXPECT_EQ(mp4_process(&request.context), 404);
  ASSERT_EQ(opened_urls.size(), 1u);
  EXPECT_EQ(opened_urls[0], "file:///media/movieSeg1.f4x");
}

// Names the writer cannot read are refused before any file is opened.
TEST(mp4_process, stored_hds_names_without_numbers_are_bad_requests)
{
  struct case_t
  {
    char const* file;
    char const* text;
  };
  // Both a segment and a fragment number are required. The value 4294967296 is one more than 32
  // bits can hold, and the twenty nines do not even fit in 64 bits, so both count as out of range
  // and not as missing.
  case_t const cases[] = {
    {"movie", "Segment/Fragment not found (movie)"},
    {"movieSeg1", "Segment/Fragment not found (movieSeg1)"},
    {"movie-Frag1", "Segment/Fragment not found (movie-Frag1)"},
    {"movieSeg1-Frag4294967296",
     "Segment/Fragment number out of range (movieSeg1-Frag4294967296)"},
    {"movieSeg99999999999999999999-Frag1",
     "Segment/Fragment number out of range (movieSeg99999999999999999999-Frag1)"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.file);
    request_context_t request;
    request.set_request("/media/movieSeg1.f4x", std::string("file=") + c.file);
    request.context.open_handler_callback_ = record_open;
    opened_urls.clear();
    EXPECT_EQ(mp4_process(&request.context), 400);
    EXPECT_EQ(request.result_text(), c.text);
    EXPECT_TRUE(opened_urls.empty());
  }
}

// ---------------------------------------------------------------------------
// Progressive FLV from a byte offset
// ---------------------------------------------------------------------------

class mp4_process_flv : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Without both programs the suite makes no clip and bytes_ stays empty, which SetUp takes as
    // the sign to skip each test.
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    dir_ = std::make_unique<trov_test::temp_dir_t>();
    path_ = dir_->file("clip.flv");
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
      "-i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=44100 "
      "-t 2 -c:v flv1 -c:a aac -f flv '" + path_ + "'");
    bytes_ = trov_test::read_bytes(path_);
  }

  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override
  {
    if(bytes_.empty())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed for FLV media");
  }

  // The byte positions of the video packets, as ffprobe reads them.
  static std::vector<uint64_t> packet_positions(std::string const& path)
  {
    std::istringstream lines(trov_test::run_command(
      "ffprobe -v error -select_streams v -show_entries packet=pos "
      "-of csv=p=0 '" + path + "'"));
    std::vector<uint64_t> positions;
    for(std::string line; std::getline(lines, line);)
    {
      // Converting an empty line to a number would throw, so blank lines in the output are passed
      // over.
      if(!line.empty())
        positions.push_back(std::stoull(line));
    }
    return positions;
  }

  static std::unique_ptr<trov_test::temp_dir_t> dir_;
  static std::string path_;
  static std::vector<uint8_t> bytes_;
};

std::unique_ptr<trov_test::temp_dir_t> mp4_process_flv::dir_;
std::string mp4_process_flv::path_;
std::vector<uint8_t> mp4_process_flv::bytes_;

TEST_F(mp4_process_flv, whole_file_without_header)
{
  request_context_t request;
  request.set_request(path_, "");
  EXPECT_EQ(mp4_process(&request.context), 200);
  EXPECT_STREQ(request.context.buckets_->content_type_, "video/x-flv");
  EXPECT_EQ(request.body(), bytes_);
  // Stored files keep no ETag of ours.
  EXPECT_STREQ(request.context.buckets_->etag_, "");
}

TEST_F(mp4_process_flv, start_inside_the_file_gets_the_header)
{
  std::vector<uint64_t> const positions = packet_positions(path_);
  ASSERT_GT(positions.size(), 10u);
  // The start of the seventh video packet, so six lie before it and the answer should hold six
  // fewer. The check above makes the index valid.
  uint64_t const offset = positions[6];

  request_context_t request;
  request.set_request(path_, "start=" + format_microseconds(offset));
  EXPECT_EQ(mp4_process(&request.context), 200);

  // The header keeps the stored file's type flags (audio and video) and
  // ends with a first previous-tag size of 0, as FLV files do.
  ASSERT_EQ(bytes_[4], 0x05);
  // The type byte 0x05 combines the audio bit 4 with the video bit 1. The 9 is the header's own
  // length, and the four zeros after it are the previous-tag size, which makes 13 bytes in front
  // of the copied data.
  std::vector<uint8_t> expected = { 'F', 'L', 'V', 1, 0x05, 0, 0, 0, 9,
                                    0,   0,   0,   0 };
  expected.insert(expected.end(), bytes_.begin() + static_cast<long>(offset),
                  bytes_.end());
  std::vector<uint8_t> const body = request.body();
  EXPECT_EQ(body, expected);
  // Not the stored file: a tag of its own.
  EXPECT_STRNE(request.context.buckets_->etag_, "");

  // A player reading the answer finds the remaining packets.
  std::string const answer = dir_->file("answer.flv");
  trov_test::write_bytes(answer, body);
  EXPECT_EQ(packet_positions(answer).size(), positions.size() - 6);
}

// The begin option is a count of microseconds, taken as a byte offset.
TEST_F(mp4_process_flv, start_is_read_as_microseconds)
{
  request_context_t request;
  // Thirteen microseconds mean byte 13, just past the stored file's own 9-byte header and 4-byte
  // previous-tag size. The answer therefore gets a new header followed by the stored data from its
  // first tag on.
  request.set_request(path_, "start=0.000013");
  EXPECT_EQ(mp4_process(&request.context), 200);
  std::vector<uint8_t> const body = request.body();
  ASSERT_EQ(body.size(), trov::flv_header_size + bytes_.size() - 13);
  EXPECT_TRUE(std::equal(bytes_.begin() + 13, bytes_.end(),
                         body.begin() + trov::flv_header_size));

  // Thirteen seconds are thirteen million bytes: past this small file.
  request_context_t seconds;
  seconds.set_request(path_, "start=13");
  EXPECT_EQ(mp4_process(&seconds.context), 400);
  EXPECT_EQ(seconds.result_text(), "BAD_REQUEST");
}

TEST_F(mp4_process_flv, start_at_or_past_the_end_is_a_bad_request)
{
  // An offset equal to the size is already one past the last byte, so it is refused like a larger
  // one.
  uint64_t const offsets[] = { bytes_.size(), bytes_.size() + 1 };
  for(uint64_t offset : offsets)
  {
    SCOPED_TRACE(offset);
    request_context_t request;
    request.set_request(path_, "start=" + format_microseconds(offset));
    EXPECT_EQ(mp4_process(&request.context), 400);
    EXPECT_EQ(request.context.result_, TROV_400);
    EXPECT_EQ(request.result_text(), "BAD_REQUEST");
  }

  // The last byte is still served.
  request_context_t last;
  last.set_request(path_, "start=" + format_microseconds(bytes_.size() - 1));
  EXPECT_EQ(mp4_process(&last.context), 200);
  // Starting at size - 1 leaves a single stored byte after the header.
  EXPECT_EQ(last.body().size(), trov::flv_header_size + 1);
}

TEST_F(mp4_process_flv, missing_file_is_not_found)
{
  request_context_t request;
  request.set_request(dir_->file("absent.flv"), "");
  EXPECT_EQ(mp4_process(&request.context), 404);
  // The result keeps the specific I/O code, although the status returned for it is the same 404
  // that other missing things give.
  EXPECT_EQ(request.context.result_, TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
}

} // namespace
