// The senc and subs records of a run of samples: records copied as they
// are, flags 0x2 exactly when the records carry sub-sample tables (the IV
// sizes 0, 8 and 16 of ISO/IEC 23001-7), the records that do not fit their
// track refused as bad media, and subs entries for just the samples with
// unit lists.

#include "mp4/model/sample_aux_records.h"

#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using trov_test::failure_text;

namespace {

using ranges_t = std::vector<std::pair<uint16_t, uint32_t>>;

// A CENC auxiliary record: an IV of `iv_size` bytes (a pattern from
// `seed`), then, when `ranges` is given, its sub-sample table.
std::vector<uint8_t> aux_record(uint32_t iv_size, uint8_t seed,
                                optional<ranges_t> const& ranges = {})
{
  std::vector<uint8_t> out;
  for(uint32_t i = 0; i != iv_size; ++i)
    out.push_back(static_cast<uint8_t>(seed + i));
  if(ranges)
  {
    out.push_back(static_cast<uint8_t>(ranges->size() >> 8));
    out.push_back(static_cast<uint8_t>(ranges->size()));
    for(auto const& range : *ranges)
    {
      uint8_t bytes[6];
      memory_writer writer(bytes, sizeof bytes);
      writer.write_u16(range.first);
      writer.write_u32(range.second);
      out.insert(out.end(), bytes, bytes + sizeof bytes);
    }
  }
  return out;
}

// Samples that each have the given record, the records in order in the
// auxiliary data.
struct run_t
{
  fragment_samples_t::samples_t samples_;
  unique_buckets_ptr aux_data_ = buckets_create();
};

run_t run_of(std::vector<std::vector<uint8_t>> const& records)
{
  run_t run;
  bucket_writer writer(run.aux_data_.get(), 0);
  for(std::vector<uint8_t> const& record : records)
  {
    sample_t sample;
    sample.sample_description_index_ = 1;
    sample.size_ = 100;
    sample.aux_pos_ = writer.written();
    sample.aux_size_ = static_cast<uint32_t>(record.size());
    run.samples_.push_back(sample);
    writer.write_vector(record);
  }
  return run;
}

// The protection record of an avc1 entry protected by `scheme` with that
// scheme's default track-encryption box.
sinf_t protection_of(char const* scheme)
{
  video_sample_entry_t entry(make_fourcc("avc1"));
  uint32_t const type = fourcc_from_string(scheme);
  entry.add_sinf_from_tenc(make_fourcc("vide"), schm_t(type, 1, 0),
                           get_default_tenc(type, uint128_t(1, 2), uint128_t(3, 4)));
  return entry.sinfs_.front();
}

sample_aux_info_t senc_of(sinf_t const& sinf, run_t& run)
{
  return xfrm_aux_to_senc(sinf, run.samples_.begin(), run.samples_.end(),
                          run.aux_data_.get());
}

std::vector<uint32_t> listed_samples(subs_t const& subs)
{
  std::vector<uint32_t> out;
  for(auto const& entry : subs.entries_)
    out.push_back(entry.sample_index_);
  return out;
}

} // namespace

TEST(sample_aux_records, per_sample_iv_size_of_each_scheme)
{
  for(auto const& c : std::vector<std::pair<char const*, uint32_t>>{
        {"cenc", 8}, {"piff", 8}, {"cens", 8}, {"cbc1", 16}, {"cbcs", 0}})
    EXPECT_EQ(get_per_sample_iv_size(protection_of(c.first)), c.second) << c.first;

  // A protection record of input media without its track-encryption box.
  sinf_t without_tenc = protection_of("cenc");
  without_tenc.schi_.clear();
  trov_test::expect_failure_containing([&] { (void)get_per_sample_iv_size(without_tenc); },
                                       TROV_415, "Missing tenc box");
}

// Each record is copied as it is; the flags say whether every record has a
// sub-sample table after its IV (an empty table too: its count is there).
TEST(sample_aux_records, senc_keeps_the_records_and_flags_their_tables)
{
  ranges_t const two = {{5, 32}, {60, 0}};
  struct case_t
  {
    char const* name_;
    char const* scheme_;
    std::vector<std::vector<uint8_t>> records_;
    uint32_t flags_;
  };
  std::vector<case_t> const cases = {
    {"8-byte IVs only", "cenc", {aux_record(8, 1), aux_record(8, 2)}, 0},
    {"16-byte IVs only", "cbc1", {aux_record(16, 1), aux_record(16, 2)}, 0},
    {"8-byte IVs and tables", "cenc",
     {aux_record(8, 1, ranges_t{{7, 16}}), aux_record(8, 2, two)}, 0x2},
    {"empty tables", "cens", {aux_record(8, 1, ranges_t{}), aux_record(8, 2, ranges_t{})}, 0x2},
    {"constant IV, tables only", "cbcs",
     {aux_record(0, 0, ranges_t{{7, 16}}), aux_record(0, 0, two)}, 0x2},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    run_t run = run_of(c.records_);
    sample_aux_info_t const senc = senc_of(protection_of(c.scheme_), run);
    EXPECT_EQ(senc.senc_version_flags_, c.flags_);
    EXPECT_EQ(senc.samples_, c.records_);
  }
}

// Records from input media that a senc cannot carry are bad media; a run
// without samples or without any record is the caller's mistake.
TEST(sample_aux_records, senc_refuses_records_that_do_not_fit)
{
  sinf_t const cenc = protection_of("cenc");
  std::vector<std::vector<uint8_t>> const records = {
    aux_record(8, 1, ranges_t{{7, 16}}), aux_record(8, 2, ranges_t{{3, 48}, {9, 0}}),
    aux_record(8, 3, ranges_t{{7, 16}})};
  struct case_t
  {
    char const* name_;
    std::function<void(run_t&)> change_;
    trov_result code_;
    char const* condition_;
  };
  std::vector<case_t> const cases = {
    {"second sample clear", [](run_t& r) { r.samples_[1].aux_size_ = 0; }, TROV_415,
     "cannot mix clear/encrypted samples"},
    {"first sample clear", [](run_t& r) { r.samples_[0].aux_size_ = 0; }, TROV_415,
     "cannot mix clear/encrypted samples"},
    {"record one byte short", [](run_t& r) { r.samples_[0].aux_size_ -= 1; }, TROV_415,
     "of sample 1: 1 sub-samples need 16 bytes, the record has 15"},
    {"record shorter than its IV", [](run_t& r) { r.samples_[0].aux_size_ = 4; }, TROV_415,
     "of sample 1: 4 bytes, shorter than its IV of 8 bytes"},
    {"record of an IV and one byte", [](run_t& r) { r.samples_[0].aux_size_ = 9; }, TROV_415,
     "of sample 1: a sub-sample count cut short"},
    {"records beyond the data", [](run_t& r) { r.samples_.back().aux_size_ += 6; }, TROV_415,
     "the samples' records need"},
    {"all clear", [](run_t& r) { for(sample_t& s : r.samples_) s.aux_size_ = 0; }, TROV_500,
     "missing aux data for samples"},
    {"no samples", [](run_t& r) { r.samples_.clear(); }, TROV_500, "no samples"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    run_t run = run_of(records);
    c.change_(run);
    std::string const text = failure_text([&] { senc_of(cenc, run); }, c.code_);
    EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
  }

  // One flag tells for every record whether a table follows the IV.
  for(bool table_first : {true, false})
  {
    SCOPED_TRACE(table_first);
    std::vector<uint8_t> const with = aux_record(8, 1, ranges_t{{7, 16}});
    std::vector<uint8_t> const without = aux_record(8, 2);
    run_t run = table_first ? run_of({with, without}) : run_of({without, with});
    trov_test::expect_failure_containing([&] { senc_of(cenc, run); }, TROV_415,
                                         "sub-samples in some records but not in others");
  }
}

// Only samples with a unit list are listed, each under its own number:
// ISO readers take an unlisted sample to have none, so neither equal
// neighbours nor empty lists make an entry that would speak for others.
TEST(sample_aux_records, subs_lists_every_sample_with_sub_samples)
{
  using list_t = std::vector<subs_t::subsample_t>;
  list_t const a = {subs_t::subsample_t{10, 0, 0, 0, 0}, subs_t::subsample_t{20, 1, 0, 0, 0}};
  list_t const big = {subs_t::subsample_t{0x10000, 0, 0, 0, 0}};

  fragment_samples_t samples(0);
  for(optional<list_t> const& list :
      {optional<list_t>(a), optional<list_t>(a), optional<list_t>(),
       optional<list_t>(list_t{}), optional<list_t>(a), optional<list_t>(big)})
  {
    sample_t sample;
    sample.subsamples_ = list;
    samples.samples_.push_back(sample);
  }
  subs_t subs = make_subs(samples.begin(), samples.end());
  EXPECT_EQ(listed_samples(subs), (std::vector<uint32_t>{1, 2, 5, 6}));
  EXPECT_EQ(subs.version_, 1u);
  EXPECT_EQ(subs.entries_[1].subsamples_.size(), 2u);

  // Counted from the first unconsumed sample.
  samples.extract(samples.begin() + 1);
  EXPECT_EQ(listed_samples(make_subs(samples.begin(), samples.end())),
            (std::vector<uint32_t>{1, 4, 5}));

  // Small units only: version 0.
  EXPECT_EQ(make_subs(samples.begin(), samples.begin() + 1).version_, 0u);

  // A compact record (each entry holding up to the next) written out.
  subs_t compact;
  compact.insert(1, a);
  compact.insert(2, a);
  compact.insert(3, list_t{subs_t::subsample_t{5, 0, 0, 0, 0}});
  ASSERT_EQ(compact.entries_.size(), 2u);
  subs_t listed = subs_list_every_sample(compact, 4);
  EXPECT_EQ(listed_samples(listed), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(listed.entries_[1].subsamples_.size(), 2u);
  EXPECT_EQ(listed.entries_[3].subsamples_[0].size_, 5u);
  EXPECT_EQ(listed.version_, 0u);
}
