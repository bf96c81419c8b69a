// SRT and WebVTT files as inputs: read, cleaned, ordered and muxed into one
// wvtt track.

#include "timed_text/webvtt_file_input.h"

#include "core/mp4_process_context.h"
#include "core/mp4_time.h"
#include "timed_text/load_subtitle_file.h"
#include "timed_text/mux_wvtt.h"
#include "timed_text/webvtt_writer.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

std::string describe_cue(webvtt_cue_t const& cue)
{
  return format_time_hms(cue.begin_) + " --> " + format_time_hms(cue.end_) + " '" +
         cue.vttc_.payload_ + "'";
}

} // namespace

void order_cues_for_muxing(mp4_process_context_t& context, webvtt_t& webvtt)
{
  auto& cues = webvtt.cues_;
  auto const kept =
    std::stable_partition(cues.begin(), cues.end(), is_muxable_cue);
  if(context.log_level_ >= log_level_info)
    for(auto cue = kept; cue != cues.end(); ++cue)
      context.log_info("dropped cue without payload or duration (below 1 ms, or "
                       "beyond the 32-bit millisecond timeline): " +
                       describe_cue(*cue));
  cues.erase(kept, cues.end());
  std::stable_sort(cues.begin(), cues.end(),
                   [](webvtt_cue_t const& a, webvtt_cue_t const& b) {
                     return a.begin_ != b.begin_ ? a.begin_ < b.begin_ : a.end_ < b.end_;
                   });
}

std::shared_ptr<sample_table_t> load_webvtt_file(mp4_process_context_t& context,
                                                 unique_buckets_ptr buckets)
{
  webvtt_t webvtt = read_webvtt_text(context, std::move(buckets));
  webvtt.clean(context);
  // The samples hold WebVTT cue text, which players parse as such: an
  // SRT's literal '<' or '&' becomes a character reference there.
  for(webvtt_cue_t& cue : webvtt.cues_)
    cue.vttc_.payload_ = webvtt_escape_stray(cue.vttc_.payload_);
  order_cues_for_muxing(context, webvtt);
  std::shared_ptr<sample_table_t> table = mux_wvtt(webvtt);
  // A file's timeline begins at 0 (the muxer writes the gap before the
  // first cue from there); the segmenter cuts it from that base.
  table->fragment_samples_.base_media_decode_time_ = 0;
  return table;
}

} // namespace trov
