#ifndef QUILLON_TESTS_INPUT_HDS_TEST_MEDIA_H
#define QUILLON_TESTS_INPUT_HDS_TEST_MEDIA_H

// HDS presentations that ffmpeg's hds muxer makes, once per test binary:
// H.264 and AAC copied from an FLV file (the reference for their packets)
// into fragments of about two seconds, and MP3 at 22050 Hz stereo.

#include "support/temp_files.h"
#include "support/test_util.h"

#include <fstream>
#include <string>

namespace trov_test {

class hds_media_t
{
public:
  static hds_media_t& get()
  {
    static hds_media_t media;
    return media;
  }

  bool available() const { return available_; }

  /// The FLV file whose packets the "avc_aac" fragments carry.
  std::string source() const { return dir_.file("source.flv"); }

  /// Fragment `n` (from 1) of a presentation: "avc_aac" or "mp3".
  std::string fragment(std::string const& name, int n) const
  {
    return dir_.file(name + "/stream0Seg1-Frag" + std::to_string(n));
  }

  std::string bootstrap(std::string const& name) const
  {
    return dir_.file(name + "/stream0.abst");
  }

  /// How many fragments ffmpeg wrote, numbered from 1 without gaps.
  int fragment_count(std::string const& name) const
  {
    int n = 0;
    while(std::ifstream(fragment(name, n + 1)))
      ++n;
    return n;
  }

private:
  hds_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    run_command(ffmpeg +
                "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
                "-t 8 -c:v libx264 -b:v 300k -g 25 -c:a aac -b:a 64k '" + source() + "'");
    run_command(ffmpeg + "-i '" + source() + "' -c copy -f hds -min_frag_duration 2000000 '" +
                dir_.file("avc_aac") + "'");
    run_command(ffmpeg + "-f lavfi -i sine=frequency=440 -t 2 -c:a libmp3lame -ar 22050 -ac 2 "
                         "-b:a 64k -f hds '" + dir_.file("mp3") + "'");
    available_ = true;
  }

  temp_dir_t dir_{"quillon-hds"};
  bool available_ = false;
};

} // namespace trov_test

#endif
