#ifndef QUILLON_TESTS_LIVE_INGEST_TEST_MEDIA_H
#define QUILLON_TESTS_LIVE_INGEST_TEST_MEDIA_H

// Ingest bodies as a live encoder sends them while it runs (without the
// trailer a finished file ends with, which ends the stream), made by
// ffmpeg once per test binary: one encode (testsrc2 and a sine, 2 s, libx264 with a keyframe
// every 12 frames and AAC, or MPEG-1 audio layer 2) pushed through the fragmented-MP4 muxer (tfdt,
// one moof for both tracks) and the Smooth Streaming muxer (tfxd, one moof
// per track), and a progressive file whose tracks carry edit lists.

#include "mp4/mp4_fragment_media.h"
#include "support/media_cache.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {

class ingest_media_t
{
public:
  static ingest_media_t& get()
  {
    static ingest_media_t media;
    return media;
  }

  bool available() const { return !files_.empty(); }

  /// "fmp4", "ismv", "plain" (AAC audio), "fmp4_mp2" or "ismv_mp2".
  std::string path(std::string const& name) const { return files_.at(name); }
  std::vector<uint8_t> bytes(std::string const& name) const
  {
    return read_bytes(path(name));
  }

  /// The bytes of the first top-level box of `type` in a file.
  std::vector<uint8_t> first_box(std::string const& name, std::string const& type) const
  {
    std::vector<uint8_t> const file = bytes(name);
    for(top_box_t const& box : top_boxes(file))
    {
      if(box.type_ == type)
        return std::vector<uint8_t>(file.begin() + box.offset_,
                                    file.begin() + box.offset_ + box.size_);
    }
    return {};
  }

private:
  ingest_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const source =
      "-f lavfi -i testsrc2=size=160x120:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
      "-c:v libx264 -g 12 -c:a aac -b:a 64k ";
    make("fmp4", source + "-movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer", "mp4");
    make("ismv", source + "-f ismv -movflags +skip_trailer", "ismv");
    make("plain", source, "mp4");
    // MPEG-1 audio: no encoder priming and 1152-sample frames, whose
    // durations 10 MHz ticks hold exactly, so the Smooth Streaming muxer's
    // fragment times are the packets' times.
    std::string const mp2 = source + "-c:a mp2 ";
    make("fmp4_mp2", mp2 + "-movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer", "mp4");
    make("ismv_mp2", mp2 + "-f ismv -movflags +skip_trailer", "ismv");
  }

  void make(std::string const& name, std::string const& options,
            std::string const& extension)
  {
    std::string const path = dir_.file(name + "." + extension);
    std::string output;
    if(!make_with_ffmpeg(options, path, output))
      throw std::runtime_error("ffmpeg did not make " + path + ": " + output);
    files_[name] = path;
  }

  temp_dir_t dir_;
  std::map<std::string, std::string> files_;
};

/// Skips (fails under CI) a test without ffmpeg and ffprobe.
#define QUILLON_NEED_INGEST_MEDIA()                                            \
  do                                                                           \
  {                                                                            \
    if(!::trov_test::ingest_media_t::get().available())                        \
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");                       \
  } while(0)

} // namespace trov_test

#endif
