#ifndef QUILLON_TESTS_TRANSCODE_VIDEO_FFMPEG_FRAMES_H
#define QUILLON_TESTS_TRANSCODE_VIDEO_FFMPEG_FRAMES_H

// Pictures made by ffmpeg for the video tests: an outside source of
// natural-looking NV12 frames (edges, gradients, colour) rather than flat
// ones our own code made.

#include "support/peers.h"
#include "support/temp_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// `count` consecutive frames of ffmpeg's testsrc2 pattern at W x H, raw
/// NV12 one after the other (W x H x 3 / 2 bytes each), also left in
/// `dir` as "testsrc2.nv12" for other tools to read.
inline std::vector<uint8_t> testsrc2_nv12(temp_dir_t const& dir, uint32_t width,
                                          uint32_t height, uint32_t count)
{
  std::string const path = dir.file("testsrc2.nv12");
  run_command("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
              std::to_string(width) + "x" + std::to_string(height) +
              ":rate=25 -frames:v " + std::to_string(count) +
              " -pix_fmt nv12 -f rawvideo " + path);
  return read_bytes(path);
}

} // namespace trov_test

#endif
