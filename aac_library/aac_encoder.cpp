// The encoder functions: AAC LC by libavcodec's AAC encoder, raw access
// units from interleaved 16-bit PCM in WAV channel order. HE-AAC and
// HE-AACv2 (object types 5 and 29) and every other object type are refused
// as unsupported parameters. The configuration handed out is the plain
// AudioSpecificConfig of the stream (object type, rate index, channel
// configuration), written here rather than taken from libavcodec.

#include "aac_library_export.h"
#include "aac_library_info.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace trov;

// State behind one encoder handle. Bit rate, sample rate and channel mode outlive a reopening of
// the codec; close_codec resets the rest apart from dirty.
struct trov::AACENCODER
{
  unsigned int bitrate = 0;
  unsigned int samplerate = 0;
  unsigned int channel_mode = 0;
  // Set by each accepted parameter and cleared only when open_codec succeeds, so a failed opening
  // is tried again on the next aacEncEncode.
  bool dirty = true;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // True while packet holds output not yet copied to the caller; no input is taken and no other
  // packet fetched until it is delivered.
  bool packet_ready = false;
  bool draining = false;
  int64_t next_pts = 0;
  std::vector<int16_t> fifo; // interleaved values of the frame being gathered
  AACENC_InfoStruct info{};
};

namespace {

constexpr unsigned int aac_lc = 2;
constexpr unsigned int frame_length = 1024;
// An AAC access unit holds at most 6144 bits per channel.
constexpr unsigned int max_bytes_per_channel = 6144 / 8;

// The position in this table is also the rate index written into the configuration, so the order
// matters: 48000 gives 3, 44100 gives 4.
constexpr unsigned int sampling_frequencies[] = {96000, 88200, 64000, 48000, 44100,
                                                 32000, 24000, 22050, 16000, 12000,
                                                 11025, 8000,  7350};

int sampling_frequency_index(unsigned int rate)
{
  auto const found =
    std::find(std::begin(sampling_frequencies), std::end(sampling_frequencies), rate);
  return found == std::end(sampling_frequencies)
           ? -1
           : int(found - std::begin(sampling_frequencies));
}

// Channel configuration 7 is 7.1: eight channels.
int channel_count(unsigned int channel_mode)
{
  return channel_mode == 7 ? 8 : int(channel_mode);
}

// The default stands for mode 7 alone: aacEncoder_SetParam admits 1 to 7, and open_codec turns
// away the unset 0.
AVChannelLayout channel_layout(unsigned int channel_mode)
{
  switch(channel_mode)
  {
  case 1: return AV_CHANNEL_LAYOUT_MONO;
  case 2: return AV_CHANNEL_LAYOUT_STEREO;
  case 3: return AV_CHANNEL_LAYOUT_SURROUND;
  case 4: return AV_CHANNEL_LAYOUT_4POINT0;
  case 5: return AV_CHANNEL_LAYOUT_5POINT0_BACK;
  case 6: return AV_CHANNEL_LAYOUT_5POINT1_BACK;
  default: return AV_CHANNEL_LAYOUT_7POINT1_WIDE_BACK;
  }
}

// Works from any state, a half-finished opening included, because the libav free functions accept
// null pointers and leave null behind. Samples gathered but not yet encoded are dropped.
void close_codec(HANDLE_AACENCODER self)
{
  avcodec_free_context(&self->context);
  av_frame_free(&self->frame);
  av_packet_free(&self->packet);
  self->packet_ready = false;
  self->draining = false;
  self->next_pts = 0;
  self->fifo.clear();
  self->info = AACENC_InfoStruct{};
}

// AudioSpecificConfig of AAC LC: object type, rate index, channel
// configuration and a GASpecificConfig of three zero bits.
void write_config(HANDLE_AACENCODER self)
{
  // Five bits of object type, four of rate index, four of channel configuration, three zero bits.
  // For 48000 Hz stereo: 2 << 11 | 3 << 7 | 2 << 3 = 0x1190, stored as 0x11 0x90.
  unsigned int const bits = aac_lc << 11 |
                            unsigned(sampling_frequency_index(self->samplerate)) << 7 |
                            self->channel_mode << 3;
  self->info.confBuf[0] = static_cast<unsigned char>(bits >> 8);
  self->info.confBuf[1] = static_cast<unsigned char>(bits & 0xff);
  self->info.confSize = 2;
}

// Replaces any codec in use with one built from the current parameters. If an allocation fails,
// what was obtained stays in the handle and is freed by the next close_codec, whether from another
// opening or from aacEncClose.
int open_codec(HANDLE_AACENCODER self)
{
  close_codec(self);
  if(self->samplerate == 0 || self->channel_mode == 0)
    return AACENC_INVALID_CONFIG;
  AVCodec const* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  self->context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  self->frame = av_frame_alloc();
  self->packet = av_packet_alloc();
  if(self->context == nullptr || self->frame == nullptr || self->packet == nullptr)
    return AACENC_MEMORY_ERROR;
  AVCodecContext& context = *self->context;
  context.sample_rate = int(self->samplerate);
  context.bit_rate = self->bitrate;
  context.sample_fmt = AV_SAMPLE_FMT_FLTP;
  context.ch_layout = channel_layout(self->channel_mode);
  // One tick per sample frame, which lets send_fifo advance the timestamp by nb_samples.
  context.time_base = AVRational{1, int(self->samplerate)};
  context.profile = FF_PROFILE_AAC_LOW;
  context.thread_count = 1;
  // libavcodec's messages go below the process's log level: a broken
  // access unit is the caller's to report.
  context.log_level_offset = AV_LOG_DEBUG;
  // The gathering in encode_input and the reported frameLength both rest on 1024 sample frames, so
  // a codec opened with another frame size is refused.
  if(avcodec_open2(self->context, codec, nullptr) < 0 ||
     context.frame_size != int(frame_length))
  {
    close_codec(self);
    return AACENC_INIT_AAC_ERROR;
  }
  int const channels = channel_count(self->channel_mode);
  AACENC_InfoStruct& info = self->info;
  // Room for the largest access unit: 768 bytes per channel, so 1536 for stereo.
  info.maxOutBufBytes = max_bytes_per_channel * unsigned(channels);
  info.inputChannels = unsigned(channels);
  info.frameLength = frame_length;
  info.nDelay = unsigned(context.initial_padding);
  info.nDelayCore = info.nDelay;
  write_config(self);
  self->fifo.reserve(std::size_t(frame_length) * std::size_t(channels));
  self->dirty = false;
  return AACENC_OK;
}

// The buffer of `identifier` in a descriptor, or -1.
int find_buffer(AACENC_BufDesc const* desc, int identifier)
{
  // Checks the descriptor's arrays before reading them, so a caller that gets an index may use all
  // four at that index. The buffer pointer itself may still be null and is checked where it is
  // used.
  if(desc == nullptr || desc->numBufs < 0 || desc->numBufs > 16 ||
     (desc->numBufs > 0 && (desc->bufs == nullptr || desc->bufferIdentifiers == nullptr ||
                            desc->bufSizes == nullptr || desc->bufElSizes == nullptr)))
    return -1;
  for(int i = 0; i != desc->numBufs; ++i)
    if(desc->bufferIdentifiers[i] == identifier)
      return i;
  return -1;
}

// Hands the packet received to the caller's buffer; too small a buffer
// keeps the packet for a later call with a larger one.
int deliver_packet(HANDLE_AACENCODER self, AACENC_BufDesc const* out_buf, int out,
                   AACENC_OutArgs* out_args)
{
  // All checks come before the copy, so a refusal leaves packet and packet_ready as they were.
  AVPacket const& packet = *self->packet;
  if(packet.size > out_buf->bufSizes[out] || out_buf->bufElSizes[out] != 1 ||
     out_buf->bufs[out] == nullptr)
    return AACENC_ENCODE_ERROR;
  std::memcpy(out_buf->bufs[out], packet.data, std::size_t(packet.size));
  out_args->numOutBytes = packet.size;
  av_packet_unref(self->packet);
  self->packet_ready = false;
  return AACENC_OK;
}

// Fetches an encoded packet when libavcodec has one: AACENC_OK with or
// without one, AACENC_ENCODE_EOF at the end, else an error.
int receive_packet(HANDLE_AACENCODER self)
{
  // Call only while packet_ready is false: avcodec_receive_packet first releases what the packet
  // holds, and an undelivered access unit would be lost.
  int const result = avcodec_receive_packet(self->context, self->packet);
  if(result == 0)
    self->packet_ready = true;
  else if(result == AVERROR_EOF)
    return AACENC_ENCODE_EOF;
  else if(result != AVERROR(EAGAIN))
    return AACENC_ENCODE_ERROR;
  return AACENC_OK;
}

// Encodes the gathered values as one frame (the last one may be short).
int send_fifo(HANDLE_AACENCODER self)
{
  // Splits the interleaved values into one float plane per channel, dividing by 32768 so that
  // -32768 becomes -1.0. The frame's earlier buffers are released first and new ones allocated,
  // since the encoder may still hold references to the old ones.
  int const channels = int(self->info.inputChannels);
  AVFrame& frame = *self->frame;
  av_frame_unref(&frame);
  frame.nb_samples = int(self->fifo.size()) / channels;
  frame.format = AV_SAMPLE_FMT_FLTP;
  frame.sample_rate = int(self->samplerate);
  if(av_channel_layout_copy(&frame.ch_layout, &self->context->ch_layout) < 0 ||
     av_frame_get_buffer(&frame, 0) < 0)
    return AACENC_MEMORY_ERROR;
  for(int c = 0; c != channels; ++c)
  {
    auto* plane = reinterpret_cast<float*>(frame.extended_data[c]);
    for(int s = 0; s != frame.nb_samples; ++s)
      plane[s] = float(self->fifo[std::size_t(s * channels + c)]) / 32768.0f;
  }
  // Timestamps count sample frames, not values: a full stereo frame of 2048 values moves next_pts
  // on by 1024.
  frame.pts = self->next_pts;
  self->next_pts += frame.nb_samples;
  self->fifo.clear();
  return avcodec_send_frame(self->context, &frame) < 0 ? AACENC_ENCODE_ERROR : AACENC_OK;
}

// numInSamples -1: what is gathered goes out, then the rest of the encoder.
int encode_end(HANDLE_AACENCODER self)
{
  // The short last frame and the null frame that starts the flush are sent only on the first end
  // call. Each call then fetches at most one packet, so the caller repeats it until
  // AACENC_ENCODE_EOF.
  if(!self->draining)
  {
    self->draining = true;
    if(!self->fifo.empty() && send_fifo(self) != AACENC_OK)
      return AACENC_ENCODE_ERROR;
    if(avcodec_send_frame(self->context, nullptr) < 0)
      return AACENC_ENCODE_ERROR;
  }
  return receive_packet(self);
}

// Takes what fits of the input into the frame being gathered and encodes
// the frame once it is whole.
int encode_input(HANDLE_AACENCODER self, AACENC_BufDesc const* in_buf,
                 AACENC_InArgs const* in_args, AACENC_OutArgs* out_args)
{
  // After the flush has begun libavcodec takes no more frames; audio is accepted again only once
  // the codec has been reopened.
  if(self->draining)
    return AACENC_ENCODE_ERROR;
  int const in = find_buffer(in_buf, IN_AUDIO_DATA);
  int const given = in_args->numInSamples;
  // numInSamples counts 16-bit values over all channels while bufSizes is in bytes, hence the
  // division by 2. With no samples given, the input buffer may be absent.
  if(given < 0 || (given > 0 && (in < 0 || in_buf->bufElSizes[in] != 2 ||
                                 in_buf->bufs[in] == nullptr ||
                                 in_buf->bufSizes[in] / 2 < given)))
    return AACENC_ENCODE_ERROR;
  // The fifo never grows past one frame. For stereo, whole is 2048: with 2000 values gathered and
  // 500 given, 48 are taken and reported, and the caller must offer the other 452 again.
  std::size_t const whole = std::size_t(frame_length) * self->info.inputChannels;
  std::size_t const taken = std::min(std::size_t(given), whole - self->fifo.size());
  if(taken != 0)
  {
    auto const* values = static_cast<int16_t const*>(in_buf->bufs[in]);
    self->fifo.insert(self->fifo.end(), values, values + taken);
  }
  out_args->numInSamples = int(taken);
  if(self->fifo.size() == whole)
  {
    int const sent = send_fifo(self);
    if(sent != AACENC_OK)
      return sent;
  }
  return receive_packet(self);
}

} // namespace

QUILLON_AAC_EXPORT int aacEncGetLibInfo(LIB_INFO* info)
{
  return quillon_aac::fill_lib_info(info, "quillon AAC encoder") ? AACENC_OK
                                                                  : AACENC_INVALID_HANDLE;
}

// Only allocates the handle. The codec is opened by the first aacEncEncode, once the parameters
// are known.
QUILLON_AAC_EXPORT int aacEncOpen(HANDLE_AACENCODER* encoder, unsigned int modules,
                                  unsigned int max_channels)
{
  (void)modules;
  (void)max_channels;
  if(encoder == nullptr)
    return AACENC_INVALID_HANDLE;
  *encoder = new(std::nothrow) AACENCODER;
  return *encoder != nullptr ? AACENC_OK : AACENC_MEMORY_ERROR;
}

QUILLON_AAC_EXPORT int aacEncClose(HANDLE_AACENCODER* encoder)
{
  if(encoder == nullptr)
    return AACENC_INVALID_HANDLE;
  // The caller's handle is set to null, so closing it a second time does nothing and still returns
  // AACENC_OK.
  if(*encoder != nullptr)
  {
    close_codec(*encoder);
    delete *encoder;
    *encoder = nullptr;
  }
  return AACENC_OK;
}

QUILLON_AAC_EXPORT int aacEncoder_SetParam(HANDLE_AACENCODER encoder, int param,
                                           unsigned int value)
{
  if(encoder == nullptr)
    return AACENC_INVALID_HANDLE;
  bool accepted = true;
  // Only bit rate, sample rate and channel mode are stored. The other parameters are compared with
  // the values this encoder can work with, and a refused value changes nothing.
  switch(param)
  {
  case AACENC_AOT: accepted = value == aac_lc; break;
  case AACENC_BITRATE: encoder->bitrate = value; break;
  case AACENC_BITRATEMODE: accepted = value == 0; break;
  case AACENC_SAMPLERATE:
    accepted = sampling_frequency_index(value) >= 0;
    if(accepted)
      encoder->samplerate = value;
    break;
  case AACENC_CHANNELMODE:
    accepted = value >= 1 && value <= 7;
    if(accepted)
      encoder->channel_mode = value;
    break;
  case AACENC_CHANNELORDER: accepted = value == 1; break;
  case AACENC_AFTERBURNER: accepted = value <= 1; break;
  case AACENC_TRANSMUX: accepted = value == TT_MP4_RAW; break;
  case AACENC_SIGNALING_MODE: accepted = value <= 2; break;
  case AACENC_TPSUBFRAMES: accepted = value == 1; break;
  case AACENC_PROTECTION:
  case AACENC_ANCILLARY_BITRATE:
  case AACENC_METADATA_MODE: accepted = value == 0; break;
  default: accepted = false; break;
  }
  if(!accepted)
    return AACENC_UNSUPPORTED_PARAMETER;
  // Even an accepted value equal to the old one forces a reopening, which discards gathered
  // samples and a waiting packet. Set parameters before feeding audio.
  encoder->dirty = true;
  return AACENC_OK;
}

QUILLON_AAC_EXPORT int aacEncEncode(HANDLE_AACENCODER encoder, AACENC_BufDesc const* in_buf,
                                    AACENC_BufDesc const* out_buf,
                                    AACENC_InArgs const* in_args, AACENC_OutArgs* out_args)
{
  if(encoder == nullptr)
    return AACENC_INVALID_HANDLE;
  // Comes before the argument checks so that a call with four null pointers can open the codec,
  // after which aacEncInfo has something to report.
  if(encoder->dirty)
  {
    int const opened = open_codec(encoder);
    if(opened != AACENC_OK)
      return opened;
  }
  if(in_buf == nullptr && out_buf == nullptr && in_args == nullptr && out_args == nullptr)
    return AACENC_OK;
  int const out = find_buffer(out_buf, OUT_BITSTREAM_DATA);
  if(in_args == nullptr || out_args == nullptr || out < 0)
    return AACENC_ENCODE_ERROR;
  *out_args = AACENC_OutArgs{};
  int result = AACENC_OK;
  // A packet kept from an earlier call goes out first. The input is then left untouched and
  // numInSamples stays 0, so the caller must pass the same samples again.
  if(!encoder->packet_ready)
    result = in_args->numInSamples == -1 ? encode_end(encoder)
                                          : encode_input(encoder, in_buf, in_args, out_args);
  if(result != AACENC_OK || !encoder->packet_ready)
    return result;
  return deliver_packet(encoder, out_buf, out, out_args);
}

QUILLON_AAC_EXPORT int aacEncInfo(HANDLE_AACENCODER encoder, AACENC_InfoStruct* info)
{
  if(encoder == nullptr || info == nullptr)
    return AACENC_INVALID_HANDLE;
  // Until an aacEncEncode has applied the latest parameters, the stored info is empty or describes
  // the previous settings.
  if(encoder->dirty || encoder->context == nullptr)
    return AACENC_INVALID_CONFIG;
  *info = encoder->info;
  // Counted in values over all channels, not sample frames.
  info->inBufFillLevel = unsigned(encoder->fifo.size());
  return AACENC_OK;
}
