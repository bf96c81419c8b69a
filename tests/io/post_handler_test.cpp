/*
 * Tests post_handler_insert and post_handler_free through a fake consumer whose insert either
 * records its input or throws. Each test looks at the returned status and at the text left in the
 * caller's buffer: success gives 200 and an empty string, an exception gives an error status and
 * its message. One test sends a whole body through a block loop, while the others call the entry
 * point directly.
 */
#include "io/post_handler.h"

#include "core/mp4_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records the chunks it is given; fails on demand.
class recording_consumer_t : public post_handler_t
{
public:
  enum failure_t { none, trov_415, std_error, other };

  explicit recording_consumer_t(failure_t failure = none, bool* destroyed = nullptr)
    : failure_(failure), destroyed_(destroyed)
  {
  }

  ~recording_consumer_t() override
  {
    // The flag lives outside the object, so a test can still read it after the consumer has been
    // deleted.
    if(destroyed_ != nullptr)
      *destroyed_ = true;
  }

  void insert(uint8_t const* first, uint8_t const* last) override
  {
    // A throwing case leaves before anything is recorded, so sizes_ and body_ stay unchanged.
    switch(failure_)
    {
    case trov_415: throw trov::exception(TROV_415, "bad box in ingest");
    case std_error: throw std::runtime_error("disk full");
    // An int does not derive from std::exception, so only a catch-all handler can stop it.
    case other: throw 42;
    case none: break;
    }
    sizes_.push_back(static_cast<std::size_t>(last - first));
    body_.append(reinterpret_cast<char const*>(first),
                 static_cast<std::size_t>(last - first));
  }

  std::vector<std::size_t> sizes_;
  std::string body_;

private:
  failure_t failure_;
  bool* destroyed_;
};

// The web-server glue's loop: blocks of at most 8192 bytes while the status
// is 2xx and the block was not empty.
int32_t drive(post_handler_t* consumer, std::string const& body,
              std::string& error)
{
  char buffer[256];
  std::size_t position = 0;
  for(;;)
  {
    // position never passes body.size(), so the subtraction cannot wrap. At the end of the body it
    // yields 0.
    std::size_t const n = std::min<std::size_t>(8192, body.size() - position);
    uint8_t const* first =
      reinterpret_cast<uint8_t const*>(body.data()) + position;
    int32_t const status =
      post_handler_insert(consumer, first, first + n, buffer, sizeof buffer);
    position += n;
    // n is tested after the call, so the empty block still reaches the consumer; an empty body
    // makes exactly one call.
    if(status < 200 || status > 299 || n == 0)
    {
      error = buffer;
      return status;
    }
  }
}

} // namespace

TEST(post_handler, body_arrives_in_blocks_then_an_empty_one)
{
  std::string body(20000, '\0');
  // The first byte is zero and others recur, so body_ matches only if data is copied by length,
  // not as a C string.
  for(std::size_t i = 0; i != body.size(); ++i)
    body[i] = static_cast<char>(i * 7);
  bool destroyed = false;
  auto* consumer = new recording_consumer_t(recording_consumer_t::none, &destroyed);
  std::string error = "stale";
  EXPECT_EQ(drive(consumer, body, error), 200);
  EXPECT_EQ(error, "");
  EXPECT_EQ(consumer->sizes_, (std::vector<std::size_t>{ 8192, 8192, 3616, 0 }));
  EXPECT_EQ(consumer->body_, body);
  // This ends the consumer's life, so its records must be read earlier.
  post_handler_free(consumer);
  EXPECT_TRUE(destroyed);
}

TEST(post_handler, failures_become_status_and_text)
{
  struct failure_case_t
  {
    recording_consumer_t::failure_t failure;
    int32_t status;
    char const* text;
  };
  failure_case_t const cases[] = {
    { recording_consumer_t::trov_415, 415, "bad box in ingest" },
    { recording_consumer_t::std_error, 500, "disk full" },
    // Nothing may unwind into the web server's C code.
    { recording_consumer_t::other, 500, "post_handler_insert: unknown exception" },
  };
  uint8_t const byte = 1;
  for(failure_case_t const& c : cases)
  {
    recording_consumer_t consumer(c.failure);
    char buffer[256] = "stale";
    EXPECT_EQ(post_handler_insert(&consumer, &byte, &byte + 1, buffer,
                                  sizeof buffer),
              c.status);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(post_handler, error_text_is_cut_to_the_buffer)
{
  recording_consumer_t consumer(recording_consumer_t::trov_415);
  char small[8] = "xxxxxxx";
  // A size of 4 leaves room for three characters and the terminator, so small[4] must keep its x.
  EXPECT_EQ(post_handler_insert(&consumer, nullptr, nullptr, small, 4), 415);
  EXPECT_STREQ(small, "bad");
  EXPECT_EQ(small[4], 'x');

  // A buffer of size 0 is never written.
  char none[2] = { 'x', 'y' };
  EXPECT_EQ(post_handler_insert(&consumer, nullptr, nullptr, none, 0), 415);
  EXPECT_EQ(none[0], 'x');
}

TEST(post_handler, success_empties_the_buffer)
{
  recording_consumer_t consumer;
  char buffer[16] = "stale";
  EXPECT_EQ(post_handler_insert(&consumer, nullptr, nullptr, buffer, sizeof buffer), 200);
  EXPECT_STREQ(buffer, "");
}

TEST(post_handler, null_consumer)
{
  char buffer[256];
  EXPECT_EQ(post_handler_insert(nullptr, nullptr, nullptr, buffer, sizeof buffer), 500);
  std::string const text = buffer;
  EXPECT_NE(text.find("'handler != nullptr'"), std::string::npos) << text;
  EXPECT_NE(text.find("(post_handler_insert)"), std::string::npos) << text;
  // There is nothing to assert here; the test only needs the call to return normally.
  post_handler_free(nullptr);
}
