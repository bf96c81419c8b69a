#ifndef QUILLON_TRANSCODE_SAMPLERATE_API_H
#define QUILLON_TRANSCODE_SAMPLERATE_API_H

// libsamplerate, bound by function name at run time (Debian's
// libsamplerate0). Its header is not needed at build time: the few
// declarations below follow the library's stable C interface.

#include "transcode/dynamic_library.h"

#include <memory>

namespace trov {

/// The library's file, fixed here: never taken from configuration.
constexpr char const samplerate_library_name[] = "libsamplerate.so.0";

/// The library's converter types (src_new).
enum samplerate_converter_type_t : int
{
  src_sinc_best_quality = 0,
  src_sinc_medium_quality = 1,
  src_sinc_fastest = 2,
  src_zero_order_hold = 3,
  src_linear = 4
};

/// The library's SRC_DATA record, field for field.
struct src_data_t
{
  float const* data_in;
  float* data_out;
  long input_frames;
  long output_frames;
  long input_frames_used;
  long output_frames_gen;
  int end_of_input;
  double src_ratio;
};

/// The library's opaque converter state.
struct src_state_t;

/// One load of the library and the addresses of the functions the
/// converter calls, bound in this order.
struct samplerate_api_t
{
  /// Loads samplerate_library_name and binds every function; fails as
  /// dynamic_library_t does, naming the first function missing.
  samplerate_api_t();

  std::unique_ptr<dynamic_library_t> library_;
  src_state_t* (*src_new)(int converter_type, int channels, int* error);
  src_state_t* (*src_delete)(src_state_t* state);
  int (*src_process)(src_state_t* state, src_data_t* data);
  char const* (*src_strerror)(int error);
  int (*src_is_valid_ratio)(double ratio);
  void (*src_float_to_short_array)(float const* in, short* out, int length);
  void (*src_short_to_float_array)(short const* in, float* out, int length);
};

} // namespace trov

#endif
