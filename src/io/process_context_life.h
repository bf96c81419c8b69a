#ifndef QUILLON_IO_PROCESS_CONTEXT_LIFE_H
#define QUILLON_IO_PROCESS_CONTEXT_LIFE_H

// The life of a processing context: creating and releasing one (with the
// response chain and handler-io cache it owns), the default callbacks it
// installs (standard-error log and progress writers, key lookups) and the
// standard-error capture. Every caller that runs a request or a test makes
// its context here.

#include "core/cpix_content_key.h"
#include "core/mp4_process_context.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

/// Constructs a processing context in caller-provided memory of
/// sizeof(mp4_process_context_t): zeroes it, stores the global context
/// (which may be null), creates the response chain and the options record,
/// installs the default callbacks (create_handler_io opens resources),
/// creates the handler-io cache bound to the context and records the start
/// time. Allocation failures propagate (std::bad_alloc) after what was
/// already made has been released.
mp4_process_context_t* mp4_process_context_init(
  void* memory, mp4_global_context_t const* global_context);

/// Releases what the context owns, in this order: the handler-io cache with
/// every handler it holds; the standard-error capture (its text is logged
/// first); the key lists while the default lookups are installed; the
/// options record; last the response chain. The memory stays the caller's.
/// Never throws; calling it twice is harmless.
void mp4_process_context_exit(mp4_process_context_t* context) noexcept;

namespace trov {

/// The piece that the standard-error writer prints for one log line: the
/// blanking of a shown progress bar, the level letter (T D I N W E), the
/// elapsed seconds with three decimals ("1.234"), a space, the text and a
/// line feed, then the progress bar again.
std::string format_stderr_log_line(int level, uint64_t elapsed_us,
                                   char const* text,
                                   char const* progress_bar);

/// The default log callback; `data` is the context. Writes lines up to the
/// context's log level to standard error in one write.
void stderr_log_callback(void* data, int level, char const* text);

/// The default progress callback when standard error is a terminal: shows
/// `text` (1 to 79 characters) after a carriage return; a final text ends
/// the line and clears the progress bar.
void stderr_progress_callback(mp4_process_context_t* context,
                              char const* text, bool final);

/// The default variable lookup: knows no variable (length 0, empty text).
std::size_t no_variable_callback(void* data, char const* name,
                                 char const** value);

/// Collects what is written to std::cerr while it is installed on a
/// context; released with the context, the text is logged at debug level
/// and std::cerr gets back its earlier buffer. std::cerr is process-wide, so
/// at most one capture may be installed at a time.
class cerr_capture_t
{
public:
  /// Redirects std::cerr; throws TROV_500 when a capture is already active.
  explicit cerr_capture_t(mp4_process_context_t& context);

  /// Restores std::cerr's earlier buffer (without logging).
  ~cerr_capture_t();

  cerr_capture_t(cerr_capture_t const&) = delete;
  cerr_capture_t& operator=(cerr_capture_t const&) = delete;

  /// Logs "std::cerr: " and the collected text at level 4 when there is
  /// any, then empties the capture.
  void flush();

private:
  mp4_process_context_t& context_;
  std::streambuf* previous_;
  std::ostringstream stream_;
};

/// Installs a standard-error capture on the context (it then owns it);
/// nothing happens when the context already has one.
void install_cerr_capture(mp4_process_context_t& context);

} // namespace trov

#endif
