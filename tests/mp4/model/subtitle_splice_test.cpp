// Cutting subtitle samples at given times: every piece keeps its sample's
// bytes, and the media data stay in sample order so that later cuts
// (extract, keep_range) hand each sample its own bytes.

#include "mp4/model/subtitle_splice.h"

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A wvtt track whose samples are the texts, each lasting 10 ticks from 0.
trov::sample_table_t text_table(std::vector<std::string> const& texts)
{
  trov::trak_t trak(0, trov::make_fourcc("text"));
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    trov::create_sample_entry(trov::make_fourcc("text"), trov::make_fourcc("wvtt")));
  trov::fragment_samples_t samples(0);
  uint64_t time = 0;
  for(std::string const& text : texts)
  {
    trov::sample_t sample;
    sample.dts_ = time;
    sample.duration_ = 10;
    sample.sample_description_index_ = 1;
    sample.size_ = static_cast<uint32_t>(text.size());
    samples.samples_.push_back(sample);
    buckets_insert_tail(samples.data_.get(), bucket_heap_create(text.data(), text.size()));
    time += 10;
  }
  return trov::sample_table_t(std::move(trak), std::move(samples));
}

// Each sample with its bytes, read back to back from the media data.
std::vector<std::pair<uint64_t, std::string>> pieces(trov::fragment_samples_t& samples)
{
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(samples.data_.get());
  std::vector<std::pair<uint64_t, std::string>> result;
  std::size_t at = 0;
  for(trov::sample_t const& sample : samples)
  {
    EXPECT_LE(at + sample.size_, bytes.size());
    result.emplace_back(sample.dts_, std::string(bytes.begin() + at,
                                                 bytes.begin() + at + sample.size_));
    at += sample.size_;
  }
  EXPECT_EQ(at, bytes.size());
  return result;
}

TEST(xfrm_splice_subtitle, every_piece_has_its_sample_bytes_in_order)
{
  trov::sample_table_t table =
    trov::xfrm_splice_subtitle(text_table({"first", "second"}), {5, 10, 13, 17});
  using pieces_t = std::vector<std::pair<uint64_t, std::string>>;
  EXPECT_EQ(pieces(table.fragment_samples_),
            (pieces_t{{0, "first"}, {5, "first"}, {10, "second"}, {13, "second"},
                      {17, "second"}}));

  // Cutting the list afterwards keeps each sample with its own bytes.
  trov::fragment_samples_t& samples = table.fragment_samples_;
  samples.keep_range(samples.begin() + 1, samples.begin() + 4);
  EXPECT_EQ(pieces(samples), (pieces_t{{5, "first"}, {10, "second"}, {13, "second"}}));
}

} // namespace
