#include "input/mp4_backend_ts_file.h"

#include "core/mp4_exception.h"
#include "input/ism_add_readers.h"
#include "input/mp4_backend_loaded.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "manifest/ism_input.h"
#include "manifest/track_description.h"
#include "metadata/ism_metadata.h"

#include <utility>

namespace trov {

namespace {

// A track of sync samples only (audio) would otherwise be served one
// sample per fragment.
constexpr uint32_t default_ts_fragment_seconds = 2;

std::shared_ptr<sample_table_t const> load_shared_ts_track(mp4_process_context_t& context,
                                                           smil_switch_t const& smil_switch)
{
  return std::make_shared<sample_table_t const>(load_ts_file_track(context, smil_switch));
}

} // namespace

sample_table_t load_ts_file_track(mp4_process_context_t& context,
                                  smil_switch_t const& smil_switch)
{
  std::vector<std::shared_ptr<sample_table_t>> tables = load_samples_ts(
    context, buckets_file_create(&context, smil_switch.src, 0, UINT64_MAX),
    make_record_input(smil_switch));
  if(tables.empty())
    throw exception(TROV_404, "No track " + std::to_string(smil_switch.trak_.tkhd_.track_id_) +
                                " in " + redact_http_text(smil_switch.src.to_string()));
  return std::move(*tables.front());
}

std::vector<segment_times_t> ts_file_fragment_times(mp4_process_context_t& context,
                                                    ism_t const& ism,
                                                    sample_table_t const& table,
                                                    uint32_t output_kind,
                                                    std::vector<emsg_t> const& emsgs)
{
  if(table.fragment_samples_.empty())
    return {};
  frac32_t length = ism.get_minimum_fragment_length_option(output_kind);
  if(length.x_ == 0 && !table.is_mixed_sync())
    length = frac32_t(default_ts_fragment_seconds, 1);
  segmenter_t segmenter(context, {std::make_shared<sample_table_t>(copy_sample_table(table))},
                        true, length);
  if(ism.splice_media && !is_meta(table.trak_))
    segmenter.update_times(scte::get_splice_times(context, emsgs, segmenter.get_timescale(),
                                                  ism.time_signal));
  return segmenter.get_periods(length);
}

std::unique_ptr<fragment_backend> create_fragment_backend_ts(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  uint32_t output_kind)
{
  auto table = load_shared_ts_track(context, smil_switch);
  std::vector<emsg_t> emsgs;
  if(!is_meta(table->trak_))
    emsgs = load_ism_metadata(context, ism);
  segment_times_t times = flatten_segment_times(
    ts_file_fragment_times(context, ism, *table, output_kind, emsgs));
  return create_fragment_backend_loaded(context, output_kind, std::move(table), std::move(times),
                                        samples_serving_span, std::move(emsgs));
}

std::unique_ptr<timespan_backend> create_timespan_backend_ts(
  mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  return create_timespan_backend_loaded(context, load_shared_ts_track(context, smil_switch),
                                        samples_serving_span);
}

} // namespace trov
