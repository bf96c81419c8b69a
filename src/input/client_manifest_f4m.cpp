#include "input/client_manifest_create.h"

#include "core/mp4_time.h"
#include "input/f4m_input.h"
#include "input/f4m_timeline.h"

#include <utility>

namespace trov {

namespace {

// How long the manifest of a live bootstrap stays fresh.
constexpr uint64_t live_expiry_us = 2000000;

/// The builder for HDS sources: each track's timeline is the fragments its
/// bootstrap describes.
class client_manifest_f4m : public create_client_manifest
{
public:
  using create_client_manifest::create_client_manifest;

  std::vector<emsg_t> get_event_messages() override { return {}; }

  fragment_timelines_t get_fragment_timelines(smil_switch_t const& track) override
  {
    f4m_input_t const input = load_f4m_manifest(*context_, track.src);
    abst_t const abst = load_f4m_bootstrap(*context_, input, input.manifest_.media_.front());
    if(abst.live_)
      mark_live();
    fragment_timeline_t timeline;
    timeline.timescale_ = track.trak_.mdia_.mdhd_.timescale_;
    create_timeline_from_abst(*context_, abst, timeline,
                              abst.fragment_run_tables_.front().first_fragment(), 0);
    if(abst.live_)
      trim_live(timeline);
    fragment_timelines_t timelines;
    timelines.timelines_.push_back(std::move(timeline));
    return timelines;
  }

private:
  void mark_live()
  {
    is_live_ = true;
    last_modified_ = get_current_time_us();
    expires_ = last_modified_ + live_expiry_us;
  }

  // A live bootstrap lists the fragment still being written: Smooth leaves
  // it out unless told otherwise.
  void trim_live(fragment_timeline_t& timeline) const
  {
    uint32_t end = ism_->f4m_dvr_offset_end;
    if(end == 0 && kind_ == playout_format_iss)
      end = 1;
    timeline.remove_back(end);
    timeline.remove_front(ism_->f4m_dvr_offset_begin);
  }
};

} // namespace

std::unique_ptr<create_client_manifest>
create_client_manifest_f4m(mp4_process_context_t& context, ism_t& ism, delivery_request_t kind)
{
  return std::make_unique<client_manifest_f4m>(context, ism, kind);
}

} // namespace trov
