/* A stand-in for the AAC library's encoder side, under the library's own
   name in a folder of its own, beside the test program that drives it: the
   program scripts which call fails with which code, the delay and the
   configuration it reports and how its flush ends, and reads back what the
   encoder stage asked of it. Its records follow the library's interface
   (src/transcode/aac_library_api.h). */

#include <stdint.h>
#include <string.h>

typedef struct
{
  char const* title;
  char const* build_date;
  char const* build_time;
  int module_id;
  int version;
  unsigned int flags;
  char versionStr[32];
} LIB_INFO;

typedef struct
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
} AACENC_InfoStruct;

typedef struct
{
  int numBufs;
  void** bufs;
  int* bufferIdentifiers;
  int* bufSizes;
  int* bufElSizes;
} AACENC_BufDesc;

typedef struct
{
  int numInSamples;
  int numAncBytes;
} AACENC_InArgs;

typedef struct
{
  int numOutBytes;
  int numInSamples;
  int numAncBytes;
  int bitResState;
} AACENC_OutArgs;

/* The calls a script can make fail. */
enum
{
  stub_fail_none,
  stub_fail_lib_info,
  stub_fail_open,
  stub_fail_set_param,
  stub_fail_apply,
  stub_fail_info,
  stub_fail_encode,
  stub_fail_flush
};

/* Must match the test's copy. */
struct aac_encoder_stub_script
{
  int fail_call;
  int fail_param; /* with stub_fail_set_param */
  int error;
  unsigned int delay;
  unsigned int conf_size;
  unsigned char conf[64];
  unsigned int input_channels;
  unsigned int frame_length;
  int flush_units;   /* access units the flush hands out */
  int flush_eof;     /* then AACENC_ENCODE_EOF (1) or no bytes (0) */
};

struct aac_encoder_stub_record
{
  int opens;
  int closes;
  int param_count;
  int params[32][2];
  int flush_calls;
  int encode_calls;
};

static struct aac_encoder_stub_script script;
static struct aac_encoder_stub_record record;
static int handle_storage;
static unsigned int held_values;
static int flushed;

void aac_encoder_stub_set(struct aac_encoder_stub_script const* new_script)
{
  script = *new_script;
  memset(&record, 0, sizeof record);
  held_values = 0;
  flushed = 0;
}

struct aac_encoder_stub_record const* aac_encoder_stub_get(void)
{
  return &record;
}

static int fails(int call)
{
  return script.fail_call == call ? script.error : 0;
}

int aacEncGetLibInfo(LIB_INFO* info)
{
  info[0].title = "stub encoder";
  strcpy(info[0].versionStr, "1.2.3");
  info[2].title = "stub transport";
  strcpy(info[2].versionStr, "4.5");
  return fails(stub_fail_lib_info);
}

int aacEncOpen(void** encoder, unsigned int modules, unsigned int max_channels)
{
  if(modules != 0 || max_channels != 0)
    return 0x23;
  if(fails(stub_fail_open))
    return script.error;
  ++record.opens;
  *encoder = &handle_storage;
  return 0;
}

int aacEncClose(void** encoder)
{
  if(*encoder == &handle_storage)
    ++record.closes;
  *encoder = 0;
  return 0;
}

int aacEncoder_SetParam(void* encoder, int param, unsigned int value)
{
  (void)encoder;
  if(record.param_count < 32)
  {
    record.params[record.param_count][0] = param;
    record.params[record.param_count][1] = (int)value;
    ++record.param_count;
  }
  if(script.fail_call == stub_fail_set_param && script.fail_param == param)
    return script.error;
  return 0;
}

int aacEncInfo(void* encoder, AACENC_InfoStruct* info)
{
  (void)encoder;
  memset(info, 0, sizeof *info);
  info->maxOutBufBytes = 64;
  info->inputChannels = script.input_channels;
  info->frameLength = script.frame_length;
  info->nDelay = script.delay;
  info->nDelayCore = script.delay / 2;
  info->confSize = script.conf_size;
  memcpy(info->confBuf, script.conf, sizeof script.conf);
  return fails(stub_fail_info);
}

/* An access unit of 5 bytes: its number, then 0xaa. */
static int write_unit(AACENC_BufDesc const* out_buf, int number)
{
  unsigned char* out = (unsigned char*)out_buf->bufs[0];
  out[0] = (unsigned char)number;
  memset(out + 1, 0xaa, 4);
  return 5;
}

int aacEncEncode(void* encoder, AACENC_BufDesc const* in_buf,
                 AACENC_BufDesc const* out_buf, AACENC_InArgs const* in_args,
                 AACENC_OutArgs* out_args)
{
  unsigned int frame_values = script.frame_length * script.input_channels;
  (void)encoder;
  if(in_buf == 0)
    return fails(stub_fail_apply);
  ++record.encode_calls;
  if(in_args->numInSamples < 0)
  {
    ++record.flush_calls;
    if(fails(stub_fail_flush))
      return script.error;
    if(flushed < script.flush_units)
    {
      out_args->numOutBytes = write_unit(out_buf, 100 + flushed);
      ++flushed;
      return 0;
    }
    out_args->numOutBytes = 0;
    return script.flush_eof ? 0x80 : 0;
  }
  if(fails(stub_fail_encode))
    return script.error;
  /* Takes at most what completes a frame; a complete frame gives a unit. */
  {
    unsigned int take = frame_values - held_values;
    if((unsigned int)in_args->numInSamples < take)
      take = (unsigned int)in_args->numInSamples;
    held_values += take;
    out_args->numInSamples = (int)take;
    out_args->numOutBytes = 0;
    if(held_values == frame_values)
    {
      held_values = 0;
      out_args->numOutBytes = write_unit(out_buf, record.encode_calls);
    }
  }
  return 0;
}
