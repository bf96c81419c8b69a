// Feeds whole request URLs ("<stored file>/<name>?<query>", the path
// already decoded, as the web server hands it over) through the request
// entry, against a tiny stored presentation: an ffmpeg-made MP4 with one
// video and one audio track, and server manifests over it. The name after
// the stored file becomes the `file` option, as the module's rewrite makes
// it. A client's URL may be refused in any way but one: an internal error
// (500) is a fault of ours, and the target aborts so that the fuzzer keeps
// the input. Each input gets a bounded time (see fuzz_request.h).
#include "fuzz_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#ifndef QUILLON_FUZZ_DATA_DIR
#error "QUILLON_FUZZ_DATA_DIR names the folder of the targets' fixed files"
#endif

namespace {

// Request URLs are short; longer inputs only slow the fuzzer down.
constexpr std::size_t max_input = 2048;

// The stored files a URL may name first; anything else is not looked at.
constexpr std::string_view stored_files[] = {
  "movie.mp4",   // the media file as its own manifest
  "movie.ism",   // a server manifest of its two tracks
  "open.ism",    // the same with progressive playout and timed metadata
  "clear.ism",   // the same presentation named "clear"
};

constexpr char const* manifest_texts[][2] = {
  { "movie.ism",
    "<smil><head/><body><switch>"
    "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
    "</switch></body></smil>" },
  { "open.ism",
    "<smil><head>"
    "<meta name=\"progressive_playout\" content=\"true\"/>"
    "<meta name=\"timed_metadata\" content=\"true\"/>"
    "</head><body><switch>"
    "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
    "</switch></body></smil>" },
  { "clear.ism",
    "<smil><head/><body><switch>"
    "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
    "</switch></body></smil>" },
};

// A private copy of the presentation, made once and removed at exit: no
// request may touch the checkout.
struct presentation_t
{
  presentation_t()
  {
    std::string pattern =
      (std::filesystem::temp_directory_path() / "request_url_fuzz.XXXXXX").string();
    if(mkdtemp(pattern.data()) == nullptr)
      std::abort();
    dir_ = pattern;
    std::filesystem::copy_file(std::string(QUILLON_FUZZ_DATA_DIR) + "/movie.mp4",
                               dir_ + "/movie.mp4");
    for(auto const& [name, text] : manifest_texts)
    {
      std::ofstream out(dir_ + "/" + name);
      out << text;
      if(!out.good())
        std::abort();
    }
  }

  ~presentation_t()
  {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
};

presentation_t const& presentation()
{
  static presentation_t const instance;
  return instance;
}

bool is_stored_file(std::string_view name)
{
  for(std::string_view stored : stored_files)
  {
    if(name == stored)
      return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  trov::fuzz::request_t const request =
    trov::fuzz::read_request(std::string_view(reinterpret_cast<char const*>(data), size));
  if(!is_stored_file(request.stored_))
    return 0;
  (void)trov::fuzz::run_request(presentation().dir_ + "/" + std::string(request.stored_),
                                request.query_);
  return 0;
}
