/*
 * Turns SDK status codes into readable text, log levels and exceptions. The text comes from one
 * constant table, which both the public lookup and the throwing helper use, so a log line and an
 * exception word the same status alike. The two checks differ only in whether a warning counts as
 * failure. Nothing here keeps state between calls.
 */
#include "transcode/mfx_status.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"

#include <string>

namespace trov {

namespace {

struct mfx_status_text_t
{
  mfxStatus status;
  char const* text;
};

// The SDK's status values with their texts; the SDK leaves the gaps
// unassigned.
constexpr mfx_status_text_t mfx_status_texts[] = {
  { MFX_ERR_NONE, "success" },
  { MFX_ERR_UNKNOWN, "unknown error" },
  { MFX_ERR_NULL_PTR, "null pointer" },
  { MFX_ERR_UNSUPPORTED, "undeveloped feature" },
  { MFX_ERR_MEMORY_ALLOC, "failed to allocate memory" },
  { MFX_ERR_NOT_ENOUGH_BUFFER, "insufficient buffer at input/output" },
  { MFX_ERR_INVALID_HANDLE, "invalid handle" },
  { MFX_ERR_LOCK_MEMORY, "failed to lock the memory block" },
  { MFX_ERR_NOT_INITIALIZED, "member function called before initialization" },
  { MFX_ERR_NOT_FOUND, "the specified object is not found" },
  { MFX_ERR_MORE_DATA, "expect more data at input" },
  { MFX_ERR_MORE_SURFACE, "expect more surface at output" },
  { MFX_ERR_ABORTED, "operation aborted" },
  { MFX_ERR_DEVICE_LOST, "lose the HW acceleration device" },
  { MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, "incompatible video parameters (error)" },
  { MFX_ERR_INVALID_VIDEO_PARAM, "invalid video parameters" },
  { MFX_ERR_UNDEFINED_BEHAVIOR, "undefined behavior" },
  { MFX_ERR_DEVICE_FAILED, "device operation failure" },
  { MFX_ERR_MORE_BITSTREAM, "expect more bitstream buffers at output" },
  { MFX_ERR_INCOMPATIBLE_AUDIO_PARAM, "incompatible audio parameters" },
  { MFX_ERR_INVALID_AUDIO_PARAM, "invalid audio parameters" },
  { MFX_ERR_GPU_HANG, "device operation failure caused by GPU hang" },
  { MFX_ERR_REALLOC_SURFACE, "bigger output surface required" },
  { MFX_ERR_MORE_DATA_SUBMIT_TASK,
    "return MFX_ERR_MORE_DATA but submit internal asynchronous task" },
  { MFX_WRN_IN_EXECUTION,
    "the previous asynchrous operation is in execution (warning)" },
  { MFX_WRN_DEVICE_BUSY, "hardware device is busy (warning)" },
  { MFX_WRN_VIDEO_PARAM_CHANGED,
    "the video parameters are changed during decoding (warning)" },
  { MFX_WRN_PARTIAL_ACCELERATION, "partial hardware acceleration (warning)" },
  { MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, "incompatible video parameters (warning)" },
  { MFX_WRN_VALUE_NOT_CHANGED,
    "the value is saturated based on its valid range (warning)" },
  { MFX_WRN_OUT_OF_RANGE, "the value is out of valid range (warning)" },
  { MFX_TASK_WORKING, "there is some more work to do" },
  { MFX_TASK_BUSY, "task is waiting for resources" },
  { MFX_WRN_FILTER_SKIPPED, "one of requested filters has been skipped (warning)" },
  { MFX_WRN_INCOMPATIBLE_AUDIO_PARAM, "incompatible audio parameters (warning)" },
};

// Builds "message: status text", so `message` must not be null: a std::string is made from it.
[[noreturn]] void throw_mfx_status(mfxStatus status, char const* message)
{
  throw exception(TROV_500, std::string(message) + ": " + mfx_status_string(status));
}

} // namespace

// Searches the table from the top and returns the first match. A value without a row still gives a
// usable text that keeps its number: 12345 becomes "invalid error code (12345)".
std::string mfx_status_string(mfxStatus status)
{
  for(mfx_status_text_t const& row : mfx_status_texts)
    if(row.status == status)
      return row.text;
  return "invalid error code (" + std::to_string(static_cast<int>(status)) + ")";
}

// Statuses that belong to normal streaming, such as a request for more input or another surface,
// are ranked low, although some of them are negative and would otherwise count as errors.
int mfx_status_log_level(mfxStatus status)
{
  switch(status)
  {
  case MFX_ERR_NONE:
    // Success has no log level of its own; callers must expect this -1.
    return -1;
  case MFX_WRN_DEVICE_BUSY:
  case MFX_ERR_MORE_SURFACE:
    return log_level_debug;
  case MFX_ERR_MORE_DATA:
    return log_level_trace;
  default:
    // The SDK makes errors negative and warnings positive; zero was handled above.
    return status < 0 ? log_level_error : log_level_warning;
  }
}

// The strict check: warnings throw too, so MFX_WRN_DEVICE_BUSY ends in an exception here.
void mfx_check_status(mfxStatus status, char const* message)
{
  if(status != MFX_ERR_NONE)
    throw_mfx_status(status, message);
}

// Lets warnings pass, as they are above MFX_ERR_NONE. MFX_ERR_MORE_DATA and MFX_ERR_MORE_SURFACE
// are negative and do throw, so a caller that expects them must handle them first.
void mfx_check_error(mfxStatus status, char const* message)
{
  if(status < MFX_ERR_NONE)
    throw_mfx_status(status, message);
}

} // namespace trov
