#ifndef QUILLON_MP4_MP4_WRITER_OPTIONS_H
#define QUILLON_MP4_MP4_WRITER_OPTIONS_H

#include "core/mp4_types.h"
#include "core/mp4_uri.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The settings with which MP4 output is written. Writers read it and keep
/// nothing of it beyond the call; it is copied member by member.
struct mp4_writer_options_t
{
  /// The defaults: a progressive `.mp4`, no brands, each track's own
  /// timescale and the `cenc` scheme.
  explicit mp4_writer_options_t(bool prepare_video = false);

  /// Loading prepares video samples for output (unless reference_mode_ or
  /// no_video_preparation_); output_mov then also creates missing subsample
  /// information when subsamples_ is set.
  bool prepare_video_;
  url_t output_url_;
  /// The file format written (a trov::file_format_t code).
  uint32_t output_format_;
  uint32_t format_option_;
  /// Output references the media in the source files instead of copying it.
  bool reference_mode_;
  bool subsamples_;
  std::array<bool, 5> flag_group_1_;
  /// MPEG-DASH packaging: `dash` major brand with `sidx` and `mfra`.
  bool package_mpd_;
  bool flag_group_2_;
  /// Base name of HLS media segments.
  std::string hls_fragment_name_;
  url_t base_url_;
  std::string name_text_;
  bool optional_flag_;
  optional<uint128_t> key_value_;
  std::array<bool, 2> flag_group_3_;
  /// URL of the I-frame playlist.
  url_t iframe_playlist_url_;
  std::array<bool, 2> flag_group_4_;
  std::string text_1_;
  std::string text_2_;
  bool flag_group_5_;
  /// Output timescale of every track; 0 keeps each track's own.
  uint32_t timescale_;
  /// Compatible brands (four-character codes); the first decides whether
  /// negative composition offsets are allowed.
  std::vector<uint32_t> brands_;
  /// Fragment loading takes only video tracks.
  bool video_only_;
  int32_t int_value_1_;
  bool no_video_preparation_;
  frac64_t duration_;
  uint64_t int_value_2_;
  std::array<uint32_t, 3> int_values_2_;
  /// A time span (count over timescale) applied to each track's timing;
  /// 0/0 when none.
  frac64_t span_;
  /// Read by the decryption transform.
  bool decrypt_flag_;
  /// Encryption scheme of protected output (four-character code).
  uint32_t protection_scheme_;
  std::array<uint32_t, 2> int_values_3_;
  std::array<bool, 3> flag_group_6_;

  /// Sample-entry code the video preparation is asked to produce (`avc1`,
  /// `avc3`, `hvc1`, `hev1`); 0 for none.
  uint32_t video_fourcc_;
  /// Only the sync samples of a video track (I-frame output).
  bool sync_samples_only_;
  /// Subsample encryption of `cenc` is written as `piff` ranges.
  bool piff_ranges_;
};

} // namespace trov

#endif
