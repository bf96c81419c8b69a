/* A stand-in for libquillon_aac.so with the same fourteen functions, whose
   answers a test sets through quillon_aac_fake_set: the stages' error
   roads, and the counts and flags the decoder stage relies on. The test
   programs that use it are built into its folder, where the stages look
   for the library under its real name.

   Settings (quillon_aac_fake_set(name, value)):
   - a function's name: the code it returns (0 by default);
   - "frame_size", "output_delay", "channels": what each decoded frame
     holds (1024, 0, 2 by default); each sample frame's values are the
     running count of sample frames decoded (modulo 32768);
   - "open_null": aacDecoder_Open returns no decoder;
   - "leave_bytes": aacDecoder_Fill leaves that many bytes unread;
   - "n_delay", "frame_length", "input_channels", "max_out", "conf_size",
     "conf_byte0", "conf_byte1": what aacEncInfo tells;
   - "flush_units": access units the encoder hands out after the input
     ended before AACENC_ENCODE_EOF.
   quillon_aac_fake_reset() restores the defaults and clears the records:
   the flags of every aacDecoder_DecodeFrame call and the (param, value)
   pairs of every SetParam call, read with quillon_aac_fake_record. */

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

enum { fake_max_settings = 64, fake_max_records = 4096 };

struct fake_setting
{
  char name[40];
  int value;
};

static struct fake_setting settings[fake_max_settings];
static int setting_count;
static int decode_flags[fake_max_records];
static int decode_count;
static int param_records[fake_max_records][2];
static int param_count;
static int decoded_frames;
static int flushed_units;
static int encoder_buffered;

static int setting(char const* name, int fallback)
{
  for(int i = 0; i != setting_count; ++i)
    if(strcmp(settings[i].name, name) == 0)
      return settings[i].value;
  return fallback;
}

FAKE_EXPORT void quillon_aac_fake_set(char const* name, int value)
{
  for(int i = 0; i != setting_count; ++i)
    if(strcmp(settings[i].name, name) == 0)
    {
      settings[i].value = value;
      return;
    }
  if(setting_count == fake_max_settings)
    return;
  strncpy(settings[setting_count].name, name, sizeof settings[0].name - 1);
  settings[setting_count++].value = value;
}

FAKE_EXPORT void quillon_aac_fake_reset(void)
{
  setting_count = 0;
  decode_count = 0;
  param_count = 0;
  decoded_frames = 0;
  flushed_units = 0;
  encoder_buffered = 0;
}

/* "decode_flags": the flags of call i; "param" and "value": SetParam call
   i; "decode_calls", "param_calls" and "closed" (decoders and encoders
   closed): the counts. */
FAKE_EXPORT int quillon_aac_fake_record(char const* what, int i)
{
  if(strcmp(what, "decode_calls") == 0)
    return decode_count;
  if(strcmp(what, "param_calls") == 0)
    return param_count;
  if(strcmp(what, "closed") == 0)
    return setting("closed", 0);
  if(i < 0 || i >= fake_max_records)
    return -1;
  if(strcmp(what, "decode_flags") == 0)
    return decode_flags[i];
  if(strcmp(what, "param") == 0)
    return param_records[i][0];
  if(strcmp(what, "value") == 0)
    return param_records[i][1];
  return -1;
}

static void record_param(int param, int value)
{
  if(param_count == fake_max_records)
    return;
  param_records[param_count][0] = param;
  param_records[param_count++][1] = value;
}

/* ---- decoder ---- */

struct fake_lib_info
{
  char const* title;
  char const* build_date;
  char const* build_time;
  int module_id;
  int version;
  unsigned int flags;
  char versionStr[32];
};

struct fake_stream_info
{
  int sampleRate;
  int frameSize;
  int numChannels;
  int aacSampleRate;
  int aacSamplesPerFrame;
  int aot;
  int channelConfig;
  int outputDelay;
  int numLostAccessUnits;
};

static int fake_decoder_object;
static struct fake_stream_info stream_info;

static int fill_info(struct fake_lib_info* info, char const* title)
{
  info[0].title = title;
  strcpy(info[0].versionStr, "9.8.7");
  info[2].title = "second part";
  strcpy(info[2].versionStr, "1.0");
  return 0;
}

FAKE_EXPORT int aacDecoder_GetLibInfo(struct fake_lib_info* info)
{
  int const result = setting("aacDecoder_GetLibInfo", 0);
  if(result == 0)
    fill_info(info, "fake decoder");
  return result;
}

FAKE_EXPORT void* aacDecoder_Open(int transport, unsigned int layers)
{
  (void)transport;
  (void)layers;
  return setting("open_null", 0) ? NULL : &fake_decoder_object;
}

FAKE_EXPORT struct fake_stream_info* aacDecoder_GetStreamInfo(void* self)
{
  (void)self;
  return &stream_info;
}

FAKE_EXPORT void aacDecoder_Close(void* self)
{
  (void)self;
  quillon_aac_fake_set("closed", setting("closed", 0) + 1);
}

FAKE_EXPORT int aacDecoder_ConfigRaw(void* self, unsigned char* conf[],
                                     unsigned int const length[])
{
  (void)self;
  (void)conf;
  (void)length;
  return setting("aacDecoder_ConfigRaw", 0);
}

FAKE_EXPORT int aacDecoder_DecodeFrame(void* self, int16_t* out, int size, unsigned int flags)
{
  (void)self;
  if(decode_count != fake_max_records)
    decode_flags[decode_count++] = (int)flags;
  int const result = setting("aacDecoder_DecodeFrame", 0);
  if(result != 0)
    return result;
  int const frames = setting("frame_size", 1024);
  int const channels = setting("channels", 2);
  for(int f = 0; f < frames && (f + 1) * channels <= size; ++f)
  {
    for(int c = 0; c != channels; ++c)
      out[f * channels + c] = (int16_t)(decoded_frames % 32768);
    ++decoded_frames;
  }
  stream_info.frameSize = frames;
  stream_info.outputDelay = setting("output_delay", 0);
  return 0;
}

FAKE_EXPORT int aacDecoder_Fill(void* self, unsigned char* buffer[], unsigned int const size[],
                                unsigned int* valid)
{
  (void)self;
  (void)buffer;
  (void)size;
  int const result = setting("aacDecoder_Fill", 0);
  if(result == 0)
    *valid = (unsigned int)setting("leave_bytes", 0);
  return result;
}

FAKE_EXPORT int aacDecoder_SetParam(void* self, int param, int value)
{
  (void)self;
  record_param(param, value);
  return param == 0x100 ? 0 : setting("aacDecoder_SetParam", 0);
}

/* ---- encoder ---- */

struct fake_enc_info
{
  unsigned int maxOutBufBytes;
  unsigned int maxAncBytes;
  unsigned int inBufFillLevel;
  unsigned int inputChannels;
  unsigned int frameLength;
  unsigned int nDelay;
  unsigned int nDelayCore;
  unsigned char confBuf[64];
  unsigned int confSize;
};

struct fake_buf_desc
{
  int numBufs;
  void** bufs;
  int* bufferIdentifiers;
  int* bufSizes;
  int* bufElSizes;
};

struct fake_in_args
{
  int numInSamples;
  int numAncBytes;
};

struct fake_out_args
{
  int numOutBytes;
  int numInSamples;
  int numAncBytes;
  int bitResState;
};

static int fake_encoder_object;

FAKE_EXPORT int aacEncGetLibInfo(struct fake_lib_info* info)
{
  int const result = setting("aacEncGetLibInfo", 0);
  if(result == 0)
    fill_info(info, "fake encoder");
  return result;
}

FAKE_EXPORT int aacEncOpen(void** encoder, unsigned int modules, unsigned int channels)
{
  (void)modules;
  (void)channels;
  *encoder = &fake_encoder_object;
  return setting("aacEncOpen", 0);
}

FAKE_EXPORT int aacEncClose(void** encoder)
{
  *encoder = NULL;
  quillon_aac_fake_set("closed", setting("closed", 0) + 1);
  return 0;
}

/* Input is taken whole; one access unit of 10 bytes per frame_length
   sample frames gathered. */
FAKE_EXPORT int aacEncEncode(void* encoder, struct fake_buf_desc const* in,
                             struct fake_buf_desc const* out, struct fake_in_args const* in_args,
                             struct fake_out_args* out_args)
{
  (void)encoder;
  (void)in;
  int const result = setting("aacEncEncode", 0);
  if(result != 0 || out_args == NULL)
    return result;
  memset(out_args, 0, sizeof *out_args);
  int const channels = setting("input_channels", 2);
  int const frame = setting("frame_length", 1024) * channels;
  if(in_args->numInSamples == -1)
  {
    if(flushed_units >= setting("flush_units", 0))
      return 0x80;
    ++flushed_units;
  }
  else
  {
    out_args->numInSamples = in_args->numInSamples;
    encoder_buffered += in_args->numInSamples;
    if(encoder_buffered < frame)
      return 0;
    encoder_buffered -= frame;
  }
  out_args->numOutBytes = 10;
  memset(out->bufs[0], 0x21, 10);
  return 0;
}

FAKE_EXPORT int aacEncInfo(void* encoder, struct fake_enc_info* info)
{
  (void)encoder;
  memset(info, 0, sizeof *info);
  info->maxOutBufBytes = (unsigned int)setting("max_out", 1536);
  info->inputChannels = (unsigned int)setting("input_channels", 2);
  info->frameLength = (unsigned int)setting("frame_length", 1024);
  info->nDelay = (unsigned int)setting("n_delay", 1024);
  info->nDelayCore = info->nDelay;
  info->confSize = (unsigned int)setting("conf_size", 2);
  info->confBuf[0] = (unsigned char)setting("conf_byte0", 0x11);
  info->confBuf[1] = (unsigned char)setting("conf_byte1", 0x90);
  return setting("aacEncInfo", 0);
}

FAKE_EXPORT int aacEncoder_SetParam(void* encoder, int param, unsigned int value)
{
  (void)encoder;
  record_param(param, (int)value);
  char name[64];
  snprintf(name, sizeof name, "aacEncoder_SetParam:%d", param);
  return setting(name, setting("aacEncoder_SetParam", 0));
}
