#ifndef QUILLON_TESTS_MP4_MP4_TRACK_MEDIA_H
#define QUILLON_TESTS_MP4_MP4_TRACK_MEDIA_H

// The track models of a whole MP4 file, and ffmpeg-made files of one codec
// each (made once per test binary) for the sample-entry tests.

#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_movie.h"

#include <map>
#include <string>
#include <vector>

namespace trov_test {

/// Every trak of the file's moov, built into the track model.
inline std::vector<trov::trak_t> read_traks(std::vector<uint8_t> const& file)
{
  trov::box_reader const top(file.data(), file.size());
  auto const moov = top.find(trov::make_fourcc("moov"));
  if(moov == top.end())
    throw std::runtime_error("no moov");
  std::vector<trov::trak_t> traks;
  for(trov::box_reader::box_t const box : trov::box_reader(*moov))
  {
    if(box.type() == trov::make_fourcc("trak"))
      traks.emplace_back(trov::trak_i(box));
  }
  return traks;
}

/// One small file per codec, keyed by a name; empty when ffmpeg is
/// missing.
class codec_media_t : public trov_test::ffmpeg_media_t<codec_media_t>
{
private:
  friend class trov_test::ffmpeg_media_t<codec_media_t>;

  codec_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video = "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 ";
    std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 ";
    files_.add("avc1", video + "-c:v libx264 -vf setsar=4/3 -color_primaries bt709 "
                               "-color_trc bt709 -colorspace bt709 -movflags +write_colr");
    files_.add("avc3", video + "-c:v libx264 -tag:v avc3");
    files_.add("hvc1", video + "-c:v libx265 -x265-params log-level=none -tag:v hvc1");
    files_.add("hev1", video + "-c:v libx265 -x265-params log-level=none -tag:v hev1");
    files_.add("av01", video + "-c:v libaom-av1 -cpu-used 8");
    files_.add("vp09", video + "-c:v libvpx-vp9 -deadline realtime");
    files_.add("mp4v", video + "-c:v mpeg4");
    files_.add("mpeg2", video + "-c:v mpeg2video");
    files_.add("aac", audio + "-ac 2 -c:a aac");
    files_.add("aac51", audio + "-ac 6 -c:a aac");
    files_.add("ac3", audio + "-ac 6 -c:a ac3");
    files_.add("eac3", audio + "-ac 2 -c:a eac3");
    files_.add("mp3", audio + "-ac 2 -c:a libmp3lame");
    // QuickTime: a version-1 sound description, the esds inside a wave box.
    files_.add("mov_aac", audio + "-ac 2 -c:a aac -f mov");
    std::string const srt = srt_dir_.file("sub.srt");
    std::string const cue = "1\n00:00:00,000 --> 00:00:00,400\nhello\n";
    write_bytes(srt, std::vector<uint8_t>(cue.begin(), cue.end()));
    files_.add("tx3g", "-i '" + srt + "' -c:s mov_text");
    files_.make();
  }

  temp_dir_t srt_dir_;
};

} // namespace trov_test

#endif
