// Reads an HLS presentation stored on this machine as a server manifest's
// input: the playlist (a master or a media playlist) and the playlists,
// segments and keys it names, written into a scratch folder. References are
// resolved and held to the folder, timelines and segment samples built and
// read fragment by fragment and over the whole time (see fuzz_inputs.h).
//
// Input: the playlist, then each file it names after a line
// "=====<name>" (see fuzz_folder.h).
#include "fuzz_folder.h"
#include "fuzz_inputs.h"

#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>

namespace {

// A few small segments show every road; larger inputs only slow the runs.
constexpr std::size_t max_input = 256 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  trov::fuzz::scratch_dir_t dir;
  (void)trov::fuzz::read_presentation(dir, data, size, "index.m3u8", trov::playout_format_hls, 3);
  return 0;
}
