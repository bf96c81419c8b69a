#include "io/mp4_handler_io_open.h"

#include "core/mp4_exception.h"
#include "core/mp4_test_process.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "request/mp4_process_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct log_record
{
  int level;
  std::string text;
};

void record_log(void* data, int level, char const* text)
{
  static_cast<std::vector<log_record>*>(data)->push_back({ level, text });
}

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
  open_test() : context_(*mp4_process_context_init(&memory_, nullptr))
  {
    context_.log_error_callback_ = &record_log;
    context_.log_error_data_ = &log_;
    path_ = dir_.file("a.mp4");
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }

  ~open_test() override { mp4_process_context_exit(&context_); }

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

  trov_test::temp_dir_t dir_;
  std::string path_;
  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context_;
  std::vector<log_record> log_;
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
    { trov::io_mode_read, "mmap" },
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
  auto mapped = open(path_, trov::io_mode_read);
  EXPECT_EQ(handler_kind(*mapped), "mmap");
  EXPECT_EQ(mapped->url().to_string(), path_);
  trov::io_buf_ptr buf = mapped->get_io_buf(2, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf->data()), 3), "234");

  std::unique_ptr<trov_handler_io_t> read(
    create_handler_io_no_mmap(&context_, path_.c_str(), trov::io_mode_read));
  EXPECT_EQ(handler_kind(*read), "read");
  EXPECT_EQ(read->flags_, trov::io_flag_no_mmap);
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

TEST_F(open_test, other_schemes_are_not_implemented_yet)
{
  struct scheme_case
  {
    char const* url;
    char const* text;
  };
  scheme_case const cases[] = {
    { "http://example.com/a.mp4",
      "create_handler_io for scheme http: not implemented" },
    { "https://example.com/a.mp4",
      "create_handler_io for scheme https: not implemented" },
    // A data URL is never refused as relative.
    { "data:,abc", "create_handler_io for scheme data: not implemented" },
    { "stdin:", "create_handler_io for scheme stdin: not implemented" },
    { "stdout:", "create_handler_io for scheme stdout: not implemented" },
    { "ftp://example.com/etc/passwd",
      "create_handler_io for scheme ftp: not implemented" },
  };
  for(scheme_case const& c : cases)
  {
    trov::exception const e = failure(c.url);
    EXPECT_EQ(e.get_result(), TROV_NOT_IMPLEMENTED) << c.url;
    EXPECT_STREQ(e.what(), c.text);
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
  open(url, trov::io_mode_read);
  open(url, trov::io_mode_write);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].level, trov::log_level_debug);
  EXPECT_EQ(log_[0].text, "create_handler_io_file(" + url + ")");
  EXPECT_EQ(log_[1].text, "create_handler_io_file_posix(" + url + ")");
}
