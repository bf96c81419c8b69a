/*
 * Checks the writers for MP4 encryption boxes from three sides: their bytes are compared with
 * tables built field by field, the boxes are parsed back through the reading views, and the last
 * test has mp4box read them. Samples start as cenc_sample_auxiliary_data_format_t values, aux_info
 * serialises them into a sample_aux_info_t, and the senc, saiz and saio writers take that record.
 * Sizes come first throughout: a size function fixes the buffer, then the write must fill exactly
 * that many bytes. Refusals are tested by the failing expression and the function that reports it.
 * The tests share only the constant key id and the helpers, so they can run in any order.
 */
#include "mp4/entry/mp4_writer_protection.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/mp4_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::box_bytes_t;
using trov_test::box_of;
using trov_test::make_box;

// The sixteen bytes 01 to 10 (hex) all differ, so a key id that is shifted, swapped or cut short
// cannot compare equal.
uint128_t const kid(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);

// Gives the 16-byte form used in the expected tables. Callers that need a shorter IV cut it from
// the front of this result.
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
  // The returned count and the writer position are checked separately, since a writer could move
  // correctly yet report a wrong size. EXPECT is used because a function that returns a value
  // cannot contain ASSERT; after a mismatch the buffer is still returned for comparison.
  EXPECT_EQ(write(writer), size);
  EXPECT_EQ(writer.tell(), size);
  return out;
}

// Builds a track encryption record for the shared key id. The constant IV's size field is derived
// from the vector, so the two agree unless a test changes one afterwards.
tenc_t make_tenc(uint8_t version, uint8_t crypt, uint8_t skip,
                 uint8_t is_protected, uint8_t iv_size,
                 std::vector<uint8_t> constant_iv)
{
  tenc_t tenc(is_protected, iv_size, kid);
  tenc.version_ = version;
  tenc.crypt_byte_block_ = crypt;
  tenc.skip_byte_block_ = skip;
  // The size has to be read before the next line moves the vector away.
  tenc.constant_iv_size_ = static_cast<uint8_t>(constant_iv.size());
  tenc.constant_iv_ = std::move(constant_iv);
  return tenc;
}

// Compares field by field with EXPECT, so one run reports every field that differs and not just
// the first.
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
  // The crypt count takes the high four bits and the skip count the low four: 1 and 9 give 0x19.
  // Version 0 writes zero here whatever the two fields hold.
  b.u8(t.version_ == 0 ? 0 : (t.crypt_byte_block_ << 4) | t.skip_byte_block_);
  // Takes the shared key id and not t.default_kid_, so the table fits only records that carry that
  // key, as those from make_tenc do.
  b.u8(t.is_protected_).u8(t.per_sample_iv_size_).bytes(bytes_of(kid));
  // The constant IV is preceded by its own size byte, so an 8-byte IV adds 9 bytes and a 16-byte
  // one adds 17.
  if(t.is_protected_ && t.per_sample_iv_size_ == 0)
    b.u8(t.constant_iv_size_).bytes(t.constant_iv_);
  return b.get();
}

} // namespace

// Runs each record through both box forms: size, bytes against the table, then a read back. PIFF
// has no place for the version 1 pattern, so those records must be refused there.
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
  // A plain tenc is 8 header bytes, 4 for version and flags, 4 single-byte fields and a 16-byte
  // key id: 32. The PIFF form adds a 16-byte extended type, giving 48. Constant IVs add their size
  // byte and data: 32 + 1 + 8 = 41, 48 + 1 + 8 = 57 and 32 + 1 + 16 = 49.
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
    ASSERT_EQ(trov::dash_tenc_size(c.tenc), c.dash_size);
    std::vector<uint8_t> const dash = trov::dash_tenc_to_bin(c.tenc);
    EXPECT_EQ(dash, make_box("tenc", tenc_payload_table(c.tenc)));
    // The box from the _to_bin call must equal what the streaming writer puts into a buffer of the
    // tabled size, so the two entry points cannot drift apart.
    EXPECT_EQ(dash, written(c.dash_size, [&](auto& w) {
      return trov::dash_tenc_write(c.tenc, w);
    }));
    // The same view type reads both forms; is_uuid tells which one it was given, false here and
    // true for the PIFF box below.
    trov::tenc_i const view(box_of(dash));
    EXPECT_FALSE(view.is_uuid());
    expect_same_tenc(tenc_t(view), c.tenc);

    if(c.piff_size == 0)
    {
      // A version 1 record must fail the version check inside piff_tenc_to_bin. The rest of the
      // loop body then does not apply to it.
      trov_test::expect_check([&] { trov::piff_tenc_to_bin(c.tenc); },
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
  // Skips the 8-byte box header, then 4 bytes of version and flags and 1 reserved byte. The value
  // is (1 << 4) | 9 = 0x19, written as a literal so that the test does not depend on the table
  // helper.
  EXPECT_EQ(box[8 + 5], 0x19);
}

TEST(writer_protection, a_constant_iv_that_disagrees_with_its_size_fails_the_size_check)
{
  tenc_t tenc = make_tenc(0, 0, 0, 1, 0, { 1, 2, 3, 4, 5, 6, 7, 8 });
  // Shortens the vector after make_tenc has stored its size: constant_iv_size_ still says 8 while
  // 7 bytes remain. The bytes written then no longer add up to the size computed beforehand, and
  // the writer's closing comparison has to catch it.
  tenc.constant_iv_.pop_back();
  std::vector<uint8_t> out(trov::dash_tenc_size(tenc));
  trov::memory_writer writer(out.data(), out.size());
  trov_test::expect_check([&] { trov::dash_tenc_write(tenc, writer); },
                           TROV_500, "dash_tenc_size(tenc) == atom_size",
                           "trov::dash_tenc_write");
}

// Writes a complete sinf, compares it with nested expected boxes, then parses it back down to the
// tenc inside schi.
TEST(writer_protection, sinf_round_trips_through_its_views)
{
  trov::ftyp_t const brands;
  tenc_t const tenc = make_tenc(1, 1, 9, 1, 0, std::vector<uint8_t>(16, 7));
  trov::sinf_t sinf;
  sinf.original_format_ = make_fourcc("avc1");
  sinf.schm_ = trov::schm_t(make_fourcc("cbcs"), 1, 0);
  // schi_ holds the finished tenc box as bytes, header included; the sinf writer only wraps it in
  // a schi box.
  sinf.schi_ = trov::dash_tenc_to_bin(tenc);

  uint64_t const size = trov::sinf_size(brands, sinf);
  // The fixed part is 8 for the sinf header, 12 for frma, 20 for schm without a URI and 8 for the
  // schi header, 48 in total. With this 49-byte tenc the sinf is 97 bytes long.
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
  // The single 32-bit value 0x00010000 in the box splits into major version 1 in the upper half
  // and minor version 0 in the lower.
  EXPECT_EQ(back.schm_.major_version_, 1u);
  EXPECT_EQ(back.schm_.minor_version_, 0u);
  EXPECT_EQ(back.schi_, sinf.schi_);
  trov::schi_i const schi(*view.schi_);
  // Must stop the test when no tenc is found, because the next line dereferences the iterator.
  ASSERT_NE(schi.tenc_, schi.end());
  expect_same_tenc(tenc_t(trov::tenc_i(*schi.tenc_)), tenc);
}

// Covers the optional URI of schm, and a schi that carries the PIFF uuid form of the encryption
// box in place of a tenc.
TEST(writer_protection, schm_with_a_uri_sets_flag_1_and_ends_the_uri_with_zero)
{
  trov::ftyp_t const brands;
  trov::sinf_t sinf;
  sinf.original_format_ = make_fourcc("mp4a");
  sinf.schm_ = trov::schm_t(make_fourcc("piff"), 1, 1);
  sinf.schm_.scheme_uri_ = "urn:test";
  sinf.schi_ = trov::piff_tenc_to_bin(make_tenc(0, 0, 0, 1, 8, {}));

  uint64_t const size = trov::sinf_size(brands, sinf);
  // The URI adds 9 bytes: the 8 characters of urn:test and the terminating zero.
  ASSERT_EQ(size, 48 + sinf.schi_.size() + 9);
  std::vector<uint8_t> const box =
    written(size, [&](auto& w) { return trov::sinf_write(brands, sinf, w); });
  std::vector<uint8_t> const schm = make_box(
    "schm", box_bytes_t().full(0, 1).fourcc("piff").u16(1).u16(1).cstr("urn:test"));
  // The schm starts at byte 20, after the 8-byte sinf header and the 12-byte frma. Only this slice
  // is compared, since the other test covers the rest of the layout.
  EXPECT_EQ(std::vector<uint8_t>(box.begin() + 20, box.begin() + 20 + schm.size()), schm);

  trov::sinf_t const back{ trov::sinf_i(box_of(box)) };
  EXPECT_EQ(back.schm_.scheme_type_, make_fourcc("piff"));
  EXPECT_EQ(back.schi_, sinf.schi_);
}

namespace {

// Makes one sample's IV and sub-sample list. The IV is held as 16 bytes whatever size is written
// later; a smaller IV size keeps only the leading bytes.
cenc_sample_auxiliary_data_format_t make_aux(uint64_t high, uint64_t low,
                                             std::vector<trov::senc_t::subsample_t> subsamples)
{
  cenc_sample_auxiliary_data_format_t aux;
  aux.iv_ = uint128_t(high, low);
  aux.subsamples_ = std::move(subsamples);
  return aux;
}

// Serialises each sample's auxiliary information the way a fragment
// builder does, into the record the senc, saiz and saio writers take.
sample_aux_info_t aux_info(std::vector<cenc_sample_auxiliary_data_format_t> const& samples,
                           uint32_t iv_size, uint32_t flags)
{
  sample_aux_info_t info;
  info.senc_version_flags_ = flags;
  for(auto const& s : samples)
  {
    // Going through written() also checks, for each sample, that size() and write() agree for this
    // IV size and these flags. The result is one byte vector per sample, whose length is what saiz
    // later records.
    info.samples_.push_back(written(s.size(iv_size, flags), [&](auto& w) {
      return s.write(w, iv_size, flags);
    }));
  }
  return info;
}

// The sample-encryption box body of ISO/IEC 23001-7 built field by field:
// version and flags, sample count, then per sample the IV and, with flag
// 0x2, the sub-sample count and (clear 16-bit, protected 32-bit) pairs.
std::vector<uint8_t> senc_body_table(std::vector<cenc_sample_auxiliary_data_format_t> const& samples,
                                     uint32_t iv_size, uint32_t flags)
{
  box_bytes_t b;
  b.full(0, flags).u32(static_cast<uint32_t>(samples.size()));
  for(auto const& s : samples)
  {
    std::vector<uint8_t> const iv = bytes_of(s.iv_);
    // Keeps the first iv_size bytes. With size 0 nothing is added, and the entry starts directly
    // with its sub-sample count.
    b.bytes(std::vector<uint8_t>(iv.begin(), iv.begin() + iv_size));
    if(flags & 2)
    {
      b.u16(static_cast<uint32_t>(s.subsamples_.size()));
      for(auto const& sub : s.subsamples_)
        b.u16(sub.clear_bytes_).u32(sub.protected_bytes_);
    }
  }
  return b.get();
}

// Builds an ftyp with the given compatible brands, which the writers and write_moof use to choose
// between forms. Each string needs at least four characters, because read_32 takes four bytes from
// it.
trov::ftyp_t brands_of(std::vector<char const*> const& brands)
{
  trov::ftyp_t ftyp;
  for(char const* brand : brands)
    ftyp.add_compatible_brand(trov::read_32(reinterpret_cast<uint8_t const*>(brand)));
  return ftyp;
}

} // namespace

// Writes the same samples as a senc and as a PIFF uuid box for five combinations of IV size and
// flags, then reads both back entry by entry.
TEST(writer_protection, senc_matches_the_layout_and_reads_back_in_both_forms)
{
  // The values sit at field limits: 65535 is the largest 16-bit clear count, 65536 needs the
  // 32-bit protected field, and the last sample has no sub-samples, so with flag 0x2 it still
  // writes a count of zero. With 8-byte IVs and that flag the entries take 22, 16 and 10 bytes.
  std::vector<cenc_sample_auxiliary_data_format_t> const samples = {
    make_aux(0x1111111111111111ull, 0x2222222222222222ull, { { 5, 100 }, { 7, 65536 } }),
    make_aux(0x3333333333333333ull, 0x4444444444444444ull, { { 65535, 0 } }),
    make_aux(0x5555555555555555ull, 0x6666666666666666ull, {}),
  };
  struct case_t
  {
    uint32_t iv_size;
    uint32_t flags;
  };
  trov::ftyp_t const brands;
  // IV size 0 occurs with a constant IV in the tenc. It is paired with flag 0x2, so that each
  // entry still has its sub-sample count and does not shrink to no bytes.
  for(case_t const c : { case_t{ 8, 0 }, case_t{ 16, 0 }, case_t{ 8, 2 }, case_t{ 16, 2 }, case_t{ 0, 2 } })
  {
    SCOPED_TRACE("iv size " + std::to_string(c.iv_size) + ", flags " + std::to_string(c.flags));
    sample_aux_info_t const info = aux_info(samples, c.iv_size, c.flags);
    std::vector<uint8_t> const body = senc_body_table(samples, c.iv_size, c.flags);

    std::vector<uint8_t> const dash =
      written(trov::dash_senc_size(brands, info),
              [&](auto& w) { return trov::dash_senc_write(brands, info, w); });
    EXPECT_EQ(dash, make_box("senc", body));
    std::vector<uint8_t> const piff =
      written(trov::piff_senc_size(brands, info),
              [&](auto& w) { return trov::piff_senc_write(brands, info, w); });
    // The PIFF box has the same body; only the box type and the 16-byte extended type in front of
    // it differ.
    EXPECT_EQ(piff, make_box("uuid", trov_test::concat({ bytes_of(trov::mp4_uuid_senc), body })));

    for(auto const* box : { &dash, &piff })
    {
      // The box does not record its IV size, so the reader has to be told. A wrong value would
      // shift every entry after the first.
      trov::senc_i const view(box_of(*box), c.iv_size);
      // Fatal on mismatch, because the loop below uses i to index samples in step with the
      // iterator.
      ASSERT_EQ(view.size(), samples.size());
      EXPECT_EQ(view.has_subsamples(), (c.flags & 2) != 0);
      std::size_t i = 0;
      for(auto it = view.begin(); it != view.end(); ++it, ++i)
      {
        trov::senc_t::sample_t const back(it.data(), it.data() + it.get_size(),
                                          c.iv_size, view.has_subsamples());
        std::vector<uint8_t> iv = bytes_of(samples[i].iv_);
        // Bytes that were never written must read back as zero. For an 8-byte IV the last eight
        // are cleared here before comparing; for size 0 the whole value is.
        std::fill(iv.begin() + c.iv_size, iv.end(), 0);
        EXPECT_EQ(back.iv_, trov::read_uint128(iv.data()));
        if(c.flags & 2)
        {
          ASSERT_EQ(back.subsamples_.size(), samples[i].subsamples_.size());
          for(std::size_t k = 0; k != back.subsamples_.size(); ++k)
          {
            EXPECT_EQ(back.subsamples_[k].clear_bytes_, samples[i].subsamples_[k].clear_bytes_);
            EXPECT_EQ(back.subsamples_[k].protected_bytes_,
                      samples[i].subsamples_[k].protected_bytes_);
          }
        }
        else
          EXPECT_TRUE(back.subsamples_.empty());
      }
    }
  }
}

// Checks the limits on IV size and sub-sample count, and that a refused write leaves the writer
// where it was.
TEST(writer_protection, sample_auxiliary_information_refuses_what_its_fields_cannot_hold)
{
  // One mebibyte is more than the 393226 bytes of the largest entry below, so lack of room cannot
  // be what causes a failure.
  std::vector<uint8_t> out(1 << 20);
  trov::memory_writer writer(out.data(), out.size());
  cenc_sample_auxiliary_data_format_t const aux = make_aux(1, 2, {});
  trov_test::expect_check([&] { aux.write(writer, 12, 0); }, TROV_500,
                           "iv_size == 0 || iv_size == 8 || iv_size == 16",
                           "trov::cenc_sample_auxiliary_data_format_t::write");

  cenc_sample_auxiliary_data_format_t many = make_aux(1, 2, {});
  // 65536 is one more than the 16-bit count field can hold. size() still computes a length for it;
  // the refusal comes from write().
  many.subsamples_.resize(65536);
  EXPECT_EQ(many.size(8, 2), 8u + 2 + 6 * 65536);
  trov_test::expect_check([&] { many.write(writer, 8, 2); }, TROV_500,
                           "!has_subsamples || subsamples_.size() <= UINT16_MAX",
                           "trov::cenc_sample_auxiliary_data_format_t::write");
  // Still zero after two refused writes: the checks run before the first byte goes out.
  EXPECT_EQ(writer.tell(), 0u);
  // Without the sub-sample flag the table is not written, so any count fits.
  EXPECT_EQ(many.write(writer, 8, 0), 8u);
}

// saiz has two forms: one default size for samples of equal length, or a default of 0 followed by
// a byte per sample.
TEST(writer_protection, saiz_default_and_per_sample_forms_read_back)
{
  trov::ftyp_t const brands = brands_of({ "iso6" });
  struct case_t
  {
    char const* name;
    std::vector<std::size_t> sizes;
    uint64_t box_size;
    uint8_t default_size;
  };
  // The fixed part is 8 header bytes, 4 for version and flags, 1 for the default size and 4 for
  // the count: 17. Sizes 8 and 22 add two table bytes, giving 19. Two empty samples also need the
  // table, since a default of 0 is the very mark that a table follows.
  case_t const cases[] = {
    { "all 8", { 8, 8, 8 }, 17, 8 },
    { "8 and 22", { 8, 22 }, 19, 0 },
    { "no sample", {}, 17, 0 },
    { "all empty", { 0, 0 }, 19, 0 },
    { "largest size a byte holds", { 255, 16 }, 19, 0 },
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    sample_aux_info_t info;
    // Only the length of a sample matters to saiz, so the content is a filler byte.
    for(std::size_t size : c.sizes)
      info.samples_.emplace_back(size, 0x5a);
    ASSERT_EQ(trov::saiz_size(brands, info), c.box_size);
    std::vector<uint8_t> const saiz =
      written(c.box_size, [&](auto& w) { return trov::saiz_write(brands, info, w); });
    box_bytes_t table;
    table.full(0, 0).u8(c.default_size).u32(static_cast<uint32_t>(c.sizes.size()));
    if(c.default_size == 0)
      for(std::size_t size : c.sizes)
        table.u8(static_cast<uint32_t>(size));
    EXPECT_EQ(saiz, make_box("saiz", table));

    // sample_aux_i needs a saio beside the saiz. Its 20 bytes are the header, version and flags,
    // an entry count and one 32-bit offset; the offset itself is not examined in this test.
    std::vector<uint8_t> const saio =
      written(20, [&](auto& w) { return trov::saio_write(brands, info, w); });
    trov::sample_aux_i const view(box_of(saio), box_of(saiz));
    EXPECT_EQ(view.default_sample_info_size_, c.default_size);
    ASSERT_EQ(view.size(), c.sizes.size());
    for(uint32_t i = 0; i != view.size(); ++i)
      EXPECT_EQ(view.get_sample_size(i), c.sizes[i]);
  }
}

TEST(writer_protection, a_sample_too_long_for_saiz_fails_instead_of_being_truncated)
{
  trov::ftyp_t const brands = brands_of({ "iso6" });
  // 16-byte IV and 40 sub-samples: 258 bytes, beyond saiz's one-byte sizes.
  std::vector<trov::senc_t::subsample_t> subsamples(40, { 1, 2 });
  // The first list has just the oversized sample, where a single common size could be tried as the
  // default. The second puts samples of 18 and 24 bytes before it, so the check must go on after
  // it has seen that sizes differ.
  for(auto const& samples :
      { std::vector<cenc_sample_auxiliary_data_format_t>{ make_aux(1, 2, subsamples) },
        std::vector<cenc_sample_auxiliary_data_format_t>{ make_aux(1, 2, {}), make_aux(1, 2, { { 1, 2 } }),
                                                          make_aux(1, 2, subsamples) } })
  {
    sample_aux_info_t const info = aux_info(samples, 16, 2);
    std::vector<uint8_t> out(64);
    trov::memory_writer writer(out.data(), out.size());
    trov_test::expect_check([&] { trov::saiz_write(brands, info, writer); }, TROV_500,
                             "sample.size() <= 255 && \"Sample auxiliary information too long for saiz\"",
                             "trov::{anonymous}::default_sample_info_size");
    // The failure comes before the box header, so no partial saiz is left in the output.
    EXPECT_EQ(writer.tell(), 0u);
  }
}

namespace {

// A moof as the track-fragment writer lays it out, written into one buffer
// from its first byte after `lead` bytes that stand for what precedes it
// (nothing for a fragment, whose offsets count from the moof; the start of
// the file for a progressive file): mfhd, then per traf a tfhd followed by
// saiz, saio and the sample-encryption boxes the brands select, back to back.
std::vector<uint8_t> write_moof(trov::ftyp_t const& brands,
                                std::vector<sample_aux_info_t> const& trafs,
                                uint64_t lead)
{
  bool const cenc = brands.has_brand(make_fourcc("iso6"));
  bool const piff = brands.has_brand(make_fourcc("piff"));
  // Counts the lead, the moof header of 8 bytes and an mfhd of 16: header, version and flags,
  // sequence number. Each traf adds 8 for its own header and 16 for a tfhd that holds only a track
  // id.
  uint64_t size = lead + 8 + 16;
  for(auto const& info : trafs)
  {
    size += 8 + 16 + trov::saiz_size(brands, info) + trov::saio_size(brands, info);
    if(cenc)
      size += trov::dash_senc_size(brands, info);
    if(piff)
      size += trov::piff_senc_size(brands, info);
  }
  std::vector<uint8_t> out(size, 0xee);
  trov::memory_writer writer(out.data(), out.size());
  writer.fill(lead, 0xee);
  // The begin calls return the box's start position. A size is known only once the content is
  // written, so it is patched afterwards, inner boxes before the ones around them.
  uint64_t const moof = trov::begin_atom(make_fourcc("moof"), writer);
  uint64_t const mfhd = trov::begin_full_atom(make_fourcc("mfhd"), 0, 0, writer);
  writer.write_u32(1);
  trov::patch_atom_size(writer, mfhd, writer.tell() - mfhd);
  uint32_t track_id = 1;
  for(auto const& info : trafs)
  {
    uint64_t const traf = trov::begin_atom(make_fourcc("traf"), writer);
    uint64_t const tfhd = trov::begin_full_atom(make_fourcc("tfhd"), 0, 0x020000, writer);
    writer.write_u32(track_id++);
    trov::patch_atom_size(writer, tfhd, writer.tell() - tfhd);
    trov::saiz_write(brands, info, writer);
    // The sample-encryption box must follow at once, because the saio offset is written before the
    // entries it points to exist. With both brands the senc comes first, so that is the box the
    // offset names.
    trov::saio_write(brands, info, writer);
    if(cenc)
      trov::dash_senc_write(brands, info, writer);
    if(piff)
      trov::piff_senc_write(brands, info, writer);
    trov::patch_atom_size(writer, traf, writer.tell() - traf);
  }
  trov::patch_atom_size(writer, moof, writer.tell() - moof);
  // Confirms that the size added up in advance covers the boxes exactly; a surplus would leave
  // 0xee filler at the end.
  EXPECT_EQ(writer.tell(), size);
  return out;
}

// Takes the iterator by value, so the caller's own position stays put while the next sibling box
// is returned.
trov::box_reader::const_iterator after(trov::box_reader::const_iterator it)
{
  return ++it;
}

} // namespace

// Follows each saio offset to a real address in the buffer and compares it with the entry that the
// senc view finds by walking the box.
TEST(writer_protection, saio_offsets_land_on_the_first_senc_entry)
{
  uint32_t const iv_size = 8;
  // The entries here take 8 + 2 + 6 = 16 and 8 + 2 + 12 = 22 bytes, so saiz needs its table. The
  // plain samples below are 8 bytes each and use the default size, which gives both ways of
  // stepping from one sample to the next.
  sample_aux_info_t const subsampled =
    aux_info({ make_aux(1, 0, { { 10, 20 } }), make_aux(2, 0, { { 1, 2 }, { 3, 4 } }) }, iv_size, 2);
  sample_aux_info_t const plain =
    aux_info({ make_aux(3, 0, {}), make_aux(4, 0, {}), make_aux(5, 0, {}) }, iv_size, 0);
  struct case_t
  {
    char const* name;
    std::vector<char const*> brands;
    std::vector<sample_aux_info_t> trafs;
    uint64_t lead;
  };
  // A later traf has to allow for the trafs before it, which the three-traf case shows. The case
  // with 1000 leading bytes shows that the offset follows the writer's position and not the start
  // of the moof.
  case_t const cases[] = {
    { "one traf", { "iso6" }, { subsampled }, 0 },
    { "several trafs", { "iso6" }, { subsampled, plain, subsampled }, 0 },
    { "PIFF senc in a uuid", { "piff" }, { plain, subsampled }, 0 },
    { "both forms: saio names the Common Encryption senc", { "iso6", "piff" }, { subsampled, plain }, 0 },
    { "progressive file: counted from the file", { "iso6" }, { plain }, 1000 },
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ftyp_t const brands = brands_of(c.brands);
    std::vector<uint8_t> const file = write_moof(brands, c.trafs, c.lead);
    // Parsing starts past the lead, which is filler and not valid boxes.
    trov::box_reader const top(file.data() + c.lead, file.size() - c.lead);
    trov::box_reader const moof(*top.find(make_fourcc("moof")));
    std::size_t t = 0;
    // Each search resumes at the box after the traf just handled; starting from the same box again
    // would find it forever.
    for(auto traf_box = moof.find(make_fourcc("traf")); traf_box != moof.end();
        traf_box = moof.find(after(traf_box), moof.end(), make_fourcc("traf")), ++t)
    {
      trov::box_reader const traf(*traf_box);
      auto const saio = traf.find(make_fourcc("saio"));
      ASSERT_NE(saio, traf.end());
      trov::sample_aux_i const aux(*saio, *traf.find(make_fourcc("saiz")));
      // The senc right after the saio is the one its offset names.
      trov::senc_i const senc(*after(saio), iv_size);
      ASSERT_EQ(aux.size(), senc.size());
      ASSERT_EQ(senc.size(), c.trafs[t].samples_.size());
      uint32_t i = 0;
      for(auto entry = senc.begin(); entry != senc.end(); ++entry, ++i)
      {
        // Offsets are added to the start of the buffer. Without a lead that is also the start of
        // the moof, so one comparison serves fragments and progressive files alike.
        EXPECT_EQ(file.data() + aux.get_sample_offset(i), entry.data()) << "sample " << i;
        EXPECT_EQ(aux.get_sample_size(i), entry.get_size());
        EXPECT_EQ(std::vector<uint8_t>(entry.data(), entry.data() + entry.get_size()),
                  c.trafs[t].samples_[i]);
      }
    }
    // Without this count, a moof in which too few trafs were found would pass, as the loop would
    // simply run less often.
    EXPECT_EQ(t, c.trafs.size());
  }
}

// Checks the amet box by itself and then as the payload of the Adobe Access pssh.
TEST(writer_protection, amet_and_the_adobe_access_pssh)
{
  trov::ftyp_t const brands;
  uint128_t const kid2(0xaaaaaaaaaaaaaaaaull, 0xbbbbbbbbbbbbbbbbull);
  std::vector<uint8_t> const metadata = { 'm', 'e', 't', 'a' };
  struct case_t
  {
    char const* name;
    trov::amet_t amet;
    uint64_t size;
  };
  // An empty amet is 8 header bytes, 4 for version and flags and 4 for the key count: 16. Two keys
  // add 32, giving 48. One key plus metadata adds 16 + 4 + 4, giving 40.
  case_t const cases[] = {
    { "no key, no metadata", { {}, {} }, 16 },
    { "two keys without metadata: flags 0", { { kid, kid2 }, {} }, 48 },
    { "one key with metadata: flag 0x2", { { kid }, metadata }, 40 },
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(trov::amet_size(brands, c.amet), c.size);
    box_bytes_t table;
    // Flag 0x2 announces the metadata length and bytes. Empty metadata leaves out both, so there
    // is no zero length to read.
    table.full(0, c.amet.metadata_.empty() ? 0 : 2).u32(static_cast<uint32_t>(c.amet.kids_.size()));
    for(auto const& k : c.amet.kids_)
      table.bytes(bytes_of(k));
    if(!c.amet.metadata_.empty())
      table.u32(static_cast<uint32_t>(c.amet.metadata_.size())).bytes(c.amet.metadata_);
    std::vector<uint8_t> const amet =
      written(c.size, [&](auto& w) { return trov::amet_write(brands, c.amet, w); });
    EXPECT_EQ(amet, make_box("amet", table));

    trov::pssh_t const pssh = trov::create_adobe_access_pssh(c.amet.kids_, c.amet.metadata_);
    EXPECT_EQ(pssh.system_id_, uint128_t(0xf239e769efa34850ull, 0x9c16a903c6932efbull));
    // The key ids travel inside the amet payload, so the pssh's own key list stays empty.
    EXPECT_TRUE(pssh.kids_.empty());
    EXPECT_EQ(pssh.data_, amet);
    EXPECT_EQ(trov::get_drm_system_name(pssh.system_id_), "AdobeAccess");
  }
}

// Checks two lookups: scheme code to encryption mode, and system id to name and Common Encryption
// status.
TEST(writer_protection, encryption_modes_and_drm_system_names)
{
  struct mode_t
  {
    char const* scheme;
    int mode;
  };
  // Codes outside the known set give 0. The upper-case CENC entry shows that the match is
  // case-sensitive.
  for(mode_t const m : { mode_t{ "cenc", 1 }, mode_t{ "cens", 1 }, mode_t{ "piff", 1 },
                         mode_t{ "cbc1", 2 }, mode_t{ "cbcs", 2 }, mode_t{ "adkm", 2 },
                         mode_t{ "none", 0 }, mode_t{ "CENC", 0 } })
    EXPECT_EQ(trov::get_encryption_mode(trov::read_32(reinterpret_cast<uint8_t const*>(m.scheme))),
              m.mode)
      << m.scheme;

  // System ids as the DASH-IF registry prints them.
  struct system_t
  {
    char const* uuid;
    char const* name;
    bool cenc;
  };
  // The last id is unknown: it has an empty name but still counts as a Common Encryption system.
  // In this table only AES-128 and FairPlay do not.
  system_t const systems[] = {
    { "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b", "ClearKey", true },
    { "9a04f079-9840-4286-ab92-e65be0885f95", "PlayReady", true },
    { "f239e769-efa3-4850-9c16-a903c6932efb", "AdobeAccess", true },
    { "5e629af5-38da-4063-8977-97ffbd9902d4", "Marlin", true },
    { "9a27dd82-fde2-4725-8cbc-4234aa06ec09", "ViewRight Web/DASH", true },
    { "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", "Widevine", true },
    { "80a6be7e-1448-4c37-9e70-d5aebe04c8d2", "Irdeto", true },
    { "279fe473-512c-48fe-ade8-d176fee6b40f", "Latens", true },
    { "b4413586-c58c-ffb0-94a5-d4896c1af6c3", "ViaccessOrca", true },
    { "81376844-f976-481e-a84e-cc25d39b0b33", "AES-128", false },
    { "94ce86fb-07ff-4f43-adb8-93d2fa968ca2", "FairPlay", false },
    { "00000000-0000-0000-0000-000000000001", "", true },
  };
  for(auto const& s : systems)
  {
    uint128_t const id = trov::uuid_to_uint128_ntbs(s.uuid);
    EXPECT_EQ(trov::get_drm_system_name(id), s.name) << s.uuid;
    EXPECT_EQ(trov::is_cenc_system_id(id), s.cenc) << s.uuid;
  }
}

// Has an independent parser read the boxes, which would expose a mistake shared by the writers and
// the reading views.
TEST(writer_protection, mp4box_reads_a_written_sinf_and_fragment_encryption_boxes)
{
  trov::ftyp_t const brands = brands_of({ "iso6" });
  trov::sinf_t sinf;
  sinf.original_format_ = make_fourcc("avc1");
  sinf.schm_ = trov::schm_t(make_fourcc("cenc"), 1, 0);
  sinf.schi_ = trov::dash_tenc_to_bin(make_tenc(0, 0, 0, 1, 8, {}));
  uint64_t const head_size = trov::ftyp_size(brands, false) + trov::sinf_size(brands, sinf);
  std::vector<uint8_t> const head = written(head_size, [&](auto& w) {
    return trov::ftyp_write(brands, w, false) + trov::sinf_write(brands, sinf, w);
  });
  // The two entries take 16 and 22 bytes. As they differ, saiz must give a default size of 0 and
  // list both.
  sample_aux_info_t const info =
    aux_info({ make_aux(7, 0, { { 16, 4096 } }), make_aux(8, 0, { { 3, 100 }, { 5, 200 } }) }, 8, 2);
  // The moof is written into its own buffer, as the fragment builder does.
  std::vector<uint8_t> const moof = write_moof(brands, { info }, 0);

  // The boxes are written before this point, so the size checks inside the helpers run even when
  // the tool is not available.
  std::string const reason = trov_test::mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  trov_test::temp_dir_t dir;
  trov_test::write_bytes(dir.file("protected.mp4"), trov_test::concat({ head, moof }));
  trov_test::ptree const tree = trov_test::mp4box_tree(dir.file("protected.mp4"));
  auto const& boxes = tree.get_child("boxes");

  auto const* frma = trov_test::find_node(boxes, "frma");
  auto const* schm = trov_test::find_node(boxes, "schm");
  auto const* tenc = trov_test::find_node(boxes, "tenc");
  // find_node results are pointers, so they are tested here before the field checks dereference
  // them.
  ASSERT_TRUE(frma && schm && tenc);
  EXPECT_EQ(frma->get<std::string>("fields.data_format"), "avc1");
  EXPECT_EQ(schm->get<std::string>("fields.scheme_type"), "cenc");
  EXPECT_EQ(schm->get<uint32_t>("fields.scheme_version"), 0x00010000u);
  EXPECT_EQ(tenc->get<int>("fields.default_isProtected"), 1);
  EXPECT_EQ(tenc->get<int>("fields.default_Per_Sample_IV_Size"), 8);
  EXPECT_EQ(tenc->get<std::string>("fields.default_KID"), trov::uint128_to_hex(kid, 1));

  auto const* moof_node = trov_test::find_node(boxes, "moof");
  auto const* saiz = trov_test::find_node(boxes, "saiz");
  auto const* saio = trov_test::find_node(boxes, "saio");
  auto const* senc = trov_test::find_node(boxes, "senc");
  ASSERT_TRUE(moof_node && saiz && saio && senc);
  EXPECT_EQ(saiz->get<uint32_t>("fields.sample_count"), 2u);
  EXPECT_EQ(saiz->get<uint32_t>("fields.default_sample_info_size"), 0u);
  std::vector<uint32_t> sizes;
  for(auto const& v : saiz->get_child("fields.sample_info_size"))
    sizes.push_back(v.second.get_value<uint32_t>());
  EXPECT_EQ(sizes, (std::vector<uint32_t>{ 8 + 2 + 6, 8 + 2 + 12 }));
  uint64_t const offset = saio->get_child("fields.offset").begin()->second.get_value<uint64_t>();
  // Counted from the moof, the offset names the senc's first entry.
  EXPECT_EQ(moof_node->get<uint64_t>("start") + offset, senc->get<uint64_t>("start") + 16);
  EXPECT_EQ(senc->get<uint32_t>("fields.flags"), 2u);
}
