#ifndef QUILLON_MANIFEST_SMIL_SWITCH_H
#define QUILLON_MANIFEST_SMIL_SWITCH_H

// Track records of a server manifest: a track model with what the manifest
// says about it (where its samples are, an explicit bitrate, names), and
// the identity of a record (name, bitrate, order, digest).

#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "mp4/model/mp4_track.h"

#include <array>
#include <cstdint>
#include <string>

namespace trov {

/// One track of a server manifest.
struct smil_switch_t
{
  /// An empty record with a new track model of `handler_type` created at
  /// time 0.
  explicit smil_switch_t(uint32_t handler_type);

  /// The track type text ("video", "audio", ...).
  std::string type_;
  /// Where the track's media is.
  url_t src;
  /// 0: the sample entries' average bitrate; all ones: their maximum
  /// bitrate; otherwise bits per second.
  uint32_t system_bitrate = 0;
  /// Empty: derived from the track (get_track_name).
  std::string track_name;
  std::string parent_track_name;
  bool manifest_output = false;
  std::string description;
  /// Carried between records and attribute records unchanged.
  std::string extra_text;
  std::string subtype;
  trak_t trak_;
};

/// What a media element or an input says about a track.
struct smil_attributes_t
{
  /// Attributes for a source URL, all else at its default.
  explicit smil_attributes_t(url_t src);

  /// Attributes for a source URL taken from an existing record: its first
  /// sample entry's average and maximum bitrate, its name, its texts, its
  /// language (absent when undetermined) and its kinds.
  static smil_attributes_t from_smil_switch(url_t const& src,
                                            smil_switch_t const& record);

  url_t src;
  uint32_t system_bitrate = 0;
  uint32_t nominal_bitrate = 0;
  std::string track_name;
  std::string parent_track_name;
  optional<std::string> language;
  std::string description;
  std::string extra_text;
  kinds_t kinds;
  std::string subtype;
};

/// A record of a track model and its attributes: times cleared, the
/// attributes' language, bitrates and kinds applied to the track, the
/// visual size from the first entry, no volume outside sound.
smil_switch_t make_smil_switch(smil_attributes_t const& attributes,
                               trak_t const& trak);

/// The bitrate of a record: system_bitrate, or the largest maximum bitrate
/// of its entries when that is all ones, or the largest average bitrate
/// when the result so far is 0.
uint32_t get_bitrate(smil_switch_t const& record);

/// The record's track_name when set, else get_default_track_name.
std::string get_track_name(smil_switch_t const& record);

/// The track type text, then "_" and the language (as a three-letter code
/// where one exists) when it is not undetermined: audio_eng, video.
std::string get_default_track_name(trak_t const& trak);

/// Strict order: type, name, bitrate (lower first), source, track model.
bool smil_switch_less(smil_switch_t const& a, smil_switch_t const& b);

/// SHA-256 over the source's last path component, the bitrate and the
/// track id (4 bytes big-endian each) and the name.
std::array<uint8_t, 32> get_track_digest(smil_switch_t const& record);

} // namespace trov

#endif
