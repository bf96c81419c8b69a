// Cutting sample sources into fragments (where each fragment starts, for
// video with keyframes every 1 s and every 5 s, a change of description,
// all-sync audio, and a 10 MHz clock with a target whose denominator makes
// the exact boundary overflow 32-bit terms), and the serializer's output read
// by ffprobe and decoded by ffmpeg to the source's frames.
#include "input/fragment_stream.h"

#include "input/sample_source_media.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_fragment_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

struct source_spec_t
{
  uint32_t timescale;
  uint64_t first_dts;
  uint32_t count;
  uint32_t duration;
  std::function<bool(uint32_t)> sync;
  std::function<uint32_t(uint32_t)> description;
};

// Sample i holds the bytes {i & 0xff, i >> 8}.
unique_sample_source_ptr source_of(source_spec_t const& spec)
{
  fragment_samples_t::samples_t records;
  std::vector<uint8_t> data;
  for(uint32_t i = 0; i != spec.count; ++i)
  {
    sample_t s;
    s.duration_ = spec.duration;
    s.sample_description_index_ = spec.description(i);
    s.flags_ = spec.sync(i) ? 0 : sample_non_sync_flag;
    s.size_ = 2;
    records.push_back(s);
    data.push_back(uint8_t(i));
    data.push_back(uint8_t(i >> 8));
  }
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = spec.timescale;
  return create_fragment_samples_source(
    std::move(trak),
    fragment_samples_t(spec.first_dts, std::move(records), chain_of(data), buckets_create()));
}

// The index of the first sample of every fragment, after checking that the
// fragments hand out every sample once, in order, with its bytes and the
// decode time it has in the source.
std::vector<uint32_t> fragment_starts(source_spec_t const& spec, frac64_t target)
{
  fragment_stream_t stream(source_of(spec), target);
  std::vector<uint32_t> starts;
  uint32_t next = 0;
  for(;;)
  {
    fragment_samples_t fragment = stream.next();
    uint64_t const expected_base = spec.first_dts + uint64_t(next) * spec.duration;
    EXPECT_EQ(fragment.base_media_decode_time_, expected_base);
    if(fragment.empty())
      break;
    starts.push_back(next);
    std::vector<uint8_t> expected_bytes;
    for(sample_t const& s : fragment)
    {
      EXPECT_EQ(s.dts_, spec.first_dts + uint64_t(next) * spec.duration);
      EXPECT_EQ(s.sample_description_index_, spec.description(next));
      expected_bytes.push_back(uint8_t(next));
      expected_bytes.push_back(uint8_t(next >> 8));
      ++next;
    }
    EXPECT_EQ(chain_bytes(fragment.data_.get()), expected_bytes);
    if(starts.size() > spec.count)
    {
      ADD_FAILURE() << "more fragments than samples";
      break;
    }
  }
  EXPECT_EQ(next, spec.count);
  fragment_samples_t after = stream.next();
  EXPECT_TRUE(after.empty()) << "the end stays the end";
  EXPECT_EQ(after.base_media_decode_time_, spec.first_dts + uint64_t(spec.count) * spec.duration);
  return starts;
}

auto every(uint32_t n)
{
  return [n](uint32_t i) { return i % n == 0; };
}

uint32_t one(uint32_t) { return 1; }

// The first sample index at or after each grid point first + k * target,
// for samples of `duration` ticks in `timescale` (exact, in 128 bits).
std::vector<uint32_t> grid_starts(uint32_t count, uint32_t duration, uint32_t timescale,
                                  frac64_t target)
{
  using wide = unsigned __int128;
  std::vector<uint32_t> starts;
  for(uint64_t k = 0;; ++k)
  {
    // Smallest i with i * duration * target.y_ >= k * target.x_ * timescale.
    wide const num = wide(k) * target.x_ * timescale;
    wide const den = wide(duration) * target.y_;
    wide const i = (num + den - 1) / den;
    if(i >= count)
      break;
    if(starts.empty() || starts.back() != uint32_t(i))
      starts.push_back(uint32_t(i));
  }
  return starts;
}

struct start_case_t
{
  char const* name;
  source_spec_t spec;
  frac64_t target;
  std::vector<uint32_t> starts;
};

TEST(fragment_stream, fragment_starts)
{
  std::vector<start_case_t> const cases = {
    // 25 fps at 90 kHz: fragments at 0, 180000, 360000, ... ticks.
    {"keyframes every second, target 2 s",
     {90000, 0, 250, 3600, every(25), one}, frac64_t(2, 1), {0, 50, 100, 150, 200}},
    // Grid points inside an overlong fragment are skipped.
    {"keyframes every 5 s, target 2 s",
     {90000, 0, 375, 3600, every(125), one}, frac64_t(2, 1), {0, 125, 250}},
    // The new description starts a fragment on a non-sync sample; the
    // grid goes on.
    {"description changes mid-fragment",
     {90000, 0, 100, 3600, every(25), [](uint32_t i) { return i < 37 ? 1u : 2u; }},
     frac64_t(2, 1), {0, 37, 50}},
    {"description changes back and forth",
     {90000, 0, 60, 3600, every(25), [](uint32_t i) { return i / 10 % 2 + 1; }},
     frac64_t(2, 1), {0, 10, 20, 30, 40, 50}},
    // 1024-tick AAC frames at 48 kHz: the first frame at or after each
    // grid point.
    {"audio, all sync",
     {48000, 0, 300, 1024, every(1), one}, frac64_t(2, 1),
     grid_starts(300, 1024, 48000, frac64_t(2, 1))},
    {"the grid starts at the first decode time",
     {48000, 123456789, 300, 1024, every(1), one}, frac64_t(2, 1),
     grid_starts(300, 1024, 48000, frac64_t(2, 1))},
    // 10 MHz with a target of 3001/1001 s: the denominators multiply past
    // 32 bits, the first decode time times a denominator past 64 bits.
    {"10 MHz, target 3001/1001 s, late start",
     {10000000, 90000000000000001ull, 200, 400000, every(1), one}, frac64_t(3001, 1001),
     grid_starts(200, 400000, 10000000, frac64_t(3001, 1001))},
    {"10 MHz, target 1/1000 s",
     {10000000, 90000000000000001ull, 50, 400000, every(1), one}, frac64_t(1, 1000),
     grid_starts(50, 400000, 10000000, frac64_t(1, 1000))},
    {"target longer than the track",
     {90000, 0, 50, 3600, every(25), one}, frac64_t(3600, 1), {0}},
    {"no sync sample after the first",
     {90000, 0, 80, 3600, every(1000), one}, frac64_t(1, 2), {0}},
  };
  for(start_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fragment_starts(c.spec, c.target), c.starts);
  }
  // The 10 MHz case is not trivially one fragment per sample.
  EXPECT_EQ(grid_starts(200, 400000, 10000000, frac64_t(3001, 1001)).size(), 3u);
}

TEST(fragment_stream, empty_source)
{
  fragment_stream_t stream(source_of({90000, 77, 0, 3600, every(1), one}), frac64_t(2, 1));
  fragment_samples_t fragment = stream.next();
  EXPECT_TRUE(fragment.empty());
  EXPECT_EQ(fragment.base_media_decode_time_, 77u);

  fragment_serializer_t serializer(source_of({90000, 0, 0, 3600, every(1), one}),
                                   frac64_t(2, 1));
  unique_buckets_ptr init = serializer.get_init_segment();
  std::vector<uint8_t> const bytes = chain_bytes(init.get());
  std::vector<top_box_t> const boxes = top_boxes(bytes);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front().type_, "ftyp");
  EXPECT_EQ(boxes.back().type_, "moov");
  EXPECT_EQ(serializer.next_fragment(), nullptr);
}

TEST(fragment_stream, checks)
{
  trov_test::expect_check([] { fragment_stream_t(nullptr, frac64_t(2, 1)); }, TROV_500, "source",
                     "trov::fragment_stream_t::fragment_stream_t");
  trov_test::expect_check([] { fragment_serializer_t(nullptr, frac64_t(2, 1)); }, TROV_500,
                     "source", "trov::fragment_stream_t::fragment_stream_t");
  trov_test::expect_check(
    [] { fragment_stream_t(source_of({90000, 0, 3, 3600, every(1), one}), frac64_t(0, 7)); },
    TROV_500, "target_duration != frac64_t(0, 1)", "trov::fragment_stream_t::fragment_stream_t");
}

// ---------------------------------------------------------------------------
// The serializer against ffprobe and ffmpeg

class fragment_serializer_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!source_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  // Init segment and fragments of one track of "prog", written to a file;
  // the number of fragments.
  std::size_t serialize(uint32_t track_id, std::string const& out,
                        std::function<void(sample_table_t&)> const& change = {})
  {
    sample_table_t table =
      load_whole(holder.context, source_media_t::get().bytes("prog"), track_id);
    if(change)
      change(table);
    fragment_serializer_t serializer(
      create_fragment_samples_source_from_sample_table(std::move(table)), frac64_t(2, 1));
    std::vector<uint8_t> bytes = chain_bytes(serializer.get_init_segment().get());
    // An open-ended stream: no fragment duration, one set of defaults.
    std::string const init(bytes.begin(), bytes.end());
    EXPECT_EQ(init.find("mehd"), std::string::npos);
    EXPECT_NE(init.find("trex"), std::string::npos);
    std::size_t fragments = 0;
    while(unique_buckets_ptr fragment = serializer.next_fragment())
    {
      std::vector<uint8_t> const chunk = chain_bytes(fragment.get());
      std::vector<top_box_t> const boxes = top_boxes(chunk);
      EXPECT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes.front().type_, "moof");
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      ++fragments;
    }
    EXPECT_EQ(serializer.next_fragment(), nullptr);
    write_bytes(out, bytes);
    return fragments;
  }

  // The decoded frames' hashes. ffmpeg drops the AAC priming frame that
  // the edit list covers in a progressive file but not in a fragmented one:
  // every frame is decoded on both sides.
  static std::vector<std::string> all_frame_hashes(std::string const& path,
                                                   std::string const& map)
  {
    return frame_hash_column("-nostdin -ignore_editlist 1 -i '" + path + "'", map);
  }

  void expect_same_media(std::string const& out, std::string const& map)
  {
    // Read without a single complaint.
    EXPECT_EQ(run_command("ffprobe -v error -show_packets '" + out + "' 2>&1 >/dev/null"), "");
    std::vector<std::string> const want =
      all_frame_hashes(source_media_t::get().path("prog"), map);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(all_frame_hashes(out, "0:0"), want);
  }

  prep_context_t holder{0};
  temp_dir_t dir;
};

TEST_F(fragment_serializer_test, video_decodes_to_the_source_frames)
{
  std::string const out = dir.file("video.mp4");
  // 3 s with a keyframe every second, cut at 2 s.
  EXPECT_EQ(serialize(source_media_t::video_track_id, out), 2u);
  expect_same_media(out, "0:0");
  std::vector<probed_packet_t> const packets = probe_packets(out, 0);
  ASSERT_EQ(packets.size(), 75u);
  EXPECT_TRUE(packets[50].key);
}

TEST_F(fragment_serializer_test, audio_decodes_to_the_source_frames)
{
  std::string const out = dir.file("audio.mp4");
  EXPECT_EQ(serialize(source_media_t::audio_track_id, out), 2u);
  expect_same_media(out, "0:1");
}

TEST_F(fragment_serializer_test, samples_of_an_external_file_travel_in_the_fragments)
{
  // The track says its samples lie in another file; the source hands out
  // their bytes all the same, and they must end up in the mdat.
  std::string const out = dir.file("external.mp4");
  serialize(source_media_t::video_track_id, out, [](sample_table_t& table) {
    trak_t& trak = table.trak_;
    uint32_t const external =
      trak.mdia_.minf_.dref_.insert(dref_entry_t(url_t("http://example.com/media.mp4")));
    std::shared_ptr<sample_entry_t> entry(trak.get_sample_entry(1).clone());
    entry->data_reference_index_ = external;
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_[0] = entry;
  });
  expect_same_media(out, "0:0");
}

} // namespace
