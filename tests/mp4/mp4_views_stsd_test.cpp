/*
 * Checks the views that read the boxes around a sample table: stbl, stsd, the children of a sample
 * entry, the protection boxes, pssh and stsz. The first half builds boxes byte by byte with small
 * helpers, lays a view over them, and compares the fields or the failure code and text. The second
 * half opens media files, walks from moov down to each stbl, and compares what the views report
 * with ffprobe and, where installed, mp4box. Views point into the byte vector they were built
 * from, so that vector has to stay alive and unchanged while a view is in use.
 */
#include "mp4/mp4_views_stsd.h"

#include "core/mp4_util.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_movie.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace trov;
using namespace trov_test;

namespace {

// The whole byte vector as one box, its header not checked.
box_reader::box_t unchecked_box_of(std::vector<uint8_t> const& bytes)
{
  // Skipping the header check lets a malformed box, such as the four bytes {0, 0, 0, 4} used
  // further down, reach the constructor of the view under test. The result points into the vector
  // and owns nothing.
  return box_reader::box_t(bytes.data(), bytes.size());
}

// The 16-byte user type goes straight after the 8-byte box header, high half first. Version and
// flags are not added here, so callers that need them put full(0, 0) at the front of rest.
std::vector<uint8_t> uuid_box(uint128_t const& user_type,
                              std::vector<uint8_t> const& rest)
{
  return make_box("uuid", box_bytes_t().u64(user_type.high_).u64(user_type.low_).bytes(rest));
}

// Two digits make one byte: "a0a1" gives 0xa0 and 0xa1. An empty string gives an empty vector, and
// a lone last digit is dropped because the loop needs i + 1 to be inside the string.
std::vector<uint8_t> hex_bytes(std::string const& hex)
{
  std::vector<uint8_t> out;
  for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(decode(hex.data() + i, hex.data() + i + 2));
  return out;
}

// The payload of a tenc after version and flags.
std::vector<uint8_t> tenc_body(uint8_t pattern, uint8_t is_protected,
                               uint8_t iv_size, std::vector<uint8_t> const& tail)
{
  // One zero byte, the pattern, the protection flag, the IV size and a 16-byte key id make 20
  // bytes. With version and flags that is 24, the least tenc_i accepts, so an empty tail still
  // builds. The tail is where a constant IV goes: its size byte, then its bytes.
  return box_bytes_t().u8(0).u8(pattern).u8(is_protected).u8(iv_size)
    .bytes(hex_bytes("000102030405060708090a0b0c0d0e0f")).bytes(tail);
}

// A pssh payload after version and flags.
std::vector<uint8_t> pssh_body(uint32_t version, std::vector<std::string> const& kids,
                               std::vector<uint8_t> const& data)
{
  // Layout: 16 bytes of system id, then for version 1 a key id count and 16 bytes per key id, then
  // the data size and the data. With version 0 the kids argument is ignored. The version passed
  // here must match the one given to make_full_box, since the view decides from the header whether
  // a key id list is present.
  box_bytes_t b;
  b.bytes(hex_bytes("edef8ba979d64acea3c827dcd51d21ed"));
  if(version == 1)
  {
    b.u32(static_cast<uint32_t>(kids.size()));
    for(auto const& k : kids)
      b.bytes(hex_bytes(k));
  }
  b.u32(static_cast<uint32_t>(data.size())).bytes(data);
  return b;
}

// The count is written as given and not taken from the entries, so a test can make the two
// disagree.
std::vector<uint8_t> stsd(std::vector<std::vector<uint8_t>> const& entries, uint32_t count)
{
  return make_full_box("stsd", 0, 0, box_bytes_t().u32(count).bytes(concat(entries)));
}

// ---------------------------------------------------------------------------
// Hand-made boxes.

TEST(stbl_i, positions_and_the_later_of_stco_and_co64)
{
  std::vector<uint8_t> const co64 = make_full_box("co64", 0, 0, box_bytes_t().u32(0));
  std::vector<uint8_t> const stco = make_full_box("stco", 0, 0, box_bytes_t().u32(0));
  // Both chunk offset boxes are present, with stco before co64. The view has a single position for
  // the two, so the order in the box decides which one it holds.
  std::vector<uint8_t> const bytes = make_box(
    "stbl", concat({stsd({}, 0), make_full_box("stts", 0, 0, {0, 0, 0, 0}), stco, co64,
                    make_box("sgpd", {}), make_full_box("stsz", 0, 0, std::vector<uint8_t>(8, 0))}));
  stbl_i const view(unchecked_box_of(bytes));
  EXPECT_EQ((*view.stsd_).type(), make_fourcc("stsd"));
  EXPECT_EQ((*view.stts_).type(), make_fourcc("stts"));
  EXPECT_EQ((*view.stsz_).type(), make_fourcc("stsz"));
  EXPECT_EQ((*view.stco_).type(), make_fourcc("co64"));
  // A box that is absent leaves its position equal to end(), so a caller has to compare with end()
  // before dereferencing.
  EXPECT_TRUE(view.ctts_ == view.end());
  EXPECT_TRUE(view.saio_ == view.end());

  // With the order turned round stco must win, which shows that the last box is taken and co64 has
  // no preference of its own.
  std::vector<uint8_t> const reversed = make_box("stbl", concat({stsd({}, 0), co64, stco}));
  stbl_i const other(unchecked_box_of(reversed));
  EXPECT_EQ((*other.stco_).type(), make_fourcc("stco"));
}

TEST(stsd_i, entries_are_the_boxes_not_the_count_and_skip_boxes_are_passed_over)
{
  // Five boxes are stored, two of them skip, under a count of 2. Iteration must give three
  // entries, so neither the stored count nor the raw number of boxes may limit the walk.
  std::vector<uint8_t> const three =
    stsd({make_box("avc1", {}), make_box("skip", {}), make_box("avc3", {}),
          make_box("skip", {}), make_box("hvc1", {})},
         2);
  stsd_i const view(unchecked_box_of(three));
  EXPECT_EQ(view.get_entry_count(), 2u);
  std::vector<std::string> types;
  for(auto it = view.begin(); it != view.end(); ++it)
    types.push_back(fourcc_to_string((*it).type()));
  EXPECT_EQ(types, (std::vector<std::string>{"avc1", "avc3", "hvc1"}));

  // With nothing but a skip box inside, begin() itself has to step over it and land on end().
  // Stepping over skip boxes in the increment alone would hand out the skip box as the first
  // entry.
  std::vector<uint8_t> const only_skip = stsd({make_box("skip", {})}, 1);
  stsd_i const none(unchecked_box_of(only_skip));
  EXPECT_TRUE(none.begin() == none.end());
}

TEST(sample_description_i, positions_and_unknown_children_kept_whole)
{
  std::vector<uint8_t> const sinf1 = make_box("sinf", {1});
  std::vector<uint8_t> const sinf2 = make_box("sinf", {2});
  std::vector<uint8_t> const colr1 = make_box("colr", {1});
  std::vector<uint8_t> const colr2 = make_box("colr", {2});
  std::vector<uint8_t> const avcc1 = make_box("avcC", {1});
  std::vector<uint8_t> const avcc2 = make_box("avcC", {2});
  std::vector<uint8_t> const fiel = make_box("fiel", {1, 0});
  std::vector<uint8_t> const glbl = make_box("glbl", {9});
  // The repeated types carry payloads 1 and 2 so that the checks can tell which copy was kept. The
  // last six bytes are shorter than a box header and must neither fail the parse nor appear among
  // the unknown boxes.
  std::vector<uint8_t> const bytes = concat(
    {colr1, avcc1, fiel, sinf1, colr2, sinf2, avcc2, make_box("uri ", {}), glbl,
     box_bytes_t().u32(6).u16(0).get()});  // a 6-byte box: no type, not kept
  // The view takes a bare range of bytes, because the children of a sample entry follow fixed
  // fields and have no header of their own around them.
  sample_description_i const view(bytes.data(), bytes.data() + bytes.size());
  EXPECT_EQ((*view.colr_).data(), bytes.data());                     // first
  EXPECT_EQ((*view.sinf_).get_payload_data()[0], 1);                 // first
  EXPECT_EQ((*view.avcC_).get_payload_data()[0], 2);                 // last
  EXPECT_EQ((*view.uri_).type(), make_fourcc("uri "));
  EXPECT_TRUE(view.hvcC_ == view.end());
  EXPECT_TRUE(view.esds_ == view.end());
  // Unknown boxes are joined whole, headers included, in their original order. The copies of colr,
  // sinf and avcC that were not chosen are of known types and so do not show up here.
  EXPECT_EQ(view.unknown_boxes_, concat({fiel, glbl}));
}

TEST(boxstring_i, accepted_types_and_their_text)
{
  for(char const* type : {"vttC", "vtta", "sttg", "iden", "payl"})
  {
    // The text fills the payload with no terminator after it; the table of bad boxes below has a
    // payl ending in a zero byte that must be refused.
    std::vector<uint8_t> const bytes = make_box(type, {'h', 'i'});
    EXPECT_EQ(boxstring_i(unchecked_box_of(bytes)).get_string(), "hi") << type;
  }
}

TEST(frma_i, original_formats)
{
  // Two of the stored codes are translated on reading: owma becomes "wma " and ovc1 becomes
  // "vc-1". Other codes, like avc1 here, come back unchanged.
  std::vector<uint8_t> const owma = make_box("frma", box_bytes_t().fourcc("owma"));
  std::vector<uint8_t> const ovc1 = make_box("frma", box_bytes_t().fourcc("ovc1"));
  std::vector<uint8_t> const avc1 = make_box("frma", box_bytes_t().fourcc("avc1"));
  EXPECT_EQ(frma_i(unchecked_box_of(owma)).get_original_format(), make_fourcc("wma "));
  EXPECT_EQ(frma_i(unchecked_box_of(ovc1)).get_original_format(), make_fourcc("vc-1"));
  EXPECT_EQ(frma_i(unchecked_box_of(avc1)).get_original_format(), make_fourcc("avc1"));
}

TEST(schm_i, scheme_and_its_version_halves)
{
  // The version is one 32-bit number with the major part in the upper 16 bits: 0x00010002 reads as
  // major 1, minor 2.
  std::vector<uint8_t> const bytes =
    make_full_box("schm", 0, 0, box_bytes_t().fourcc("cbcs").u32(0x00010002));
  schm_i const view(unchecked_box_of(bytes));
  EXPECT_EQ(view.get_scheme_type(), make_fourcc("cbcs"));
  EXPECT_EQ(view.get_major_version(), 1u);
  EXPECT_EQ(view.get_minor_version(), 2u);
}

TEST(schi_i, a_piff_uuid_counts_as_tenc)
{
  std::vector<uint8_t> const piff_tenc = uuid_box(mp4_uuid_tenc, box_bytes_t().full(0, 0).bytes(tenc_body(0, 1, 8, {})));
  std::vector<uint8_t> const other_uuid = uuid_box(mp4_uuid_pssh, {});
  // A uuid box with a different user type comes first, so the view must compare the user type and
  // cannot settle for the first uuid it meets.
  std::vector<uint8_t> const bytes = make_box("schi", concat({other_uuid, piff_tenc}));
  schi_i const view(unchecked_box_of(bytes));
  ASSERT_FALSE(view.tenc_ == view.end());
  // The expected position is past the 8-byte schi header and the first uuid box, which is 8 + 16 =
  // 24 bytes long, so offset 32.
  EXPECT_EQ((*view.tenc_).data(), bytes.data() + 8 + other_uuid.size());
  EXPECT_TRUE(view.adkm_ == view.end());
  // The same tenc_i reads both forms; it has to skip the 16-byte user type here before the fields
  // line up.
  tenc_i const tenc(*view.tenc_);
  EXPECT_TRUE(tenc.is_uuid());
  EXPECT_EQ(tenc.per_sample_iv_size(), 8);
}

TEST(tenc_i, fields_constant_ivs_and_patterns)
{
  // Version 0, protected, no per-sample IV: a constant IV of 8 or 16 bytes.
  for(uint8_t size : {8, 16})
  {
    std::vector<uint8_t> iv(size);
    // Each IV byte differs from its neighbours, so a constant IV read from a wrong offset cannot
    // compare equal.
    for(uint8_t i = 0; i != size; ++i)
      iv[i] = static_cast<uint8_t>(0xa0 + i);
    std::vector<uint8_t> tail = {size};
    tail.insert(tail.end(), iv.begin(), iv.end());
    std::vector<uint8_t> const bytes = make_full_box("tenc", 0, 0, tenc_body(0, 1, 0, tail));
    tenc_i const view(unchecked_box_of(bytes));
    EXPECT_FALSE(view.is_uuid());
    EXPECT_EQ(view.is_protected(), 1);
    EXPECT_EQ(view.per_sample_iv_size(), 0);
    // The key id bytes are read in big-endian order: the first eight, 00 to 07, form the high
    // half.
    EXPECT_EQ(view.default_kid(), uint128_t(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL));
    EXPECT_EQ(view.constant_iv_size(), size);
    EXPECT_EQ(std::vector<uint8_t>(view.constant_iv(), view.constant_iv() + size), iv);
    // The pattern byte has a meaning from version 1 on, so asking a version 0 box for it must fail
    // instead of returning 0.
    expect_failure_containing([&] { (void)view.crypt_byte_block(); }, TROV_415, "get_version() >= 1");
  }
  // Version 1 with a pattern.
  std::vector<uint8_t> const v1 = make_full_box("tenc", 1, 0, tenc_body(0x19, 1, 16, {}));
  // The pattern byte 0x19 holds two 4-bit numbers: the upper half is the crypt count, 1, and the
  // lower half the skip count, 9.
  tenc_i const view(unchecked_box_of(v1));
  EXPECT_EQ(view.crypt_byte_block(), 1);
  EXPECT_EQ(view.skip_byte_block(), 9);
  EXPECT_EQ(view.per_sample_iv_size(), 16);
  // A constant IV exists only when the box is protected and has no per-sample IV. Here the
  // per-sample size is 16, so the call itself is wrong, and it fails with TROV_500 rather than the
  // TROV_415 used for bad box bytes.
  expect_failure_containing([&] { (void)view.constant_iv_size(); }, TROV_500,
                 "is_protected() && per_sample_iv_size() == 0");
}

TEST(pssh_i, key_ids_and_data_of_both_versions_and_forms)
{
  std::vector<uint8_t> data(100);
  for(std::size_t i = 0; i != data.size(); ++i)
    data[i] = static_cast<uint8_t>(i);
  std::vector<std::string> const kids = {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                                         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"};
  // The first 24 payload bytes are version and flags (4), the system id (16) and the key id count
  // (4). The two key ids take the next 32.
  std::vector<uint8_t> const v1 = make_full_box("pssh", 1, 0, pssh_body(1, kids, data));
  // 24 + 32 + 4 + 100 bytes of payload.
  ASSERT_EQ(v1.size(), 8u + 160u);
  pssh_i const view(unchecked_box_of(v1));
  EXPECT_EQ(view.get_version(), 1);
  EXPECT_FALSE(view.is_uuid());
  EXPECT_EQ(uint128_to_hex(view.get_system_id(), encode_lower_case),
            "edef8ba979d64acea3c827dcd51d21ed");
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(uint128_to_hex(view.get_kids()[1], encode_lower_case), kids[1]);
  pssh_i::system_data_t const system = view.get_system_data();
  EXPECT_EQ(std::vector<uint8_t>(system.data_, system.data_ + system.size_), data);

  // One byte less: the data no longer fits.
  std::vector<uint8_t> short_one = v1;
  // Dropping the last byte also needs the box size lowered, or the header would disagree with the
  // vector. The size is big-endian and 168, or 0xa8, so taking 1 from its lowest byte gives 167
  // without a borrow.
  short_one.pop_back();
  short_one[3] -= 1;
  // Construction must still succeed, as it stands outside the failure check. The data size is
  // compared with the space left when the data is asked for: it says 100 and 99 bytes remain.
  pssh_i const cut(unchecked_box_of(short_one));
  expect_failure_containing([&] { (void)cut.get_system_data(); }, TROV_415,
                 "data_size <= size_ - 24 && \"Invalid pssh box\"");

  // Version 0 in its PIFF form.
  std::vector<uint8_t> const piff =
    uuid_box(mp4_uuid_pssh, box_bytes_t().full(0, 0).bytes(pssh_body(0, {}, {1, 2, 3})));
  // Version 0 has no key id list, so size() is 0 and the data size is read directly after the
  // system id.
  pssh_i const old(unchecked_box_of(piff));
  EXPECT_TRUE(old.is_uuid());
  EXPECT_EQ(old.size(), 0u);
  EXPECT_EQ(old.get_system_data().size_, 3u);
  EXPECT_EQ(old.get_system_data().data_[2], 3);
}

TEST(stsz_i, fixed_and_per_sample_sizes)
{
  // A sample size of 0 means that a table with one size per sample follows. The payload is 12
  // fixed bytes and 3 * 4 for the table, 24 in total.
  std::vector<uint8_t> const three =
    make_full_box("stsz", 0, 0, box_bytes_t().u32(0).u32(3).u32(10).u32(20).u32(30));
  EXPECT_EQ(three.size(), 8u + 24u);
  stsz_i const view(unchecked_box_of(three));
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(view.entries()[2], 30u);
  EXPECT_EQ(view.get_size(1), 20u);
  std::vector<uint32_t> sizes;
  for(uint32_t s : view.entries())
    sizes.push_back(s);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{10, 20, 30}));
  // Index 3 is one past the end of three entries. Access is checked, and a bad index counts as a
  // caller's error, hence TROV_500.
  expect_failure_containing([&] { (void)view.entries()[3]; }, TROV_500, "index < count_");

  // A sample size other than 0 applies to all samples and no table is stored. A million samples
  // therefore fit in a 12-byte payload, and the size check for the table must not be applied to
  // them.
  std::vector<uint8_t> const fixed = make_full_box("stsz", 0, 0, box_bytes_t().u32(512).u32(1000000));
  stsz_i const same(unchecked_box_of(fixed));
  EXPECT_EQ(same.get_sample_size(), 512u);
  // The last valid index gets the shared size without touching a table, while entries() is empty
  // although the sample count is a million.
  EXPECT_EQ(same.get_size(999999), 512u);
  EXPECT_TRUE(same.entries().empty());
}

// Bad boxes, each with the code and text it must fail with.
struct bad_view_t
{
  // Shown through SCOPED_TRACE when a case fails, as the table is run by one loop.
  char const* name_;
  // Deferred work: the failure has to happen inside expect_failure_containing and not while the
  // table is being filled.
  std::function<void()> build_;
  trov_result code_;
  // A part of the failure message is enough; the whole message is not compared.
  std::string text_;
};

// For boxes the constructor must refuse. The lambda captures the bytes by value, so they outlive
// the temporary vector in the table and the view has valid memory to point into when the case
// runs.
template<class View>
std::function<void()> build(std::vector<uint8_t> bytes)
{
  return [bytes] { View view{unchecked_box_of(bytes)}; (void)view; };
}

// For boxes whose fault shows up when a field is read: the view is built first and then handed to
// the accessor. The bytes are owned by the lambda, as in build.
template<class View, class Accessor>
std::function<void()> call(std::vector<uint8_t> bytes, Accessor accessor)
{
  return [bytes, accessor] { View view{unchecked_box_of(bytes)}; accessor(view); };
}

// Two cases carry counts chosen to wrap in 32 bits. For stsz, 0x40000001 * 4 would become 4, and
// 12 + 4 fits the 20-byte payload. For pssh, 0x10000001 key ids of 16 bytes would become 16, which
// fits the 20 bytes after the first 24. Both must be refused, so the sizes have to be computed in
// 64 bits.
TEST(stsd_views, bad_boxes_fail_with_the_right_code_and_text)
{
  // Well-formed parts, so that a case built from them has a single fault and fails for the reason
  // it names.
  std::vector<uint8_t> const frma = make_box("frma", box_bytes_t().fourcc("avc1"));
  std::vector<uint8_t> const schm = make_full_box("schm", 0, 0, box_bytes_t().fourcc("cenc").u32(0x10000));
  std::vector<uint8_t> const tenc = make_full_box("tenc", 0, 0, tenc_body(0, 1, 8, {}));

  // The byte counts in the names are payload sizes, and for boxes with version and flags they
  // include those 4 bytes: "tenc of 23 bytes" is 4 + 19, one short of the 24 required, and "stsz
  // of 3 samples in 23 bytes" is 4 + 8 + 11, one short of 12 + 3 * 4. The expected texts quote the
  // failed condition, so rewording a check in a view means changing its text here.
  std::vector<bad_view_t> const cases = {
    {"stbl without stsd", build<stbl_i>(make_box("stbl", {})),
     TROV_415, "has_stsd == 1 && \"Need exactly one stsd box\""},
    {"stbl with two stsd", build<stbl_i>(make_box("stbl", concat({stsd({}, 0), stsd({}, 0)}))),
     TROV_415, "has_stsd == 1 && \"Need exactly one stsd box\""},
    {"stsd of 7 bytes", build<stsd_i>(make_full_box("stsd", 0, 0, {0, 0, 0})),
     TROV_415, "size_ >= 8 && \"Invalid stsd box\""},
    {"stsd version 2", build<stsd_i>(make_full_box("stsd", 2, 0, {0, 0, 0, 0})),
     TROV_415, "get_version() < 2 && \"Unsupported stsd version\""},
    {"boxstring of an unknown type", build<boxstring_i>(make_box("abcd", {'x'})),
     TROV_415, "!\"Unknown boxstring type\""},
    {"boxstring shorter than 8 bytes", build<boxstring_i>({0, 0, 0, 4}),
     TROV_415, "!\"Unknown boxstring type\""},
    {"empty vttC", build<boxstring_i>(make_box("vttC", {})),
     TROV_415, "size_ > 0 && \"Invalid vttC box\""},
    {"empty vtta", build<boxstring_i>(make_box("vtta", {})),
     TROV_415, "size_ > 0 && \"Invalid empty boxstring\""},
    {"empty sttg", build<boxstring_i>(make_box("sttg", {})),
     TROV_415, "size_ > 0 && \"Invalid empty boxstring\""},
    {"empty iden", build<boxstring_i>(make_box("iden", {})),
     TROV_415, "size_ > 0 && \"Invalid empty boxstring\""},
    {"empty payl", build<boxstring_i>(make_box("payl", {})),
     TROV_415, "size_ > 0 && \"Invalid empty payl box; implies vtte\""},
    {"ctim", build<boxstring_i>(make_box("ctim", {'0'})),
     TROV_415, "!\"Unsupported boxstring type\""},
    {"vlab", build<boxstring_i>(make_box("vlab", {'a'})),
     TROV_415, "!\"Unsupported boxstring type\""},
    {"payl ending in a zero byte", build<boxstring_i>(make_box("payl", {'a', 0})),
     TROV_415, "last_char != '\\0' && \"boxstring should not be null-terminated\""},
    {"sinf without frma", build<sinf_i>(make_box("sinf", {})),
     TROV_415, "has_frma == 1 && \"Need exactly one frma box\""},
    {"sinf with schm and no schi", build<sinf_i>(make_box("sinf", concat({frma, schm}))),
     TROV_415, "has_schm == has_schi && \"Need exactly schm/schi pair\""},
    {"frma of 3 bytes", build<frma_i>(make_box("frma", {'a', 'v', 'c'})),
     TROV_415, "size_ >= 4 && \"Invalid frma box\""},
    {"schm of 11 bytes", build<schm_i>(make_full_box("schm", 0, 0, box_bytes_t().fourcc("cenc").u16(1).u8(0))),
     TROV_415, "size_ >= 12 && \"Invalid schm box\""},
    {"schi with two adkm", build<schi_i>(make_box("schi", concat({make_box("adkm", {}), make_box("adkm", {})}))),
     TROV_415, "has_adkm <= 1 && \"Need exactly zero or one adkm box\""},
    {"schi with a tenc and a PIFF tenc",
     build<schi_i>(make_box("schi", concat({tenc, uuid_box(mp4_uuid_tenc, box_bytes_t().full(0, 0).bytes(tenc_body(0, 1, 8, {})))}))),
     TROV_415, "has_tenc <= 1 && \"Need exactly zero or one tenc box\""},
    {"PIFF tenc of 15 bytes", build<tenc_i>(make_box("uuid", std::vector<uint8_t>(15, 0x89))),
     TROV_415, "size_ >= 16 && \"Invalid uuid box\""},
    {"PIFF tenc with another user type", build<tenc_i>(uuid_box(mp4_uuid_pssh, tenc_body(0, 1, 8, {0, 0, 0, 0}))),
     TROV_415, "is_uuid() && \"Invalid tenc box\""},
    {"tenc of 23 bytes", build<tenc_i>(make_full_box("tenc", 0, 0, std::vector<uint8_t>(19, 0))),
     TROV_415, "size_ >= 24 && \"Invalid tenc box\""},
    {"tenc version 2", build<tenc_i>(make_full_box("tenc", 2, 0, tenc_body(0, 1, 8, {}))),
     TROV_415, "version < 2 && \"Unsupported tenc version\""},
    {"tenc per-sample IV size 24",
     call<tenc_i>(make_full_box("tenc", 0, 0, tenc_body(0, 1, 24, {})), [](tenc_i const& v) { (void)v.per_sample_iv_size(); }),
     TROV_415, "per_sample_iv_size == 16) && \"Invalid IV size in tenc box\""},
    {"tenc constant IV size 4",
     call<tenc_i>(make_full_box("tenc", 0, 0, tenc_body(0, 1, 0, {4, 1, 2, 3, 4})), [](tenc_i const& v) { (void)v.constant_iv_size(); }),
     TROV_415, "(constant_iv_size == 8 || constant_iv_size == 16) && \"Invalid IV size in tenc box\""},
    {"tenc without the constant IV size byte",
     call<tenc_i>(make_full_box("tenc", 0, 0, tenc_body(0, 1, 0, {})), [](tenc_i const& v) { (void)v.constant_iv(); }),
     TROV_415, "size_ >= 25 && \"Invalid tenc box\""},
    {"tenc constant IV cut short",
     call<tenc_i>(make_full_box("tenc", 0, 0, tenc_body(0, 1, 0, {16, 1, 2, 3})), [](tenc_i const& v) { (void)v.constant_iv(); }),
     TROV_415, "constant_iv_size && \"Invalid tenc box\""},
    {"PIFF pssh of 15 bytes", build<pssh_i>(make_box("uuid", std::vector<uint8_t>(15, 0xd0))),
     TROV_415, "size_ >= 16 && \"Invalid uuid box\""},
    {"PIFF pssh with another user type", build<pssh_i>(uuid_box(mp4_uuid_tenc, pssh_body(0, {}, {}))),
     TROV_415, "is_uuid() && \"Invalid pssh box\""},
    {"pssh of 23 bytes", build<pssh_i>(make_full_box("pssh", 0, 0, std::vector<uint8_t>(19, 0))),
     TROV_415, "size_ >= 24 && \"Invalid pssh box\""},
    {"pssh version 2", build<pssh_i>(make_full_box("pssh", 2, 0, pssh_body(0, {}, {}))),
     TROV_415, "version <= 1 && \"Unsupported pssh version\""},
    {"pssh with a huge key id count",
     call<pssh_i>(make_full_box("pssh", 1, 0, box_bytes_t().zeros(16).u32(0x10000001).zeros(20)),
                  [](pssh_i const& v) { (void)v.size(); }),
     TROV_415, "kid_count * stride <= size_ - 24 && \"Invalid pssh box\""},
    {"pssh version 1 without room for the data size",
     call<pssh_i>(make_full_box("pssh", 1, 0, box_bytes_t().zeros(16).u32(1).zeros(16)),
                  [](pssh_i const& v) { (void)v.get_system_data(); }),
     TROV_415, "data_size <= size_ - 24 && \"Invalid pssh box\""},
    {"pssh version 0 with a huge data size",
     call<pssh_i>(make_full_box("pssh", 0, 0, box_bytes_t().zeros(16).u32(0xffffffff).u8(1)),
                  [](pssh_i const& v) { (void)v.get_system_data(); }),
     TROV_415, "data_size <= size_ - 24 && \"Invalid pssh box\""},
    {"stsz of 11 bytes", build<stsz_i>(make_full_box("stsz", 0, 0, std::vector<uint8_t>(7, 0))),
     TROV_415, "size_ >= 12 && \"Invalid stsz box\""},
    {"stsz of 3 samples in 23 bytes", build<stsz_i>(make_full_box("stsz", 0, 0, box_bytes_t().u32(0).u32(3).zeros(11))),
     TROV_415, "size_ >= 12 + static_cast<uint64_t>(sample_count_) * 4 && \"Invalid stsz box\""},
    {"stsz with a count that overflows 32 bits",
     build<stsz_i>(make_full_box("stsz", 0, 0, box_bytes_t().u32(0).u32(0x40000001).zeros(8))),
     TROV_415, "size_ >= 12 + static_cast<uint64_t>(sample_count_) * 4 && \"Invalid stsz box\""},
    {"stsd entry running past the box",
     [] {
       // The entry claims 64 bytes but is just its 8-byte header, so 64 - 8 = 56 are missing. The
       // vector lives inside the lambda next to the view that points into it.
       std::vector<uint8_t> const bytes = stsd({box_bytes_t().u32(64).fourcc("avc1").get()}, 1);
       stsd_i const view(unchecked_box_of(bytes));
       (void)*view.begin();
     },
     TROV_PREMATURE_END_OF_BOX, "Missing 56 bytes"},
  };
  for(bad_view_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    expect_failure_containing(c.build_, c.code_, c.text_);
  }
}

// ---------------------------------------------------------------------------
// Real files.

class stsd_views_media : public ::testing::Test
{
protected:
  // The media files need ffmpeg, so the check is made once here for the tests of this fixture.
  void SetUp() override
  {
    if(!media_set_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }
};

// The stbl view of every track of a file, in order.
std::vector<stbl_i> stbls_of(std::vector<uint8_t> const& bytes)
{
  // The returned views point into bytes, so the caller must keep that vector alive. The file must
  // have a moov, and each trak the full chain of mdia, minf and stbl, because the positions are
  // dereferenced without a comparison with end().
  std::vector<stbl_i> out;
  box_reader const file(bytes.data(), bytes.size());
  box_reader const moov(*file.find(make_fourcc("moov")));
  for(auto it = moov.begin(); it != moov.end(); ++it)
  {
    // Other children of moov are passed over, so index i in the result is the i-th track, which
    // the tests match with the i-th ffprobe stream.
    if((*it).type() != make_fourcc("trak"))
      continue;
    minf_i const minf(*mdia_i(*trak_i(*it).mdia_).minf_);
    out.emplace_back(*minf.stbl_);
  }
  return out;
}

// Where the child boxes of a sample entry start: after the 8-byte header,
// the 8 bytes of every sample entry and the visual (70) or audio (20)
// fields.
uint8_t const* children_of_entry(box_reader::box_t const& entry, bool video)
{
  // Children start at offset 8 + 8 + 70 = 86 for video and 8 + 8 + 20 = 36 for audio. Choosing the
  // wrong kind would start the child parse in the middle of other data.
  return entry.data() + 16 + (video ? 70 : 20);
}

TEST_F(stsd_views_media, sample_entries_agree_with_ffprobe_and_mp4box)
{
  // A missing mp4box does not skip the test: the comparison with ffprobe still runs, and the part
  // that needs the box tree is left out.
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    trov_test::note_missing_peer(reason);
  for(std::string const& name : media_set_t::get().names())
  {
    SCOPED_TRACE(name);
    std::string const path = media_set_t::get().path(name);
    std::vector<uint8_t> const bytes = read_bytes(path);
    std::vector<ptree> const streams = ffprobe_streams(ffprobe(path));
    std::vector<stbl_i> const stbls = stbls_of(bytes);
    // Tracks and streams are paired by index below, so unequal counts have to end the test before
    // the loop.
    ASSERT_EQ(stbls.size(), streams.size());
    ptree tree;
    if(reason.empty())
      tree = mp4box_tree(path);

    for(std::size_t i = 0; i != stbls.size(); ++i)
    {
      SCOPED_TRACE(i);
      stsd_i const stsd(*stbls[i].stsd_);
      std::vector<box_reader::box_t> entries;
      for(auto it = stsd.begin(); it != stsd.end(); ++it)
        entries.push_back(*it);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(stsd.get_entry_count(), 1u);
      box_reader::box_t const entry = entries[0];
      // ffprobe supplies the kind of track, which decides how many fixed bytes come before the
      // entry's children.
      bool const video = streams[i].get<std::string>("codec_type") == "video";
      std::string const tag = fourcc_to_string(entry.type());
      sample_description_i const children(children_of_entry(entry, video),
                                          entry.data() + entry.size());
      // ffprobe names the codec under the protection: the original format.
      if(name == "cenc")
      {
        // Protection replaces the entry type with encv or enca and moves the real one into frma
        // inside sinf, so the tag can't be compared with ffprobe directly.
        EXPECT_EQ(tag, video ? "encv" : "enca");
        ASSERT_TRUE(children.sinf_ != children.end());
        frma_i const frma(*sinf_i(*children.sinf_).frma_);
        EXPECT_EQ(fourcc_to_string(frma.get_original_format()),
                  streams[i].get<std::string>("codec_tag_string"));
      }
      else
      {
        EXPECT_EQ(tag, streams[i].get<std::string>("codec_tag_string"));
      }

      // The test media holds AVC video and MPEG-4 audio, so avcC must be there exactly for video
      // and esds exactly for audio.
      EXPECT_EQ(children.avcC_ != children.end(), video);
      EXPECT_EQ(children.esds_ != children.end(), !video);
      EXPECT_EQ(children.sinf_ != children.end(), name == "cenc");

      // An stbl can be built without an stsz, so its position is checked first. The file "frag" is
      // left out, since a fragmented movie describes samples in its fragments and not in this
      // table.
      if(stbls[i].stsz_ != stbls[i].end() && name != "frag")
      {
        EXPECT_EQ(stsz_i(*stbls[i].stsz_).size(), streams[i].get<uint32_t>("nb_frames"));
      }

      if(!reason.empty())
        continue;
      // The entry's children, one by one, where mp4box finds them.
      ptree const* stsd_node = find_node(tree.get_child("boxes"), "stsd", static_cast<int>(i));
      ASSERT_NE(stsd_node, nullptr);
      ptree const& entry_node = stsd_node->get_child("children").begin()->second;
      EXPECT_EQ(entry_node.get<std::string>("type"), tag);
      // mp4box gives offsets from the start of the file; the distance of the box from the start of
      // the vector is the same number.
      EXPECT_EQ(entry_node.get<uint64_t>("start"), static_cast<uint64_t>(entry.data() - bytes.data()));
      // Collects the types that were really compared. Types without a branch below are passed
      // over, so without this record the loop could end without having checked anything.
      std::set<std::string> known;
      for(auto const& c : entry_node.get_child("children"))
      {
        std::string const type = c.second.get<std::string>("type");
        uint64_t const start = c.second.get<uint64_t>("start");
        box_reader::const_iterator pos = children.end();
        if(type == "avcC") pos = children.avcC_;
        else if(type == "esds") pos = children.esds_;
        else if(type == "btrt") pos = children.btrt_;
        else if(type == "pasp") pos = children.pasp_;
        else if(type == "sinf") pos = children.sinf_;
        else if(type == "colr") pos = children.colr_;
        else
          continue;
        known.insert(type);
        // Asserted before the dereference below, as a child listed by mp4box but not found by the
        // view leaves the position at end().
        ASSERT_TRUE(pos != children.end()) << type;
        EXPECT_EQ(static_cast<uint64_t>((*pos).data() - bytes.data()), start) << type;
      }
      EXPECT_FALSE(known.empty());
      // The entries in these files have no child of a type the view doesn't know, so anything
      // collected here would be a known box that was missed.
      EXPECT_TRUE(children.unknown_boxes_.empty());

      // Sample sizes, entry by entry.
      ptree const* stsz_node = find_node(tree.get_child("boxes"), "stsz", static_cast<int>(i));
      if(stsz_node == nullptr || name == "frag")
        continue;
      stsz_i const stsz(*stbls[i].stsz_);
      // The list of sizes is optional in the tree, and without it there is nothing to compare.
      if(auto sizes = stsz_node->get_child_optional("fields.sample_sizes"))
      {
        // Equal lengths are required first, because k below follows the list from mp4box and would
        // otherwise index past the samples of the view.
        ASSERT_EQ(sizes->size(), stsz.size());
        uint32_t k = 0;
        for(auto const& s : *sizes)
          EXPECT_EQ(stsz.get_size(k++), s.second.get_value<uint32_t>());
      }
    }
  }
}

TEST_F(stsd_views_media, protection_boxes_agree_with_mp4box)
{
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  std::string const path = media_set_t::get().path("cenc");
  std::vector<uint8_t> const bytes = read_bytes(path);
  ptree const tree = mp4box_tree(path);
  std::vector<stbl_i> const stbls = stbls_of(bytes);
  ASSERT_EQ(stbls.size(), 2u);
  for(std::size_t i = 0; i != stbls.size(); ++i)
  {
    SCOPED_TRACE(i);
    box_reader::box_t const entry = *stsd_i(*stbls[i].stsd_).begin();
    // The protected entry type tells video from audio here, so this test needs no ffprobe.
    bool const video = entry.type() == make_fourcc("encv");
    sample_description_i const children(children_of_entry(entry, video),
                                        entry.data() + entry.size());
    ASSERT_TRUE(children.sinf_ != children.end());
    // sinf_i refuses a box without exactly one frma, so frma_ can be dereferenced below without a
    // check. schm and schi may both be absent, so their positions are compared with end() first.
    sinf_i const sinf(*children.sinf_);
    ASSERT_TRUE(sinf.schm_ != sinf.end());
    ASSERT_TRUE(sinf.schi_ != sinf.end());

    ptree const& frma = find_node(tree.get_child("boxes"), "frma", static_cast<int>(i))->get_child("fields");
    EXPECT_EQ(fourcc_to_string(frma_i(*sinf.frma_).get_original_format()),
              frma.get<std::string>("data_format"));
    EXPECT_EQ(frma.get<std::string>("data_format"), video ? "avc1" : "mp4a");

    ptree const& schm_node = find_node(tree.get_child("boxes"), "schm", static_cast<int>(i))->get_child("fields");
    schm_i const schm(*sinf.schm_);
    EXPECT_EQ(fourcc_to_string(schm.get_scheme_type()), schm_node.get<std::string>("scheme_type"));
    EXPECT_EQ(schm.get_scheme_version(), schm_node.get<uint32_t>("scheme_version"));
    // Version 1.0 is stored as 0x00010000, so the halves are 1 and 0.
    EXPECT_EQ(schm.get_major_version(), 1u);
    EXPECT_EQ(schm.get_minor_version(), 0u);

    schi_i const schi(*sinf.schi_);
    ASSERT_TRUE(schi.tenc_ != schi.end());
    ptree const& tenc_node = find_node(tree.get_child("boxes"), "tenc", static_cast<int>(i))->get_child("fields");
    tenc_i const tenc(*schi.tenc_);
    EXPECT_EQ(tenc.get_version(), tenc_node.get<uint32_t>("version"));
    EXPECT_EQ(tenc.is_protected(), tenc_node.get<uint32_t>("default_isProtected"));
    EXPECT_EQ(tenc.per_sample_iv_size(), tenc_node.get<uint32_t>("default_Per_Sample_IV_Size"));
    EXPECT_EQ(uint128_to_hex(tenc.default_kid(), encode_lower_case),
              tenc_node.get<std::string>("default_KID"));
    // Compared with the known key id of the media set too, so agreement with mp4box is not the
    // sole evidence.
    EXPECT_EQ(uint128_to_hex(tenc.default_kid(), encode_lower_case), media_set_t::cenc_kid);
  }
}

TEST_F(stsd_views_media, hand_made_pssh_agrees_with_mp4box)
{
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  std::vector<uint8_t> data(100);
  // The cast keeps the low 8 bits: i = 37 gives 259, stored as 3. Neighbouring bytes differ, so
  // shifted data would not match.
  for(std::size_t i = 0; i != data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  std::vector<std::string> const kids = {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                                         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"};
  std::vector<uint8_t> const pssh = make_full_box("pssh", 1, 0, pssh_body(1, kids, data));
  // A minimal file to carry the box: ftyp, then a moov with a zeroed mvhd and the pssh. The 96
  // zero bytes after version and flags give mvhd its version 0 length of 108 bytes, header
  // included.
  std::vector<uint8_t> const file = concat(
    {make_box("ftyp", box_bytes_t().fourcc("isom").u32(0).fourcc("isom")),
     make_box("moov", concat({make_full_box("mvhd", 0, 0, std::vector<uint8_t>(96, 0)), pssh}))});
  temp_dir_t dir;
  write_bytes(dir.file("pssh.mp4"), file);
  ptree const tree = mp4box_tree(dir.file("pssh.mp4"));
  ptree const& node = find_node(tree.get_child("boxes"), "pssh")->get_child("fields");

  // The view reads the box from memory while mp4box reads the same bytes from the written file.
  pssh_i const view(unchecked_box_of(pssh));
  EXPECT_EQ(uint128_to_hex(view.get_system_id(), encode_lower_case),
            node.get<std::string>("system_id"));
  std::vector<std::string> theirs;
  for(auto const& k : node.get_child("kid"))
    theirs.push_back(k.second.get_value<std::string>());
  std::vector<std::string> ours;
  for(uint128_t const& k : view.get_kids())
    ours.push_back(uint128_to_hex(k, encode_lower_case));
  // Compared as lists, so the order of the key ids counts as well as their values.
  EXPECT_EQ(ours, theirs);
  std::vector<uint8_t> their_data;
  for(auto const& b : node.get_child("protection_data"))
    their_data.push_back(b.second.get_value<uint8_t>());
  pssh_i::system_data_t const system = view.get_system_data();
  EXPECT_EQ(std::vector<uint8_t>(system.data_, system.data_ + system.size_), their_data);
}

// Rewrites every stco of a file whose movie box comes last into a co64,
// growing the enclosing boxes; the media data does not move.
std::vector<uint8_t> rebuild_with_co64(box_reader::box_t const& box)
{
  // The types to descend into, which form the path from moov to stco. A parent missing from this
  // set would be copied whole, with its stco unchanged.
  static std::set<uint32_t> const containers = {
    make_fourcc("moov"), make_fourcc("trak"), make_fourcc("mdia"),
    make_fourcc("minf"), make_fourcc("stbl")};
  uint32_t const type = box.type();
  if(type == make_fourcc("stco"))
  {
    // In the payload the entry count is at offset 4, after version and flags, and the 32-bit
    // offsets start at 8. Each is widened to 64 bits with its value unchanged, so a table of 3
    // entries grows from 28 to 40 bytes as a box.
    uint8_t const* p = box.get_payload_data();
    uint32_t const count = read_32(p + 4);
    box_bytes_t b;
    b.full(0, 0).u32(count);
    for(uint32_t i = 0; i != count; ++i)
      b.u64(read_32(p + 8 + 4 * i));
    return make_box("co64", b);
  }
  // Other boxes are copied byte for byte, header included.
  if(containers.count(type) == 0)
    return std::vector<uint8_t>(box.data(), box.data() + box.size());
  std::vector<uint8_t> payload;
  box_reader const children(box);
  for(auto it = children.begin(); it != children.end(); ++it)
  {
    std::vector<uint8_t> const child = rebuild_with_co64(*it);
    payload.insert(payload.end(), child.begin(), child.end());
  }
  // make_box writes a new header for the longer payload. As the recursion returns, each enclosing
  // box is rebuilt this way, so the growth of one stco reaches stbl, minf, mdia, trak and moov.
  return make_box(fourcc_to_string(type).c_str(), payload);
}

TEST_F(stsd_views_media, co64_file_reads_like_its_stco_original)
{
  std::string const original_path = media_set_t::get().path("plain");
  std::vector<uint8_t> const original = read_bytes(original_path);
  box_reader const file(original.data(), original.size());
  auto const moov = file.find(make_fourcc("moov"));
  // Chunk offsets count from the start of the file. Were media data to follow moov, the larger
  // moov would push it back and the copied offsets would point to the wrong bytes.
  ASSERT_EQ(moov.offset() + (*moov).size(), original.size()) << "moov must come last";
  // The bytes before moov are kept as they are, which keeps the sample data at its old offsets.
  std::vector<uint8_t> patched(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(moov.offset()));
  std::vector<uint8_t> const new_moov = rebuild_with_co64(*moov);
  patched.insert(patched.end(), new_moov.begin(), new_moov.end());
  temp_dir_t dir;
  std::string const path = dir.file("co64.mp4");
  write_bytes(path, patched);

  // ffprobe finds the same packets at the same places in both files.
  std::string const packets = "ffprobe -v error -show_entries packet=pos,size,pts -of csv '";
  // The command text ends with an opening quote, and the closing one is added after each path.
  // Equal output means the widened offsets lead to the same packets.
  EXPECT_EQ(run_command(packets + path + "'"), run_command(packets + original_path + "'"));

  std::vector<stbl_i> const stbls = stbls_of(patched);
  ASSERT_EQ(stbls.size(), 2u);
  for(stbl_i const& stbl : stbls)
  {
    ASSERT_TRUE(stbl.stco_ != stbl.end());
    // The shared chunk offset position must now hold the co64, as no stco is left in the rebuilt
    // tracks.
    EXPECT_EQ((*stbl.stco_).type(), make_fourcc("co64"));
  }
  std::string const reason = mp4box_unavailable_reason();
  if(reason.empty())
  {
    ptree const tree = mp4box_tree(path);
    std::vector<ptree const*> nodes;
    find_nodes(tree.get_child("boxes"), "co64", nodes);
    ASSERT_EQ(nodes.size(), 2u);
    // Pairs the i-th co64 in the tree with the i-th track, so both lists have to be in file order.
    for(std::size_t i = 0; i != nodes.size(); ++i)
      EXPECT_EQ(nodes[i]->get<uint64_t>("start"),
                static_cast<uint64_t>((*stbls[i].stco_).data() - patched.data()));
  }
  else
    trov_test::note_missing_peer(reason);
}

} // namespace
