/*
 * Serves a time span of a metadata list by loading the whole list anew on each request, then
 * trimming the resulting table to the samples selected for that span.
 */
#include "input/mp4_backend_meta.h"

#include "io/output_buckets_file.h"
#include "manifest/ism_input.h"
#include "metadata/meta_reader.h"
#include "mp4/load/timespan_convert.h"
#include "mp4/model/sample_timespan.h"

namespace trov {

namespace {

class timespan_backend_meta : public timespan_backend
{
public:
  timespan_backend_meta(mp4_process_context_t& context, url_t const& url)
    : context_(context), url_(url)
  {
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    sample_table_t table =
      load_samples_meta(context_, buckets_file_create(&context_, url_, 0, UINT64_MAX),
                        ism_input_t(smil_attributes_t(url_)));
    // The track's timescale comes from the loaded table, so loading precedes conversion: 2 to 4 at
    // timescale 1 becomes 2000 to 4000 at 1000.
    timespan = convert_timescale(timespan, timescale, table.trak_.mdia_.mdhd_.timescale_);
    auto const kept = get_samples_in_timespan(context_, table, timespan);
    table.fragment_samples_.keep_range(kept.first, kept.second);
    return table;
  }

private:
  // Held by reference: the context must outlive this backend.
  mp4_process_context_t& context_;
  url_t url_;
};

} // namespace

std::unique_ptr<timespan_backend> create_timespan_backend_meta(mp4_process_context_t& context,
                                                               url_t const& url)
{
  return std::make_unique<timespan_backend_meta>(context, url);
}

} // namespace trov
