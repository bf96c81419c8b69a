// Posts an HLS encoder's playlist into a publishing point that exists, in a
// scratch folder, after the encoder's fragmented-MP4 segments (a tiny
// ffmpeg-made CMAF file: its init, then its fragments): a playlist that
// ends (#EXT-X-ENDLIST) ends the stream its path names, or, posted beside
// the point, the streams that took their tracks from the init it names
// (which the point then forgets). No post may end in a 500, and what the
// point holds afterwards must read back (see fuzz_pubpoint.h).
//
// Input: one byte of options, then the playlist.
//   bit 0: the init is posted beside the point ("init.mp4") and the
//          fragments into the stream without it, which then take their
//          tracks from it; else the whole file goes into the stream;
//   bit 1: the playlist is posted in the stream's path, else beside the
//          point;
//   bit 2: after the playlist the encoder pushes its fragments again.
// A playlist that names more segments than the stream stored (or, beside
// the point, an init that no stream took) makes the worker wait its
// bounded time for them (seconds) and shows nothing more: such inputs are
// left out.
#include "fuzz_folder.h"
#include "fuzz_pubpoint.h"
#include "fuzz_util.h"

#include "io/post_handler.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/ingest/pubpoint_input_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef QUILLON_FUZZ_DATA_DIR
#error "QUILLON_FUZZ_DATA_DIR names the folder of the targets' fixed files"
#endif

using namespace trov;

namespace {

// Playlists are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 16 * 1024;
constexpr std::size_t chunk = 4096;

// The encoder's file cut after its moov: the init, then the fragments.
struct encoder_file_t
{
  std::vector<uint8_t> bytes_;
  std::size_t init_size_ = 0;
};

encoder_file_t const& encoder_file()
{
  static encoder_file_t const file = [] {
    encoder_file_t cut;
    cut.bytes_ = fuzz::read_file_bytes(std::string(QUILLON_FUZZ_DATA_DIR) + "/cmaf.mp4");
    for(uint32_t type : {make_fourcc("ftyp"), make_fourcc("moov")})
    {
      uint64_t const size = fuzz::box_at(cut.bytes_, cut.init_size_, type);
      if(size == 0)
        std::abort();
      cut.init_size_ += std::size_t(size);
    }
    return cut;
  }();
  return file;
}

// One post of fragmented MP4 through the web-server glue's entry.
void post(std::string const& isml, std::string const& path, uint8_t const* body,
          std::size_t size)
{
  fuzz::ingest_context_t request(isml, path);
  fuzz::push_to_stream(request.context_, pubpoint_input_stream_init(&request.context_), body,
                       size, chunk);
}

void push_segments(std::string const& isml, bool init_beside)
{
  encoder_file_t const& file = encoder_file();
  uint8_t const* const bytes = file.bytes_.data();
  if(!init_beside)
  {
    post(isml, "Streams(cam)/cam.mp4", bytes, file.bytes_.size());
    return;
  }
  post(isml, "init.mp4", bytes, file.init_size_);
  post(isml, "Streams(cam)/seg-0.m4s", bytes + file.init_size_,
       file.bytes_.size() - file.init_size_);
}

uint64_t stored_fragments(std::string const& isml)
{
  fuzz::ingest_context_t request(isml, "Streams(cam)");
  uint64_t count = 0;
  fuzz::guarded(
    [&] { count = create_pubpoint_input_stream(request.context_)->stored_fragment_count(); });
  return count;
}

// At least as many segments as the playlist names (each line that is not a
// tag, and any media sequence); a playlist whose media sequence is not 0
// counts as naming all.
uint64_t segments_named_at_least(std::string_view text)
{
  uint64_t named = 0;
  while(!text.empty())
  {
    std::size_t const end = std::min(text.find('\n'), text.size());
    std::string_view const line = text.substr(0, end);
    if(line.find("MEDIA-SEQUENCE") != std::string_view::npos &&
       line.find_first_of("123456789") != std::string_view::npos)
      return UINT64_MAX;
    if(line.find_first_not_of(" \t\r") != std::string_view::npos && line.front() != '#')
      ++named;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return named;
}

// The URI of the playlist's first EXT-X-MAP line; none without one.
std::optional<std::string_view> map_uri(std::string_view text)
{
  constexpr std::string_view tag = "#EXT-X-MAP:";
  constexpr std::string_view uri = "URI=\"";
  while(!text.empty())
  {
    std::size_t const end = std::min(text.find('\n'), text.size());
    std::string_view const line = text.substr(0, end);
    if(line.substr(0, tag.size()) == tag)
    {
      std::size_t const at = line.find(uri);
      std::size_t const close =
        at == std::string_view::npos ? at : line.find('"', at + uri.size());
      return close == std::string_view::npos
               ? std::string_view()
               : line.substr(at + uri.size(), close - at - uri.size());
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::nullopt;
}

// Whether the post of `playlist` would wait for segments that never come:
// one that names more than the stream stored, or, beside the point, one
// that names any while its init is not the one a stream took.
bool would_wait(std::string const& isml, std::string_view playlist, bool init_beside,
                bool in_stream)
{
  uint64_t const named = segments_named_at_least(playlist);
  if(named == 0)
    return false;
  if(!in_stream)
  {
    std::optional<std::string_view> const init = map_uri(playlist);
    if(!init)
      return false; // names no init: ends nothing at once
    if(!init_beside || *init != "init.mp4")
      return true;
  }
  return named > stored_fragments(isml);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > max_input)
    return 0;
  uint8_t const options = data[0];
  bool const init_beside = (options & 1) != 0;
  bool const in_stream = (options & 2) != 0;
  std::string_view const playlist(reinterpret_cast<char const*>(data) + 1, size - 1);

  fuzz::scratch_dir_t dir;
  std::string const isml = dir.file("live.isml");
  push_segments(isml, init_beside);
  if(would_wait(isml, playlist, init_beside, in_stream))
    return 0;

  {
    fuzz::ingest_context_t request(isml, in_stream ? "Streams(cam)/index.m3u8" : "index.m3u8");
    fuzz::push_mpegts_stream(request.context_, 1, data + 1, size - 1, chunk);
  }
  if((options & 4) != 0)
    push_segments(isml, init_beside);
  fuzz::guarded([&] { fuzz::check_pubpoint(isml); });
  return 0;
}
