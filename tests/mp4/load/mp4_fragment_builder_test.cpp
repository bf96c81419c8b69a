/*
 * Checks how create_chunk turns a track and its fragment_samples_t into a chunk, and what
 * write_chunk then puts on the wire. make_samples supplies the input, with a byte pattern that
 * lets a test tell whose data a run points at. The brand list, passed under the name mp4_writer,
 * decides parts of the layout, so a test hands the same brands to both calls. Tests that look at
 * both stages check the chunk in memory first, because writing moves it away and references to its
 * trafs must not be used afterwards. The written bytes are then parsed again through boxes_of and
 * the box views.
 */
#include "mp4/load/mp4_fragment_builder.h"

#include "core/mp4_read.h"
#include "io/memory_handler_io.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/sample_aux_records.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_writer_test_util.h"
#include "mp4/write/mp4_writer_fragment.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

constexpr uint32_t vide = make_fourcc("vide");

// A video track (id 7, timescale 90000) with `entries` avc1 descriptions.
trak_t video_trak(std::size_t entries = 1)
{
  trak_t trak(0, vide);
  trak.tkhd_.track_id_ = 7;
  trak.mdia_.mdhd_.timescale_ = 90000;
  for(std::size_t i = 0; i != entries; ++i)
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      std::make_shared<video_sample_entry_t>(make_fourcc("avc1")));
  return trak;
}

// The tests fill this by position, as in {1, 100, 0, 0, 5000}, so reordering the fields would
// silently change their input. The description index comes first here, while sync and non_sync
// take the size first.
struct sample_spec_t
{
  // Counts from 1, as sample descriptions do in MP4.
  uint32_t sample_description_index_;
  uint32_t size_;
  uint32_t flags_;
  int32_t cto_;
  // Position of the sample in an external file; sync and non_sync leave it 0 because their bytes
  // come from the heap buckets.
  uint64_t pos_;
};

// Samples of 3000 ticks from decode time `base`, their bytes a counting
// pattern held in heap buckets.
fragment_samples_t make_samples(uint64_t base, std::vector<sample_spec_t> const& specs)
{
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  bucket_writer writer(data.get(), 0);
  uint64_t dts = base;
  // Wraps after 255, so a byte identifies its sample uniquely just while the specs add up to 256
  // bytes or fewer.
  uint8_t next = 0;
  for(sample_spec_t const& spec : specs)
  {
    sample_t s;
    s.dts_ = dts;
    s.duration_ = 3000;
    s.cto_ = spec.cto_;
    s.sample_description_index_ = spec.sample_description_index_;
    s.pos_ = spec.pos_;
    s.size_ = spec.size_;
    s.flags_ = spec.flags_;
    samples.push_back(s);
    dts += s.duration_;
    // The bytes are written even for specs with an external pos_, so such samples carry data that
    // the builder has to leave out.
    for(uint32_t i = 0; i != spec.size_; ++i)
      writer.write_u8(next++);
  }
  return fragment_samples_t(base, std::move(samples), std::move(data), buckets_create());
}

std::vector<uint8_t> bytes_of(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  // Flattening gives one contiguous block owned by the buckets; the copy below lets the result
  // outlive them.
  uint8_t const* data = buckets_flatten(buckets);
  return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> chunk_bytes(chunk_t chunk, ftyp_t const& mp4_writer)
{
  unique_buckets_ptr out = buckets_create();
  {
    bucket_writer writer(out.get(), 0);
    write_chunk(std::move(chunk), mp4_writer, writer);
  }
  return bytes_of(out.get());
}

// The top-level boxes of written bytes: (type, offset, size).
struct box_at_t
{
  std::string type_;
  std::size_t offset_;
  std::size_t size_;
};

// Offsets count from the start of the bytes to the box header, and sizes include that header, so
// an mdat without payload has size 8.
std::vector<box_at_t> boxes_of(std::vector<uint8_t> const& bytes)
{
  std::vector<box_at_t> out;
  box_reader const reader(bytes.data(), bytes.size());
  for(box_reader::box_t const box : reader)
    out.push_back({fourcc_to_string(box.type()),
                   static_cast<std::size_t>(box.data() - bytes.data()),
                   static_cast<std::size_t>(box.size())});
  return out;
}

sample_spec_t sync(uint32_t size, uint32_t sdi = 1) { return {sdi, size, 0x02000000, 0, 0}; }
// In ISO BMFF sample flags the bit 0x00010000 marks a non-sync sample; it is set here and clear in
// sync above.
sample_spec_t non_sync(uint32_t size, uint32_t sdi = 1) { return {sdi, size, 0x01010000, 0, 0}; }

} // namespace

// With no sample to take them from, the decode time must come from the base given to
// fragment_samples_t and the description index must fall back to 1.
TEST(mp4_fragment_builder, empty_samples_give_one_traf_without_runs_and_an_empty_mdat)
{
  trak_t const trak = video_trak();
  ftyp_t const mp4_writer = brands({"iso6"});
  chunk_t chunk = create_chunk(mp4_writer, trak, make_samples(12345, {}));
  ASSERT_EQ(chunk.moof_.trafs_.size(), 1u);
  traf_t const& traf = *chunk.moof_.trafs_[0];
  EXPECT_EQ(traf.tfhd_.track_id_, 7u);
  EXPECT_EQ(traf.tfhd_.sample_description_index_, 1u);
  EXPECT_EQ(traf.tfdt_.base_media_decode_time_, 12345u);
  EXPECT_TRUE(traf.truns_.empty());
  std::vector<uint8_t> const bytes = chunk_bytes(std::move(chunk), mp4_writer);
  std::vector<box_at_t> const boxes = boxes_of(bytes);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].type_, "mdat");
  EXPECT_EQ(boxes[1].size_, 8u);
}

// A traf header names a single sample description, so a run of samples can share a traf just as
// long as the index stays the same.
TEST(mp4_fragment_builder, a_change_of_description_starts_a_new_traf)
{
  trak_t const trak = video_trak(2);
  ftyp_t const mp4_writer = brands({"iso6"});
  chunk_t chunk = create_chunk(
    mp4_writer, trak,
    make_samples(0, {sync(10, 1), non_sync(20, 1), sync(30, 2), sync(40, 1)}));
  ASSERT_EQ(chunk.moof_.trafs_.size(), 3u);
  // The last sample returns to description 1 but still gets its own traf: trafs follow decode
  // order and are not merged by index.
  std::vector<uint32_t> const indexes = {1, 2, 1};
  std::vector<std::size_t> const counts = {2, 1, 1};
  // Two samples of 3000 ticks precede the second traf (6000), and one more precedes the third
  // (9000).
  std::vector<uint64_t> const times = {0, 6000, 9000};
  for(std::size_t i = 0; i != 3; ++i)
  {
    SCOPED_TRACE(i);
    traf_t const& traf = *chunk.moof_.trafs_[i];
    EXPECT_EQ(traf.tfhd_.sample_description_index_, indexes[i]);
    EXPECT_EQ(traf.tfdt_.base_media_decode_time_, times[i]);
    EXPECT_TRUE(traf.tfhd_.flags_ & tfhd_default_base_is_moof);
    ASSERT_EQ(traf.truns_.size(), 1u);
    EXPECT_EQ(traf.truns_[0].samples_.size(), counts[i]);
  }
  // Every run points at its own bytes in the one mdat.
  std::vector<uint8_t> const bytes = chunk_bytes(std::move(chunk), mp4_writer);
  std::vector<box_at_t> const boxes = boxes_of(bytes);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].size_, 8u + 100u);
  // The moof is the first box, at offset 0, so a data offset counted from the moof can index the
  // written bytes directly below.
  moof_i const moof(box_reader::box_t(bytes.data(), boxes[0].size_));
  std::vector<uint8_t> first_bytes;
  for(auto it = moof.traf_; it != moof.end();
      it = box_reader::find(++it, moof.end(), make_fourcc("traf")))
  {
    traf_i const traf(*it);
    first_bytes.push_back(bytes[trun_i(*traf.trun_).get_data_offset()]);
  }
  // The second traf starts after 10 + 20 bytes and the third after 30 more. The pattern counts up
  // from 0, so each first byte equals its offset in the payload.
  EXPECT_EQ(first_bytes, (std::vector<uint8_t>{0, 30, 60}));
}

TEST(mp4_fragment_builder, brands_decide_the_side_data_and_run_versions)
{
  struct case_t
  {
    ftyp_t brands_;
    char const* name_;
    // Whether the styp, prft and emsg given with the samples reach the chunk; they stand or fall
    // together in these cases.
    bool side_data_;
    // The samples here have composition offsets of 0, so a version of 1 is due to the brands
    // alone.
    uint32_t version_;
    bool trik_;
    bool tfxd_;
  };
  std::vector<case_t> const cases = {
    {brands({"iso6"}), "iso6", true, 0, false, false},
    {brands({"isom"}), "isom", false, 0, false, false},
    {brands({"ccff", "iso6"}), "ccff", true, 1, true, false},
    {brands({"isml", "piff"}), "isml", false, 0, false, true},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    ftyp_t const& mp4_writer = c.brands_;
    fragment_samples_t samples = make_samples(90000, {sync(10), non_sync(20)});
    samples.styp_ = std::make_shared<ftyp_t>(brands({"msdh"}));
    samples.prfts_.resize(1);
    samples.emsgs_.resize(1);
    // The message uses the track's timescale and starts exactly at the fragment's decode time.
    // Another timescale would make create_chunk fail, and an earlier time would get the message
    // dropped, hiding what the brands do.
    samples.emsgs_[0].timescale_ = 90000;
    samples.emsgs_[0].presentation_time_ = 90000;
    chunk_t chunk = create_chunk(mp4_writer, video_trak(), std::move(samples));
    EXPECT_EQ(chunk.styp_ != nullptr, c.side_data_);
    EXPECT_EQ(chunk.prfts_.size(), c.side_data_ ? 1u : 0u);
    EXPECT_EQ(chunk.emsgs_.size(), c.side_data_ ? 1u : 0u);
    traf_t const& traf = *chunk.moof_.trafs_[0];
    EXPECT_EQ(traf.truns_[0].version_, c.version_);
    // Two bytes for the two samples, in sample order.
    std::vector<uint8_t> const trik = {0x41, 0x00};
    EXPECT_EQ(traf.trik_, c.trik_ ? trik : std::vector<uint8_t>());
    ASSERT_EQ(traf.opt_tfxd_.has_value(), c.tfxd_);
    if(c.tfxd_)
    {
      EXPECT_EQ(traf.opt_tfxd_->fragment_absolute_time_, 90000u);
      // Two samples of 3000 ticks.
      EXPECT_EQ(traf.opt_tfxd_->fragment_duration_, 6000u);
    }
  }
}

// Version 0 of a trun stores composition offsets as unsigned values and version 1 as signed ones.
// The iso6 brand alone gives version 0, and the negative offset sits on the second sample, so
// looking at the first is not enough to choose.
TEST(mp4_fragment_builder, a_negative_composition_offset_makes_the_run_version_1)
{
  chunk_t chunk = create_chunk(brands({"iso6"}), video_trak(),
                               make_samples(0, {{1, 10, 0, 3000, 0}, {1, 10, 0, -3000, 0}}));
  trun_t const& run = chunk.moof_.trafs_[0]->truns_[0];
  EXPECT_EQ(run.version_, 1u);
  EXPECT_TRUE(run.flags_ & trun_sample_composition_time_offsets_present);
}

TEST(mp4_fragment_builder, event_messages_before_the_fragment_are_dropped)
{
  ftyp_t const mp4_writer = brands({"iso6"});
  fragment_samples_t samples = make_samples(90000, {sync(10)});
  // One tick before the fragment's decode time of 90000, exactly on it, and after it: the first is
  // dropped and the boundary value is kept.
  for(uint64_t t : {89999u, 90000u, 90100u})
  {
    emsg_t emsg;
    emsg.scheme_id_uri = "urn:test";
    emsg.timescale_ = 90000;
    emsg.presentation_time_ = t;
    emsg.event_duration_ = 0;
    emsg.id_ = static_cast<uint32_t>(t);
    samples.emsgs_.push_back(emsg);
  }
  std::vector<uint8_t> const bytes =
    chunk_bytes(create_chunk(mp4_writer, video_trak(), std::move(samples)), mp4_writer);
  std::vector<box_at_t> const boxes = boxes_of(bytes);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].type_, "emsg");
  EXPECT_EQ(boxes[1].type_, "emsg");
  EXPECT_EQ(boxes[2].type_, "moof");
  // Version 0: the delta to the fragment's decode time after the two texts.
  std::size_t const delta_at = boxes[0].offset_ + 12 + std::string("urn:test").size() + 2 + 4;
  // The first text starts after 12 bytes of header, version and flags. The 2 covers the
  // terminators of "urn:test" and the empty value, and the 4 the timescale, giving 26 for a box at
  // offset 0. The delta is 90000 - 90000 = 0.
  EXPECT_EQ(read_32(&bytes[delta_at]), 0u);
  // The 4-byte event duration lies between the delta and the id. The id equals the message's time,
  // which shows that the 89999 message is the one that went.
  EXPECT_EQ(read_32(&bytes[delta_at + 8]), 90000u) << "id";

  // A message in a timescale other than the track's is refused, not converted.
  fragment_samples_t wrong = make_samples(0, {sync(10)});
  wrong.emsgs_.resize(1);
  wrong.emsgs_[0].timescale_ = 1000;
  trov_test::expect_failure_containing(
    [&] { (void)create_chunk(mp4_writer, video_trak(), std::move(wrong)); }, TROV_500,
    "emsg.timescale_ == trak.mdia_.mdhd_.timescale_");
}

TEST(mp4_fragment_builder, external_data_stays_where_it_is_one_run_per_stretch)
{
  trak_t trak = video_trak();
  trak.mdia_.minf_.dref_.table_.emplace_back(url_t("http://media.test/a.mp4"));
  // Data reference indexes count from 1, so 2 selects the second dref entry, and the samples'
  // bytes count as lying in another file.
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_[0]->data_reference_index_ = 2;
  ftyp_t const mp4_writer = brands({"iso6"});
  chunk_t chunk = create_chunk(
    mp4_writer, trak,
    make_samples(0, {{1, 100, 0, 0, 5000}, {1, 50, 0, 0, 5100}, {1, 10, 0, 0, 9000}}));
  traf_t const& traf = *chunk.moof_.trafs_[0];
  EXPECT_TRUE(traf.tfhd_.flags_ & tfhd_base_data_offset_present);
  EXPECT_FALSE(traf.tfhd_.flags_ & tfhd_default_base_is_moof);
  // The base is the first sample's position, and run offsets count from it.
  EXPECT_EQ(traf.tfhd_.base_data_offset_, 5000u);
  ASSERT_EQ(traf.truns_.size(), 2u);
  EXPECT_EQ(traf.truns_[0].data_offset_, 0);
  // The first sample ends at 5000 + 100 = 5100, where the second begins, so they share a run. The
  // second ends at 5150, short of 9000, so the third opens a new run at 9000 - 5000 = 4000.
  EXPECT_EQ(traf.truns_[0].samples_.size(), 2u);
  EXPECT_EQ(traf.truns_[1].data_offset_, 4000);
  std::vector<uint8_t> const bytes = chunk_bytes(std::move(chunk), mp4_writer);
  // make_samples put 160 bytes in the buckets, and none of them may be copied into the file.
  EXPECT_EQ(boxes_of(bytes).back().size_, 8u) << "empty mdat";
  // The offsets were not rewritten to point into the mdat.
  traf_i const written(*moof_i(box_reader::box_t(bytes.data(), boxes_of(bytes)[0].size_)).traf_);
  EXPECT_EQ(trun_i(*written.trun_).get_data_offset(), 0);

  // A stretch beyond the reach of a 32-bit data offset, or before the first
  // sample, fails rather than pointing elsewhere.
  struct reach_t
  {
    // The first sample is at 1000, so the first case gives an offset of exactly INT32_MAX and the
    // second one more. Position 10 lies before the base and is expected to fail the same check.
    uint64_t second_pos_;
    bool fits_;
  };
  for(reach_t const r : {reach_t{1000 + 0x7FFFFFFFull, true}, reach_t{1000 + 0x80000000ull, false},
                         reach_t{10, false}})
  {
    SCOPED_TRACE(r.second_pos_);
    auto build = [&] {
      (void)create_chunk(mp4_writer, trak,
                         make_samples(0, {{1, 10, 0, 0, 1000}, {1, 10, 0, 0, r.second_pos_}}));
    };
    if(r.fits_)
      EXPECT_NO_THROW(build());
    else
      trov_test::expect_failure_containing(build, TROV_500, "data_offset <= INT32_MAX");
  }
}

TEST(mp4_fragment_builder, a_chunk_of_2_gib_is_too_large)
{
  trov_test::io::context_t context;
  // Holds 16 bytes while the range below claims almost 2 GiB; building and measuring the chunk
  // must therefore work from the range's length alone.
  trov_test::io::memory_handler_t handler(context.get(), "file:///m/big.mp4", std::vector<uint8_t>(16));
  ftyp_t const mp4_writer = brands({"iso6"});
  // The payload that brings the chunk to exactly `total` bytes; it is never
  // read.
  auto write_of_total = [&](uint64_t total) {
    // The moof's size is needed before the payload can be sized. This probe is built from the same
    // input as the real chunk, so the two moofs have the same size; the 8 added below is the mdat
    // header.
    chunk_t probe = create_chunk(mp4_writer, video_trak(), make_samples(0, {}));
    uint64_t const header = moof_size(mp4_writer, probe.moof_) + 8;
    chunk_t chunk = create_chunk(mp4_writer, video_trak(), make_samples(0, {}));
    {
      // Filling the mdat directly leaves the moof unchanged, so its measured size still holds.
      bucket_writer mdat(chunk.mdat_.get(), 0);
      mdat.write_io_range(&handler, 0, total - header);
    }
    unique_buckets_ptr out = buckets_create();
    bucket_writer writer(out.get(), 0);
    write_chunk(std::move(chunk), mp4_writer, writer);
    // Confirms the sum of header and payload, so that the two totals below really test adjacent
    // sizes: 0x7FFFFFFF passes and one byte more fails.
    EXPECT_EQ(writer.written(), total);
  };
  EXPECT_NO_THROW(write_of_total(0x7FFFFFFF));
  trov_test::expect_failure_containing([&] { write_of_total(0x80000000); }, TROV_415,
                                  "Media fragment is too large.");
}

namespace {

// The video track protected by cenc (8-byte IVs).
trak_t cenc_video_trak()
{
  trak_t trak = video_trak();
  uint32_t const cenc = make_fourcc("cenc");
  // Description 1 is the one sync and non_sync use by default, so their samples fall under this
  // protection.
  trak.get_sample_entry(1).add_sinf_from_tenc(vide, schm_t(cenc, 1, 0),
                                              get_default_tenc(cenc, uint128_t(1, 2), uint128_t()));
  return trak;
}

// A record of an 8-byte IV and, when `clear` is given, a table of one
// range of that many clear bytes before `protected_bytes`.
std::vector<uint8_t> cenc_record(uint8_t seed, optional<uint16_t> clear = {},
                                 uint32_t protected_bytes = 0)
{
  // The IV repeats the seed, which makes records of different samples distinguishable when
  // compared.
  std::vector<uint8_t> out(8, seed);
  if(clear)
  {
    // A 2-byte range count, 2 bytes for the clear length and 4 for the protected length.
    // cenc_record(1, 5, 35) is thus 16 bytes long and covers a sample of 5 + 35 = 40 bytes.
    uint8_t table[8];
    memory_writer writer(table, sizeof table);
    writer.write_u16(1);
    writer.write_u16(*clear);
    writer.write_u32(protected_bytes);
    out.insert(out.end(), table, table + sizeof table);
  }
  return out;
}

// Gives each sample its record, in order, in the auxiliary data.
void add_records(fragment_samples_t& samples, std::vector<std::vector<uint8_t>> const& records)
{
  // Writing starts at offset 0, so call this once, on samples whose auxiliary data is still empty.
  // There must be at least as many records as samples, since the iterator is not checked against
  // the end.
  bucket_writer writer(samples.aux_data_.get(), 0);
  auto record = records.begin();
  for(sample_t& sample : samples)
  {
    // Taken before the record is written, so it is the record's start: three 8-byte records land
    // at 0, 8 and 16.
    sample.aux_pos_ = writer.written();
    sample.aux_size_ = static_cast<uint32_t>(record->size());
    writer.write_vector(*record++);
  }
}

} // namespace

// The senc and subs of a protected run are the records and unit lists of
// its samples as sample_aux_records makes them, and read back as written.
TEST(mp4_fragment_builder, protected_runs_carry_the_senc_and_subs_of_their_samples)
{
  trak_t const trak = cenc_video_trak();
  ftyp_t const mp4_writer = brands({"iso6"});
  std::vector<subs_t::subsample_t> const units = {subs_t::subsample_t{40, 0, 0, 0x20000000, 0}};
  struct case_t
  {
    char const* name_;
    std::vector<std::vector<uint8_t>> records_;
    // The expected senc flags; 0x2 says that the records carry sub-sample tables.
    uint32_t flags_;
  };
  for(case_t const& c :
      {case_t{"IVs only", {cenc_record(1), cenc_record(2), cenc_record(3)}, 0},
       case_t{"IVs and ranges", {cenc_record(1, 5, 35), cenc_record(2, 30, 0), cenc_record(3, 14, 16)}, 0x2}})
  {
    SCOPED_TRACE(c.name_);
    fragment_samples_t samples = make_samples(0, {sync(40), non_sync(30), non_sync(30)});
    add_records(samples, c.records_);
    // The middle sample gets no units, so the subs must skip it.
    samples.samples_[0].subsamples_ = units;
    samples.samples_[2].subsamples_ = units;
    // Computed before the samples are moved into create_chunk, as there is nothing left to compare
    // with afterwards.
    subs_t const subs = make_subs(samples.begin(), samples.end());

    chunk_t chunk = create_chunk(mp4_writer, trak, std::move(samples));
    ASSERT_EQ(chunk.moof_.trafs_.size(), 1u);
    traf_t const& traf = *chunk.moof_.trafs_[0];
    EXPECT_EQ(traf.aux_info_.senc_version_flags_, c.flags_);
    EXPECT_EQ(traf.aux_info_.samples_, c.records_);
    ASSERT_EQ(traf.subs_.entries_.size(), 2u);
    EXPECT_EQ(traf.subs_.entries_[0].sample_index_, subs.entries_[0].sample_index_);
    // The index counts from 1 across the run: the entry for samples_[2] holds 3, not its distance
    // from the previous entry.
    EXPECT_EQ(traf.subs_.entries_[1].sample_index_, 3u);

    std::vector<uint8_t> const bytes = chunk_bytes(std::move(chunk), mp4_writer);
    moof_i const moof(box_reader::box_t(bytes.data(), boxes_of(bytes).at(0).size_));
    traf_i const written(*moof.traf_);
    ASSERT_TRUE(written.senc_ != written.end());
    // A senc does not store the IV size, so the reader is told the 8 bytes that the track uses;
    // another value would split the records at the wrong places.
    senc_i const senc(*written.senc_, 8);
    EXPECT_EQ(senc.has_subsamples(), c.flags_ == 0x2);
    ASSERT_EQ(senc.size(), 3u);
    std::vector<std::vector<uint8_t>> read_back;
    for(auto it = senc.begin(); it != senc.end(); ++it)
      read_back.emplace_back(it.data(), it.data() + it.get_size());
    EXPECT_EQ(read_back, c.records_);
  }
}

// Records a senc cannot carry, from damaged or unusual input, are bad
// media: a senc whose flag fits only some records, or one without the
// IV size of its track, would be read back as other bytes.
TEST(mp4_fragment_builder, protected_runs_whose_records_a_senc_cannot_carry_are_bad_media)
{
  ftyp_t const mp4_writer = brands({"iso6"});
  auto build = [&](trak_t const& trak, std::vector<std::vector<uint8_t>> const& records) {
    // The returned closure runs after build has returned. It copies the records but refers to the
    // track and the brands, which must outlive it.
    return [&trak, &mp4_writer, records] {
      fragment_samples_t samples = make_samples(0, {sync(40), non_sync(30)});
      add_records(samples, records);
      (void)create_chunk(mp4_writer, trak, std::move(samples));
    };
  };
  trak_t const trak = cenc_video_trak();
  // The sub-sample flag applies to the whole senc, so a record with a table and one without cannot
  // share it.
  trov_test::expect_failure_containing(build(trak, {cenc_record(1, 5, 35), cenc_record(2)}),
                                       TROV_415, "sub-samples in some records but not in others");
  // Six bytes cannot hold the track's 8-byte IV.
  trov_test::expect_failure_containing(build(trak, {cenc_record(1), std::vector<uint8_t>(6, 2)}),
                                       TROV_415, "shorter than its IV");
  // An empty record stands for a clear sample next to an encrypted one.
  trov_test::expect_failure_containing(build(trak, {cenc_record(1), {}}), TROV_415,
                                       "cannot mix clear/encrypted samples");

  trak_t without_tenc = cenc_video_trak();
  // Without the children of schi there is no tenc to give the IV size, so even well-formed 8-byte
  // records must be rejected.
  without_tenc.get_sample_entry(1).sinfs_.front().schi_.clear();
  trov_test::expect_failure_containing(build(without_tenc, {cenc_record(1), cenc_record(2)}),
                                       TROV_415, "Missing tenc box");
}
