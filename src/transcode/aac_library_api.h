#ifndef QUILLON_TRANSCODE_AAC_LIBRARY_API_H
#define QUILLON_TRANSCODE_AAC_LIBRARY_API_H

// The AAC codec library, bound by function name at run time: the project's
// own libquillon_aac.so (aac_library/), built and installed beside the
// module. This header is its whole interface: the records and codes below
// are shared by the library, which includes this file, and by the decoder
// and encoder stages that bind it. The names follow the calls the stages
// make; every function has C linkage and plain C records.
//
// The library is found only beside the binary that holds this code (the
// module, or a test program): never through configuration or a request.

#include "transcode/dynamic_library.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// The library's file name, fixed here.
constexpr char const aac_library_name[] = "libquillon_aac.so";

/// The full path of aac_library_name in the folder of the binary that holds
/// this code (found with dladdr on one of our own functions).
std::string aac_library_path();

// ---------------------------------------------------------------------------
// Common records

/// Number of LIB_INFO records the GetLibInfo functions are given.
constexpr int aac_lib_info_count = 39;

/// One library's description. GetLibInfo fills the first record whose title
/// is null and leaves the others alone.
struct LIB_INFO
{
  char const* title;
  char const* build_date;
  char const* build_time;
  int module_id;
  int version;
  unsigned int flags;
  char versionStr[32];
};

// ---------------------------------------------------------------------------
// Decoder

struct AAC_DECODER_INSTANCE;
using HANDLE_AACDECODER = AAC_DECODER_INSTANCE*;

/// Transport formats of aacDecoder_Open: only raw access units.
enum : int
{
  TT_MP4_RAW = 0
};

/// aacDecoder_SetParam parameters.
enum : int
{
  AAC_PCM_MIN_OUTPUT_CHANNELS = 0x11,
  AAC_PCM_MAX_OUTPUT_CHANNELS = 0x12,
  AAC_CONCEAL_METHOD = 0x100
};

/// aacDecoder_DecodeFrame flags.
enum : unsigned int
{
  AACDEC_CONCEAL = 1,
  AACDEC_FLUSH = 2
};

/// AAC_DECODER_ERROR codes the library returns.
enum : int
{
  AAC_DEC_OK = 0x0000,
  AAC_DEC_OUT_OF_MEMORY = 0x0002,
  AAC_DEC_UNKNOWN = 0x0005,
  AAC_DEC_TRANSPORT_SYNC_ERROR = 0x1001,
  AAC_DEC_NOT_ENOUGH_BITS = 0x1002,
  AAC_DEC_INVALID_HANDLE = 0x2001,
  AAC_DEC_UNSUPPORTED_AOT = 0x2002,
  AAC_DEC_UNSUPPORTED_FORMAT = 0x2003,
  AAC_DEC_UNSUPPORTED_ER_FORMAT = 0x2005,
  AAC_DEC_UNSUPPORTED_EPCONFIG = 0x2006,
  AAC_DEC_UNSUPPORTED_MULTILAYER = 0x2007,
  AAC_DEC_UNSUPPORTED_SAMPLINGRATE = 0x2008,
  AAC_DEC_UNSUPPORTED_SBA = 0x200A,
  AAC_DEC_NEED_TO_RESTART = 0x200B,
  AAC_DEC_TRANSPORT_ERROR = 0x4001,
  AAC_DEC_PARSE_ERROR = 0x4002,
  AAC_DEC_UNSUPPORTED_EXTENSION_PAYLOAD = 0x4003,
  AAC_DEC_DECODE_FRAME_ERROR = 0x4004,
  AAC_DEC_CRC_ERROR = 0x4005,
  AAC_DEC_INVALID_CODE_BOOK = 0x4006,
  AAC_DEC_UNSUPPORTED_PREDICTION = 0x4007,
  AAC_DEC_UNSUPPORTED_CCE = 0x4008,
  AAC_DEC_UNSUPPORTED_LFE = 0x4009,
  AAC_DEC_UNSUPPORTED_GAIN_CONTROL_DATA = 0x400A,
  AAC_DEC_UNSUPPORTED_SBA_BSAC = 0x400B,
  AAC_DEC_TNS_READ_ERROR = 0x400C,
  AAC_DEC_RVLC_ERROR = 0x400D,
  AAC_DEC_ANC_DATA_ERROR = 0x8001,
  AAC_DEC_TOO_SMALL_ANC_BUFFER = 0x8002,
  AAC_DEC_TOO_MANY_ANC_ELEMENTS = 0x8003
};

/// The text of an AAC_DECODER_ERROR code ("Unkown Error" for codes the
/// library does not define; the range markers give an empty text).
char const* aac_decoder_error_text(int error);

/// What the decoder knows of the stream after a decoded frame.
struct CStreamInfo
{
  int sampleRate;         ///< output sample rate
  int frameSize;          ///< sample frames of the last decoded frame
  int numChannels;        ///< output channels
  int aacSampleRate;      ///< core coder's sample rate
  int aacSamplesPerFrame; ///< core coder's samples per frame
  int aot;                ///< audio object type of the configuration
  int channelConfig;      ///< channel configuration of the configuration
  int outputDelay;        ///< sample frames of delay the output carries
  int numLostAccessUnits; ///< access units concealed so far
};

// ---------------------------------------------------------------------------
// Encoder

struct AACENCODER;
using HANDLE_AACENCODER = AACENCODER*;

/// aacEncoder_SetParam parameters.
enum : int
{
  AACENC_AOT = 0x0100,
  AACENC_BITRATE = 0x0101,
  AACENC_BITRATEMODE = 0x0102,
  AACENC_SAMPLERATE = 0x0103,
  AACENC_CHANNELMODE = 0x0106,
  AACENC_CHANNELORDER = 0x0107,
  AACENC_AFTERBURNER = 0x0200,
  AACENC_TRANSMUX = 0x0300,
  AACENC_SIGNALING_MODE = 0x0302,
  AACENC_TPSUBFRAMES = 0x0303,
  AACENC_PROTECTION = 0x0306,
  AACENC_ANCILLARY_BITRATE = 0x0500,
  AACENC_METADATA_MODE = 0x0600
};

/// AACENC_ERROR codes the library returns.
enum : int
{
  AACENC_OK = 0x00,
  AACENC_INVALID_HANDLE = 0x20,
  AACENC_MEMORY_ERROR = 0x21,
  AACENC_UNSUPPORTED_PARAMETER = 0x22,
  AACENC_INVALID_CONFIG = 0x23,
  AACENC_INIT_ERROR = 0x40,
  AACENC_INIT_AAC_ERROR = 0x41,
  AACENC_INIT_SBR_ERROR = 0x42,
  AACENC_INIT_TP_ERROR = 0x43,
  AACENC_INIT_META_ERROR = 0x44,
  AACENC_ENCODE_ERROR = 0x60,
  AACENC_ENCODE_EOF = 0x80
};

/// The text of an AACENC_ERROR code ("Unkown Error" for other codes).
char const* aac_encoder_error_text(int error);

/// Buffer identifiers of AACENC_BufDesc.
enum : int
{
  IN_AUDIO_DATA = 0,
  OUT_BITSTREAM_DATA = 3
};

/// The configured encoder, filled by aacEncInfo.
struct AACENC_InfoStruct
{
  unsigned int maxOutBufBytes; ///< largest access unit, in bytes
  unsigned int maxAncBytes;
  unsigned int inBufFillLevel; ///< samples held from earlier calls
  unsigned int inputChannels;
  unsigned int frameLength;    ///< sample frames per access unit
  unsigned int nDelay;         ///< sample frames of priming delay
  unsigned int nDelayCore;
  unsigned char confBuf[64];   ///< the AudioSpecificConfig
  unsigned int confSize;
};

/// A set of buffers of one direction.
struct AACENC_BufDesc
{
  int numBufs;
  void** bufs;
  int* bufferIdentifiers;
  int* bufSizes;   ///< in bytes
  int* bufElSizes; ///< bytes per element
};

struct AACENC_InArgs
{
  int numInSamples; ///< 16-bit values given; -1 ends the input
  int numAncBytes;
};

struct AACENC_OutArgs
{
  int numOutBytes;  ///< bytes of the access unit written, 0 for none
  int numInSamples; ///< 16-bit values taken from the input
  int numAncBytes;
  int bitResState;
};

// ---------------------------------------------------------------------------
// The exported functions' types (every one has C linkage in the library)

extern "C" {
using aacDecoder_GetLibInfo_t = int(LIB_INFO* info);
using aacDecoder_Open_t = HANDLE_AACDECODER(int transport_format, unsigned int layers);
using aacDecoder_GetStreamInfo_t = CStreamInfo*(HANDLE_AACDECODER self);
using aacDecoder_Close_t = void(HANDLE_AACDECODER self);
using aacDecoder_ConfigRaw_t = int(HANDLE_AACDECODER self, unsigned char* conf[],
                                   unsigned int const length[]);
using aacDecoder_DecodeFrame_t = int(HANDLE_AACDECODER self, int16_t* time_data,
                                     int time_data_size, unsigned int flags);
using aacDecoder_Fill_t = int(HANDLE_AACDECODER self, unsigned char* buffer[],
                              unsigned int const buffer_size[],
                              unsigned int* bytes_valid);
using aacDecoder_SetParam_t = int(HANDLE_AACDECODER self, int param, int value);

using aacEncGetLibInfo_t = int(LIB_INFO* info);
using aacEncOpen_t = int(HANDLE_AACENCODER* encoder, unsigned int modules,
                         unsigned int max_channels);
using aacEncClose_t = int(HANDLE_AACENCODER* encoder);
using aacEncEncode_t = int(HANDLE_AACENCODER encoder, AACENC_BufDesc const* in_buf,
                           AACENC_BufDesc const* out_buf, AACENC_InArgs const* in_args,
                           AACENC_OutArgs* out_args);
using aacEncInfo_t = int(HANDLE_AACENCODER encoder, AACENC_InfoStruct* info);
using aacEncoder_SetParam_t = int(HANDLE_AACENCODER encoder, int param,
                                  unsigned int value);
}

// ---------------------------------------------------------------------------
// The bound tables

/// One load of the library and the decoder's eight functions, bound in this
/// order; fails as dynamic_library_t does, naming the first one missing.
struct aac_decoder_api_t
{
  aac_decoder_api_t();

  std::unique_ptr<dynamic_library_t> library_;
  aacDecoder_GetLibInfo_t* aacDecoder_GetLibInfo;
  aacDecoder_Open_t* aacDecoder_Open;
  aacDecoder_GetStreamInfo_t* aacDecoder_GetStreamInfo;
  aacDecoder_Close_t* aacDecoder_Close;
  aacDecoder_ConfigRaw_t* aacDecoder_ConfigRaw;
  aacDecoder_DecodeFrame_t* aacDecoder_DecodeFrame;
  aacDecoder_Fill_t* aacDecoder_Fill;
  aacDecoder_SetParam_t* aacDecoder_SetParam;
};

/// One load of the library and the encoder's six functions, bound in this
/// order; fails as dynamic_library_t does, naming the first one missing.
struct aac_encoder_api_t
{
  aac_encoder_api_t();

  std::unique_ptr<dynamic_library_t> library_;
  aacEncGetLibInfo_t* aacEncGetLibInfo;
  aacEncOpen_t* aacEncOpen;
  aacEncClose_t* aacEncClose;
  aacEncEncode_t* aacEncEncode;
  aacEncInfo_t* aacEncInfo;
  aacEncoder_SetParam_t* aacEncoder_SetParam;
};

} // namespace trov

#endif
