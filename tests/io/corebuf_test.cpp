#include "io/corebuf.h"

#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

namespace {

// Shows the block and the get-area end, which only a derived class sees.
class corebuf_probe : public trov::corebuf
{
public:
  char const* block() const { return eback(); }
  char const* get_end() const { return egptr(); }
  char const* put_position() const { return pptr(); }
  int_type call_overflow(int_type ch) { return overflow(ch); }
  int_type call_underflow() { return underflow(); }
};

using traits = std::char_traits<char>;

} // namespace

TEST(corebuf, new_buffer_has_no_block)
{
  corebuf_probe buf;
  EXPECT_EQ(buf.block(), nullptr);
  EXPECT_EQ(buf.data(), nullptr);
  EXPECT_EQ(buf.size(), 0u);
  EXPECT_EQ(buf.capacity(), 0u);
  EXPECT_EQ(buf.call_underflow(), traits::eof());
  EXPECT_EQ(buf.sgetc(), traits::eof());
}

TEST(corebuf, grows_to_15_then_37_bytes)
{
  corebuf_probe buf;
  for(int i = 0; i != 20; ++i)
  {
    EXPECT_EQ(buf.sputc(static_cast<char>('a' + i)), 'a' + i);
    // 15 bytes from the first byte on; 15 + 7 + 15 from the 16th.
    EXPECT_EQ(buf.capacity(), i < 15 ? 15u : 37u) << "after byte " << i + 1;
    EXPECT_EQ(buf.size(), static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(buf.capacity(), 37u);
  EXPECT_EQ(buf.size(), 20u);
  EXPECT_EQ(std::string(buf.data(), buf.size()), "abcdefghijklmnopqrst");

  std::istream in(&buf);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "abcdefghijklmnopqrst");
  EXPECT_EQ(buf.size(), 0u);
}

TEST(corebuf, a_drained_buffer_reuses_its_block)
{
  corebuf_probe buf;
  std::ostream out(&buf);
  out << "0123456789abcde"; // exactly fills the first block
  ASSERT_EQ(buf.capacity(), 15u);
  char const* const block = buf.block();

  std::string drained(15, '\0');
  ASSERT_EQ(buf.sgetn(&drained[0], 15), 15);
  EXPECT_EQ(drained, "0123456789abcde");
  EXPECT_EQ(buf.size(), 0u);

  // Nothing unread: 15 bytes are needed and the block has them.
  out << "XYZ";
  EXPECT_EQ(buf.block(), block);
  EXPECT_EQ(buf.capacity(), 15u);
  EXPECT_EQ(buf.data(), block);
  EXPECT_EQ(std::string(buf.data(), buf.size()), "XYZ");
}

TEST(corebuf, full_block_with_consumed_bytes_is_compacted)
{
  corebuf_probe buf;
  std::ostream out(&buf);
  out << std::string(37, 'x');
  // After 15 bytes the block grew to 37; 22 more fill it.
  ASSERT_EQ(buf.capacity(), 37u);
  char const* const block = buf.block();
  std::string skip(30, '\0');
  buf.sgetn(&skip[0], 30);
  // 7 unread: 7 + 3 + 15 = 25 fit in 37, so the bytes move to the front.
  out << 'y';
  EXPECT_EQ(buf.block(), block);
  EXPECT_EQ(buf.data(), block);
  EXPECT_EQ(std::string(buf.data(), buf.size()), "xxxxxxxy");
}

TEST(corebuf, overflow_with_end_of_file_stores_nothing)
{
  corebuf_probe empty;
  // A missing block counts as a full put area: room is made all the same.
  EXPECT_EQ(empty.call_overflow(traits::eof()), 0);
  EXPECT_EQ(empty.capacity(), 15u);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.call_underflow(), traits::eof());

  corebuf_probe buf;
  buf.sputn("abc", 3);
  EXPECT_EQ(buf.call_overflow(traits::eof()), 0);
  EXPECT_EQ(buf.size(), 3u);
  EXPECT_EQ(buf.capacity(), 15u);
}

TEST(corebuf, underflow_makes_bulk_writes_readable)
{
  corebuf_probe buf;
  buf.sputc('a'); // allocates and makes 'a' readable
  buf.sputn("bcd", 3); // copied into the put area without overflow
  EXPECT_EQ(buf.call_underflow(), 'a');
  EXPECT_EQ(buf.get_end(), buf.put_position());
  EXPECT_EQ(buf.in_avail(), 4);

  // A byte of 0xFF comes back as a character value, not end-of-file.
  corebuf_probe high;
  high.sputc('\xFF');
  EXPECT_EQ(high.sbumpc(), 0xFF);
}

TEST(corebuf, streams_large_content_through_stream_interfaces)
{
  std::mt19937 generator(42);
  std::string content(1 << 20, '\0');
  for(char& c : content)
    c = static_cast<char>(generator());

  trov::corebuf buf;
  std::ostream out(&buf);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good());
  EXPECT_EQ(buf.size(), content.size());
  EXPECT_EQ(std::string(buf.data(), buf.size()), content);

  std::istream in(&buf);
  std::string back((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(back, content);
  EXPECT_EQ(buf.size(), 0u);
}

TEST(corebuf, reading_while_writing_keeps_the_block_small)
{
  trov::corebuf buf;
  std::string received;
  char chunk[100];
  for(int round = 0; round != 1000; ++round)
  {
    std::string const piece(100, static_cast<char>('A' + round % 26));
    buf.sputn(piece.data(), 100);
    std::streamsize const n = buf.sgetn(chunk, 100);
    ASSERT_EQ(n, 100);
    received.append(chunk, 100);
  }
  EXPECT_EQ(received.size(), 100000u);
  EXPECT_EQ(received.substr(99900), std::string(100, 'A' + 999 % 26));
  // One piece at a time never needs more than 1.5 pieces plus 15.
  EXPECT_LE(buf.capacity(), 300u);
}
