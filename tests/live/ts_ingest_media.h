#ifndef QUILLON_TESTS_LIVE_TS_INGEST_MEDIA_H
#define QUILLON_TESTS_LIVE_TS_INGEST_MEDIA_H

// Test helpers for MPEG-TS ingest: transport-stream segments that ffmpeg
// makes once per test binary (H.264 + AAC, one whole segment and a run of
// segments that crosses the wrap of the 33-bit clock), the tracks the TS
// reader finds in one, and ffprobe's and ffmpeg's view of a file (packet
// decode times per stream, per-frame digests of the decoded media).

#include "input/ism_add_readers.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov_test {

using tables_t = std::vector<std::shared_ptr<trov::sample_table_t>>;
using bytes_t = std::vector<uint8_t>;

class ts_ingest_media_t
{
public:
  static ts_ingest_media_t& get()
  {
    static ts_ingest_media_t media;
    return media;
  }

  bool available() const { return available_; }

  /// 2 s of H.264 (25 fps, a key frame a second) and AAC at 48 kHz.
  std::string const& segment() const { return segment_; }

  /// Six 1 s segments of the same media whose clock wraps 3.72 s in: the
  /// first three end before the wrap, the fourth crosses it, the last two
  /// start after it.
  std::vector<std::string> const& wrap_segments() const { return wrap_segments_; }

private:
  ts_ingest_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const ffmpeg =
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc2=size=160x120:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-c:v libx264 -bf 2 -g 25 -keyint_min 25 -c:a aac -b:a 64k ";
    segment_ = dir_.file("segment.ts");
    // 95440 s is 3.72 s before 2^33 ticks of 90 kHz.
    run_command("( " + ffmpeg + "-t 2 -f mpegts '" + segment_ + "' ) & ( " + ffmpeg +
                "-t 6 -output_ts_offset 95440 -f segment -segment_time 1 "
                "-segment_format mpegts '" + dir_.file("wrap%d.ts") + "' ) & wait");
    for(int i = 0; i != 6; ++i)
      wrap_segments_.push_back(dir_.file("wrap" + std::to_string(i) + ".ts"));
    available_ = true;
  }

  temp_dir_t dir_{"quillon-ts-ingest"};
  bool available_ = false;
  std::string segment_;
  std::vector<std::string> wrap_segments_;
};

inline trov::unique_buckets_ptr buckets_of_bytes(bytes_t const& bytes)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  writer.write_bytes(bytes.data(), bytes.data() + bytes.size());
  return buckets;
}

/// Every track of the transport stream at `path`, as ingest reads it.
inline tables_t load_ts_tables(mp4_process_context_t& context, std::string const& path)
{
  trov::ism_input_t const every{trov::smil_attributes_t(trov::url_t())};
  return trov::load_samples_ts(context, buckets_of_bytes(read_bytes(path)), every);
}

inline bytes_t bytes_of_buckets(buckets_t* buckets)
{
  bytes_t bytes(buckets_size(buckets));
  if(!bytes.empty())
    trov::buckets_flatten_to_buffer(buckets, bytes.data());
  return bytes;
}

/// One stream of a file as ffprobe reads it: its time base and the
/// decode and presentation times of every packet, in decode order.
struct probed_stream_t
{
  std::string codec_name;
  uint64_t time_base_num = 0;
  uint64_t time_base_den = 0;
  std::vector<int64_t> dts;
  std::vector<int64_t> pts;
  std::vector<int64_t> durations;

  /// The end of the last packet (decode time plus duration).
  int64_t end() const { return dts.back() + durations.back(); }
};

inline std::vector<probed_stream_t> probe_packets(std::string const& path)
{
  ptree const tree = parse_json(
    run_command("ffprobe -v error -show_entries stream=index,codec_name,time_base"
                ":packet=stream_index,dts,pts,duration -of json '" + path + "'"));
  std::vector<probed_stream_t> streams;
  for(auto const& s : tree.get_child("streams"))
  {
    probed_stream_t stream;
    stream.codec_name = s.second.get<std::string>("codec_name");
    std::string const base = s.second.get<std::string>("time_base");
    stream.time_base_num = std::stoull(base.substr(0, base.find('/')));
    stream.time_base_den = std::stoull(base.substr(base.find('/') + 1));
    streams.push_back(stream);
  }
  for(auto const& p : tree.get_child("packets"))
  {
    probed_stream_t& stream = streams.at(p.second.get<std::size_t>("stream_index"));
    stream.dts.push_back(p.second.get<int64_t>("dts"));
    stream.pts.push_back(p.second.get<int64_t>("pts"));
    stream.durations.push_back(p.second.get<int64_t>("duration", 0));
  }
  return streams;
}

/// The digests of the decoded frames of the first stream of `kind` ("v"
/// or "a"), one a frame, in order.
inline std::vector<std::string> frame_digests(std::string const& path, char const* kind)
{
  std::string const text =
    run_command("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + kind +
                ":0 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'");
  std::vector<std::string> digests;
  std::istringstream lines(text);
  for(std::string line; std::getline(lines, line);)
    digests.push_back(line);
  return digests;
}

} // namespace trov_test

#endif
