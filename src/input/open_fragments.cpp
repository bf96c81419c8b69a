/*
 * Opens the lead track's fragment and then reads the companion tracks over the same stretch of
 * time. The three public entry points differ only in how they ask a backend for the lead table;
 * each passes that step to open_lead, which hands the table to open_fragments. There the lead's
 * span and timescale become the request for every further track, so the lead must come first in
 * the output tracks. The response in the context collects cache times and info texts on the way.
 */
#include "input/open_fragments.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_process_context.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "input/mp4_backend.h"
#include "io/output_buckets.h"
#include "mp4/scaled_time_string.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace trov {

namespace {

// The response's header buffers hold 255 characters and a zero.
constexpr std::size_t info_text_size = sizeof(buckets_t::info1_);

// Taking the array by reference fixes the buffer's size at compile time. Longer text is cut to
// leave room for the closing zero.
void set_info(char (&buffer)[info_text_size], std::string const& text)
{
  std::size_t const n = std::min(text.size(), info_text_size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Without a base decode time there is no known end either, so the span stays open up to
// UINT64_MAX.
time_span_t get_span(sample_table_t const& table)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  uint64_t const start = samples.base_media_decode_time_;
  if(!samples.has_base_media_decode_time())
    return time_span_t(start, UINT64_MAX);
  return time_span_t(start, start + samples.get_duration());
}

} // namespace

std::string get_info_text(sample_table_t const& table,
                          fragment_timeline_t const& timeline)
{
  std::string text;
  fragment_samples_t const& samples = table.fragment_samples_;
  // The time is rescaled to microseconds first: 900000 at timescale 90000 becomes 10000000, ten
  // seconds after the epoch.
  if(samples.has_base_media_decode_time())
    text = "t=" + to_iso8601(rescale_time(samples.base_media_decode_time_, 1000000,
                                          table.trak_.mdia_.mdhd_.timescale_));
  // The current fragment is not counted: a timeline of 3 gives 2. The test for 0 also keeps the
  // subtraction from wrapping.
  if(timeline.size() != 0)
    text += " lookahead=" + to_decimal_u32(timeline.size() - 1);
  if(text.size() > info_text_size - 1)
    text.resize(info_text_size - 1);
  return text;
}

void log_sync(mp4_process_context_t const& context, sample_table_t const& table)
{
  if(!log_enabled(&context, log_level_info))
    return;
  hdlr_t const& hdlr = table.trak_.mdia_.hdlr_;
  fragment_samples_t const& samples = table.fragment_samples_;
  if(samples.empty())
  {
    if(!hdlr.is_meta())
      context.log_info(fourcc_to_string(hdlr.handler_type_) + " segment empty");
    return;
  }
  sample_t const& first = *samples.begin();
  if(is_sync_sample(first))
    return;
  // A negative offset before time 0 is shown as 0.
  int64_t const pts = static_cast<int64_t>(first.dts_) + first.cto_;
  // The offset is widened before it is negated, so even the lowest 32-bit value has a positive
  // counterpart. Decode time 1000 with offset -3000 shows 0, with offset -400 it shows 600.
  uint64_t const shown = first.cto_ < 0 && first.dts_ < uint64_t(-int64_t(first.cto_))
                           ? 0
                           : uint64_t(pts);
  context.log_info(fourcc_to_string(hdlr.handler_type_) +
                   " segment does not start with sync-sample. pts=" +
                   scaled_time_to_string(shown, table.trak_.mdia_.mdhd_.timescale_));
}

shared_sample_tables_t open_fragments(mp4_process_context_t& context,
                                      ism_t& ism, output_tracks_t& fragments,
                                      sample_table_t lead)
{
  TROV_ASSERT(!fragments.empty());
  output_track_t const& lead_track = *fragments.front();
  buckets_t* const response = context.buckets_;
  TROV_ASSERT(response != nullptr);
  // The modification time only moves forward, keeping a later one already in the response, while
  // the other two times are simply replaced by the lead track's.
  response->last_modified_ = std::max(response->last_modified_, lead_track.last_modified_);
  response->expires_ = lead_track.expires_;
  response->sunset_ = lead_track.sunset_;
  set_info(response->info1_, get_info_text(lead, lead_track.fragment_timeline_));
  log_sync(context, lead);

  // Span and timescale are read here because `lead` is moved into the result just below and must
  // not be used after that.
  time_span_t span = get_span(lead);
  uint32_t const timescale = lead.trak_.mdia_.mdhd_.timescale_;
  shared_sample_tables_t result;
  result.push_back(std::make_shared<sample_table_t>(std::move(lead)));

  if(log_enabled(&context, log_level_debug))
  {
    std::string text = "sync: " + timespan_to_string(span);
    if(span.second != UINT64_MAX)
      text += " dur=" + to_decimal_u64(span.second - span.first);
    context.log_debug(text);
  }
  // Companion samples rarely end exactly with the lead. Opening the span after the last fragment,
  // and starting it at 0 for the first, keeps samples that lie outside the lead's own times from
  // being lost. The debug line above shows the span before this widening.
  if(lead_track.is_last_fragment_)
    span.second = UINT64_MAX;
  if(lead_track.is_first_fragment_)
    span.first = 0;

  // Index 0 is the lead, already in the result. Each companion gets its own backend, released at
  // the end of its round.
  for(std::size_t i = 1; i != fragments.size(); ++i)
  {
    output_track_t& track = *fragments[i];
    std::unique_ptr<timespan_backend> backend =
      create_timespan_backend(context, ism, track.smil_switch_, track.kind_);
    // The span is in the lead's ticks, so the lead's timescale goes with it whatever the
    // companion's own is.
    sample_table_t table = backend->samples_in_timespan(span, timescale);
    // There is one further info text, and it describes the first companion only.
    if(i == 1)
      set_info(response->info2_, get_info_text(table, track.fragment_timeline_));
    log_sync(context, table);
    result.push_back(std::make_shared<sample_table_t>(std::move(table)));
  }
  return result;
}

namespace {

// The lead track's table from a backend made for this one call (destroyed
// also when it fails), then the common tail.
template<class Open>
shared_sample_tables_t open_lead(mp4_process_context_t& context, ism_t& ism,
                                 output_tracks_t& fragments, Open open)
{
  // Checked here as well, since front() on an empty list is undefined and open_fragments would
  // test it too late.
  TROV_ASSERT(!fragments.empty());
  sample_table_t table = open(*fragments.front());
  return open_fragments(context, ism, fragments, std::move(table));
}

} // namespace

shared_sample_tables_t open_fragments_by_index(mp4_process_context_t& context,
                                               ism_t& ism,
                                               output_tracks_t& fragments,
                                               uint64_t index)
{
  // Must come before the subtraction below, where 0 would wrap to the largest 64-bit index.
  // Request 1 reads the backend's fragment 0.
  if(index == 0)
    throw exception(TROV_INVALID_MEDIA_SEQUENCE);
  return open_lead(context, ism, fragments, [&](output_track_t& lead) {
    return create_backend(context, ism, lead.smil_switch_, lead.kind_)
      ->fragment_by_index(lead, index - 1);
  });
}

shared_sample_tables_t open_fragments_by_time(mp4_process_context_t& context,
                                              ism_t& ism,
                                              output_tracks_t& fragments,
                                              uint64_t time)
{
  // The backend is a temporary that lives until the call on it has returned its table.
  return open_lead(context, ism, fragments, [&](output_track_t& lead) {
    return create_backend(context, ism, lead.smil_switch_, lead.kind_)
      ->fragment_by_time(lead, time);
  });
}

shared_sample_tables_t open_fragments_in_timespan(mp4_process_context_t& context,
                                                  ism_t& ism,
                                                  output_tracks_t& fragments,
                                                  time_span_t const& timespan,
                                                  uint32_t timescale)
{
  // Uses the same kind of backend as the companions, so the lead too is selected by span instead
  // of by fragment.
  return open_lead(context, ism, fragments, [&](output_track_t& lead) {
    return create_timespan_backend(context, ism, lead.smil_switch_, lead.kind_)
      ->samples_in_timespan(timespan, timescale);
  });
}

} // namespace trov
