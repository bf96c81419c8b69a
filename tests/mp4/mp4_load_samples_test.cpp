// Loaded samples against ffprobe's packets for ffmpeg-made files, and the
// damaged tables that must fail with TROV_415 naming the box.
#include "mp4/mp4_load_samples.h"
#include "mp4/mp4_scanner.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <unistd.h>

using namespace trov;
using namespace trov_test;

namespace {

struct packet_t
{
  uint64_t pos;
  uint32_t size;
  int64_t dts;
  int64_t pts;
  bool key;
  bool operator==(packet_t const& o) const
  {
    return pos == o.pos && size == o.size && dts == o.dts && pts == o.pts && key == o.key;
  }
};

std::ostream& operator<<(std::ostream& os, packet_t const& p)
{
  return os << "{pos=" << p.pos << " size=" << p.size << " dts=" << p.dts << " pts=" << p.pts
            << " key=" << p.key << "}";
}

// ffprobe's packets of the first stream, in file order per stream.
std::vector<packet_t> probe(std::string const& path, bool ignore_editlist)
{
  std::string const text = run_command(
    std::string("ffprobe -v error ") + (ignore_editlist ? "-ignore_editlist 1 " : "") +
    "-select_streams 0 -show_entries packet=pos,size,dts,pts,flags -of csv=p=0 '" +
    path + "'");
  std::vector<packet_t> out;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    if(line.empty())
      continue;
    std::istringstream f(line);
    std::string pts, dts, size, pos, flags;
    std::getline(f, pts, ',');
    std::getline(f, dts, ',');
    std::getline(f, size, ',');
    std::getline(f, pos, ',');
    std::getline(f, flags, ',');
    out.push_back(packet_t{std::stoull(pos), uint32_t(std::stoul(size)), std::stoll(dts),
                           std::stoll(pts), flags.find('K') != std::string::npos});
  }
  return out;
}

// The packets as the loader must give them. ffprobe without the edit list
// gives the stored times. The loader folds a leading edit into the
// composition offsets when the edit's media time does not exceed the first
// sample's offset (else the edit stays in the track), and then takes any
// offset left on a first sample at time 0 off every sample. ffprobe with the
// edit list shifts its packets by the edit's media time, which tells that
// media time without reading the box here.
std::vector<packet_t> expected_packets(std::string const& path)
{
  std::vector<packet_t> packets = probe(path, true);
  if(packets.empty())
    return packets;
  // Negative composition offsets make ffprobe move every decode time back
  // so that none lies after its presentation time; the stored times start
  // at 0.
  if(packets.front().dts < 0)
  {
    int64_t const back = packets.front().dts;
    for(packet_t& p : packets)
      p.dts -= back;
  }
  std::vector<packet_t> const edited = probe(path, false);
  int64_t media_time = 0;
  for(packet_t const& p : edited)
  {
    if(p.pos == packets.front().pos)
    {
      media_time = packets.front().pts - p.pts;
      break;
    }
  }
  int64_t const first_cto = packets.front().pts - packets.front().dts;
  int64_t shift = media_time >= 0 && media_time <= first_cto ? media_time : 0;
  if(packets.front().dts == 0 && first_cto - shift > 0)
    shift = first_cto;
  for(packet_t& p : packets)
    p.pts -= shift;
  return packets;
}

std::vector<packet_t> load(std::string const& path)
{
  prep_context_t ctx(0);
  std::vector<uint8_t> bytes = read_bytes(path);
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  auto const tables = load_samples_mp4(ctx.context, std::move(buckets), url_t(),
                                       nullptr, mp4_writer_options_t());
  EXPECT_FALSE(tables.empty());
  std::vector<packet_t> out;
  if(tables.empty())
    return out;
  for(sample_t const& s : tables.front()->fragment_samples_)
    out.push_back(packet_t{s.pos_, s.size_, int64_t(s.dts_), int64_t(s.dts_) + s.cto_,
                           is_sync_sample(s)});
  return out;
}

struct case_t
{
  char const* name;
  char const* options;
  // Written as DASH segments (init + media segments, each led by a styp)
  // and joined into one file.
  bool dash = false;
};

void make_file(case_t const& c, temp_dir_t& dir, std::string const& path)
{
  std::string const ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
  if(!c.dash)
  {
    run_command(ffmpeg + c.options + " '" + path + "'");
    return;
  }
  std::string const segments = dir.file("dash");
  run_command("mkdir -p '" + segments + "'");
  run_command(ffmpeg + c.options + " -f dash -seg_duration 1 -use_template 1 -use_timeline 0 '" +
              segments + "/out.mpd'");
  std::vector<uint8_t> joined = read_bytes(segments + "/init-stream0.m4s");
  for(int i = 1;; ++i)
  {
    char name[64];
    std::snprintf(name, sizeof name, "/chunk-stream0-%05d.m4s", i);
    std::string const segment = segments + name;
    if(::access(segment.c_str(), R_OK) != 0)
      break;
    std::vector<uint8_t> const bytes = read_bytes(segment);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  write_bytes(path, joined);
}


} // namespace

class load_vs_ffprobe : public ::testing::TestWithParam<case_t>
{
};

TEST_P(load_vs_ffprobe, samples_match_packets)
{
  if(!have_program("ffmpeg") || !have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe");
  case_t const c = GetParam();
  temp_dir_t dir;
  std::string const path = dir.file(std::string(c.name) + ".mp4");
  make_file(c, dir, path);
  std::vector<packet_t> const expected = expected_packets(path);
  ASSERT_FALSE(expected.empty());
  std::vector<packet_t> const loaded = load(path);
  ASSERT_EQ(loaded.size(), expected.size());
  for(std::size_t i = 0; i != loaded.size(); ++i)
    EXPECT_EQ(loaded[i], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
  ffmpeg_files, load_vs_ffprobe,
  ::testing::Values(
    case_t{"progressive", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -bf 0"},
    case_t{"faststart", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -movflags +faststart"},
    case_t{"aac", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac"},
    case_t{"bframes", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -bf 2"},
    case_t{"negative_cts", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -bf 2 -movflags +negative_cts_offsets"},
    case_t{"hvc1", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx265 -x265-params log-level=none -tag:v hvc1"},
    case_t{"hev1", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx265 -x265-params log-level=none -tag:v hev1"},
    case_t{"ac3", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a ac3"},
    case_t{"eac3", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a eac3"},
    case_t{"vp9", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libvpx-vp9 -deadline realtime"},
    case_t{"av1", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libaom-av1 -cpu-used 8"},
    case_t{"frag_mfra", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -g 5 -movflags frag_keyframe+empty_moov+default_base_moof"},
    case_t{"frag_no_mfra", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -g 5 -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer"},
    case_t{"global_sidx", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -g 5 -movflags frag_keyframe+empty_moov+default_base_moof+global_sidx"},
    case_t{"ismv", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -g 5 -f ismv"},
    case_t{"dash_segments", "-f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v libx264 -g 10", true},
    case_t{"prft", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -g 5 -movflags frag_keyframe+empty_moov+default_base_moof -write_prft wallclock"}),
  [](::testing::TestParamInfo<case_t> const& info) { return std::string(info.param.name); });

TEST(mp4_scanner, first_box_must_be_ftyp_or_styp)
{
  prep_context_t ctx(0);
  std::vector<uint8_t> const bytes = make_box("free", std::vector<uint8_t>(8));
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  EXPECT_EQ(TROV_MISSING_FTYP,
            trov::test::thrown_by([&] { mp4_scanner_t s(ctx.context, std::move(buckets)); }).get_result());
}
