#ifndef QUILLON_TESTS_HLS_TS_TEST_MEDIA_H
#define QUILLON_TESTS_HLS_TS_TEST_MEDIA_H

// Test helpers for the transport-stream writers: small ffmpeg-made MP4
// files (H.264 + AAC, HEVC, AC-3, E-AC-3), made once per test binary and
// loaded with the stored-file sample loader; segments cut at fixed times;
// a muxer run into a fresh response chain; the 188-byte packets of a
// result; and ffprobe's view of a written file.

#include "hls/mpegts_mux.h"
#include "input/sample_source_media.h"
#include "manifest/ism.h"
#include "support/test_util.h"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trov_test {

using tables_t = std::vector<std::shared_ptr<trov::sample_table_t>>;

class ts_media_t
{
public:
  static ts_media_t& get()
  {
    static ts_media_t media;
    return media;
  }

  bool available() const { return !files_.files().empty(); }
  std::string path(std::string const& name) const { return files_.path(name); }
  std::vector<uint8_t> bytes(std::string const& name) const
  {
    return read_bytes(path(name));
  }

  /// Video (track 1) and audio (track 2) of "avc_aac"; the others hold one
  /// track.
  static constexpr double duration = 6.0;
  static constexpr double segment_length = 2.0;

private:
  ts_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video = "-f lavfi -i testsrc=size=160x120:rate=25 ";
    std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    std::string const t = "-t 6 ";
    files_.add("avc_aac", video + audio + t +
                            "-c:v libx264 -g 50 -keyint_min 50 -bf 2 -pix_fmt yuv420p "
                            "-c:a aac -b:a 64k");
    files_.add("hevc", video + t +
                         "-c:v libx265 -x265-params keyint=50:min-keyint=50:log-level=error "
                         "-pix_fmt yuv420p -tag:v hvc1");
    files_.add("ac3", audio + t + "-c:a ac3 -b:a 96k");
    files_.add("eac3", audio + t + "-c:a eac3 -b:a 96k");
    files_.make();
  }

  ffmpeg_files_t files_;
};

/// The tables of every track of a file (track ids from 1).
inline tables_t load_tables(mp4_process_context_t& context, std::vector<uint8_t> const& file,
                            std::vector<uint32_t> const& track_ids)
{
  tables_t tables;
  for(uint32_t id : track_ids)
    tables.push_back(std::make_shared<trov::sample_table_t>(load_whole(context, file, id)));
  return tables;
}

/// The samples of [from, to) seconds of decode time of each table (times
/// in the tables' own timescale), with their bytes. Video is cut at the
/// sync samples nearest to the two times, so that every segment starts
/// with a key frame.
inline tables_t cut(tables_t const& tables, double from, double to)
{
  tables_t result;
  for(auto const& table : tables)
  {
    uint32_t const timescale = table->trak_.mdia_.mdhd_.timescale_;
    bool const video = table->trak_.mdia_.hdlr_.is_video();
    trov::fragment_samples_t& samples = table->fragment_samples_;
    auto at = [&](double seconds) {
      double const t = seconds * timescale;
      auto best = samples.begin();
      double best_distance = 1e300;
      for(auto it = samples.begin(); it != samples.end(); ++it)
      {
        double const distance = std::abs(static_cast<double>(it->dts_) - t);
        if(video ? trov::is_sync_sample(*it) && distance < best_distance
                 : static_cast<double>(it->dts_) < t)
        {
          best = video ? it : it + 1;
          best_distance = distance;
        }
      }
      // The end of the file takes everything left.
      if(seconds >= ts_media_t::duration)
        best = samples.end();
      return best;
    };
    // Everything before `from` is dropped.
    if(from > 0)
      samples.extract(at(from));
    trov::fragment_samples_t part = samples.extract(at(to));
    result.push_back(std::make_shared<trov::sample_table_t>(table->trak_, std::move(part)));
  }
  return result;
}

/// The segment `index` (0-based) of a file's tracks, freshly loaded.
inline tables_t load_segment(mp4_process_context_t& context, std::string const& name,
                             std::vector<uint32_t> const& track_ids, uint32_t index)
{
  ts_media_t const& media = ts_media_t::get();
  double const length = ts_media_t::segment_length;
  return cut(load_tables(context, media.bytes(name), track_ids), index * length,
             (index + 1) * length);
}

/// Runs the muxer on tables into a fresh context and returns the bytes.
inline std::vector<uint8_t> mux(trov::ism_t const& ism, tables_t const& tables,
                                uint64_t segment_index, trov_aes_encoder* encoder = nullptr,
                                bool keyframes_only = false)
{
  prep_context_t holder{0};
  trov::mux_ts(holder.context, ism, tables, trov::url_t(), segment_index, encoder,
               keyframes_only);
  return chain_bytes(holder.context.buckets_);
}

/// A segment of a file muxed alone.
inline std::vector<uint8_t> mux_segment(trov::ism_t const& ism, std::string const& name,
                                        std::vector<uint32_t> const& track_ids,
                                        uint32_t index)
{
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, name, track_ids, index);
  return mux(ism, tables, index);
}

using ts_packet_t = std::array<uint8_t, 188>;

inline std::vector<ts_packet_t> packets_of(std::vector<uint8_t> const& bytes)
{
  std::vector<ts_packet_t> packets(bytes.size() / 188);
  for(std::size_t i = 0; i != packets.size(); ++i)
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(i * 188),
              bytes.begin() + static_cast<std::ptrdiff_t>(i * 188 + 188),
              packets[i].begin());
  return packets;
}

inline uint32_t pid_of(ts_packet_t const& p) { return (p[1] & 0x1F) << 8 | p[2]; }
inline uint32_t cc_of(ts_packet_t const& p) { return p[3] & 15; }
inline bool pusi_of(ts_packet_t const& p) { return (p[1] & 0x40) != 0; }
inline bool has_af(ts_packet_t const& p) { return (p[3] & 0x20) != 0; }
inline uint8_t af_flags(ts_packet_t const& p)
{
  return has_af(p) && p[4] != 0 ? p[5] : 0;
}

/// The PCR base of a packet that carries one, else -1.
inline int64_t pcr_base_of(ts_packet_t const& p)
{
  if(!(af_flags(p) & 0x10))
    return -1;
  return int64_t(p[6]) << 25 | int64_t(p[7]) << 17 | int64_t(p[8]) << 9 |
         int64_t(p[9]) << 1 | (p[10] >> 7);
}

/// ffprobe's JSON answer about a file, with the given options.
inline ptree probe(std::string const& path, std::string const& options)
{
  return parse_json(run_command("ffprobe -v error " + options + " -of json '" + path + "'"));
}

/// ffmpeg's framemd5 hashes of one stream ("v:0", "a:0") of a file; when
/// `strict`, a decoding error stops ffmpeg. The timestamps differ by the
/// segments' shift, the decoded frames must not.
inline std::vector<std::string> decoded_hashes(std::string const& input,
                                               std::string const& stream,
                                               std::string const& input_options = "",
                                               bool strict = true)
{
  return frame_hash_column(std::string("-nostdin ") + (strict ? "-xerror " : "") + input_options +
                        " -i '" + input + "'",
                      "0:" + stream);
}

/// The bytes of the first packets of a stream kind ("v", "a", "d") of a
/// transport stream, as ffprobe hands them out.
inline std::vector<std::vector<uint8_t>> packet_data(std::vector<uint8_t> const& ts,
                                                     std::string const& kind,
                                                     std::size_t count)
{
  temp_dir_t dir;
  write_bytes(dir.file("in.ts"), ts);
  ptree const info = parse_json(run_command(
    "ffprobe -v quiet -select_streams " + kind + " -show_packets -show_data -read_intervals %+#" +
    std::to_string(count) + " -of json '" + dir.file("in.ts") + "'"));
  std::vector<std::vector<uint8_t>> packets;
  for(auto const& packet : info.get_child("packets"))
  {
    // The hex dump: "offset: xxxx xxxx ... ascii" per line.
    std::istringstream lines(packet.second.get<std::string>("data"));
    std::vector<uint8_t> bytes;
    std::string line;
    while(std::getline(lines, line))
    {
      auto const colon = line.find(": ");
      if(colon == std::string::npos)
        continue;
      std::string hex;
      for(char ch : line.substr(colon + 2, 39))
        if(ch != ' ')
          hex += ch;
      auto const part = trov_test::bytes_of_hex(hex);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    packets.push_back(bytes);
  }
  return packets;
}

inline std::vector<uint8_t> first_packet_data(std::vector<uint8_t> const& ts,
                                              std::string const& kind)
{
  auto const packets = packet_data(ts, kind, 1);
  return packets.empty() ? std::vector<uint8_t>() : packets.front();
}

#define QUILLON_NEED_TS_MEDIA()                                                \
  do                                                                           \
  {                                                                            \
    if(!::trov_test::ts_media_t::get().available())                            \
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg/ffprobe");                          \
  } while(0)

} // namespace trov_test

#endif
