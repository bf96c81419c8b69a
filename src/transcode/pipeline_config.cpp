/*
 * Gives the parts of a transcode configuration value equality, and builds its encoder side from a
 * sample entry. Comparing two pipelines compares decoder, filter list and encoder in turn; a pair
 * of filters goes through a visitor that first matches the types and then uses the equality of
 * that type. The encoder configuration is made by writing a small MP4 that carries just the output
 * description and packing it into a data: URL, so the record refers to no outside file.
 */
#include "transcode/pipeline_config.h"

#include "core/mp4_exception.h"
#include "io/mp4_data_url.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <memory>
#include <utility>

namespace trov {

bool operator==(timespan_t const& a, timespan_t const& b)
{
  return a.begin_ == b.begin_ && a.end_ == b.end_;
}

bool operator!=(timespan_t const& a, timespan_t const& b)
{
  return !(a == b);
}

// The same span that a default timespan_t holds. The text writer leaves out a span equal to this
// one and the parser puts it back, so both sides must agree on the value.
timespan_t default_decoder_timespan()
{
  return timespan_t{0, UINT64_MAX};
}

decoder_config_t::decoder_config_t(uint32_t track_id, timespan_t timespan)
  : track_id_(track_id), timespan_(timespan)
{
}

filter_config_visitor_t::~filter_config_visitor_t() = default;

// Order and repeats count: the lists {0, 40} and {40, 0} differ.
bool operator==(pts_filter_config_t const& a, pts_filter_config_t const& b)
{
  return a.ptss_ == b.ptss_;
}

bool operator==(tile_filter_config_t const& a, tile_filter_config_t const& b)
{
  return a.width_ == b.width_ && a.height_ == b.height_;
}

// Compares the fields as stored, so a crop size of 0x0 and the full output size written out are
// unequal, although both cover the whole output.
bool operator==(resize_filter_config_t const& a, resize_filter_config_t const& b)
{
  return a.width_ == b.width_ && a.height_ == b.height_ &&
         a.crop_x_ == b.crop_x_ && a.crop_y_ == b.crop_y_ &&
         a.crop_width_ == b.crop_width_ && a.crop_height_ == b.crop_height_;
}

// Serves both logo types through their shared base and cannot tell them apart; the type check in
// filter_config_equal_t does that.
bool operator==(logo_filter_fields_t const& a, logo_filter_fields_t const& b)
{
  return a.url_ == b.url_ && a.x_ == b.x_ && a.y_ == b.y_ &&
         a.luma_key_min_ == b.luma_key_min_ &&
         a.luma_key_max_ == b.luma_key_max_;
}

bool operator==(keyframe_filter_config_t const& a, keyframe_filter_config_t const& b)
{
  return a.ptss_ == b.ptss_;
}

bool operator==(samplerate_filter_config_t const& a,
                samplerate_filter_config_t const& b)
{
  return a.output_samplerate_ == b.output_samplerate_ &&
         a.input_samplerate_ == b.input_samplerate_;
}

bool operator==(interval_filter_config_t const& a, interval_filter_config_t const& b)
{
  // The terms as written, not the value: 1/2 and 2/4 are different texts.
  return a.interval_.x_ == b.interval_.x_ && a.interval_.y_ == b.interval_.y_;
}

bool operator==(timespan_filter_config_t const& a, timespan_filter_config_t const& b)
{
  return a.timespan_ == b.timespan_;
}

namespace {

// Compares the visited configuration with the one held by `other`, which
// must be of the same type to be equal.
class filter_config_equal_t : public filter_config_visitor_t
{
public:
  explicit filter_config_equal_t(filter_config_t const& other) : other_(other) {}

  void visit(pts_filter_config_t const& config) override { compare(config); }
  void visit(tile_filter_config_t const& config) override { compare(config); }
  void visit(resize_filter_config_t const& config) override { compare(config); }
  void visit(grayscale_logo_filter_config_t const& config) override { compare(config); }
  void visit(color_logo_filter_config_t const& config) override { compare(config); }
  void visit(keyframe_filter_config_t const& config) override { compare(config); }
  void visit(samplerate_filter_config_t const& config) override { compare(config); }
  void visit(interval_filter_config_t const& config) override { compare(config); }
  void visit(timespan_filter_config_t const& config) override { compare(config); }

  bool equal_ = false;

private:
  template<typename T>
  void compare(T const& config)
  {
    // A null here means that `other_` holds another type, so a 2x2 tile does not equal a 2x2
    // resize. The null test must come first, as the second operand dereferences the pointer.
    T const* const held = other_.get_if<T>();
    equal_ = held != nullptr && *held == config;
  }

  filter_config_t const& other_;
};

} // namespace

bool operator==(filter_config_t const& a, filter_config_t const& b)
{
  // Double dispatch: `a` picks the visit overload for its type, and the visitor then asks `b` for
  // that same type.
  filter_config_equal_t equal(b);
  a.accept(equal);
  return equal.equal_;
}

bool operator==(decoder_config_t const& a, decoder_config_t const& b)
{
  return a.track_id_ == b.track_id_ && a.timespan_ == b.timespan_;
}

bool operator==(encoder_config_t const& a, encoder_config_t const& b)
{
  return a.url_ == b.url_ && a.track_id_ == b.track_id_ &&
         a.sample_description_index_ == b.sample_description_index_ &&
         a.quality_ == b.quality_;
}

bool operator==(pipeline_config_t const& a, pipeline_config_t const& b)
{
  // The vector comparison needs equal lengths and then equal filters pair by pair, so the same
  // filters in another order make another pipeline.
  return a.decoder_config_ == b.decoder_config_ &&
         a.filter_configs_ == b.filter_configs_ &&
         a.encoder_config_ == b.encoder_config_;
}

uint32_t get_handler_type(sample_entry_t const& sample_entry)
{
  if(dynamic_cast<video_sample_entry_t const*>(&sample_entry) != nullptr)
    return make_fourcc("vide");
  if(dynamic_cast<audio_sample_entry_t const*>(&sample_entry) != nullptr)
    return make_fourcc("soun");
  throw exception(TROV_500, "Unsupported sample entry type");
}

encoder_config_t make_encoder_config(sample_entry_t const& sample_entry,
                                     uint32_t quality)
{
  trak_t trak(0, get_handler_type(sample_entry));
  trak.tkhd_.track_id_ = 1;
  // The track gets a clone of its own, so it does not share the caller's entry. This must stay the
  // first entry pushed, since the index below is fixed at 1.
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::shared_ptr<sample_entry_t>(sample_entry.clone()));

  unique_buckets_ptr file =
    write_single_fragment_mp4(trak, fragment_samples_t(UINT64_MAX));
  uint8_t const* const bytes = buckets_flatten(file.get());

  encoder_config_t config;
  config.url_ = create_data_url(bytes, bytes + buckets_size(file.get()));
  // Track ID 1 and index 1 are also the defaults of encoder_config_t, so the text form of such a
  // configuration leaves both out unless the quality forces the index to be written.
  config.track_id_ = trak.tkhd_.track_id_;
  config.sample_description_index_ = 1;
  config.quality_ = quality;
  return config;
}

pipeline_config_t make_pipeline_config(decoder_config_t decoder_config,
                                       filter_configs_t filter_configs,
                                       encoder_config_t encoder_config)
{
  return pipeline_config_t{std::move(decoder_config), std::move(filter_configs),
                           std::move(encoder_config)};
}

} // namespace trov
