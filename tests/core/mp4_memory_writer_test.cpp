// The bounds-checked memory writer, the byte sinks and the bit writer with
// its Exp-Golomb codes.

#include "core/mp4_memory_writer.h"

#include "core/mp4_annexb_test_util.h"
#include "core/mp4_memory_reader.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using trov::bit_writer_t;
using namespace trov_test;

// Condition text that the writer's exceptions quote. The raw, vector, character, fill and integer
// writes tested below are all expected to fail with this same wording, so rewording that check
// breaks these tests as well.
std::string const write_check = "pos_ + std::distance(first, last) <= size_";

// -- memory_writer ----------------------------------------------------------

// A writer over the first `size` bytes of a buffer with guard bytes behind.
struct guarded_t
{
  // The writer is told only `size`, while the buffer has 8 bytes more. A small overrun therefore
  // lands in memory that the test owns, where it can be detected.
  explicit guarded_t(uint64_t size)
    : bytes_(size + 8, 0xEE), writer_(bytes_.data(), size), size_(size)
  {
  }
  bool guard_intact() const
  {
    return std::all_of(bytes_.begin() + static_cast<long>(size_), bytes_.end(),
                       [](uint8_t b) { return b == 0xEE; });
  }
  bytes_t written() const
  {
    return bytes_t(bytes_.begin(), bytes_.begin() + static_cast<long>(writer_.tell()));
  }
  // Must stay declared before `writer_`: members are initialised in declaration order, and
  // `writer_` takes its pointer from this vector.
  bytes_t bytes_;
  trov::memory_writer writer_;
  uint64_t size_;
};

TEST(memory_writer, writes_in_order_and_advances)
{
  guarded_t g(40);
  trov::memory_writer& w = g.writer_;
  EXPECT_EQ(w.tell(), 0u);
  bytes_t const two = {0xAA, 0xBB};
  w.write(two.data(), two.data() + 2);
  w.write_vector({0x01});
  char const text[] = "ab";
  w.write_chars(text, text + 2);
  w.write_str("xy");
  w.fill(3, 0x7F);
  w.write_u8(0x11);
  w.write_u16(0x2233);
  w.write_u24(0xFF445566); // the top byte is dropped
  w.write_u32(0x778899AA);
  w.write_u64(0x0102030405060708ull);
  w.write_u16_le(0x1234);
  w.write_u32_le(0xA1B2C3D4);
  EXPECT_EQ(trov_test::hex_of_bytes(g.written()),
            "aabb01"
            "6162"
            "787900"
            "7f7f7f"
            "11"
            "2233"
            "445566"
            "778899aa"
            "0102030405060708"
            "3412"
            "d4c3b2a1");
  EXPECT_EQ(w.tell(), 35u);
  EXPECT_EQ(w.size(), 40u);
  EXPECT_TRUE(g.guard_intact());
}

TEST(memory_writer, every_write_that_does_not_fit_fails_before_writing)
{
  struct row_t
  {
    char const* name;
    std::function<void(trov::memory_writer&)> write;
    std::string condition;
  };
  bytes_t const five(5, 0x55);
  // Each row needs at least 4 bytes where 3 are left. The huge fill is there for wraparound: with
  // two bytes written, 2 + UINT64_MAX wraps to 1 in 64 bits, which would pass a plain comparison
  // with the size of 5.
  std::vector<row_t> const rows = {
    {"write", [&](trov::memory_writer& w) { w.write(five.data(), five.data() + 5); }, write_check},
    {"write_vector", [&](trov::memory_writer& w) { w.write_vector(five); }, write_check},
    {"write_chars", [](trov::memory_writer& w) { char const t[] = "hello"; w.write_chars(t, t + 5); }, write_check},
    {"write_str", [](trov::memory_writer& w) { w.write_str("abcd"); }, "pos_ + str.size() + 1 <= size_"},
    {"fill", [](trov::memory_writer& w) { w.fill(5, 0x55); }, write_check},
    {"fill huge", [](trov::memory_writer& w) { w.fill(UINT64_MAX, 0x55); }, write_check},
    {"write_u32", [](trov::memory_writer& w) { w.write_u32(1); }, write_check},
    {"write_u64", [](trov::memory_writer& w) { w.write_u64(1); }, write_check},
    {"write_u32_le", [](trov::memory_writer& w) { w.write_u32_le(1); }, write_check},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    guarded_t g(5);
    g.writer_.write_u16(0x0101); // 3 bytes of room left
    trov::exception const e = trov_test::thrown_by([&] { row.write(g.writer_); });
    EXPECT_EQ(e.get_result(), TROV_500);
    EXPECT_NE(std::string(e.what()).find("failed '" + row.condition + "'"),
              std::string::npos) << e.what();
    EXPECT_EQ(g.writer_.tell(), 2u);
    EXPECT_EQ(g.bytes_[2], 0xEE); // nothing of the failed write landed
    EXPECT_TRUE(g.guard_intact());
  }
}

TEST(memory_writer, writes_that_fit_exactly_are_accepted)
{
  guarded_t g(8);
  // With its terminator the string takes 4 bytes; 3, 0 and 1 more add up to exactly 8, the limit
  // that `<=` still admits.
  g.writer_.write_str("abc");
  g.writer_.fill(3, 0);
  g.writer_.fill(0, 9);
  g.writer_.write_u8(1);
  EXPECT_EQ(g.writer_.tell(), 8u);
  expect_check([&] { g.writer_.fill(1, 0); }, TROV_500, write_check,
               "trov::memory_writer::fill");
  // An empty string still needs a byte for its terminator: 8 + 0 + 1 exceeds 8.
  expect_check([&] { g.writer_.write_str(""); }, TROV_500,
               "pos_ + str.size() + 1 <= size_", "trov::memory_writer::write_str");
  EXPECT_TRUE(g.guard_intact());
}

TEST(memory_writer, reversed_range_is_a_check)
{
  guarded_t g(8);
  bytes_t const b(4);
  // The distance is -2 here. With two or more bytes written, adding it to the position would give
  // a sum inside the buffer, so the fit check alone cannot catch a reversed range.
  expect_check([&] { g.writer_.write(b.data() + 2, b.data()); }, TROV_500,
               "first <= last", "trov::memory_writer::write");
}

TEST(memory_writer, patches_a_written_size)
{
  guarded_t g(12);
  g.writer_.write_u32(0);
  g.writer_.write_u32(0x66726565);
  g.writer_.write_u32_at(0, 8);
  EXPECT_EQ(trov_test::hex_of_bytes(g.written()), "0000000866726565");
  EXPECT_EQ(g.writer_.tell(), 8u);
  expect_check([&] { g.writer_.write_u32_at(5, 1); }, TROV_500,
               "pos <= pos_ && pos_ - pos >= 4", "trov::memory_writer::write_u32_at");
  // Offset 9 lies behind the position. An unsigned `pos_ - pos` would wrap to a huge number there,
  // so `pos <= pos_` has to be tested first.
  expect_check([&] { g.writer_.write_u32_at(9, 1); }, TROV_500,
               "pos <= pos_ && pos_ - pos >= 4", "trov::memory_writer::write_u32_at");
}

// -- mem_writer_t -----------------------------------------------------------

TEST(mem_writer, accepts_two_bytes_of_a_two_byte_buffer_and_throws_on_the_third)
{
  uint8_t buffer[3] = {0xEE, 0xEE, 0xEE};
  trov::mem_writer_t sink(buffer, buffer + 2);
  sink.put_byte(0x01);
  sink.put_byte(0x02);
  EXPECT_EQ(sink.position(), buffer + 2);
  expect_failure([&] { sink.put_byte(0x03); }, TROV_415, "Error writing to bitstream");
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(buffer[2], 0xEE);
}

TEST(mem_writer, bit_writer_overflow_is_an_input_error)
{
  uint8_t buffer[2] = {};
  trov::mem_writer_t sink(buffer, buffer + 1);
  bit_writer_t os(sink);
  os.write_uint(8, 0xAB);
  os.write_uint(7, 0);
  // write_ue(0) is the single bit 1. It completes the second byte, which the one-byte sink
  // refuses. The seven bits before it raised nothing, because the sink is handed whole bytes only.
  expect_failure([&] { os.write_ue(0); }, TROV_415, "Error writing to bitstream");
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(buffer[1], 0x00);
}

// -- bit_writer_t -----------------------------------------------------------

struct vector_sink_t final : trov::writer_policy_t
{
  void put_byte(uint8_t byte) override { bytes_.push_back(byte); }
  bytes_t bytes_;
};

// Bits written so far, the partial last byte included (padded by zeros
// written to complete it).
std::string bits_written(vector_sink_t& sink, bit_writer_t& os)
{
  // Taken before the padding, which keeps the added zeros out of the result. The writer itself
  // moves on to a byte boundary, so a later tell() includes them.
  uint32_t const n = os.tell();
  while(!trov::byte_aligned(os))
    os.write_bit(0);
  return bits_of_bytes(sink.bytes_, n);
}

TEST(bit_writer, bits_most_significant_first_and_counted)
{
  vector_sink_t sink;
  bit_writer_t os(sink);
  EXPECT_TRUE(trov::byte_aligned(os));
  for(char c : std::string("1011001110"))
    os.write_bit(c == '1' ? 7 : 0); // any non-zero value is a one
  EXPECT_EQ(os.tell(), 10u);
  EXPECT_FALSE(trov::byte_aligned(os));
  ASSERT_EQ(sink.bytes_.size(), 1u); // the partial byte waits
  // 0xB3 is 10110011, the first eight of the ten bits. The last two, 10, stay in the writer until
  // their byte is full.
  EXPECT_EQ(sink.bytes_[0], 0xB3);
  EXPECT_EQ(bits_written(sink, os), "1011001110");
}

TEST(bit_writer, write_uint_takes_the_low_bits)
{
  vector_sink_t sink;
  bit_writer_t os(sink);
  os.write_uint(0, 0xFFFF);
  os.write_uint(3, 0xFFFFFFF5);
  os.write_uint(13, 0x1ABC);
  os.write_uint(64, 0x8000000000000001ull);
  EXPECT_EQ(bits_written(sink, os),
            "101" "1101010111100" "1" + std::string(62, '0') + "1");
  expect_check([&] { os.write_uint(65, 0); }, TROV_500, "n <= 64",
               "trov::bit_writer_t::write_uint");
}

TEST(bit_writer, exp_golomb_tables_9_2_and_9_3)
{
  // Each row holds one code word with both its unsigned and its signed value, so write_ue and
  // write_se must produce identical bits from the two.
  for(auto const& row : golomb_table)
  {
    SCOPED_TRACE(row.bits);
    vector_sink_t u;
    bit_writer_t ou(u);
    ou.write_ue(row.code_num);
    EXPECT_EQ(bits_written(u, ou), row.bits);
    vector_sink_t s;
    bit_writer_t os(s);
    os.write_se(row.se);
    EXPECT_EQ(bits_written(s, os), row.bits);
  }
}

TEST(bit_writer, exp_golomb_extreme_values)
{
  // A code is value + 1 in binary, preceded by one zero fewer than it has digits. 0xFFFFFFFE + 1
  // has 32 digits, which gives 63 bits. 0xFFFFFFFF + 1 is 2^32 with 33 digits, which gives 65 bits
  // and no longer fits 32-bit arithmetic.
  struct row_t
  {
    uint32_t value;
    std::string bits;
  } const rows[] = {
    {0xFFFFFFFEu, std::string(31, '0') + "1" + std::string(31, '1')},
    {0xFFFFFFFFu, std::string(32, '0') + "1" + std::string(32, '0')},
    {0x7FFFFFFFu, std::string(31, '0') + "1" + std::string(31, '0')},
  };
  for(auto const& row : rows)
  {
    vector_sink_t sink;
    bit_writer_t os(sink);
    os.write_ue(row.value);
    EXPECT_EQ(bits_written(sink, os), row.bits) << row.value;
  }

  vector_sink_t sink;
  bit_writer_t os(sink);
  os.write_se(INT32_MAX);          // codeNum 2^32 - 3
  os.write_se(-INT32_MAX);         // codeNum 2^32 - 2
  os.write_ue(0xFFFFFFFFu);
  EXPECT_EQ(os.tell(), 63u + 63u + 65u);
  // The three codes make 191 bits. One more zero completes byte 24; without it the end of the last
  // code would never reach the sink.
  while(!trov::byte_aligned(os))
    os.write_bit(0);
  trov::bitstream_t is(sink.bytes_.data(), sink.bytes_.data() + sink.bytes_.size());
  EXPECT_EQ(trov::read_se(is), INT32_MAX);
  EXPECT_EQ(trov::read_se(is), -INT32_MAX);
  EXPECT_EQ(trov::read_ue(is), 0xFFFFFFFFu);

  // INT32_MIN would map to codeNum 2^32, one more than 32 bits can hold.
  expect_check([&] { os.write_se(INT32_MIN); }, TROV_500, "v != INT32_MIN",
               "trov::bit_writer_t::write_se");
}

TEST(bit_writer, exp_golomb_round_trips_through_the_reader)
{
  std::mt19937 random(5);
  std::vector<uint32_t> ue;
  std::vector<int32_t> se;
  for(int i = 0; i != 2000; ++i)
  {
    // Unshifted random values would nearly all need long codes. The random shift mixes short and
    // long ones.
    uint32_t const shift = random() % 32;
    ue.push_back(static_cast<uint32_t>(random()) >> shift);
    // Shifting by at least one keeps the value within INT32_MAX, so the negation cannot overflow
    // and INT32_MIN, which write_se refuses, never comes up. Widening to 64 bits keeps a shift by
    // 32 defined.
    int32_t v = static_cast<int32_t>(uint64_t(random()) >> (shift + 1));
    se.push_back(random() % 2 ? v : -v);
  }
  vector_sink_t sink;
  bit_writer_t os(sink);
  for(std::size_t i = 0; i != ue.size(); ++i)
  {
    os.write_ue(ue[i]);
    os.write_se(se[i]);
  }
  // Flushes the last partial byte and adds the stop bit by which more_rbsp_data tells padding from
  // further data.
  trov::write_rbsp_trailing_bits(os);
  ASSERT_TRUE(trov::byte_aligned(os));
  trov::bitstream_t is(sink.bytes_.data(), sink.bytes_.data() + sink.bytes_.size());
  for(std::size_t i = 0; i != ue.size(); ++i)
  {
    ASSERT_EQ(trov::read_ue(is), ue[i]);
    ASSERT_EQ(trov::read_se(is), se[i]);
  }
  EXPECT_FALSE(trov::more_rbsp_data(is));
}

TEST(bit_writer, trailing_bits_align_to_the_next_byte)
{
  // Covers each bit position in a byte and one step into the next. With 7 zeros the stop bit alone
  // completes the byte; with 0 or 8 a whole byte 10000000 is added.
  for(uint32_t lead = 0; lead != 9; ++lead)
  {
    vector_sink_t sink;
    bit_writer_t os(sink);
    os.write_uint(lead, 0);
    trov::write_rbsp_trailing_bits(os);
    std::string expected(lead, '0');
    expected += '1';
    while(expected.size() % 8 != 0)
      expected += '0';
    EXPECT_EQ(os.tell(), expected.size());
    EXPECT_EQ(bits_of_bytes(sink.bytes_, expected.size()), expected);
  }
}

// Source bytes that end exactly at a page that cannot be read: copying a
// view at the end of them reads nothing beyond the view or it crashes.
struct fenced_bytes_t
{
  explicit fenced_bytes_t(bytes_t const& content)
  {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    map_ = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uint8_t* base = static_cast<uint8_t*>(map_);
    ::mprotect(base + page_, page_, PROT_NONE);
    // Aligns the end of the content with the fence: in a 4096-byte page, 3 bytes start at offset
    // 4093, and reading a fourth one faults. The content must therefore fit into one page.
    data_ = base + page_ - content.size();
    if(!content.empty())
      std::memcpy(data_, content.data(), content.size());
  }
  ~fenced_bytes_t() { ::munmap(map_, 2 * page_); }
  fenced_bytes_t(fenced_bytes_t const&) = delete;
  fenced_bytes_t& operator=(fenced_bytes_t const&) = delete;

  std::size_t page_;
  void* map_;
  uint8_t* data_;
};

TEST(bit_writer, write_bits_copies_any_view_without_reading_past_it)
{
  std::mt19937 random(9);
  for(uint32_t offset = 0; offset != 8; ++offset)
  {
    // Takes in empty views, views within one byte and views longer than 64 bits, at each starting
    // bit. Offset 7 with count 2 needs two bytes: (7 + 2 + 7) / 8 = 2.
    for(uint32_t count = 0; count <= 70; ++count)
    {
      // Exactly the bytes that hold the view, fenced behind.
      bytes_t content((offset + count + 7) / 8);
      for(auto& b : content)
        b = static_cast<uint8_t>(random());
      std::string const source = bits_of_bytes(content, content.size() * 8);
      fenced_bytes_t fenced(content);

      vector_sink_t sink;
      bit_writer_t os(sink);
      os.write_uint(16, 0xC0DE); // aligned prefix
      os.write_bits(trov::memory_bitstream_t(fenced.data_, offset, count));
      EXPECT_EQ(os.tell(), 16 + count);
      EXPECT_EQ(bits_written(sink, os),
                "1100000011011110" + source.substr(offset, count))
        << "offset " << offset << " count " << count;
    }
  }
}

TEST(bit_writer, write_buffer_bits_is_a_view_at_offset_zero)
{
  bytes_t const data = {0xDE, 0xAD, 0xBE};
  fenced_bytes_t fenced(data);
  vector_sink_t sink;
  bit_writer_t os(sink);
  os.write_buffer_bits(fenced.data_, 20);
  EXPECT_EQ(bits_written(sink, os), bits_of_bytes(data, 20));
}

TEST(bit_writer, write_bits_needs_a_byte_aligned_writer)
{
  bytes_t const data = {0xFF};
  vector_sink_t sink;
  bit_writer_t os(sink);
  os.write_bit(1);
  // The failure is reported under write_bits, since write_buffer_bits passes its view on to it.
  expect_check([&] { os.write_buffer_bits(data.data(), 8); }, TROV_500,
               "byte_aligned(*this)", "trov::bit_writer_t::write_bits");
}

} // namespace
