/*
 * Turns a segmenter's boundaries into a run-length timeline and carries that in an otherwise bare
 * MPD. The tree is built from the inside out: template, representation, adaptation set, period,
 * MPD. It exists for one write_segments_mpd call; the bucket function puts the XML prologue before
 * it and a line break after it.
 */
#include "dash/segments_mpd.h"

#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "mp4/fragment_timeline.h"
#include "mp4/load/segmenter.h"
#include "mpd/mpd_model.h"
#include "mpd/mpd_writer.h"
#include "xml/mp4_xml_writer.h"

#include <utility>

namespace trov {

namespace {

constexpr uint64_t document_block_size = 32768;

// The template of the one representation: the segmenter's timescale and one
// timeline entry per run of equal segments.
std::shared_ptr<mpd::segment_template_t>
create_boundaries_template(segmenter_t const& segmenter)
{
  fragment_timeline_t const timeline(segmenter.get_boundaries(),
                                     segmenter.get_timescale());
  std::shared_ptr<mpd::segment_template_t> segment_template =
    mpd::create_segment_template();
  // Has to be the timescale given to the timeline above, because the run times and durations are
  // copied below without scaling.
  segment_template->timescale_ = segmenter.get_timescale();
  segment_template->segment_timeline_ = mpd::create_segment_timeline();
  for(fragment_run_t const& run : timeline.times_)
    segment_template->segment_timeline_->entries_.push_back(
      mpd::segment_timeline_entry_t{run.t_, run.d_, run.repeat_});
  return segment_template;
}

} // namespace

void write_segments_mpd(indent_writer_t& writer, segmenter_t const& segmenter)
{
  // Each level is filled before it is moved into its parent; a change made to the local afterwards
  // would not reach the document.
  mpd::representation_t representation;
  representation.segment_template_ = create_boundaries_template(segmenter);
  mpd::adaptation_set_t adaptation_set;
  adaptation_set.representations_.push_back(std::move(representation));
  mpd::period_t period;
  period.adaptation_sets_.push_back(std::move(adaptation_set));
  mpd::mpd_t mpd{url_t()};
  mpd.profiles_.push_back(mpd_profile_full);
  mpd.periods_.push_back(std::move(period));
  mpd::write_mpd_xml(writer, mpd);
}

unique_buckets_ptr create_fragment_file_mpd_bucket(mp4_process_context_t& context,
                                                   segmenter_t const& segmenter)
{
  unique_buckets_ptr buckets = buckets_create();
  {
    // The inner scope destroys both writers before the list is handed to the caller.
    bucket_writer out(buckets.get(), document_block_size);
    write_xml_prologue(out, context.created_with_text());
    indent_writer_t writer(out);
    write_segments_mpd(writer, segmenter);
    out.write_string("\n");
  }
  return buckets;
}

} // namespace trov
