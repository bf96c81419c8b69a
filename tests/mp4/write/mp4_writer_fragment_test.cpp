/*
 * Writes movie fragment boxes from the in-memory model and checks them through the views, by exact
 * bytes, with mux.js and by decoding with ffmpeg. The brands in the ftyp_t handed to the writer
 * decide which child boxes appear and which run version is used, so most tests build one model and
 * write it under several brand sets. Sizes are worked out before writing, and moof_bytes checks
 * that both agree. Offsets inside a fragment count from the first byte of the moof, which is why a
 * moof has to be at the start of its writer. The last test takes fragments made by ffmpeg apart,
 * rebuilds them with this writer and expects the same decoded frames.
 */
#include "mp4/write/mp4_writer_fragment.h"

#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/model/mp4_record_builders.h"
#include "mp4/mp4_fragment_media.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_writer_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

std::vector<uint8_t> moof_bytes(ftyp_t const& mp4_writer, moof_t const& moof)
{
  // The size pass and the write pass walk the same model under the same brands. If one of them
  // counts a box that the other leaves out, the returned size no longer matches.
  return written(moof_size(mp4_writer, moof), [&](memory_writer& w) {
    EXPECT_EQ(moof_write(mp4_writer, moof, w), moof_size(mp4_writer, moof));
  });
}

// The types of the children of a box, in order.
std::vector<std::string> child_types(box_reader const& reader)
{
  std::vector<std::string> types;
  for(auto it = reader.begin(); it != reader.end(); ++it)
    types.push_back(fourcc_to_string((*it).type()));
  return types;
}

// A moof of one traf of track 1 holding `trun`.
moof_t moof_of(trun_t const& trun)
{
  moof_t moof;
  moof.sequence_number_ = 7;
  traf_t& traf = moof.add_traf(1, 1);
  traf.tfdt_.base_media_decode_time_ = 1000;
  traf.truns_.push_back(trun);
  return moof;
}

// The samples every trun test writes: the composition offsets are negative
// so that version 1 matters.
trun_t three_samples(uint32_t version, uint32_t flags)
{
  trun_t trun(version, flags);
  trun.data_offset_ = 1234;
  trun.first_sample_flags_ = 0x02000000;
  // The fields are duration, size, flags and composition offset. Assigning the list directly
  // leaves the version as the caller gave it, whereas add_sample would raise it to 1 for the
  // offset of -40.
  trun.samples_ = {{512, 1000, 0x01010000, -40},
                   {512, 2000, 0x01010000, 0},
                   {1024, 3000, 0x02000000, 80}};
  return trun;
}

// The order here fixes which bit of the mask in the next test stands for which flag; the six
// entries go with its 64 masks.
constexpr uint32_t all_trun_flags[] = {
  trun_data_offset_present, trun_first_sample_flags_present,
  trun_sample_duration_present, trun_sample_size_present,
  trun_sample_flags_present, trun_sample_composition_time_offsets_present};

} // namespace

TEST(mp4_writer_fragment, trun_of_every_flag_combination_reads_back)
{
  struct brand_case_t
  {
    ftyp_t brands_;
    uint8_t version_;
  };
  // Under 'piff' version 0 unless a negative offset is written (the
  // samples hold one); the model's otherwise.
  std::vector<brand_case_t> const brand_cases = {
    {brands({"iso6"}), 1}, {brands({"piff"}), 0}, {brands({"iso6", "piff"}), 0},
    {brands({"cmfc"}), 1}};
  for(brand_case_t const& brand_case : brand_cases)
  {
    for(uint32_t mask = 0; mask != 64; ++mask)
    {
      uint32_t flags = 0;
      for(int bit = 0; bit != 6; ++bit)
        if(mask & (1u << bit))
          flags |= all_trun_flags[bit];
      SCOPED_TRACE("flags " + std::to_string(flags) + " brands " +
                   fourcc_to_string(brand_case.brands_.major_brand_));
      trun_t const trun = three_samples(1, flags);
      std::vector<uint8_t> const bytes = moof_bytes(brand_case.brands_, moof_of(trun));

      moof_i const moof(box_of(bytes));
      traf_i const traf(*moof.traf_);
      trun_i const read(*traf.trun_);
      // 16 bytes are the box header, version and flags, and the sample count. A flag in the low
      // byte adds one 4-byte field to the run; a flag in the next byte adds 4 bytes for each of
      // the three samples. For flags 0xF01 that is 16 + 4 + 4 * 12 = 68.
      EXPECT_EQ((*traf.trun_).size(),
                16 + 4 * uint64_t(__builtin_popcount(flags & 0xFF)) +
                  12 * uint64_t(__builtin_popcount(flags & 0xFF00)));
      bool const negative_written = (flags & trun_sample_composition_time_offsets_present) != 0;
      // The model asks for version 1, so a brand set without 'piff' keeps it. Under 'piff' it
      // drops to 0 unless the offsets, which include -40, are actually written.
      uint8_t const version = negative_written ? 1 : brand_case.version_;
      EXPECT_EQ(read.get_version(), version);
      EXPECT_EQ(read.get_flags(), flags);
      ASSERT_EQ(read.size(), 3u);
      EXPECT_EQ(read.get_data_offset(),
                flags & trun_data_offset_present ? 1234 : 0);
      EXPECT_EQ(read.get_first_sample_flags(),
                flags & trun_first_sample_flags_present ? 0x02000000u : 0u);
      for(uint32_t i = 0; i != 3; ++i)
      {
        trun_t::sample_t const& s = trun.samples_[i];
        trun_i::sample_t const r = read[i];
        // The run's view gives 0 for a field that is not in the box. It does not fall back on the
        // tfhd defaults; a caller that needs those has to resolve them, as rebuild_moof does.
        EXPECT_EQ(r.duration_, flags & trun_sample_duration_present ? s.duration_ : 0);
        EXPECT_EQ(r.size_, flags & trun_sample_size_present ? s.size_ : 0);
        EXPECT_EQ(r.flags_, flags & trun_sample_flags_present ? s.flags_ : 0);
        // Version 0 holds the same 32-bit pattern, read unsigned.
        int64_t const offset =
          version == 1
            ? s.composition_offset_
            : int64_t(static_cast<uint32_t>(s.composition_offset_));
        EXPECT_EQ(r.composition_offset_,
                  flags & trun_sample_composition_time_offsets_present ? offset : 0);
      }
    }
  }
}

TEST(mp4_writer_fragment, trun_version_rules)
{
  struct case_t
  {
    char const* name_;
    ftyp_t brands_;
    uint32_t model_version_;
    uint8_t written_;
  };
  std::vector<case_t> const cases = {
    {"iso6 keeps version 0", brands({"iso6"}), 0, 0},
    {"iso6 keeps version 1", brands({"iso6"}), 1, 1},
    {"no brand keeps version 1", ftyp_t(), 1, 1},
    {"piff writes version 0", brands({"piff"}), 1, 0},
    {"piff as compatible brand", brands({"isml", "piff"}), 1, 0},
    {"iso6 and piff write version 0", brands({"iso6", "piff"}), 1, 0},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    // No offset written: nothing a version 0 cannot hold.
    std::vector<uint8_t> const bytes =
      moof_bytes(c.brands_, moof_of(three_samples(c.model_version_, 0x000701)));
    trun_i const read(*traf_i(*moof_i(box_of(bytes)).traf_).trun_);
    EXPECT_EQ(read.get_version(), c.written_);
  }

  // Under 'piff' a run is version 1 as soon as it writes a negative offset,
  // which version 0 would read as unsigned (hundreds of seconds late);
  // offsets that are all positive keep version 0.
  struct piff_case_t
  {
    char const* name_;
    std::vector<int32_t> offsets_;
    uint8_t written_;
  };
  std::vector<piff_case_t> const piff_cases = {
    {"positive offsets", {0, 3, 1}, 0},
    {"one negative offset", {2, -1, 0}, 1},
    {"a lone negative first", {-667333}, 1},
  };
  for(piff_case_t const& c : piff_cases)
  {
    SCOPED_TRACE(c.name_);
    // The composition offset flag is left out on purpose here: the offsets read back below are
    // there only if add_sample turns the flag on, also when the first offset is 0 and a later one
    // is not.
    trun_t run(0, trun_data_offset_present | trun_sample_size_present);
    for(int32_t const offset : c.offsets_)
      run.add_sample(100, 10, 0, offset);
    std::vector<uint8_t> const bytes = moof_bytes(brands({"isml", "piff"}), moof_of(run));
    trun_i const read(*traf_i(*moof_i(box_of(bytes)).traf_).trun_);
    EXPECT_EQ(read.get_version(), c.written_);
    ASSERT_EQ(read.size(), c.offsets_.size());
    for(std::size_t i = 0; i != c.offsets_.size(); ++i)
      EXPECT_EQ(read[static_cast<uint32_t>(i)].composition_offset_, c.offsets_[i]);
  }

  // add_sample makes a run with a negative offset version 1, which the
  // writer keeps outside 'piff'.
  trun_t built(0, trun_data_offset_present | trun_sample_size_present);
  built.add_sample(100, 10, 0, -20);
  std::vector<uint8_t> const bytes = moof_bytes(brands({"iso6"}), moof_of(built));
  trun_i const read(*traf_i(*moof_i(box_of(bytes)).traf_).trun_);
  EXPECT_EQ(read.get_version(), 1);
  EXPECT_EQ(read[0].composition_offset_, -20);
}

TEST(mp4_writer_fragment, trun_with_flags_f01_and_three_samples_is_68_bytes)
{
  std::vector<uint8_t> const bytes =
    moof_bytes(ftyp_t(), moof_of(three_samples(0, 0x000F01)));
  EXPECT_EQ((*traf_i(*moof_i(box_of(bytes)).traf_).trun_).size(), 68u);
}

TEST(mp4_writer_fragment, tfhd_fields_follow_their_flags)
{
  moof_t moof;
  traf_t& traf = moof.add_traf(9, 3);
  // The flags are added with |= because add_traf has already set the bit for the sample
  // description index; a plain assignment would lose that field and the box would be 4 bytes
  // shorter.
  traf.tfhd_.flags_ |= tfhd_base_data_offset_present |
                       tfhd_default_sample_duration_present |
                       tfhd_default_sample_size_present |
                       tfhd_default_sample_flags_present |
                       tfhd_duration_is_empty;
  // The value needs more than 32 bits, so a writer that cut the offset to 4 bytes would read back
  // 2.
  traf.tfhd_.base_data_offset_ = 0x100000002u;
  traf.tfhd_.default_sample_duration_ = 4;
  traf.tfhd_.default_sample_size_ = 5;
  traf.tfhd_.default_sample_flags_ = 0x01010000;
  std::vector<uint8_t> const bytes = moof_bytes(ftyp_t(), moof);
  traf_i const read(*moof_i(box_of(bytes)).traf_);
  tfhd_i const tfhd(*read.tfhd_);
  // 16 bytes are the header, version and flags, and track id. The base data offset adds 8, and the
  // description index, duration, size and sample flags 4 each, 40 in total. The duration-is-empty
  // bit adds nothing.
  EXPECT_EQ((*read.tfhd_).size(), 16u + 8 + 4 * 4);
  EXPECT_EQ(tfhd.get_flags(), 0x01003bu);
  EXPECT_EQ(tfhd.get_track_id(), 9u);
  EXPECT_EQ(tfhd.get_base_data_offset(), 0x100000002u);
  EXPECT_EQ(tfhd.get_sample_description_index(), 3u);
  EXPECT_EQ(tfhd.get_default_sample_duration(), 4u);
  EXPECT_EQ(tfhd.get_default_sample_size(), 5u);
  EXPECT_EQ(tfhd.get_default_sample_flags(), 0x01010000u);

  // Default-base-is-moof alone adds no field.
  moof_t bare;
  // The traf is put in directly and its flags are assigned, so the description index that add_traf
  // brings along is absent.
  bare.trafs_.push_back(std::make_unique<traf_t>(2));
  bare.trafs_[0]->tfhd_.flags_ = tfhd_default_base_is_moof;
  std::vector<uint8_t> const bare_bytes = moof_bytes(ftyp_t(), bare);
  EXPECT_EQ((*traf_i(*moof_i(box_of(bare_bytes)).traf_).tfhd_).size(), 16u);
  // 24 bytes are the moof header and the 16-byte mfhd, followed by the traf header and the bare
  // tfhd. Without 'iso6' no tfdt is added.
  EXPECT_EQ(bare_bytes.size(), 24u + 8 + 16);
}

TEST(mp4_writer_fragment, every_traf_of_a_multi_traf_moof_counts_from_the_moof)
{
  // Without the flag the second traf's offsets would count from the end of
  // the first traf's data; with it every traf counts from the moof.
  for(ftyp_t const& mp4_writer : {ftyp_t(), brands({"iso6"}), brands({"piff"})})
  {
    for(std::size_t count : {1, 2, 3})
    {
      moof_t moof;
      for(std::size_t i = 0; i != count; ++i)
        moof.add_traf(static_cast<uint32_t>(i + 1), 1);
      std::vector<uint8_t> const bytes = moof_bytes(mp4_writer, moof);
      moof_i const read(box_of(bytes));
      std::size_t seen = 0;
      // The view's iterator starts at the first traf, and find moves on from the box after the
      // current one, so children of other types are stepped over. The increment has to come first,
      // or the same traf would be found again.
      for(auto it = read.traf_; it != read.end();
          it = box_reader::find(++it, read.end(), make_fourcc("traf")))
      {
        tfhd_i const tfhd(*traf_i(*it).tfhd_);
        // A traf that is alone goes without the flag. The first one must have it as soon as a
        // second one joins, although nothing called for it when the first was added.
        EXPECT_EQ((tfhd.get_flags() & tfhd_default_base_is_moof) != 0, count > 1)
          << count << " trafs";
        EXPECT_EQ(tfhd.get_flags() & ~tfhd_default_base_is_moof,
                  tfhd_sample_description_index_present);
        ++seen;
      }
      EXPECT_EQ(seen, count);
    }
  }
}

TEST(mp4_writer_fragment, tfdt_with_iso6_and_free_when_the_time_is_unknown)
{
  moof_t moof;
  traf_t& traf = moof.add_traf(1, 1);
  // This time needs 37 bits, so it can be read back only from the 64-bit field of version 1.
  traf.tfdt_.base_media_decode_time_ = 0x123456789aull;
  std::vector<uint8_t> const known = moof_bytes(brands({"iso6"}), moof);
  traf_i const read(*moof_i(box_of(known)).traf_);
  EXPECT_EQ(child_types(read.reader_), (std::vector<std::string>{"tfhd", "tfdt"}));
  tfdt_i const tfdt(*read.tfdt_);
  EXPECT_EQ(tfdt.get_version(), 1);
  EXPECT_EQ(tfdt.get_base_media_decode_time(), 0x123456789aull);

  // Same size, so the sizes worked out before do not change.
  traf.tfdt_.base_media_decode_time_ = UINT64_MAX;
  std::vector<uint8_t> const unknown = moof_bytes(brands({"iso6"}), moof);
  ASSERT_EQ(unknown.size(), known.size());
  traf_i const read_unknown(*moof_i(box_of(unknown)).traf_);
  EXPECT_EQ(child_types(read_unknown.reader_),
            (std::vector<std::string>{"tfhd", "free"}));
  auto const free_box = *read_unknown.reader_.find(make_fourcc("free"));
  // 0x14 is 20 bytes: 8 of header, 4 of version and flags and 8 of time. What is left is the body
  // of an unknown tfdt under the type 'free', which readers skip.
  EXPECT_EQ(trov_test::hex_of_bytes(free_box.data(), free_box.size()),
            "0000001466726565" "01000000" "ffffffffffffffff");

  // Without iso6 there is no tfdt at all.
  std::vector<uint8_t> const plain = moof_bytes(brands({"piff"}), moof);
  EXPECT_EQ(child_types(traf_i(*moof_i(box_of(plain)).traf_).reader_),
            (std::vector<std::string>{"tfhd"}));
}

TEST(mp4_writer_fragment, trik_only_with_ccff_and_bytes)
{
  moof_t moof;
  traf_t& traf = moof.add_traf(1, 1);
  traf.tfdt_.base_media_decode_time_ = 0;
  // One byte for each of the three samples of the run below; with 8 bytes of header and 4 of
  // version and flags the box has 15 bytes, the 0x0f in the expected text.
  traf.trik_ = {0x40, 0x80, 0xc0};
  traf.truns_.push_back(three_samples(0, trun_sample_size_present));

  std::vector<uint8_t> const ccff = moof_bytes(brands({"ccff", "iso6"}), moof);
  traf_i const read(*moof_i(box_of(ccff)).traf_);
  EXPECT_EQ(child_types(read.reader_),
            (std::vector<std::string>{"tfhd", "tfdt", "trik", "trun"}));
  auto const trik = *read.trik_;
  EXPECT_EQ(trov_test::hex_of_bytes(trik.data(), trik.size()),
            "0000000f7472696b" "00000000" "4080c0");

  // The views point into the written bytes. The temporary vector lives until the end of this whole
  // statement, and child_types returns strings of its own, so nothing refers to freed memory.
  EXPECT_EQ(child_types(traf_i(*moof_i(box_of(moof_bytes(brands({"iso6"}), moof)))
                                  .traf_).reader_),
            (std::vector<std::string>{"tfhd", "tfdt", "trun"}));
  // The brand alone is not enough: with no bytes in the model, the box is left out and not written
  // empty. The tfdt is gone as well because 'iso6' is no longer among the brands.
  traf.trik_.clear();
  EXPECT_EQ(child_types(traf_i(*moof_i(box_of(moof_bytes(brands({"ccff"}), moof)))
                                  .traf_).reader_),
            (std::vector<std::string>{"tfhd", "trun"}));
}

TEST(mp4_writer_fragment, smooth_streaming_time_boxes_with_isml)
{
  moof_t moof;
  traf_t& traf = moof.add_traf(1, 1);
  traf.truns_.push_back(three_samples(1, trun_sample_size_present));
  // The time is just past 32 bits, which calls for the 64-bit version 1 of both boxes. The entries
  // below continue from it at steps of one fragment duration, 20000000, and the last duration
  // differs by one so that mixed-up entries would be noticed.
  traf.opt_tfxd_ = tfxd_t{0x100000000ull, 20000000};
  tfrf_t tfrf;
  tfrf.entries_ = {{0x100000000ull + 20000000, 20000000},
                   {0x100000000ull + 40000000, 19999999}};
  traf.opt_tfrf_ = tfrf;

  std::vector<uint8_t> const bytes = moof_bytes(brands({"isml", "piff"}), moof);
  traf_i const read(*moof_i(box_of(bytes)).traf_);
  EXPECT_EQ(child_types(read.reader_),
            (std::vector<std::string>{"tfhd", "trun", "uuid", "uuid"}));
  // 44 is 8 of header, 16 of uuid, 4 of version and flags and two 64-bit values. The tfrf has the
  // same first 28 bytes, one byte for the count and 16 per entry, 61 for two.
  EXPECT_EQ((*read.tfxd_).size(), 44u);
  tfxd_i const tfxd(*read.tfxd_);
  EXPECT_EQ(tfxd.get_version(), 1);
  EXPECT_EQ(tfxd.get_fragment_absolute_time(), 0x100000000ull);
  EXPECT_EQ(tfxd.get_fragment_duration(), 20000000u);
  EXPECT_EQ((*read.tfrf_).size(), 29u + 16 * 2);
  tfrf_i const tfrf_read(*read.tfrf_);
  EXPECT_EQ(tfrf_read.get_version(), 1);
  tfrf_t const back = tfrf_read.get_tfrf();
  ASSERT_EQ(back.entries_.size(), 2u);
  EXPECT_EQ(back.entries_[1].time_, 0x100000000ull + 40000000);
  EXPECT_EQ(back.entries_[1].duration_, 19999999u);

  // Without isml neither is written.
  EXPECT_EQ(child_types(traf_i(*moof_i(box_of(moof_bytes(brands({"piff"}), moof)))
                                  .traf_).reader_),
            (std::vector<std::string>{"tfhd", "trun"}));
}

TEST(mp4_writer_fragment, every_child_of_a_traf_in_its_place)
{
  moof_t moof;
  traf_t& traf = moof.add_traf(1, 1);
  traf.tfdt_.base_media_decode_time_ = 0;
  traf.trik_ = {0x40};
  traf.truns_.push_back(three_samples(0, trun_sample_size_present));
  traf.truns_.push_back(three_samples(0, trun_sample_size_present));
  subs_t::subsample_t header;
  header.size_ = 7;
  subs_t::subsample_t rest;
  rest.size_ = 993;
  // Entries are put in by sample number, counted from 1. Sample 1 has 1000 bytes, which 7 + 993
  // cover.
  traf.subs_.insert(1, {header, rest});
  traf.subs_.insert(3, {header});
  traf.opt_tfxd_ = tfxd_t{0, 20000000};
  // A tfrf without entries still counts as present, hence the second uuid box in the expected
  // list.
  traf.opt_tfrf_ = tfrf_t();
  traf.opt_meta_ = meta_t(make_fourcc("cfmd"));
  // Sample groups and sample dependencies are not written from the model.

  std::vector<uint8_t> const bytes =
    moof_bytes(brands({"iso6", "ccff", "isml"}), moof);
  traf_i const read(*moof_i(box_of(bytes)).traf_);
  EXPECT_EQ(child_types(read.reader_),
            (std::vector<std::string>{"tfhd", "tfdt", "trik", "trun", "trun", "subs",
                                      "uuid", "uuid", "meta"}));
  subs_i const subs(*read.subs_);
  auto entry = subs.begin();
  EXPECT_EQ(entry.get_sample_delta(), 1u);
  ASSERT_EQ(entry.get_subsamples().size(), 2u);
  EXPECT_EQ(entry.get_subsamples()[1].size_, 993u);
  ++entry;
  // The box stores the distance from the previous entry: sample 3 comes after sample 1, so the
  // delta is 2.
  EXPECT_EQ(entry.get_sample_delta(), 2u);
  EXPECT_EQ(entry.get_subsamples().size(), 1u);
}

namespace {

// Auxiliary information of `samples` samples: an 8-byte IV each, and a
// sub-sample table when `subsamples` (then the sizes differ by sample).
sample_aux_info_t aux_info(uint32_t samples, bool subsamples, uint8_t seed)
{
  sample_aux_info_t aux;
  aux.senc_version_flags_ = subsamples ? 0x000002 : 0;
  for(uint32_t i = 0; i != samples; ++i)
  {
    std::vector<uint8_t> entry(8, static_cast<uint8_t>(seed + i));
    if(subsamples)
    {
      // The counts run 1, 2, 1, and an entry is 8 + 2 + 6 * count bytes, so three samples take 16,
      // 22 and 16 bytes. Equal sizes would not show whether the size of each sample is written on
      // its own.
      uint16_t const count = static_cast<uint16_t>(1 + i % 2);
      entry.push_back(0);
      entry.push_back(static_cast<uint8_t>(count));
      for(uint16_t j = 0; j != count; ++j)
        for(uint8_t b : {0, 16, 0, 0, 1, static_cast<int>(seed)})
          entry.push_back(b);
    }
    aux.samples_.push_back(entry);
  }
  return aux;
}

} // namespace

TEST(mp4_writer_fragment, saio_lands_on_the_first_senc_entry_in_every_layout)
{
  struct case_t
  {
    char const* name_;
    ftyp_t brands_;
    std::size_t trafs_;
    bool subsamples_;
  };
  std::vector<case_t> const cases = {
    {"one traf", brands({"iso6"}), 1, false},
    {"one traf with sub-samples", brands({"iso6"}), 1, true},
    {"several trafs", brands({"iso6", "cmfc"}), 3, true},
    {"piff senc in a uuid box only", brands({"piff"}), 2, true},
    {"iso6 and piff", brands({"iso6", "piff"}), 2, true},
    {"piff and iso6, piff major", brands({"piff", "iso6"}), 1, false},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    bool const iso6 = c.brands_.has_brand(make_fourcc("iso6"));
    bool const piff = c.brands_.has_brand(make_fourcc("piff"));
    moof_t moof;
    for(std::size_t t = 0; t != c.trafs_; ++t)
    {
      traf_t& traf = moof.add_traf(static_cast<uint32_t>(t + 1), 1);
      traf.tfdt_.base_media_decode_time_ = 0;
      traf.truns_.push_back(three_samples(1, 0x000F01));
      // The seeds 0x10, 0x20 and 0x30 give each traf different bytes, so an offset that lands in
      // the senc of another traf fails the comparison of the entries.
      traf.aux_info_ = aux_info(3, c.subsamples_, static_cast<uint8_t>(0x10 * (t + 1)));
    }
    std::vector<uint8_t> const bytes = moof_bytes(c.brands_, moof);
    moof_i const read(box_of(bytes));
    std::size_t t = 0;
    for(auto it = read.traf_; it != read.end();
        it = box_reader::find(++it, read.end(), make_fourcc("traf")), ++t)
    {
      traf_t const& traf = *moof.trafs_[t];
      traf_i const traf_view(*it);
      std::vector<std::string> expected = {"tfhd"};
      // The auxiliary boxes and the plain senc come with 'iso6', and the uuid form with 'piff';
      // with both brands the same data is written twice, and saio has to point at the plain senc.
      if(iso6)
        expected.insert(expected.end(), {"tfdt", "trun", "saiz", "saio", "senc"});
      else
        expected.push_back("trun");
      if(piff)
        expected.push_back("uuid");
      EXPECT_EQ(child_types(traf_view.reader_), expected);
      // The run writes a negative offset: version 1 under piff too.
      EXPECT_EQ(trun_i(*traf_view.trun_).get_version(), 1);

      if(iso6)
      {
        auto const saio = *traf_view.reader_.find(make_fourcc("saio"));
        auto const saiz = *traf_view.reader_.find(make_fourcc("saiz"));
        sample_aux_i const aux(saio, saiz);
        ASSERT_EQ(aux.size(), 3u);
        auto const senc = *traf_view.reader_.find(make_fourcc("senc"));
        // Counted from the moof, the offset lands on the senc's first entry.
        EXPECT_EQ(aux.get_sample_offset(0),
                  uint64_t(senc.data() - bytes.data()) + 16);
        for(uint32_t i = 0; i != 3; ++i)
        {
          std::vector<uint8_t> const& entry = traf.aux_info_.samples_[i];
          ASSERT_EQ(aux.get_sample_size(i), entry.size());
          // Following the offsets to the raw bytes covers the later samples too, whose positions
          // depend on the sizes of the entries before them.
          uint8_t const* at = bytes.data() + aux.get_sample_offset(i);
          EXPECT_EQ(std::vector<uint8_t>(at, at + entry.size()), entry) << i;
        }
      }
      // Both sample-encryption forms hold the same entries.
      senc_i const senc(*traf_view.senc_, 8);
      ASSERT_EQ(senc.size(), 3u);
      EXPECT_EQ(senc.has_subsamples(), c.subsamples_);
      uint32_t i = 0;
      for(auto e = senc.begin(); e != senc.end(); ++e, ++i)
        EXPECT_EQ(std::vector<uint8_t>(e.data(), e.data() + e.get_size()),
                  traf.aux_info_.samples_[i]);
    }
    // The checks sit inside the loop, so a traf that was never reached would pass unnoticed
    // without this count.
    EXPECT_EQ(t, c.trafs_);
  }
}

TEST(mp4_writer_fragment, values_that_do_not_fit_their_fields_fail)
{
  auto fails = [](moof_t const& moof, std::string const& condition) {
    // With 'isml' the tfrf is really written, which the first case needs for its count to be
    // looked at. The buffer is sized outside the closure, so the expected failure has to come from
    // moof_write.
    ftyp_t const mp4_writer = brands({"isml"});
    std::vector<uint8_t> buffer(moof_size(mp4_writer, moof));
    memory_writer writer(buffer.data(), buffer.size());
    trov_test::expect_failure_containing(
      [&] { moof_write(mp4_writer, moof, writer); }, TROV_500,
      "failed '" + condition + "'");
  };

  // 256 following fragments do not fit the 8-bit count.
  moof_t tfrf_moof;
  tfrf_t tfrf;
  tfrf.entries_.resize(256);
  tfrf_moof.add_traf(1, 1).opt_tfrf_ = tfrf;
  fails(tfrf_moof, "tfrf.entries_.size() <= 255");

  // A flag bit without a field would count in the size only.
  fails(moof_of(trun_t(0, 0x000002)),
        "(trun.flags_ & ~trun_defined_flags) == 0");

  moof_t wide_flags;
  wide_flags.add_traf(1, 1).tfhd_.flags_ |= 0x1000000;
  fails(wide_flags, "flags <= 0xFFFFFF");
}

TEST(mp4_writer_fragment, moof_must_start_its_writer)
{
  moof_t const moof = moof_of(three_samples(0, trun_sample_size_present));
  // The 4 extra bytes leave room for the word written first, so the refusal is about the position
  // and not about a full buffer.
  std::vector<uint8_t> buffer(4 + moof_size(ftyp_t(), moof));
  memory_writer writer(buffer.data(), buffer.size());
  writer.write_u32(0);
  trov_test::expect_failure_containing(
    [&] { moof_write(ftyp_t(), moof, writer); }, TROV_500,
    "failed 'writer.tell() == 0'");
}

TEST(mp4_writer_fragment, muxjs_reads_the_fragment_we_write)
{
  std::string const reason = muxjs_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);

  moof_t moof;
  moof.sequence_number_ = 3;
  traf_t& video = moof.add_traf(1, 1);
  video.tfdt_.base_media_decode_time_ = 0x100000000ull;
  video.tfhd_.flags_ |= tfhd_default_sample_flags_present;
  video.tfhd_.default_sample_flags_ = 0x01010000;
  trun_t run(1, trun_data_offset_present | trun_first_sample_flags_present |
                  trun_sample_duration_present | trun_sample_size_present);
  run.data_offset_ = 400;
  run.first_sample_flags_ = 0x02000000;
  run.add_sample(512, 3000, 0, 1024);
  run.add_sample(512, 200, 0, -512);
  video.truns_.push_back(run);
  traf_t& audio = moof.add_traf(2, 1);
  audio.tfdt_.base_media_decode_time_ = 96000;
  trun_t audio_run(0, trun_data_offset_present | trun_sample_size_present);
  // The video samples start at 400 and take 3000 + 200 bytes, so the audio data would follow at
  // 3600. No mdat is written: mux.js is asked for the box structure alone.
  audio_run.data_offset_ = 3600;
  audio_run.add_sample(1024, 300, 0, 0);
  audio.truns_.push_back(audio_run);

  temp_dir_t dir;
  std::string const path = dir.file("moof.mp4");
  write_bytes(path, moof_bytes(brands({"iso6", "cmfc"}), moof));
  ptree const boxes = muxjs_inspect(path);
  ptree const& moof_box = boxes.get_child("boxes").begin()->second;
  EXPECT_EQ(moof_box.get<std::string>("type"), "moof");
  std::vector<ptree const*> const children = muxjs_children(moof_box);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0]->get<uint32_t>("sequenceNumber"), 3u);

  std::vector<ptree const*> const v = muxjs_children(*children[1]);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]->get<uint32_t>("trackId"), 1u);
  EXPECT_EQ(v[0]->get<uint32_t>("sampleDescriptionIndex"), 1u);
  // mux.js tests the default-base-is-moof bit against the wrong byte, so
  // the flag bytes are read as they stand.
  EXPECT_EQ(v[0]->get_child("flags").begin()->second.get_value<int>(), 2);
  EXPECT_EQ(v[0]->get<uint64_t>("baseMediaDecodeTime", 0), 0u) << "tfhd";
  EXPECT_EQ(v[1]->get<std::string>("type"), "tfdt");
  EXPECT_EQ(v[1]->get<uint64_t>("baseMediaDecodeTime"), 0x100000000ull);
  EXPECT_EQ(v[2]->get<int>("version"), 1);
  EXPECT_EQ(v[2]->get<int32_t>("dataOffset"), 400);
  std::vector<ptree const*> samples;
  for(auto const& s : v[2]->get_child("samples"))
    samples.push_back(&s.second);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0]->get<uint32_t>("duration"), 512u);
  EXPECT_EQ(samples[0]->get<uint32_t>("size"), 3000u);
  EXPECT_EQ(samples[0]->get<int32_t>("compositionTimeOffset"), 1024);
  // The first-sample flags 0x02000000 win over the track default 0x01010000, whose 0x00010000 bit
  // marks a sample that is not a sync sample.
  EXPECT_EQ(samples[0]->get<int>("flags.isNonSyncSample"), 0);
  EXPECT_EQ(samples[1]->get<uint32_t>("size"), 200u);
  EXPECT_EQ(samples[1]->get<int32_t>("compositionTimeOffset"), -512);

  std::vector<ptree const*> const a = muxjs_children(*children[2]);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]->get<uint32_t>("trackId"), 2u);
  EXPECT_EQ(a[1]->get<uint64_t>("baseMediaDecodeTime"), 96000u);
  EXPECT_EQ(a[2]->get<int32_t>("dataOffset"), 3600);
  EXPECT_EQ(a[2]->get_child("samples").begin()->second.get<uint32_t>("size"), 300u);
}

namespace {

// The moof record of a fragment ffmpeg wrote, rebuilt sample by sample from
// what the views read (tfhd defaults resolved), compacted by traf_update.
moof_t rebuild_moof(box_reader::box_t const& box)
{
  moof_i const moof(box);
  moof_t out;
  // The sequence number follows the 4 bytes of version and flags.
  out.sequence_number_ = read_32(full_box_i(*moof.mfhd_).data_ + 4);
  for(auto it = moof.traf_; it != moof.end();
      it = box_reader::find(++it, moof.end(), make_fourcc("traf")))
  {
    traf_i const traf(*it);
    tfhd_i const tfhd(*traf.tfhd_);
    // Without the flag in the tfhd the index falls back to 1. Values that a fragment leaves to the
    // trex in the moov are not looked up here, so the input has to carry its defaults in the tfhd.
    traf_t& rebuilt = out.add_traf(tfhd.get_track_id(),
                                   tfhd.get_flags() & tfhd_sample_description_index_present
                                     ? tfhd.get_sample_description_index()
                                     : 1);
    // With a single traf the flag is not set by itself, and the data offset filled in later counts
    // from the moof, so it is set by hand.
    rebuilt.tfhd_.flags_ |= tfhd_default_base_is_moof;
    rebuilt.tfdt_.base_media_decode_time_ =
      tfdt_i(*traf.tfdt_).get_base_media_decode_time();
    for(auto r = traf.trun_; r != traf.end();
        r = box_reader::find(++r, traf.end(), make_fourcc("trun")))
    {
      trun_i const run(*r);
      // Version 0 is a starting point: add_sample raises it when a negative offset comes in.
      trun_t built(0, trun_data_offset_present | trun_sample_duration_present |
                        trun_sample_size_present | trun_sample_flags_present);
      for(uint32_t i = 0; i != run.size(); ++i)
      {
        trun_i::sample_t const s = run[i];
        // The flags of a sample come from three places, the strongest last: the tfhd default, the
        // sample's own field, and for the first sample of a run the first-sample flags.
        uint32_t flags = run.has_sample_flags() ? s.flags_
                                                : tfhd.get_default_sample_flags();
        if(i == 0 && run.has_first_sample_flags())
          flags = run.get_first_sample_flags();
        built.add_sample(
          run.has_sample_duration() ? s.duration_ : tfhd.get_default_sample_duration(),
          run.has_sample_size() ? s.size_ : tfhd.get_default_sample_size(), flags,
          static_cast<int32_t>(s.composition_offset_));
      }
      rebuilt.truns_.push_back(built);
    }
    // This has to wait until the runs are complete, since what can be moved into defaults depends
    // on the samples they hold.
    traf_update(rebuilt);
  }
  return out;
}

std::string framemd5(std::string const& path)
{
  // Errors go into the same text as the checksums and -xerror stops at the first one, so a file
  // that does not decode cleanly gives a different result.
  return run_command("ffmpeg -nostdin -hide_banner -loglevel error -xerror -i '" +
                     path + "' -f framemd5 - 2>&1");
}

} // namespace

TEST(mp4_writer_fragment, ffmpeg_decodes_our_fragments_as_its_own)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  temp_dir_t dir;
  std::string const source = dir.file("frag.mp4");
  // B-frames give composition offsets; one fragment per second.
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
              "-i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -g 25 -bf 2 "
              "-movflags frag_keyframe+empty_moov+default_base_moof '" +
              source + "'");
  std::vector<uint8_t> const bytes = read_bytes(source);
  std::vector<uint8_t> ours;
  std::vector<uint8_t> theirs;
  int fragments = 0;
  ftyp_t const mp4_writer = brands({"iso6"});
  for(std::size_t i = 0; i != top_boxes(bytes).size(); ++i)
  {
    top_box_t const b = top_boxes(bytes)[i];
    auto const first = bytes.begin() + static_cast<std::ptrdiff_t>(b.offset_);
    auto const last = first + static_cast<std::ptrdiff_t>(b.size_);
    // The headers are copied unchanged into both files, so they differ in the moof alone. An mdat
    // is copied together with its moof below, and top-level boxes of other types go into neither
    // file.
    if(b.type_ == "ftyp" || b.type_ == "moov")
    {
      ours.insert(ours.end(), first, last);
      theirs.insert(theirs.end(), first, last);
    }
    else if(b.type_ == "moof")
    {
      top_box_t const mdat = top_boxes(bytes)[i + 1];
      ASSERT_EQ(mdat.type_, "mdat");
      auto const mdat_last = last + static_cast<std::ptrdiff_t>(mdat.size_);
      moof_t moof = rebuild_moof(box_reader::box_t(&*first, b.size_));
      ASSERT_EQ(moof.trafs_.size(), 1u);
      // The data offset is filled in for the first run only, so a second run or traf would keep a
      // wrong one.
      ASSERT_EQ(moof.trafs_[0]->truns_.size(), 1u);
      // The samples start right after the mdat header.
      moof.trafs_[0]->truns_[0].data_offset_ =
        static_cast<int32_t>(moof_size(mp4_writer, moof) + 8);
      std::vector<uint8_t> const written_moof = moof_bytes(mp4_writer, moof);
      ours.insert(ours.end(), written_moof.begin(), written_moof.end());
      ours.insert(ours.end(), last, mdat_last);
      theirs.insert(theirs.end(), first, mdat_last);
      ++fragments;
    }
  }
  EXPECT_EQ(fragments, 3);
  write_bytes(dir.file("ours.mp4"), ours);
  write_bytes(dir.file("theirs.mp4"), theirs);
  std::string const expected = framemd5(dir.file("theirs.mp4"));
  // 3 s at 25 fps: one checksum line per decoded frame.
  std::istringstream lines(expected);
  int frames = 0;
  for(std::string line; std::getline(lines, line);)
    frames += line.compare(0, 2, "0,") == 0;
  // Without this count, two files that failed with the same message would compare equal. Lines
  // starting with "0," belong to stream 0; the header lines of the format start with '#'.
  EXPECT_EQ(frames, 75) << expected;
  EXPECT_EQ(framemd5(dir.file("ours.mp4")), expected);
}
