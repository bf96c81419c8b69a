// Feeds whole request URLs ("<stored file>/<name>?<query>", the path
// already decoded, as the web server hands it over) through the request
// entry, against a tiny stored presentation: an ffmpeg-made MP4 with one
// video and one audio track, and server manifests over it. The name after
// the stored file becomes the `file` option, as the module's rewrite makes
// it. A client's URL may be refused in any way but one: an internal error
// (500) is a fault of ours, and the target aborts so that the fuzzer keeps
// the input. Each input gets a bounded time (see LLVMFuzzerInitialize).
#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "request/process_start_up.h"
#include "request/mp4_process.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef QUILLON_FUZZ_DATA_DIR
#error "QUILLON_FUZZ_DATA_DIR names the folder of the targets' fixed files"
#endif

namespace {

// Request URLs are short; longer inputs only slow the fuzzer down.
constexpr std::size_t max_input = 2048;

// One request on the tiny presentation takes milliseconds, even under the
// sanitizers: an input that runs longer is a loop a client could start.
char timeout_flag[] = "-timeout=10";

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

// Discards the log: thousands of refusals per second would flood stderr.
void no_log(void*, int, char const*)
{
}

// Runs one request; returns its HTTP status, or 0 when its query does not
// even read (the module answers that itself).
int run_request(std::string const& file_name, std::string const& query,
                std::string& result_text)
{
  static mp4_global_context_t const global{ "Kavex" };
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t* const context = mp4_process_context_init(memory, &global);
  context->log_error_callback_ = no_log;
  context->filename_ = file_name.c_str();
  int status = 0;
  if(context->options_->parse(query.data(), query.size()))
  {
    status = mp4_process(context);
    result_text = context->result_text_;
  }
  mp4_process_context_exit(context);
  return status;
}

} // namespace

// A per-input time limit the run keeps unless its command line sets
// another: the flag goes in front of the given ones.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + 1, timeout_flag);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  std::string_view const url(reinterpret_cast<char const*>(data), size);
  std::size_t const question = url.find('?');
  std::string_view const path = url.substr(0, question);
  std::string_view const query =
    question == std::string_view::npos ? std::string_view() : url.substr(question + 1);

  std::size_t const slash = path.find('/');
  std::string_view const stored = path.substr(0, slash);
  if(!is_stored_file(stored))
    return 0;

  // The rewrite's form: the request's own query, then the name as `file`.
  std::string full_query(query);
  if(slash != std::string_view::npos)
  {
    std::string_view const name = path.substr(slash + 1);
    if(!full_query.empty())
      full_query += '&';
    full_query += "file=" + trov::percent_encode(name.data(), name.data() + name.size(),
                                                 trov::url_query_reserved);
  }

  std::string const file_name = presentation().dir_ + "/" + std::string(stored);
  std::string result_text;
  int const status = run_request(file_name, full_query, result_text);
  if(status == 500)
  {
    std::fprintf(stderr, "500 for %s?%s: %s\n", file_name.c_str(), full_query.c_str(),
                 result_text.c_str());
    std::abort();
  }
  return 0;
}
