#ifndef QUILLON_TESTS_LIVE_PUBPOINT_LOOKUP_MEDIA_H
#define QUILLON_TESTS_LIVE_PUBPOINT_LOOKUP_MEDIA_H

// Live encoder output for the fragment lookups, made by ffmpeg once per test
// binary: 16 s of video with a keyframe every 2 s and no B-frames, so that
// every fragment is exactly 2 s long, remuxed without re-encoding into the
// Smooth Streaming muxer (10 MHz) and into fragmented MP4 at chosen media
// timescales and start times. An ingest body is the header and the first n
// moof+mdat pairs, with the end-of-stream box when the encoder stops.

#include "live/pubpoint_fill.h"
#include "mp4/mp4_fragment_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trov_test {

struct lookup_media_kind_t
{
  std::string name;
  /// The media timescale of the track.
  uint32_t timescale;
  /// The first fragment's start in seconds.
  uint32_t start_seconds;
};

/// "ismv": Smooth Streaming muxer. "ms": fragmented MP4 in milliseconds.
/// "late": the same starting at 1300 s. "wide": a timescale whose 2-minute
/// span exceeds 32 bits by 704 ticks.
inline std::vector<lookup_media_kind_t> const& lookup_media_kinds()
{
  static std::vector<lookup_media_kind_t> const kinds = {
    {"ismv", 10000000, 0},
    {"ms", 1000, 0},
    {"late", 1000, 1300},
    {"wide", 35791400, 0},
  };
  return kinds;
}

class lookup_media_t
{
public:
  static constexpr uint32_t fragment_seconds = 2;
  static constexpr uint32_t fragment_count = 8;

  static lookup_media_t& get()
  {
    static lookup_media_t media;
    return media;
  }

  bool available() const { return !files_.empty(); }

  lookup_media_kind_t const& kind(std::string const& name) const
  {
    for(lookup_media_kind_t const& kind : lookup_media_kinds())
      if(kind.name == name)
        return kind;
    throw std::runtime_error("no lookup media " + name);
  }

  /// The ingest body of the first `count` fragments of `name`.
  std::string body(std::string const& name, std::size_t count, bool stopped) const
  {
    std::vector<uint8_t> const bytes = read_bytes(files_.at(name));
    std::string const text(bytes.begin(), bytes.end());
    std::string header;
    std::vector<std::string> fragments;
    for(top_box_t const& box : top_boxes(bytes))
    {
      std::string const part = text.substr(box.offset_, box.size_);
      if(box.type_ == "moof")
        fragments.push_back(part);
      else if(box.type_ == "mdat" && !fragments.empty())
        fragments.back() += part;
      else if(fragments.empty())
        header += part;
    }
    EXPECT_EQ(fragments.size(), std::size_t(fragment_count)) << name;
    std::string out = header;
    for(std::size_t i = 0; i < count && i < fragments.size(); ++i)
      out += fragments[i];
    if(stopped)
      out += end_of_stream();
    return out;
  }

  /// The start of fragment `k` of `name` in its media timescale.
  uint64_t start(std::string const& name, uint64_t k) const
  {
    lookup_media_kind_t const& media = kind(name);
    return (media.start_seconds + k * fragment_seconds) * uint64_t(media.timescale);
  }

private:
  lookup_media_t()
  {
    if(!have_program("ffmpeg"))
      return;
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    std::string const source = dir_.file("source.mp4");
    run_command(ffmpeg + "-f lavfi -i testsrc2=size=160x120:rate=25 -t " +
                std::to_string(fragment_seconds * fragment_count) +
                " -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 '" +
                source + "'");
    for(lookup_media_kind_t const& kind : lookup_media_kinds())
    {
      std::string options = "-f ismv";
      if(kind.name != "ismv")
        // frag_discont and no shifting of negative times: the fragments
        // keep the offset start time instead of being moved back to 0.
        options = "-movflags frag_keyframe+empty_moov+default_base_moof+frag_discont "
                  "-avoid_negative_ts disabled -video_track_timescale " +
                  std::to_string(kind.timescale) + " -output_ts_offset " +
                  std::to_string(kind.start_seconds) + " -f mp4";
      std::string const path = dir_.file(kind.name + ".media");
      run_command(ffmpeg + "-i '" + source + "' -c copy " + options + " '" + path + "'");
      files_[kind.name] = path;
    }
  }

  temp_dir_t dir_;
  std::map<std::string, std::string> files_;
};

/// Skips (fails under CI) a test without ffmpeg.
#define QUILLON_NEED_LOOKUP_MEDIA()                                            \
  do                                                                           \
  {                                                                            \
    if(!::trov_test::lookup_media_t::get().available())                        \
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");                                  \
  } while(0)

} // namespace trov_test

#endif
