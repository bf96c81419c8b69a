/*
 * Locates the AAC codec library beside the binary that holds this code, binds its functions to
 * typed pointers and turns its result codes into text. Constructing a decoder or encoder table
 * asks for the library's full path, opens the library there and then looks up the functions by
 * name. Each table owns its own load, so its pointers may be called only while that table lives.
 * The error texts are static and can be read without loading anything.
 */
#include "transcode/aac_library_api.h"

#include "core/mp4_exception.h"

#include <climits>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

namespace trov {

namespace {

// The binary that holds this code: the module inside the server, the
// program itself in a test. dladdr names the main program only as it was
// started (its argv[0]), so that one is taken from /proc.
std::string own_binary_path()
{
  // Two addresses are looked up: one of our own functions, and the entry point of the running
  // program, which the kernel passes as AT_ENTRY. The objects they fall in are compared by load
  // address.
  Dl_info own{};
  Dl_info program{};
  // Different load addresses mean this code sits in a shared object, whose dli_fname is then
  // usable. Equal ones mean it is linked into the program itself.
  bool const in_shared_object =
    dladdr(reinterpret_cast<void*>(&aac_library_path), &own) != 0 &&
    dladdr(reinterpret_cast<void*>(getauxval(AT_ENTRY)), &program) != 0 &&
    own.dli_fbase != program.dli_fbase && own.dli_fname != nullptr;
  char resolved[PATH_MAX];
  // realpath makes the name absolute and follows symbolic links, so the folder searched later is
  // the one of the real file, not of a link to it.
  if(in_shared_object && realpath(own.dli_fname, resolved) != nullptr)
    return resolved;
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t const size = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  // A shared object gets here only when realpath failed. The program's own path would then name
  // the wrong folder, so this throws instead of returning it.
  if(size <= 0 || in_shared_object)
    throw exception(TROV_500, "Cannot find the folder of the AAC library");
  return std::string(resolved, std::size_t(size));
}

// Binds one function of the library to a pointer of its type.
template<typename Function>
void bind_aac_function(dynamic_library_t const& library, char const* name,
                       Function*& function)
{
  // Function is deduced from the table member, so the cast takes its type from the header. Nothing
  // compares it with the library's definition: a signature changed on one side must be changed on
  // the other.
  function = reinterpret_cast<Function*>(library.get_function(name));
}

// One row of an error table. The text is a string literal, so it outlives every caller and is not
// to be freed.
struct aac_error_text_t
{
  int code;
  char const* text;
};

// Linear search over [first, last), so the rows need no sorting. The codes within each table are
// distinct, so at most one row matches.
char const* find_aac_error_text(aac_error_text_t const* first,
                                aac_error_text_t const* last, int error)
{
  for(; first != last; ++first)
    if(first->code == error)
      return first->text;
  // The result is never null, so callers can put it straight into an exception. For example,
  // 0x2004 has no decoder row and ends here. The header documents this exact spelling.
  return "Unkown Error";
}

// Codes are matched exactly, not by range: a code between two range markers still needs a row of
// its own to get a text.
constexpr aac_error_text_t aac_decoder_error_texts[] = {
  {0x0000, "No error occured. Output buffer is valid and error free."},
  {0x0002, "Heap returned NULL pointer. Output buffer is invalid."},
  {0x0005, "Error condition is of unknown reason, or from a another module. "
           "Output buffer is invalid."},
  {0x1000, ""}, {0x1FFF, ""}, {0x2000, ""}, {0x2FFF, ""},
  {0x4000, ""}, {0x4FFF, ""}, {0x8000, ""}, {0x8FFF, ""},
  {0x1001, "The transport decoder had syncronisation problems. Do not exit "
           "decoding. Just feed new bitstream data."},
  {0x1002, "The input buffer ran out of bits."},
  {0x2001, "The handle passed to the function call was invalid (NULL)."},
  {0x2002, "The AOT found in the configuration is not supported."},
  {0x2003, "The bitstream format is not supported."},
  {0x2005, "The error resilience tool format is not supported."},
  {0x2006, "The error protection format is not supported."},
  {0x2007, "More than one layer for AAC scalable is not supported."},
  {0x2008, "The sample rate specified in the configuration is not supported."},
  {0x200A, "The SBR configuration is not supported."},
  {0x200B, "The decoder needs to be restarted, since the required "
           "configuration change cannot be performed."},
  {0x4001, "The transport decoder encountered an unexpected error."},
  {0x4002, "Error while parsing the bitstream. Most probably it is corrupted, "
           "or the system crashed."},
  {0x4003, "Error while parsing the extension payload of the bitstream. The "
           "extension payload type found is not supported."},
  {0x4004, "The parsed bitstream value is out of range. Most probably the "
           "bitstream is corrupt, or the system crashed."},
  {0x4005, "The embedded CRC did not match."},
  {0x4006, "An invalid codebook was signaled. Most probably the bitstream is "
           "corrupt, or the system crashed."},
  {0x4007, "Predictor found, but not supported in the AAC Low Complexity "
           "profile. Most probably the bitstream is corrupt, or has a wrong format."},
  {0x4008, "A CCE element was found which is not supported. Most probably the "
           "bitstream is corrupt, or has a wrong format."},
  {0x4009, "A LFE element was found which is not supported. Most probably the "
           "bitstream is corrupt, or has a wrong format."},
  {0x400A, "Gain control data found but not supported. Most probably the "
           "bitstream is corrupt, or has a wrong format."},
  {0x400B, "SBA found, but currently not supported in the BSAC profile."},
  {0x400C, "Error while reading TNS data. Most probably the bitstream is "
           "corrupt or the system crashed."},
  {0x400D, "Error while decoding error resillient data."},
  {0x8001, "Non severe error concerning the ancillary data handling."},
  {0x8002, "The registered ancillary data buffer is too small to receive the "
           "parsed data."},
  {0x8003, "More than the allowed number of ancillary data elements should be "
           "written to buffer."}};

// Kept apart from the decoder's table because a code has meaning only on its own side: 0x20 is an
// invalid handle here, while the decoder's lookup finds no row for it.
constexpr aac_error_text_t aac_encoder_error_texts[] = {
  {0x00, "No error happened. All fine."},
  {0x20, "Handle passed to function call was invalid."},
  {0x21, "Memory allocation failed."},
  {0x22, "Parameter not available."},
  {0x23, "Configuration not provided."},
  {0x40, "General initialization error."},
  {0x41, "AAC library initialization error."},
  {0x42, "SBR library initialization error."},
  {0x43, "Transport library initialization error."},
  {0x44, "Meta data library initialization error."},
  {0x60, "The encoding process was interrupted by an unexpected error."},
  {0x80, "End of file reached."}};

} // namespace

std::string aac_library_path()
{
  std::string const binary = own_binary_path();
  // The + 1 keeps the slash: for "/usr/lib/mod.so" rfind gives 8, and the first 9 characters
  // "/usr/lib/" are joined to the file name.
  return binary.substr(0, binary.rfind('/') + 1) + aac_library_name;
}

char const* aac_decoder_error_text(int error)
{
  return find_aac_error_text(std::begin(aac_decoder_error_texts),
                             std::end(aac_decoder_error_texts), error);
}

char const* aac_encoder_error_text(int error)
{
  return find_aac_error_text(std::begin(aac_encoder_error_texts),
                             std::end(aac_encoder_error_texts), error);
}

// The library is opened in the initializer list, before the first lookup. When a lookup throws,
// library_ is already a complete member and is released, so no half-bound table reaches a caller.
aac_decoder_api_t::aac_decoder_api_t()
  : library_(std::make_unique<dynamic_library_t>(aac_library_path()))
{
  // The strings must equal the exported names exactly. C linkage keeps them free of C++ name
  // mangling.
  bind_aac_function(*library_, "aacDecoder_GetLibInfo", aacDecoder_GetLibInfo);
  bind_aac_function(*library_, "aacDecoder_Open", aacDecoder_Open);
  bind_aac_function(*library_, "aacDecoder_GetStreamInfo", aacDecoder_GetStreamInfo);
  bind_aac_function(*library_, "aacDecoder_Close", aacDecoder_Close);
  bind_aac_function(*library_, "aacDecoder_ConfigRaw", aacDecoder_ConfigRaw);
  bind_aac_function(*library_, "aacDecoder_DecodeFrame", aacDecoder_DecodeFrame);
  bind_aac_function(*library_, "aacDecoder_Fill", aacDecoder_Fill);
  bind_aac_function(*library_, "aacDecoder_SetParam", aacDecoder_SetParam);
}

// Works as the decoder's table does but looks up only the encoder's names, so encoding does not
// depend on the decoder's functions being found.
aac_encoder_api_t::aac_encoder_api_t()
  : library_(std::make_unique<dynamic_library_t>(aac_library_path()))
{
  bind_aac_function(*library_, "aacEncGetLibInfo", aacEncGetLibInfo);
  bind_aac_function(*library_, "aacEncOpen", aacEncOpen);
  bind_aac_function(*library_, "aacEncClose", aacEncClose);
  bind_aac_function(*library_, "aacEncEncode", aacEncEncode);
  bind_aac_function(*library_, "aacEncInfo", aacEncInfo);
  bind_aac_function(*library_, "aacEncoder_SetParam", aacEncoder_SetParam);
}

} // namespace trov
