// Feeds texts to the SRT and WebVTT reader and muxes what it read the way
// a subtitle-file input does. A text is the client's file: only
// trov::exception with TROV_415 may leave the reader or the muxer, and the
// muxed samples must read again as wvtt boxes.
#include "fuzz_context.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/webvtt_cue_boxes.h"
#include "timed_text/mux_wvtt.h"
#include "timed_text/srt_reader.h"
#include "timed_text/webvtt_file_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
      trov::read_webvtt_text(context, trov::fuzz::input_buckets(data, size));
    webvtt.clean(context);
    trov::order_cues_for_muxing(context, webvtt);
    table = trov::mux_wvtt(webvtt);
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_415)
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
