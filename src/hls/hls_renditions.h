#ifndef QUILLON_HLS_HLS_RENDITIONS_H
#define QUILLON_HLS_HLS_RENDITIONS_H

// Renditions and variants of an HLS master playlist: which tracks of a
// variant set become EXT-X-MEDIA renditions in which groups, which
// combinations of tracks become EXT-X-STREAM-INF variants (bandwidths,
// codecs, picture attributes, group references and the track-spec text of
// each playlist URI), and the EXT-X-I-FRAME-STREAM-INF entries of video
// tracks.

#include "core/mp4_uri.h"
#include "hls/segment_rates.h"
#include "input/m3u8_types.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/track_groups.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace trov {
namespace hls {

/// smil_switch_less as an ordering object.
struct smil_switch_order_t
{
  bool operator()(smil_switch_t const& a, smil_switch_t const& b) const
  {
    return smil_switch_less(a, b);
  }
};

/// Tracks already listed as renditions, shared by all variant sets of a
/// master playlist so that a track becomes at most one EXT-X-MEDIA entry.
using listed_tracks_t = std::set<smil_switch_t, smil_switch_order_t>;

/// What collect_variant_set works on and fills for one variant set.
struct variant_collection_t
{
  variant_collection_t(ism_t const& ism, std::vector<smil_switch_t> const& tracks,
                       listed_tracks_t& listed,
                       std::vector<smil_switch_t>& iframe_candidates)
    : ism_(ism), tracks_(tracks), listed_(listed),
      iframe_candidates_(iframe_candidates)
  {
  }

  ism_t const& ism_;
  /// The master builder's selected tracks.
  std::vector<smil_switch_t> const& tracks_;
  /// Owned by the master builder.
  listed_tracks_t& listed_;
  /// Every selected video track, trick-mode or not, in order; owned by the
  /// master builder.
  std::vector<smil_switch_t>& iframe_candidates_;

  std::vector<track_group_t> audio_groups_;
  std::vector<track_group_t> video_groups_;
  std::vector<track_group_t> subtitle_groups_;
  std::vector<track_group_t> caption_groups_;
};

/// The track spec of a track: its name, "=" and its bitrate in decimal
/// (audio_eng=128000).
std::string get_track_spec(smil_switch_t const& record);

/// The presentation name as HLS names use it: empty when the name is a
/// manifest passed inline as Base64 text (longer than seven characters and
/// beginning with "PD94bWwg", an XML declaration in Base64).
std::string get_playlist_name(ism_t const& ism);

/// Evaluates `expression` over the collection's tracks, sorts the selected
/// ones into rendition partitions, fills the four group lists and the
/// I-frame candidates, and returns the EXT-X-MEDIA entries made for this
/// set (tracks listed by an earlier set are not listed again). Expression
/// errors pass through.
std::vector<media_t> collect_variant_set(variant_collection_t& collection,
                                         std::string const& expression);

/// The variants of every combination of one audio, video, subtitle and
/// caption group (the first list turning fastest); the first variant of
/// each combination in which the first list starts over carries the comment
/// "variants". `meter` (null: none) measures their segments.
std::vector<stream_inf_t>
make_variants(std::vector<track_group_t> const& audio_groups,
              std::vector<track_group_t> const& video_groups,
              std::vector<track_group_t> const& subtitle_groups,
              std::vector<track_group_t> const& caption_groups,
              ism_t const& ism, segment_meter_t* meter = nullptr);

/// The EXT-X-STREAM-INF of one variant, without URI. BANDWIDTH is the sum
/// over the variant's playlists (its muxed audio and video or each alone,
/// its subtitles) of the peak segment bit rate, AVERAGE-BANDWIDTH (left out
/// when equal) that of the mean, both rounded up to thousands: measured by
/// `meter` where it can, else the nominal bitrates with their overhead
/// (10 % more at the peak when live).
stream_inf_t make_stream_inf(track_variant_t const& variant, ism_t const& ism,
                             segment_meter_t* meter = nullptr);

/// A URL whose path is the track-spec text of a variant: the audio spec
/// (when muxed or without video), the video spec, and the subtitle spec
/// only without audio and video, joined by "-".
url_t make_variant_spec(track_variant_t const& variant, bool muxed);

/// The EXT-X-I-FRAME-STREAM-INF of a video track, its URI below
/// `playlist_base`: "keyframes/" + name + "-" + track spec + ".m3u8".
stream_inf_t make_iframe_stream_inf(ism_t const& ism, smil_switch_t const& record,
                                    url_t const& playlist_base);

/// A bitrate with the transport overhead of the track's kind: 6 % for
/// video and for audio (1 % for audio in its own segments under
/// hls_no_multiplex), none for other tracks. Saturates at the largest
/// 32-bit value.
uint32_t add_bitrate_overhead(ism_t const& ism, smil_switch_t const& record,
                              uint32_t bitrate);

} // namespace hls
} // namespace trov

#endif
