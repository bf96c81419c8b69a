#ifndef QUILLON_MANIFEST_CLIENT_MANIFEST_H
#define QUILLON_MANIFEST_CLIENT_MANIFEST_H

// The base of the client-manifest builders: what every output that writes a
// client manifest (Smooth Streaming, HLS, HDS, MPEG-DASH) asks of a
// presentation. One implementation per kind of source: stored MP4 files,
// HLS and HDS presentations (input area) and live publishing points (live
// area); create_client_manifest_for (input/client_manifest_create.h) picks
// one by the first track's source.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_timeline.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// Collects the tracks that an output presents, with their timelines.
/// Neither copied nor moved: outputs hold it through the owning pointer
/// the factory returns.
class create_client_manifest
{
public:
  /// No tracks yet; live when the manifest is a publishing point.
  create_client_manifest(mp4_process_context_t& context, ism_t& ism,
                         delivery_request_t delivery);
  virtual ~create_client_manifest();

  create_client_manifest(create_client_manifest const&) = delete;
  create_client_manifest& operator=(create_client_manifest const&) = delete;

  /// Fills tracks_: completes a stored manifest's records from their
  /// sources (update_smil_switches), then adds every record of the manifest
  /// that skip_track keeps.
  virtual void collect_tracks();

  /// The presentation's timed events.
  virtual std::vector<emsg_t> get_event_messages() = 0;

  /// The fragment timelines of one of the collected tracks.
  virtual fragment_timelines_t
  get_fragment_timelines(smil_switch_t const& track) = 0;

  /// The bytes that the stored fragments of each of `tracks` (the tracks
  /// one playlist or Representation carries) put into each fragment of
  /// `segments` (its segments, in order), by track in the order given and
  /// then by segment, as far as the source keeps their sizes; none when it
  /// keeps none (this default), or when their bytes cannot be told from
  /// those of a track outside `tracks`.
  virtual optional<std::vector<std::vector<uint64_t>>>
  get_stored_segment_bytes(std::vector<smil_switch_t const*> const& tracks,
                           fragment_timelines_t const& segments);

  /// The collected tracks; outputs may change them in place.
  std::vector<smil_switch_t>& get_tracks() { return tracks_; }

  /// True when the track is left out: a code the output cannot carry, a
  /// video bitrate outside the request's bounds, a name the request's
  /// `tracks` list does not hold, or a name and bitrate already collected.
  bool skip_track(smil_switch_t const& track) const;

  /// Appends a copy of the track, with the protection removed from every
  /// sample entry whose key the request holds.
  void add_track(smil_switch_t const& track);

  /// The request's processing context; not owned.
  mp4_process_context_t* context_;
  /// The server manifest; not owned.
  ism_t* ism_;
  /// The delivery the tracks are collected for.
  delivery_request_t kind_;
  /// Set only by implementations, for their own use.
  bool state_flag_ = false;
  /// At construction whether the manifest is a publishing point;
  /// implementations set it by their source, outputs may clear it.
  bool is_live_;
  /// Set by implementations whose presentation has ended.
  bool is_ended_ = false;
  /// Live only: microseconds since 1970 at which media time 0 of the
  /// presentation's first push was live (0 for wall-clock times), when its
  /// source knows it: it does not change while the presentation grows.
  optional<int64_t> live_origin_;
  /// Microseconds since 1970: the newest modification of the sources.
  uint64_t last_modified_ = 0;
  /// Microseconds since 1970: when the client manifest becomes stale; 0
  /// for never.
  uint64_t expires_ = 0;
  std::vector<smil_switch_t> tracks_;
};

/// Completes the track records of a stored manifest (.ism, .ssm, .isms or
/// .smil) from their sources: every record whose source is neither
/// standard input nor an HLS or HDS manifest and that has no parent track
/// goes through verify_and_update_smil_switch; a record naming an HLS or HDS
/// presentation without describing its track becomes the presentation's
/// tracks of the record's type (none: TROV_415). Nothing for a publishing
/// point or another format, and nothing once the manifest has been
/// completed (ism_t::smil_switches_updated_).
void update_smil_switches(mp4_process_context_t& context, ism_t& ism);

/// Completes one record from its source: its derived name and bitrate
/// become explicit, its track model becomes the one read from the source
/// (the track of the same type and ID), and the source's PSSH records join
/// the manifest's DRM block. A record without type fails with "Track must
/// specify type"; a source without exactly one such track fails with
/// "tmp_ism.tracks_.size() == 1" (both TROV_500).
void verify_and_update_smil_switch(mp4_process_context_t& context, ism_t& ism,
                                   smil_switch_t& smil_switch);

} // namespace trov

#endif
