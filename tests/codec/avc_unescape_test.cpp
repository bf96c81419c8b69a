#include "codec/avc_parameter_sets.h"

#include "core/mp4_annexb_test_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace trov_test;

constexpr std::size_t guard_size = 64;
constexpr uint8_t guard = 0xa5;

struct unescaped_t
{
  bytes_t bytes;
  uint32_t zero_count;
};

// Unescapes the pieces one after the other into a buffer of exactly the
// room the contract asks for, followed by guard bytes that must stay as
// they are.
unescaped_t unescape(bytes_t const& in, std::vector<std::size_t> const& cuts,
                     uint32_t zero_count)
{
  bytes_t out(in.size() + guard_size, guard);
  uint8_t* o = out.data();
  std::size_t from = 0;
  for(std::size_t cut : cuts)
  {
    o = trov::remove_emulation_prevention(o, in.data() + from,
                                          in.data() + cut, zero_count);
    from = cut;
  }
  o = trov::remove_emulation_prevention(o, in.data() + from,
                                        in.data() + in.size(), zero_count);
  for(std::size_t i = in.size(); i != out.size(); ++i)
    EXPECT_EQ(out[i], guard) << "written past the room at " << i;
  out.resize(static_cast<std::size_t>(o - out.data()));
  return {out, zero_count};
}

// The count of zero bytes ending `bytes`.
uint32_t trailing_zeros(bytes_t const& bytes)
{
  uint32_t n = 0;
  for(auto i = bytes.rbegin(); i != bytes.rend() && *i == 0; ++i)
    ++n;
  return n;
}

TEST(AvcUnescape, EdgeCasesAndCarriedCount)
{
  struct row_t
  {
    uint32_t zeros_in;
    char const* in;
    char const* out;
    uint32_t zeros_out;
  };
  for(row_t const& r : {
        row_t{0, "", "", 0},
        row_t{5, "", "", 5},
        row_t{0, "000003", "0000", 0},
        row_t{0, "03000003", "030000", 0},
        row_t{0, "00000304", "000004", 0},   // a byte above 3 after it
        row_t{0, "000003ff", "0000ff", 0},
        row_t{0, "00000003", "00000003", 0}, // three zeros: kept
        row_t{0, "0000000003", "0000000003", 0},
        row_t{0, "00000303", "000003", 0},   // the second 03 is kept
        row_t{0, "000003000003", "00000000", 0},
        row_t{0, "0000030003", "00000003", 0},
        row_t{0, "0000030000", "00000000", 2},
        row_t{0, "110000", "110000", 2},
        row_t{2, "03", "", 0},               // the 03 of a split escape
        row_t{2, "0311", "11", 0},
        row_t{1, "0003", "00", 0},
        row_t{3, "03", "03", 0},
        row_t{2, "0003", "0003", 0},
        row_t{5, "0000", "0000", 7},
        row_t{2, "11", "11", 0},
      })
  {
    bytes_t const in = bytes_of_hex(r.in);
    unescaped_t const got = unescape(in, {}, r.zeros_in);
    EXPECT_EQ(hex_of_bytes(got.bytes), r.out) << r.in << " " << r.zeros_in;
    EXPECT_EQ(got.zero_count, r.zeros_out) << r.in << " " << r.zeros_in;
  }
}

// Every pattern at every position of buffers long enough for the block scan,
// so that it falls at the start, across each block boundary and at the end.
TEST(AvcUnescape, PatternsAtEveryPosition)
{
  std::mt19937 random(7);
  for(char const* hex : {"000003", "00000003", "0000030003", "00000303",
                         "00000304", "000003000003", "0000", "00"})
  {
    bytes_t const pattern = bytes_of_hex(hex);
    for(std::size_t size : {std::size_t(130), std::size_t(300)})
    {
      for(std::size_t at = 0; at + pattern.size() <= size; ++at)
      {
        bytes_t in(size);
        for(uint8_t& b : in)
          b = static_cast<uint8_t>(0x10 + random() % 0xf0);
        std::copy(pattern.begin(), pattern.end(), in.begin() + at);
        unescaped_t const got = unescape(in, {}, 0);
        ASSERT_EQ(got.bytes, reference_unescape(in)) << hex << " at " << at;
        ASSERT_EQ(got.zero_count, trailing_zeros(in)) << hex << " at " << at;
      }
    }
  }
}

// Random bytes, dense in zeros and small values, unescaped whole and in
// random pieces, against the byte-at-a-time reference.
TEST(AvcUnescape, AgreesWithTheReferenceOnRandomInput)
{
  std::mt19937 random(2024);
  for(int round = 0; round != 3000; ++round)
  {
    std::size_t const size = random() % (round % 10 == 0 ? 5000 : 600);
    uint32_t const small = 2 + random() % 14; // one byte in `small` is <= 3
    bytes_t in(size);
    for(uint8_t& b : in)
      b = random() % small == 0 ? static_cast<uint8_t>(random() % 4)
        : random() % 3 == 0     ? 0
                                : static_cast<uint8_t>(random());
    bytes_t const expected = reference_unescape(in);

    unescaped_t const whole = unescape(in, {}, 0);
    ASSERT_EQ(whole.bytes, expected) << "round " << round;
    ASSERT_EQ(whole.zero_count, trailing_zeros(in)) << "round " << round;

    std::vector<std::size_t> cuts;
    for(std::size_t at = 0; size != 0 && at < size;)
    {
      at += random() % (random() % 2 == 0 ? 8 : 400);
      if(at < size)
        cuts.push_back(at);
    }
    unescaped_t const pieces = unescape(in, cuts, 0);
    ASSERT_EQ(pieces.bytes, expected) << "round " << round;
    ASSERT_EQ(pieces.zero_count, whole.zero_count) << "round " << round;
  }
}

} // namespace
