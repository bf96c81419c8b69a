/*
 * Checks the boxes that describe track encryption by comparing written bytes with tables built by
 * hand from the field layouts, then reading them back through the views. `make_tenc` builds a
 * record, `tenc_payload_table` lays out the expected body, and `expect_same_tenc` compares the
 * record with the one read back. The `sinf` tests put such a box into `schi_` and check the tree
 * around it. Buffers are allocated from the size functions, so size and write are tested together.
 */
#include "mp4/mp4_writer_protection.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/mp4_test_media.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::make_fourcc;
using trov::tenc_t;
using trov::uint128_t;
using trov_test::box_bytes_t;
using trov_test::box_of;
using trov_test::make_box;

uint128_t const kid(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);

// Gives the 16 bytes in the order `write_uint128` stores them, so key ids and extended types in
// the expected tables follow the library's own byte order.
std::vector<uint8_t> bytes_of(uint128_t const& value)
{
  std::vector<uint8_t> out(16);
  trov::write_uint128(out.data(), value);
  return out;
}

// Writes into a buffer of exactly `size` bytes and checks that the write
// filled it and reported it.
template<typename Write>
std::vector<uint8_t> written(uint64_t size, Write&& write)
{
  std::vector<uint8_t> out(size);
  trov::memory_writer writer(out.data(), out.size());
  EXPECT_EQ(write(writer), size);
  EXPECT_EQ(writer.tell(), size);
  return out;
}

// Every record gets the same `kid`. `tenc_payload_table` relies on this, since it writes `kid` and
// not the key id of the record it is given.
tenc_t make_tenc(uint8_t version, uint8_t crypt, uint8_t skip,
                 uint8_t is_protected, uint8_t iv_size,
                 std::vector<uint8_t> constant_iv)
{
  tenc_t tenc(is_protected, iv_size, kid);
  tenc.version_ = version;
  tenc.crypt_byte_block_ = crypt;
  tenc.skip_byte_block_ = skip;
  // The size is taken before the move in the next line, because a moved-from vector no longer has
  // a dependable size.
  tenc.constant_iv_size_ = static_cast<uint8_t>(constant_iv.size());
  tenc.constant_iv_ = std::move(constant_iv);
  return tenc;
}

void expect_same_tenc(tenc_t const& a, tenc_t const& b)
{
  EXPECT_EQ(a.version_, b.version_);
  EXPECT_EQ(a.crypt_byte_block_, b.crypt_byte_block_);
  EXPECT_EQ(a.skip_byte_block_, b.skip_byte_block_);
  EXPECT_EQ(a.is_protected_, b.is_protected_);
  EXPECT_EQ(a.per_sample_iv_size_, b.per_sample_iv_size_);
  EXPECT_EQ(a.default_kid_, b.default_kid_);
  EXPECT_EQ(a.constant_iv_size_, b.constant_iv_size_);
  EXPECT_EQ(a.constant_iv_, b.constant_iv_);
}

// The TrackEncryptionBox of ISO/IEC 23001-7, field by field: version and
// flags 0, a reserved byte, then (version 0) a reserved byte or (version 1)
// crypt and skip byte blocks in one byte, protected flag, IV size, key id,
// and the constant IV only for protected tracks without per-sample IVs.
std::vector<uint8_t> tenc_payload_table(tenc_t const& t)
{
  box_bytes_t b;
  b.full(t.version_, 0).u8(0);
  // Each count has to fit in four bits. The pattern 2:8 gives (2 << 4) | 8 = 0x28, while version 0
  // keeps the byte at zero whatever the counts are.
  b.u8(t.version_ == 0 ? 0 : (t.crypt_byte_block_ << 4) | t.skip_byte_block_);
  b.u8(t.is_protected_).u8(t.per_sample_iv_size_).bytes(bytes_of(kid));
  if(t.is_protected_ && t.per_sample_iv_size_ == 0)
    b.u8(t.constant_iv_size_).bytes(t.constant_iv_);
  return b.get();
}

} // namespace

TEST(writer_protection, tenc_matches_the_common_encryption_and_piff_layouts)
{
  std::vector<uint8_t> const iv8 = { 1, 2, 3, 4, 5, 6, 7, 8 };
  std::vector<uint8_t> const iv16(16, 0xa5);
  struct case_t
  {
    char const* name;
    tenc_t tenc;
    uint64_t dash_size;
    uint64_t piff_size; // 0: the PIFF box is refused
  };
  // The 32 bytes are an 8-byte box header, 4 for version and flags, 4 single-byte fields and a
  // 16-byte key id. A constant IV adds a size byte and itself: 32 + 1 + 8 = 41, or 49 with 16
  // bytes. The `uuid` form is 16 longer for its extended type, which gives 48 and 57.
  case_t const cases[] = {
    { "not protected", make_tenc(0, 0, 0, 0, 0, {}), 32, 48 },
    { "cenc, 8-byte IVs", make_tenc(0, 0, 0, 1, 8, {}), 32, 48 },
    { "cenc, 16-byte IVs", make_tenc(0, 0, 0, 1, 16, {}), 32, 48 },
    { "constant 8-byte IV", make_tenc(0, 0, 0, 1, 0, iv8), 41, 57 },
    { "cbcs pattern 1:9, constant IV", make_tenc(1, 1, 9, 1, 0, iv16), 49, 0 },
    { "cens pattern 2:8, 8-byte IVs", make_tenc(1, 2, 8, 1, 8, {}), 32, 0 },
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A wrong size ends the test here, before the same number is used to allocate the buffer for
    // `dash_tenc_write`.
    ASSERT_EQ(trov::dash_tenc_size(c.tenc), c.dash_size);
    std::vector<uint8_t> const dash = trov::dash_tenc_to_bin(c.tenc);
    EXPECT_EQ(dash, make_box("tenc", tenc_payload_table(c.tenc)));
    // `dash_tenc_to_bin` and `dash_tenc_write` are separate entry points and must give the same
    // bytes.
    EXPECT_EQ(dash, written(c.dash_size, [&](auto& w) {
      return trov::dash_tenc_write(c.tenc, w);
    }));
    trov::tenc_i const view(box_of(dash));
    EXPECT_FALSE(view.is_uuid());
    // This also covers fields that are not in the box: with per-sample IVs the record read back
    // must have a constant IV size of 0 and an empty vector.
    expect_same_tenc(tenc_t(view), c.tenc);

    if(c.piff_size == 0)
    {
      // The PIFF layout below has no place for the crypt and skip counts, so a version 1 record
      // must fail the check instead of losing them.
      trov::test::expect_check([&] { trov::piff_tenc_to_bin(c.tenc); },
                               TROV_500, "tenc.version_ == 0",
                               "trov::piff_tenc_to_bin");
      continue;
    }
    ASSERT_EQ(trov::piff_tenc_size(c.tenc), c.piff_size);
    std::vector<uint8_t> const piff = trov::piff_tenc_to_bin(c.tenc);
    // PIFF 1.1 TrackEncryptionBox: extended type, version and flags, 24-bit
    // algorithm id (1 for AES-CTR when protected), IV size, key id.
    box_bytes_t piff_table;
    piff_table.bytes(bytes_of(trov::mp4_uuid_tenc)).full(0, 0);
    piff_table.u24(c.tenc.is_protected_ ? 1 : 0).u8(c.tenc.per_sample_iv_size_);
    piff_table.bytes(bytes_of(kid));
    if(c.tenc.is_protected_ && c.tenc.per_sample_iv_size_ == 0)
      piff_table.u8(c.tenc.constant_iv_size_).bytes(c.tenc.constant_iv_);
    EXPECT_EQ(piff, make_box("uuid", piff_table));
    trov::tenc_i const piff_view(box_of(piff));
    EXPECT_TRUE(piff_view.is_uuid());
    expect_same_tenc(tenc_t(piff_view), c.tenc);
  }
}

TEST(writer_protection, tenc_version_1_carries_crypt_and_skip_in_its_sixth_body_byte)
{
  std::vector<uint8_t> const box =
    trov::dash_tenc_to_bin(make_tenc(1, 1, 9, 1, 16, {}));
  // 8 skips the box header and 5 skips version, flags and the reserved byte.
  EXPECT_EQ(box[8 + 5], 0x19);
}

TEST(writer_protection, a_constant_iv_that_disagrees_with_its_size_fails_the_size_check)
{
  tenc_t tenc = make_tenc(0, 0, 0, 1, 0, { 1, 2, 3, 4, 5, 6, 7, 8 });
  // `constant_iv_size_` still says 8 while the vector now holds 7 bytes, so a size taken from one
  // and bytes taken from the other differ by one.
  tenc.constant_iv_.pop_back();
  std::vector<uint8_t> out(trov::dash_tenc_size(tenc));
  trov::memory_writer writer(out.data(), out.size());
  trov::test::expect_check([&] { trov::dash_tenc_write(tenc, writer); },
                           TROV_500, "dash_tenc_size(tenc) == atom_size",
                           "trov::dash_tenc_write");
}

TEST(writer_protection, sinf_round_trips_through_its_views)
{
  trov::ftyp_t const brands;
  tenc_t const tenc = make_tenc(1, 1, 9, 1, 0, std::vector<uint8_t>(16, 7));
  trov::sinf_t sinf;
  sinf.original_format_ = make_fourcc("avc1");
  sinf.schm_ = trov::schm_t(make_fourcc("cbcs"), 1, 0);
  sinf.schi_ = trov::dash_tenc_to_bin(tenc);

  uint64_t const size = trov::sinf_size(brands, sinf);
  // 48 is 8 for the `sinf` header, 12 for `frma`, 20 for `schm` and 8 for the `schi` header.
  // `schi_` holds a complete `tenc` box, header included.
  ASSERT_EQ(size, 48 + sinf.schi_.size());
  std::vector<uint8_t> const box =
    written(size, [&](auto& w) { return trov::sinf_write(brands, sinf, w); });

  // ISO/IEC 14496-12 layout: frma, schm (version 0, flags 0), schi.
  std::vector<uint8_t> const expected = make_box(
    "sinf",
    trov_test::concat({ make_box("frma", box_bytes_t().fourcc("avc1")),
                        make_box("schm", box_bytes_t().full(0, 0).fourcc("cbcs").u32(0x00010000)),
                        make_box("schi", sinf.schi_) }));
  EXPECT_EQ(box, expected);

  trov::sinf_i const view(box_of(box));
  trov::sinf_t const back(view);
  EXPECT_EQ(back.original_format_, sinf.original_format_);
  EXPECT_EQ(back.schm_.scheme_type_, sinf.schm_.scheme_type_);
  // Both versions come from one 32-bit field, 0x00010000 in the table above: major in the upper 16
  // bits, minor in the lower.
  EXPECT_EQ(back.schm_.major_version_, 1u);
  EXPECT_EQ(back.schm_.minor_version_, 0u);
  EXPECT_EQ(back.schi_, sinf.schi_);
  trov::schi_i const schi(*view.schi_);
  // The iterator is dereferenced in the next line, so a missing `tenc` has to stop the test here.
  ASSERT_NE(schi.tenc_, schi.end());
  expect_same_tenc(tenc_t(trov::tenc_i(*schi.tenc_)), tenc);
}

TEST(writer_protection, schm_with_a_uri_sets_flag_1_and_ends_the_uri_with_zero)
{
  trov::ftyp_t const brands;
  trov::sinf_t sinf;
  sinf.original_format_ = make_fourcc("mp4a");
  sinf.schm_ = trov::schm_t(make_fourcc("piff"), 1, 1);
  sinf.schm_.scheme_uri_ = "urn:test";
  sinf.schi_ = trov::piff_tenc_to_bin(make_tenc(0, 0, 0, 1, 8, {}));

  uint64_t const size = trov::sinf_size(brands, sinf);
  // The extra 9 bytes are the eight characters of `urn:test` and the closing zero.
  ASSERT_EQ(size, 48 + sinf.schi_.size() + 9);
  std::vector<uint8_t> const box =
    written(size, [&](auto& w) { return trov::sinf_write(brands, sinf, w); });
  std::vector<uint8_t> const schm = make_box(
    "schm", box_bytes_t().full(0, 1).fourcc("piff").u16(1).u16(1).cstr("urn:test"));
  // `schm` starts at offset 20, after the 8-byte `sinf` header and the 12-byte `frma` box.
  EXPECT_EQ(std::vector<uint8_t>(box.begin() + 20, box.begin() + 20 + schm.size()), schm);

  trov::sinf_t const back{ trov::sinf_i(box_of(box)) };
  EXPECT_EQ(back.schm_.scheme_type_, make_fourcc("piff"));
  EXPECT_EQ(back.schi_, sinf.schi_);
}
