#include "transcode/audio_encoder_aac.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/aac_library_api.h"
#include "transcode/checked_input.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace audio {

namespace {

// Flags of every AAC sample: depends on no other, none depends on it, a
// sync sample.
constexpr uint32_t aac_sample_flags = 0x02800040;
// Smallest heap block of the staging chain.
constexpr uint64_t aac_min_block_size = 65536;
// Access units a flush may still hand out beyond the library's delay: a
// library that never says it is done must not keep the request forever.
constexpr uint32_t aac_flush_spare_units = 8;

// A failed library call in the assertion form: the call's text, ": " and
// the library's text of the code.
[[noreturn]] void throw_aac_encoder_error(char const* function,
                                          std::string const& call, int error,
                                          std::string const& hint = "")
{
  std::string const condition =
    call + ": " + aac_encoder_error_text(error) + hint;
  throw_assertion(TROV_FDK_AAC_ERROR, __FILE__, __LINE__, function,
                  condition.c_str());
}

// A library call that must succeed; `text` is how the failure names it.
#define TROV_AAC_ENCODER_CHECK(call, text)                                    \
  do {                                                                        \
    int const aac_encoder_error = (call);                                     \
    if(aac_encoder_error != AACENC_OK)                                        \
      throw_aac_encoder_error(__PRETTY_FUNCTION__, (text), aac_encoder_error); \
  } while(0)

// The output track: a copy of the target entry in a self-contained track
// whose timescale counts sample frames.
trak_t create_aac_trak(audio_sample_entry_t const& target_entry)
{
  trak_t trak(0, fourcc::soun);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = target_entry.get_samplerate();

  std::shared_ptr<sample_entry_t> entry(target_entry.clone());
  entry->data_reference_index_ =
    trak.mdia_.minf_.dref_.insert(dref_entry_t::dref_entry_t_self());
  trak.mdia_.minf_.stbl_.stsd_.insert(fourcc::soun, std::move(entry));
  return trak;
}

// What the target's AudioSpecificConfig asks of the library.
struct aac_target_t
{
  explicit aac_target_t(audio_sample_entry_t const& target_entry)
  {
    audio_specific_config_t const asc = get_audio_specific_config(target_entry);
    config_ = write_audio_specific_config(asc);
    samplerate_ = asc.get_samplerate();
    audio_object_type_ = asc.get_audio_object_type();
    channel_mode_ = audio_object_type_ == 29 ? 2 : asc.channel_configuration_;
    bitrate_ = target_entry.avg_bitrate_;
  }

  // The target's configuration, parsed and written again.
  std::vector<uint8_t> config_;
  uint32_t samplerate_;
  uint32_t audio_object_type_;
  uint32_t channel_mode_;
  uint32_t bitrate_;
};

// One parameter of the library's configuration, in the order it is set.
struct aac_encoder_param_t
{
  int param;
  char const* call;
  uint32_t value;
};

std::array<aac_encoder_param_t, 13> aac_encoder_params(aac_target_t const& target)
{
  return { {
    { AACENC_AOT,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_AOT, audio_object_type)",
      target.audio_object_type_ },
    { AACENC_BITRATE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_BITRATE, "
      "audio_sample_entry.avg_bitrate_)",
      target.bitrate_ },
    { AACENC_BITRATEMODE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_BITRATEMODE, 0)", 0 },
    { AACENC_SAMPLERATE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_SAMPLERATE, samplerate)",
      target.samplerate_ },
    { AACENC_CHANNELMODE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_CHANNELMODE, channel_mode)",
      target.channel_mode_ },
    { AACENC_CHANNELORDER,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_CHANNELORDER, 1)", 1 },
    { AACENC_AFTERBURNER,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_AFTERBURNER, 1)", 1 },
    { AACENC_TRANSMUX,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_TRANSMUX, 0)", 0 },
    { AACENC_SIGNALING_MODE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_SIGNALING_MODE, 1)", 1 },
    { AACENC_TPSUBFRAMES,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_TPSUBFRAMES, 1)", 1 },
    { AACENC_PROTECTION,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_PROTECTION, 0)", 0 },
    { AACENC_ANCILLARY_BITRATE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_ANCILLARY_BITRATE, 0)", 0 },
    { AACENC_METADATA_MODE,
      "libfdk_aac_->aacEncoder_SetParam(handle_, AACENC_METADATA_MODE, 0)", 0 },
  } };
}

// The library's encoder instance, closed before the library is unloaded
// (the owner declares it after the library), also when construction
// fails half way.
class aac_encoder_handle_t
{
public:
  explicit aac_encoder_handle_t(aac_encoder_api_t const& api) : api_(api) {}
  ~aac_encoder_handle_t()
  {
    if(handle_ != nullptr)
      api_.aacEncClose(&handle_);
  }
  aac_encoder_handle_t(aac_encoder_handle_t const&) = delete;
  aac_encoder_handle_t& operator=(aac_encoder_handle_t const&) = delete;

  HANDLE_AACENCODER* address() { return &handle_; }
  HANDLE_AACENCODER get() const { return handle_; }

private:
  aac_encoder_api_t const& api_;
  HANDLE_AACENCODER handle_ = nullptr;
};

class aac_encoder_t : public sample_source_t
{
public:
  aac_encoder_t(session_ptr session, unique_filter_ptr input,
                audio_sample_entry_t const& target_entry);

  trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override { return 0; }
  optional_full_sample_t next_sample() override;

private:
  void log_library_info() const;
  void configure(aac_target_t const& target);
  void check_config(std::vector<uint8_t> const& data) const;
  void add_delay_edit();
  // One call with input; the bytes of the access unit it gave (0 for none).
  uint32_t encode_current_frame();
  // One call after the input has ended; nothing when the stream is done.
  optional_full_sample_t flush();
  optional_full_sample_t end();
  full_sample_t make_sample(uint32_t size);
  void encode_call(AACENC_BufDesc const* in_buf, AACENC_InArgs const* in_args,
                   AACENC_OutArgs* out_args, int& error);

  session_ptr session_;
  unique_filter_ptr input_;
  trak_t trak_;
  std::unique_ptr<aac_encoder_api_t> libfdk_aac_;
  AACENC_InfoStruct info_;
  std::vector<uint8_t> out_buffer_;
  buffer_t current_frame_;
  uint64_t sample_count_;
  uint32_t flushed_units_;
  // Set once the library said it is done: it is not asked again.
  bool ended_;
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
  // Last, so that it is closed first.
  aac_encoder_handle_t handle_;
};

aac_encoder_t::aac_encoder_t(session_ptr session, unique_filter_ptr input,
                             audio_sample_entry_t const& target_entry)
  : session_(std::move(session)),
    input_(checked_input(std::move(input))),
    trak_(create_aac_trak(target_entry)),
    libfdk_aac_(std::make_unique<aac_encoder_api_t>()),
    info_(),
    current_frame_(input_->next()),
    sample_count_(0),
    flushed_units_(0),
    ended_(false),
    buckets_(buckets_create()),
    writer_(buckets_.get(), aac_min_block_size),
    handle_(*libfdk_aac_)
{
  log_library_info();
  aac_target_t const target(target_entry);
  configure(target);
  check_config(target.config_);
  out_buffer_.resize(info_.maxOutBufBytes);
  add_delay_edit();
}

void aac_encoder_t::log_library_info() const
{
  std::array<LIB_INFO, aac_lib_info_count> infos{};
  TROV_AAC_ENCODER_CHECK(libfdk_aac_->aacEncGetLibInfo(infos.data()),
                         "libfdk_aac_->aacEncGetLibInfo(infos.data())");
  mp4_process_context_t const* context = session_->context_;
  if(!log_enabled(context, log_level_info))
    return;
  std::string text = "audio_encoder_aac(";
  char const* separator = "";
  for(LIB_INFO const& info : infos)
  {
    if(info.title == nullptr)
      continue;
    // The version text is a fixed array: never read past it.
    std::size_t const length = strnlen(info.versionStr, sizeof info.versionStr);
    text += separator;
    text += info.title;
    text += "=";
    text.append(info.versionStr, length);
    separator = ", ";
  }
  context->log_info(text + ")");
}

void aac_encoder_t::configure(aac_target_t const& target)
{
  TROV_AAC_ENCODER_CHECK(libfdk_aac_->aacEncOpen(handle_.address(), 0, 0),
                         "libfdk_aac_->aacEncOpen(&handle_, 0, 0)");
  for(aac_encoder_param_t const& row : aac_encoder_params(target))
  {
    int const error =
      libfdk_aac_->aacEncoder_SetParam(handle_.get(), row.param, row.value);
    if(error == AACENC_OK)
      continue;
    // Say why an HE target fails: the library encodes AAC LC only.
    bool const refused_type =
      row.param == AACENC_AOT && error == AACENC_UNSUPPORTED_PARAMETER;
    throw_aac_encoder_error(
      __PRETTY_FUNCTION__, row.call, error,
      refused_type ? " (audio object type " + std::to_string(row.value) +
                       " cannot be encoded: only AAC LC, type 2)"
                   : std::string());
  }
  TROV_AAC_ENCODER_CHECK(
    libfdk_aac_->aacEncEncode(handle_.get(), nullptr, nullptr, nullptr, nullptr),
    "libfdk_aac_->aacEncEncode(handle_, nullptr, nullptr, nullptr, nullptr)");
  TROV_AAC_ENCODER_CHECK(libfdk_aac_->aacEncInfo(handle_.get(), &info_),
                         "libfdk_aac_->aacEncInfo(handle_, &info_)");
  // What the library reports is relied on below: an access unit fits the
  // buffer, durations are frame lengths.
  TROV_ASSERT(info_.maxOutBufBytes != 0);
  TROV_ASSERT(info_.frameLength != 0);
}

void aac_encoder_t::check_config(std::vector<uint8_t> const& data) const
{
  TROV_ASSERT(info_.confSize == data.size());
  TROV_ASSERT(std::memcmp(data.data(), info_.confBuf, info_.confSize) == 0);
}

void aac_encoder_t::add_delay_edit()
{
  if(info_.nDelay == 0)
    return;
  edit_t edit;
  edit.segment_duration_ = 0;
  edit.media_time_ = info_.nDelay;
  edit.media_rate_integer_ = 1;
  trak_.edts_.edits_.push_back(edit);
  mp4_process_context_t const* context = session_->context_;
  if(log_enabled(context, log_level_info))
    context->log_info("audio_encoder_aac: nDelay=" + std::to_string(info_.nDelay) +
                      " coreDelay=" + std::to_string(info_.nDelayCore));
}

void aac_encoder_t::encode_call(AACENC_BufDesc const* in_buf,
                                AACENC_InArgs const* in_args,
                                AACENC_OutArgs* out_args, int& error)
{
  void* out_ptr = out_buffer_.data();
  int out_id = OUT_BITSTREAM_DATA;
  int out_size = static_cast<int>(info_.maxOutBufBytes);
  int out_el_size = 1;
  AACENC_BufDesc const out_buf{ 1, &out_ptr, &out_id, &out_size, &out_el_size };
  *out_args = AACENC_OutArgs();
  error = libfdk_aac_->aacEncEncode(handle_.get(), in_buf, &out_buf, in_args,
                                    out_args);
  if(error != AACENC_OK)
    return;
  // The library's counts are checked against what it was given.
  TROV_ASSERT(out_args->numOutBytes >= 0 &&
              uint32_t(out_args->numOutBytes) <= info_.maxOutBufBytes);
  TROV_ASSERT(out_args->numInSamples >= 0 &&
              (in_args->numInSamples < 0 ||
               out_args->numInSamples <= in_args->numInSamples));
}

uint32_t aac_encoder_t::encode_current_frame()
{
  void* in_ptr = current_frame_.data();
  int in_id = IN_AUDIO_DATA;
  int in_size = static_cast<int>(current_frame_.size() * 2);
  int in_el_size = 2;
  AACENC_BufDesc const in_buf{ 1, &in_ptr, &in_id, &in_size, &in_el_size };
  AACENC_InArgs const in_args{ static_cast<int>(current_frame_.size()), 0 };
  AACENC_OutArgs out_args;
  int error;
  encode_call(&in_buf, &in_args, &out_args, error);
  if(error != AACENC_OK)
    throw_aac_encoder_error(
      __PRETTY_FUNCTION__,
      "libfdk_aac_->aacEncEncode( handle_, &in_buf, &out_buf, &in_args, &out_args)",
      error);
  // A call that takes nothing and gives nothing would be made again and
  // again: the library is broken.
  TROV_ASSERT(out_args.numInSamples != 0 || out_args.numOutBytes != 0);
  // Only whole sample frames can be dropped from the buffer.
  TROV_ASSERT(uint32_t(out_args.numInSamples) % current_frame_.num_channels_ == 0);
  current_frame_.consume_samples(
    uint32_t(out_args.numInSamples) / current_frame_.num_channels_);
  if(current_frame_.num_samples_ == 0)
    current_frame_ = input_->next();
  return uint32_t(out_args.numOutBytes);
}

optional_full_sample_t aac_encoder_t::next_sample()
{
  while(current_frame_.num_samples_ != 0)
  {
    TROV_ASSERT(info_.inputChannels == current_frame_.num_channels_);
    uint32_t const size = encode_current_frame();
    if(size != 0)
      return make_sample(size);
  }
  return flush();
}

optional_full_sample_t aac_encoder_t::flush()
{
  if(ended_)
    return {};
  // The library holds at most its delay and one frame: a flush that goes
  // on far beyond that never ends.
  TROV_ASSERT(flushed_units_ <=
              info_.nDelay / info_.frameLength + aac_flush_spare_units);
  AACENC_BufDesc const in_buf{ 0, nullptr, nullptr, nullptr, nullptr };
  AACENC_InArgs const in_args{ -1, 0 };
  AACENC_OutArgs out_args;
  int err;
  encode_call(&in_buf, &in_args, &out_args, err);
  if(err == AACENC_ENCODE_EOF)
    return end();
  if(err != AACENC_OK)
    throw_aac_encoder_error(__PRETTY_FUNCTION__, "err", err);
  if(out_args.numOutBytes == 0)
    return end();
  ++flushed_units_;
  return make_sample(uint32_t(out_args.numOutBytes));
}

optional_full_sample_t aac_encoder_t::end()
{
  ended_ = true;
  mp4_process_context_t const* context = session_->context_;
  if(log_enabled(context, log_level_info))
    context->log_info("audio_encoder_aac: encoded " +
                      std::to_string(sample_count_) + " samples");
  return {};
}

full_sample_t aac_encoder_t::make_sample(uint32_t size)
{
  writer_.reset();
  writer_.write_bytes(out_buffer_.data(), out_buffer_.data() + size);
  unique_buckets_ptr data = buckets_split(buckets_.get(), size);
  mp4_process_context_t const* context = session_->context_;
  if(log_enabled(context, log_level_debug))
    context->log_debug("audio_encoder_aac: sample=" + std::to_string(sample_count_) +
                       " duration= " + std::to_string(info_.frameLength) +
                       " size= " + std::to_string(size));
  ++sample_count_;
  return full_sample_t(info_.frameLength, 0, 1, aac_sample_flags, {},
                       std::move(data), buckets_create());
}

#undef TROV_AAC_ENCODER_CHECK

} // namespace

unique_sample_source_ptr create_aac_encoder(session_ptr session,
                                            unique_filter_ptr input,
                                            audio_sample_entry_t const& target_entry)
{
  return std::make_unique<aac_encoder_t>(std::move(session), std::move(input),
                                         target_entry);
}

} // namespace audio
} // namespace trov
