// Loading an input of a presentation: tracks chosen by the input's filter,
// the input's attributes applied, the request window converted to each
// track's timescale and the samples cut to it, compared with ffprobe's
// packets of ffmpeg-made files.
#include "manifest/load_samples.h"

#include "manifest/input_readers.h"

#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "mp4/mp4_probe_packets.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "core/mp4_options.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

constexpr uint64_t open_time = UINT64_MAX;

struct packet_t
{
  uint64_t pos;
  uint32_t size;
  int64_t dts;
  uint32_t duration;
  bool key;
  int64_t pts = 0;
  bool operator==(packet_t const& o) const
  {
    return pos == o.pos && size == o.size && dts == o.dts && key == o.key;
  }
};

std::ostream& operator<<(std::ostream& os, packet_t const& p)
{
  return os << "{pos=" << p.pos << " size=" << p.size << " dts=" << p.dts << " key=" << p.key
            << "}";
}

// ffprobe's packets of one stream with the stored decode times (edit list
// ignored, a negative start moved to 0).
std::vector<packet_t> probe(std::string const& path, int stream)
{
  std::vector<packet_t> out;
  for(probed_packet_t const& p : probe_packets(path, stream, true))
    out.push_back(packet_t{p.pos, p.size, p.dts, p.duration, p.key, p.pts});
  if(!out.empty() && out.front().dts != 0)
  {
    int64_t const back = out.front().dts;
    for(packet_t& p : out)
    {
      p.dts -= back;
      p.pts -= back;
    }
  }
  // The edit that ffmpeg writes over the first frame's composition offset
  // is taken out of every offset when the track is loaded.
  if(!out.empty() && out.front().pts > out.front().dts)
  {
    int64_t const lead = out.front().pts - out.front().dts;
    for(packet_t& p : out)
      p.pts -= lead;
  }
  return out;
}

// The packets that serve [start, end): from the first presented over start
// (among those decoded from the first presented at or after it, which may
// be reordered frames), or else that one, back to a key packet; up to the
// first decoded at or after end, moved back to a key packet too unless
// that leaves nothing after the start.
std::vector<packet_t> covering(std::vector<packet_t> const& all, uint64_t start, uint64_t end)
{
  auto const n = all.size();
  auto pts = [&](std::size_t i) { return all[i].pts < 0 ? uint64_t(0) : uint64_t(all[i].pts); };
  std::size_t first = 0;
  if(start != 0)
  {
    std::size_t q0 = 0;
    while(q0 != n && pts(q0) < start)
      ++q0;
    first = q0;
    for(std::size_t i = q0; i != n; ++i)
    {
      if(pts(i) <= start && start < pts(i) + all[q0].duration)
      {
        first = i;
        break;
      }
      if(uint64_t(all[i].dts) >= pts(q0))
        break;
    }
  }
  std::size_t last = first;
  while(last != n && uint64_t(all[last].dts) < end)
    ++last;
  if(first != n)
  {
    while(first != 0 && !all[first].key)
      --first;
  }
  if(last != n)
  {
    std::size_t back = last;
    while(back != 0 && !all[back].key)
      --back;
    if(back > first)
      last = back;
  }
  return std::vector<packet_t>(all.begin() + long(first), all.begin() + long(last));
}

std::vector<packet_t> loaded(sample_table_t const& table)
{
  std::vector<packet_t> out;
  for(sample_t const& s : table.fragment_samples_)
    out.push_back(packet_t{s.pos_, s.size_, int64_t(s.dts_), s.duration_, is_sync_sample(s)});
  return out;
}

class load_samples_media : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    files_ = new ffmpeg_files_t;
    // x264 with B-frames (a composition offset per sample), a key frame
    // every 2 s, video in 90 kHz and audio in 48 kHz.
    std::string const sources =
      "-f lavfi -i testsrc2=size=160x120:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 "
      "-c:v libx264 -preset superfast -bf 3 -g 50 -sc_threshold 0 "
      "-video_track_timescale 90000 -c:a aac -b:a 64k ";
    files_->add("av", sources);
    files_->add("cmfc", sources + "-brand cmfc");
    files_->add("cmaf", sources + "-movflags +cmaf");
    files_->make();
    others_ = new temp_dir_t;
    for(char const* name : {"a.ts", "a.ttml", "a.dfxp", "a.srt", "a.vtt", "a.webvtt", "a.meta"})
      std::ofstream(others_->file(name)) << "not read\n";
  }

  static void TearDownTestSuite()
  {
    delete files_;
    delete others_;
    files_ = nullptr;
    others_ = nullptr;
  }

  void SetUp() override
  {
    if(files_ == nullptr)
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  static ism_input_t input_for(std::string const& path)
  {
    return ism_input_t(smil_attributes_t(create_url_from_path(path)));
  }

  static std::vector<std::shared_ptr<sample_table_t>> load(
    ism_input_t const& input, uint64_t begin = open_time, uint64_t end = open_time)
  {
    prep_context_t ctx(0);
    ctx.context.options_->begin = begin;
    ctx.context.options_->end = end;
    return load_samples(ctx.context, input, mp4_writer_options_t());
  }

  static ffmpeg_files_t* files_;
  static temp_dir_t* others_;
};

ffmpeg_files_t* load_samples_media::files_ = nullptr;
temp_dir_t* load_samples_media::others_ = nullptr;

bool is_audio(sample_table_t const& t) { return t.trak_.mdia_.hdlr_.is_audio(); }

} // namespace

TEST(request_window, microseconds_become_ticks_rounded_down_without_overflow)
{
  struct
  {
    uint64_t begin;
    uint64_t end;
    uint32_t timescale;
    uint64_t first;
    uint64_t second;
  } const cases[] = {
    {10000000, 20000000, 48000, 480000, 960000},
    {10000000, 20000000, 90000, 900000, 1800000},
    {open_time, 5000000, 90000, 0, 450000},
    {2000000, open_time, 1000, 2000, open_time},
    {open_time, open_time, 90000, 0, open_time},
    // 1001 ticks at 30 kHz last 33366.67 us: the added microsecond keeps
    // the truncated bound on its tick.
    {33366, 66733, 30000, 1001, 2002},
    // At 1 MHz and above nothing is added.
    {1000000, 2000000, 10000000, 10000000, 20000000},
    {999999, 1000000, 1000000, 999999, 1000000},
    // A product beyond 64 bits is still exact ...
    {open_time - 1, open_time - 1, 90000, 1660206966633859645ull, 1660206966633859645ull},
    // ... and a result beyond 64 bits saturates.
    {0, open_time - 1, 10000000, 0, open_time},
  };
  for(auto const& c : cases)
  {
    auto const span = request_window_in_timescale(c.begin, c.end, c.timescale);
    EXPECT_EQ(span.first, c.first) << c.begin << " at " << c.timescale;
    EXPECT_EQ(span.second, c.second) << c.end << " at " << c.timescale;
  }
}

TEST_F(load_samples_media, the_input_filter_chooses_the_tracks)
{
  struct
  {
    char const* type;
    uint32_t track_id;
    char const* expression;
    std::vector<bool> audio;
  } const cases[] = {
    {"", 0, "", {false, true}},
    {"audio", 0, "", {true}},
    {"video", 0, "", {false}},
    {"", 2, "", {true}},
    {"", 0, "type==\"video\"", {false}},
    {"textstream", 0, "", {}},
  };
  for(auto const& c : cases)
  {
    ism_input_t input = input_for(files_->path("av"));
    input.track_type_ = c.type;
    input.track_id_ = c.track_id;
    input.expression_ = c.expression;
    auto const tables = load(input);
    ASSERT_EQ(tables.size(), c.audio.size()) << c.type << c.track_id << c.expression;
    for(std::size_t i = 0; i != tables.size(); ++i)
    {
      EXPECT_EQ(is_audio(*tables[i]), c.audio[i]) << c.type << c.track_id << c.expression;
      // Whole tracks when the request has no window.
      EXPECT_EQ(loaded(*tables[i]), probe(files_->path("av"), is_audio(*tables[i]) ? 1 : 0));
    }
  }
}

TEST_F(load_samples_media, the_input_attributes_are_applied_to_every_track)
{
  ism_input_t input = input_for(files_->path("av"));
  input.attributes_.language = std::string("spa");
  input.attributes_.system_bitrate = 123456;
  auto const tables = load(input);
  ASSERT_EQ(tables.size(), 2u);
  for(auto const& table : tables)
  {
    EXPECT_EQ(table->trak_.mdia_.mdhd_.language_, "spa");
    for(auto const& entry : table->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
      EXPECT_EQ(entry->avg_bitrate_, 123456u);
  }
}

TEST_F(load_samples_media, a_window_cuts_each_track_in_its_own_timescale)
{
  struct
  {
    uint64_t begin;
    uint64_t end;
  } const windows[] = {
    {10000000, 20000000},
    {open_time, 5000000},
    {25000000, open_time},
    // Starting on a key frame exactly and between key frames; a video end
    // inside the group of pictures the window starts in keeps its samples.
    {8000000, 8040000},
    {9100000, 9200000},
  };
  std::string const path = files_->path("av");
  for(auto const& w : windows)
  {
    auto const tables = load(input_for(path), w.begin, w.end);
    ASSERT_EQ(tables.size(), 2u);
    for(auto const& table : tables)
    {
      uint32_t const timescale = table->trak_.mdia_.mdhd_.timescale_;
      ASSERT_EQ(timescale, is_audio(*table) ? 48000u : 90000u);
      auto const span = request_window_in_timescale(w.begin, w.end, timescale);
      auto const expected = covering(probe(path, is_audio(*table) ? 1 : 0), span.first,
                                     span.second);
      auto const got = loaded(*table);
      EXPECT_EQ(got, expected) << w.begin << ".." << w.end << " at " << timescale;
      if(is_audio(*table))
      {
        ASSERT_FALSE(got.empty());
      }
      if(!got.empty())
      {
        EXPECT_TRUE(got.front().key);
      }
    }
  }
}

TEST_F(load_samples_media, a_cmfc_file_marks_tracks_without_stss_all_sync)
{
  struct
  {
    char const* file;
    bool video_all_sync;
    bool audio_all_sync;
  } const cases[] = {
    // Progressive: x264 video lists its key frames, the audio does not.
    {"cmfc", false, true},
    // Fragmented: the movie box holds no sample table entries at all.
    {"cmaf", true, true},
  };
  for(auto const& c : cases)
  {
    auto const tables = load(input_for(files_->path(c.file)));
    ASSERT_EQ(tables.size(), 2u) << c.file;
    for(auto const& table : tables)
      EXPECT_EQ(table->trak_.mdia_.minf_.stbl_.stss_.all_sync_,
                is_audio(*table) ? c.audio_all_sync : c.video_all_sync)
        << c.file << (is_audio(*table) ? " audio" : " video");
  }
}

// A format read by an area above goes to the reader that area registers
// (tests/input/ has what the registered readers do); the manifest's own
// readers read the rest.
TEST_F(load_samples_media, other_formats_go_to_their_own_readers)
{
  // Until start-up registers the readers of the areas above, a format that
  // needs one fails naming the reader it lacks.
  trov::register_input_reader_table(nullptr);
  for(char const* name : {"a.ts", "a.meta"})
  {
    trov::exception const e =
      trov_test::thrown_by([&] { load(input_for(others_->file(name))); });
    EXPECT_EQ(e.get_result(), TROV_NOT_IMPLEMENTED) << name;
    EXPECT_NE(std::string(e.what()).find("no reader registered: load_samples_"),
              std::string::npos) << e.what();
  }
  // The TTML reader reads the file: it holds no XML.
  for(char const* name : {"a.ttml", "a.dfxp"})
  {
    trov::exception const e =
      trov_test::thrown_by([&] { load(input_for(others_->file(name))); });
    EXPECT_EQ(e.get_result(), TROV_400) << name;
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  // The subtitle-file reader reads the text: "not read" is no cue, so the
  // wvtt track has no samples.
  for(char const* name : {"a.srt", "a.vtt", "a.webvtt"})
  {
    auto const tables = load(input_for(others_->file(name)));
    ASSERT_EQ(tables.size(), 1u) << name;
    EXPECT_EQ(trov::get_first_fourcc(tables[0]->trak_), trov::make_fourcc("wvtt")) << name;
    EXPECT_TRUE(tables[0]->fragment_samples_.empty()) << name;
  }
}

// A subtitle file's cue samples tile the time from 0, and the track says
// so: segment outputs cut it by its base time (a track without one failed
// every fragment request with 500).
TEST_F(load_samples_media, a_subtitle_file_track_starts_at_zero)
{
  std::string const path = others_->file("cues.srt");
  std::ofstream(path) << "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
                         "2\n00:00:03,000 --> 00:00:04,000\nWorld\n";
  prep_context_t ctx(0);
  trov::sample_table_t const table = trov::load_subtitle_file_samples(ctx.context, input_for(path));
  ASSERT_FALSE(table.fragment_samples_.empty());
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, 0u);
  EXPECT_EQ(table.fragment_samples_.begin()->dts_, 0u);
}
