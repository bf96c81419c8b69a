#include "transcode/audio_samplerate_filter.h"

#include "core/mp4_exception.h"
#include "transcode/samplerate_api.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace trov {
namespace audio {

namespace {

// Values each float buffer holds.
constexpr uint32_t samplerate_float_values = 32768;
// Most frames one step asks the library for.
constexpr uint32_t samplerate_max_output_frames = 16384;

unique_filter_ptr checked_samplerate_input(unique_filter_ptr input)
{
  TROV_ASSERT(input != nullptr);
  return input;
}

class samplerate_t : public filter_t
{
public:
  samplerate_t(session_ptr session, unique_filter_ptr input,
               uint32_t num_channels, uint32_t output_samplerate,
               uint32_t input_samplerate);
  ~samplerate_t() override;

  buffer_t next() override;

private:
  // Refills pending_ from upstream; marks the end of the input instead
  // when upstream has ended.
  void pull_input();
  // One call of the library: converts what fits of pending_ into `out`.
  void convert_step(buffer_t& out);
  [[noreturn]] void fail(int error) const;

  session_ptr session_;
  unique_filter_ptr input_;
  std::unique_ptr<samplerate_api_t> libsamplerate_;
  uint32_t num_channels_;
  // Frames of one step: what fits the float buffers, and for the output at
  // most samplerate_max_output_frames.
  uint32_t input_step_frames_;
  uint32_t output_step_frames_;
  src_data_t src_data_;
  src_state_t* state_;
  std::vector<float> input_floats_;
  std::vector<float> output_floats_;
  // Upstream frames not yet taken by the library.
  buffer_t pending_;
  bool end_of_input_;
  bool drained_;
};

samplerate_t::samplerate_t(session_ptr session, unique_filter_ptr input,
                           uint32_t num_channels, uint32_t output_samplerate,
                           uint32_t input_samplerate)
  : session_(std::move(session)),
    input_(checked_samplerate_input(std::move(input))),
    libsamplerate_(std::make_unique<samplerate_api_t>()),
    num_channels_(buffer_t::checked_channel_count(num_channels)),
    input_step_frames_(samplerate_float_values / num_channels),
    output_step_frames_(std::min(samplerate_max_output_frames, input_step_frames_)),
    src_data_(),
    state_(nullptr),
    input_floats_(samplerate_float_values),
    output_floats_(samplerate_float_values),
    pending_(num_channels),
    end_of_input_(false),
    drained_(false)
{
  src_data_.src_ratio = static_cast<double>(output_samplerate) / input_samplerate;
  src_data_.data_in = input_floats_.data();
  src_data_.data_out = output_floats_.data();
  src_data_.output_frames = output_step_frames_;
  // Checked before the converter exists, so a refusal leaks nothing.
  TROV_ASSERT(libsamplerate_->src_is_valid_ratio(src_data_.src_ratio));

  int error = 0;
  state_ = libsamplerate_->src_new(src_sinc_medium_quality,
                                   static_cast<int>(num_channels_), &error);
  if(state_ == nullptr || error != 0)
  {
    if(state_ != nullptr)
      libsamplerate_->src_delete(state_);
    fail(error);
  }
}

samplerate_t::~samplerate_t()
{
  libsamplerate_->src_delete(state_);
}

buffer_t samplerate_t::next()
{
  buffer_t out(num_channels_);
  // A step may yield nothing (the filter's delay, or the library keeping
  // input back): pull more instead of returning an empty buffer, which
  // would end the stream.
  while(out.num_samples_ == 0 && !drained_)
  {
    if(pending_.num_samples_ == 0 && !end_of_input_)
      pull_input();
    convert_step(out);
  }
  return out;
}

void samplerate_t::pull_input()
{
  buffer_t buffer = input_->next();
  if(buffer.num_samples_ == 0)
  {
    end_of_input_ = true;
    return;
  }
  TROV_ASSERT(buffer.num_channels_ == num_channels_);
  pending_ = std::move(buffer);
}

void samplerate_t::convert_step(buffer_t& out)
{
  uint32_t const frames_in = std::min(pending_.num_samples_, input_step_frames_);
  libsamplerate_->src_short_to_float_array(
    pending_.data(), input_floats_.data(), static_cast<int>(frames_in * num_channels_));
  uint32_t const room = static_cast<uint32_t>(out.free_size() / num_channels_);
  src_data_.input_frames = frames_in;
  src_data_.output_frames = std::min(output_step_frames_, room);
  // The end is told with the last input frames, and on every call after
  // them until the library has given back all it held.
  src_data_.end_of_input = end_of_input_ && frames_in == pending_.num_samples_;

  if(int const error = libsamplerate_->src_process(state_, &src_data_))
    fail(error);
  long const used = src_data_.input_frames_used;
  long const made = src_data_.output_frames_gen;
  TROV_ASSERT(used >= 0 && used <= src_data_.input_frames);
  TROV_ASSERT(made >= 0 && made <= src_data_.output_frames);

  pending_.consume_samples(static_cast<uint32_t>(used));
  libsamplerate_->src_float_to_short_array(
    output_floats_.data(), out.append_pos(), static_cast<int>(made * num_channels_));
  out.num_samples_ += static_cast<uint32_t>(made);

  if(used == 0 && made == 0)
  {
    // Nothing moved: at the end that is the library drained; before it,
    // a library that takes nothing would make next() spin.
    TROV_ASSERT(end_of_input_ && pending_.num_samples_ == 0);
    drained_ = true;
  }
}

void samplerate_t::fail(int error) const
{
  char const* text = libsamplerate_->src_strerror(error);
  throw exception(TROV_LIBSAMPLERATE_ERROR,
                  text != nullptr ? text : "libsamplerate error");
}

} // namespace

unique_filter_ptr make_samplerate_filter(session_ptr session,
                                         unique_filter_ptr input,
                                         uint32_t num_channels,
                                         uint32_t output_samplerate,
                                         uint32_t input_samplerate)
{
  return std::make_unique<samplerate_t>(std::move(session), std::move(input),
                                        num_channels, output_samplerate,
                                        input_samplerate);
}

} // namespace audio
} // namespace trov
