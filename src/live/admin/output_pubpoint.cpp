#include "live/admin/output_pubpoint.h"

#include "core/mp4_math.h"
#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "input/client_manifest_create.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "live/admin/pubpoint_state.h"
#include "manifest/smil_switch.h"
#include "manifest/splice_points.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "xml/mp4_xml_writer.h"

#include <memory>
#include <string>
#include <vector>

namespace trov {

namespace {

constexpr char status_content_type[] = "text/xml";
constexpr char smil_namespace[] = "http://www.w3.org/2001/SMIL20/Language";
constexpr uint64_t state_block_size = 1024;
constexpr uint64_t status_block_size = 2048;
// The documents describe the point as it is now: a second later they may
// already be out of date.
constexpr uint64_t status_lifetime_us = 1000000;
constexpr uint32_t microseconds_per_second = 1000000;

// The frame every status document shares: the response's times, the XML
// declaration, the generator comment, and the smil element with its head
// opened and the "updated" meta written. finish() closes the smil element.
class status_document_t
{
public:
  status_document_t(mp4_process_context_t& context, uint64_t block_size)
    : now_(get_current_time_us()), out_(context.buckets_, block_size), writer_(out_)
  {
    buckets_t& response = *context.buckets_;
    response.content_type_ = status_content_type;
    response.last_modified_ = now_;
    response.expires_ = now_ + status_lifetime_us;

    write_xml_prologue(out_, context.created_with_text());
    writer_.start_element("smil");
    writer_.same_line_ = true;
    writer_.write_attribute("xmlns", smil_namespace);
    writer_.close_start_tag();
    writer_.start_element("head");
    writer_.close_start_tag();
    write_meta_element("updated", to_iso8601(now_));
  }

  status_document_t(status_document_t const&) = delete;
  status_document_t& operator=(status_document_t const&) = delete;

  indent_writer_t& writer() { return writer_; }

  void write_meta_element(char const* name, std::string const& content)
  {
    writer_.start_element("meta");
    writer_.write_attribute("name", name);
    writer_.write_attribute("content", content);
    close_with_end_tag("meta");
  }

  void write_param_element(char const* name, std::string const& value)
  {
    writer_.start_element("param");
    writer_.write_attribute("name", name);
    writer_.write_attribute("value", value);
    writer_.write_attribute("valueType", "data");
    close_with_end_tag("param");
  }

  // Ends the head and opens the body.
  void start_body()
  {
    writer_.end_element("head");
    writer_.start_element("body");
    writer_.close_start_tag();
  }

  // The media element of a track: named by its type ("ref" for a record
  // without one, which no type names), with its source and bitrate.
  void start_track_element(smil_switch_t const& track, std::string const& src)
  {
    writer_.start_element(track_element_name(track));
    writer_.write_attribute("src", src);
    writer_.write_attribute_uint32("systemBitrate", get_bitrate(track));
    writer_.close_start_tag();
  }

  void end_track_element(smil_switch_t const& track)
  {
    writer_.end_element(track_element_name(track));
  }

  void finish()
  {
    writer_.end_element("smil");
    out_.write_string("\n");
  }

private:
  static std::string track_element_name(smil_switch_t const& track)
  {
    std::string const type = get_track_type(track.trak_);
    return type.empty() ? std::string("ref") : type;
  }

  // ">" and the end tag on a line of its own: these elements are never
  // written as empty-element tags.
  void close_with_end_tag(char const* name)
  {
    writer_.close_start_tag();
    writer_.end_element(name);
  }

  uint64_t now_;
  bucket_writer out_;
  indent_writer_t writer_;
};

// Ticks to microseconds since 1970, rounded to the nearest.
uint64_t ticks_to_microseconds(uint64_t time, uint32_t timescale)
{
  return rescale_time_biased(time, microseconds_per_second, timescale, timescale / 2);
}

void write_range(indent_writer_t& writer, uint64_t start, uint64_t end, uint32_t timescale)
{
  writer.start_element("c");
  writer.same_line_ = true;
  writer.write_attribute("start", to_iso8601(ticks_to_microseconds(start, timescale)));
  writer.same_line_ = true;
  writer.write_attribute("end", to_iso8601(ticks_to_microseconds(end, timescale)));
  writer.end_element_no_data("c");
}

// One timeline of the track for the archive: the builder's stretches
// merged, in the track's output timescale of the archive kind.
fragment_timeline_t archive_timeline(create_client_manifest& builder,
                                     smil_switch_t const& track)
{
  fragment_timeline_t timeline =
    merge_fragment_timelines(builder.get_fragment_timelines(track).timelines_);
  uint32_t const timescale = get_output_timescale(track.trak_, delivery_pubpoint_archive.format_);
  if(timeline.timescale_ != timescale)
    timeline.rescale(timescale);
  return timeline;
}

// The builder of the archive; null when there is nothing to list: a point
// without tracks yet, or without a database (idle).
std::unique_ptr<create_client_manifest> create_archive_builder(mp4_process_context_t& context,
                                                               ism_t& ism)
{
  if(ism.tracks_.empty() || is_pubpoint_database_missing(ism))
    return nullptr;
  // The archive lists the whole presentation unless the request asks for
  // a later begin.
  if(context.options_ != nullptr && context.options_->begin == mp4_options_time_unset)
    context.options_->begin = 0;
  buckets_t& response = *context.buckets_;
  uint64_t const document_expiry = response.expires_;
  std::unique_ptr<create_client_manifest> builder =
    create_client_manifest_for_response(context, ism, delivery_pubpoint_archive);
  // A builder without an expiry keeps the document's own second.
  if(response.expires_ == 0)
    response.expires_ = document_expiry;
  return builder;
}

// The archived ranges of every track; returns whether any track holds a
// fragment.
bool write_archive_tracks(status_document_t& document, create_client_manifest& builder)
{
  bool any_fragment = false;
  for(smil_switch_t const& track : builder.get_tracks())
  {
    document.start_track_element(track, basename(track.src.path_));
    document.write_param_element("trackID", to_decimal_u64(track.trak_.tkhd_.track_id_));
    document.write_param_element("trackName", get_track_name(track));
    fragment_timeline_t const timeline = archive_timeline(builder, track);
    any_fragment = any_fragment || !timeline.empty();
    write_archive_ranges(document.writer(), timeline);
    document.end_track_element(track);
  }
  return any_fragment;
}

void write_stream_statistics(status_document_t& document, stream_statistics_t const& stream)
{
  smil_switch_t const& track = stream.track_;
  document.start_track_element(track, stream.name_);
  document.write_param_element("trackID", to_decimal_u64(track.trak_.tkhd_.track_id_));
  document.write_param_element("trackName", get_track_name(track));
  document.write_param_element("state", stream.state_);
  document.write_param_element("updated", to_iso8601(stream.updated_));
  document.write_param_element("duration", to_decimal_u64(stream.duration_));
  document.end_track_element(track);
}

} // namespace

void write_archive_ranges(indent_writer_t& writer, fragment_timeline_t const& timeline)
{
  std::vector<fragment_run_t> const& runs = timeline.times_;
  auto run = runs.begin();
  while(run != runs.end())
  {
    uint64_t const start = run->t_;
    uint64_t end = run->end();
    for(++run; run != runs.end() && run->t_ == end; ++run)
      end = run->end();
    write_range(writer, start, end, timeline.timescale_);
  }
}

trov_result output_pubpoint_state(mp4_process_context_t& context, ism_t& ism)
{
  // Read first: a point whose state cannot be read answers with the
  // failure, not with a half-written document.
  char const* const state = pubpoint_get_state(ism);
  status_document_t document(context, state_block_size);
  document.write_meta_element("state", state);
  document.writer().end_element("head");
  document.finish();
  return TROV_OK;
}

trov_result output_pubpoint_archive(mp4_process_context_t& context, ism_t& ism)
{
  status_document_t document(context, status_block_size);
  document.start_body();
  std::unique_ptr<create_client_manifest> const builder = create_archive_builder(context, ism);
  bool const any_fragment = builder != nullptr && write_archive_tracks(document, *builder);
  document.writer().end_element("body");
  document.finish();
  return any_fragment ? TROV_OK : TROV_204;
}

trov_result output_pubpoint_statistics(mp4_process_context_t& context, ism_t& ism)
{
  std::vector<stream_statistics_t> streams;
  pubpoint_get_statistics(ism, streams);
  status_document_t document(context, status_block_size);
  document.start_body();
  for(stream_statistics_t const& stream : streams)
    write_stream_statistics(document, stream);
  document.writer().end_element("body");
  document.finish();
  return TROV_OK;
}

} // namespace trov
