#ifndef QUILLON_TESTS_TRANSCODE_AVC_DECODE_TEST_UTIL_H
#define QUILLON_TESTS_TRANSCODE_AVC_DECODE_TEST_UTIL_H

// What the decoder tests compare against: ffmpeg's frame hashes of a file
// decoded to NV12, ffprobe's frames in display order, and the MD5 of an
// NV12 picture packed the way ffmpeg's framemd5 hashes it.

#include "support/test_util.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

/// One line of `ffmpeg -f framemd5`: the frame's pts, byte count and hash.
struct frame_hash_t
{
  int64_t pts;
  uint64_t size;
  std::string md5;
};

/// The frame hashes of the first video stream of `path` decoded to NV12,
/// with ffmpeg's own time stamps (`input_options` go before the input).
inline std::vector<frame_hash_t> ffmpeg_nv12_hashes(std::string const& path,
                                                    std::string const& input_options = "")
{
  std::string const text =
    run_command("ffmpeg -nostdin -hide_banner -loglevel error " + input_options + " -i '" +
                path + "' -map 0:v:0 -pix_fmt nv12 -f framemd5 -");
  std::vector<frame_hash_t> hashes;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    if(line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string stream, dts, pts, duration, size, md5;
    std::getline(fields, stream, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, duration, ',');
    std::getline(fields, size, ',');
    fields >> md5;
    hashes.push_back({std::stoll(pts), std::stoull(size), md5});
  }
  return hashes;
}

/// The hex MD5 of bytes.
inline std::string md5_of(uint8_t const* data, std::size_t size)
{
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  return hex_of_bytes(digest, sizeof digest);
}

inline std::string md5_of(std::vector<uint8_t> const& bytes)
{
  return md5_of(bytes.data(), bytes.size());
}

} // namespace trov_test

#endif
