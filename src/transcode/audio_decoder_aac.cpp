/*
 * Decodes the AAC access units of a track into blocks of interleaved 16-bit PCM, as the head of
 * the audio filter chain. Construction checks the sample entry, loads the library, then opens and
 * configures its decoder. After that each next() feeds access units one by one until some frames
 * are left once priming is dropped. The priming still to drop is carried from call to call: it
 * starts as the edit list's media time and grows once by the decoder's own delay.
 */
#include "transcode/audio_decoder_aac.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "input/mp4_sample_stream.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/aac_library_api.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

namespace trov {
namespace audio {

namespace {

constexpr char const aac_decoder_log_prefix[] = "audio_decoder_aac";
// The name the checks of the fill loop report.
constexpr char const aac_decoder_fill[] = "aac_decoder_t::fill";

// The frames of one access unit the decoder normally hands out: other
// counts are logged at debug level.
constexpr uint32_t aac_decoder_usual_frames = 1024;

// Called from the constructor's initializer list, so a bad count fails before the library is
// loaded.
uint32_t checked_aac_decoder_channels(uint32_t channels)
{
  TROV_ASSERT(channels >= 1 && channels <= aac_decoder_max_channels);
  return channels;
}

[[noreturn]] void fail_aac_decoder(int error)
{
  throw exception(TROV_FDK_AAC_ERROR, aac_decoder_error_text(error));
}

// Every code other than AAC_DEC_OK throws; none is treated as a mere warning.
void check_aac_decoder_call(int error)
{
  if(error != AAC_DEC_OK)
    fail_aac_decoder(error);
}

// The first sample entry, which must be audio and carry a configuration
// the codec layer can read: a file's mistake, refused before the library
// sees it.
audio_sample_entry_t const& aac_input_entry(trak_t const& trak)
{
  // The pointer form of dynamic_cast gives null for an entry of another kind, which becomes
  // TROV_415 instead of a std::bad_cast.
  auto const* entry = dynamic_cast<audio_sample_entry_t const*>(&trak.get_sample_entry(1));
  TROV_ASSERT_CODE(TROV_415, entry != nullptr);
  TROV_ASSERT_CODE(TROV_415, !entry->codec_config_.empty());
  return *entry;
}

// The priming to drop: the media time the edit list starts the track at
// (after a leading empty edit), at most a 32-bit count.
uint32_t aac_priming_samples(trak_t const& trak)
{
  uint64_t const media_time = trak.edts_.get_media_time();
  // Clamped, not just cut to 32 bits: a media time of 2^32 + 5 becomes 4294967295, where a plain
  // cast would give 5.
  return static_cast<uint32_t>(
    std::min<uint64_t>(media_time, std::numeric_limits<uint32_t>::max()));
}

// Closes the library's decoder: declared behind the library, so the handle
// is closed before the library is unloaded, also when construction fails.
struct aac_decoder_closer_t
{
  // Points into the loaded library. It is null until the decoder is opened, which does no harm
  // because unique_ptr does not call its deleter for a null handle.
  aacDecoder_Close_t* close_;

  void operator()(AAC_DECODER_INSTANCE* handle) const { close_(handle); }
};

using aac_decoder_handle_ptr = std::unique_ptr<AAC_DECODER_INSTANCE, aac_decoder_closer_t>;

class aac_decoder_t : public filter_t
{
public:
  aac_decoder_t(session_ptr session, unique_sample_source_ptr source, uint32_t channels);
  buffer_t next() override;

private:
  mp4_process_context_t const* context() const { return session_->context_; }
  void log_library_info(std::array<LIB_INFO, aac_lib_info_count> const& infos) const;
  void configure();
  // Feeds the current access unit to the library and decodes it into `out`.
  void decode_access_unit(buffer_t& out);
  void discard_front(buffer_t& out);

  session_ptr session_;
  sample_stream_t input_;
  std::unique_ptr<aac_decoder_api_t> library_;
  aac_decoder_handle_ptr handle_;
  uint32_t channels_;
  // False until the first access unit is decoded, when the library's output delay is read and
  // added to samples_to_discard_.
  bool delay_added_;
  // Sample frames, not single values, still to be dropped from the front of the output.
  uint32_t samples_to_discard_;
};

// The priming is read through input_, as source has been moved from by then, so input_ must stay
// declared before samples_to_discard_.
aac_decoder_t::aac_decoder_t(session_ptr session, unique_sample_source_ptr source,
                             uint32_t channels)
  : session_(std::move(session)),
    input_(std::move(source)),
    library_(nullptr),
    handle_(nullptr, aac_decoder_closer_t{nullptr}),
    channels_(checked_aac_decoder_channels(channels)),
    delay_added_(false),
    samples_to_discard_(aac_priming_samples(input_.trak()))
{
  audio_sample_entry_t const& entry = aac_input_entry(input_.trak());
  audio_specific_config_t const config = get_audio_specific_config(entry);
  library_ = std::make_unique<aac_decoder_api_t>();

  // The braces zero every record. GetLibInfo looks for the first record with a null title, so
  // uninitialized titles would mislead it.
  std::array<LIB_INFO, aac_lib_info_count> infos{};
  if(library_->aacDecoder_GetLibInfo(infos.data()) != AAC_DEC_OK)
    throw exception(TROV_FDK_AAC_ERROR, "aacDecoder_GetLibInfo()");
  log_library_info(infos);

  // The closer now gets the real close function, so every later throw in this constructor still
  // closes the handle.
  handle_ = aac_decoder_handle_ptr(library_->aacDecoder_Open(TT_MP4_RAW, 1),
                                   aac_decoder_closer_t{library_->aacDecoder_Close});
  TROV_ASSERT(handle_);
  library_->aacDecoder_SetParam(handle_.get(), AAC_CONCEAL_METHOD, 1);

  // A copy, because aacDecoder_ConfigRaw takes pointers to non-const bytes and the sample entry is
  // const.
  std::vector<uint8_t> bytes = entry.codec_config_;
  unsigned char* conf[] = {bytes.data()};
  unsigned int const length[] = {static_cast<unsigned int>(bytes.size())};
  check_aac_decoder_call(library_->aacDecoder_ConfigRaw(handle_.get(), conf, length));

  // Parametric stereo turns a mono core into two output channels, so the configuration's own count
  // would be too low here.
  uint32_t const stream_channels =
    config.ps_present_flag_ == 1 ? 2 : config.get_channel_count();
  // A layout the configuration leaves to a program configuration element
  // has no count here: both bounds hold the library to the count asked.
  if(stream_channels == 0)
    check_aac_decoder_call(
      library_->aacDecoder_SetParam(handle_.get(), AAC_PCM_MAX_OUTPUT_CHANNELS, int(channels_)));
  // Only a difference needs a bound: mono asked as 2 channels sets the minimum to 2, six channels
  // asked as 2 set the maximum to 2. An unknown count of 0 always takes the first branch, adding
  // the minimum to the maximum set above.
  if(channels_ > stream_channels)
    check_aac_decoder_call(
      library_->aacDecoder_SetParam(handle_.get(), AAC_PCM_MIN_OUTPUT_CHANNELS, int(channels_)));
  else if(channels_ < stream_channels)
    check_aac_decoder_call(
      library_->aacDecoder_SetParam(handle_.get(), AAC_PCM_MAX_OUTPUT_CHANNELS, int(channels_)));
}

void aac_decoder_t::log_library_info(
  std::array<LIB_INFO, aac_lib_info_count> const& infos) const
{
  if(!log_enabled(context(), log_level_info))
    return;
  std::string text = std::string(aac_decoder_log_prefix) + "(";
  char const* separator = "";
  for(LIB_INFO const& info : infos)
  {
    if(info.title == nullptr)
      continue;
    // The search is bounded by the array, so a version that fills all 32 bytes without a
    // terminating zero is still read correctly.
    std::size_t const version_length =
      std::find(std::begin(info.versionStr), std::end(info.versionStr), '\0') -
      std::begin(info.versionStr);
    text.append(separator).append(info.title).append("=");
    text.append(info.versionStr, version_length);
    separator = ", ";
  }
  context()->log_info(text + ")");
}

// Usually returns the frames of one access unit. The loop goes on when a unit yields nothing or is
// dropped whole as priming, so an empty buffer can only mean that the input has ended, and later
// calls return empty ones again.
buffer_t aac_decoder_t::next()
{
  buffer_t out(channels_);
  while(out.num_samples_ == 0 && !input_.at_end())
  {
    decode_access_unit(out);
    discard_front(out);
  }
  if(out.num_samples_ != aac_decoder_usual_frames && log_enabled(context(), log_level_debug))
    context()->log_debug(std::string(aac_decoder_log_prefix) + ": output " +
                         std::to_string(out.num_samples_) + " samples");
  return out;
}

void aac_decoder_t::decode_access_unit(buffer_t& out)
{
  {
    // The pointers in this block refer to the current sample, so they go out of scope before
    // bump_sample moves the input on.
    buckets_t* data = input_.current_sample().data();
    uint64_t const size = buckets_size(data);
    TROV_ASSERT_CODE(TROV_415, size <= std::numeric_limits<unsigned int>::max());
    // An empty sample is passed as a null pointer with size 0 and is not flattened. The const_cast
    // is there only because aacDecoder_Fill takes non-const pointers.
    unsigned char* pointer = const_cast<unsigned char*>(size == 0 ? nullptr : buckets_flatten(data));
    unsigned char* buffers[] = {pointer};
    unsigned int const sizes[] = {static_cast<unsigned int>(size)};
    unsigned int len = sizes[0];
    check_aac_decoder_call(library_->aacDecoder_Fill(handle_.get(), buffers, sizes, &len));
    // len went in as the bytes offered and comes back as the bytes not taken. The unit is not
    // offered a second time, so any remainder is an error.
    TROV_ASSERT_WHERE(TROV_500, len == 0, aac_decoder_fill);
  }
  // Moved on before decoding, so that at_end() below tells whether the unit just fed was the last
  // one and the decoder must flush.
  input_.bump_sample();

  unsigned int const flags = input_.at_end() ? unsigned{AACDEC_FLUSH} : 0u;
  // Counted in values, not frames: an empty stereo buffer has room for 32768 * 2 = 65536.
  std::size_t const room = std::min<std::size_t>(out.free_size(), std::numeric_limits<int>::max());
  check_aac_decoder_call(library_->aacDecoder_DecodeFrame(
    handle_.get(), out.append_pos(), static_cast<int>(room), flags));

  CStreamInfo const* info = library_->aacDecoder_GetStreamInfo(handle_.get());
  TROV_ASSERT_WHERE(TROV_500, info != nullptr, aac_decoder_fill);
  // The library's counts are checked against the room it was given.
  TROV_ASSERT_WHERE(TROV_500,
                    info->frameSize >= 0 && std::size_t(info->frameSize) * channels_ <= room,
                    aac_decoder_fill);
  // Raised only after the decoder has written, since append_pos() is computed from the old count.
  out.num_samples_ += static_cast<uint32_t>(info->frameSize);
  if(!delay_added_)
  {
    TROV_ASSERT_WHERE(TROV_500, info->outputDelay >= 0, aac_decoder_fill);
    // Added in 64 bits, so that a priming count already near the 32-bit limit is clamped and does
    // not wrap to a small one.
    uint64_t const total = uint64_t{samples_to_discard_} + uint64_t(info->outputDelay);
    samples_to_discard_ = static_cast<uint32_t>(
      std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
    delay_added_ = true;
  }
}

// Priming may span several access units. With 2548 frames to drop and units of 1024, the first two
// are dropped whole, leaving 1524 and then 500; the third loses 500 and hands out 524.
void aac_decoder_t::discard_front(buffer_t& out)
{
  if(samples_to_discard_ == 0 || out.num_samples_ == 0)
    return;
  // Never more than the buffer holds, as consume_samples requires.
  uint32_t const n = std::min(out.num_samples_, samples_to_discard_);
  out.consume_samples(n);
  samples_to_discard_ -= n;
  if(log_enabled(context(), log_level_info))
    context()->log_info(std::string(aac_decoder_log_prefix) + ": discarding " +
                        std::to_string(n) + " samples");
}

} // namespace

// The filter takes over the source. A bad channel count, an unusable sample entry or a library
// that cannot be loaded throws here, before the first next().
unique_filter_ptr create_aac_decoder(session_ptr session, unique_sample_source_ptr source,
                                     uint32_t channels)
{
  return std::make_unique<aac_decoder_t>(std::move(session), std::move(source), channels);
}

} // namespace audio
} // namespace trov
