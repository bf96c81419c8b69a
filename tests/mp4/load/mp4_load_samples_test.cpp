// Loaded samples against ffprobe's packets for ffmpeg-made files, and the
// damaged tables that must fail with TROV_415 naming the box.
#include "mp4/load/mp4_load_samples.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_probe_packets.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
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

// ffprobe's packets of the first stream, in file order.
std::vector<packet_t> probe(std::string const& path, bool ignore_editlist)
{
  std::vector<packet_t> out;
  for(probed_packet_t const& p : probe_packets(path, 0, ignore_editlist))
    out.push_back(packet_t{p.pos, p.size, p.dts, p.pts, p.key});
  return out;
}

// The packets as the loader must give them. ffprobe without the edit list
// gives the stored times. The loader folds a leading edit into the
// composition offsets when the edit's media time does not exceed the first
// sample's offset (else the edit stays in the track), and then takes any
// offset left on a first sample at time 0 off every sample. ffprobe with the
// edit list shifts its packets by the edit's media time, which tells that
// media time without reading the box here.
std::vector<packet_t> expected_packets(std::string const& path, bool probe_moves_presentation)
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
  // An edit moves the presentation times; without one they stay as the
  // file has them, a reordered first picture after its decode time too.
  int64_t const first_cto = packets.front().pts - packets.front().dts;
  int64_t shift = media_time >= 0 && media_time <= first_cto ? media_time : 0;
  if(probe_moves_presentation)
    shift = first_cto;
  for(packet_t& p : packets)
    p.pts -= shift;
  return packets;
}

std::vector<std::shared_ptr<sample_table_t>> load_tables(std::vector<uint8_t> const& bytes,
                                                         url_t const& url = url_t())
{
  prep_context_t ctx(0);
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  return load_samples_mp4(ctx.context, std::move(buckets), url, nullptr,
                          mp4_writer_options_t());
}

std::vector<packet_t> load(std::string const& path)
{
  auto const tables = load_tables(read_bytes(path));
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
  // ffmpeg reads its own ismv (negative composition offsets in version-1
  // runs, no edit list) with every presentation time moved later until the
  // first picture's is no longer 0; the file's own times start at 0.
  bool probe_moves_presentation = false;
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
  std::vector<packet_t> const expected = expected_packets(path, c.probe_moves_presentation);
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
    case_t{"ismv", "-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libx264 -g 5 -f ismv", false, true},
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
            trov_test::thrown_by([&] { mp4_scanner_t s(ctx.context, std::move(buckets)); }).get_result());
}

namespace {

uint32_t get_u32(std::vector<uint8_t> const& f, std::size_t at)
{
  return uint32_t(f.at(at)) << 24 | uint32_t(f.at(at + 1)) << 16 |
         uint32_t(f.at(at + 2)) << 8 | f.at(at + 3);
}

void put_u32(std::vector<uint8_t>& f, std::size_t at, uint32_t v)
{
  for(int i = 0; i != 4; ++i)
    f.at(at + std::size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

// The offsets of the boxes on `path` ("moov/trak/mdia"), the first box of
// each type at each level; children of plain containers follow the header.
std::vector<std::size_t> box_path(std::vector<uint8_t> const& f, std::string const& path)
{
  std::vector<std::size_t> out;
  std::size_t first = 0;
  std::size_t last = f.size();
  std::istringstream in(path);
  std::string type;
  while(std::getline(in, type, '/'))
  {
    std::size_t at = first;
    while(at + 8 <= last && std::string(f.begin() + long(at) + 4, f.begin() + long(at) + 8) != type)
      at += get_u32(f, at);
    if(at + 8 > last)
      throw std::runtime_error("no box " + path);
    out.push_back(at);
    first = at + 8;
    last = at + get_u32(f, at);
  }
  return out;
}

std::size_t find_box(std::vector<uint8_t> const& f, std::string const& path)
{
  return box_path(f, path).back();
}

// The file with the box at `path` replaced by `box`; the sizes of its
// ancestors follow. Only for a movie box at the end of the file (nothing
// after it moves).
std::vector<uint8_t> replace_box(std::vector<uint8_t> f, std::string const& path,
                                 std::vector<uint8_t> const& box)
{
  std::vector<std::size_t> const boxes = box_path(f, path);
  std::size_t const at = boxes.back();
  uint32_t const old_size = get_u32(f, at);
  int64_t const delta = int64_t(box.size()) - int64_t(old_size);
  for(std::size_t i = 0; i + 1 < boxes.size(); ++i)
    put_u32(f, boxes[i], uint32_t(int64_t(get_u32(f, boxes[i])) + delta));
  f.erase(f.begin() + long(at), f.begin() + long(at + old_size));
  f.insert(f.begin() + long(at), box.begin(), box.end());
  return f;
}

std::string const stbl = "moov/trak/mdia/minf/stbl/";

// A small file made by ffmpeg, once per test binary and kind.
std::vector<uint8_t> const& media(std::string const& kind)
{
  static std::map<std::string, std::vector<uint8_t>> made;
  static temp_dir_t dir;
  auto it = made.find(kind);
  if(it != made.end())
    return it->second;
  std::string const video = "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 ";
  std::string options = video + "-bf 2";
  if(kind == "frag")
    options = video + "-g 5 -movflags frag_keyframe+empty_moov+default_base_moof";
  if(kind == "gops")
    options = "-f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v libx264 -g 10 -sc_threshold 0 "
              "-video_track_timescale 1000";
  std::string const path = dir.file(kind + ".mp4");
  run_command("ffmpeg -nostdin -loglevel error -y " + options + " '" + path + "'");
  return made[kind] = read_bytes(path);
}

struct damage_t
{
  char const* name;
  char const* kind;
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
  trov_result code;
  char const* text;
};

std::ostream& operator<<(std::ostream& os, damage_t const& d) { return os << d.name; }

std::vector<uint8_t> dref_with(std::vector<uint8_t> f, std::string const& location)
{
  std::vector<uint8_t> payload(location.begin(), location.end());
  payload.push_back(0);
  std::vector<uint8_t> const dref = make_full_box(
    "dref", 0, 0, concat({box_bytes_t().u32(1).get(), make_full_box("url ", 0, 0, payload)}));
  return replace_box(std::move(f), "moov/trak/mdia/minf/dinf/dref", dref);
}

// The file with a saiz of `count` samples of `size` bytes each and a saio
// of `offset` appended to the track's sample table.
std::vector<uint8_t> with_aux_info(std::vector<uint8_t> f, uint32_t count, uint8_t size,
                                   uint32_t offset)
{
  std::size_t const at = find_box(f, "moov/trak/mdia/minf/stbl");
  std::vector<uint8_t> const old(f.begin() + long(at), f.begin() + long(at + get_u32(f, at)));
  std::vector<uint8_t> const children(old.begin() + 8, old.end());
  std::vector<uint8_t> const table = make_box(
    "stbl", concat({children, make_full_box("saiz", 0, 0, box_bytes_t().u8(size).u32(count).get()),
                    make_full_box("saio", 0, 0, box_bytes_t().u32(1).u32(offset).get())}));
  return replace_box(std::move(f), "moov/trak/mdia/minf/stbl", table);
}

// The file with a saiz for the samples of the last fragment and a saio of
// `offset` (from the moof) appended to its traf; the run's data offset
// follows the moof's growth (nothing after it but the index, which points
// at moofs, moves).
std::vector<uint8_t> with_fragment_aux_info(std::vector<uint8_t> f, uint32_t offset)
{
  std::size_t moof = f.size();
  for(std::size_t at = 0; at + 8 <= f.size(); at += get_u32(f, at))
  {
    if(std::string(f.begin() + long(at) + 4, f.begin() + long(at) + 8) == "moof")
      moof = at;
  }
  std::vector<uint8_t> tail(f.begin() + long(moof), f.end());
  std::size_t const traf = moof + find_box(tail, "moof/traf");
  std::size_t const trun = moof + find_box(tail, "moof/traf/trun");
  EXPECT_TRUE(get_u32(f, trun + 8) & 1);
  uint32_t const count = get_u32(f, trun + 12);
  std::vector<uint8_t> const boxes =
    concat({make_full_box("saiz", 0, 0, box_bytes_t().u8(8).u32(count).get()),
            make_full_box("saio", 0, 0, box_bytes_t().u32(1).u32(offset).get())});
  uint32_t const grown = static_cast<uint32_t>(boxes.size());
  put_u32(f, trun + 16, get_u32(f, trun + 16) + grown);
  std::size_t const traf_end = traf + get_u32(f, traf);
  put_u32(f, traf, get_u32(f, traf) + grown);
  put_u32(f, moof, get_u32(f, moof) + grown);
  f.insert(f.begin() + long(traf_end), boxes.begin(), boxes.end());
  return f;
}

uint32_t sample_count(std::vector<uint8_t> const& f)
{
  return get_u32(f, find_box(f, stbl + "stsz") + 16);
}

} // namespace

class load_damaged : public ::testing::TestWithParam<damage_t>
{
};

TEST_P(load_damaged, fails_naming_the_box)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  damage_t const& d = GetParam();
  std::vector<uint8_t> const bytes = d.damage(media(d.kind));
  url_t const url("http://origin.example/media/movie.mp4");
  std::string const text = trov_test::failure_text([&] { load_tables(bytes, url); }, d.code);
  EXPECT_NE(text.find(d.text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
  bad_input, load_damaged,
  ::testing::Values(
    // The last ctts run one sample short: the last sample has no offset.
    damage_t{"ctts_short", "bframes",
             [](std::vector<uint8_t> f) {
               std::size_t const ctts = find_box(f, stbl + "ctts");
               std::size_t const last = ctts + 16 + 8 * (get_u32(f, ctts + 12) - 1);
               put_u32(f, last, get_u32(f, last) - 1);
               return f;
             },
             TROV_415, "ctts"},
    // One sample per chunk where the file has one chunk: the second sample's
    // chunk is past the single stco entry.
    damage_t{"stsc_past_stco", "bframes",
             [](std::vector<uint8_t> f) {
               std::size_t const stsc = find_box(f, stbl + "stsc");
               put_u32(f, stsc + 16 + 4, 1);
               return f;
             },
             TROV_415, "stsc"},
    damage_t{"tfra_number_0", "frag",
             [](std::vector<uint8_t> f) {
               std::size_t const mfra = f.size() - get_u32(f, f.size() - 4);
               std::vector<uint8_t> tail(f.begin() + long(mfra), f.end());
               std::size_t const tfra = mfra + find_box(tail, "mfra/tfra");
               uint32_t const version = f.at(tfra + 8);
               uint32_t const lengths = get_u32(f, tfra + 16);
               std::size_t const traf_number = tfra + 24 + (version == 1 ? 16 : 8);
               for(uint32_t i = 0; i <= ((lengths >> 4) & 3); ++i)
                 f.at(traf_number + i) = 0;
               return f;
             },
             TROV_415, "tfra"},
    damage_t{"sample_past_the_end", "bframes",
             [](std::vector<uint8_t> f) {
               std::size_t const stsz = find_box(f, stbl + "stsz");
               put_u32(f, stsz + 20, 0x7fffffff);
               return f;
             },
             TROV_415, "stsz"},
    // A fixed sample size of 1 byte for 2^32 - 1 samples (and an stts that
    // covers them): no file of this size holds them, and a record each
    // would exhaust memory.
    damage_t{"stsz_count_beyond_the_file", "bframes",
             [](std::vector<uint8_t> f) {
               std::size_t const stsz = find_box(f, stbl + "stsz");
               put_u32(f, stsz + 12, 1);
               put_u32(f, stsz + 16, 0xffffffff);
               std::size_t const stts = find_box(f, stbl + "stts");
               put_u32(f, stts + 12, 1);
               put_u32(f, stts + 16, 0xffffffff);
               return f;
             },
             TROV_415, "stsz"},
    damage_t{"trun_offset_before_the_file", "frag",
             [](std::vector<uint8_t> f) {
               std::size_t const trun = find_box(f, "moof/traf/trun");
               EXPECT_TRUE(get_u32(f, trun + 8) & 1);
               put_u32(f, trun + 16, uint32_t(-0x10000000));
               return f;
             },
             TROV_415, "trun"},
    // Sample numbers that go back: the third would fall before the first
    // sample.
    damage_t{"stss_out_of_order", "bframes",
             [](std::vector<uint8_t> f) {
               std::vector<uint8_t> const stss =
                 make_full_box("stss", 0, 0, box_bytes_t().u32(3).u32(2).u32(5).u32(0).get());
               return replace_box(std::move(f), stbl + "stss", stss);
             },
             TROV_415, "stss"},
    // Auxiliary information past the end of the file, or for more samples
    // than the track has.
    damage_t{"saiz_sizes_past_the_end", "bframes",
             [](std::vector<uint8_t> f) {
               uint32_t const n = sample_count(f);
               uint32_t const near_end = static_cast<uint32_t>(f.size()) - 16;
               return with_aux_info(std::move(f), n, 8, near_end);
             },
             TROV_415, "Invalid saio box: 80 bytes of auxiliary information at offset"},
    damage_t{"saio_offset_past_the_end", "bframes",
             [](std::vector<uint8_t> f) {
               uint32_t const n = sample_count(f);
               return with_aux_info(std::move(f), n, 8, 0xffffffff);
             },
             TROV_415, "run past the end of the file"},
    damage_t{"fragment_saio_past_the_end", "frag",
             [](std::vector<uint8_t> f) { return with_fragment_aux_info(std::move(f), 0x7fffffff); },
             TROV_415, "run past the end of the file"},
    damage_t{"saiz_more_samples_than_the_track", "bframes",
             [](std::vector<uint8_t> f) {
               uint32_t const n = sample_count(f);
               return with_aux_info(std::move(f), n + 1, 8, 0);
             },
             TROV_415, "Invalid saiz box"},
    damage_t{"dref_parent_directory", "bframes",
             [](std::vector<uint8_t> f) { return dref_with(std::move(f), "../secret.mp4"); },
             TROV_415, "Data reference outside the media file's directory"},
    damage_t{"dref_other_authority", "bframes",
             [](std::vector<uint8_t> f) {
               return dref_with(std::move(f), "http://other.example/media/movie.mp4");
             },
             TROV_415, "Data reference outside the media file's directory"}),
  [](::testing::TestParamInfo<damage_t> const& info) { return std::string(info.param.name); });

namespace {

// The file with its ctts runs split into one entry per sample.
std::vector<uint8_t> one_ctts_entry_per_sample(std::vector<uint8_t> f)
{
  std::size_t const ctts = find_box(f, stbl + "ctts");
  uint32_t const entries = get_u32(f, ctts + 12);
  box_bytes_t split;
  uint32_t samples = 0;
  box_bytes_t body;
  for(uint32_t i = 0; i != entries; ++i)
  {
    uint32_t const count = get_u32(f, ctts + 16 + 8 * std::size_t(i));
    uint32_t const offset = get_u32(f, ctts + 20 + 8 * std::size_t(i));
    for(uint32_t k = 0; k != count; ++k, ++samples)
      body.u32(1).u32(offset);
  }
  std::vector<uint8_t> const box =
    make_full_box("ctts", f.at(ctts + 8), 0, concat({split.u32(samples).get(), body.get()}));
  return replace_box(std::move(f), stbl + "ctts", box);
}

struct timed_t
{
  uint64_t dts;
  int32_t cto;
  bool operator==(timed_t const& o) const { return dts == o.dts && cto == o.cto; }
};

std::ostream& operator<<(std::ostream& os, timed_t const& t)
{
  return os << "{dts=" << t.dts << " cto=" << t.cto << "}";
}

std::vector<timed_t> load_span(std::vector<uint8_t> const& bytes,
                               std::pair<uint64_t, uint64_t> const& span)
{
  prep_context_t ctx(0);
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  mp4_scanner_t const scanner(ctx.context, std::move(buckets));
  sample_table_t const table = load_track_samples(ctx.context, scanner, 1, url_t(), span);
  std::vector<timed_t> out;
  for(sample_t const& s : table.fragment_samples_)
    out.push_back(timed_t{s.dts_, s.cto_});
  return out;
}

} // namespace

// A span deep into the track takes its composition offsets from the right
// ctts entries, whether the entries are runs or one per sample, and the
// edit folds into them as into the whole track's: each sample's offset is
// the one the whole track (checked against ffprobe above) gives it.
TEST(load_span, composition_offsets_of_a_span_match_the_whole_track)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  temp_dir_t dir;
  std::string const path = dir.file("gops.mp4");
  run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 12 "
              "-c:v libx264 -bf 3 -g 50 -sc_threshold 0 -video_track_timescale 90000 '" +
              path + "'");
  std::vector<uint8_t> const runs = read_bytes(path);
  std::vector<uint8_t> const per_sample = one_ctts_entry_per_sample(runs);
  ASSERT_EQ(get_u32(per_sample, find_box(per_sample, stbl + "ctts") + 12), 300u);
  for(std::vector<uint8_t> const* file : {&runs, &per_sample})
  {
    std::vector<timed_t> const whole = load_span(*file, {0, UINT64_MAX});
    ASSERT_EQ(whole.size(), 300u);
    std::map<uint64_t, int32_t> cto_at;
    for(timed_t const& t : whole)
      cto_at[t.dts] = t.cto;
    for(uint64_t start : {0ull, 3600ull, 7200ull, 10800ull, 14400ull, 361800ull, 540000ull, 900000ull,
                          1076400ull})
    {
      std::vector<timed_t> const span = load_span(*file, {start, start + 4 * 90000});
      ASSERT_FALSE(span.empty()) << start;
      EXPECT_LE(span.front().dts, start);
      // The edit list folds into the offsets by the track's first sample,
      // wherever the span begins (on a reordered picture too): every
      // sample is timed as in the whole track. An offset taken from the
      // wrong entry, or an edit kept by a span that begins inside a group
      // of pictures, breaks that.
      for(timed_t const& t : span)
        EXPECT_EQ(t, (timed_t{t.dts, cto_at.at(t.dts)})) << "span from " << start;
    }
  }
}

// The auxiliary information of a stored track describes its samples from
// the first: a span deep into the track gets the records of its own
// samples, as the whole track does.
TEST(load_span, auxiliary_information_of_a_span_is_that_of_its_samples)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  std::vector<uint8_t> const& plain = media("gops");
  uint32_t const n = sample_count(plain);
  ASSERT_EQ(n, 30u);
  std::vector<uint8_t> const file = with_aux_info(plain, n, 8, 64);

  auto aux_of = [&](std::pair<uint64_t, uint64_t> const& span) {
    prep_context_t ctx(0);
    unique_buckets_ptr buckets = buckets_create();
    buckets_insert_tail(buckets.get(), bucket_heap_create(file.data(), file.size()));
    mp4_scanner_t const scanner(ctx.context, std::move(buckets));
    sample_table_t const table = load_track_samples(ctx.context, scanner, 1, url_t(), span);
    std::map<uint64_t, std::pair<uint64_t, uint32_t>> out;
    for(sample_t const& s : table.fragment_samples_)
      out[s.dts_] = {s.aux_pos_, s.aux_size_};
    return out;
  };
  auto const whole = aux_of({0, UINT64_MAX});
  ASSERT_EQ(whole.size(), 30u);
  uint64_t expected = 64;
  for(auto const& record : whole)
  {
    EXPECT_EQ(record.second, (std::pair<uint64_t, uint32_t>{expected, 8}));
    expected += 8;
  }
  auto const span = aux_of({1000, 2000});
  ASSERT_FALSE(span.empty());
  EXPECT_LT(span.size(), whole.size());
  for(auto const& record : span)
    EXPECT_EQ(record.second, whole.at(record.first)) << "dts " << record.first;
}

// The same fragment with its information inside the file loads, each
// sample of the last fragment with its 8-byte record: the damaged case
// above fails for its offset alone.
TEST(load_fragments, auxiliary_information_inside_the_file_loads)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  std::vector<uint8_t> const file = with_fragment_aux_info(media("frag"), 8);
  auto const tables = load_tables(file);
  ASSERT_FALSE(tables.empty());
  fragment_samples_t const& samples = tables.front()->fragment_samples_;
  ASSERT_FALSE(samples.empty());
  sample_t const& last = *(samples.end() - 1);
  EXPECT_EQ(last.aux_size_, 8u);
}
