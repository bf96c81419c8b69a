#ifndef QUILLON_FUZZ_FUZZ_REQUEST_H
#define QUILLON_FUZZ_FUZZ_REQUEST_H

// What the targets that run whole requests through the request entry
// share: the request URL ("<stored file>/<name>?<query>", the path already
// decoded, as the web server hands it over) in the module's rewritten form,
// one request on a fresh processing context, and a bounded time per input
// (the target's LLVMFuzzerInitialize).

#include "fuzz_folder.h"
#include "fuzz_util.h"

#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "io/process_context_life.h"
#include "request/mp4_process.h"
#include "request/process_start_up.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace trov {
namespace fuzz {

/// A request URL cut as the module's rewrite cuts it: the stored file the
/// path names first, and the query: the request's own, then the rest of
/// the path as the `file` option.
struct request_t
{
  std::string_view stored_;
  std::string query_;
};

inline request_t read_request(std::string_view url)
{
  std::size_t const question = url.find('?');
  std::string_view const path = url.substr(0, question);
  std::size_t const slash = path.find('/');
  request_t request;
  request.stored_ = path.substr(0, slash);
  if(question != std::string_view::npos)
    request.query_ = std::string(url.substr(question + 1));
  if(slash != std::string_view::npos)
  {
    std::string_view const name = path.substr(slash + 1);
    if(!request.query_.empty())
      request.query_ += '&';
    request.query_ +=
      "file=" + percent_encode(name.data(), name.data() + name.size(), url_query_reserved);
  }
  return request;
}

/// An input of the targets that store what a request reads: the request
/// URL up to the first line feed, and the bytes after it.
struct request_input_t
{
  request_t request_;
  std::size_t content_ = 0; // where the bytes after the line begin
};

inline request_input_t read_request_input(uint8_t const* data, std::size_t size)
{
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  std::size_t const line_end = std::min(input.find('\n'), input.size());
  return {read_request(input.substr(0, line_end)), std::min(size, line_end + 1)};
}

/// The record of `files` (each with a name_) named `name`; null for none.
template<typename File>
File const* find_named(std::vector<File> const& files, std::string_view name)
{
  for(File const& file : files)
    if(name == file.name_)
      return &file;
  return nullptr;
}

#ifdef QUILLON_FUZZ_DATA_DIR
/// Puts the tiny ffmpeg-made MP4 of request_url (one video, one audio
/// track) into `dir` as movie.mp4.
inline void copy_request_movie(scratch_dir_t const& dir)
{
  std::filesystem::copy_file(shared_data_file("request_url", "movie.mp4"),
                             dir.file("movie.mp4"));
}
#endif

/// Runs one request on `file_name` with `query`; returns its HTTP status,
/// or 0 when its query does not even read (the module answers that itself).
/// A 500 aborts, with the request and its text on standard error, so that
/// the fuzzer keeps the input: a client's URL or a stored file may be
/// refused in any way but as our own fault.
inline int run_request(std::string const& file_name, std::string const& query)
{
  // As the module starts: every reader and builder registered.
  static mp4_global_context_t* const global = mp4_global_context_create();
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t* const context = mp4_process_context_init(memory, global);
  // Thousands of refusals per second would flood standard error.
  context->log_error_callback_ = [](void*, int, char const*) {};
  context->filename_ = file_name.c_str();
  int status = 0;
  if(context->options_->parse(query.data(), query.size()))
    status = mp4_process(context);
  if(status == 500)
  {
    std::fprintf(stderr, "500 for %s?%s: %s\n", file_name.c_str(), query.c_str(),
                 context->result_text_);
    std::abort();
  }
  mp4_process_context_exit(context);
  return status;
}

} // namespace fuzz
} // namespace trov

// A target that includes this header keeps a per-input time limit unless
// its command line sets another: `-timeout=10` goes in front of the given
// flags. One request on a tiny presentation takes milliseconds, even under
// the sanitizers, so an input that runs longer is a loop a client could
// start.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  static char timeout_flag[] = "-timeout=10";
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + 1, timeout_flag);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}

#endif
