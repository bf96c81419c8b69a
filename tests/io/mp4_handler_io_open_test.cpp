#include "io/mp4_handler_io_open.h"

#include "core/mp4_exception.h"
#include "support/context_holder.h"
#include "support/child_process.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "io/output_buckets.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using log_record = trov_test::context_holder_t::line_t;

// Which file handler answered: the mapped one widens a range to whole
// pages, the read one takes exactly the range asked for.
std::string handler_kind(trov_handler_io_t& handler)
{
  trov::io_buf_ptr buf = handler.get_io_buf(3, 2);
  return buf->range_->offset_ == 0 ? "mmap" : "read";
}

class open_test : public ::testing::Test
{
protected:
  open_test()
  {
    holder_.keep_log_lines(trov::log_level_error);
    path_ = dir_.file("a.mp4");
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }

  std::unique_ptr<trov_handler_io_t> open(std::string const& url,
                                          uint32_t flags)
  {
    return std::unique_ptr<trov_handler_io_t>(
      create_handler_io(&context_, url.c_str(), flags));
  }

  // The exception of opening `url`.
  trov::exception failure(std::string const& url, uint32_t flags = 0)
  {
    try
    {
      open(url, flags);
    }
    catch(trov::exception const& e)
    {
      return e;
    }
    ADD_FAILURE() << url << " opened";
    return trov::exception(TROV_OK, "none");
  }

  // The texts of the debug-level lines (reads also log at trace level).
  std::vector<std::string> debug_lines() const
  {
    std::vector<std::string> lines;
    for(log_record const& record : log_)
    {
      if(record.level == trov::log_level_debug)
        lines.push_back(record.text);
    }
    return lines;
  }

  trov_test::temp_dir_t dir_;
  std::string path_;
  // Last, so the context is released before the members it may reach.
  trov_test::context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
  std::vector<log_record>& log_ = holder_.lines;
};

} // namespace

TEST_F(open_test, file_handler_by_flags)
{
  std::string const url = "file://" + path_;
  struct flag_case
  {
    uint32_t flags;
    char const* kind;
  };
  flag_case const cases[] = {
    { trov::io_mode_read, "read" },
    { trov::io_mode_read | trov::io_flag_no_mmap, "read" },
    { trov::io_mode_write, "read" },
    { trov::io_mode_read_write, "mmap" },
    { trov::io_mode_read_write | trov::io_flag_no_mmap, "read" },
  };
  for(flag_case const& c : cases)
  {
    auto handler = open(url, c.flags);
    EXPECT_EQ(handler_kind(*handler), c.kind) << c.flags;
    EXPECT_EQ(handler->flags_, c.flags);
    EXPECT_EQ(handler->size(), 10u);
  }
}

TEST_F(open_test, plain_absolute_path_and_no_mmap_variant)
{
  auto plain = open(path_, trov::io_mode_read);
  EXPECT_EQ(handler_kind(*plain), "read");
  EXPECT_EQ(plain->url().to_string(), path_);
  trov::io_buf_ptr buf = plain->get_io_buf(2, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf->data()), 3), "234");

  std::unique_ptr<trov_handler_io_t> read(
    create_handler_io_no_mmap(&context_, path_.c_str(), trov::io_mode_read));
  EXPECT_EQ(handler_kind(*read), "read");
  EXPECT_EQ(read->flags_, trov::io_flag_no_mmap);
}

// A stored source cut short while a request reads it (replaced by a
// shorter file in place, say) must fail that request, not kill the process
// that serves it: through a mapping, touching a page the file lost raises
// SIGBUS. The reads run in a child, which reports how it ended.
TEST_F(open_test, a_source_truncated_while_it_is_read_fails_the_read_only)
{
  std::string const path = dir_.file("shrinking.mp4");
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'x');
  int const status = trov_test::run_in_child([&] {
    auto handler = open(path, trov::io_mode_read);
    trov::io_buf_ptr const head = handler->get_io_buf(0, 4096);
    if(::truncate(path.c_str(), 4096) != 0)
      return 2;
    std::string text;
    try
    {
      // Read as the writers of an answer do: a range, then every byte.
      trov::io_buf_ptr const tail = handler->get_io_buf(512 * 1024, 256 * 1024);
      unsigned sum = 0;
      for(uint32_t i = 0; i != tail->size_; ++i)
        sum += tail->data()[i];
      return sum == 0 ? 3 : 4; // the lost bytes were served
    }
    catch(trov::exception const& e)
    {
      text = e.what();
    }
    return text.find("Error reading from file") == 0 ? 0 : 5;
  });
  EXPECT_EQ(status, 0) << (status == 128 + SIGBUS ? "killed by SIGBUS" : "");
}

TEST_F(open_test, relative_references_are_refused)
{
  for(char const* url : { "media/a.mp4", "a.mp4", "" })
  {
    trov::exception const e = failure(url);
    EXPECT_EQ(e.get_result(), TROV_400) << url;
    EXPECT_EQ(std::string(e.what()), std::string(url) + " must be absolute");
  }
}

TEST_F(open_test, missing_file_fails_with_its_code)
{
  trov::exception const e = failure(dir_.file("missing.mp4"));
  EXPECT_EQ(e.get_result(), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
}

TEST_F(open_test, creator_calls_are_logged_at_debug)
{
  std::string const url = "file://" + path_;
  open(url, trov::io_mode_read);
  EXPECT_TRUE(log_.empty()); // level 0

  context_.log_level_ = trov::log_level_debug;
  open(url, trov::io_mode_read_write);
  open(url, trov::io_mode_read);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].level, trov::log_level_debug);
  EXPECT_EQ(log_[0].text, "create_handler_io_file(" + url + ")");
  EXPECT_EQ(log_[1].text, "create_handler_io_file_posix(" + url + ")");
}

TEST_F(open_test, relative_text_masks_secrets)
{
  trov::exception const e = failure("a.mp4?Signature=abc&x=1");
  EXPECT_EQ(e.get_result(), TROV_400);
  EXPECT_STREQ(e.what(), "a.mp4?Signature=<redacted>&x=1 must be absolute");
}

TEST_F(open_test, unknown_schemes_are_refused)
{
  struct scheme_case
  {
    char const* url;
    char const* text;
  };
  scheme_case const cases[] = {
    // Never read as the local file /etc/passwd.
    { "ftp://example.com/etc/passwd",
      "unsupported URL scheme 'ftp' in ftp://example.com/etc/passwd" },
    { "gopher:/etc/passwd", "unsupported URL scheme 'gopher' in gopher:/etc/passwd" },
    { "FILES:///etc/passwd", "unsupported URL scheme 'files' in files:///etc/passwd" },
    { "s3://bucket/k?X-Amz-Signature=abc",
      "unsupported URL scheme 's3' in s3://bucket/k?X-Amz-Signature=<redacted>" },
  };
  for(scheme_case const& c : cases)
  {
    for(uint32_t flags : { trov::io_mode_read, trov::io_mode_write,
                           trov::io_mode_read | trov::io_flag_no_mmap })
    {
      trov::exception const e = failure(c.url, flags);
      EXPECT_EQ(e.get_result(), TROV_400) << c.url;
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST_F(open_test, data_urls_open_the_data_handler)
{
  context_.log_level_ = trov::log_level_debug;
  // A data URL is never refused as relative.
  auto handler = open("data:,hello", trov::io_mode_read);
  EXPECT_EQ(handler->size(), 5u);
  EXPECT_EQ(handler->url().to_string(),
            "data:,size:5,sha256:"
            "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].text, "create_handler_io_data(data:,hello)");

  EXPECT_EQ(failure("data:text,x").get_result(), TROV_400);
  EXPECT_STREQ(failure("data:,x", trov::io_mode_write).what(),
               "data_handler: resource is read only");
}

TEST_F(open_test, standard_output_reaches_the_file_handler)
{
  context_.log_level_ = trov::log_level_debug;
  auto handler = open("stdout:", trov::io_mode_write);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].text, "create_handler_io_file_posix(stdout:)");
}

// ---------------------------------------------------------------------------
// Remote resources
// ---------------------------------------------------------------------------

namespace {

std::string const s3_access = "AKIDEXAMPLE";
std::string const s3_secret = "wJalr/K7MDENG+bPxRfi=CYEXAMPLEKEY";

// A stand-in for an S3 store on 127.0.0.1 (tools/fake_s3_server.py) for the
// life of the object: it checks every signature with the reference signer
// and answers "<kind> <key>" (kind v4-headers, v4-query, v2-headers,
// v2-query or unsigned) or 403. Stopped with SIGTERM.
class fake_s3_t
{
public:
  explicit fake_s3_t(trov_test::temp_dir_t const& dir)
  {
    std::string const script = QUILLON_TEST_TOOLS_DIR "/fake_s3_server.py";
    std::string const port_file = dir.file("port");
    pid_ = ::fork();
    if(pid_ == 0)
    {
      ::execlp("python3", "python3", "-B", script.c_str(), port_file.c_str(),
               s3_secret.c_str(), s3_access.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Python may take a few seconds to start on a busy machine.
    auto const deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(std::chrono::steady_clock::now() < deadline)
    {
      std::ifstream in(port_file);
      if(in >> port_)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the fake S3 store did not start";
  }

  ~fake_s3_t()
  {
    if(pid_ > 0)
    {
      ::kill(pid_, SIGTERM);
      trov_test::wait_child(pid_, 5000);
    }
  }

  fake_s3_t(fake_s3_t const&) = delete;
  fake_s3_t& operator=(fake_s3_t const&) = delete;

  std::string base() const
  {
    return "http://media.localhost:" + std::to_string(port_);
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string body_of(trov_handler_io_t& handler)
{
  trov::io_buf_ptr const buf = handler.get_io_buf(0, UINT64_MAX);
  return std::string(reinterpret_cast<char const*>(buf->data()), buf->size());
}

struct download_record
{
  std::vector<std::string> urls;
};

int32_t fake_download(void* data, char const* url, uint64_t* offset,
                      uint32_t* size, uint64_t* total, buckets_t* buckets)
{
  static_cast<download_record*>(data)->urls.push_back(url);
  buckets_insert_tail(buckets, bucket_heap_create("abc", 3));
  *offset = 0;
  *size = 3;
  *total = 3;
  return 200;
}

} // namespace

TEST_F(open_test, signed_requests_verify_at_an_s3_store)
{
  fake_s3_t const store(dir_);
  context_.s3_secret_key_ = s3_secret.c_str();
  context_.s3_access_key_ = s3_access.c_str();

  struct mode_case
  {
    bool use_headers;
    char const* region;
    char const* kind;
    char const* step;
  };
  mode_case const modes[] = {
    { true, "us-east-1", "v4-headers", "get_s3_v4_headers(" },
    { false, "us-east-1", "v4-query", "add_s3_v4_signature(" },
    { true, nullptr, "v2-headers", "get_s3_v2_headers(" },
    { false, nullptr, "v2-query", "add_s3_v2_signature(" },
  };
  // Keys as the URL text writes them, and as the store decodes them.
  std::pair<char const*, char const*> const keys[] = {
    { "/movies/a.mp4", "/movies/a.mp4" },
    { "/movies/my%20movie+1%20%C3%A9~=(x).mp4", "/movies/my movie+1 \xc3\xa9~=(x).mp4" },
    { "/movies/100%25.mp4?prefix=a%2Bb%20c&a.=1&a/=2", "/movies/100%.mp4" },
  };
  for(mode_case const& mode : modes)
  {
    context_.s3_use_headers_ = mode.use_headers;
    context_.s3_region_ = mode.region;
    for(auto const& key : keys)
    {
      std::string const url = store.base() + key.first;
      context_.log_level_ = trov::log_level_debug;
      log_.clear();
      auto handler = open(url, trov::io_mode_read);
      context_.log_level_ = trov::log_level_error;

      EXPECT_EQ(body_of(*handler), std::string(mode.kind) + " " + key.second)
        << url;
      // The steps print the URL as it was before signing.
      std::string const shown = trov::url_t(url).to_string();
      EXPECT_EQ(debug_lines(), (std::vector<std::string>{
                                 mode.step + shown + ")",
                                 "create_handler_io_http(" + shown + ")" }));
    }
  }

  // read_url_to_vector goes the same way and appends.
  context_.s3_use_headers_ = 0;
  context_.s3_region_ = "eu-west-1";
  std::vector<uint8_t> bytes = { '>' };
  trov::read_url_to_vector(&context_, trov::url_t(store.base() + "/x.ts"),
                           bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">v4-query /x.ts");
}

TEST_F(open_test, query_form_signature_stays_in_the_handler_url)
{
  context_.s3_secret_key_ = s3_secret.c_str();
  context_.s3_access_key_ = s3_access.c_str();
  auto handler = open("https://b.example.com/k.mp4", trov::io_mode_read);
  std::vector<std::string> names;
  for(auto const& arg : handler->url().args_)
    names.push_back(arg.first);
  EXPECT_EQ(names, (std::vector<std::string>{ "AWSAccessKeyId", "Expires",
                                              "Signature" }));

  // A signature the URL already carries is never shown in a log line.
  context_.s3_secret_key_ = nullptr;
  context_.log_level_ = trov::log_level_debug;
  open("https://b.example.com/k.mp4?X-Amz-Signature=abc&X-Amz-Credential=K/d",
       trov::io_mode_read);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].text,
            "create_handler_io_http(https://b.example.com/k.mp4"
            "?X-Amz-Signature=<redacted>&X-Amz-Credential=<redacted>)");
}

TEST_F(open_test, unsigned_without_both_keys)
{
  fake_s3_t const store(dir_);
  for(int which = 0; which != 2; ++which)
  {
    context_.s3_secret_key_ = which == 0 ? s3_secret.c_str() : nullptr;
    context_.s3_access_key_ = which == 1 ? s3_access.c_str() : nullptr;
    context_.s3_region_ = "r";
    context_.log_level_ = trov::log_level_debug;
    log_.clear();
    auto handler = open(store.base() + "/k", trov::io_mode_read);
    context_.log_level_ = trov::log_level_error;
    EXPECT_TRUE(handler->url().args_.empty());
    EXPECT_EQ(body_of(*handler), "unsigned /k");
    EXPECT_EQ(debug_lines(), (std::vector<std::string>{
                               "create_handler_io_http(" + store.base() + "/k)" }));
  }
}

TEST_F(open_test, download_callback_reads_through_subrequests_unsigned)
{
  download_record record;
  context_.download_callback_ = &fake_download;
  context_.callback_data_ = &record;
  context_.s3_secret_key_ = s3_secret.c_str();
  context_.s3_access_key_ = s3_access.c_str();
  context_.s3_region_ = "us-east-1";
  context_.log_level_ = trov::log_level_debug;

  std::string const url = "http://b.example.com/k.mp4";
  auto handler = open(url, trov::io_mode_read);
  EXPECT_EQ(debug_lines(),
            std::vector<std::string>{ "create_handler_io_subreq(" + url + ")" });
  EXPECT_EQ(body_of(*handler), "abc");
  ASSERT_EQ(record.urls.size(), 1u);
  EXPECT_EQ(record.urls[0], url); // not signed: the glue signs sub-requests

  // Writing goes to the HTTP handler, unsigned.
  log_.clear();
  auto writer = open(url, trov::io_mode_write);
  EXPECT_TRUE(writer->url().args_.empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].text, "create_handler_io_http(" + url + ")");
}

TEST_F(open_test, read_url_to_vector_of_files_and_data)
{
  std::vector<uint8_t> bytes = { 'x' };
  trov::read_url_to_vector(&context_, trov::url_t("file://" + path_), bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "x0123456789");

  // An empty resource appends nothing and is no failure.
  std::string const empty = dir_.file("empty.mp4");
  std::ofstream(empty, std::ios::binary).flush();
  trov::read_url_to_vector(&context_, trov::url_t(empty), bytes);
  trov::read_url_to_vector(&context_, trov::url_t("data:,"), bytes);
  EXPECT_EQ(bytes.size(), 11u);

  trov::read_url_to_vector(&context_, trov::url_t("data:;base64,aGk="), bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "x0123456789hi");

  EXPECT_EQ(trov_test::failure_text(
              [&] {
                trov::read_url_to_vector(
                  &context_, trov::url_t(dir_.file("missing")), bytes);
              },
              TROV_IO_NO_SUCH_FILE_OR_DIRECTORY)
              .find("Error statting file"),
            0u);
  EXPECT_EQ(bytes.size(), 13u);
}
