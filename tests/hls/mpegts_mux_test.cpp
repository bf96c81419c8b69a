// The multiplexer against outside readers: ffprobe must find the program,
// PIDs, stream types and timestamps the segments promise; ffmpeg must
// decode the concatenated segments to exactly the frames of the source;
// mux.js's transport-stream inspector must agree on the PES times; and
// consecutive segments, each muxed alone, must join without a continuity
// break.

#include "hls/mpegts_mux.h"

#include "core/mp4_aes.h"
#include "hls/ts_packetiser.h"
#include "hls/ts_test_media.h"
#include "manifest/smil_switch.h"
#include "metadata/id3_writer.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;
using trov_test::hex_of_bytes;

constexpr uint32_t video_track = 1;
constexpr uint32_t audio_track = 2;
// Segments of two seconds that cover the six-second files with their
// audio priming.
constexpr uint32_t segment_count = 4;

ism_t manifest()
{
  return ism_t(url_t("http://origin.example/vod/presentation.ism"));
}

// The bytes in a temporary file.
struct file_t
{
  explicit file_t(std::vector<uint8_t> const& bytes, std::string const& name = "out.ts")
    : path(dir.file(name))
  {
    write_bytes(path, bytes);
  }
  temp_dir_t dir;
  std::string path;
};

// The concatenation of segments 0..count-1 of a file, each muxed alone.
std::vector<uint8_t> all_segments(ism_t const& ism, std::string const& name,
                                  std::vector<uint32_t> const& tracks, uint32_t count)
{
  std::vector<uint8_t> bytes;
  for(uint32_t i = 0; i != count; ++i)
  {
    std::vector<uint8_t> const segment = mux_segment(ism, name, tracks, i);
    bytes.insert(bytes.end(), segment.begin(), segment.end());
  }
  return bytes;
}

// The last continuity counter of each PID, and whether a PID's counter
// ever skipped.
struct counters_t
{
  std::map<uint32_t, uint32_t> first;
  std::map<uint32_t, uint32_t> last;
  std::vector<std::string> breaks;
};

counters_t counters(std::vector<uint8_t> const& bytes)
{
  counters_t c;
  for(auto const& p : packets_of(bytes))
  {
    uint32_t const pid = pid_of(p);
    auto it = c.last.find(pid);
    if(it != c.last.end() && ((it->second + 1) & 15) != cc_of(p))
      c.breaks.push_back("pid " + std::to_string(pid) + ": " + std::to_string(it->second) +
                         " then " + std::to_string(cc_of(p)));
    if(it == c.last.end())
      c.first[pid] = cc_of(p);
    c.last[pid] = cc_of(p);
  }
  return c;
}

class mpegts_mux_test : public ::testing::Test
{
protected:
  void SetUp() override { QUILLON_NEED_TS_MEDIA(); }
};

TEST_F(mpegts_mux_test, ffprobe_reads_program_pids_and_stream_types)
{
  struct case_t
  {
    char const* name;
    std::vector<uint32_t> tracks;
    // codec name by PID, and the PCR PID
    std::map<std::string, std::string> codecs;
    int pcr_pid;
  };
  std::vector<case_t> const cases = {
    {"avc_aac", {video_track, audio_track}, {{"0x21", "h264"}, {"0x22", "aac"}}, 0x21},
    {"avc_aac", {audio_track}, {{"0x22", "aac"}}, 0x22},
    {"hevc", {1}, {{"0x21", "hevc"}}, 0x21},
    {"ac3", {1}, {{"0x22", "ac3"}}, 0x22},
    {"eac3", {1}, {{"0x22", "eac3"}}, 0x22},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    file_t const out(mux_segment(manifest(), c.name, c.tracks, 1));
    ptree const info = probe(out.path, "-show_programs");
    auto const& programs = info.get_child("programs");
    ASSERT_EQ(programs.size(), 1u);
    ptree const& program = programs.front().second;
    EXPECT_EQ(program.get<int>("program_id"), 0x4157);
    EXPECT_EQ(program.get<int>("pmt_pid"), 0x20);
    EXPECT_EQ(program.get<int>("pcr_pid"), c.pcr_pid);
    std::map<std::string, std::string> codecs;
    for(auto const& s : program.get_child("streams"))
      codecs[s.second.get<std::string>("id")] = s.second.get<std::string>("codec_name");
    EXPECT_EQ(codecs, c.codecs);
  }
}

// PTS and DTS of every packet as ffprobe reads them: the loaded samples'
// presentation times on the 90 kHz clock, shifted by ten seconds, less the
// edit list's media time, which are the source's (as ffprobe reads it with
// its edit list) plus ten seconds; decode times as far apart as the
// samples' and never after their presentation.
TEST_F(mpegts_mux_test, timestamps_are_the_source_times_shifted_by_ten_seconds)
{
  struct case_t
  {
    char const* name;
    std::vector<uint32_t> tracks;
    std::vector<std::string> streams;
  };
  std::vector<case_t> const cases = {{"avc_aac", {video_track, audio_track}, {"v:0", "a:0"}},
                                     {"hevc", {1}, {"v:0"}},
                                     {"eac3", {1}, {"a:0"}}};
  auto const times = [](std::string const& path, std::string const& select) {
    ptree const info =
      probe(path, "-select_streams " + select + " -show_entries packet=pts,dts");
    std::vector<std::pair<int64_t, int64_t>> result;
    for(auto const& p : info.get_child("packets"))
      result.emplace_back(p.second.get<int64_t>("pts"), p.second.get<int64_t>("dts"));
    return result;
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    file_t const out(all_segments(manifest(), c.name, c.tracks, segment_count));
    prep_context_t holder{0};
    tables_t const loaded = load_tables(holder.context, ts_media_t::get().bytes(c.name), c.tracks);
    for(std::size_t s = 0; s != c.streams.size(); ++s)
    {
      SCOPED_TRACE(c.streams[s]);
      trov::sample_table_t const& table = *loaded[s];
      int64_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
      int64_t const media_time = static_cast<int64_t>(table.trak_.edts_.get_media_time());
      auto const muxed = times(out.path, c.streams[s]);
      ASSERT_EQ(muxed.size(), table.fragment_samples_.size());
      // Presentation times exactly; decode times spaced by the samples'
      // durations and never after their presentation.
      std::size_t i = 0;
      for(auto const& sample : table.fragment_samples_)
      {
        int64_t const dts = (int64_t(sample.dts_) - media_time) * 90000 / timescale + 900000;
        int64_t const pts = dts + int64_t(sample.cto_) * 90000 / timescale;
        ASSERT_NEAR(muxed[i].first, pts, 1) << i;
        ASSERT_LE(muxed[i].second, muxed[i].first) << i;
        if(i != 0)
        {
          ASSERT_NEAR(muxed[i].second - muxed[i - 1].second,
                      (int64_t(sample.dts_) - int64_t((&sample - 1)->dts_)) * 90000 / timescale, 1)
            << i;
        }
        ++i;
      }
      ptree const source = probe(ts_media_t::get().path(c.name),
                                 "-select_streams " + c.streams[s] + " -show_entries packet=pts_time");
      std::vector<double> source_pts;
      for(auto const& p : source.get_child("packets"))
        source_pts.push_back(p.second.get<double>("pts_time"));
      ASSERT_EQ(source_pts.size(), muxed.size());
      for(i = 0; i != muxed.size(); ++i)
        ASSERT_NEAR(muxed[i].first / 90000.0, source_pts[i] + 10.0, 1.5 / 90000) << i;
    }
  }
}

// Consecutive segments, each muxed alone, decode to exactly the source's
// frames: nothing lost, nothing corrupted at the joins.
TEST_F(mpegts_mux_test, concatenated_segments_decode_to_the_source_frames)
{
  struct case_t
  {
    char const* name;
    std::vector<uint32_t> tracks;
    std::vector<std::string> streams;
    bool no_discontinuities;
    // PES packets of non-sync frames continue inside a packet
    bool optimized;
  };
  std::vector<case_t> const cases = {
    {"avc_aac", {video_track, audio_track}, {"v:0", "a:0"}, true, false},
    {"avc_aac", {video_track, audio_track}, {"v:0", "a:0"}, false, false},
    {"avc_aac", {video_track, audio_track}, {"v:0", "a:0"}, true, true},
    {"hevc", {1}, {"v:0"}, true, false},
    {"hevc", {1}, {"v:0"}, false, true},
    {"ac3", {1}, {"a:0"}, true, false},
    {"eac3", {1}, {"a:0"}, true, false},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + (c.no_discontinuities ? " padded" : " plain") +
                 (c.optimized ? " optimized" : ""));
    ism_t ism = manifest();
    ism.hls_no_discontinuities = c.no_discontinuities;
    ism.hls_optimized = c.optimized;
    file_t const out(all_segments(ism, c.name, c.tracks, segment_count));
    for(auto const& stream : c.streams)
    {
      // The source without its edit list: the segments carry every stored
      // frame, priming included.
      auto const expected =
        decoded_hashes(ts_media_t::get().path(c.name), stream, "-ignore_editlist 1");
      auto const got = decoded_hashes(out.path, stream);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(got, expected) << stream;
    }
  }
}

// SAMPLE-AES segments played through ffmpeg's HLS reader, which decrypts
// them with the playlist's key, decode to the source's frames.
TEST_F(mpegts_mux_test, sample_aes_segments_decrypt_to_the_source_frames)
{
  struct case_t
  {
    char const* name;
    std::vector<uint32_t> tracks;
    std::vector<std::string> streams;
  };
  // AAC is left out here: ffmpeg restarts the IV once per PES, where the
  // format (and this writer) restart it for every ADTS frame, and AAC PES
  // carry several frames; its frame pattern is checked against openssl in
  // the writers' test. Dolby streams carry one frame per PES.
  std::vector<case_t> const cases = {{"avc_aac", {video_track}, {"v:0"}},
                                     {"ac3", {1}, {"a:0"}},
                                     {"eac3", {1}, {"a:0"}}};
  uint128_t const key(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  uint128_t const iv(0x1112131415161718ULL, 0x191a1b1c1d1e1f20ULL);
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    temp_dir_t dir;
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:5\n#EXT-X-TARGETDURATION:3\n"
                           "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                           "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key.bin\","
                           "IV=0x1112131415161718191a1b1c1d1e1f20\n";
    for(uint32_t i = 0; i != segment_count; ++i)
    {
      prep_context_t holder{0};
      tables_t const tables = load_segment(holder.context, c.name, c.tracks, i);
      auto encoder = create_aes_encoder(aes_mode_cbc, key);
      encoder->set_iv(iv);
      std::vector<uint8_t> const bytes = mux(manifest(), tables, i, encoder.get());
      if(bytes.empty())
        continue;
      std::string const name = "s" + std::to_string(i) + ".ts";
      write_bytes(dir.file(name), bytes);
      playlist += "#EXTINF:2.0,\n" + name + "\n";
    }
    playlist += "#EXT-X-ENDLIST\n";
    write_bytes(dir.file("p.m3u8"), std::vector<uint8_t>(playlist.begin(), playlist.end()));
    write_bytes(dir.file("key.bin"), trov_test::bytes_of_hex("000102030405060708090a0b0c0d0e0f"));
    for(auto const& stream : c.streams)
    {
      auto expected =
        decoded_hashes(ts_media_t::get().path(c.name), stream, "-ignore_editlist 1");
      auto got = decoded_hashes(dir.file("p.m3u8"), stream,
                                "-allowed_extensions ALL -protocol_whitelist file,crypto", false);
      ASSERT_FALSE(expected.empty());
      // ffmpeg's playlist reader does not decrypt the last packet of the
      // whole stream, which it only gets when the transport stream reader
      // flushes at the end: the frames that need it (the last audio frame;
      // the last P frame and the frame before it that refers to it) are
      // left out.
      std::size_t const tail = stream == "v:0" ? 2 : 1;
      ASSERT_EQ(got.size(), expected.size());
      ASSERT_GT(got.size(), tail);
      got.resize(got.size() - tail);
      expected.resize(expected.size() - tail);
      EXPECT_EQ(got, expected) << stream;
    }
  }
}

// Segment 2 is the same whether it is asked for alone or after 1, and its
// counters continue segment 1's.
TEST_F(mpegts_mux_test, segments_are_independent_and_counters_continue)
{
  for(bool padded : {true, false})
  {
    SCOPED_TRACE(padded ? "padded" : "plain");
    ism_t ism = manifest();
    ism.hls_no_discontinuities = padded;
    std::vector<uint8_t> const alone = mux_segment(ism, "avc_aac", {video_track, audio_track}, 1);
    std::vector<uint8_t> const again = mux_segment(ism, "avc_aac", {video_track, audio_track}, 1);
    EXPECT_EQ(alone, again);

    std::vector<std::vector<uint8_t>> segments;
    for(uint32_t i = 0; i != 3; ++i)
      segments.push_back(mux_segment(ism, "avc_aac", {video_track, audio_track}, i));
    EXPECT_EQ(segments[1], alone);

    std::vector<uint8_t> joined;
    for(auto const& s : segments)
      joined.insert(joined.end(), s.begin(), s.end());
    counters_t const c = counters(joined);
    if(padded)
    {
      EXPECT_TRUE(c.breaks.empty()) << c.breaks.front();
      // Every packet without the discontinuity flag.
      for(auto const& p : packets_of(joined))
        ASSERT_EQ(af_flags(p) & 0x80, 0);
    }
    else
    {
      // PAT and PMT still run on; each stream's first packet of a segment
      // says it is a discontinuity.
      for(auto const& b : c.breaks)
        EXPECT_TRUE(b.rfind("pid 33", 0) == 0 || b.rfind("pid 34", 0) == 0) << b;
      for(auto const& s : segments)
      {
        std::set<uint32_t> seen;
        for(auto const& p : packets_of(s))
        {
          if(seen.insert(pid_of(p)).second && (pid_of(p) == 0x21 || pid_of(p) == 0x22))
          {
            EXPECT_EQ(af_flags(p) & 0x80, 0x80) << pid_of(p);
          }
        }
      }
    }
    // Without a PSI interval each segment has one PAT and one PMT, counted
    // on from the segment number.
    for(uint32_t i = 0; i != 3; ++i)
    {
      counters_t const s = counters(segments[i]);
      EXPECT_EQ(s.first.at(0), i);
      EXPECT_EQ(s.last.at(0), i);
      EXPECT_EQ(s.first.at(0x20), i);
    }
  }
}

TEST_F(mpegts_mux_test, mux_js_agrees_on_pes_times)
{
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("no node");
  file_t const out(mux_segment(manifest(), "avc_aac", {video_track, audio_track}, 1));
  ptree const info = parse_json(run_command("node '" + std::string(QUILLON_TEST_TOOLS_DIR) +
                                            "/muxjs_ts_inspect.js' '" + out.path + "'"));
  // ffprobe's first and last times of each stream, in 90 kHz ticks.
  auto first_last = [&](std::string const& select) {
    ptree const p = probe(out.path, "-select_streams " + select + " -show_entries packet=pts,dts");
    std::vector<std::pair<int64_t, int64_t>> v;
    for(auto const& e : p.get_child("packets"))
      v.emplace_back(e.second.get<int64_t>("pts"), e.second.get<int64_t>("dts"));
    return v;
  };
  auto const video = first_last("v:0");
  auto const audio = first_last("a:0");
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(info.get<int64_t>("video.first.pts"), video.front().first);
  EXPECT_EQ(info.get<int64_t>("video.first.dts"), video.front().second);
  EXPECT_EQ(info.get<int64_t>("video.last.pts"), video.back().first);
  EXPECT_EQ(info.get<int64_t>("video.last.dts"), video.back().second);
  EXPECT_EQ(info.get<int64_t>("audio.first.pts"), audio.front().first);
  EXPECT_EQ(info.get<int64_t>("firstKeyFrame.pts"), video.front().first);
  EXPECT_EQ(info.get<int>("pmtPid"), 0x20);
  EXPECT_EQ(info.get<int>("pmt.video"), 0x21);
  EXPECT_EQ(info.get<int>("pmt.audio"), 0x22);
}

TEST_F(mpegts_mux_test, pcr_leads_the_decode_time_on_the_pcr_pid)
{
  for(bool with_video : {true, false})
  {
    SCOPED_TRACE(with_video ? "video" : "audio only");
    prep_context_t holder{0};
    tables_t const tables =
      with_video ? load_segment(holder.context, "avc_aac", {video_track, audio_track}, 1)
                 : load_segment(holder.context, "avc_aac", {audio_track}, 1);
    std::vector<uint8_t> const bytes = mux(manifest(), tables, 1);
    uint32_t const pcr_pid = with_video ? 0x21 : 0x22;
    int64_t last_pcr = -1;
    int pcrs = 0;
    for(auto const& p : packets_of(bytes))
    {
      int64_t const pcr = pcr_base_of(p);
      if(pcr < 0)
        continue;
      ASSERT_EQ(pid_of(p), pcr_pid);
      // Never backwards, never more than 0.1 s apart while the stream runs
      // (an interval of 4 500 ticks at most, plus one frame).
      if(last_pcr >= 0)
      {
        EXPECT_GE(pcr, last_pcr);
        EXPECT_LE(pcr - last_pcr, 4500 + 3600);
      }
      last_pcr = pcr;
      ++pcrs;
    }
    EXPECT_GT(pcrs, 10);
    // The first PCR is 125 ms before the first decode time of its stream.
    ptree const info = probe(file_t(bytes).path, "-select_streams " +
                                                   std::string(with_video ? "v:0" : "a:0") +
                                                   " -show_entries packet=dts");
    int64_t const first_dts = info.get_child("packets").front().second.get<int64_t>("dts");
    int64_t first_pcr = -1;
    for(auto const& p : packets_of(bytes))
      if((first_pcr = pcr_base_of(p)) >= 0)
        break;
    EXPECT_EQ(first_pcr, first_dts - 11250);
  }
}

TEST_F(mpegts_mux_test, psi_interval_repeats_pat_and_pmt)
{
  ism_t ism = manifest();
  ism.hls_psi = frac32_t(1, 1);
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "avc_aac", {video_track, audio_track}, 1);
  std::vector<uint8_t> const bytes = mux(ism, tables, 1);
  auto const packets = packets_of(bytes);
  uint32_t pats = 0, pmts = 0;
  for(auto const& p : packets)
  {
    pats += pid_of(p) == 0;
    pmts += pid_of(p) == 0x20;
  }
  // Counters start at 0 and end with the PAT counter back at 0.
  counters_t const c = counters(bytes);
  EXPECT_EQ(c.first.at(0), 0u);
  EXPECT_EQ(c.last.at(0), 15u);
  EXPECT_EQ(pats, 16u);
  EXPECT_EQ(pmts, 16u);
  // One PSI pair before the first packet of media, and more than one
  // inside a two-second segment.
  EXPECT_EQ(pid_of(packets[0]), 0u);
  EXPECT_EQ(pid_of(packets[1]), 0x20u);
  uint32_t inside = 0;
  bool media = false;
  for(std::size_t i = 0; i + 16 < packets.size(); ++i)
  {
    media |= pid_of(packets[i]) == 0x21;
    inside += media && pid_of(packets[i]) == 0;
  }
  EXPECT_GE(inside, 1u);
}

TEST_F(mpegts_mux_test, equal_times_put_video_first)
{
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "avc_aac", {video_track, audio_track}, 1);
  // Give the audio the video's first decode time.
  auto& audio = tables[1]->fragment_samples_;
  uint32_t const audio_scale = tables[1]->trak_.mdia_.mdhd_.timescale_;
  uint32_t const video_scale = tables[0]->trak_.mdia_.mdhd_.timescale_;
  uint64_t const video_dts = tables[0]->fragment_samples_.begin()->dts_ -
                             tables[0]->trak_.edts_.get_media_time();
  ASSERT_EQ(video_dts * audio_scale % video_scale, 0u);
  audio.set_base_media_decode_time(video_dts * audio_scale / video_scale +
                                   tables[1]->trak_.edts_.get_media_time());
  std::vector<uint8_t> const bytes = mux(manifest(), tables, 1);
  for(auto const& p : packets_of(bytes))
    if(pid_of(p) == 0x21 || pid_of(p) == 0x22)
    {
      EXPECT_EQ(pid_of(p), 0x21u);
      break;
    }
}

TEST_F(mpegts_mux_test, keyframes_only_writes_one_video_sample)
{
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "avc_aac", {video_track}, 1);
  file_t const out(mux(manifest(), tables, 1, nullptr, true));
  ptree const info = probe(out.path, "-show_entries packet=flags");
  auto const& packets = info.get_child("packets");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets.front().second.get<std::string>("flags").substr(0, 1), "K");
  EXPECT_EQ(decoded_hashes(out.path, "v:0").size(), 1u);
}

TEST(mpegts_mux, no_track_fails_with_missing_pcr_pid)
{
  prep_context_t holder{0};
  ism_t const ism = manifest();
  trov_test::expect_failure([&] { mux_ts(holder.context, ism, {}, url_t(), 0, nullptr, false); },
                             TROV_404, "Missing PCR PID");
}

TEST(mpegts_mux, sample_aes_ctr_is_refused)
{
  trov_test::expect_failure_containing(
    [] { check_mpegts_encryption_method("SAMPLE-AES-CTR"); }, TROV_400, "SAMPLE-AES-CTR");
  check_mpegts_encryption_method("SAMPLE-AES");
  check_mpegts_encryption_method("AES-128");
}

// Timed metadata: ID3 events become tags of their own PES on PID 0x23.
class mpegts_metadata_test : public mpegts_mux_test
{
protected:
  // A whole ID3v2.4 tag with one PRIV frame of `size` data bytes.
  static std::vector<uint8_t> id3_tag(uint32_t size, uint8_t version = 4)
  {
    std::vector<uint8_t> frame = {'P', 'R', 'I', 'V', 0, 0, 0, 0, 0, 0, 'o', 0};
    frame.resize(frame.size() + size, 0x5A);
    trov::id3::write_syncsafe(frame.data() + 4, frame.size() - 10);
    std::vector<uint8_t> tag(10);
    trov::id3::write_tag_header(tag.data(), frame.size(), false);
    tag[3] = version;
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
  }

  static emsg_t id3_event(uint64_t time_ms, std::vector<uint8_t> data)
  {
    emsg_t e;
    e.scheme_id_uri = "http://www.id3.org/";
    e.timescale_ = 1000;
    e.presentation_time_ = time_ms;
    e.message_data_ = std::move(data);
    return e;
  }

  std::vector<uint8_t> mux_events(std::vector<emsg_t> events)
  {
    prep_context_t holder{0};
    tables_t const tables = load_segment(holder.context, "avc_aac", {audio_track}, 0);
    ism_t const ism = manifest();
    mux_ts_t mux(holder.context, ism);
    to_mpegts_timeline(*tables[0], mpegts_time_offset);
    mux.audio_ = tables[0];
    mux.have_timed_metadata_ = true;
    mux.events_ = std::move(events);
    mux.write();
    return chain_bytes(holder.context.buckets_);
  }
};

TEST_F(mpegts_metadata_test, ffprobe_reads_the_tags_at_their_times)
{
  std::vector<uint8_t> const first = id3_tag(20);
  std::vector<uint8_t> const second = id3_tag(30);
  std::vector<uint8_t> const bytes =
    mux_events({id3_event(10500, first), id3_event(11000, second)});
  file_t const out(bytes);
  ptree const info = probe(out.path, "-show_streams -show_entries packet=pts,stream_index");
  std::string metadata_index;
  for(auto const& s : info.get_child("streams"))
    if(s.second.get<std::string>("codec_name") == "timed_id3")
    {
      metadata_index = s.second.get<std::string>("index");
      EXPECT_EQ(s.second.get<std::string>("id"), "0x23");
    }
  ASSERT_FALSE(metadata_index.empty());
  std::vector<int64_t> times;
  for(auto const& p : info.get_child("packets"))
    if(p.second.get<std::string>("stream_index") == metadata_index)
      times.push_back(p.second.get<int64_t>("pts"));
  // Event times in 90 kHz ticks, on the same clock as the samples; then
  // the trailer's padding tag.
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times[0], 945000);
  EXPECT_EQ(times[1], 990000);
  // Each tag ends with the event's frame, copied unchanged.
  auto const data = packet_data(bytes, "d", 2);
  ASSERT_EQ(data.size(), 2u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    std::vector<uint8_t> const& tag = i == 0 ? first : second;
    std::vector<uint8_t> const frame(tag.begin() + 10, tag.end());
    ASSERT_GE(data[i].size(), frame.size());
    EXPECT_EQ(hex_of_bytes(std::vector<uint8_t>(data[i].end() - static_cast<std::ptrdiff_t>(frame.size()),
                                                data[i].end())),
              hex_of_bytes(frame));
  }
}

// With padding on, the metadata stream ends its segment with its counter
// at 0 like the others, through a padding tag when needed.
TEST_F(mpegts_metadata_test, metadata_counters_end_at_zero)
{
  for(uint32_t size : {5u, 150u, 400u, 2000u})
  {
    counters_t const c = counters(mux_events({id3_event(10500, id3_tag(size))}));
    EXPECT_TRUE(c.breaks.empty()) << size;
    EXPECT_EQ(c.last.at(0x23), 15u) << size;
    EXPECT_EQ(c.last.at(0x22), 15u) << size;
  }
}

// SEI units pass into the metadata stream as PRIV frames at their sample's
// time when the option asks for it.
TEST_F(mpegts_mux_test, sei_passes_into_timed_metadata)
{
  ism_t ism = manifest();
  ism.hls_pass_sei = true;
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "avc_aac", {video_track}, 0);
  std::vector<uint8_t> const bytes = mux(ism, tables, 0);
  auto const data = packet_data(bytes, "d", 1);
  ASSERT_EQ(data.size(), 1u);
  std::string const text(data[0].begin(), data[0].end());
  EXPECT_NE(text.find(std::string(trov::id3::sei_owner) + '\0'), std::string::npos);
  // x264 names itself in its first SEI.
  EXPECT_NE(text.find("x264"), std::string::npos);
  ptree const info = probe(file_t(bytes).path, "-select_streams d -show_entries packet=pts");
  int64_t const metadata_pts = info.get_child("packets").front().second.get<int64_t>("pts");
  // The tag's time is the sample's decode time.
  ptree const dts = probe(file_t(bytes).path, "-select_streams v:0 -show_entries packet=dts");
  EXPECT_EQ(metadata_pts, dts.get_child("packets").front().second.get<int64_t>("dts"));
}

// The image of an audio-only segment goes out once, as an APIC frame right
// after the first audio sample.
TEST_F(mpegts_mux_test, image_url_becomes_one_apic_frame)
{
  temp_dir_t dir;
  run_command("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=32x32 -frames:v 1 '" +
              dir.file("cover.jpg") + "'");
  std::vector<uint8_t> const picture = read_bytes(dir.file("cover.jpg"));
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "avc_aac", {audio_track}, 1);
  trov::mux_ts(holder.context, manifest(), tables, trov::create_url_from_path(dir.file("cover.jpg")),
               1, nullptr, false);
  std::vector<uint8_t> const bytes = chain_bytes(holder.context.buckets_);
  auto const data = packet_data(bytes, "d", 4);
  ASSERT_GE(data.size(), 1u);
  std::string const text(data[0].begin(), data[0].end());
  std::string const body = std::string("\x03image/jpeg\0\x10\0", 14) +
                           std::string(picture.begin(), picture.end());
  EXPECT_NE(text.find("APIC"), std::string::npos);
  EXPECT_NE(text.find(body), std::string::npos);
  // Once only: the other tags of the segment are padding.
  for(std::size_t i = 1; i != data.size(); ++i)
    EXPECT_EQ(std::string(data[i].begin(), data[i].end()).find("APIC"), std::string::npos);
}

// Text samples become TXXX frames of the metadata stream at their times,
// named after the track and its language.
TEST_F(mpegts_mux_test, text_samples_become_txxx_frames)
{
  prep_context_t holder{0};
  tables_t tables = load_segment(holder.context, "avc_aac", {audio_track}, 0);
  trov::trak_t text(0, trov::make_fourcc("text"));
  text.mdia_.mdhd_.timescale_ = 1000;
  text.mdia_.mdhd_.language_ = "nld";
  text.mdia_.minf_.stbl_.stsd_.insert(
    trov::make_fourcc("text"),
    std::make_shared<trov::simple_text_sample_entry_t>(trov::make_fourcc("stxt")));
  std::string const cues = "hello" "world!";
  trov::fragment_samples_t::samples_t samples(2);
  samples[0].dts_ = 500;
  samples[0].duration_ = 500;
  samples[0].size_ = 5;
  samples[1].dts_ = 1000;
  samples[1].duration_ = 500;
  samples[1].size_ = 6;
  for(auto& sample : samples)
    sample.sample_description_index_ = 1;
  tables.push_back(std::make_shared<trov::sample_table_t>(
    text, trov::fragment_samples_t(500, samples,
                                   chain_of(std::vector<uint8_t>(cues.begin(), cues.end())),
                                   trov::buckets_create())));
  std::vector<uint8_t> const bytes = mux(manifest(), tables, 0);
  file_t const out(bytes);
  ptree const info = probe(out.path, "-select_streams d -show_entries packet=pts");
  std::vector<int64_t> times;
  for(auto const& p : info.get_child("packets"))
    times.push_back(p.second.get<int64_t>("pts"));
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times[0], 900000 + 45000);
  EXPECT_EQ(times[1], 900000 + 90000);
  auto const data = packet_data(bytes, "d", 2);
  ASSERT_EQ(data.size(), 2u);
  std::string const name = trov::get_default_track_name(text) + ",Lang:nld";
  for(std::size_t i = 0; i != 2; ++i)
  {
    std::string const frame(data[i].begin(), data[i].end());
    std::string const body = std::string("\x03Track:") + name + '\0' +
                             (i == 0 ? "hello" : "world!") + '\0';
    EXPECT_NE(frame.find("TXXX"), std::string::npos);
    EXPECT_NE(frame.find(body), std::string::npos) << frame;
  }
}

TEST_F(mpegts_metadata_test, a_large_tag_takes_two_pes)
{
  // 100 000 bytes: a first PES of 65 527 bytes with a PTS, then 34 473.
  std::vector<uint8_t> const tag = id3_tag(100000 - 22);
  ASSERT_EQ(tag.size(), 100000u);
  std::vector<uint8_t> const bytes = mux_events({id3_event(10500, tag)});
  std::vector<std::vector<uint8_t>> pes;
  for(auto const& p : packets_of(bytes))
  {
    if(pid_of(p) != 0x23)
      continue;
    std::size_t const start = has_af(p) ? 5 + p[4] : 4;
    if(pusi_of(p))
      pes.emplace_back();
    pes.back().insert(pes.back().end(), p.begin() + static_cast<std::ptrdiff_t>(start), p.end());
  }
  // The tag's PES, then the trailer's padding tag.
  ASSERT_GE(pes.size(), 2u);
  auto const length = [](std::vector<uint8_t> const& v) { return uint32_t(v[4]) << 8 | v[5]; };
  EXPECT_EQ(pes[0][7], 0x80); // PTS
  EXPECT_EQ(pes[0][6] & 0x04, 0x04);
  EXPECT_EQ(length(pes[0]), 3u + 5 + 65527);
  EXPECT_EQ(pes[1][7], 0x00); // no timestamps
  EXPECT_EQ(pes[1][6] & 0x04, 0x00);
  EXPECT_EQ(length(pes[1]), 3u + 34473);
}

TEST_F(mpegts_metadata_test, invalid_id3_events_fail)
{
  struct case_t
  {
    char const* name;
    std::vector<uint8_t> data;
    trov_result code;
    std::string text;
  };
  std::vector<uint8_t> footer_bad = id3_tag(4);
  footer_bad[5] = 0x10;
  footer_bad.insert(footer_bad.end(), {'X', 'X', 'X', 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> overrun = id3_tag(4);
  overrun.resize(overrun.size() - 1);
  std::vector<uint8_t> frame_overrun = id3_tag(4);
  frame_overrun[10 + 7] = 0x7F;
  std::vector<case_t> const cases = {
    {"short", {'I', 'D', '3', 4, 0}, TROV_415, "Missing ID3 header"},
    {"not id3", std::vector<uint8_t>(20, 'x'), TROV_415, "Invalid ID3 header"},
    {"v2.3", id3_tag(4, 3), TROV_415, "ID3v2.3 not supported (must be ID3v2.4)"},
    {"footer", footer_bad, TROV_415, "Invalid ID3 footer"},
    {"tag overrun", overrun, TROV_415, "Invalid ID3 tag"},
    {"frame overrun", frame_overrun, TROV_415, "Invalid ID3 frame"},
  };
  for(auto const& c : cases)
    trov_test::expect_failure_containing([&] { mux_events({id3_event(10500, c.data)}); },
                                          c.code, c.text);
}

} // namespace
