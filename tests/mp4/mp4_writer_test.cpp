/*
 * Tests the basic pieces of box writing: brand records, the file type box with and without
 * padding, integers of variable width, string boxes, and the check that a box's size function
 * agrees with its write function. Most tests write through `written`, which supplies a buffer of
 * the stated size and expects it to be filled exactly. The failing cases use a larger buffer of
 * their own, so that the expected exception does not depend on running out of room.
 */
#include "mp4/mp4_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_writer_test_util.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using trov::make_fourcc;

using trov_test::written;

trov::ftyp_t iso6_dash()
{
  trov::ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("iso6"), 0);
  ftyp.add_compatible_brand(make_fourcc("iso6"));
  ftyp.add_compatible_brand(make_fourcc("dash"));
  // The repeated brand is deliberate: the list must still hold `dash` once.
  ftyp.add_compatible_brand(make_fourcc("dash"));
  return ftyp;
}

// A box whose size function disagrees with what it writes by `error`.
uint64_t bad_box_size(int error) { return 12 + error; }
uint64_t bad_box_write(trov::memory_writer& writer, int error)
{
  uint64_t const start = trov::begin_atom(make_fourcc("test"), writer);
  writer.write_u32(7);
  // The third argument is also used as text: the failure message quotes the size call as written
  // here. The macro declares `atom_size`, which the next line returns.
  TROV_END_ATOM(writer, start, bad_box_size(error));
  return atom_size;
}

} // namespace

TEST(mp4_writer, brands_are_listed_once_and_the_major_brand_counts)
{
  trov::ftyp_t const ftyp = iso6_dash();
  EXPECT_EQ(ftyp.compatible_brands_,
            (std::vector<uint32_t>{ make_fourcc("iso6"), make_fourcc("dash") }));
  EXPECT_TRUE(ftyp.has_brand(make_fourcc("dash")));
  EXPECT_FALSE(ftyp.has_brand(make_fourcc("piff")));

  trov::ftyp_t major_only;
  // Set directly, without adding a compatible brand, so `has_brand` can find it only by looking at
  // the major brand as well.
  major_only.major_brand_ = make_fourcc("isml");
  EXPECT_TRUE(major_only.has_brand(make_fourcc("isml")));
}

TEST(mp4_writer, ftyp_bytes_and_padding_to_64)
{
  trov::ftyp_t const ftyp = iso6_dash();
  // 24 is an 8-byte header, the major brand, its version and two compatible brands of 4 bytes
  // each. Padding adds a `free` box of 64 - 24 = 40 bytes.
  ASSERT_EQ(trov::ftyp_size(ftyp, false), 24u);
  ASSERT_EQ(trov::ftyp_size(ftyp, true), 64u);

  auto const plain = written(24, [&](auto& w) {
    EXPECT_EQ(trov::ftyp_write(ftyp, w, false), 24u);
  });
  std::vector<uint8_t> const expected = {
    0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', '6', 0, 0, 0, 0,
    'i', 's', 'o', '6', 'd', 'a', 's', 'h' };
  EXPECT_EQ(plain, expected);

  auto const padded = written(64, [&](auto& w) {
    EXPECT_EQ(trov::styp_write(ftyp, w), 64u);
  });
  EXPECT_EQ(std::string(padded.begin() + 4, padded.begin() + 8), "styp");
  EXPECT_EQ(trov::read_32(padded.data() + 24), 40u);
  EXPECT_EQ(std::string(padded.begin() + 28, padded.begin() + 32), "free");
  EXPECT_EQ(std::string(padded.begin() + 32, padded.begin() + 46), "KVX by Brakkel");
  for(std::size_t i = 46; i != 64; ++i)
    EXPECT_EQ(padded[i], 0u) << i;
}

TEST(mp4_writer, padded_size_for_every_brand_count_is_the_next_multiple_of_64)
{
  trov::ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("isom"), 512);
  for(uint32_t n = 0; n != 40; ++n)
  {
    uint64_t const size = trov::ftyp_size(ftyp, true);
    EXPECT_EQ(size % 64, 0u);
    // The `free` box needs its 8-byte header and 14 bytes of text. With six compatible brands the
    // plain box is 40 bytes and 40 + 22 = 62 fits in 64; a seventh makes it 66, so the size moves
    // on to 128.
    EXPECT_GT(size, trov::ftyp_size(ftyp, false) + 8 + 14);
    written(size, [&](auto& w) { trov::ftyp_write(ftyp, w, true); });
    // Adding `n + 1` makes each brand new; a repeated one would be dropped and the box would not
    // grow.
    ftyp.add_compatible_brand(make_fourcc("aaaa") + n + 1);
  }
}

TEST(mp4_writer, uint_bytes_of_each_width)
{
  struct
  {
    unsigned n;
    std::vector<uint8_t> bytes;
  } const cases[] = {
    { 0, {} },
    { 1, { 0x08 } },
    { 2, { 0x07, 0x08 } },
    { 3, { 0x06, 0x07, 0x08 } },
    { 4, { 0x05, 0x06, 0x07, 0x08 } },
    { 8, { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08 } },
  };
  for(auto const& c : cases)
  {
    auto const out = written(c.n, [&](auto& w) {
      // The value has a different digit in each byte, which shows that the low `n` bytes are
      // written, highest first. Width 0 writes nothing.
      trov::write_uint_bytes(w, c.n, 0x0102030405060708);
    });
    EXPECT_EQ(out, c.bytes) << c.n;
  }
  for(unsigned n : { 5u, 6u, 7u, 9u })
  {
    std::vector<uint8_t> out(16);
    trov::memory_writer writer(out.data(), out.size());
    try
    {
      trov::write_uint_bytes(writer, n, 1);
      // Reached only if the unsupported width was accepted.
      ADD_FAILURE() << n;
    }
    catch(std::runtime_error const& e)
    {
      EXPECT_STREQ(e.what(), "write_bytes");
    }
  }
}

TEST(mp4_writer, boxstring_has_no_terminating_zero)
{
  auto const out = written(trov::boxstring_size("hi"), [](auto& w) {
    trov::boxstring_write(make_fourcc("payl"), "hi", w);
  });
  EXPECT_EQ(out, (std::vector<uint8_t>{ 0, 0, 0, 10, 'p', 'a', 'y', 'l', 'h', 'i' }));
}

TEST(mp4_writer, size_and_write_that_disagree_fail_naming_the_size_call)
{
  // With no error the box is 8 + 4 = 12 bytes and passes, which shows that the failures below come
  // from the size difference alone.
  written(12, [](auto& w) { EXPECT_EQ(bad_box_write(w, 0), 12u); });
  for(int error : { -1, 1 })
  {
    std::vector<uint8_t> out(16);
    trov::memory_writer writer(out.data(), out.size());
    try
    {
      bad_box_write(writer, error);
      ADD_FAILURE() << error;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_500);
      EXPECT_NE(std::string(e.what()).find("bad_box_size(error) == atom_size"),
                std::string::npos) << e.what();
      // The size field still reads 0, so it may be filled in only after the check has passed.
      EXPECT_EQ(trov::read_32(out.data()), 0u) << "size patched after a failed check";
    }
  }
}
