#ifndef QUILLON_CORE_MP4_EXCEPTION_H
#define QUILLON_CORE_MP4_EXCEPTION_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

/// Result codes of the packaging core. Each has a name and the HTTP status
/// that answers it (see trov_result_to_string, trov_result_to_http_status).
enum trov_result : int32_t
{
  TROV_OK = 0,
  TROV_100 = 1,
  TROV_204 = 2,
  TROV_302 = 3,
  TROV_400 = 4,
  TROV_403 = 5,
  TROV_404 = 6,
  TROV_408 = 7,
  TROV_409 = 8,
  TROV_410 = 9,
  TROV_412 = 10,
  TROV_415 = 11,
  TROV_416 = 12,
  TROV_500 = 13,
  TROV_NOT_IMPLEMENTED = 14,
  TROV_502 = 15,
  TROV_503 = 16,
  TROV_MISSING_PREAMBLE = 17,
  TROV_MISSING_FTYP = 18,
  TROV_MISSING_MOOV = 19,
  TROV_MISSING_TRAK = 20,
  TROV_MISSING_TREX = 21,
  TROV_MISSING_MOOF = 22,
  TROV_MISSING_MFRO = 23,
  TROV_MISSING_TFRA = 24,
  TROV_PREMATURE_END_OF_BOX = 25,
  TROV_MISSING_SIDX = 26,
  TROV_MISSING_NAL_SIZE = 27,
  TROV_INVALID_NAL_SIZE = 28,
  TROV_MISSING_NAL_DATA = 29,
  TROV_INVALID_NAL_TRAILING_ZEROES = 30,
  TROV_INVALID_NAL_EMULATION_PREVENTION = 31,
  TROV_INVALID_SEI = 32,
  TROV_CONTENT_KEY_MUST_BE_128_BITS = 33,
  TROV_ERROR_DECRYPTING_USING_AES_CBC = 34,
  TROV_ERROR_ENCRYPTING_USING_AES_CBC = 35,
  TROV_ERROR_DECRYPTING_USING_AES_CTR = 36,
  TROV_ERROR_ENCRYPTING_USING_AES_CTR = 37,
  TROV_ERROR_DECRYPTING_USING_AES_ECB = 38,
  TROV_ERROR_ENCRYPTING_USING_AES_ECB = 39,
  TROV_ISS_FORBIDDEN = 40,
  TROV_HLS_FORBIDDEN = 41,
  TROV_HDS_FORBIDDEN = 42,
  TROV_MPD_FORBIDDEN = 43,
  TROV_IO_FILENAME_TOO_LONG = 44,
  TROV_IO_HTTP_ERROR = 45,
  TROV_IO_NO_SUCH_FILE_OR_DIRECTORY = 46,
  TROV_IO_NOT_A_DIRECTORY = 47,
  TROV_IO_PERMISSION_DENIED = 48,
  TROV_IO_BADF = 49,
  TROV_IO_SPIPE = 50,
  TROV_IO_READ_ERROR = 51,
  TROV_IO_WRITE_ERROR = 52,
  TROV_IO_TOO_MANY_OPEN_FILES = 53,
  TROV_MISSING_AUDIO_CODEC_PRIVATE_DATA = 54,
  TROV_MISSING_DRM_OPTIONS = 55,
  TROV_MISSING_DRM_OPTIONS_FOR_ISS = 56,
  TROV_MISSING_DRM_OPTIONS_FOR_HLS = 57,
  TROV_MISSING_DRM_OPTIONS_FOR_HDS = 58,
  TROV_MISSING_DRM_OPTIONS_FOR_MPD = 59,
  TROV_NO_SYNC_SAMPLES = 60,
  TROV_OUT_OF_MEMORY = 61,
  TROV_PARSE_ERROR = 62,
  TROV_STD_EXCEPTION = 63,
  TROV_UNSUPPORTED_REQUEST_FOR_FILE = 64,
  TROV_INVALID_MEDIA_SEQUENCE = 65,
  TROV_FRAGMENT_NOT_FOUND = 66,
  TROV_FRAGMENT_MISSING = 67,
  TROV_FRAGMENT_NOT_AVAILABLE = 68,
  TROV_ISS_FRAGMENT_NOT_FOUND = 69,
  TROV_ISS_FRAGMENT_MISSING = 70,
  TROV_ISS_FRAGMENT_NOT_AVAILABLE = 71,
  TROV_HLS_FRAGMENT_NOT_FOUND = 72,
  TROV_HLS_FRAGMENT_MISSING = 73,
  TROV_HLS_FRAGMENT_NOT_AVAILABLE = 74,
  TROV_HDS_FRAGMENT_NOT_FOUND = 75,
  TROV_HDS_FRAGMENT_MISSING = 76,
  TROV_HDS_FRAGMENT_NOT_AVAILABLE = 77,
  TROV_MPD_FRAGMENT_NOT_FOUND = 78,
  TROV_MPD_FRAGMENT_MISSING = 79,
  TROV_MPD_FRAGMENT_NOT_AVAILABLE = 80,
  TROV_AES_DECODER_NOT_FOUND = 81,
  TROV_AES_UNSUPPORTED_MODE = 82,
  TROV_INVALID_TIME = 83,
  TROV_NOP = 84,
  TROV_STOP = 85,
  TROV_EMPTY_MANIFEST = 86,
  TROV_TRACK_NOT_FOUND = 87,
  TROV_SRT_INVALID_TIMESPEC = 88,
  TROV_SRT_MISSING_TIMESEPARATOR = 89,
  TROV_MFX_ERROR = 90,
  TROV_FDK_AAC_ERROR = 91,
  TROV_LIBSAMPLERATE_ERROR = 92,
  TROV_API_CREATED = 93,
  TROV_API_BAD_REQUEST = 94,
  TROV_API_FORBIDDEN = 95,
  TROV_API_NOT_FOUND = 96,
  TROV_API_METHOD_NOT_ALLOWED = 97,
  TROV_API_CONFLICT = 98,
  TROV_API_REQUEST_ENTITY_TOO_LARGE = 99,
  TROV_API_REQUEST_URI_TOO_LONG = 100,
  TROV_API_UNSUPPORTED_MEDIA_TYPE = 101,
  // The server's storage is full (no space, quota or file size limit): the
  // server's condition, never the client's media.
  TROV_IO_NO_SPACE_LEFT_ON_DEVICE = 102,
  // A remote party did not answer in time.
  TROV_504 = 103
};

/// Number of rows of the result table (codes 0 to 103).
constexpr uint32_t trov_result_count = 104;

/// The name of a result code ("TROV_OK", ...); "Invalid error code" for a
/// code outside the table.
char const* trov_result_to_string(trov_result code);

/// The HTTP status that answers a result code; 500 outside the table.
uint32_t trov_result_to_http_status(trov_result code);

struct mp4_process_context_t;

namespace trov {

/// The one exception type of the core: a message and a result code.
struct exception : public std::runtime_error
{
  /// The name of the code is the message ("TROV_HLS_FORBIDDEN", ...;
  /// "Invalid error code" outside the table).
  explicit exception(trov_result code);

  /// The message is taken as it is.
  exception(trov_result code, std::string const& message);

  /// A null message takes the name of the code.
  exception(trov_result code, char const* message);

  /// Assertion form: "precondition failed '<condition>' in <file>:<line>
  /// (<function>)", "parsing" in place of "precondition" for TROV_415.
  exception(trov_result code, char const* file, int line,
            char const* function, char const* condition);

  trov_result get_result() const { return result_; }

  trov_result result_;
};

/// Builds the text of the assertion form.
std::string assertion_text(trov_result code, char const* file, int line,
                           char const* function, char const* condition);

/// The qualified name of a function from a compiler's full signature text
/// ("std::string trov::f(int)" gives "trov::f").
std::string function_name_of(char const* pretty_function);

/// Throws the assertion form with the function's qualified name taken from
/// a full signature text.
[[noreturn]] void throw_assertion(trov_result code, char const* file, int line,
                                  char const* pretty_function,
                                  char const* condition);

/// Throws the assertion form with a short message in the function's place.
[[noreturn]] void throw_assertion_where(trov_result code, char const* file,
                                        int line, char const* where,
                                        char const* condition);

/// `text` without the source locations that the assertion form carries
/// (" in <file>:<line>", with the function that follows it in brackets):
/// what a client is told. Only the log shows where in the program a check
/// failed. A short message given in the function's place (a bracketed text
/// with a space and no "::") stays.
std::string without_source_locations(std::string_view text);

/// Copies the text of `e` into `buffer` (at most size - 1 characters and a
/// terminating zero; nothing when size is 0). Returns the HTTP status of its
/// code.
uint32_t describe_exception(exception const& e, char* buffer, std::size_t size);

/// The same for any standard exception; returns 500.
uint32_t describe_std_exception(std::exception const& e, char* buffer,
                                std::size_t size);

/// Only inside a catch handler: stores the code and text of the exception in
/// flight in the processing context and returns its HTTP status. Anything
/// that is not a std::exception passes through. The text is stored with
/// store_result_text.
uint32_t store_exception_result(mp4_process_context_t& context);

/// Stores `text` as the context's result text, the one the client is
/// answered with: without_source_locations of it (at most 255 characters).
/// When that drops a source location, the whole text goes to the error log
/// first.
void store_result_text(mp4_process_context_t& context, std::string_view text);

} // namespace trov

/// Internal check: throws TROV_500 with the condition text when it fails.
#define TROV_ASSERT(cond)                                                     \
  do {                                                                        \
    if(!(cond))                                                               \
      ::trov::throw_assertion(TROV_500, __FILE__, __LINE__,                   \
                              __PRETTY_FUNCTION__, #cond);                    \
  } while(0)

/// A check of input: throws TROV_415 ("parsing failed ...") when it fails.
#define TROV_PARSE_ASSERT(cond)                                               \
  do {                                                                        \
    if(!(cond))                                                               \
      ::trov::throw_assertion(TROV_415, __FILE__, __LINE__,                   \
                              __PRETTY_FUNCTION__, #cond);                    \
  } while(0)

/// A check with an explicit result code.
#define TROV_ASSERT_CODE(code, cond)                                          \
  do {                                                                        \
    if(!(cond))                                                               \
      ::trov::throw_assertion((code), __FILE__, __LINE__,                     \
                              __PRETTY_FUNCTION__, #cond);                    \
  } while(0)

/// A check that prints a short message in the function's place.
#define TROV_ASSERT_WHERE(code, cond, where)                                  \
  do {                                                                        \
    if(!(cond))                                                               \
      ::trov::throw_assertion_where((code), __FILE__, __LINE__, (where),      \
                                    #cond);                                   \
  } while(0)

#endif
