#ifndef QUILLON_TESTS_INPUT_BACKEND_MEDIA_H
#define QUILLON_TESTS_INPUT_BACKEND_MEDIA_H

// Files that ffmpeg makes once per test binary for the backend tests, the
// key frames ffprobe finds in them, and the records a request would open
// them with.

#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

using times_t = std::vector<uint64_t>;

/// 8 s of 320x240 video at 24 fps with a key frame every 2 s (track 1,
/// timescale 12288) and a 48 kHz AAC sine (track 2):
///  - "progressive":  without B-frames;
///  - "bframes":      with B-frames;
///  - "mfra":         fragmented at every key frame, with an mfra;
///  - "sidx":         fragmented at every key frame with a global sidx, the
///                    mfra cut off;
///  - "audio_frag":   the audio alone, fragmented every 0.5 s, with an mfra.
class backend_media_t : public trov_test::ffmpeg_media_t<backend_media_t>
{
public:
  trov::url_t url(std::string const& name) const
  {
    return trov::create_url_from_path(path(name));
  }

private:
  friend class trov_test::ffmpeg_media_t<backend_media_t>;

  backend_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video_in = "-f lavfi -i testsrc2=size=320x240:rate=24 ";
    std::string const audio_in = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    std::string const video = "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 ";
    std::string const audio = "-c:a aac -b:a 64k ";
    std::string const both = video_in + audio_in + "-t 8 " + video + audio;
    std::string const frag = "-movflags frag_keyframe+empty_moov+default_base_moof";
    files_.add("progressive", both + "-bf 0");
    files_.add("bframes", both + "-bf 2");
    files_.add("mfra", both + "-bf 0 " + frag);
    files_.add("sidx", both + "-bf 0 " + frag + "+global_sidx");
    files_.add("audio_frag", audio_in + "-t 8 " + audio +
                               "-movflags empty_moov+default_base_moof "
                               "-frag_duration 500000");
    files_.make();
    cut_mfra(files_.path("sidx"));
  }

  /// Drops the trailing mfra (its size is the last field of the mfro that
  /// ends the file).
  static void cut_mfra(std::string const& path)
  {
    std::vector<uint8_t> bytes = read_bytes(path);
    std::size_t const n = bytes.size();
    uint32_t const size = uint32_t(bytes[n - 4]) << 24 | uint32_t(bytes[n - 3]) << 16 |
                          uint32_t(bytes[n - 2]) << 8 | bytes[n - 1];
    if(size > n || std::string(bytes.begin() + long(n - size) + 4,
                               bytes.begin() + long(n - size) + 8) != "mfra")
      throw std::runtime_error("no mfra at the end of " + path);
    bytes.resize(n - size);
    write_bytes(path, bytes);
  }
};

#define REQUIRE_BACKEND_MEDIA()                                                \
  if(!::trov_test::backend_media_t::get().available())                         \
  QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed")

/// The decode times, durations and key flags of a stream's packets as
/// ffprobe reads them with the edit list ignored (the stored times).
struct probed_packet_t
{
  uint64_t dts;
  uint64_t duration;
  bool key;
};

inline std::vector<probed_packet_t> probe_packets(std::string const& path,
                                                  char const* stream)
{
  ptree const tree = parse_json(trov_test::run_command(
    std::string("ffprobe -v error -ignore_editlist 1 -select_streams ") + stream +
    " -show_packets -show_entries packet=dts,duration,flags -of json '" + path + "'"));
  std::vector<probed_packet_t> packets;
  for(auto const& packet : tree.get_child("packets"))
    packets.push_back(probed_packet_t{
      packet.second.get<uint64_t>("dts"), packet.second.get<uint64_t>("duration"),
      packet.second.get<std::string>("flags").find('K') != std::string::npos});
  return packets;
}

/// The decode times of the key frames and the end of the last packet.
inline times_t probed_key_times(std::vector<probed_packet_t> const& packets)
{
  times_t times;
  for(probed_packet_t const& p : packets)
    if(p.key)
      times.push_back(p.dts);
  times.push_back(packets.back().dts + packets.back().duration);
  return times;
}

/// A record of track `track_id` (0: by handler) of a file of the set.
inline trov::smil_switch_t media_record(std::string const& name,
                                        char const* handler, uint32_t track_id)
{
  trov::smil_switch_t record(fourcc_of(handler));
  record.src = backend_media_t::get().url(name);
  record.trak_.tkhd_.track_id_ = track_id;
  return record;
}

/// A server manifest for a stored presentation.
inline trov::ism_t vod_manifest()
{
  return trov::ism_t(trov::url_t("http://origin.example/vod/presentation.ism"));
}

} // namespace trov_test

#endif
