// Trick-play tables: only the sync samples stay, each with its own bytes
// and auxiliary data, lasting until the next one, so the stretch keeps its
// end.
#include "mp4/model/xfrm_sync_samples.h"

#include "core/mp4_read.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace trov;

// Sample i has i + 1 bytes of value 'a' + i and 2 auxiliary bytes 'A' + i;
// `sync` marks the sync samples. Durations 10, 11, 12, ... from dts 100.
sample_table_t make_table(std::vector<bool> const& sync)
{
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux = buckets_create();
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  uint64_t dts = 100;
  for(std::size_t i = 0; i != sync.size(); ++i)
  {
    sample_t s;
    s.dts_ = dts;
    s.duration_ = static_cast<uint32_t>(10 + i);
    s.cto_ = static_cast<int32_t>(i);
    s.sample_description_index_ = 1;
    s.size_ = static_cast<uint32_t>(i + 1);
    s.aux_size_ = 2;
    s.flags_ = sync[i] ? 0 : sample_non_sync_flag;
    dts += s.duration_;
    data_writer.write_string(std::string(i + 1, static_cast<char>('a' + i)));
    aux_writer.write_string(std::string(2, static_cast<char>('A' + i)));
    samples.push_back(s);
  }
  return sample_table_t(trak_t(0, make_fourcc("vide")),
                        fragment_samples_t(100, samples, std::move(data), std::move(aux)));
}

std::string text_of(buckets_t* buckets)
{
  std::string text(static_cast<std::size_t>(buckets_size(buckets)), '\0');
  if(!text.empty())
    buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(&text[0]));
  return text;
}

TEST(xfrm_sync_samples, keeps_the_sync_samples_and_the_stretch)
{
  struct row_t
  {
    std::vector<bool> sync;
    uint64_t base;
    std::vector<uint32_t> durations;
    std::vector<int32_t> offsets;
    std::string data;
    std::string aux;
  };
  // Durations of the input: 10, 11, 12, 13, 14 (end 160).
  row_t const rows[] = {
    { { true, false, false, true, false }, 100, { 33, 27 }, { 0, 3 }, "adddd", "AADD" },
    { { true, true, true, true, true }, 100, { 10, 11, 12, 13, 14 }, { 0, 1, 2, 3, 4 },
      "abbcccddddeeeee", "AABBCCDDEE" },
    // A stretch that does not begin with a sync sample begins at its first.
    { { false, false, true, false, false }, 121, { 39 }, { 2 }, "ccc", "CC" },
    { { false, false, false, false, false }, 100, {}, {}, "", "" },
    { { false, false, false, false, true }, 146, { 14 }, { 4 }, "eeeee", "EE" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.data);
    sample_table_t table = make_table(row.sync);
    xfrm_sync_samples(table);
    fragment_samples_t& samples = table.fragment_samples_;
    EXPECT_EQ(samples.base_media_decode_time_, row.base);
    std::vector<uint32_t> durations;
    std::vector<int32_t> offsets;
    for(sample_t const& s : samples)
    {
      durations.push_back(s.duration_);
      offsets.push_back(s.cto_);
      EXPECT_TRUE(is_sync_sample(s));
    }
    EXPECT_EQ(durations, row.durations);
    EXPECT_EQ(offsets, row.offsets);
    EXPECT_EQ(text_of(samples.data_.get()), row.data);
    EXPECT_EQ(text_of(samples.aux_data_.get()), row.aux);
    if(!samples.empty())
    {
      EXPECT_EQ(samples.base_media_decode_time_ + samples.get_duration(), 160u);
    }
  }
}

} // namespace
