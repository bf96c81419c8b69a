#ifndef QUILLON_TRANSCODE_PIPELINE_CONFIG_H
#define QUILLON_TRANSCODE_PIPELINE_CONFIG_H

// What one transcode does: the input track and span that is decoded, the
// filters in the order they apply, and the output track. The same record is
// run in process or written as text into the URL of a remote transcoder
// (transcode/pipeline_text.h), so its fields and defaults are a wire format.

#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "core/polymorphic_wrapper.h"

#include <cstdint>
#include <vector>

namespace trov {

struct sample_entry_t;

/// A span of media times [begin_, end_] in a track's timescale.
struct timespan_t
{
  uint64_t begin_ = 0;
  uint64_t end_ = UINT64_MAX;
};

bool operator==(timespan_t const& a, timespan_t const& b);
bool operator!=(timespan_t const& a, timespan_t const& b);

/// [0, UINT64_MAX]: the whole track.
timespan_t default_decoder_timespan();

/// The input side: which track is decoded, over which span.
struct decoder_config_t
{
  decoder_config_t(uint32_t track_id, timespan_t timespan);

  uint32_t track_id_;
  timespan_t timespan_;
};

/// The output side: a data: URL of a small MP4 whose track `track_id_` and
/// sample entry `sample_description_index_` (1-based) describe the output.
struct encoder_config_t
{
  url_t url_;
  uint32_t track_id_ = 1;
  uint32_t sample_description_index_ = 1;
  /// JPEG quality of a jpeg output.
  uint32_t quality_ = 100;
};

/// Presentation times a filter acts on.
using pts_list_t = std::vector<uint64_t>;

/// Passes only the pictures at the listed times.
struct pts_filter_config_t
{
  pts_list_t ptss_;
};

/// Joins `width_` x `height_` consecutive pictures into one mosaic.
struct tile_filter_config_t
{
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

/// Scales to `width_` x `height_`; the picture fills the rectangle at
/// (`crop_x_`, `crop_y_`) of `crop_width_` x `crop_height_`, where a zero
/// size means the whole output.
struct resize_filter_config_t
{
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t crop_x_ = 0;
  uint32_t crop_y_ = 0;
  uint32_t crop_width_ = 0;
  uint32_t crop_height_ = 0;
};

/// Luma keys of this value key out nothing.
constexpr uint16_t luma_key_off = 256;

/// A logo picture drawn with its top-left pixel at (`x_`, `y_`); logo luma
/// values in [`luma_key_min_`, `luma_key_max_`] are transparent.
struct logo_filter_fields_t
{
  url_t url_;
  uint32_t x_ = 0;
  uint32_t y_ = 0;
  uint16_t luma_key_min_ = luma_key_off;
  uint16_t luma_key_max_ = luma_key_off;
};

struct grayscale_logo_filter_config_t : logo_filter_fields_t
{
};

struct color_logo_filter_config_t : logo_filter_fields_t
{
};

/// Marks the pictures at the listed times as key frames.
struct keyframe_filter_config_t
{
  pts_list_t ptss_;
};

/// Converts audio by the ratio output / input (both in Hz).
struct samplerate_filter_config_t
{
  uint32_t output_samplerate_ = 0;
  uint32_t input_samplerate_ = 0;
};

/// Passes one picture per step of `interval_` seconds.
struct interval_filter_config_t
{
  frac64_t interval_;
};

/// Passes the pictures of a span of presentation times.
struct timespan_filter_config_t
{
  timespan_t timespan_;
};

/// One operation per filter configuration type.
class filter_config_visitor_t
{
public:
  virtual void visit(pts_filter_config_t const& config) = 0;
  virtual void visit(tile_filter_config_t const& config) = 0;
  virtual void visit(resize_filter_config_t const& config) = 0;
  virtual void visit(grayscale_logo_filter_config_t const& config) = 0;
  virtual void visit(color_logo_filter_config_t const& config) = 0;
  virtual void visit(keyframe_filter_config_t const& config) = 0;
  virtual void visit(samplerate_filter_config_t const& config) = 0;
  virtual void visit(interval_filter_config_t const& config) = 0;
  virtual void visit(timespan_filter_config_t const& config) = 0;
  virtual ~filter_config_visitor_t();
};

/// One filter configuration of any of the types above, immutable and
/// shared by copies.
using filter_config_t = polymorphic_wrapper_t<filter_config_visitor_t>;
using filter_configs_t = std::vector<filter_config_t>;

/// A whole transcode. The first filter applies right after the decoder.
struct pipeline_config_t
{
  decoder_config_t decoder_config_;
  filter_configs_t filter_configs_;
  encoder_config_t encoder_config_;
};

/// Field by field; filters by type and fields, in list order.
bool operator==(pts_filter_config_t const& a, pts_filter_config_t const& b);
bool operator==(tile_filter_config_t const& a, tile_filter_config_t const& b);
bool operator==(resize_filter_config_t const& a, resize_filter_config_t const& b);
bool operator==(logo_filter_fields_t const& a, logo_filter_fields_t const& b);
bool operator==(keyframe_filter_config_t const& a, keyframe_filter_config_t const& b);
bool operator==(samplerate_filter_config_t const& a, samplerate_filter_config_t const& b);
bool operator==(interval_filter_config_t const& a, interval_filter_config_t const& b);
bool operator==(timespan_filter_config_t const& a, timespan_filter_config_t const& b);
bool operator==(filter_config_t const& a, filter_config_t const& b);
bool operator==(decoder_config_t const& a, decoder_config_t const& b);
bool operator==(encoder_config_t const& a, encoder_config_t const& b);
bool operator==(pipeline_config_t const& a, pipeline_config_t const& b);

/// The handler type a track of this output entry has: 'vide' for a video
/// entry, 'soun' for an audio entry; any other fails with TROV_500
/// "Unsupported sample entry type".
uint32_t get_handler_type(sample_entry_t const& sample_entry);

/// The encoder configuration of an output entry: a data: URL (base64) of an
/// MP4 file (brand iso6) whose only track, ID 1 with creation time 0 and
/// the entry's handler type, has a clone of the entry as its only sample
/// description and one empty fragment. Index 1, the given quality.
encoder_config_t make_encoder_config(sample_entry_t const& sample_entry,
                                     uint32_t quality);

pipeline_config_t make_pipeline_config(decoder_config_t decoder_config,
                                       filter_configs_t filter_configs,
                                       encoder_config_t encoder_config);

} // namespace trov

#endif
