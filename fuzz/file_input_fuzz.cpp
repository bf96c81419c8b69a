// Reads a single stored file as a server manifest's input, by the
// extension the first byte picks: an MPEG transport stream, a subtitle file
// (SRT, WebVTT, TTML) or a ".meta" list of timed ID3 tags with the tag
// files it names, written into a scratch folder. Each track is loaded into
// sample tables fragment by fragment and over its whole time (see
// fuzz_inputs.h).
//
// Input: one byte (modulo 5: ts, srt, vtt, ttml, meta), then the file and,
// for a list, each file it names after a line "=====<name>" (see
// fuzz_folder.h).
#include "fuzz_folder.h"
#include "fuzz_inputs.h"

#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A few seconds of tiny media show every road; larger inputs only slow
// the runs.
constexpr std::size_t max_input = 256 * 1024;

char const* const names[] = {"input.ts", "input.srt", "input.vtt", "input.ttml",
                             "input.meta"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > max_input)
    return 0;
  std::string const name = names[data[0] % 5];
  // Subtitle tracks are read per output; DASH takes every kind.
  trov::fuzz::scratch_dir_t dir;
  (void)trov::fuzz::read_presentation(dir, data + 1, size - 1, name, trov::playout_format_mpd, 3);
  return 0;
}
