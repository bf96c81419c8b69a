#ifndef QUILLON_DASH_MPD_PERIOD_H
#define QUILLON_DASH_MPD_PERIOD_H

// The Periods of an MPD: a presentation whose tracks have gaps is one
// Period whose timelines run through them, or, with `mpd_multi_period`,
// one Period per contiguous stretch. Also the single multiplexed
// AdaptationSet of MPEG-2 TS output and the side-car WebVTT documents of
// on-demand MPDs.

#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/track_groups.h"
#include "mp4/fragment_timeline.h"
#include "mpd/mpd_model.h"

#include <cstdint>
#include <vector>

namespace trov {

class create_client_manifest;

/// The fragment timelines that decide the Periods: per track group, one
/// timeline per Period in the MPEG-DASH timescale of its first track.
struct multi_periods_t
{
  /// Asks the source for the timelines of each group's first track (one per
  /// contiguous stretch, merged into one unless `mpd_multi_period`). Groups
  /// whose tracks have different numbers of stretches cannot share Periods
  /// and are refused as media (TROV_415 "first->size() == size_").
  multi_periods_t(std::vector<track_group_t> const& groups,
                  create_client_manifest& source, ism_t const& ism);

  /// The timelines of Period `index`: the index-th of every group, in group
  /// order.
  std::vector<fragment_timeline_t> get_period_timelines(uint32_t index) const;

  uint32_t size_ = 0;
  std::vector<fragment_timelines_t> timelines_;

private:
  void leave_out_incomplete_periods(std::vector<track_group_t> const& groups);
};

/// Appends a Period with the next id ("1" for the first) and the BaseURL
/// "dash/", under "events(<event_id>)/" when the manifest names an event.
mpd::period_t& add_period(mpd::mpd_t& mpd, ism_t const& ism);

/// One AdaptationSet per group, in order, each with a Representation per
/// track. An empty group fails with TROV_500 "!tracks.empty()".
void output_mpd_mp4(mpd::period_t& period, std::vector<track_group_t> const& groups,
                    ism_t const& ism);

/// The one AdaptationSet of MPEG-2 TS output: ContentComponents of the
/// first variant's tracks and one multiplexed "video/mp2t" Representation
/// per variant (each video with an audio, plus the text and data tracks).
/// `tracks` are the presentation's tracks, the first of which describes
/// the set.
void output_mpd_ts(mpd::period_t& period, std::vector<smil_switch_t> const& tracks,
                   std::vector<track_group_t> const& groups);

/// For each group whose first track is WebVTT text, an extra AdaptationSet
/// whose Representation is the whole WebVTT document (add_sidecar_track).
/// For a single-Period MPD of stored media only. An empty group fails with
/// TROV_500 "!tracks.empty()".
void add_sidecar(mpd::period_t& period, std::vector<track_group_t> const& groups);

/// The side-car AdaptationSet of one WebVTT track: a Representation of
/// 1000 bit/s, "text/vtt", at "<name>=<bitrate>.webvtt" below the Period's
/// BaseURL, with an id that cannot meet a segmented Representation's.
void add_sidecar_track(mpd::period_t& period, smil_switch_t const& track);

} // namespace trov

#endif
