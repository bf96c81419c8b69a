/*
 * Opens data: URLs through create_handler_io_data and checks that the decoded payload becomes one
 * cached range which reads share. The tests build a handler with open_data, take views from
 * get_io_buf and compare them as text, while expect_failure checks the code and wording of
 * refusals. No context or server is involved, so a test depends on nothing but its URL.
 */
#include "io/mp4_handler_io_data.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using trov_test::expect_failure;

namespace {

std::unique_ptr<trov_handler_io_t> open_data(std::string const& url,
                                             uint32_t flags = trov::io_mode_read)
{
  return create_handler_io_data(nullptr, trov::url_t(url), flags);
}

std::string text_of(trov::io_buf const& buf)
{
  return std::string(reinterpret_cast<char const*>(buf.data()), buf.size());
}

// The SHA-256 of "hello", upper-case.
char const hello_sha256[] =
  "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";

} // namespace

TEST(data_handler, reads_come_from_one_range_over_the_payload)
{
  // Both URLs decode to the same five bytes, one as plain text and one from base64, so one set of
  // expectations holds for either form.
  for(char const* url : { "data:,hello", "data:text/plain;base64,aGVsbG8=" })
  {
    auto handler = open_data(url);
    EXPECT_EQ(handler->size(), 5u) << url;

    trov::io_buf_ptr const middle = handler->get_io_buf(1, 3);
    EXPECT_EQ(text_of(*middle), "ell");
    // Bytes 1 to 3 were asked for, yet the range spans 0 to 5: the view points into the whole
    // payload.
    EXPECT_EQ(middle->range_->offset_, 0u);
    EXPECT_EQ(middle->range_->size_, 5u);

    // Later reads find the same range; nothing is fetched again.
    trov::io_buf_ptr const tail =
      handler->get_io_buf(trov_handler_io_t::OFFSET_END, 2);
    // OFFSET_END counts back from the end: 5 - 2 = 3, so the view starts at the second "l".
    EXPECT_EQ(text_of(*tail), "lo");
    EXPECT_EQ(tail->range_, middle->range_);
    EXPECT_EQ(text_of(*handler->get_io_buf(0, UINT64_MAX)), "hello");
    EXPECT_EQ(handler->total_reads_, 1u);
    EXPECT_EQ(handler->total_read_, 5u);
  }
}

TEST(data_handler, buffers_outlive_the_handler)
{
  auto handler = open_data("data:,hello");
  trov::io_buf_ptr const buf = handler->get_io_buf(0, 5);
  handler.reset();
  EXPECT_EQ(text_of(*buf), "hello");
}

TEST(data_handler, names_itself_by_the_short_form)
{
  auto handler = open_data("data:,hello");
  // The payload is replaced by its length and hash, which keeps the name short however large the
  // inline data is.
  std::string const short_form =
    std::string("data:,size:5,sha256:") + hello_sha256;
  EXPECT_EQ(handler->url().to_string(), short_form);
  std::string value;
  EXPECT_EQ(handler->stat("effective_url", value), TROV_OK);
  EXPECT_EQ(value, short_form);
}

TEST(data_handler, empty_payload_has_nothing_to_read)
{
  auto handler = open_data("data:,");
  EXPECT_EQ(handler->size(), 0u);
  // Offset 0 already equals the size, so even a read "up to the end" has no first byte and is
  // refused.
  expect_failure([&] { handler->get_io_buf(0, UINT64_MAX); }, TROV_500,
                 "Invalid range");
  expect_failure([&] { handler->get_io_buf(0, 1); }, TROV_500, "Invalid range");
}

TEST(data_handler, read_only)
{
  for(uint32_t mode : { trov::io_mode_write, trov::io_mode_read_write })
    expect_failure([&] { open_data("data:,hello", mode); }, TROV_400,
                   "data_handler: resource is read only");
  // Not mapping changes nothing for inline data.
  EXPECT_EQ(open_data("data:,hello", trov::io_flag_no_mmap)->size(), 5u);

  auto handler = open_data("data:,hello");
  trov::io_buf_ptr buf = handler->get_io_buf(0, 5);
  expect_failure([&] { handler->flush(buf); }, TROV_500,
                 "data_handler: flush() not implemented");
}

TEST(data_handler, payload_errors_pass_through)
{
  expect_failure([] { open_data("data:text,abc"); }, TROV_400,
                 "'/' expected in data URL");
  // A single base64 digit carries six bits, too few for one byte.
  expect_failure([] { open_data("data:;base64,a"); }, TROV_415,
                 "base64_decode: unexpected end of file?");
  expect_failure([] { open_data("data:;base64,@@@@"); }, TROV_415,
                 "Invalid base64 character");
}
