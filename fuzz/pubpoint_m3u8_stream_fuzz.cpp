// What an HLS encoder's push brings besides segments: the query of its
// request and the playlists it posts. The query is checked as ingest checks
// it: it fails with TROV_400 exactly when it names an option that points the
// server at a file or URL. The playlist goes through the web-server glue's
// entry into the HLS ingest stream of a publishing point in a scratch
// folder: no push may end in a 500, and nothing is stored.
//
// Input: the query (up to the first line feed), then the playlist body.
#include "fuzz_folder.h"
#include "fuzz_pubpoint.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/post_handler.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/admin/pubpoint_refused_options.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace trov;

namespace {

// Playlists are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;
constexpr std::size_t chunk = 8192;

void check_query(char const* first, char const* last)
{
  url_args_t args;
  try
  {
    args = parse_query_args(first, last, '&');
  }
  catch(trov::exception const&)
  {
    return;
  }
  bool const refused = std::any_of(args.begin(), args.end(), [](auto const& arg) {
    return is_refused_pubpoint_option(arg.first);
  });
  fuzz::ingest_context_t request("/nonexistent-quillon-fuzz/live.isml",
                                 "Streams(cam)/index.m3u8", args);
  try
  {
    check_ingest_query(request.context_);
  }
  catch(trov::exception const& e)
  {
    if(!refused || e.get_result() != TROV_400)
      std::abort();
    return;
  }
  if(refused)
    std::abort();
}

void push_playlist(std::string const& isml, uint8_t const* body, std::size_t size)
{
  fuzz::ingest_context_t request(isml, "Streams(cam)/index.m3u8");
  fuzz::push_mpegts_stream(request.context_, 1, body, size, chunk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  char const* text = reinterpret_cast<char const*>(data);
  std::size_t const query_size = std::find(text, text + size, '\n') - text;
  check_query(text, text + query_size);

  std::size_t const body_at = std::min(size, query_size + 1);
  fuzz::scratch_dir_t dir;
  std::string const isml = dir.file("live.isml");
  push_playlist(isml, data + body_at, size - body_at);
  // The playlist ingest stores nothing.
  if(fuzz::file_exists(isml))
    std::abort();
  return 0;
}
