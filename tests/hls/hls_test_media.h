#ifndef QUILLON_TESTS_HLS_HLS_TEST_MEDIA_H
#define QUILLON_TESTS_HLS_HLS_TEST_MEDIA_H

// Shared by the HLS tests: a processing context for one test, and small
// ffmpeg-made files of one track each (made once per test binary) with the
// track model of each, so that codecs texts, sizes and rates come from real
// codec configurations.

#include "io/process_context_life.h"
#include "manifest/track_type.h"
#include "mp4/mp4_track_media.h"
#include "support/context_holder.h"

#include <map>
#include <string>

namespace trov_test {

/// A processing context that lives for one test.
using hls_context_t = context_holder_t;

/// ffmpeg's options of each file: sizes with a sample aspect ratio that
/// scales exactly, frame rates in the codec configuration, colour transfer
/// in the colr box (where the sample entry reads it).
inline std::map<std::string, std::string> const& hls_media_options()
{
  static std::map<std::string, std::string> const options = {
    {"avc_sdr", "-f lavfi -i testsrc=size=96x48:rate=25 -frames:v 5 -c:v libx264 "
                "-x264-params force-cfr=1 -vf setsar=4/3 -color_primaries bt709 "
                "-color_trc bt709 -colorspace bt709 -movflags +write_colr"},
    {"hevc_pq", "-f lavfi -i testsrc=size=64x64:rate=30 -frames:v 5 -c:v libx265 "
                "-x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 "
                "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "
                "-movflags +write_colr"},
    {"hevc_hlg", "-f lavfi -i testsrc=size=64x64:rate=50 -frames:v 5 -c:v libx265 "
                 "-x265-params log-level=none -pix_fmt yuv420p10le -tag:v hvc1 "
                 "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc "
                 "-movflags +write_colr"},
    {"aac_stereo", "-f lavfi -i sine=sample_rate=48000 -t 0.3 -ac 2 -c:a aac"},
    {"ac3_51", "-f lavfi -i sine=sample_rate=48000 -t 0.3 -ac 6 -c:a ac3"},
    {"eac3_stereo", "-f lavfi -i sine=sample_rate=48000 -t 0.3 -ac 2 -c:a eac3"},
  };
  return options;
}

/// The files of hls_media_options; none when ffmpeg is missing.
class hls_media_t
{
public:
  static hls_media_t& get()
  {
    static hls_media_t media;
    return media;
  }

  bool available() const { return available_; }
  std::string path(std::string const& name) const { return files_.path(name); }
  trov::trak_t const& trak(std::string const& name) const { return traks_.at(name); }

  /// A track record of the file's track.
  trov::smil_switch_t record(std::string const& name) const
  {
    trov::trak_t const& t = trak(name);
    trov::smil_switch_t record(t.mdia_.hdlr_.handler_type_);
    record.trak_ = t;
    record.type_ = trov::get_track_type(record.trak_);
    record.src = trov::url_t("http://origin/" + name + ".mp4");
    return record;
  }

private:
  hls_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    for(auto const& o : hls_media_options())
      files_.add(o.first, o.second);
    files_.make();
    for(auto const& f : files_.files())
      traks_.emplace(f.first, read_traks(read_bytes(f.second)).at(0));
    available_ = true;
  }

  bool available_ = false;
  ffmpeg_files_t files_;
  std::map<std::string, trov::trak_t> traks_;
};

} // namespace trov_test

#endif
