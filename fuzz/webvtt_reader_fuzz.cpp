// Feeds texts to the SRT and WebVTT reader and muxes what it read the way
// a subtitle-file input does. A text is the client's file: only a
// trov::exception of HTTP status 415 may leave the reader or the muxer, and the
// muxed samples must read again as wvtt boxes. An input that starts with a
// WebVTT box is a wvtt sample instead, loaded into cues and muxed again.
#include "fuzz_context.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/write/webvtt_cue_boxes.h"
#include "timed_text/mux_wvtt.h"
#include "timed_text/srt_reader.h"
#include "timed_text/webvtt_file_input.h"
#include "timed_text/webvtt_load.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Texts are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

// Every sample is whole boxes, and each vttc reads with its view.
void check_samples(trov::sample_table_t& table)
{
  for(trov::sample_t const& sample : table.fragment_samples_)
  {
    uint8_t const* data = trov::buckets_flatten_range(table.fragment_samples_.data_.get(),
                                                      sample.pos_, sample.size_);
    trov::box_reader const reader(data, sample.size_);
    uint64_t size = 0;
    for(trov::box_reader::box_t const box : reader)
    {
      size += box.size();
      if(box.type() == trov::make_fourcc("vttc"))
        trov::vttc_t{trov::vttc_i(box)};
      else if(box.type() == trov::make_fourcc("vtta"))
        trov::boxstring_i{box}.get_string();
    }
    if(size != sample.size_ || sample.duration_ == 0)
      std::abort();
  }
}

// An input that starts with a WebVTT box is one wvtt sample.
bool is_wvtt_sample(uint8_t const* data, std::size_t size)
{
  return size >= 8 && std::memcmp(data + 4, "vtt", 3) == 0;
}

// The sample read back into cues, ready for muxing again.
trov::webvtt_t load_sample(mp4_process_context_t& context, uint8_t const* data,
                           std::size_t size)
{
  trov::trak_t trak(0, trov::fourcc::text);
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    trov::create_sample_entry(trov::fourcc::text, trov::make_fourcc("wvtt")));
  trov::fragment_samples_t samples(UINT64_MAX);
  trov::bucket_writer(samples.data_.get(), 0).write_bytes(data, data + size);
  trov::sample_t sample;
  sample.duration_ = 1000;
  sample.size_ = static_cast<uint32_t>(size);
  sample.sample_description_index_ = 1;
  samples.samples_.push_back(sample);
  return trov::load_wvtt(context, trov::sample_table_t(std::move(trak), std::move(samples)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  mp4_process_context_t& context = trov::fuzz::context();
  std::shared_ptr<trov::sample_table_t> table;
  try
  {
    trov::webvtt_t webvtt =
      is_wvtt_sample(data, size)
        ? load_sample(context, data, size)
        : trov::read_webvtt_text(context, trov::fuzz::input_buckets(data, size));
    webvtt.clean(context);
    trov::order_cues_for_muxing(context, webvtt);
    table = trov::mux_wvtt(webvtt);
  }
  catch(trov::exception const& e)
  {
    if(trov::describe_exception(e, nullptr, 0) != 415)
    {
      std::fprintf(stderr, "not a damaged-media failure: %s\n", e.what());
      std::abort();
    }
    return 0;
  }
  // What the muxer wrote must read again: an exception here escapes.
  check_samples(*table);
  return 0;
}
