/*
 * Carries an error from the check that failed to the text and HTTP status reported for it. A
 * result code indexes one constant table of names and statuses, so both lookups agree on which
 * codes exist. A failed assertion passes through throw_assertion, which cuts the function name out
 * of a full signature, and assertion_text, which builds the message the exception then owns. At
 * the catching end the describe functions copy that message into a caller's buffer and return the
 * status, while without_source_locations takes the file, line and function part out of a text
 * again.
 */
#include "core/mp4_exception.h"

#include "core/mp4_util.h"

#include <algorithm>
#include <cstring>

namespace {

struct result_row_t
{
  char const* name_;
  uint32_t http_status_;
};

// Indexed by the numeric value of trov_result, so the rows must stand in the order of the
// enumeration. One row too many does not compile, but one too few does: the tail is zero-filled,
// and its null name would reach std::runtime_error.
constexpr result_row_t result_table[trov_result_count] = {
  { "TROV_OK", 200 },
  { "TROV_100", 100 },
  { "TROV_204", 204 },
  { "TROV_302", 302 },
  { "TROV_400", 400 },
  { "TROV_403", 403 },
  { "TROV_404", 404 },
  { "TROV_408", 408 },
  { "TROV_409", 409 },
  { "TROV_410", 410 },
  { "TROV_412", 412 },
  { "TROV_415", 415 },
  { "TROV_416", 416 },
  { "TROV_500", 500 },
  { "TROV_NOT_IMPLEMENTED", 501 },
  { "TROV_502", 502 },
  { "TROV_503", 503 },
  { "TROV_MISSING_PREAMBLE", 415 },
  { "TROV_MISSING_FTYP", 415 },
  { "TROV_MISSING_MOOV", 415 },
  { "TROV_MISSING_TRAK", 415 },
  { "TROV_MISSING_TREX", 415 },
  { "TROV_MISSING_MOOF", 415 },
  { "TROV_MISSING_MFRO", 415 },
  { "TROV_MISSING_TFRA", 415 },
  { "TROV_PREMATURE_END_OF_BOX", 415 },
  { "TROV_MISSING_SIDX", 415 },
  { "TROV_MISSING_NAL_SIZE", 415 },
  { "TROV_INVALID_NAL_SIZE", 415 },
  { "TROV_MISSING_NAL_DATA", 415 },
  { "TROV_INVALID_NAL_TRAILING_ZEROES", 415 },
  { "TROV_INVALID_NAL_EMULATION_PREVENTION", 415 },
  { "TROV_INVALID_SEI", 415 },
  { "TROV_CONTENT_KEY_MUST_BE_128_BITS", 400 },
  { "TROV_ERROR_DECRYPTING_USING_AES_CBC", 500 },
  { "TROV_ERROR_ENCRYPTING_USING_AES_CBC", 500 },
  { "TROV_ERROR_DECRYPTING_USING_AES_CTR", 500 },
  { "TROV_ERROR_ENCRYPTING_USING_AES_CTR", 500 },
  { "TROV_ERROR_DECRYPTING_USING_AES_ECB", 500 },
  { "TROV_ERROR_ENCRYPTING_USING_AES_ECB", 500 },
  { "TROV_ISS_FORBIDDEN", 403 },
  { "TROV_HLS_FORBIDDEN", 403 },
  { "TROV_HDS_FORBIDDEN", 403 },
  { "TROV_MPD_FORBIDDEN", 403 },
  { "TROV_IO_FILENAME_TOO_LONG", 404 },
  { "TROV_IO_HTTP_ERROR", 502 },
  { "TROV_IO_NO_SUCH_FILE_OR_DIRECTORY", 404 },
  { "TROV_IO_NOT_A_DIRECTORY", 404 },
  { "TROV_IO_PERMISSION_DENIED", 403 },
  { "TROV_IO_BADF", 400 },
  { "TROV_IO_SPIPE", 400 },
  { "TROV_IO_READ_ERROR", 415 },
  { "TROV_IO_WRITE_ERROR", 415 },
  { "TROV_IO_TOO_MANY_OPEN_FILES", 500 },
  { "TROV_MISSING_AUDIO_CODEC_PRIVATE_DATA", 404 },
  { "TROV_MISSING_DRM_OPTIONS", 404 },
  { "TROV_MISSING_DRM_OPTIONS_FOR_ISS", 404 },
  { "TROV_MISSING_DRM_OPTIONS_FOR_HLS", 404 },
  { "TROV_MISSING_DRM_OPTIONS_FOR_HDS", 404 },
  { "TROV_MISSING_DRM_OPTIONS_FOR_MPD", 404 },
  { "TROV_NO_SYNC_SAMPLES", 404 },
  { "TROV_OUT_OF_MEMORY", 500 },
  { "TROV_PARSE_ERROR", 400 },
  { "TROV_STD_EXCEPTION", 500 },
  { "TROV_UNSUPPORTED_REQUEST_FOR_FILE", 400 },
  { "TROV_INVALID_MEDIA_SEQUENCE", 400 },
  { "TROV_FRAGMENT_NOT_FOUND", 500 },
  { "TROV_FRAGMENT_MISSING", 500 },
  { "TROV_FRAGMENT_NOT_AVAILABLE", 500 },
  { "TROV_ISS_FRAGMENT_NOT_FOUND", 404 },
  { "TROV_ISS_FRAGMENT_MISSING", 404 },
  { "TROV_ISS_FRAGMENT_NOT_AVAILABLE", 412 },
  { "TROV_HLS_FRAGMENT_NOT_FOUND", 404 },
  { "TROV_HLS_FRAGMENT_MISSING", 404 },
  { "TROV_HLS_FRAGMENT_NOT_AVAILABLE", 404 },
  { "TROV_HDS_FRAGMENT_NOT_FOUND", 404 },
  { "TROV_HDS_FRAGMENT_MISSING", 503 },
  { "TROV_HDS_FRAGMENT_NOT_AVAILABLE", 503 },
  { "TROV_MPD_FRAGMENT_NOT_FOUND", 410 },
  { "TROV_MPD_FRAGMENT_MISSING", 404 },
  { "TROV_MPD_FRAGMENT_NOT_AVAILABLE", 404 },
  { "TROV_AES_DECODER_NOT_FOUND", 404 },
  { "TROV_AES_UNSUPPORTED_MODE", 400 },
  { "TROV_INVALID_TIME", 400 },
  { "TROV_NOP", 304 },
  { "TROV_STOP", 0xDEADFACE },
  { "TROV_EMPTY_MANIFEST", 404 },
  { "TROV_TRACK_NOT_FOUND", 404 },
  { "TROV_SRT_INVALID_TIMESPEC", 415 },
  { "TROV_SRT_MISSING_TIMESEPARATOR", 415 },
  { "TROV_MFX_ERROR", 500 },
  { "TROV_FDK_AAC_ERROR", 500 },
  { "TROV_LIBSAMPLERATE_ERROR", 500 },
  { "TROV_API_CREATED", 201 },
  { "TROV_API_BAD_REQUEST", 400 },
  { "TROV_API_FORBIDDEN", 403 },
  { "TROV_API_NOT_FOUND", 404 },
  { "TROV_API_METHOD_NOT_ALLOWED", 405 },
  { "TROV_API_CONFLICT", 409 },
  { "TROV_API_REQUEST_ENTITY_TOO_LARGE", 413 },
  { "TROV_API_REQUEST_URI_TOO_LONG", 414 },
  { "TROV_API_UNSUPPORTED_MEDIA_TYPE", 415 },
  { "TROV_IO_NO_SPACE_LEFT_ON_DEVICE", 507 },
  { "TROV_504", 504 },
};

bool in_table(trov_result code)
{
  // As unsigned, a negative value wraps to a large one, so a single comparison guards both ends of
  // the table.
  return static_cast<uint32_t>(code) < trov_result_count;
}

char const* message_or_name(trov_result code, char const* message)
{
  // std::runtime_error must not be built from a null pointer. An empty message is not null and
  // stays empty.
  return message != nullptr ? message : trov_result_to_string(code);
}

// Drops a trailing "[with T = ...]" and cv/ref/noexcept qualifiers, so that
// the parameter list is the last parenthesised group of the text.
std::string::size_type end_of_parameters(std::string const& text)
{
  std::string::size_type end = text.size();
  std::string::size_type with = text.rfind(" [with ");
  if(with != std::string::npos && text.back() == ']')
    end = with;
  // For "int f(int) const" this steps back from 16 to 10, just past the ')'. A text without any
  // ')' ends at 0.
  while(end > 0 && text[end - 1] != ')')
    --end;
  return end;
}

} // namespace

char const* trov_result_to_string(trov_result code)
{
  // Never null, so the constructors can hand the result straight to std::runtime_error.
  return in_table(code) ? result_table[code].name_ : "Invalid error code";
}

uint32_t trov_result_to_http_status(trov_result code)
{
  return in_table(code) ? result_table[code].http_status_ : 500;
}

namespace trov {

exception::exception(trov_result code)
  : std::runtime_error(trov_result_to_string(code)), result_(code)
{
}

exception::exception(trov_result code, std::string const& message)
  : std::runtime_error(message), result_(code)
{
}

exception::exception(trov_result code, char const* message)
  : std::runtime_error(message_or_name(code, message)), result_(code)
{
}

exception::exception(trov_result code, char const* file, int line,
                     char const* function, char const* condition)
  : std::runtime_error(assertion_text(code, file, line, function, condition)),
    result_(code)
{
}

std::string assertion_text(trov_result code, char const* file, int line,
                           char const* function, char const* condition)
{
  // Only TROV_415 itself reads "parsing"; other codes with status 415, such as TROV_MISSING_MOOV,
  // read "precondition".
  std::string text = code == TROV_415 ? "parsing " : "precondition ";
  text += "failed '";
  text += condition != nullptr ? condition : "";
  text += "' in ";
  text += basename(file != nullptr ? file : "");
  text += ':';
  text += std::to_string(line);
  // A null function leaves the brackets out, whereas an empty one still gives " ()".
  if(function != nullptr)
  {
    text += " (";
    text += function;
    text += ')';
  }
  return text;
}

std::string function_name_of(char const* pretty_function)
{
  if(pretty_function == nullptr)
    return std::string();
  std::string text(pretty_function);
  std::string::size_type end = end_of_parameters(text);
  // Without a parameter list the text is returned whole; this also keeps `end - 1` below from
  // wrapping.
  if(end == 0)
    return text;

  // Walk back over the parameter list to its opening parenthesis.
  std::string::size_type open = end - 1;
  int depth = 0;
  // The walk starts on the closing ')', so depth is 1 after the first step. In "f(int (*)(char))"
  // the inner pairs raise it to 2 and back, and only the outer '(' brings it to 0.
  for(;;)
  {
    char c = text[open];
    if(c == ')')
      ++depth;
    else if(c == '(' && --depth == 0)
      break;
    // Tested before the decrement because the index is unsigned; unbalanced brackets give the
    // whole text back.
    if(open == 0)
      return text;
    --open;
  }

  // The name runs back to a space outside template brackets.
  std::string::size_type begin = open;
  int angle = 0;
  // Read from right to left, '>' opens a bracket and '<' closes it. From "void trov::box<int,
  // 4>::read(int)" the space after the comma is passed at angle 1, the one after "void" stops the
  // walk, and "trov::box<int, 4>::read" remains.
  while(begin > 0)
  {
    char c = text[begin - 1];
    if(c == '>')
      ++angle;
    else if(c == '<')
      --angle;
    else if(c == ' ' && angle <= 0)
      break;
    --begin;
  }
  return text.substr(begin, open - begin);
}

void throw_assertion(trov_result code, char const* file, int line,
                     char const* pretty_function, char const* condition)
{
  std::string function = function_name_of(pretty_function);
  throw exception(code, file, line, function.c_str(), condition);
}

void throw_assertion_where(trov_result code, char const* file, int line,
                           char const* where, char const* condition)
{
  // `where` goes into the message as given, without the trimming that throw_assertion does.
  throw exception(code, file, line, where, condition);
}

namespace {

bool is_name_char(char c)
{
  // '/' is not accepted, so a file name with a directory in front is not recognised as a source
  // location.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '+' || c == '.';
}

bool is_source_file_name(std::string_view name)
{
  static constexpr std::string_view extensions[] = {".cpp", ".cc", ".cxx", ".c",
                                                    ".h",   ".hpp", ".hh", ".ipp"};
  for(std::string_view const extension : extensions)
  {
    // The name must be longer than the extension: "a.h" counts, a bare ".h" does not.
    if(name.size() > extension.size() &&
       name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      return true;
  }
  return false;
}

// The length of " in <file>:<line>" at the start of `text`; 0 when it
// does not start with one.
std::size_t source_location_length(std::string_view text)
{
  constexpr std::string_view lead = " in ";
  if(text.compare(0, lead.size(), lead) != 0)
    return 0;
  std::size_t end = lead.size();
  while(end < text.size() && is_name_char(text[end]))
    ++end;
  // The extension test keeps ordinary prose, such as " in transit:5", from being taken for a
  // location.
  if(!is_source_file_name(text.substr(lead.size(), end - lead.size())) ||
     end >= text.size() || text[end] != ':')
    return 0;
  std::size_t const digits = ++end;
  while(end < text.size() && text[end] >= '0' && text[end] <= '9')
    ++end;
  // At least one digit is required after the colon. " in a.cpp:12" has its digits at 10 and
  // returns 12.
  return end > digits ? end : 0;
}

// The length of the " (<function>)" at the start of `text` that follows a
// source location; 0 when there is none or when the brackets hold a
// message rather than a function name.
std::size_t function_name_length(std::string_view text)
{
  if(text.compare(0, 2, " (") != 0)
    return 0;
  int depth = 0;
  for(std::size_t end = 1; end < text.size(); ++end)
  {
    if(text[end] == '(')
      ++depth;
    else if(text[end] == ')' && --depth == 0)
    {
      std::string_view const inside = text.substr(2, end - 2);
      // " (trov::read)" and " (main)" count as functions, " (code 5)" as a message. Empty brackets
      // hold no space, so the " ()" of an assertion without a function name counts too.
      bool const is_function = inside.find("::") != std::string_view::npos ||
                               inside.find(' ') == std::string_view::npos;
      return is_function ? end + 1 : 0;
    }
  }
  return 0;
}

} // namespace

std::string without_source_locations(std::string_view text)
{
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while(at < text.size())
  {
    // Tried at every position, so each location in the text is dropped, not just the last; other
    // characters are copied one by one.
    std::size_t const location = source_location_length(text.substr(at));
    if(location == 0)
    {
      result += text[at++];
      continue;
    }
    at += location;
    // Brackets are considered only directly after a location; elsewhere they stay in the text.
    at += function_name_length(text.substr(at));
  }
  return result;
}

namespace {

void copy_text(char const* text, char* buffer, std::size_t size)
{
  // Nothing is written for size 0, not even a terminator, and `size - 1` below cannot wrap.
  if(size == 0)
    return;
  // Longer text is cut to leave room for the terminator: "abcdef" into 4 bytes becomes "abc".
  std::size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

} // namespace

uint32_t describe_exception(exception const& e, char* buffer, std::size_t size)
{
  copy_text(e.what(), buffer, size);
  // The status comes from the code alone, whatever the message: TROV_HDS_FRAGMENT_MISSING gives
  // 503.
  return trov_result_to_http_status(e.result_);
}

uint32_t describe_std_exception(std::exception const& e, char* buffer,
                                std::size_t size)
{
  copy_text(e.what(), buffer, size);
  // A plain std::exception carries no result code to look up, so the status is fixed.
  return 500;
}

} // namespace trov
