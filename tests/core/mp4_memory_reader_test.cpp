// Bit readers, Exp-Golomb codes, the RBSP helpers and the Annex B scanners,
// checked against hand-computed bits, an independent emulation-prevention
// loop and the syntax elements ffmpeg reads from real x264 and x265 streams.

#include "core/mp4_memory_reader.h"
#include "core/mp4_memory_writer.h"

#include "core/mp4_annexb_test_util.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using trov::bitstream_t;
using trov::rbsp_bitstream_t;
using namespace trov_test;

// Readers built from these two pointers work directly on the vector's storage, so the tests keep
// each vector in a named variable that outlives its reader. An empty vector gives two equal
// pointers, which is an empty range.
uint8_t const* begin_of(bytes_t const& b) { return b.data(); }
uint8_t const* end_of(bytes_t const& b) { return b.data() + b.size(); }

bitstream_t plain(bytes_t const& b) { return bitstream_t(begin_of(b), end_of(b)); }
rbsp_bitstream_t rbsp(bytes_t const& b)
{
  return rbsp_bitstream_t(begin_of(b), end_of(b));
}

// Reads every bit of a reader into a text until it runs out.
template<typename Reader>
std::string all_bits(Reader& is)
{
  // Declared outside the try block so that the bits read before the exception survive it and can
  // be returned.
  std::string bits;
  try
  {
    // The loop has no exit of its own; only the exception thrown at the end of the data stops it.
    for(;;)
      bits += is.read_bit() ? '1' : '0';
  }
  catch(trov::exception const& e)
  {
    // Running out of bits must be reported with exactly this code and text. Any other trov error
    // also ends the loop, but is recorded as a test failure.
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "Error parsing bitstream");
  }
  return bits;
}

// Expects the error for running out of bits. The invalid Exp-Golomb codes below share the result
// TROV_415, so the message is what tells the two cases apart.
void expect_parse_error(std::function<void()> const& f)
{
  expect_failure(f, TROV_415, "Error parsing bitstream");
}

// -- Plain reader -----------------------------------------------------------

TEST(bitstream, read_bit_msb_first_then_fails_at_end)
{
  // 0xA5 is 1010 0101 and 0x0F is 0000 1111, so reading from the most significant bit down gives
  // the text expected below.
  bytes_t const bytes = {0xA5, 0x0F};
  bitstream_t is = plain(bytes);
  EXPECT_EQ(is.size(), 16u);
  EXPECT_EQ(all_bits(is), "1010010100001111");
  EXPECT_EQ(is.tell(), 16u);
  EXPECT_EQ(trov::bits_to_decode(is), 0u);
}

TEST(bitstream, empty_range_fails_on_first_bit)
{
  bitstream_t is(nullptr, nullptr);
  expect_parse_error([&] { is.read_bit(); });
  expect_parse_error([&] { trov::read_bits(is, 1); });
  // A read of zero bits needs no data, so it succeeds with 0 even where a read of one bit fails.
  EXPECT_EQ(trov::read_bits(is, 0), 0u);
}

TEST(bitstream, read_bits_matches_bit_by_bit_at_every_offset_and_width)
{
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // The longest case skips 7 bits and reads 32. Those 39 bits touch five bytes, so 12 bytes are
  // enough for every combination, including 32-bit reads that do not fit in four bytes.
  bytes_t bytes(12);
  for(auto& b : bytes)
    b = static_cast<uint8_t>(random());
  std::string const bits = bits_of_bytes(bytes, bytes.size() * 8);
  for(uint32_t offset = 0; offset != 8; ++offset)
  {
    for(uint32_t n = 0; n <= 32; ++n)
    {
      bitstream_t is = plain(bytes);
      trov::skip_bits(is, offset);
      uint32_t const value = trov::read_bits(is, n);
      // std::stoull throws on an empty string, so width 0 gets its expected value directly.
      uint64_t const expected =
        n == 0 ? 0 : std::stoull(bits.substr(offset, n), nullptr, 2);
      EXPECT_EQ(value, expected) << "offset " << offset << " n " << n;
      EXPECT_EQ(is.tell(), offset + n);
    }
  }
}

TEST(bitstream, read_bits_past_end_fails_and_keeps_position)
{
  bytes_t const bytes = {0xFF, 0x00};
  bitstream_t is = plain(bytes);
  trov::skip_bits(is, 7);
  // After 7 of 16 bits only 9 are left. The failed read of 10 must consume none of them, so the
  // next read still gets the last one bit of 0xFF and eight zeros, which is 0x100.
  expect_parse_error([&] { trov::read_bits(is, 10); });
  EXPECT_EQ(is.tell(), 7u);
  EXPECT_EQ(trov::read_bits(is, 9), 0x100u);
  expect_parse_error([&] { trov::skip_bits(is, 1); });
}

TEST(bitstream, read_bits_wider_than_32_is_a_check)
{
  bytes_t const bytes(8, 0);
  bitstream_t is = plain(bytes);
  // The 64 available bits are enough for 33, so only the width can trigger this failure. It is
  // reported as TROV_500, a wrong call, and not as TROV_415, which the tests expect for bad input.
  trov::exception const e = trov_test::thrown_by([&] { trov::read_bits(is, 33); });
  EXPECT_EQ(e.get_result(), TROV_500);
  EXPECT_NE(std::string(e.what()).find("'n <= 32'"), std::string::npos);
}

TEST(bitstream, read_bits64_reads_up_to_64_bits)
{
  bytes_t const bytes = {0x80, 1, 2, 3, 4, 5, 6, 0xFF, 0xC0};
  bitstream_t is = plain(bytes);
  // The first byte becomes the most significant one. The 64 bits end exactly before 0xC0, whose
  // two top bits then read as 3.
  EXPECT_EQ(trov::read_bits64(is, 64), 0x80010203040506FFull);
  EXPECT_EQ(trov::read_bits64(is, 2), 3u);
}

TEST(bitstream, read_view_selects_the_next_bits)
{
  bytes_t const bytes = {0x12, 0x34, 0x56};
  bitstream_t is = plain(bytes);
  trov::skip_bits(is, 11);
  // Position 11 is one whole byte plus 3 bits, hence data() + 1 and a bit offset of 3. The view
  // points into the original bytes, and taking it moves the reader on to 11 + 9 = 20.
  trov::memory_bitstream_t const view = is.read_view(9);
  EXPECT_EQ(view.data_, bytes.data() + 1);
  EXPECT_EQ(view.bit_offset_, 3u);
  EXPECT_EQ(view.bit_count_, 9u);
  EXPECT_EQ(is.tell(), 20u);
  // Only 4 of the 24 bits are left. Asking for 5 fails without moving the reader, and asking for
  // exactly 4 still works.
  expect_parse_error([&] { is.read_view(5); });
  EXPECT_EQ(is.tell(), 20u);
  EXPECT_EQ(is.read_view(4).bit_count_, 4u);
}

TEST(bitstream, view_offset_must_be_below_8)
{
  uint8_t byte = 0;
  // Offsets 0 to 7 name a bit inside the first byte. Offset 8 would be bit 0 of the next byte,
  // which has to be expressed by moving the pointer.
  expect_check([&] { trov::memory_bitstream_t(&byte, 8, 1); }, TROV_500,
               "bit_offset < 8",
               "trov::memory_bitstream_t::memory_bitstream_t");
}

TEST(bitstream, range_too_large_for_32_bit_positions_is_refused)
{
  // Positions are 32-bit bit counts. The limit of 536870911 bytes is 2^29 - 1, or 0xFFFFFFF8 bits;
  // one byte more would be 2^32 bits, which wraps to 0.
  std::size_t const size = trov::bitstream_max_bytes + 1;
  // Reserves an address range of that length without access rights. The constructors have to
  // decide from the two pointers alone, since reading any byte of the range would fault.
  void* map = ::mmap(nullptr, size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t const* first = static_cast<uint8_t const*>(map);
  expect_failure([&] { bitstream_t(first, first + size); }, TROV_415,
                 "Bitstream larger than 536870911 bytes");
  expect_failure([&] { rbsp_bitstream_t(first, first + size); }, TROV_415,
                 "Bitstream larger than 536870911 bytes");
  // Exactly at the limit the range is accepted, and its size in bits still fits in 32 bits.
  bitstream_t largest(first, first + size - 1);
  EXPECT_EQ(largest.size(), 0xFFFFFFF8u);
  ::munmap(map, size);
}

// -- Exp-Golomb codes -------------------------------------------------------

TEST(exp_golomb, table_9_2_and_9_3_through_both_readers)
{
  for(auto const& row : golomb_table)
  {
    SCOPED_TRACE(row.bits);
    bytes_t const bytes = bytes_of_bits(row.bits);
    // The position after each read must equal the length of the code, which shows that the bits
    // behind it in the last byte were left alone.
    uint32_t const length = static_cast<uint32_t>(std::strlen(row.bits));
    bitstream_t p = plain(bytes);
    EXPECT_EQ(trov::read_ue(p), row.code_num);
    EXPECT_EQ(p.tell(), length);
    rbsp_bitstream_t r = rbsp(bytes);
    EXPECT_EQ(trov::read_ue(r), row.code_num);
    EXPECT_EQ(r.tell(), length);
    // The same bits are decoded again as se(v), which needs a new reader because the first one
    // already stands behind the code.
    bitstream_t s = plain(bytes);
    EXPECT_EQ(trov::read_se(s), row.se);
    EXPECT_EQ(s.tell(), length);
  }
}

TEST(exp_golomb, codes_in_sequence_across_bytes)
{
  // Joined without padding, the codes start at whatever bit the previous one ended on. One wrong
  // length would shift all the codes after it.
  std::string bits;
  for(auto const& row : golomb_table)
    bits += row.bits;
  bytes_t const bytes = bytes_of_bits(bits);
  bitstream_t is = plain(bytes);
  for(auto const& row : golomb_table)
    EXPECT_EQ(trov::read_ue(is), row.code_num);
  EXPECT_EQ(is.tell(), bits.size());
}

TEST(exp_golomb, extreme_values)
{
  // 31 zeros, a one, 31 ones: 2^31 - 1 + 2^31 - 1 = 2^32 - 2.
  bytes_t const max32 = bytes_of_bits(std::string(31, '0') + "1" + std::string(31, '1'));
  bitstream_t a = plain(max32);
  EXPECT_EQ(trov::read_ue(a), 0xFFFFFFFEu);
  EXPECT_EQ(a.tell(), 63u);
  bitstream_t b = plain(max32);
  // An even codeNum k stands for -(k / 2), so 2^32 - 2 gives -(2^31 - 1).
  EXPECT_EQ(trov::read_se(b), -2147483647);

  // 32 zeros, a one, 32 zeros: 2^32 - 1, the largest 32-bit value.
  bytes_t const all = bytes_of_bits(std::string(32, '0') + "1" + std::string(32, '0'));
  bitstream_t c = plain(all);
  EXPECT_EQ(trov::read_ue(c), 0xFFFFFFFFu);
  EXPECT_EQ(c.tell(), 65u);
  bitstream_t d = plain(all);
  // An odd codeNum k stands for (k + 1) / 2. For 2^32 - 1 that is 2^31, one more than int32_t can
  // hold, so a code that is valid as ue(v) is refused as se(v).
  expect_failure([&] { trov::read_se(d); }, TROV_415,
                 "Invalid Exp-Golomb code: se(v) value above 2147483647");

  // The se(v) value 2^31 - 1 is codeNum 2^32 - 3: 31 zeros, 1, 30 ones, 0.
  bytes_t const top = bytes_of_bits(std::string(31, '0') + "1" + std::string(30, '1') + "0");
  bitstream_t e = plain(top);
  EXPECT_EQ(trov::read_se(e), 2147483647);
}

TEST(exp_golomb, value_above_32_bits_fails)
{
  // The last suffix bit makes the value 2^32 - 1 + 1 = 2^32, the first one that does not fit in 32
  // bits.
  bytes_t const bytes = bytes_of_bits(std::string(32, '0') + "1" + std::string(31, '0') + "1");
  bitstream_t is = plain(bytes);
  expect_failure([&] { trov::read_ue(is); }, TROV_415,
                 "Invalid Exp-Golomb code: value above 4294967295");
}

TEST(exp_golomb, more_than_32_leading_zeros_fails_without_scanning_on)
{
  bytes_t const zeros(1000, 0);
  bitstream_t is = plain(zeros);
  expect_failure([&] { trov::read_ue(is); }, TROV_415,
                 "Invalid Exp-Golomb code: more than 32 leading zero bits");
  // The 33rd zero already settles that the code is invalid, so the reader stops there and does not
  // run through the other 7967 bits.
  EXPECT_EQ(is.tell(), 33u);
  rbsp_bitstream_t r = rbsp(zeros);
  expect_failure([&] { trov::read_se(r); }, TROV_415,
                 "Invalid Exp-Golomb code: more than 32 leading zero bits");
}

TEST(exp_golomb, truncated_codes_fail_at_the_end)
{
  // In order: seven zeros and a one without suffix; eight zeros without a one; 24 zeros and a one
  // with 7 of 24 suffix bits; 18 zeros and a one with 13 of 18 suffix bits. Each is a legal
  // beginning, so the error is the end of the data and not an invalid code.
  for(bytes_t const& bytes : {bytes_t{0x01}, bytes_t{0x00},
                              bytes_t{0x00, 0x00, 0x00, 0x80},
                              bytes_t{0x00, 0x00, 0x3F, 0xFF}})
  {
    bitstream_t is = plain(bytes);
    expect_parse_error([&] { trov::read_ue(is); });
    rbsp_bitstream_t r = rbsp(bytes);
    expect_parse_error([&] { trov::read_se(r); });
  }
}

// -- RBSP reader ------------------------------------------------------------

TEST(rbsp_bitstream, emulation_prevention_byte_is_removed)
{
  bytes_t const bytes = {0x00, 0x00, 0x03, 0x01};
  rbsp_bitstream_t is = rbsp(bytes);
  EXPECT_EQ(all_bits(is), "000000000000000000000001");
  EXPECT_EQ(is.tell(), 24u);
  EXPECT_EQ(is.emulation_prevention_bytes(), 1u);
}

TEST(rbsp_bitstream, second_03_after_removed_one_is_payload)
{
  // Removing the first 03 restarts the count of zeros, so the second 03 no longer follows two
  // zeros and is kept.
  bytes_t const bytes = {0x00, 0x00, 0x03, 0x03};
  rbsp_bitstream_t is = rbsp(bytes);
  EXPECT_EQ(all_bits(is), "000000000000000000000011");
  EXPECT_EQ(is.emulation_prevention_bytes(), 1u);
}

TEST(rbsp_bitstream, 03_after_three_zeros_is_payload)
{
  // A 03 is removed after exactly two zeros, not after a longer run, so all 32 bits are payload
  // here.
  bytes_t const bytes = {0x00, 0x00, 0x00, 0x03};
  rbsp_bitstream_t is = rbsp(bytes);
  EXPECT_EQ(all_bits(is), "00000000000000000000000000000011");
  EXPECT_EQ(is.emulation_prevention_bytes(), 0u);
}

TEST(rbsp_bitstream, emulation_prevention_byte_at_the_end_ends_the_payload)
{
  // The 03 is dropped although no byte follows it, which leaves 16 payload bits.
  bytes_t const bytes = {0x00, 0x00, 0x03};
  rbsp_bitstream_t is = rbsp(bytes);
  EXPECT_EQ(all_bits(is), "0000000000000000");
  EXPECT_EQ(is.emulation_prevention_bytes(), 1u);
}

TEST(rbsp_bitstream, fixed_and_golomb_fields_across_removed_bytes)
{
  // Payload 00 00 01 00 00 02 FF escaped as 00 00 03 01 00 00 03 02 FF.
  bytes_t const bytes = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02, 0xFF};
  rbsp_bitstream_t is = rbsp(bytes);
  EXPECT_EQ(trov::read_bits(is, 12), 0u);
  EXPECT_EQ(trov::read_bits(is, 12), 1u);
  EXPECT_EQ(trov::read_bits(is, 20), 0u);
  EXPECT_EQ(trov::read_ue(is), 4u); // 0010 of 0x02, then the first 1 of 0xFF
  EXPECT_EQ(trov::read_bits(is, 7), 0x7Fu);
  EXPECT_EQ(is.emulation_prevention_bytes(), 2u);
  EXPECT_EQ(is.tell(), 56u);
}

TEST(rbsp_bitstream, golomb_code_spanning_a_removed_byte)
{
  // Payload 00 00 01 AB CD EF: 23 zeros, a one, then the 23 bits
  // 0xABCDEF >> 1.
  bytes_t const bytes = {0x00, 0x00, 0x03, 0x01, 0xAB, 0xCD, 0xEF};
  rbsp_bitstream_t is = rbsp(bytes);
  // A code with 23 leading zeros is worth 2^23 - 1 plus its suffix: 8388607 + 5629687 = 14018294.
  // Its length is 23 + 1 + 23 = 47 bits, which leaves the lowest bit of 0xEF for the read below.
  EXPECT_EQ(trov::read_ue(is), (1u << 23) - 1 + (0xABCDEFu >> 1));
  EXPECT_EQ(is.tell(), 47u);
  EXPECT_EQ(trov::read_bit(is), 1u);
}

TEST(rbsp_bitstream, bits_left_leaves_out_a_pending_emulation_prevention_byte)
{
  bytes_t const bytes = {0x00, 0x00, 0x03, 0x80};
  rbsp_bitstream_t is = rbsp(bytes);
  EXPECT_EQ(trov::bits_to_decode(is), 32u); // not reached yet
  trov::skip_bits(is, 16);
  // The next raw byte is now the 03. bits_to_decode looks ahead and leaves it out, giving 8, while
  // size() stays at 32 until a read passes the byte and lowers it to 24.
  EXPECT_EQ(trov::bits_to_decode(is), 8u);
  EXPECT_EQ(is.size(), 32u);
  EXPECT_EQ(trov::read_bits(is, 8), 0x80u);
  EXPECT_EQ(is.size(), 24u);
  EXPECT_EQ(is.tell(), is.size());
}

TEST(rbsp_bitstream, matches_plain_reader_over_independently_unescaped_bytes)
{
  std::mt19937 random(42);
  for(int round = 0; round != 300; ++round)
  {
    bytes_t const payload = trov_test::zero_heavy_payload(random, 1 + random() % 200);
    bytes_t const escaped = trov_test::reference_escape(payload);
    // Makes sure the two reference helpers undo each other before the reader is judged by them.
    ASSERT_EQ(trov_test::reference_unescape(escaped), payload);
    rbsp_bitstream_t r = rbsp(escaped);
    bitstream_t p = plain(payload);
    while(trov::bits_to_decode(p) != 0)
    {
      // Widths from 0 to 32, cut to what is left. A width of 0 moves neither reader, and the loop
      // simply draws again.
      uint32_t const n = std::min<uint32_t>(trov::bits_to_decode(p), random() % 33);
      ASSERT_EQ(trov::read_bits(r, n), trov::read_bits(p, n));
      ASSERT_EQ(r.tell(), p.tell());
    }
    EXPECT_EQ(trov::bits_to_decode(r), 0u);
    // Every byte that escaping added must have been counted as removed by the end of the payload.
    EXPECT_EQ(r.emulation_prevention_bytes(), escaped.size() - payload.size());
    expect_parse_error([&] { r.read_bit(); });
  }
}

// -- more_rbsp_data ---------------------------------------------------------

TEST(more_rbsp_data, trailing_bits_end_the_payload)
{
  // 0x80 is a stop bit and padding only. 0xC0 has a one bit of payload in front of its stop bit.
  bytes_t const stop = {0x80};
  bitstream_t a = plain(stop);
  EXPECT_FALSE(trov::more_rbsp_data(a));
  bytes_t const more = {0xC0};
  bitstream_t b = plain(more);
  EXPECT_TRUE(trov::more_rbsp_data(b));

  // 9 bits left: true without looking at them (they would read as a stop
  // bit and zeros).
  bytes_t const nine = {0x01, 0x00};
  bitstream_t c = plain(nine);
  trov::skip_bits(c, 7);
  EXPECT_TRUE(trov::more_rbsp_data(c));
  // The question must not consume anything, because callers go on to read from the same position.
  EXPECT_EQ(c.tell(), 7u);
}

TEST(more_rbsp_data, inside_the_last_byte)
{
  struct row_t
  {
    uint8_t last;
    uint32_t position;
    bool more;
  } const rows[] = {
    {0xB4, 5, false}, // 10110|100
    {0xB4, 4, true},  // 1011|0100
    {0xB5, 7, false}, // the stop bit is the last bit
    {0x01, 0, true},  // a zero before the stop bit is payload
    {0x00, 4, true},  // no stop bit at all: still data
  };
  for(auto const& row : rows)
  {
    // The full byte in front puts the tested position inside the last byte of a longer payload, so
    // position counts from bit 8.
    bytes_t const bytes = {0xFF, row.last};
    bitstream_t is = plain(bytes);
    trov::skip_bits(is, 8 + row.position);
    EXPECT_EQ(trov::more_rbsp_data(is), row.more)
      << int(row.last) << " at " << row.position;
  }
}

TEST(more_rbsp_data, nothing_left_is_a_missing_trailing_bits_error)
{
  bytes_t const bytes = {0x80};
  bitstream_t is = plain(bytes);
  trov::skip_bits(is, 8);
  // Without any bits left there is no stop bit, which makes the payload malformed. The function
  // therefore fails and does not answer false.
  expect_check([&] { trov::more_rbsp_data(is); }, TROV_415,
               "bits_to_decode(is) != 0 && \"Missing rbsp_trailing_bits\"",
               "trov::more_rbsp_data");
}

TEST(more_rbsp_data, rbsp_reader_sees_through_a_pending_emulation_prevention_byte)
{
  // The reader drops 00 00 03 whatever follows: the payload is 00 00 80,
  // whose last byte is the trailing bits alone.
  bytes_t const bytes = {0x00, 0x00, 0x03, 0x80};
  rbsp_bitstream_t is = rbsp(bytes);
  trov::skip_bits(is, 16);
  // Counting the pending 03 would leave 16 bits, more than a byte, and give true without a look at
  // them. Only the 8 bits of 0x80 count, and they are a stop bit and zeros.
  EXPECT_FALSE(trov::more_rbsp_data(is));

  // Payload 00 00 01: seven zero bits of payload before the stop bit.
  bytes_t const one = {0x00, 0x00, 0x03, 0x01};
  rbsp_bitstream_t o = rbsp(one);
  trov::skip_bits(o, 16);
  EXPECT_TRUE(trov::more_rbsp_data(o));
  trov::skip_bits(o, 7);
  EXPECT_FALSE(trov::more_rbsp_data(o));

  bytes_t const cut = {0x00, 0x00, 0x03};
  rbsp_bitstream_t c = rbsp(cut);
  trov::skip_bits(c, 16);
  // Once the pending 03 is left out nothing remains, so this is the missing trailing bits error
  // although one raw byte is still unread.
  expect_check([&] { trov::more_rbsp_data(c); }, TROV_415,
               "bits_to_decode(is) != 0 && \"Missing rbsp_trailing_bits\"",
               "trov::more_rbsp_data");
}

// -- copy_rbsp_stop_align ---------------------------------------------------

struct vector_sink_t final : trov::writer_policy_t
{
  void put_byte(uint8_t byte) override { bytes_.push_back(byte); }
  bytes_t bytes_;
};

TEST(copy_rbsp_stop_align, rewrites_trailing_bits_for_any_alignment)
{
  std::mt19937 random(3);
  for(int round = 0; round != 500; ++round)
  {
    // Input: skipped bits, payload bits, stop bit, zeros to the boundary.
    std::string skipped, payload, prefix;
    // The three lengths are drawn independently, so input and output stand at unrelated bit
    // offsets. With 3 skipped, 10 payload and 5 prefix bits the input needs two padding zeros (14
    // to 16), while the output is full at 5 + 10 + 1 = 16 and gets none. Copying the input's
    // padding along would give a wrong length.
    for(uint32_t i = random() % 20; i != 0; --i)
      skipped += random() % 2 ? '1' : '0';
    for(uint32_t i = random() % 120; i != 0; --i)
      payload += random() % 2 ? '1' : '0';
    for(uint32_t i = random() % 16; i != 0; --i)
      prefix += random() % 2 ? '1' : '0';
    std::string input = skipped + payload + "1";
    while(input.size() % 8 != 0)
      input += '0';
    std::string expected = prefix + payload + "1";
    while(expected.size() % 8 != 0)
      expected += '0';

    bytes_t const in = bytes_of_bits(input);
    bitstream_t is = plain(in);
    trov::skip_bits(is, static_cast<uint32_t>(skipped.size()));
    vector_sink_t sink;
    trov::bit_writer_t os(sink);
    for(char c : prefix)
      os.write_bit(c == '1');
    trov::copy_rbsp_stop_align(is, os);
    // The output must end on a byte boundary, so the sink holds the last byte in full when it is
    // compared next.
    ASSERT_EQ(os.tell(), expected.size());
    ASSERT_EQ(bits_of_bytes(sink.bytes_, expected.size()), expected)
      << "skipped " << skipped.size() << " payload " << payload.size()
      << " prefix " << prefix.size();
    // The input's trailing bits are left unread.
    EXPECT_EQ(trov::bits_to_decode(is),
              input.size() - skipped.size() - payload.size());
  }
}

TEST(copy_rbsp_stop_align, payload_without_stop_bit_fails)
{
  // The last byte is zero, so no stop bit ever shows up and every bit is copied as payload. The
  // call to more_rbsp_data at the end of the data then fails, which is why the check names that
  // function.
  bytes_t const in = {0x12, 0x00};
  bitstream_t is = plain(in);
  vector_sink_t sink;
  trov::bit_writer_t os(sink);
  expect_check([&] { trov::copy_rbsp_stop_align(is, os); }, TROV_415,
               "bits_to_decode(is) != 0 && \"Missing rbsp_trailing_bits\"",
               "trov::more_rbsp_data");
}

// -- Annex B scanners -------------------------------------------------------

uint8_t const* naive_begin(bytes_t const& b, std::size_t from)
{
  // Here i is the index of the 01 byte. Starting at from + 2 keeps both zeros at or behind from,
  // as the real scanner cannot see bytes before the pointer it is given.
  for(std::size_t i = from + 2; i < b.size(); ++i)
    if(b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0)
      return b.data() + i + 1;
  return end_of(b);
}

uint8_t const* naive_end(bytes_t const& b, std::size_t from)
{
  // Written as i + 3 <= size because size - 3 would wrap around for vectors shorter than three
  // bytes. A unit ends at 00 00 00 as well as at 00 00 01, hence <= 1.
  for(std::size_t i = from; i + 3 <= b.size(); ++i)
    if(b[i] == 0 && b[i + 1] == 0 && b[i + 2] <= 1)
      return b.data() + i;
  return end_of(b);
}

TEST(annexb, start_code_edge_cases)
{
  bytes_t const four = {0x00, 0x00, 0x00, 0x01, 0x65};
  // The extra leading zero of a four-byte start code is passed over, and the result points to the
  // byte behind the 01.
  EXPECT_EQ(trov::find_nal_unit_begin(begin_of(four), end_of(four)), four.data() + 4);
  bytes_t const three = {0x00, 0x00, 0x01, 0x65};
  EXPECT_EQ(trov::find_nal_unit_begin(begin_of(three), end_of(three)), three.data() + 3);
  bytes_t const one_zero = {0x00, 0x01, 0x65};
  EXPECT_EQ(trov::find_nal_unit_begin(begin_of(one_zero), end_of(one_zero)), end_of(one_zero));
  bytes_t const at_end = {0x00, 0x00, 0x01};
  // A start code with nothing behind it gives the same result as no start code at all: the end of
  // the range.
  EXPECT_EQ(trov::find_nal_unit_begin(begin_of(at_end), end_of(at_end)), end_of(at_end));
  EXPECT_EQ(trov::find_nal_unit_begin(nullptr, nullptr), nullptr);

  bytes_t const unit = {0x65, 0x88, 0x00, 0x00, 0x01};
  // The end is the first zero of the next start code, so the unit is 65 88.
  EXPECT_EQ(trov::find_nal_unit_end(begin_of(unit), end_of(unit)), unit.data() + 2);
  bytes_t const two = {0x65, 0x00, 0x00, 0x02};
  EXPECT_EQ(trov::find_nal_unit_end(begin_of(two), end_of(two)), end_of(two));
  bytes_t const zeros = {0x65, 0x00, 0x00, 0x00};
  // Trailing zeros do not belong to the unit: three in a row end it at the first one.
  EXPECT_EQ(trov::find_nal_unit_end(begin_of(zeros), end_of(zeros)), zeros.data() + 1);
  bytes_t const short_tail = {0x00, 0x00};
  // Two zeros at the end of the range are too few to decide on, so they stay part of the unit.
  EXPECT_EQ(trov::find_nal_unit_end(begin_of(short_tail), end_of(short_tail)), end_of(short_tail));
  bytes_t const escaped = {0x00, 0x00, 0x03, 0x01};
  EXPECT_EQ(trov::find_nal_unit_end(begin_of(escaped), end_of(escaped)), end_of(escaped));
}

TEST(annexb, scanners_match_a_naive_search)
{
  std::mt19937 random(11);
  for(int round = 0; round != 2000; ++round)
  {
    bytes_t bytes(random() % 64);
    for(auto& b : bytes)
    {
      // Half of the bytes are zero and a quarter are one, so that start codes and runs of zeros
      // turn up often in these short buffers.
      uint32_t const r = random() % 8;
      b = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(random());
    }
    // Goes up to and including size(), which also tests the empty range at the end.
    for(std::size_t from = 0; from <= bytes.size(); ++from)
    {
      uint8_t const* first = bytes.data() + from;
      ASSERT_EQ(trov::find_nal_unit_begin(first, end_of(bytes)), naive_begin(bytes, from));
      ASSERT_EQ(trov::find_nal_unit_end(first, end_of(bytes)), naive_end(bytes, from));
    }
  }
}

// -- Real streams -----------------------------------------------------------

struct nal_span_t
{
  // A half-open range that points into the stream passed to split_annexb, so that stream must
  // outlive it. The first byte is the NAL unit header.
  uint8_t const* first;
  uint8_t const* last;
};

std::vector<nal_span_t> split_annexb(bytes_t const& stream)
{
  std::vector<nal_span_t> nals;
  uint8_t const* last = end_of(stream);
  uint8_t const* p = trov::find_nal_unit_begin(begin_of(stream), last);
  while(p != last)
  {
    uint8_t const* end = trov::find_nal_unit_end(p, last);
    nals.push_back({p, end});
    // The search goes on from the end of the unit, because the zeros of the next start code begin
    // there. For 00 00 01 65 88 00 00 01 41 the first unit is bytes 3 to 4, the search resumes at
    // 5 and finds the second unit at 8.
    p = trov::find_nal_unit_begin(end, last);
  }
  return nals;
}

// Names the elements that close or align a payload. The trace check asks for more data before
// every other element, and these are exempt; the stop bit gets a check of its own.
bool is_trailing_field(std::string const& name)
{
  return name == "rbsp_stop_one_bit" || name == "rbsp_alignment_zero_bit" ||
         name == "cabac_alignment_one_bit" || name == "alignment_bit_equal_to_one" ||
         name == "alignment_bit_equal_to_zero";
}

// Reads one traced element with the reader: as a fixed-width field, ue(v) or
// se(v), whichever reads exactly its bits and gives its value. Returns false
// when none does.
bool read_traced(rbsp_bitstream_t& is, trov_test::traced_field_t const& field)
{
  uint32_t const length = static_cast<uint32_t>(field.bits_.size());
  // The raw bits first: emulation prevention must be gone at this position.
  {
    // Reading from a copy leaves the position in place for the attempts below.
    rbsp_bitstream_t copy = is;
    std::string bits;
    for(uint32_t i = 0; i != length; ++i)
      bits += copy.read_bit() ? '1' : '0';
    EXPECT_EQ(bits, field.bits_) << field.name_;
  }
  // Each attempt decodes from a copy and moves the real reader only when both value and length
  // match, so a failed attempt leaves no trace.
  auto attempt = [&](auto read) {
    rbsp_bitstream_t copy = is;
    try
    {
      int64_t const value = read(copy);
      if(value == field.value_ && copy.tell() - is.tell() == length)
      {
        is = copy;
        return true;
      }
    }
    catch(trov::exception const&)
    {
    }
    return false;
  };
  // The first match wins, and a match always consumes exactly the element's bits. For 011 the
  // fixed-width value is 3, ue(v) gives 2 and se(v) gives -1, so the traced value selects the
  // reading.
  return attempt([&](rbsp_bitstream_t& r) { return int64_t(trov::read_bits64(r, length)); }) ||
         attempt([](rbsp_bitstream_t& r) { return int64_t(trov::read_ue(r)); }) ||
         attempt([](rbsp_bitstream_t& r) { return int64_t(trov::read_se(r)); });
}

void check_against_trace(std::string const& codec, std::string const& format,
                         bool hevc)
{
  if(!trov_test::have_ffmpeg())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  bytes_t const stream = trov_test::ffmpeg_annexb(codec, format);
  // The lower limits here and below keep the test from passing on an almost empty stream or trace.
  ASSERT_GT(stream.size(), 1000u);
  auto const traced = trov_test::trace_headers(stream, format);
  auto const nals = split_annexb(stream);

  ASSERT_GT(traced.size(), 25u);
  // Units and traces are paired by index from here on, so a single unit split differently would
  // make every later comparison meaningless.
  ASSERT_EQ(nals.size(), traced.size());
  std::size_t fields = 0;
  std::size_t removed = 0;
  for(std::size_t i = 0; i != nals.size(); ++i)
  {
    SCOPED_TRACE("NAL unit " + std::to_string(i));
    auto const& trace = traced[i];
    // HEVC keeps the type in the six bits below the top bit, H.264 in the low five bits: 0x40
    // gives 32 for HEVC, 0x65 gives 5 for H.264.
    uint32_t const type = hevc ? (nals[i].first[0] >> 1) & 0x3f : nals[i].first[0] & 0x1f;
    auto type_field = std::find_if(trace.begin(), trace.end(), [](auto const& f) {
      return f.name_ == "nal_unit_type";
    });
    ASSERT_NE(type_field, trace.end());
    EXPECT_EQ(type, type_field->value_);

    // The whole unit, header included, so that positions match the trace.
    rbsp_bitstream_t is(nals[i].first, nals[i].last);
    // Stays true when the trace shows no stop bit. Then the traced elements end before the unit
    // does, and the check for the end of the payload is left out.
    bool slice = true;
    for(auto const& field : trace)
    {
      // Both positions count payload bits, so a removed byte that was missed or counted twice
      // shows up at the next element.
      ASSERT_EQ(is.tell(), field.position_) << field.name_;
      if(field.name_ == "rbsp_stop_one_bit")
      {
        // Must be asked before the stop bit is read, as the answer depends on that bit still being
        // ahead.
        EXPECT_FALSE(trov::more_rbsp_data(is));
        slice = false;
      }
      else if(!is_trailing_field(field.name_))
      {
        EXPECT_TRUE(trov::more_rbsp_data(is)) << field.name_;
      }
      ASSERT_TRUE(read_traced(is, field)) << field.name_ << " " << field.bits_
                                          << " = " << field.value_;
      ++fields;
    }
    if(!slice)
    {
      EXPECT_EQ(is.tell(), is.size()); // parameter sets and SEI end here
    }
    // Counts only the bytes the reader has passed, so for slices those in the untraced rest are
    // not included. The sum is printed and not checked.
    removed += is.emulation_prevention_bytes();
  }
  EXPECT_GT(fields, 500u);
  std::printf("%zu syntax elements, %zu emulation-prevention bytes\n", fields,
              removed);
}

TEST(real_stream, x264_nal_units_and_syntax_elements_match_ffmpeg)
{
  // The format name goes to both ffmpeg helpers, and the flag must agree with it because it
  // selects the layout of the NAL unit header.
  check_against_trace("libx264", "h264", false);
}

TEST(real_stream, x265_nal_units_and_syntax_elements_match_ffmpeg)
{
  check_against_trace("libx265", "hevc", true);
}

} // namespace
