// Side-car TTML subtitles: the whole of one track of a presentation as one
// TTML document, whatever carries it: TTML in MP4 or in a file, WebVTT in
// MP4 or in a file, SRT, or CEA-608 captions in video.

#include "subtitle/output_ttml.h"

#include "core/mp4_file_format.h"
#include "core/mp4_language.h"
#include "core/mp4_util.h"
#include "input/segment_name.h"
#include "io/bucket_writer.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "manifest/request_front.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_track.h"
#include "subtitle/kept_ttml_document.h"
#include "timed_text/srt_reader.h"
#include "timed_text/ttml_from_cc608.h"
#include "timed_text/ttml_from_webvtt.h"
#include "timed_text/ttml_load.h"
#include "timed_text/ttml_reader.h"
#include "timed_text/ttml_writer.h"
#include "timed_text/webvtt_load.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace trov {
namespace {

// The document is written whole at the end: big enough buckets for most.
constexpr std::size_t ttml_block_size = 32768;

[[noreturn]] void refuse_format(url_t const& url)
{
  throw exception(TROV_415, "Input format not supported (" +
                              redact_http_text(url.to_string()) + ")");
}

// Refused before a byte of the source is read: the bytes of another kind
// of track must never reach the answer.
void require_track(bool admitted, char const* what, smil_switch_t const& record)
{
  if(!admitted)
    throw exception(TROV_415, std::string(what) + " (track " +
                                get_track_name(record) + ": " +
                                get_track_type(record.trak_) + ")");
}

// A text track of an MP4 file as it is stored, by its codec; a video track
// as the captions in it.
ttml_t load_mp4_track(mp4_process_context_t& context, smil_switch_t const& record,
                      unique_buckets_ptr source)
{
  mp4_scanner_t const scanner(context, std::move(source));
  sample_table_t table = load_track_samples(
    context, scanner, record.trak_.tkhd_.track_id_, record.src, {0, UINT64_MAX});
  std::string const language = record.trak_.mdia_.get_language();
  if(!is_undetermined_language(language))
    table.trak_.mdia_.set_language(language);
  if(is_video(table.trak_))
    return load_ttml_from_c608(context, std::move(table));
  if(!is_text(table.trak_))
    refuse_format(record.src);
  uint32_t const fourcc = table.trak_.get_sample_entry(1).get_original_fourcc();
  if(fourcc == make_fourcc("dfxp") || fourcc == make_fourcc("stpp"))
    return load_ttml(context, std::move(table));
  if(fourcc == make_fourcc("wvtt"))
  {
    std::string const loaded_language = table.trak_.mdia_.get_language();
    return ttml_from_webvtt(load_wvtt(context, std::move(table)), loaded_language);
  }
  throw exception(TROV_500, "Unhandled FourCC: " + fourcc_to_string(fourcc));
}

// The document of one manifest track, by the kind of its source.
ttml_t load_ttml_for_input(mp4_process_context_t& context, smil_switch_t const& record)
{
  trak_t const& trak = record.trak_;
  switch(get_format_by_extension(record.src.path_))
  {
  case FILE_FORMAT_CMFT:
  case FILE_FORMAT_ISMT:
    require_track(is_text(trak), "Input must be a textstream", record);
    return load_mp4_track(context, record,
                          buckets_file_create(&context, record.src, 0, UINT64_MAX));
  case FILE_FORMAT_CMFV:
  case FILE_FORMAT_ISMV:
  case FILE_FORMAT_MP4:
    require_track(is_text(trak) || is_video(trak), "Input must be a text or video stream",
                  record);
    return load_mp4_track(context, record,
                          buckets_file_create(&context, record.src, 0, UINT64_MAX));
  case FILE_FORMAT_SRT:
  case FILE_FORMAT_VTT:
    require_track(is_text(trak), "Input must be a textstream", record);
    return ttml_from_webvtt(
      read_webvtt_text(context, buckets_file_create(&context, record.src, 0, UINT64_MAX)),
      trak.mdia_.get_language());
  case FILE_FORMAT_TTML:
    require_track(is_text(trak), "Input must be a textstream", record);
    return load_ttml_document(
      context, buckets_file_create(&context, record.src, 0, UINT64_MAX), true);
  default:
    refuse_format(record.src);
  }
}

// Made once per version of the source: the captions of a video track read
// every sample of it, a subtitle file is parsed whole.
std::shared_ptr<ttml_t const> load_document(mp4_process_context_t& context,
                                            smil_switch_t const& record)
{
  return load_kept_ttml_document(context, record,
                                 [&] { return load_ttml_for_input(context, record); });
}

// The document is complete before its first byte is written: a failure
// leaves the body empty.
void write_ttml_response(mp4_process_context_t& context, ism_t const& ism)
{
  if(ism.tracks_.size() != 1)
    throw exception(TROV_400, "Specify one input file (the name selects " +
                                std::to_string(ism.tracks_.size()) + " tracks)");
  std::shared_ptr<ttml_t const> const document = load_document(context, ism.tracks_.front());
  ttml_t const& ttml = *document;
  bucket_writer out(context.buckets_, ttml_block_size);
  write_xml_prologue(out, context.created_with_text());
  indent_writer_t writer(out);
  write_ttml(ttml, writer, ttml.cues_, ttml_t::clock_time);
  out.write_string("\n");
}

} // namespace

// "[dash/]<presentation>-<track specs>": the whole track, never a
// fragment of it. Images are not taken along.
request_name_t read_ttml_request(ism_t const& ism, char const* first, char const* last)
{
  segment_name_t const segment = read_segment_name(ism, first, last);
  if(segment.specs_last_ != last)
    throw exception(TROV_400, "TTML fragments not supported as plain-text sidecar");
  request_name_t name;
  name.delivery_ = get_segment_delivery(segment.directories_);
  name.selection_.emplace(parse_track_spec(segment.specs_first_, segment.specs_last_), false);
  return name;
}

trov_result output_ttml(mp4_process_context_t& context, ism_t& ism,
                        request_name_t const&)
{
  write_ttml_response(context, ism);
  return TROV_OK;
}

} // namespace trov
