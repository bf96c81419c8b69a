/*
 * Checks the writers of moov and of boxes found in and around it, from time headers and edit lists
 * to protection records, data references, meta and chunk offsets. A test starts from a small
 * model, often one_video_track_movie, changes the fields of interest and writes it through
 * write_exactly with the size function's result. The boxes are then located with find_box and read
 * through views, or at fixed offsets where the position itself matters. Brands are part of the
 * input because they decide which boxes appear, so moov_bytes and trak_bytes take them beside the
 * model.
 */
#include "mp4/write/mp4_writer_movie.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_event.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_writer_movie_media.h"
#include "mp4/write/mp4_writer_meta.h"
#include "mp4/write/mp4_writer_track.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::make_fourcc;
using trov::moov_t;
using trov_test::box_of;
using trov_test::write_exactly;

// Reads four bytes, so the text needs at least four characters. Shorter codes are padded with a
// space, as in "f4v ".
uint32_t code(char const* text)
{
  return trov::read_32(reinterpret_cast<uint8_t const*>(text));
}

// The names become compatible brands only. The major brand is always isom, so the cases of a test
// differ in nothing but the names they list.
trov::ftyp_t brands_of(std::vector<char const*> const& names)
{
  trov::ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("isom"), 0);
  for(char const* name : names)
    ftyp.add_compatible_brand(code(name));
  return ftyp;
}

// Size and write must get the same brands: as brands add or drop boxes, a size taken with other
// brands would not match what is written.
std::vector<uint8_t> moov_bytes(trov::ftyp_t const& brands, moov_t const& moov)
{
  return write_exactly(trov::moov_size(brands, moov), [&](trov::memory_writer& w) {
    return trov::moov_write(brands, moov, w);
  });
}

std::vector<uint8_t> trak_bytes(trov::ftyp_t const& brands, trov::trak_t const& trak)
{
  return write_exactly(trov::trak_size(brands, trak), [&](trov::memory_writer& w) {
    return trov::trak_write(brands, trak, w);
  });
}

// The first box of `type` anywhere under `box`, depth first through the
// plain containers.
trov::box_reader::box_t find_box(trov::box_reader::box_t const& box, uint32_t type)
{
  // Only these boxes are descended into; their children start right after the plain header. meta
  // and trep have further bytes before their children, so tests read those with a box_reader at an
  // offset. stbl is not listed either, so a search below it has to start from the stbl itself.
  static uint32_t const containers[] = {make_fourcc("moov"), make_fourcc("trak"),
                                        make_fourcc("mdia"), make_fourcc("minf"),
                                        make_fourcc("edts"), make_fourcc("mvex"),
                                        make_fourcc("dinf"), make_fourcc("udta")};
  for(trov::box_reader::box_t const child : trov::box_reader(box))
  {
    // A child is compared before its own contents are searched, but the contents of an earlier
    // sibling come before a later sibling. With several tracks the box of the first one that has
    // it is returned.
    if(child.type() == type)
      return child;
    for(uint32_t container : containers)
    {
      if(child.type() != container)
        continue;
      trov::box_reader::box_t const found = find_box(child, type);
      if(found.size() != 0)
        return found;
    }
  }
  // An empty box of size 0 means not found. The recursion above tests for that, and so do the
  // tests that expect a box to be absent.
  return trov::box_reader::box_t();
}

// Keeps file order and repeats, so comparing the result checks the order of the boxes as well as
// their presence.
std::vector<uint32_t> child_types(trov::box_reader::box_t const& box)
{
  std::vector<uint32_t> types;
  for(trov::box_reader::box_t const child : trov::box_reader(box))
    types.push_back(child.type());
  return types;
}

// The movie has no samples, edits, fragment defaults or protection records. A test that needs them
// adds them to the returned model.
moov_t one_video_track_movie()
{
  moov_t moov(0);
  moov.mvhd_.timescale_ = 1000;
  moov.traks_.emplace_back(0, make_fourcc("vide"));
  moov.traks_[0].tkhd_.track_id_ = 1;
  return moov;
}

TEST(writer_movie, headers_switch_to_64_bit_times_only_when_a_time_needs_it)
{
  struct
  {
    char const* name;
    uint64_t creation_time;
    uint64_t duration;
    uint8_t version;
    // Version 1 is 12 bytes longer in all three headers, because creation time, modification time
    // and duration each grow from 4 to 8 bytes: 108 to 120, 92 to 104, 32 to 44. The 32-bit
    // duration stops at 0xFFFFFFFE because all ones stands for an unknown duration in version 0.
    uint64_t mvhd, tkhd, mdhd;
  } const cases[] = {
    {"32-bit", 0xFFFFFFFF, 0xFFFFFFFE, 0, 108, 92, 32},
    {"long duration", 0, 0x100000000ull, 1, 120, 104, 44},
    {"late creation", 0x100000000ull, 10, 1, 120, 104, 44},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    moov_t moov = one_video_track_movie();
    trov::trak_t& trak = moov.traks_[0];
    // All three headers get the same times, so one that picks its version wrongly is caught by its
    // own size and version checks.
    moov.mvhd_.creation_time_ = trak.tkhd_.creation_time_ =
      trak.mdia_.mdhd_.creation_time_ = c.creation_time;
    moov.mvhd_.duration_ = trak.tkhd_.duration_ = trak.mdia_.mdhd_.duration_ = c.duration;
    std::vector<uint8_t> const bytes = moov_bytes(brands_of({}), moov);

    trov::box_reader::box_t const moov_box = box_of(bytes);
    trov::box_reader::box_t const mvhd_box = find_box(moov_box, make_fourcc("mvhd"));
    trov::box_reader::box_t const tkhd_box = find_box(moov_box, make_fourcc("tkhd"));
    trov::box_reader::box_t const mdhd_box = find_box(moov_box, make_fourcc("mdhd"));
    EXPECT_EQ(mvhd_box.size(), c.mvhd);
    EXPECT_EQ(tkhd_box.size(), c.tkhd);
    EXPECT_EQ(mdhd_box.size(), c.mdhd);
    trov::mvhd_i const mvhd(mvhd_box);
    trov::tkhd_i const tkhd(tkhd_box);
    trov::mdhd_i const mdhd(mdhd_box);
    EXPECT_EQ(mvhd.get_version(), c.version);
    EXPECT_EQ(tkhd.get_version(), c.version);
    EXPECT_EQ(mdhd.get_version(), c.version);
    EXPECT_EQ(mvhd.get_creation_time(), c.creation_time);
    EXPECT_EQ(tkhd.get_creation_time(), c.creation_time);
    EXPECT_EQ(mdhd.get_creation_time(), c.creation_time);
    if(c.duration != 0xFFFFFFFF)
    {
      EXPECT_EQ(mvhd.get_duration(), c.duration);
      EXPECT_EQ(tkhd.get_duration(), c.duration);
      EXPECT_EQ(mdhd.get_duration(), c.duration);
    }
    EXPECT_EQ(mvhd.timescale(), 1000u);
    EXPECT_EQ(mvhd.get_next_track_id(), 1u);
    EXPECT_EQ(mdhd.get_language(), "und");
  }
}

// A compact edit list is version 0 while every value fits its 32-bit
// field, and reads back as it was written; else version 1.
TEST(writer_movie, compact_elst_is_version_0_when_its_values_fit)
{
  // In the 32-bit form the media time is signed and the duration unsigned, so the limits are
  // INT32_MAX and UINT32_MAX, and the -1 of an empty edit still fits. One value out of range is
  // enough for version 1.
  struct
  {
    char const* name;
    std::vector<trov::edit_t> edits;
    uint8_t version;
  } const cases[] = {
    {"reorder delay", {{0, 1024, 1, 0}}, 0},
    {"empty edit first", {{100, -1, 1, 0}, {0, 2002, 1, 0}}, 0},
    {"int32 max media time", {{UINT32_MAX, INT32_MAX, 1, 0}}, 0},
    {"media time beyond 32 bits", {{0, int64_t(INT32_MAX) + 1, 1, 0}}, 1},
    {"duration beyond 32 bits", {{uint64_t(UINT32_MAX) + 1, 1024, 1, 0}}, 1},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    moov_t moov = one_video_track_movie();
    moov.traks_[0].edts_.edits_ = c.edits;
    moov.traks_[0].edts_.compact_ = true;
    std::vector<uint8_t> const bytes = moov_bytes(brands_of({}), moov);
    trov::box_reader::box_t const moov_box = box_of(bytes);
    trov::box_reader::box_t const elst_box = find_box(moov_box, make_fourcc("elst"));
    // The 16 bytes are the full box header and the entry count. Two edits in version 0 give 16 + 2
    // * 12 = 40 bytes, and one edit in version 1 gives 16 + 20 = 36.
    EXPECT_EQ(elst_box.size(), 16u + (c.version == 0 ? 12u : 20u) * c.edits.size());
    EXPECT_EQ(trov::elst_i(elst_box).get_version(), c.version);
    trov::edts_t const edts(trov::edts_i(find_box(moov_box, make_fourcc("edts"))));
    ASSERT_EQ(edts.edits_.size(), c.edits.size());
    for(std::size_t i = 0; i != c.edits.size(); ++i)
    {
      EXPECT_EQ(edts.edits_[i].segment_duration_, c.edits[i].segment_duration_);
      EXPECT_EQ(edts.edits_[i].media_time_, c.edits[i].media_time_);
      EXPECT_EQ(edts.edits_[i].media_rate_integer_, 1);
    }
  }
}

TEST(writer_movie, elst_mehd_and_cslg_versions)
{
  // elst (unless compact) and mehd are version 1 whatever their values.
  moov_t moov = one_video_track_movie();
  // compact_ is left unset, so these small values still have to be written in the 64-bit form.
  // Zero cslg values, by contrast, stay in version 0.
  moov.traks_[0].edts_.edits_ = {{100, -1, 1, 0}, {5000, 1024, 1, 0}};
  moov.mvex_.fragment_duration_ = 10;
  moov.mvex_.trexs_.emplace_back(1);
  struct
  {
    char const* name;
    int64_t value;
    uint8_t version;
    // A cslg is a 12-byte full box header and five times, of 4 bytes each in version 0 and 8 in
    // version 1: 12 + 20 = 32 and 12 + 40 = 52.
    uint64_t size;
  } const cslg_cases[] = {{"zero", 0, 0, 32},
                          {"int32 min", INT32_MIN, 0, 32},
                          {"int32 max", INT32_MAX, 0, 32},
                          {"below int32", int64_t(INT32_MIN) - 1, 1, 52},
                          {"above int32", int64_t(INT32_MAX) + 1, 1, 52}};
  for(auto const& c : cslg_cases)
  {
    SCOPED_TRACE(c.name);
    // The same moov serves all cases, so assign replaces the trep of the previous pass instead of
    // adding another, and find_box meets the current one.
    moov.mvex_.treps_.assign(1, trov::trep_t(1));
    moov.mvex_.treps_[0].cslg_ = std::make_shared<trov::cslg_t>();
    moov.mvex_.treps_[0].cslg_->composition_end_time_ = c.value;
    std::vector<uint8_t> const bytes = moov_bytes(brands_of({}), moov);
    trov::box_reader::box_t const moov_box = box_of(bytes);

    trov::elst_i const elst(find_box(moov_box, make_fourcc("elst")));
    EXPECT_EQ(elst.get_version(), 1u);
    ASSERT_EQ(elst.entries().size(), 2u);
    EXPECT_EQ(elst.entries()[0].media_time_, -1);
    EXPECT_EQ(elst.entries()[1].segment_duration_, 5000u);
    trov::edts_t const edts(trov::edts_i(find_box(moov_box, make_fourcc("edts"))));
    EXPECT_EQ(edts.edits_.size(), 2u);
    EXPECT_EQ(edts.edits_[1].media_time_, 1024);

    trov::box_reader::box_t const mehd = find_box(moov_box, make_fourcc("mehd"));
    // The mehd is a 12-byte full box header, whose byte 8 is the version, and one 8-byte duration.
    // The value 10 would fit 32 bits, so the size shows that the wide form does not depend on it.
    EXPECT_EQ(mehd.size(), 20u);
    EXPECT_EQ(mehd.data()[8], 1u);
    EXPECT_EQ(trov::read_64(mehd.data() + 12), 10u);

    trov::box_reader::box_t const trep = find_box(moov_box, make_fourcc("trep"));
    // The children of a trep start after the full box header and a 4-byte track ID, hence the 16
    // bytes skipped here and counted again in the trep size below.
    trov::box_reader::box_t const cslg =
      *trov::box_reader(trep.data() + 16, trep.size() - 16).begin();
    EXPECT_EQ(cslg.type(), make_fourcc("cslg"));
    EXPECT_EQ(cslg.size(), c.size);
    EXPECT_EQ(cslg.data()[8], c.version);
    // The end time is the last field, so it is read back from the end of the box in either
    // version. The cast to int32_t restores the sign: 0x80000000 has to come back as INT32_MIN,
    // not as 2147483648.
    int64_t const end = c.version == 1
                          ? static_cast<int64_t>(trov::read_64(cslg.data() + c.size - 8))
                          : static_cast<int32_t>(trov::read_32(cslg.data() + c.size - 4));
    EXPECT_EQ(end, c.value);
    EXPECT_EQ(trep.size(), 16 + c.size);
  }
}

TEST(writer_movie, mvex_and_mehd_only_when_the_model_has_them)
{
  moov_t moov = one_video_track_movie();
  std::vector<uint8_t> none = moov_bytes(brands_of({}), moov);
  EXPECT_EQ(find_box(box_of(none), make_fourcc("mvex")).size(), 0u);

  // One trex is enough to bring in the mvex. fragment_duration_ is not set, which has to keep the
  // mehd out, so trex is the only child. The sample description index is not set either and reads
  // back as 1.
  moov.mvex_.trexs_.emplace_back(1);
  moov.mvex_.trexs_[0].default_sample_duration_ = 40;
  moov.mvex_.trexs_[0].default_sample_flags_ = 0x10000;
  std::vector<uint8_t> const unknown = moov_bytes(brands_of({}), moov);
  trov::box_reader::box_t const mvex_box = find_box(box_of(unknown), make_fourcc("mvex"));
  EXPECT_EQ(child_types(mvex_box), std::vector<uint32_t>{make_fourcc("trex")});
  trov::mvex_i const mvex(mvex_box);
  trov::trex_i const trex(*mvex.trex_);
  EXPECT_EQ(trex.get_track_id(), 1u);
  EXPECT_EQ(trex.get_default_sample_description_index(), 1u);
  EXPECT_EQ(trex.get_default_sample_duration(), 40u);
  EXPECT_EQ(trex.get_default_sample_flags(), 0x10000u);
}

TEST(writer_movie, protection_headers_follow_the_brands)
{
  trov::uint128_t const system_a(0x1077efecc0b24d02ull, 0xace33c1e52e2fb4bull);
  trov::uint128_t const system_b(0xedef8ba979d64aceull, 0xa3c827dcd51d21edull);
  trov::uint128_t const kid(1, 2);
  moov_t moov = one_video_track_movie();
  // The first record has no key IDs and the second has two, so both pssh versions are written. The
  // test relies on this order when it matches boxes to records.
  moov.psshs_.emplace_back(system_a, std::vector<trov::uint128_t>{}, std::vector<uint8_t>{7, 7});
  moov.psshs_.emplace_back(system_b, std::vector<trov::uint128_t>{kid, kid},
                           std::vector<uint8_t>{1});
  uint32_t const mvhd = make_fourcc("mvhd"), trak = make_fourcc("trak");
  uint32_t const uuid = make_fourcc("uuid"), pssh = make_fourcc("pssh");
  struct
  {
    char const* name;
    std::vector<char const*> brands;
    // iso6 selects the pssh form and piff the uuid form. With both brands every record is written
    // twice, first all uuid boxes and then all pssh boxes. With neither, the records are left out
    // without a failure.
    std::vector<uint32_t> children;
  } const cases[] = {
    {"none", {}, {mvhd, trak}},
    {"iso6", {"iso6"}, {mvhd, pssh, pssh, trak}},
    {"piff", {"piff"}, {mvhd, uuid, uuid, trak}},
    {"both", {"iso6", "piff"}, {mvhd, uuid, uuid, pssh, pssh, trak}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> const bytes = moov_bytes(brands_of(c.brands), moov);
    trov::box_reader::box_t const moov_box = box_of(bytes);
    EXPECT_EQ(child_types(moov_box), c.children);
    std::size_t record = 0;
    for(trov::box_reader::box_t const child : trov::box_reader(moov_box))
    {
      if(child.type() != uuid && child.type() != pssh)
        continue;
      // The modulo maps four boxes back to two records. With both brands the order is uuid a, uuid
      // b, pssh a, pssh b, which gives the indexes 0, 1, 0, 1.
      trov::pssh_t const& model = moov.psshs_[record++ % 2];
      trov::pssh_t const back{trov::pssh_i(child)};
      EXPECT_EQ(back.system_id_, model.system_id_);
      EXPECT_EQ(back.kids_, model.kids_);
      EXPECT_EQ(back.data_, model.data_);
    }
  }
  // Version 0 without key IDs: 32 bytes and the data.
  EXPECT_EQ(trov::dash_pssh_size(moov.psshs_[0]), 32u + 2);
  // Key IDs add a 4-byte count and 16 bytes each: 36 + 32 + 1 = 69. The repeated ID is counted
  // twice, not merged.
  EXPECT_EQ(trov::dash_pssh_size(moov.psshs_[1]), 36u + 32 + 1);
}

TEST(writer_movie, ccff_adds_asset_information_and_its_meta)
{
  moov_t moov = one_video_track_movie();
  moov.ainf_.apid_ = "urn:example:asset";
  std::vector<uint8_t> const bytes = moov_bytes(brands_of({"ccff"}), moov);
  trov::box_reader::box_t const moov_box = box_of(bytes);
  EXPECT_EQ(child_types(moov_box),
            (std::vector<uint32_t>{make_fourcc("mvhd"), make_fourcc("ainf"),
                                   make_fourcc("meta"), make_fourcc("trak")}));
  trov::box_reader::box_t const ainf = find_box(moov_box, make_fourcc("ainf"));
  // The fixed part is 17 bytes: the full box header, a 4-byte field and the terminator of the
  // text. With the 17 characters set above the box is 34 bytes.
  EXPECT_EQ(ainf.size(), 17u + moov.ainf_.apid_.size());
  trov::box_reader::box_t const meta = find_box(moov_box, make_fourcc("meta"));
  // meta is a full box, so its children start at byte 12. Starting at 8 would take version and
  // flags for the size of a box.
  trov::box_reader const meta_children(meta.data() + 12, meta.size() - 12);
  std::vector<uint32_t> types;
  for(trov::box_reader::box_t const child : meta_children)
    types.push_back(child.type());
  // The cfmd handler has no data information.
  EXPECT_EQ(types, (std::vector<uint32_t>{make_fourcc("hdlr"), make_fourcc("xml ")}));
  trov::hdlr_i const hdlr(*meta_children.begin());
  EXPECT_EQ(hdlr.get_handler_type(), make_fourcc("cfmd"));
  EXPECT_EQ(hdlr.get_name(), "Required Metadata");
}

TEST(writer_movie, a_track_round_trips_through_its_views)
{
  trov::trak_t trak(0, make_fourcc("soun"));
  trak.tkhd_.track_id_ = 7;
  trak.tkhd_.alternate_group_ = 1;
  trak.tkhd_.volume_ = 0x0100;
  // The second reference names no tracks, yet it has to come back as an entry with an empty list
  // instead of being dropped.
  trak.trefs_ = {{make_fourcc("chap"), {2, 3}}, {make_fourcc("sync"), {}}};
  trak.edts_.edits_ = {{900, 0, 1, 0}};
  trak.mdia_.mdhd_.timescale_ = 48000;
  // One call sets two fields: the mdhd gets the three-letter code "fra", while the whole tag is
  // kept as the extended language. The latter is written only when the brands allow an elng.
  trak.mdia_.set_language("fr-CA");
  trak.mdia_.hdlr_.name_ = "Commentary";
  trak.udta_.cprts_ = {{"eng", "(c) test"}};
  trak.udta_.kinds_.insert({"urn:mpeg:dash:role:2011", "commentary"});

  struct
  {
    char const* name;
    std::vector<char const*> brands;
    bool elng;
    bool kinds;
  } const cases[] = {{"plain", {}, false, true},
                     {"iso9", {"iso9"}, true, true},
                     {"f4v", {"f4v "}, false, false}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> const bytes = trak_bytes(brands_of(c.brands), trak);
    trov::trak_t const back{trov::trak_i(box_of(bytes))};
    EXPECT_EQ(back.tkhd_.track_id_, 7u);
    EXPECT_EQ(back.tkhd_.alternate_group_, 1u);
    EXPECT_EQ(back.tkhd_.volume_, 0x0100);
    ASSERT_EQ(back.trefs_.size(), 2u);
    EXPECT_EQ(back.trefs_[0].track_ids_, (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(back.trefs_[1].track_ids_.empty());
    ASSERT_EQ(back.edts_.edits_.size(), 1u);
    EXPECT_EQ(back.edts_.edits_[0].segment_duration_, 900u);
    EXPECT_EQ(back.mdia_.mdhd_.timescale_, 48000u);
    EXPECT_EQ(back.mdia_.mdhd_.language_, "fra");
    EXPECT_EQ(back.mdia_.extended_language_, c.elng ? "fr-CA" : "");
    EXPECT_EQ(back.mdia_.hdlr_.handler_type_, make_fourcc("soun"));
    ASSERT_EQ(back.udta_.cprts_.size(), 1u);
    EXPECT_EQ(back.udta_.cprts_[0].notice_, "(c) test");
    EXPECT_EQ(back.udta_.kinds_.size(), c.kinds ? 1u : 0u);
    // Nothing above sets these two. A trak made for soun has to come with one data reference and a
    // sound header, or the track could not be written as it is here.
    EXPECT_EQ(back.mdia_.minf_.dref_.table_.size(), 1u);
    EXPECT_TRUE(back.mdia_.minf_.smhd_ != nullptr);
  }

  // With brand f4v a udta of kinds only is left out altogether.
  trak.udta_.cprts_.clear();
  std::vector<uint8_t> const f4v = trak_bytes(brands_of({"f4v "}), trak);
  EXPECT_EQ(find_box(box_of(f4v), make_fourcc("udta")).size(), 0u);
}

TEST(writer_movie, media_headers_follow_the_handler)
{
  // Each size is the 12-byte full box header plus the fields of that header: 8 for vmhd, 4 for
  // smhd, 16 for hmhd and none for sthd and nmhd. The handlers text and meta share nmhd.
  struct
  {
    char const* handler;
    char const* header;
    uint64_t size;
  } const cases[] = {{"vide", "vmhd", 20}, {"soun", "smhd", 16}, {"hint", "hmhd", 28},
                     {"subt", "sthd", 12}, {"text", "nmhd", 12}, {"meta", "nmhd", 12}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.handler);
    trov::trak_t trak(0, code(c.handler));
    // The hint row needs its hmhd supplied by the test; the other rows are written with what the
    // trak constructor provides.
    if(c.handler == std::string("hint"))
      trak.mdia_.minf_.hmhd_ = std::make_shared<trov::hmhd_t>();
    std::vector<uint8_t> const bytes = trak_bytes(brands_of({}), trak);
    trov::box_reader::box_t const minf = find_box(box_of(bytes), make_fourcc("minf"));
    // Taking the first child instead of searching for the type also checks that the media header
    // opens the minf.
    trov::box_reader::box_t const header = *trov::box_reader(minf).begin();
    EXPECT_EQ(header.type(), code(c.header));
    EXPECT_EQ(header.size(), c.size);
  }

  // A model without the header its handler needs is refused when sized.
  trov::trak_t video(0, make_fourcc("vide"));
  // The failure is expected from trak_size, so a caller learns of the missing header before it has
  // a buffer to write into.
  video.mdia_.minf_.vmhd_.reset();
  trov_test::expect_check([&] { trov::trak_size(brands_of({}), video); }, TROV_500,
                           "minf.vmhd_", "trov::{anonymous}::media_header");
}

TEST(writer_movie, every_data_reference_gets_a_box)
{
  // A new dref_t already holds an entry for the file itself, so the four added below make five,
  // and their indexes in the table read back start at 1.
  trov::dref_t dref;
  dref.table_.emplace_back(trov::url_t("http://example.com/media.mp4"));
  dref.table_.emplace_back(0, "urn:example:media", trov::url_t(""));
  // A location wins over a name: written as url.
  dref.table_.emplace_back(0, "urn:example:other", trov::url_t("http://example.com/b"));
  // Neither self-contained nor located nor named.
  dref.table_.emplace_back(0, "", trov::url_t(""));
  trov::ftyp_t const brands = brands_of({});
  std::vector<uint8_t> const bytes =
    write_exactly(trov::dinf_size(brands, dref), [&](trov::memory_writer& w) {
      return trov::dinf_write(brands, dref, w);
    });
  trov::dinf_i const dinf(box_of(bytes));
  trov::dref_t const back = trov::make_dref(dinf);
  ASSERT_EQ(back.table_.size(), 5u);
  EXPECT_EQ(back.table_[0].flags_, 1u);
  EXPECT_EQ(back.table_[1].location_.to_string(), "http://example.com/media.mp4");
  EXPECT_EQ(back.table_[2].name_, "urn:example:media");
  EXPECT_EQ(back.table_[3].name_, "");
  EXPECT_EQ(back.table_[3].location_.to_string(), "http://example.com/b");
  // The entry without anything is written as this file: url with flags 1.
  EXPECT_EQ(back.table_[4].flags_, 1u);
  EXPECT_EQ(back.table_[4].name_, "");
  // The entry count follows the 8-byte dinf header and the 12-byte full box header of the dref, so
  // it sits at byte 20.
  EXPECT_EQ(trov::read_32(bytes.data() + 20), 5u);
}

TEST(writer_movie, bloc_and_pdin_layouts)
{
  trov::bloc_t bloc;
  bloc.base_location_ = "http://example.com/base";
  // Exactly 256 characters fill the field to its last byte, leaving no room for a terminator, so
  // the view has to stop at the field's end.
  bloc.purchase_location_ = std::string(256, 'p');
  std::vector<uint8_t> const bytes = write_exactly(
    trov::bloc_size(bloc), [&](trov::memory_writer& w) { return trov::bloc_write(bloc, w); });
  // The full box header takes 12 bytes, the two locations 256 each and the rest of the box 512: 12
  // + 512 + 512 = 1036.
  ASSERT_EQ(bytes.size(), 1036u);
  trov::bloc_i const view(box_of(bytes));
  EXPECT_EQ(view.get_base_location(), bloc.base_location_);
  EXPECT_EQ(view.get_purchase_location(), bloc.purchase_location_);

  bloc.base_location_ = std::string(257, 'b');
  // The buffer is given the full fixed size by hand, so running out of space cannot be what fails;
  // the length check on the text has to.
  std::vector<uint8_t> out(1036);
  trov::memory_writer writer(out.data(), out.size());
  trov_test::expect_check([&] { trov::bloc_write(bloc, writer); }, TROV_500, "size <= 256",
                           "trov::{anonymous}::fixed_text_write");

  trov::pdin_t pdin;
  pdin.entries_ = {{1000, 2}, {2000, 1}};
  std::vector<uint8_t> const pdin_bytes = write_exactly(
    trov::pdin_size(pdin), [&](trov::memory_writer& w) { return trov::pdin_write(pdin, w); });
  // Two entries of two 4-byte values follow the 12-byte header: 12 + 2 * 8 = 28. Byte 20 is where
  // the second entry starts.
  ASSERT_EQ(pdin_bytes.size(), 28u);
  EXPECT_EQ(trov::read_32(pdin_bytes.data() + 20), 2000u);
}

TEST(writer_movie, meta_with_items_and_xml)
{
  // The totals are 131, 133 and 137 bytes. Version 1 adds a 2-byte construction method to the
  // item. Version 2 also widens the item count and the item ID from 2 to 4 bytes, which is where
  // 18 and 4 replace 16 and 2.
  struct
  {
    uint8_t version;
    uint64_t size;
  } const cases[] = {
    // full box 12 + hdlr 33 + name + dinf 36 + iloc + xml 13 + text
    // (an item: ID, [construction method,] data reference, base offset of
    // width 0, extent count, 4-byte offset and length)
    {0, 12 + 33 + 4 + 36 + (16 + 2 + 2 + 2 + 8) + 13 + 3},
    {1, 12 + 33 + 4 + 36 + (16 + 2 + 2 + 2 + 2 + 8) + 13 + 3},
    {2, 12 + 33 + 4 + 36 + (18 + 4 + 2 + 2 + 2 + 8) + 13 + 3},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(int(c.version));
    trov::meta_t meta(make_fourcc("abcd"));
    meta.hdlr_.name_ = "name";
    meta.iloc_.version_ = c.version;
    meta.iloc_.add_item(trov::iloc_t::item_t(1, 100, 200));
    meta.xml_ = "<a>";
    trov::ftyp_t const brands = brands_of({});
    // An assertion, because the write below uses the expected size for its buffer.
    ASSERT_EQ(trov::meta_size(brands, meta), c.size);
    std::vector<uint8_t> const bytes =
      write_exactly(c.size, [&](trov::memory_writer& w) { return trov::meta_write(brands, meta, w); });
    trov::box_reader const children(bytes.data() + 12, bytes.size() - 12);
    std::vector<uint32_t> types;
    for(trov::box_reader::box_t const child : children)
      types.push_back(child.type());
    // With this handler the meta does contain a dinf, unlike the one with handler cfmd, and the
    // four boxes have to come in this order.
    EXPECT_EQ(types, (std::vector<uint32_t>{make_fourcc("hdlr"), make_fourcc("dinf"),
                                            make_fourcc("iloc"), make_fourcc("xml ")}));
  }
}

TEST(writer_movie, chunk_offsets_move_by_the_delta_and_switch_to_co64_past_4_gib)
{
  moov_t moov = one_video_track_movie();
  trov::trak_t& trak = moov.traks_[0];
  trov::stbl_t& stbl = trak.mdia_.minf_.stbl_;
  stbl.stsd_.sample_entries_.push_back(
    std::make_shared<trov::unknown_sample_entry_t>(make_fourcc("abcd")));
  // The second sample entry points to media in another file through the index that insert returns.
  // The first keeps its default reference to this file. Chunks that use the second entry must not
  // move with this one.
  auto external = std::make_shared<trov::unknown_sample_entry_t>(make_fourcc("abcd"));
  external->data_reference_index_ =
    trak.mdia_.minf_.dref_.insert(trov::dref_entry_t(trov::url_t("http://example.com/x")));
  stbl.stsd_.sample_entries_.push_back(external);
  // Chunks 0-1 here, chunk 2 in the other file, chunk 3 here again.
  stbl.stsc_.entries_ = {{0, 1, 1}, {2, 1, 2}, {3, 1, 1}};
  // Two offsets lie just below 2^32, so a small delta decides the table format: 0xFFFFFFF0 - 500
  // still fits 32 bits, while 0xFFFFFFF0 + 0x200 = 0x1000001F0 does not.
  stbl.stco_.offsets_ = {1000, 0xFFFFFF00ull, 5000, 0xFFFFFFF0ull};

  struct
  {
    char const* name;
    int32_t delta;
    char const* type;
    // The third offset stays 5000 in both cases because chunk 2 belongs to the external entry. In
    // the second case even the small offsets are stored in 64 bits, as a table has one width for
    // all chunks.
    std::vector<uint64_t> offsets;
  } const cases[] = {
    {"stays 32-bit", -500, "stco", {1000 - 500, 0xFFFFFF00ull - 500, 5000, 0xFFFFFFF0ull - 500}},
    {"passes 4 GiB", 0x200, "co64",
     {1000 + 0x200, 0xFFFFFF00ull + 0x200, 5000, 0xFFFFFFF0ull + 0x200}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case moves its own copy; otherwise the -500 of the first would be carried into the
    // second.
    moov_t moved = moov;
    trov::trak_t& moved_trak = moved.traks_[0];
    // The growth is passed before the offsets are moved. It is unsigned, so a negative delta is
    // clamped to 0; cast directly, -500 would become a value close to 2^64.
    moved.use_co64_if_needed(static_cast<uint64_t>(std::max(c.delta, 0)));
    trov::relocate_chunk_offsets(moved_trak, c.delta);
    std::vector<uint8_t> const bytes = moov_bytes(brands_of({}), moved);
    trov::box_reader::box_t const moov_box = box_of(bytes);
    // The search is done in steps because find_box does not descend into stbl. Asking for the
    // expected type makes a table written in the other format come back with size 0.
    trov::box_reader::box_t const stco_box = find_box(
      find_box(find_box(moov_box, make_fourcc("minf")), make_fourcc("stbl")),
      code(c.type));
    ASSERT_NE(stco_box.size(), 0u);
    trov::stco_i const stco(stco_box);
    std::vector<uint64_t> offsets;
    for(uint32_t i = 0; i != stco.size(); ++i)
      offsets.push_back(stco[i]);
    EXPECT_EQ(offsets, c.offsets);
  }
}

} // namespace
