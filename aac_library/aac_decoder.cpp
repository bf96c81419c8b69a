// The decoder functions: raw access units configured by an
// AudioSpecificConfig, decoded by libavcodec's AAC decoder into 16-bit PCM
// of the channel count asked for.

#include "aac_channel_mix.h"
#include "aac_library_export.h"
#include "aac_library_info.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace trov;

struct trov::AAC_DECODER_INSTANCE
{
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<uint8_t> access_unit; // with libavcodec's zeroed padding
  bool pending = false;
  CStreamInfo info{};
  int min_channels = -1;
  int max_channels = -1;
  int conceal_method = 1;
};

namespace {

// An access unit of AAC holds at most 6144 bits per channel, and a stream at
// most 48 channels: anything larger is not an access unit.
constexpr unsigned int max_access_unit_size = 6144 / 8 * 48;

// Configurations are a few bytes; a program configuration element with
// every element and comment fits well below this.
constexpr unsigned int max_config_size = 1024;

// The decoded sample frames of one access unit (HE-AAC: 2048).
constexpr int max_frame_size = 4096;

void release_decoder(HANDLE_AACDECODER self)
{
  avcodec_free_context(&self->context);
}

// The channel count the configuration gives: parametric stereo (HE-AACv2)
// is two channels whatever the core's configuration says; 0 when the
// layout comes only with the stream.
int configured_channels(AVCodecContext const& context)
{
  if(context.profile == FF_PROFILE_AAC_HE_V2)
    return 2;
  return context.ch_layout.nb_channels;
}

// The channel count before clamping: the configuration's, else the decoded.
int output_channels(HANDLE_AACDECODER self, int decoded)
{
  int const configured = configured_channels(*self->context);
  int channels = configured > 0 ? configured : decoded;
  if(self->max_channels > 0 && channels > self->max_channels)
    channels = self->max_channels;
  if(self->min_channels > 0 && channels < self->min_channels)
    channels = self->min_channels;
  return channels;
}

// A frame of silence in place of an access unit that did not decode.
int conceal_frame(HANDLE_AACDECODER self, int16_t* out, int room)
{
  CStreamInfo& info = self->info;
  int const samples = info.frameSize > 0           ? info.frameSize
                      : info.aacSamplesPerFrame > 0 ? info.aacSamplesPerFrame
                                                    : 1024;
  int const channels = output_channels(self, 1);
  if(self->conceal_method == 0)
    return AAC_DEC_PARSE_ERROR;
  if(samples * channels > room)
    return AAC_DEC_UNKNOWN;
  std::memset(out, 0, sizeof(int16_t) * std::size_t(samples) * std::size_t(channels));
  info.frameSize = samples;
  info.numChannels = channels;
  ++info.numLostAccessUnits;
  return AAC_DEC_OK;
}

// Decodes the access unit held into `out`; the library's error code.
int decode_pending(HANDLE_AACDECODER self, int16_t* out, int room)
{
  // An empty packet would tell libavcodec the end of the stream.
  if(self->access_unit.size() == AV_INPUT_BUFFER_PADDING_SIZE)
    return conceal_frame(self, out, room);
  self->packet->data = self->access_unit.data();
  self->packet->size = int(self->access_unit.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  int result = avcodec_send_packet(self->context, self->packet);
  av_packet_unref(self->packet);
  if(result < 0)
    return conceal_frame(self, out, room);
  result = avcodec_receive_frame(self->context, self->frame);
  if(result == AVERROR(EAGAIN))
  {
    self->info.frameSize = 0;
    return AAC_DEC_OK;
  }
  if(result < 0)
    return conceal_frame(self, out, room);
  AVFrame const& frame = *self->frame;
  int const channels = output_channels(self, frame.ch_layout.nb_channels);
  int code = AAC_DEC_OK;
  if(frame.format != AV_SAMPLE_FMT_FLTP || frame.nb_samples > max_frame_size ||
     frame.ch_layout.nb_channels <= 0)
    code = AAC_DEC_UNKNOWN;
  else if(frame.nb_samples * channels > room)
    code = AAC_DEC_UNKNOWN;
  else
  {
    quillon_aac::mix_to_pcm(reinterpret_cast<float const* const*>(frame.extended_data),
                            frame.ch_layout, frame.nb_samples, channels, out);
    self->info.frameSize = frame.nb_samples;
    self->info.numChannels = channels;
    self->info.sampleRate = frame.sample_rate;
  }
  av_frame_unref(self->frame);
  return code;
}

} // namespace

QUILLON_AAC_EXPORT int aacDecoder_GetLibInfo(LIB_INFO* info)
{
  return quillon_aac::fill_lib_info(info, "quillon AAC decoder") ? AAC_DEC_OK
                                                                  : AAC_DEC_UNKNOWN;
}

QUILLON_AAC_EXPORT HANDLE_AACDECODER aacDecoder_Open(int transport_format,
                                                     unsigned int layers)
{
  if(transport_format != TT_MP4_RAW || layers != 1)
    return nullptr;
  auto* self = new(std::nothrow) AAC_DECODER_INSTANCE;
  if(self == nullptr)
    return nullptr;
  self->packet = av_packet_alloc();
  self->frame = av_frame_alloc();
  if(self->packet == nullptr || self->frame == nullptr)
  {
    av_packet_free(&self->packet);
    av_frame_free(&self->frame);
    delete self;
    return nullptr;
  }
  return self;
}

QUILLON_AAC_EXPORT CStreamInfo* aacDecoder_GetStreamInfo(HANDLE_AACDECODER self)
{
  return self != nullptr ? &self->info : nullptr;
}

QUILLON_AAC_EXPORT void aacDecoder_Close(HANDLE_AACDECODER self)
{
  if(self == nullptr)
    return;
  release_decoder(self);
  av_packet_free(&self->packet);
  av_frame_free(&self->frame);
  delete self;
}

QUILLON_AAC_EXPORT int aacDecoder_ConfigRaw(HANDLE_AACDECODER self, unsigned char* conf[],
                                            unsigned int const length[])
{
  if(self == nullptr || conf == nullptr || length == nullptr)
    return AAC_DEC_INVALID_HANDLE;
  if(conf[0] == nullptr || length[0] == 0 || length[0] > max_config_size)
    return AAC_DEC_UNSUPPORTED_FORMAT;
  release_decoder(self);
  self->pending = false;
  self->info = CStreamInfo{};
  AVCodec const* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  self->context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if(self->context == nullptr)
    return AAC_DEC_OUT_OF_MEMORY;
  self->context->extradata =
    static_cast<uint8_t*>(av_mallocz(length[0] + AV_INPUT_BUFFER_PADDING_SIZE));
  if(self->context->extradata == nullptr)
    return AAC_DEC_OUT_OF_MEMORY;
  std::memcpy(self->context->extradata, conf[0], length[0]);
  self->context->extradata_size = int(length[0]);
  self->context->thread_count = 1;
  // libavcodec's messages go below the process's log level: a broken
  // access unit is the caller's to report.
  self->context->log_level_offset = AV_LOG_DEBUG;
  if(avcodec_open2(self->context, codec, nullptr) < 0)
  {
    release_decoder(self);
    return AAC_DEC_UNSUPPORTED_FORMAT;
  }
  CStreamInfo& info = self->info;
  info.sampleRate = self->context->sample_rate;
  info.numChannels = configured_channels(*self->context);
  info.aot = self->context->profile >= 0 ? self->context->profile + 1 : 0;
  info.aacSamplesPerFrame = self->context->frame_size > 0 ? self->context->frame_size : 1024;
  info.aacSampleRate = self->context->sample_rate;
  info.outputDelay = 0;
  return AAC_DEC_OK;
}

QUILLON_AAC_EXPORT int aacDecoder_Fill(HANDLE_AACDECODER self, unsigned char* buffer[],
                                       unsigned int const buffer_size[],
                                       unsigned int* bytes_valid)
{
  if(self == nullptr || buffer == nullptr || buffer_size == nullptr ||
     bytes_valid == nullptr)
    return AAC_DEC_INVALID_HANDLE;
  unsigned int const valid = *bytes_valid;
  if(valid > buffer_size[0] || (valid != 0 && buffer[0] == nullptr))
    return AAC_DEC_INVALID_HANDLE;
  // One access unit at a time: the next is taken once this one is decoded.
  // An empty one stands for a lost access unit.
  if(self->pending)
    return AAC_DEC_OK;
  if(valid > max_access_unit_size)
    return AAC_DEC_UNSUPPORTED_FORMAT;
  unsigned char const* data = valid != 0 ? buffer[0] + (buffer_size[0] - valid) : nullptr;
  self->access_unit.assign(valid + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  if(valid != 0)
    std::memcpy(self->access_unit.data(), data, valid);
  self->pending = true;
  *bytes_valid = 0;
  return AAC_DEC_OK;
}

QUILLON_AAC_EXPORT int aacDecoder_DecodeFrame(HANDLE_AACDECODER self, int16_t* time_data,
                                              int time_data_size, unsigned int flags)
{
  (void)flags; // libavcodec's AAC decoder holds nothing back to flush
  if(self == nullptr || time_data == nullptr)
    return AAC_DEC_INVALID_HANDLE;
  if(self->context == nullptr)
    return AAC_DEC_UNSUPPORTED_FORMAT;
  if(!self->pending)
    return AAC_DEC_NOT_ENOUGH_BITS;
  self->pending = false;
  return decode_pending(self, time_data, time_data_size);
}

QUILLON_AAC_EXPORT int aacDecoder_SetParam(HANDLE_AACDECODER self, int param, int value)
{
  if(self == nullptr)
    return AAC_DEC_INVALID_HANDLE;
  switch(param)
  {
  case AAC_PCM_MIN_OUTPUT_CHANNELS:
  case AAC_PCM_MAX_OUTPUT_CHANNELS:
    if(value != -1 && (value < 1 || value > 8))
      return AAC_DEC_UNKNOWN;
    (param == AAC_PCM_MIN_OUTPUT_CHANNELS ? self->min_channels : self->max_channels) = value;
    return AAC_DEC_OK;
  case AAC_CONCEAL_METHOD:
    if(value < 0 || value > 2)
      return AAC_DEC_UNKNOWN;
    self->conceal_method = value;
    return AAC_DEC_OK;
  default:
    return AAC_DEC_UNKNOWN;
  }
}
