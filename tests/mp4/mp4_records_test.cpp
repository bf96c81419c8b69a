/*
 * Checks the records that hold the content of MP4 boxes: their defaults, copying, the order and
 * time window of events, and the protection data. Most input is built by hand: bytes become a box,
 * the box a view (the types ending in _i), and the view a record. Other tests take the encrypted
 * files from fragment_media_t and walk from moov down to the sample tables, ending with a
 * decryption that must give back the bytes of the clear file. Tests that need an external program
 * skip without it.
 */
#include "mp4/mp4_records.h"

#include "core/mp4_aes.h"
#include "core/mp4_util.h"
#include "mp4/mp4_fragment_media.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_stsd.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace trov;
using namespace trov_test;

namespace {

// Gives the hexadecimal key and key ID that ffmpeg was started with the form the records and the
// decoder use.
uint128_t hex128(std::string const& hex)
{
  return uint128_t::uint128_t_from_hex(hex.data(), hex.data() + hex.size());
}

// ---------------------------------------------------------------------------
// Defaults

TEST(box_records, handler_names_and_meta_defaults)
{
  // The name is looked up by the exact type, so 'VIDE' finds none. A type without a name, such as
  // 'sbtl', is still kept in handler_type_ and leaves the name empty.
  std::vector<std::pair<char const*, char const*>> const names = {
    {"vide", "KVX Video Handler"}, {"soun", "KVX Sound Handler"},
    {"text", "KVX Text Handler"},  {"subt", "KVX Subtitle Handler"},
    {"meta", "KVX Meta Handler"},  {"hint", "KVX Hint Handler"},
    {"data", "KVX Data Handler"},  {"cfmd", "Required Metadata"},
    {"sbtl", ""},                  {"VIDE", ""}};
  for(auto const& [type, name] : names)
  {
    hdlr_t const hdlr(fourcc_from_string(type));
    EXPECT_EQ(hdlr.handler_type_, fourcc_from_string(type));
    EXPECT_EQ(hdlr.name_, name) << type;
  }

  meta_t const meta(make_fourcc("meta"));
  EXPECT_EQ(meta.hdlr_.name_, "KVX Meta Handler");
  // A new meta can refer to its own file at once: entry 1 is the self reference, marked by flag 1
  // and an empty location.
  ASSERT_EQ(meta.dref_.table_.size(), 1u);
  EXPECT_EQ(meta.dref_[1].flags_, 1u);
  EXPECT_TRUE(meta.dref_[1].name_.empty());
  EXPECT_TRUE(meta.dref_[1].location_.empty());
  EXPECT_EQ(meta.iloc_.version_, 0u);
  EXPECT_EQ(meta.iloc_.offset_size_, 0u);
  EXPECT_EQ(meta.iloc_.length_size_, 0u);
  EXPECT_EQ(meta.iloc_.base_offset_size_, 0u);
  EXPECT_EQ(meta.iloc_.index_size_, 0u);
  EXPECT_TRUE(meta.iloc_.items_.empty());
  EXPECT_TRUE(meta.xml_.empty());
}

TEST(box_records, data_references_are_one_based)
{
  dref_t dref;
  // The entry is appended behind the default self reference, so it gets index 2.
  dref.table_.push_back(dref_entry_t(url_t("http://example.com/a.mp4")));
  EXPECT_EQ(dref[2].flags_, 0u);
  EXPECT_EQ(dref[2].location_.to_string(), "http://example.com/a.mp4");
  // Index 0 has a check of its own, because the position in the table is the index less 1. With
  // two entries, 3 is the first index past the end.
  expect_failure_containing([&] { dref[0]; }, TROV_415, "data_reference_index != 0");
  expect_failure_containing([&] { dref[3]; }, TROV_415,
                 "data_reference_index - 1 < table_.size() && \"Invalid data_reference_index\"");
  // The const operator has to make the same range check.
  dref_t const& constant = dref;
  expect_failure_containing([&] { constant[3]; }, TROV_415, "Invalid data_reference_index");

  // Building an item from a data reference, an offset and a length gives it exactly one extent; a
  // default item has none.
  iloc_t::item_t const item(2, 100, 50);
  EXPECT_EQ(item.item_id_, 0u);
  EXPECT_EQ(item.construction_method_, 0u);
  EXPECT_EQ(item.data_reference_index_, 2u);
  EXPECT_EQ(item.base_offset_, 0u);
  ASSERT_EQ(item.extents_.size(), 1u);
  EXPECT_EQ(item.extents_[0].index_, 0u);
  EXPECT_EQ(item.extents_[0].offset_, 100u);
  EXPECT_EQ(item.extents_[0].length_, 50u);
  EXPECT_TRUE(iloc_t::item_t().extents_.empty());
}

TEST(box_records, fragment_defaults)
{
  traf_t const traf(7);
  EXPECT_EQ(traf.tfhd_.flags_, 0u);
  EXPECT_EQ(traf.tfhd_.track_id_, 7u);
  EXPECT_EQ(traf.tfhd_.base_data_offset_, 0u);
  EXPECT_EQ(traf.tfhd_.sample_description_index_, 0u);
  EXPECT_EQ(traf.tfhd_.default_sample_duration_, 0u);
  EXPECT_EQ(traf.tfhd_.default_sample_size_, 0u);
  EXPECT_EQ(traf.tfhd_.default_sample_flags_, 0u);
  EXPECT_FALSE(traf.opt_tfxd_);
  // UINT64_MAX marks a decode time that is not set, as 0 is a valid time for the first fragment.
  EXPECT_EQ(traf.tfdt_.base_media_decode_time_, UINT64_MAX);
  EXPECT_FALSE(traf.opt_tfrf_);
  EXPECT_TRUE(traf.trik_.empty());
  EXPECT_EQ(traf.subs_.version_, 0u);
  EXPECT_TRUE(traf.subs_.entries_.empty());
  EXPECT_EQ(traf.aux_info_.senc_version_flags_, 0u);
  EXPECT_TRUE(traf.aux_info_.samples_.empty());
  EXPECT_FALSE(traf.opt_meta_);
  EXPECT_TRUE(traf.truns_.empty());

  // The constructor only stores the version and flags; the values such flags announce stay 0 until
  // someone fills them.
  trun_t const trun(1, 0x305);
  EXPECT_EQ(trun.version_, 1u);
  EXPECT_EQ(trun.flags_, 0x305u);
  EXPECT_EQ(trun.data_offset_, 0);
  EXPECT_EQ(trun.first_sample_flags_, 0u);
  EXPECT_TRUE(trun.samples_.empty());

  tfra_t const tfra(3);
  EXPECT_EQ(tfra.track_id_, 3u);
  EXPECT_EQ(tfra.traf_number_size_, 1u);
  EXPECT_EQ(tfra.trun_number_size_, 1u);
  EXPECT_EQ(tfra.sample_number_size_, 1u);
  EXPECT_TRUE(tfra.entries_.empty());
  EXPECT_TRUE(sidx_t().references_.empty());

  moof_t const moof;
  EXPECT_EQ(moof.sequence_number_, 0u);
  EXPECT_TRUE(moof.trafs_.empty());
}

TEST(box_records, copying_a_moof_copies_its_track_fragments)
{
  moof_t moof;
  moof.sequence_number_ = 4;
  // The fragments are held through unique pointers, so copying a moof has to create new traf
  // objects.
  moof.trafs_.push_back(std::make_unique<traf_t>(1));
  moof.trafs_.back()->truns_.emplace_back(0, 0x100);
  moof_t copy(moof);
  ASSERT_EQ(copy.trafs_.size(), 1u);
  EXPECT_NE(copy.trafs_[0].get(), moof.trafs_[0].get());
  // A change in the copy must not reach the original, which would happen if both shared one traf.
  copy.trafs_[0]->tfhd_.track_id_ = 9;
  EXPECT_EQ(moof.trafs_[0]->tfhd_.track_id_, 1u);
  EXPECT_EQ(copy.sequence_number_, 4u);
  EXPECT_EQ(copy.trafs_[0]->truns_.size(), 1u);

  // Assignment over an existing moof copies as deeply as the copy constructor and carries the
  // changed track ID along.
  moof_t assigned;
  assigned = copy;
  EXPECT_EQ(assigned.trafs_[0]->tfhd_.track_id_, 9u);
  // A move hands the traf over instead of copying it, so its address stays the same and pointers
  // to it remain valid.
  traf_t* const kept = assigned.trafs_[0].get();
  moof_t moved(std::move(assigned));
  EXPECT_EQ(moved.trafs_[0].get(), kept);
}

TEST(box_records, protection_and_event_defaults)
{
  schm_t const schm(make_fourcc("cbcs"), 1, 0);
  EXPECT_EQ(schm.scheme_type_, make_fourcc("cbcs"));
  EXPECT_TRUE(schm.scheme_uri_.empty());

  // This constructor describes protection with an IV per sample, so the pattern and the constant
  // IV stay empty.
  tenc_t const tenc(1, 16, uint128_t(1, 2));
  EXPECT_EQ(tenc.version_, 0u);
  EXPECT_EQ(tenc.crypt_byte_block_, 0u);
  EXPECT_EQ(tenc.skip_byte_block_, 0u);
  EXPECT_EQ(tenc.is_protected_, 1u);
  EXPECT_EQ(tenc.per_sample_iv_size_, 16u);
  EXPECT_EQ(tenc.default_kid_, uint128_t(1, 2));
  EXPECT_EQ(tenc.constant_iv_size_, 0u);
  EXPECT_TRUE(tenc.constant_iv_.empty());

  std::vector<uint128_t> kids = {uint128_t(0, 1)};
  std::vector<uint8_t> data = {1, 2, 3};
  pssh_t const pssh(uint128_t(5, 6), std::move(kids), std::move(data));
  EXPECT_EQ(pssh.kids_.size(), 1u);
  EXPECT_EQ(pssh.data_.size(), 3u);

  emsg_t const emsg;
  EXPECT_TRUE(emsg.scheme_id_uri.empty());
  EXPECT_TRUE(emsg.value.empty());
  EXPECT_EQ(emsg.timescale_, 0u);
  EXPECT_EQ(emsg.presentation_time_, 0u);
  // An event without a stated duration has an unknown one, UINT64_MAX. A 0 would instead say that
  // it ends where it starts.
  EXPECT_EQ(emsg.event_duration_, UINT64_MAX);
  EXPECT_EQ(emsg.id_, 0u);

  colr_t const colr;
  EXPECT_EQ(colr.colour_type_, make_fourcc("nclx"));
  // In the standard colour code tables 2 means unspecified, so a default colr claims no particular
  // colours.
  EXPECT_EQ(colr.colour_primaries_, 2u);
  EXPECT_EQ(colr.transfer_characteristics_, 2u);
  EXPECT_EQ(colr.matrix_coefficients_, 2u);
  EXPECT_FALSE(colr.full_range_flag_);

  bloc_t const bloc;
  EXPECT_TRUE(bloc.base_location_.empty());
  EXPECT_TRUE(bloc.purchase_location_.empty());
  EXPECT_EQ(bloc.reserved_, std::vector<uint8_t>(512, 0));
}

// ---------------------------------------------------------------------------
// Events

emsg_t event(uint64_t time, uint32_t timescale, uint64_t duration = 0,
             std::string const& scheme = "urn:a", std::string const& value = "",
             uint32_t id = 0, std::vector<uint8_t> const& data = {})
{
  // The duration defaults to 0 here, not to the record's own UINT64_MAX, so rows that leave it out
  // compare events of a known, equal length.
  emsg_t e;
  e.presentation_time_ = time;
  e.timescale_ = timescale;
  e.event_duration_ = duration;
  e.scheme_id_uri = scheme;
  e.value = value;
  e.id_ = id;
  e.message_data_ = data;
  return e;
}

TEST(box_records, events_order_by_exact_time_then_the_rest)
{
  struct row_t
  {
    char const* name_;
    emsg_t a_;
    emsg_t b_;
    int order_;
  };
  // Times are compared as exact fractions: 90000/90000 equals 1000/1000, so the next field
  // decides. Durations are compared as raw numbers: 1 at 1000 and 90 at 90000 both last a
  // millisecond, yet 1 sorts first. Values are compared as text, which puts "10" before "2". In
  // the overflow row the second time was rounded down by the division, so it is slightly earlier.
  std::vector<row_t> const rows = {
    {"equal times in two timescales, then the stored durations",
     event(1000, 1000, 5), event(90000, 90000, 4), 1},
    {"the durations are compared as stored", event(1000, 1000, 1), event(90000, 90000, 90), -1},
    {"time first", event(999, 1000, 100), event(90000, 90000, 0), -1},
    {"a time one tick apart across scales", event(3, 3, 0), event(1000000001, 1000000000), -1},
    {"times that overflow 64 bits when multiplied",
     event(0xFFFFFFFFFFFFull, 90000), event(0xFFFFFFFFFFFFull / 90000 * 10000000, 10000000), 1},
    {"then the scheme", event(1, 1, 0, "urn:a"), event(1, 1, 0, "urn:b"), -1},
    {"then the value", event(1, 1, 0, "urn:a", "10"), event(1, 1, 0, "urn:a", "2"), -1},
    {"then the id", event(1, 1, 0, "u", "", 7), event(1, 1, 0, "u", "", 6), 1},
    {"then the data", event(1, 1, 0, "u", "", 1, {1, 2}), event(1, 1, 0, "u", "", 1, {1, 3}), -1},
    {"a shorter prefix first", event(1, 1, 0, "u", "", 1, {1}), event(1, 1, 0, "u", "", 1, {1, 0}), -1},
    {"equal", event(2, 4, 1, "u", "v", 1, {9}), event(1, 2, 1, "u", "v", 1, {9}), 0},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    EXPECT_EQ(emsg_t::compare(row.a_, row.b_), row.order_);
    // Swapping the operands must flip the sign, and operator< must agree with compare; sorting
    // relies on both.
    EXPECT_EQ(emsg_t::compare(row.b_, row.a_), -row.order_);
    EXPECT_EQ(row.a_ < row.b_, row.order_ < 0);
    EXPECT_EQ(row.b_ < row.a_, row.order_ > 0);
  }
}

TEST(box_records, events_in_a_timespan)
{
  // Times in seconds at timescale 1, checked against a window in
  // milliseconds (T = 1000), so that every check rescales.
  struct row_t
  {
    char const* name_;
    uint64_t start_;
    uint64_t duration_;
    uint32_t timescale_;
    uint64_t first_;
    uint64_t second_;
    bool inclusive_;
    bool in_;
  };
  uint64_t const unknown = UINT64_MAX;
  // An event is in the span when its start lies in it, or when its known end does. An end equal to
  // the span's start counts, and an end equal to the span's end counts only if inclusive. An event
  // that covers the whole span has neither point inside and is out. Rescaling rounds down: 29999
  // at 3000 is 9999 ms, just below 10000. In the last three rows, arithmetic that wraps at 64 bits
  // would land inside the span: 10 + (UINT64_MAX - 4) would wrap to 5, or 5000 ms.
  std::vector<row_t> const rows = {
    {"[5, 15) ends inside [10, 20)", 5, 10, 1, 10000, 20000, false, true},
    {"[5, 15) ends inside [10, 20), inclusive", 5, 10, 1, 10000, 20000, true, true},
    {"[5, 15) starts inside [0, 15)", 5, 10, 1, 0, 15000, false, true},
    {"[5, 20) ends at the end of [10, 20): only inclusive", 5, 15, 1, 10000, 20000, false, false},
    {"[5, 20) ends at the end of [10, 20), inclusive", 5, 15, 1, 10000, 20000, true, true},
    {"[0, 30) covers [10, 20): not in it", 0, 30, 1, 10000, 20000, true, false},
    {"[0, 10) ends at the start of [10, 20)", 0, 10, 1, 10000, 20000, false, true},
    {"[0, 9) ends before [10, 20)", 0, 9, 1, 10000, 20000, true, false},
    {"starts at the (exclusive) end", 20, 1, 1, 10000, 20000, true, false},
    {"before the span without a duration", 5, unknown, 1, 10000, 20000, true, false},
    {"in the span without a duration", 10, unknown, 1, 10000, 20000, false, true},
    {"rounds down into the span", 29999, 0, 3000, 0, 10000, false, true},
    {"a duration that runs past 2^64 ticks ends far after the span", 10, UINT64_MAX - 4, 1,
     0, 8000, true, false},
    {"a start beyond 64 bits once rescaled is after the span", uint64_t(1) << 62, 0, 1, 0,
     10000, true, false},
    {"an end beyond 64 bits once rescaled is after the span", 0, (uint64_t(1) << 62) + 5, 1, 1,
     10000, true, false},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    emsg_t const e = event(row.start_, row.timescale_, row.duration_);
    // The span is in units of 1000 per second, whatever the timescale of the event.
    EXPECT_EQ(e.is_in_timespan({row.first_, row.second_}, 1000, row.inclusive_), row.in_);
  }
}

TEST(box_records, producer_reference_time_from_its_view)
{
  // Version 0 stores the media time in 32 bits. A value with the top bit set shows that it widens
  // without sign extension.
  std::vector<uint8_t> const v0 = make_box(
    "prft", box_bytes_t().full(0, 0x18).u32(2).u64(0xE0000000DEADBEEFull).u32(0xFFFFFFF0));
  prft_t const a{prft_i(box_of(v0))};
  EXPECT_EQ(a.flags_, 0x18u);
  EXPECT_EQ(a.reference_track_id_, 2u);
  EXPECT_EQ(a.ntp_timestamp_, 0xE0000000DEADBEEFull);
  EXPECT_EQ(a.media_time_, 0xFFFFFFF0u);
  // Version 1 has a 64-bit media time, so the upper half must survive as well.
  std::vector<uint8_t> const v1 = make_box(
    "prft", box_bytes_t().full(1, 0).u32(1).u64(5).u64(0x1122334455667788ull));
  EXPECT_EQ(prft_t(prft_i(box_of(v1))).media_time_, 0x1122334455667788ull);
}

// ---------------------------------------------------------------------------
// Protection

std::vector<uint8_t> uuid_payload(uint128_t const& type, std::vector<uint8_t> const& rest)
{
  // A uuid box carries its 16-byte extended type at the start of the payload, and the fields of
  // the box proper follow.
  std::vector<uint8_t> out(16);
  write_uint128(out.data(), type);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(box_records, track_encryption_from_its_view)
{
  uint128_t const kid(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);
  box_bytes_t fixed;
  // Writes the fields up to the key ID, which both versions share. The pattern byte holds the
  // crypt count in its upper four bits and the skip count in the lower: 0x19 is 1 and 9.
  auto tenc_payload = [&](uint32_t version, uint8_t pattern, uint8_t is_protected,
                          uint8_t iv_size) {
    box_bytes_t b;
    b.full(version, 0).u8(0).u8(pattern).u8(is_protected).u8(iv_size);
    std::vector<uint8_t> k(16);
    write_uint128(k.data(), kid);
    return b.bytes(k);
  };

  // Version 0 ignores the pattern byte.
  tenc_t const v0{tenc_i(box_of(make_box("tenc", tenc_payload(0, 0x19, 1, 8))))};
  EXPECT_EQ(v0.version_, 0u);
  EXPECT_EQ(v0.crypt_byte_block_, 0u);
  EXPECT_EQ(v0.skip_byte_block_, 0u);
  EXPECT_EQ(v0.per_sample_iv_size_, 8u);
  EXPECT_EQ(v0.default_kid_, kid);
  EXPECT_TRUE(v0.constant_iv_.empty());

  // Version 1 with a pattern and a constant IV.
  box_bytes_t cbcs = tenc_payload(1, 0x19, 1, 0);
  // The length of the constant IV and its bytes follow the key ID. They are read because the entry
  // is protected and its per-sample IV size is 0.
  cbcs.u8(16);
  for(int i = 0; i != 16; ++i)
    cbcs.u8(0xa0 + i);
  tenc_t const v1{tenc_i(box_of(make_box("tenc", cbcs)))};
  EXPECT_EQ(v1.crypt_byte_block_, 1u);
  EXPECT_EQ(v1.skip_byte_block_, 9u);
  EXPECT_EQ(v1.constant_iv_size_, 16u);
  ASSERT_EQ(v1.constant_iv_.size(), 16u);
  EXPECT_EQ(v1.constant_iv_[15], 0xaf);

  // Not protected: no constant IV even with IV size 0.
  tenc_t const clear{tenc_i(box_of(make_box("tenc", tenc_payload(0, 0, 0, 0))))};
  EXPECT_EQ(clear.constant_iv_size_, 0u);

  // The PIFF form reads the same.
  tenc_t const piff{tenc_i(
    box_of(make_box("uuid", uuid_payload(mp4_uuid_tenc, tenc_payload(0, 0, 1, 16)))))};
  EXPECT_EQ(piff.per_sample_iv_size_, 16u);
  EXPECT_EQ(piff.default_kid_, kid);

  // An IV size of 24 is refused when the record is built, before a sample could be read with it.
  expect_failure_containing(
    [&] { tenc_t t{tenc_i(box_of(make_box("tenc", tenc_payload(0, 0, 1, 24))))}; },
    TROV_415, "Invalid IV size in tenc box");
}

TEST(box_records, protection_headers_from_their_views_agree_with_mp4box)
{
  uint128_t const system(0xedef8ba979d64aceull, 0xa3c827dcd51d21edull);
  std::vector<uint8_t> id(16);
  write_uint128(id.data(), system);
  box_bytes_t v1;
  // Version 1 puts a count and that many 16-byte key IDs between the system ID and the data size;
  // version 0 goes straight to the size.
  v1.full(1, 0).bytes(id).u32(2);
  for(uint64_t k : {0x11ull, 0x22ull})
  {
    std::vector<uint8_t> kid(16);
    write_uint128(kid.data(), uint128_t(k, k + 1));
    v1.bytes(kid);
  }
  v1.u32(5).u8(1).u8(2).u8(3).u8(4).u8(5);
  std::vector<uint8_t> const pssh1 = make_box("pssh", v1);
  std::vector<uint8_t> const pssh0 =
    make_box("pssh", box_bytes_t().full(0, 0).bytes(id).u32(2).u8(9).u8(8));
  std::vector<uint8_t> const piff =
    make_box("uuid", uuid_payload(mp4_uuid_pssh, box_bytes_t().full(0, 0).bytes(id).u32(1).u8(7)));

  pssh_t const a{pssh_i(box_of(pssh1))};
  EXPECT_EQ(a.system_id_, system);
  ASSERT_EQ(a.kids_.size(), 2u);
  EXPECT_EQ(a.kids_[1], uint128_t(0x22, 0x23));
  EXPECT_EQ(a.data_, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The named constructor must read a box just as the direct one does.
  pssh_t const b = pssh_t::pssh_t_from_box(pssh_i(box_of(pssh0)));
  EXPECT_TRUE(b.kids_.empty());
  EXPECT_EQ(b.data_, (std::vector<uint8_t>{9, 8}));
  pssh_t const c{pssh_i(box_of(piff))};
  EXPECT_EQ(c.system_id_, system);
  EXPECT_EQ(c.data_, (std::vector<uint8_t>{7}));

  // The checks above need no other program, so they have run by now; only the comparison with
  // MP4Box is skipped.
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  temp_dir_t dir;
  write_bytes(dir.file("pssh.mp4"), concat({pssh1, pssh0}));
  ptree const tree = mp4box_tree(dir.file("pssh.mp4"));
  std::vector<ptree const*> nodes;
  find_nodes(tree.get_child("boxes"), "pssh", nodes);
  ASSERT_EQ(nodes.size(), 2u);
  // The nodes come in file order, so the first belongs to the version 1 box and the second to
  // version 0.
  for(auto const& [node, record] : {std::make_pair(nodes[0], a), std::make_pair(nodes[1], b)})
  {
    EXPECT_EQ(node->get<std::string>("fields.system_id"),
              uint128_to_hex(record.system_id_, 1));
    std::vector<uint8_t> data;
    // A missing list leaves the data empty. Both records have data, so the comparison below would
    // then fail.
    if(auto list = node->get_child_optional("fields.protection_data"))
      for(auto const& v : *list)
        data.push_back(v.second.get_value<uint8_t>());
    EXPECT_EQ(data, record.data_);
  }
}

// The sinf, schm and tenc of each encrypted sample entry of a file.
struct protected_entry_t
{
  uint32_t type_;
  sinf_t sinf_;
  tenc_t tenc_;
  // The place of the schi payload, counted from the start of the file, lets a test compare the
  // record's copy with the raw bytes.
  uint64_t schi_offset_;
  uint64_t schi_size_;
};

// The sample table box of each track of a file, in track order.
std::vector<box_reader::box_t> sample_tables(std::vector<uint8_t> const& file)
{
  // The boxes point into the bytes of the file, so the vector passed in must outlive the result.
  // Each box on the way down is dereferenced unchecked: every track needs a complete path to its
  // stbl.
  std::vector<box_reader::box_t> out;
  box_reader const top(file.data(), file.size());
  moov_i const moov(*top.find(make_fourcc("moov")));
  for(auto t = moov.trak_; t != moov.end(); ++t)
  {
    // The iteration begins at the first trak but runs to the end of the moov, so boxes of other
    // types can come up and have to be passed over.
    if((*t).type() != make_fourcc("trak"))
      continue;
    mdia_i const mdia(*trak_i(*t).mdia_);
    out.push_back(*minf_i(*mdia.minf_).stbl_);
  }
  return out;
}

std::vector<protected_entry_t> protected_entries(std::vector<uint8_t> const& file)
{
  std::vector<protected_entry_t> out;
  for(box_reader::box_t const& table : sample_tables(file))
  {
    stbl_i const stbl(table);
    stsd_i const stsd(*stbl.stsd_);
    for(box_reader::box_t const entry : stsd)
    {
      // The fixed fields of a visual (78 bytes) or audio (28 bytes) entry.
      uint32_t const fixed = entry.type() == make_fourcc("encv") ? 78 : 28;
      // The child boxes start right behind the fixed fields. With a wrong size, field bytes would
      // be taken for box headers and the sinf would not be found.
      sample_description_i const children(entry.get_payload_data() + fixed,
                                          entry.get_payload_data() + entry.get_payload_size());
      // This expects encrypted entries only: an entry without a sinf has nothing to dereference
      // here.
      sinf_i const sinf(*children.sinf_);
      box_reader::box_t const schi = *sinf.schi_;
      out.push_back({entry.type(), sinf_t(sinf), tenc_t(tenc_i(*schi_i(schi).tenc_)),
                     static_cast<uint64_t>(schi.get_payload_data() - file.data()),
                     schi.get_payload_size()});
    }
  }
  return out;
}

TEST(box_records, protection_schemes_of_ffmpeg_files)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  for(std::string const name : {"cenc", "cenc_prog"})
  {
    SCOPED_TRACE(name);
    std::vector<uint8_t> const file = media.bytes(name);
    std::vector<protected_entry_t> const entries = protected_entries(file);
    // One entry per track, video before audio, as the clear file was encoded; the index checks
    // below depend on that order.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type_, make_fourcc("encv"));
    EXPECT_EQ(entries[0].sinf_.original_format_, make_fourcc("avc1"));
    EXPECT_EQ(entries[1].sinf_.original_format_, make_fourcc("mp4a"));
    for(protected_entry_t const& e : entries)
    {
      EXPECT_EQ(e.sinf_.schm_.scheme_type_, make_fourcc("cenc"));
      // Scheme version 0x00010000.
      EXPECT_EQ(e.sinf_.schm_.major_version_, 1u);
      EXPECT_EQ(e.sinf_.schm_.minor_version_, 0u);
      EXPECT_TRUE(e.sinf_.schm_.scheme_uri_.empty());
      // The record keeps the payload of the schi without its box header, byte for byte.
      EXPECT_EQ(e.sinf_.schi_, std::vector<uint8_t>(file.begin() + e.schi_offset_,
                                                    file.begin() + e.schi_offset_ + e.schi_size_));
      EXPECT_EQ(e.tenc_.is_protected_, 1u);
      // The decryption test below steps through the senc entries with this IV size.
      EXPECT_EQ(e.tenc_.per_sample_iv_size_, 8u);
      EXPECT_EQ(e.tenc_.default_kid_, hex128(fragment_media_t::kid));
    }
  }
}

TEST(box_records, a_sinf_without_scheme_cannot_be_a_record)
{
  // The view accepts a sinf with only a frma. Building the record fails, because it also reads the
  // schm, which is not there.
  std::vector<uint8_t> const sinf = make_box("sinf", make_box("frma", box_bytes_t().fourcc("owma")));
  sinf_i const view(box_of(sinf));
  expect_failure_containing([&] { sinf_t record(view); }, TROV_415, "Missing preamble (size)");

  // The 32-bit scheme version splits into halves: 0x00010002 is major 1 and minor 2.
  std::vector<uint8_t> const full = make_box(
    "sinf", concat({make_box("frma", box_bytes_t().fourcc("ovc1")),
                    make_box("schm", box_bytes_t().full(0, 0).fourcc("piff").u32(0x00010002)),
                    make_box("schi", {1, 2, 3})}));
  sinf_t const record{sinf_i(box_of(full))};
  // The original format is normalized on the way in: 'ovc1' in the box becomes 'vc-1' in the
  // record.
  EXPECT_EQ(record.original_format_, make_fourcc("vc-1"));
  EXPECT_EQ(record.schm_.scheme_type_, make_fourcc("piff"));
  EXPECT_EQ(record.schm_.major_version_, 1u);
  EXPECT_EQ(record.schm_.minor_version_, 2u);
  EXPECT_EQ(record.schi_, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(box_records, encryption_entries_parse_ivs_and_subsamples)
{
  // An 8-byte IV is the upper half of the 128-bit value.
  std::vector<uint8_t> const entry =
    box_bytes_t().u32(0x01020304).u32(0x05060708).u16(2).u16(5).u32(100).u16(0).u32(7).get();
  senc_t::sample_t const s(entry.data(), entry.data() + entry.size(), 8, true);
  EXPECT_EQ(s.iv_, uint128_t(0x0102030405060708ull, 0));
  ASSERT_EQ(s.subsamples_.size(), 2u);
  EXPECT_EQ(s.subsamples_[0].clear_bytes_, 5u);
  EXPECT_EQ(s.subsamples_[0].protected_bytes_, 100u);
  EXPECT_EQ(s.subsamples_[1].protected_bytes_, 7u);

  // The same bytes read with an IV of 16: the count 2, the clear length 5 and the protected length
  // 100 (0x64) now form the lower half.
  senc_t::sample_t const whole(entry.data(), entry.data() + 16, 16, false);
  EXPECT_EQ(whole.iv_, uint128_t(0x0102030405060708ull, 0x0002000500000064ull));
  EXPECT_TRUE(whole.subsamples_.empty());
  // With an IV size of 0 nothing is read, so an empty range is valid and the IV is zero.
  senc_t::sample_t const none(entry.data(), entry.data(), 0, false);
  EXPECT_EQ(none.iv_, uint128_t());

  struct row_t
  {
    char const* name_;
    std::size_t size_;
    uint32_t iv_size_;
    bool subsamples_;
    char const* text_;
  };
  // Each row breaks one bound. In the first there are bytes enough, so the size 12 itself is
  // refused. 9 bytes leave one for the two-byte count, and 21 cut the last sub-sample short by
  // one.
  std::vector<row_t> const rows = {
    {"IV size 12", entry.size(), 12, false, "Invalid IV size"},
    {"IV past the entry", 7, 8, false, "size <= available && \"Invalid senc entry\""},
    {"count past the entry", 9, 8, true, "Invalid senc entry"},
    {"sub-samples past the entry", entry.size() - 1, 8, true, "Invalid senc entry"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    // The copy has exactly the size of the row, so a read past the end leaves the allocation,
    // where a memory checker can see it, instead of finding the rest of the entry.
    std::unique_ptr<uint8_t[]> const exact(new uint8_t[row.size_]);
    std::copy(entry.begin(), entry.begin() + row.size_, exact.get());
    expect_failure_containing(
      [&] { senc_t::sample_t(exact.get(), exact.get() + row.size_, row.iv_size_, row.subsamples_); },
      TROV_500, row.text_);
  }
}

// The packets of a stream of a file: (position, size) in decode order.
std::vector<std::pair<uint64_t, uint32_t>> packet_ranges(std::string const& path,
                                                         int stream)
{
  std::istringstream in(run_command(
    "ffprobe -v quiet -select_streams " + std::to_string(stream) +
    " -show_entries packet=pos,size -of csv=p=0 '" + path + "' 2>/dev/null"));
  std::vector<std::pair<uint64_t, uint32_t>> out;
  std::string line;
  while(std::getline(in, line))
  {
    unsigned long long pos;
    unsigned size;
    // ffprobe prints the size before the position, whatever order the options name them in. A line
    // that lacks either number is left out.
    if(std::sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2)
      out.emplace_back(pos, size);
  }
  return out;
}

// The senc box of each track's sample table, in track order.
std::vector<box_reader::box_t> sencs(std::vector<uint8_t> const& file)
{
  // The senc is looked up in the sample table, where a progressive file has it; the lookup must
  // succeed for each track.
  std::vector<box_reader::box_t> out;
  for(box_reader::box_t const& table : sample_tables(file))
    out.push_back(*box_reader(table).find(make_fourcc("senc")));
  return out;
}

TEST(box_records, encryption_entries_decrypt_ffmpeg_samples)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  std::vector<uint8_t> const clear = media.bytes("clear");
  std::vector<uint8_t> const encrypted = media.bytes("cenc_prog");
  std::vector<box_reader::box_t> const boxes = sencs(encrypted);
  ASSERT_EQ(boxes.size(), 2u);
  // One decoder serves both tracks, since they share a key; setting the IV before each sample
  // starts it afresh.
  std::unique_ptr<trov_aes_decoder> const decoder =
    create_aes_decoder(aes_mode_ctr, hex128(fragment_media_t::key));

  for(int stream = 0; stream != 2; ++stream)
  {
    SCOPED_TRACE("stream " + std::to_string(stream));
    auto const clear_packets = packet_ranges(media.path("clear"), stream);
    auto const encrypted_packets = packet_ranges(media.path("cenc_prog"), stream);
    // Both files hold the same samples, so packet i of one matches packet i of the other, though
    // at a different position.
    ASSERT_EQ(clear_packets.size(), encrypted_packets.size());

    box_reader::box_t const senc = boxes[stream];
    uint8_t const* p = senc.get_payload_data();
    uint8_t const* const end = p + senc.get_payload_size();
    // Bit 1 of the flags says that every entry has a sub-sample table after its IV.
    bool const subsamples = (read_32(p) & 2) != 0;
    uint32_t const count = read_32(p + 4);
    ASSERT_EQ(count, clear_packets.size());
    // Skips the version and flags and the entry count, four bytes each.
    p += 8;
    for(uint32_t i = 0; i != count; ++i)
    {
      // The length of an entry is known only after parsing it, so the limit given is the end of
      // the whole box.
      senc_t::sample_t const sample(p, end, 8, subsamples);
      // Steps over what was parsed: the IV, then a two-byte count and 6 bytes per sub-sample. Two
      // sub-samples make 8 + 2 + 12 = 22 bytes.
      p += 8 + (subsamples ? 2 + 6 * sample.subsamples_.size() : 0);

      auto const [pos, size] = encrypted_packets[i];
      ASSERT_EQ(size, clear_packets[i].second);
      std::vector<uint8_t> data(encrypted.begin() + pos, encrypted.begin() + pos + size);
      decoder->set_iv(sample.iv_);
      // Without sub-samples the whole sample is encrypted.
      if(sample.subsamples_.empty())
        decoder->code(data.data(), data.data(), data.size());
      uint64_t offset = 0;
      // The IV is not set again between sub-samples: the key stream runs on through the protected
      // ranges as if they were joined, and clear bytes use none of it.
      for(senc_t::subsample_t const& sub : sample.subsamples_)
      {
        offset += sub.clear_bytes_;
        // A wrong length must stop the test here, before the decoder writes past the sample.
        ASSERT_LE(offset + sub.protected_bytes_, data.size());
        decoder->code(data.data() + offset, data.data() + offset, sub.protected_bytes_);
        offset += sub.protected_bytes_;
      }
      EXPECT_TRUE(std::equal(data.begin(), data.end(),
                             clear.begin() + clear_packets[i].first))
        << "sample " << i;
    }
    // The entries must fill the box exactly; bytes left over would mean that the IV size or the
    // sub-sample flag was misread.
    EXPECT_EQ(p, end);
  }
}

} // namespace
