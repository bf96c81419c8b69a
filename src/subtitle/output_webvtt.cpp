// WebVTT subtitles: the whole of one track, or one of its fragments (the
// segments of the HLS subtitle rendition), from TTML samples, WebVTT
// samples or the CEA-608 captions of a video track.

#include "subtitle/output_webvtt.h"

#include "core/mp4_math.h"
#include "input/segment_name.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/caption_tracks.h"
#include "manifest/playout_switch.h"
#include "manifest/request_front.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/mp4_track_ops.h"
#include "timed_text/cc608_extract.h"
#include "timed_text/ttml_load.h"
#include "timed_text/ttml_to_webvtt.h"
#include "timed_text/webvtt_load.h"
#include "timed_text/webvtt_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace trov {
namespace {

constexpr uint64_t response_min_block_size = 32768;

constexpr uint32_t FOURCC_dfxp = make_fourcc("dfxp");
constexpr uint32_t FOURCC_stpp = make_fourcc("stpp");
constexpr uint32_t FOURCC_wvtt = make_fourcc("wvtt");
constexpr uint32_t FOURCC_csei = make_fourcc("csei");

// Below an "hls" or "dash" directory the player takes cue times as they
// are; anywhere else the document maps them to the MPEG-TS clock.
uint64_t get_timestamp_base(request_name_t const& name)
{
  return name.delivery_named_ ? 0 : webvtt_default_timestamp_base;
}

[[noreturn]] void refuse(smil_switch_t const& record)
{
  throw exception(TROV_415, "Track " + get_track_name(record) +
                              " holds no subtitles or captions (stpp, dfxp, wvtt "
                              "or CEA-608 in video)");
}

// Checked before a byte is read: anything else would have its media read
// for nothing.
void require_cue_source(smil_switch_t const& record)
{
  trak_t const& trak = record.trak_;
  uint32_t const format = get_first_fourcc(trak);
  bool const text = is_text(trak) && (format == FOURCC_dfxp || format == FOURCC_stpp ||
                                      format == FOURCC_wvtt || format == FOURCC_csei);
  if(!text && !is_video(trak))
    refuse(record);
}

webvtt_t read_captions(mp4_process_context_t& context, sample_table_t table)
{
  webvtt_t webvtt;
  std::unique_ptr<cc608_reader_t> reader =
    create_webvtt_cc608_reader(webvtt, context.log_level_ > 3);
  read_cc608(*reader, context, std::move(table));
  return webvtt;
}

// A WebVTT or SRT payload keeps its tags; what would be taken for one and
// is not is escaped.
webvtt_t read_wvtt(mp4_process_context_t& context, sample_table_t table)
{
  webvtt_t webvtt = load_wvtt(context, std::move(table));
  for(webvtt_cue_t& cue : webvtt.cues_)
    cue.vttc_.payload_ = webvtt_escape_stray(cue.vttc_.payload_);
  return webvtt;
}

// The cues of `table` (consumed): its TTML or WebVTT samples, or the
// CEA-608 captions of its video. Any other track is refused with TROV_415
// naming `record`.
webvtt_t load_webvtt_cues(mp4_process_context_t& context, sample_table_t table,
                          smil_switch_t const& record)
{
  trak_t const& trak = table.trak_;
  uint32_t const format = get_first_fourcc(trak);
  if(is_text(trak) && (format == FOURCC_dfxp || format == FOURCC_stpp))
  {
    ttml_t const ttml = load_ttml(context, std::move(table));
    return webvtt_from_ttml(context, ttml);
  }
  if(is_text(trak) && format == FOURCC_wvtt)
    return read_wvtt(context, std::move(table));
  if(is_video(trak) && has_captions(table))
    return read_captions(context, std::move(table));
  refuse(record);
}

// The document of `table` (consumed) appended to `body`. From 24 hours
// on, cues are written from the fragment's start and the timestamp map
// says where that is.
void write_webvtt_response(mp4_process_context_t& context, buckets_t& body,
                           sample_table_t table, smil_switch_t const& record,
                           uint64_t base, bool segment)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  uint64_t const t0 =
    samples.has_base_media_decode_time() ? samples.base_media_decode_time_ : 0;
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  webvtt_timing_t const timing = get_webvtt_timing(t0, timescale, base);
  uint64_t const start_us = rescale_time(t0, 1000000, timescale);
  webvtt_t webvtt = load_webvtt_cues(context, std::move(table), record);
  webvtt.clean(context);
  for(webvtt_cue_t& cue : webvtt.cues_)
  {
    // A cue cut at the segment's start continues one of the segment
    // before. Players take cues of one identifier for the same cue and
    // keep only the first piece (the cue would vanish at the cut), so the
    // continuation goes without it.
    if(segment && t0 != 0 && cue.begin_ <= start_us)
      cue.vttc_.iden_.clear();
    // A cue begun before the fragment wraps, and is written with a NOTE.
    cue.begin_ -= timing.shift_;
    cue.end_ -= timing.shift_;
  }
  // Written once whole: a failure above leaves the body untouched.
  bucket_writer writer(&body, response_min_block_size);
  write_webvtt(writer, webvtt, timing.base_);
}

} // namespace

trov_result output_webvtt(mp4_process_context_t& context, ism_t& ism,
                          request_name_t const& request_name)
{
  uint64_t const base = get_timestamp_base(request_name);
  // A whole track when no fragment number follows the tracks.
  bool const whole = !request_name.number_;
  uint64_t const n = whole ? 0 : *request_name.number_;
  if(ism.tracks_.empty())
    throw exception(TROV_400, "No track selected");
  smil_switch_t const lead = ism.tracks_.front();
  require_cue_source(lead);

  shared_sample_tables_t tables;
  trov_result const refused =
    whole ? answer_fragment_failures(playout_format_hls, context, [&] {
      output_tracks_t fragments;
      fragments.push_back(std::make_unique<output_track_t>(playout_format_hls, lead));
      tables = open_fragments_in_timespan(context, ism, fragments, {0, UINT64_MAX}, 1);
    })
          : open_segment(context, ism, request_name.delivery_, n, tables);
  if(refused != TROV_OK)
    return refused;
  TROV_ASSERT_CODE(TROV_400, !tables.empty() && tables.front() != nullptr);
  write_webvtt_response(context, *context.buckets_, std::move(*tables.front()), lead,
                        base, !whole);
  return TROV_OK;
}

} // namespace trov
