// The small operations that fill the fragment, data-reference, item-location
// and event records: add_traf, add_sample, dref insert, add_item,
// hdlr_t::get_group, emsg rescale and text.

#include "mp4/mp4_records.h"

#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace trov;

namespace {

TEST(records_builders, add_traf_sets_the_description_index_and_its_flag)
{
  moof_t moof;
  traf_t& first = moof.add_traf(7, 3);
  EXPECT_EQ(first.tfhd_.track_id_, 7u);
  EXPECT_EQ(first.tfhd_.flags_, tfhd_sample_description_index_present);
  EXPECT_EQ(first.tfhd_.sample_description_index_, 3u);
  // add_traf leaves the decode time at the constructor's UINT64_MAX, so the caller has to fill it
  // in.
  EXPECT_EQ(first.tfdt_.base_media_decode_time_, UINT64_MAX);
  moof.add_traf(8, 1);
  // The second call must append and leave the first fragment as it was, with the order of the
  // calls kept.
  ASSERT_EQ(moof.trafs_.size(), 2u);
  EXPECT_EQ(moof.trafs_[0]->tfhd_.track_id_, 7u);
  EXPECT_EQ(moof.trafs_[1]->tfhd_.track_id_, 8u);
}

TEST(records_builders, add_sample_flags_and_version_follow_the_offsets)
{
  struct row_t
  {
    uint32_t version_;
    std::vector<int32_t> offsets_;
    uint32_t flags_;
    uint32_t version_after_;
  };
  uint32_t const base = trun_data_offset_present | trun_sample_size_present;
  // Offsets that are all 0 leave the flag off; one non-zero offset, even on a later sample, sets
  // it. A negative offset also lifts the version to 1, because version 0 stores offsets as
  // unsigned. A version that is already 1 stays 1 for positive offsets.
  std::vector<row_t> const rows = {
    {0, {0, 0}, base, 0},
    {0, {0, 40}, base | trun_sample_composition_time_offsets_present, 0},
    {0, {40, -20}, base | trun_sample_composition_time_offsets_present, 1},
    {1, {5}, base | trun_sample_composition_time_offsets_present, 1},
  };
  for(row_t const& row : rows)
  {
    // The run starts with the base flags alone, so a flag beyond them must come from add_sample.
    trun_t trun(row.version_, base);
    for(int32_t offset : row.offsets_)
      trun.add_sample(1000, 10, 0x10000, offset);
    EXPECT_EQ(trun.flags_, row.flags_);
    EXPECT_EQ(trun.version_, row.version_after_);
    ASSERT_EQ(trun.samples_.size(), row.offsets_.size());
    EXPECT_EQ(trun.samples_.back().composition_offset_, row.offsets_.back());
    EXPECT_EQ(trun.samples_.back().duration_, 1000u);
    EXPECT_EQ(trun.samples_.back().flags_, 0x10000u);
  }
}

TEST(records_builders, dref_insert_reuses_an_equal_entry)
{
  dref_t dref;
  // A new dref already holds the self reference at index 1, so inserting an equal one returns 1
  // and adds nothing.
  EXPECT_EQ(dref.insert(dref_entry_t::dref_entry_t_self()), 1u);
  EXPECT_EQ(dref.insert(dref_entry_t(url_t("http://h/a.mp4"))), 2u);
  EXPECT_EQ(dref.insert(dref_entry_t(url_t("http://h/b.mp4"))), 3u);
  EXPECT_EQ(dref.insert(dref_entry_t(url_t("http://h/a.mp4"))), 2u);
  // Name and flags take part in the comparison.
  EXPECT_EQ(dref.insert(dref_entry_t(0, "n", url_t("http://h/a.mp4"))), 4u);
  EXPECT_EQ(dref.insert(dref_entry_t(1, "", url_t("http://h/a.mp4"))), 5u);
  // Six inserts leave five entries: the self reference and the repeated a.mp4 were found, not
  // added.
  EXPECT_EQ(dref.table_.size(), 5u);
}

TEST(records_builders, add_item_widens_the_field_sizes)
{
  struct row_t
  {
    uint64_t base_offset_, offset_, length_;
    uint8_t base_offset_size_, offset_size_, length_size_;
  };
  // Each field takes 0, 4 or 8 bytes, chosen by its own value: 0 needs none, 0xFFFFFFFF still fits
  // in 4, and 0x100000000 needs 8. A large base offset does not widen the offset field.
  std::vector<row_t> const rows = {
    {0, 0, 0, 0, 0, 0},
    {0, 1, 0, 0, 4, 0},
    {0, 0xFFFFFFFFu, 1, 0, 4, 4},
    {0, 0x100000000u, 0x100000000u, 0, 8, 8},
    {0x100000000u, 5, 0, 8, 4, 0},
  };
  for(row_t const& row : rows)
  {
    iloc_t iloc;
    iloc_t::item_t item(2, row.offset_, row.length_);
    item.base_offset_ = row.base_offset_;
    iloc.add_item(item);
    EXPECT_EQ(iloc.base_offset_size_, row.base_offset_size_) << row.offset_;
    EXPECT_EQ(iloc.offset_size_, row.offset_size_) << row.offset_;
    EXPECT_EQ(iloc.length_size_, row.length_size_) << row.offset_;
    ASSERT_EQ(iloc.items_.size(), 1u);
    EXPECT_EQ(iloc.items_[0].data_reference_index_, 2u);
  }

  // Sizes never shrink: a small item after a large one keeps 8 bytes.
  iloc_t iloc;
  // The second offset alone would need 4 bytes, but the size is shared by the whole box, so
  // narrowing it would cut off the first item's offset.
  iloc.add_item(iloc_t::item_t(1, 0x100000000u, 1));
  iloc.add_item(iloc_t::item_t(1, 1, 1));
  EXPECT_EQ(iloc.offset_size_, 8u);
  EXPECT_EQ(iloc.length_size_, 4u);
  EXPECT_EQ(iloc.items_.size(), 2u);
}

TEST(records_builders, handler_groups)
{
  // The group is the handler type with its last byte cleared; the three text kinds then get 1 in
  // that byte. 'vide' is 0x76696465 and gives 0x76696400, while 'text' gives 0x74657801.
  auto group = [](char const* type) {
    return hdlr_t(fourcc_from_string(type)).get_group();
  };
  EXPECT_EQ(group("vide"), 0x76696400u);
  EXPECT_EQ(group("vide"), group("vidX"));
  EXPECT_EQ(group("soun"), 0x736f7500u);
  EXPECT_EQ(group("text"), 0x74657801u);
  EXPECT_EQ(group("subt"), 0x73756201u);
  EXPECT_EQ(group("sbtl"), 0x73627401u);
  // The last byte is dropped before the text kinds are marked: 'texx' is
  // not a text handler.
  EXPECT_EQ(group("texx"), 0x74657800u);
  EXPECT_TRUE(hdlr_t(make_fourcc("vide")).is_video());
  EXPECT_TRUE(hdlr_t(make_fourcc("soun")).is_audio());
  EXPECT_TRUE(hdlr_t(make_fourcc("meta")).is_meta());
  EXPECT_FALSE(hdlr_t(make_fourcc("soun")).is_video());
}

TEST(records_builders, emsg_rescale)
{
  struct row_t
  {
    uint32_t from_, to_;
    uint64_t time_, duration_;
    uint64_t time_after_, duration_after_;
  };
  // Results round down: 134999 * 1000 / 90000 is 1499.98 and gives 1499, and a duration of 89
  // gives 0. A duration of UINT64_MAX means unknown and must pass through unscaled.
  std::vector<row_t> const rows = {
    {1000, 90000, 1500, 500, 135000, 45000},
    {90000, 1000, 134999, 89, 1499, 0},
    {1000, 10000000, 2, UINT64_MAX, 20000, UINT64_MAX},
    // Above 32 bits the split arithmetic keeps the exact result.
    {10000000, 90000, 100000000000000ULL, 10000000, 900000000000ULL, 90000},
  };
  for(row_t const& row : rows)
  {
    emsg_t emsg;
    emsg.timescale_ = row.from_;
    emsg.presentation_time_ = row.time_;
    emsg.event_duration_ = row.duration_;
    emsg.rescale(row.to_);
    EXPECT_EQ(emsg.timescale_, row.to_);
    EXPECT_EQ(emsg.presentation_time_, row.time_after_) << row.time_;
    EXPECT_EQ(emsg.event_duration_, row.duration_after_) << row.time_;
  }
}

TEST(records_builders, emsg_text)
{
  // The scheme decides how the message data is shown: the XML scheme prints it as text, the binary
  // one as base64, and the ID3 scheme gives only its size.
  emsg_t emsg;
  emsg.scheme_id_uri = "urn:scte:scte35:2013:xml";
  emsg.timescale_ = 90000;
  emsg.presentation_time_ = 180000;
  emsg.event_duration_ = 900;
  emsg.id_ = 4;
  std::string const xml = "<SpliceInfoSection/>";
  emsg.message_data_.assign(xml.begin(), xml.end());
  EXPECT_EQ(emsg.to_string(),
            "scheme_id=urn:scte:scte35:2013:xml timescale=90000 "
            "presentation_time=180000 event_duration=900 id=4 size=20 "
            "data=<SpliceInfoSection/>");

  emsg.scheme_id_uri = "urn:scte:scte35:2014:bin";
  // The three bytes fc 30 11 split into the 6-bit groups 63, 3, 0 and 17, which are the base64
  // digits "/DAR".
  emsg.message_data_ = {0xfc, 0x30, 0x11};
  EXPECT_EQ(emsg.to_string(),
            "scheme_id=urn:scte:scte35:2014:bin timescale=90000 "
            "presentation_time=180000 event_duration=900 id=4 size=3 "
            "data=/DAR");

  emsg.scheme_id_uri = "https://aomedia.org/emsg/ID3";
  // The value appears only when it is not empty, which is why the two texts above have no value
  // field.
  emsg.value = "1";
  EXPECT_EQ(emsg.to_string(),
            "scheme_id=https://aomedia.org/emsg/ID3 value=1 timescale=90000 "
            "presentation_time=180000 event_duration=900 id=4 size=3");
}

} // namespace
