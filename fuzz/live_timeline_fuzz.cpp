// What a live point lists, request after request, while the fragments of a
// video and an audio track arrive in any order, with holes, stalls, late
// and repeated fragments, pushes marked by ingest and an ending: where its
// encoders took over and the window a client sees. Only trov::exception may
// leave, and on every request:
// - the take-overs are in time order, one cut per take-over in every track,
//   with one anchor per stretch, and nothing pending once the point ended;
// - cut there, every track's timeline keeps each of its fragments once, in
//   the stretch its time falls in, as many stretches in every track;
// - while the fragments only come after what is stored, a take-over once
//   listed stays listed with its cuts and anchor, and the first stretch's
//   anchor never changes: what a player read stays true;
// - the window begins at or before its end.
//
// Input: a header (4 bytes: the DVR window in seconds, the time shift in
// seconds, whether HLS asks, the audio's lead in tenths of a second) and
// then one 4-byte event per fragment: its track (bit 0), whether ingest
// marked it as a push's first (bit 1), whether it ends the point (bit 2),
// whether it fills a hole before the stored end (bit 3), its hole after
// the track's end in tenths of a second (byte 1), its lateness in tenths
// of a second (byte 2) and its duration in tenths (byte 3, 0 as 20).
#include "fuzz_util.h"

#include "live/pubpoint_arrival.h"
#include "live/read/pubpoint_window.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

constexpr std::size_t max_events = 96;
constexpr uint32_t timescales[2] = {90000, 48000};
// 2026-12-01, when the pushes are stored.
constexpr int64_t started_us = 1796083200000000;

struct track_t
{
  std::vector<fragment_arrival_t> arrivals;
  uint64_t end = 0;
};

void check(bool condition)
{
  if(!condition)
    std::abort();
}

uint64_t ticks_of_tenths(uint32_t tenths, uint32_t timescale)
{
  return uint64_t(tenths) * timescale / 10;
}

// The stretches of both tracks as a request reads them, video first.
std::vector<track_stretches_t> read_tracks(track_t const (&tracks)[2])
{
  std::vector<track_stretches_t> read;
  for(std::size_t i = 0; i != 2; ++i)
  {
    track_stretches_t track;
    track.track_name_ = i == 0 ? "video" : "audio";
    track.timescale_ = timescales[i];
    track.stretches_ = find_live_stretches(tracks[i].arrivals, timescales[i], 0);
    if(!tracks[i].arrivals.empty())
      track.end_ = tracks[i].arrivals.back().time_ + tracks[i].arrivals.back().duration_;
    track.first_known_ = true;
    track.first_of_point_ = true;
    read.push_back(track);
  }
  return read;
}

void check_cuts(encoder_cuts_t const& cuts, bool growing)
{
  check(cuts.anchors_.size() == cuts.reference_cuts_.size() + 1 || cuts.anchors_.empty());
  check(std::is_sorted(cuts.reference_cuts_.begin(), cuts.reference_cuts_.end()));
  for(auto const& track : cuts.cuts_)
  {
    check(track.second.size() == cuts.reference_cuts_.size());
    check(std::adjacent_find(track.second.begin(), track.second.end(),
                             [](uint64_t a, uint64_t b) { return a >= b; }) ==
          track.second.end());
  }
  check(growing || cuts.pending_ == UINT64_MAX);
}

// Every fragment of the track once, in the stretch its time falls in.
void check_pieces(track_t const& track, std::vector<uint64_t> const& cuts,
                  encoder_cuts_t const& all, uint32_t timescale)
{
  fragment_timelines_t timelines;
  timelines.timelines_.resize(1);
  timelines.timelines_[0].timescale_ = timescale;
  for(fragment_arrival_t const& fragment : track.arrivals)
    timelines.timelines_[0].add(fragment.time_, fragment.duration_);
  fragment_timelines_t const pieces = cut_at_encoders(timelines, cuts, all.anchors_, 0, true);
  check(pieces.timelines_.size() == cuts.size() + 1);
  std::size_t count = 0;
  for(std::size_t k = 0; k != pieces.timelines_.size(); ++k)
  {
    for_each_fragment(pieces.timelines_[k], [&](uint64_t t, uint64_t) {
      check(k == 0 || t >= cuts[k - 1]);
      check(k == cuts.size() || t < cuts[k]);
      ++count;
    });
    check(pieces.timelines_[k].new_encoder_ == (k != 0));
  }
  check(count == track.arrivals.size());
}

// A take-over listed before is listed still, where it was.
void check_kept(encoder_cuts_t const& before, encoder_cuts_t const& now)
{
  check(now.reference_cuts_.size() >= before.reference_cuts_.size());
  for(std::size_t k = 0; k != before.reference_cuts_.size(); ++k)
  {
    check(now.reference_cuts_[k] == before.reference_cuts_[k]);
    check(now.anchors_[k + 1] == before.anchors_[k + 1]);
    for(std::size_t i = 0; i != before.cuts_.size(); ++i)
      check(now.cuts_[i].second[k] == before.cuts_[i].second[k]);
  }
  if(!before.anchors_.empty())
    check(now.anchors_.front() == before.anchors_.front());
}

void check_window(uint8_t const* header, track_t const (&tracks)[2], bool ended)
{
  ism_t ism(url_t("http://origin/live.isml"));
  ism.dvr_window_length = header[0];
  ism.time_shift = header[1] % 64;
  ism.archiving = (header[2] & 2) != 0;
  delivery_request_t const delivery(
    (header[2] & 1) != 0 ? playout_format_hls : playout_format_mpd);
  scaled_time_t const stored_end{tracks[0].end, timescales[0]};
  pubpoint_window_t const window =
    get_pubpoint_window(ism, delivery, stored_end, ended, UINT64_MAX, UINT64_MAX);
  if(window.end_.time_ != UINT64_MAX)
    check(compare_scaled_time(window.begin_, window.end_) <= 0);
  check(ended || window.is_live_);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 4)
    return 0;
  uint8_t const* const header = data;
  track_t tracks[2];
  // The audio may lead its video by up to 25.5 s of media time.
  tracks[1].end = ticks_of_tenths(header[3], timescales[1]);
  int64_t now = started_us;
  bool ended = false;
  bool appended_only = true;
  optional<encoder_cuts_t> before;
  std::size_t events = 0;
  for(std::size_t at = 4; at + 4 <= size && events != max_events && !ended; at += 4, ++events)
  {
    uint8_t const flags = data[at];
    std::size_t const i = flags & 1;
    track_t& track = tracks[i];
    uint32_t const timescale = timescales[i];
    uint64_t const duration = ticks_of_tenths(data[at + 3] == 0 ? 20 : data[at + 3], timescale);
    fragment_arrival_t fragment;
    fragment.duration_ = duration;
    fragment.session_start_ = (flags & 2) != 0;
    bool const fills = (flags & 8) != 0 && track.end > duration;
    if(fills)
    {
      // Somewhere before the end: kept only where it overlaps nothing, as
      // ingest keeps it.
      fragment.time_ = track.end - duration - ticks_of_tenths(data[at + 1], timescale);
      if(fragment.time_ > track.end)
        continue;
      bool const overlaps = std::any_of(
        track.arrivals.begin(), track.arrivals.end(), [&](fragment_arrival_t const& f) {
          return f.time_ < fragment.time_ + duration && fragment.time_ < f.time_ + f.duration_;
        });
      if(overlaps)
        continue;
    }
    else
      fragment.time_ = track.end + ticks_of_tenths(data[at + 1], timescale);
    now += int64_t(data[at + 2]) * 100000 + 10000;
    fragment.stored_at_ = now;
    if(fills)
    {
      appended_only = false;
      track.arrivals.insert(std::upper_bound(track.arrivals.begin(), track.arrivals.end(),
                                             fragment,
                                             [](fragment_arrival_t const& a,
                                                fragment_arrival_t const& b) {
                                               return a.time_ < b.time_;
                                             }),
                            fragment);
    }
    else
    {
      track.arrivals.push_back(fragment);
      track.end = fragment.time_ + duration;
    }
    ended = (flags & 4) != 0;

    guarded([&] {
      encoder_cuts_t const cuts = find_encoder_cuts(read_tracks(tracks), !ended, now);
      check_cuts(cuts, !ended);
      for(std::size_t t = 0; t != 2; ++t)
        if(!tracks[t].arrivals.empty())
          check_pieces(tracks[t], cuts.get_cuts(t == 0 ? "video" : "audio", timescales[t]), cuts,
                     timescales[t]);
      if(before && appended_only && !ended)
        check_kept(*before, cuts);
      // A point is listed once each of its tracks has a fragment.
      if(!tracks[0].arrivals.empty() && !tracks[1].arrivals.empty())
        before = cuts;
      check_window(header, tracks, ended);
    });
  }
  return 0;
}
