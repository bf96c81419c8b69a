#ifndef QUILLON_SMOOTH_HDS_ISMC_H
#define QUILLON_SMOOTH_HDS_ISMC_H

// The Smooth Streaming client manifest in memory: the document, its
// optional clip, its stream indexes and their quality levels. The outputs
// fill it with values already computed; ismc_writer.h turns it into XML.

#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "mp4/fragment_timeline.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The timescale of every Smooth Streaming client manifest and stream.
constexpr uint32_t ismc_time_scale = 10000000;

/// One "QualityLevel": a rendition of a stream.
struct ismc_quality_level_t
{
  uint32_t bitrate_ = 0;
  uint32_t nominal_bitrate_ = 0;
  std::vector<uint8_t> codec_private_data_;
  std::vector<uint8_t> fourcc_data_;
  uint32_t max_width_ = 0;
  uint32_t max_height_ = 0;
  uint32_t nal_unit_length_field_ = 4;
  uint32_t sampling_rate_ = 0;
  uint32_t channels_ = 0;
  uint32_t bits_per_sample_ = 0;
  uint32_t packet_size_ = 0;
  uint32_t audio_tag_ = 0;
  /// First character in the most significant byte; 0: not written.
  uint32_t fourcc_ = 0;
  /// The protection scheme type; at 'piff' with the defaults below no
  /// protection attribute is written.
  uint32_t scheme_ = make_fourcc("piff");
  /// Major version in the upper 16 bits, minor in the lower.
  uint32_t scheme_version_ = 0x00010001;
  /// Of a PIFF track encryption box.
  uint32_t algorithm_id_ = 1;
  uint32_t iv_size_ = 8;
};

/// One "StreamIndex": the renditions of one stream and its fragments.
/// Movable only: it may own the samples written inside the manifest.
struct ismc_stream_index_t
{
  /// Timescale 10000000, language "und", an empty timeline in that
  /// timescale.
  ismc_stream_index_t();

  std::string type_;
  uint32_t time_scale_ = ismc_time_scale;
  /// ISO 639-2; "und" is not written.
  std::string language_ = "und";
  std::string subtype_;
  std::string name_;
  std::string parent_stream_index_;
  /// The stream's samples are carried inside the manifest.
  bool manifest_output_ = false;
  /// The number of fragments of timeline_.
  uint32_t chunks_ = 0;
  /// The fragment URL template.
  std::string url_;
  uint32_t max_width_ = 0;
  uint32_t max_height_ = 0;
  uint32_t display_width_ = 0;
  uint32_t display_height_ = 0;
  std::vector<ismc_quality_level_t> quality_levels_;
  fragment_timeline_t timeline_;
  /// Present only when manifest_output_ is set; consumed by the writer.
  optional<fragment_samples_t> samples_;
};

/// The "Clip" of a composite manifest: a span of another manifest.
struct ismc_clip_t
{
  ismc_clip_t(url_t url, uint64_t clip_begin, uint64_t clip_end);

  url_t url_;
  /// In the document's timescale.
  uint64_t clip_begin_ = 0;
  uint64_t clip_end_ = 0;
};

/// The "SmoothStreamingMedia" document.
struct ismc_t
{
  /// Version 2.2, timescale 10000000, on demand, nothing inside.
  explicit ismc_t(mp4_process_context_t* context);

  /// Not owned; not written.
  mp4_process_context_t* context_;
  uint32_t major_version_ = 2;
  uint32_t minor_version_ = 2;
  uint32_t time_scale_ = ismc_time_scale;
  /// In time_scale_ units.
  uint64_t duration_ = 0;
  /// Live documents only.
  uint32_t lookahead_fragment_count_ = 0;
  bool is_live_ = false;
  /// Live documents only; 0: not written.
  uint64_t dvr_window_length_ = 0;
  optional<ismc_clip_t> clip_;
  std::vector<ismc_stream_index_t> stream_indexes_;
  /// One "ProtectionHeader" per entry: its system id and system data.
  std::vector<pssh_t> protection_;
};

} // namespace trov

#endif
