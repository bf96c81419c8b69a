/*
 * Checks the encryption metadata of sample entries: default tenc values for a scheme, the sinf
 * that marks an entry as protected, the order and merging of pssh records, and the removal of
 * PlayReady license stores. Records are built in memory, stored or serialized, and then read back
 * through the box views, so writing and reading are held against each other. The key id, IV and
 * system ids are shared constants whose relative order the pssh tests rely on. Malformed boxes
 * must fail with a given result code and message text. The closing test walks the tracks of a file
 * made by ffmpeg and is skipped where that tool is absent.
 */
#include "mp4/entry/mp4_protection.h"

#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/playready_header.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// The text must hold 32 hex digits, because read_128 takes sixteen bytes from a bare pointer and
// is told no length.
uint128_t id_of_hex(std::string const& hex)
{
  std::vector<uint8_t> const bytes = trov_test::bytes_of_hex(hex);
  return read_128(bytes.data());
}

std::string hex_of(uint128_t const& id)
{
  return uint128_to_hex(id, encode_lower_case);
}

// No byte value repeats within kid or within iv, so a swapped or reversed byte changes the value
// and shows up in a comparison.
uint128_t const kid = id_of_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
uint128_t const iv = id_of_hex("000102030405060708090a0b0c0d0e0f");
// The first byte of widevine is 0xed and that of common is 0x10, so common sorts first. The
// expected positions in the pssh tests depend on this.
uint128_t const widevine = id_of_hex("edef8ba979d64acea3c827dcd51d21ed");
uint128_t const common = id_of_hex("1077efecc0b24d02ace33c1e52e2fb4b");

// A tenc record read back through the view from the schi bytes that
// add_sinf_from_tenc stored.
tenc_t tenc_of_schi(std::vector<uint8_t> const& schi)
{
  // schi_ holds a whole box with its header, so it can be wrapped as it stands. For piff that box
  // is a uuid box, which tenc_i reads as well.
  box_reader::box_t const box(schi.data(), schi.size());
  return tenc_t(tenc_i(box));
}

// The size is computed first because memory_writer gets a fixed range and not a growing buffer.
// The records go out in the order given, with whatever type numbers the caller chose.
std::vector<uint8_t> playready_object(std::vector<playready_record_t> const& records)
{
  playready_header_object_t object;
  object.records_ = records;
  std::vector<uint8_t> bytes(playready_header_object_size(object));
  memory_writer writer(bytes.data(), bytes.size());
  playready_header_object_write(object, writer);
  return bytes;
}

} // namespace

TEST(mp4_protection, default_tenc_of_each_scheme)
{
  struct row_t
  {
    char const* scheme_;
    uint8_t version_;
    uint8_t crypt_;
    uint8_t skip_;
    uint8_t iv_size_;
    uint8_t constant_iv_size_;
  };
  // The two rows with a 1:9 pattern are the ones with version 1. With cbcs the per-sample IV size
  // is 0, so the IV has to travel in the tenc itself as a 16-byte constant IV; the other rows
  // leave the constant size at 0.
  std::vector<row_t> const rows = {
    {"cenc", 0, 0, 0, 8, 0},  {"piff", 0, 0, 0, 8, 0}, {"cbc1", 0, 0, 0, 16, 0},
    {"cens", 1, 1, 9, 8, 0},  {"cbcs", 1, 1, 9, 0, 16},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.scheme_);
    tenc_t const tenc = get_default_tenc(fourcc_from_string(row.scheme_), kid, iv);
    EXPECT_EQ(tenc.version_, row.version_);
    EXPECT_EQ(tenc.crypt_byte_block_, row.crypt_);
    EXPECT_EQ(tenc.skip_byte_block_, row.skip_);
    EXPECT_EQ(tenc.is_protected_, 1);
    EXPECT_EQ(tenc.per_sample_iv_size_, row.iv_size_);
    EXPECT_EQ(tenc.default_kid_, kid);
    EXPECT_EQ(tenc.constant_iv_size_, row.constant_iv_size_);
  }
  // The constant IV of cbcs is the IV, most significant byte first.
  EXPECT_EQ(trov_test::hex_of_bytes(get_default_tenc(make_fourcc("cbcs"), kid, iv).constant_iv_),
            "000102030405060708090a0b0c0d0e0f");
  // An unknown scheme fails instead of getting some fallback. The expected text has inner quotes
  // because the message is the failed condition itself, written out as source.
  expect_failure_containing([] { (void)get_default_tenc(make_fourcc("cbc2"), kid, iv); }, TROV_500,
                 "!\"Unsupported scheme_type\"");
}

TEST(mp4_protection, scheme_type_helpers)
{
  for(char const* scheme : {"cenc", "cens", "cbc1", "cbcs"})
  {
    EXPECT_TRUE(is_cenc_scheme(fourcc_from_string(scheme))) << scheme;
    EXPECT_EQ(parse_scheme_type(scheme), fourcc_from_string(scheme));
  }
  // piff has a default tenc but does not count as a cenc scheme, and parse_scheme_type rejects it
  // by name.
  EXPECT_FALSE(is_cenc_scheme(make_fourcc("piff")));
  expect_failure_containing([] { (void)parse_scheme_type("piff"); }, TROV_500, "Invalid scheme type piff");
  // A name that is a mere prefix of a valid one fails too. The expected text ends with a blank
  // after the three letters.
  expect_failure_containing([] { (void)parse_scheme_type("cen"); }, TROV_500, "Invalid scheme type cen ");
}

TEST(mp4_protection, add_sinf_marks_the_entry_by_handler)
{
  struct row_t
  {
    char const* handler_;
    char const* before_;
    char const* after_;
  };
  // The handler picks the new code, and subt and text share enct. The entry is a
  // video_sample_entry_t in every row, so the class of the entry plays no part in the choice.
  std::vector<row_t> const rows = {{"vide", "avc1", "encv"}, {"soun", "mp4a", "enca"},
                                   {"subt", "stpp", "enct"}, {"text", "wvtt", "enct"},
                                   {"meta", "urim", "encm"}};
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.handler_);
    video_sample_entry_t entry(fourcc_from_string(row.before_));
    entry.add_sinf(fourcc_from_string(row.handler_), schm_t(make_fourcc("cenc"), 1, 0), {1, 2});
    EXPECT_EQ(fourcc_to_string(entry.fourcc_), row.after_);
    ASSERT_EQ(entry.sinfs_.size(), 1u);
    EXPECT_EQ(fourcc_to_string(entry.sinfs_[0].original_format_), row.before_);
    EXPECT_EQ(entry.sinfs_[0].schm_.scheme_type_, make_fourcc("cenc"));
    EXPECT_EQ(entry.sinfs_[0].schi_, (std::vector<uint8_t>{1, 2}));
    // The entry's own code is now the protected one, so the original can be had only from the
    // sinf.
    EXPECT_EQ(entry.get_original_fourcc(), fourcc_from_string(row.before_));
  }
  video_sample_entry_t hint(make_fourcc("avc1"));
  expect_failure_containing([&] { hint.add_sinf(make_fourcc("hint"), schm_t(make_fourcc("cenc"), 1, 0), {}); },
                 TROV_500, "Unsupported handler_type");
  // The failed call must leave the entry as it was: neither the code replaced nor a half-filled
  // sinf appended.
  EXPECT_EQ(hint.fourcc_, make_fourcc("avc1"));
  EXPECT_TRUE(hint.sinfs_.empty());
}

TEST(mp4_protection, add_sinf_from_tenc_stores_the_tenc_box_of_the_scheme)
{
  for(char const* scheme : {"cenc", "cens", "cbc1", "cbcs", "piff"})
  {
    SCOPED_TRACE(scheme);
    uint32_t const type = fourcc_from_string(scheme);
    tenc_t const tenc = get_default_tenc(type, kid, iv);
    video_sample_entry_t entry(make_fourcc("avc1"));
    entry.add_sinf_from_tenc(make_fourcc("vide"), schm_t(type, 1, 0), tenc);
    std::vector<uint8_t> const& schi = entry.sinfs_.at(0).schi_;
    box_reader::box_t const box(schi.data(), schi.size());
    // Compares two conditions, so it fails both when piff lacks the uuid form and when another
    // scheme has it.
    EXPECT_EQ(box.type() == make_fourcc("uuid"), type == make_fourcc("piff"));
    tenc_i const view(box);
    EXPECT_EQ(view.per_sample_iv_size(), tenc.per_sample_iv_size_);
    EXPECT_EQ(view.default_kid(), kid);
    // Of these schemes cbcs alone takes this branch. The size is asserted before the read, since
    // read_128 consumes sixteen bytes without checking.
    if(tenc.per_sample_iv_size_ == 0)
    {
      ASSERT_EQ(view.constant_iv_size(), 16);
      EXPECT_EQ(read_128(view.constant_iv()), iv);
    }
    EXPECT_EQ(tenc_of_schi(schi).crypt_byte_block_, tenc.crypt_byte_block_);
  }
  // A scheme type without a known tenc form still gets its sinf, but with empty schi bytes and no
  // failure. The tenc passed in is a valid cenc one, so the scheme type alone makes the
  // difference.
  video_sample_entry_t other(make_fourcc("avc1"));
  other.add_sinf_from_tenc(make_fourcc("vide"), schm_t(make_fourcc("adkm"), 1, 0),
                           get_default_tenc(make_fourcc("cenc"), kid, iv));
  EXPECT_TRUE(other.sinfs_.at(0).schi_.empty());
}

TEST(mp4_protection, pssh_order_compares_system_kids_then_data)
{
  // The order is system id, then key ids, then data. Each pair below differs in a way that would
  // come out reversed or equal if a later field were looked at first or a field were left out.
  pssh_t const a(common, {kid}, {});
  EXPECT_EQ(a.compare(a), 0);
  EXPECT_LT(a.compare(pssh_t(widevine, {}, {})), 0) << "system id first";
  // The left record has the larger data, {9} against none, and still sorts first because its key
  // id list is shorter.
  EXPECT_LT(pssh_t(common, {}, {9}).compare(a), 0) << "fewer key ids first";
  EXPECT_LT(pssh_t(common, {kid}, {1}).compare(pssh_t(common, {kid}, {1, 0})), 0)
    << "a prefix of the data first";
  // Data compares byte by byte and not by length: {1, 9} is longer than {2} but sorts before it,
  // since 1 is less than 2.
  EXPECT_LT(pssh_t(common, {kid}, {1, 9}).compare(pssh_t(common, {kid}, {2})), 0);
  EXPECT_TRUE(pssh_t(common, {}, {}) < pssh_t(widevine, {}, {}));
}

TEST(mp4_protection, insert_pssh_keeps_order_and_merges_key_ids)
{
  uint128_t const kid2 = id_of_hex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  std::vector<pssh_t> list;
  // insert_pssh returns the place of the record it added or changed, and end() when the list stays
  // as it was. The iterator is checked at once, because a later insertion into the vector may
  // invalidate it.
  auto const first = insert_pssh(list, pssh_t(widevine, {kid}, {7, 7}));
  EXPECT_EQ(first, list.begin());
  auto common_at = insert_pssh(list, pssh_t(common, {kid}, {}));
  EXPECT_EQ(common_at, list.begin()) << "sorted by system id";
  ASSERT_EQ(list.size(), 2u);

  // The same record again changes nothing.
  auto const again = insert_pssh(list, pssh_t(widevine, {kid}, {7, 7}));
  EXPECT_EQ(again, list.end());
  EXPECT_EQ(list.size(), 2u);

  // Same data, new key ids: merged into the record, without repeats.
  auto merged = insert_pssh(list, pssh_t(widevine, {kid2, kid}, {7, 7}));
  // The common record holds index 0, so the merged one is at 1. Of {kid2, kid} just kid2 is new,
  // and the record goes from one key id to two with kid still in front.
  ASSERT_EQ(merged, list.begin() + 1);
  EXPECT_EQ(merged->kids_, (std::vector<uint128_t>{kid, kid2}));
  EXPECT_EQ(list.size(), 2u);

  // Other data of the same system: a record of its own before the found one.
  auto other = insert_pssh(list, pssh_t(widevine, {kid}, {8}));
  // The new record has one key id against two in the found one, so it also ranks lower under
  // compare and the list stays sorted: common, {8}, then {7, 7}.
  ASSERT_EQ(other, list.begin() + 1);
  EXPECT_EQ(other->data_, (std::vector<uint8_t>{8}));
  EXPECT_EQ(list.size(), 3u);
}

TEST(mp4_protection, playready_license_stores_are_dropped)
{
  std::vector<uint8_t> const header = {'<', 0, 'W', 0};
  // Type 1 is the header record that stays and type 3 a license store. Two stores follow each
  // other, so dropping just the first one found would not pass.
  std::vector<uint8_t> const with_store =
    playready_object({{1, header}, {3, {0xaa, 0xbb}}, {3, {0xcc}}});
  std::vector<uint8_t> const header_only = playready_object({{1, header}});

  pssh_t pssh(playready_system_id, {}, with_store);
  EXPECT_EQ(normalize_playready_pssh(pssh), TROV_OK);
  // Equality with an object built from the header alone means that the length and record count in
  // front were rewritten too, not merely the store bytes cut off.
  EXPECT_EQ(pssh.data_, header_only);
  EXPECT_EQ(normalize_playready_pssh(pssh), TROV_NOP) << "nothing left to drop";

  // The same bytes under another system id stay untouched: the id decides, not the look of the
  // data.
  pssh_t widevine_pssh(widevine, {}, with_store);
  EXPECT_EQ(normalize_playready_pssh(widevine_pssh), TROV_NOP);
  EXPECT_EQ(widevine_pssh.data_, with_store);
  // Empty data counts as nothing to do, whereas the three bytes further down are a failure: they
  // are too few for the object's length and record count.
  pssh_t empty(playready_system_id, {kid}, {});
  EXPECT_EQ(normalize_playready_pssh(empty), TROV_NOP);

  std::vector<pssh_t> list;
  // insert_pssh normalizes a record before storing it, so callers need not do so themselves.
  insert_pssh(list, pssh_t(playready_system_id, {}, with_store));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].data_, header_only);

  pssh_t bad(playready_system_id, {}, {1, 2, 3});
  expect_failure_containing([&] { (void)normalize_playready_pssh(bad); }, TROV_415,
                 "Missing PlayReady Header Object");
}

TEST(mp4_protection, bad_records_fail_with_their_codes)
{
  struct case_t
  {
    char const* name_;
    std::vector<uint8_t> box_;
    std::function<void(box_reader::box_t const&)> read_;
    trov_result code_;
    char const* text_;
  };
  auto pssh = [](box_reader::box_t const& b) { (void)pssh_t(pssh_i(b)); };
  auto tenc = [](box_reader::box_t const& b) { (void)tenc_t(tenc_i(b)); };
  // The iterator checks each entry against the bytes left, so the loop must run to reach the bad
  // one. The IV size of 8 is passed in because a senc box does not carry it. With an 8-byte IV, a
  // 2-byte count and 6 bytes per subsample, the first entry takes 16 bytes and fits; the second
  // claims three subsamples, 8 + 2 + 18 = 28 bytes, where 16 are left.
  auto senc_entries = [](box_reader::box_t const& b) {
    senc_i const senc(b, 8);
    for(auto it = senc.begin(); it != senc.end(); ++it)
      (void)senc_t::sample_t(it.data(), it.data() + it.get_size(), 8, senc.has_subsamples());
  };
  std::vector<uint8_t> const system_id = trov_test::bytes_of_hex("edef8ba979d64acea3c827dcd51d21ed");
  // The 24 in the pssh conditions is version and flags (4), system id (16) and one 4-byte count.
  // In the first case 26 bytes leave 2 for data that claims 5. In the second, 44 bytes leave 20
  // where two key ids of 16 need 32. The tenc cases mark the content as protected and use IV sizes
  // other than the 8 and 16 of the default records.
  std::vector<case_t> const cases = {
    {"pssh whose data size passes its end",
     make_full_box("pssh", 0, 0, box_bytes_t().bytes(system_id).u32(5).u8(1).u8(2)), pssh,
     TROV_415, "data_size <= size_ - 24 && \"Invalid pssh box\""},
    {"pssh whose key-id count passes its end",
     make_full_box("pssh", 1, 0, box_bytes_t().bytes(system_id).u32(2).zeros(16).u32(0)), pssh,
     TROV_415, "kid_count * stride <= size_ - 24 && \"Invalid pssh box\""},
    {"tenc with IV size 4",
     make_full_box("tenc", 0, 0, box_bytes_t().u8(0).u8(0).u8(1).u8(4).zeros(16)), tenc,
     TROV_415, "Invalid IV size in tenc box"},
    {"tenc with IV size 12",
     make_full_box("tenc", 0, 0, box_bytes_t().u8(0).u8(0).u8(1).u8(12).zeros(16)), tenc,
     TROV_415, "Invalid IV size in tenc box"},
    {"senc whose second entry passes its end",
     make_full_box("senc", 0, 2, box_bytes_t().u32(2).zeros(8).u16(1).u16(5).u32(16)
                                   .zeros(8).u16(3).u16(5).u32(16)),
     senc_entries, TROV_415, "size <= senc_->size_ - offset_"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    box_reader::box_t const box(c.box_.data(), c.box_.size());
    expect_failure_containing([&] { c.read_(box); }, c.code_, c.text_);
  }
}

TEST(mp4_protection, ffmpeg_cenc_output_reads_back_as_it_was_given)
{
  if(!media_set_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  std::vector<uint8_t> const bytes = read_bytes(media_set_t::get().path("cenc"));
  box_reader const file(bytes.data(), bytes.size());
  auto const moov = file.find(make_fourcc("moov"));
  ASSERT_NE(moov, file.end());
  box_reader const children(*moov);
  int tracks = 0;
  // The iterator is advanced before the next search, since find would otherwise stop at the same
  // trak again and the loop would not end.
  for(auto it = children.find(make_fourcc("trak")); it != children.end();
      it = box_reader::find(++it, children.end(), make_fourcc("trak")))
  {
    trak_t const trak{trak_i(*it)};
    // Sample description indexes start at 1 in this file format, so this is the first entry.
    sample_entry_t const& entry = trak.get_sample_entry(1);
    SCOPED_TRACE(fourcc_to_string(entry.fourcc_));
    ASSERT_EQ(entry.sinfs_.size(), 1u);
    sinf_t const& sinf = entry.sinfs_[0];
    EXPECT_EQ(sinf.schm_.scheme_type_, make_fourcc("cenc"));
    EXPECT_TRUE(is_cenc_scheme(sinf.schm_.scheme_type_));
    box_reader const schi(sinf.schi_.data(), sinf.schi_.size());
    // The box is searched for by type here instead of taken as the first one, so other boxes
    // beside it in the schi do no harm.
    auto const tenc_box = schi.find(make_fourcc("tenc"));
    ASSERT_NE(tenc_box, schi.end());
    tenc_t const tenc{tenc_i(*tenc_box)};
    EXPECT_EQ(hex_of(tenc.default_kid_), media_set_t::cenc_kid);
    EXPECT_EQ(tenc.is_protected_, 1);
    // AES-CTR with 8-byte IVs, as ffmpeg writes its cenc-aes-ctr output.
    EXPECT_EQ(tenc.per_sample_iv_size_, 8);
    EXPECT_EQ(tenc.version_, 0);
    EXPECT_EQ(get_encryption_mode(sinf.schm_.scheme_type_), 1);
    ++tracks;
  }
  // Without this count, a file in which no trak was found would pass with none of the checks above
  // having run.
  EXPECT_EQ(tracks, 2);
}
