#ifndef QUILLON_TESTS_TIMED_TEXT_TTML_TRACK_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_TTML_TRACK_TEST_UTIL_H

// Small stpp and dfxp sample tables built from document texts, and the
// documents of a table's samples read back as text, for the tests of TTML
// track loading and segment samples.

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/scheme_id.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov_test {

// One sample: its time, and its bytes as pieces (one piece: a plain
// document; more: a document and its images, as sub-samples).
struct ttml_sample_t
{
  uint64_t dts_;
  uint32_t duration_;
  std::vector<std::string> pieces_;
};

inline void append_text(buckets_t* buckets, std::string const& text)
{
  if(!text.empty())
    buckets_insert_tail(buckets, bucket_heap_create(text.data(), text.size()));
}

constexpr uint32_t stpp = trov::make_fourcc("stpp");
constexpr uint32_t dfxp = trov::make_fourcc("dfxp");

// A track of sample entry `code` (stpp in a 'subt' track, dfxp in a 'text'
// track) at `timescale`, holding `samples`.
inline trov::sample_table_t make_ttml_table(uint32_t code, uint32_t timescale,
                                            std::vector<ttml_sample_t> const& samples,
                                            bool untimed = false)
{
  bool const is_stpp = code == stpp;
  trov::trak_t trak(0, trov::make_fourcc(is_stpp ? "subt" : "text"));
  trak.mdia_.mdhd_.timescale_ = timescale;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::xml_subtitle_sample_entry_t>(code));
  if(untimed)
    trak.udta_.kinds_.insert(trov::ttml_no_timing);

  trov::unique_buckets_ptr data = trov::buckets_create();
  trov::fragment_samples_t::samples_t list;
  uint64_t pos = 0;
  for(ttml_sample_t const& recipe : samples)
  {
    trov::sample_t sample;
    sample.dts_ = recipe.dts_;
    sample.duration_ = recipe.duration_;
    sample.sample_description_index_ = 1;
    sample.pos_ = pos;
    if(recipe.pieces_.size() > 1)
      sample.subsamples_.emplace();
    for(std::string const& piece : recipe.pieces_)
    {
      append_text(data.get(), piece);
      sample.size_ += static_cast<uint32_t>(piece.size());
      if(sample.subsamples_.has_value())
      {
        trov::subs_t::subsample_t subsample;
        subsample.size_ = static_cast<uint32_t>(piece.size());
        sample.subsamples_->push_back(subsample);
      }
    }
    pos += sample.size_;
    list.push_back(sample);
  }
  uint64_t const base = samples.empty() ? 0 : samples.front().dts_;
  return trov::sample_table_t(
    std::move(trak), trov::fragment_samples_t::fragment_samples_t_from_samples(
                       base, std::move(list), std::move(data), trov::buckets_create()));
}

// The bytes of each sample of `table` as text: the samples' bytes lie in
// sample order.
inline std::vector<std::string> sample_texts(trov::sample_table_t& table)
{
  std::vector<std::string> texts;
  trov::fragment_samples_t& samples = table.fragment_samples_;
  uint64_t const size = buckets_size(samples.data_.get());
  uint8_t const* bytes = size == 0 ? nullptr : trov::buckets_flatten(samples.data_.get());
  char const* data = reinterpret_cast<char const*>(bytes);
  for(trov::sample_t const& sample : samples)
  {
    texts.emplace_back(data, sample.size_);
    data += sample.size_;
  }
  return texts;
}

} // namespace trov_test

#endif
