/*
 * Checks how fragment boundaries are found, first with plain numbers and then on files that ffmpeg
 * makes. The number tests cover grids of equal fragments, look-ups by position and by time, and
 * the span of a run of samples. The media tests read a whole file into memory, open its moov, mfra
 * or sidx box through top_box(), and compare the times taken from it with the key frames that
 * ffprobe reports. file_index_t ties these boxes together for the functions that pick an index
 * themselves, and some tests patch bytes or offsets to reach the refusals. A boundary list holds
 * the start of each fragment and, last, the end of the track.
 */
#include "mp4/load/fragment_boundaries.h"

#include "mp4/load/segmenter.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;
using trov_test::expect_check;
using trov_test::expect_failure;

namespace {

using times_t = std::vector<uint64_t>;
using bytes_t = std::vector<uint8_t>;

// Points are counted from the start, not from zero, and rounded down to a tick; the end closes the
// list. Starting at 500 with 2 s steps gives 2500, not 2000. Steps of 1001/30000 s at 1000 ticks
// are 33.37 ticks, so the points are 33, 66 and 100, where the last one meets the end and is
// listed once. An empty span gives its single time.
TEST(fragment_boundaries, make_grid_times)
{
  struct case_t
  {
    uint64_t start;
    uint64_t end;
    uint32_t timescale;
    frac32_t target;
    times_t grid;
  };
  uint64_t const big = uint64_t(1) << 40;
  for(case_t const& c : std::vector<case_t>{
        {0, 10000, 1000, frac32_t(3, 1), {0, 3000, 6000, 9000, 10000}},
        {500, 6500, 1000, frac32_t(2, 1), {500, 2500, 4500, 6500}},
        {0, 100, 1000, frac32_t(1001, 30000), {0, 33, 66, 100}},
        {500, 500, 1000, frac32_t(2, 1), {500}},
        {big, big + 25000000, 10000000, frac32_t(2, 1),
         {big, big + 20000000, big + 25000000}}})
  {
    EXPECT_EQ(make_grid_times(c.start, c.end, c.timescale, c.target), c.grid)
      << c.start << " " << c.end;
  }
  // A grid finer than a tick lists each tick once.
  EXPECT_EQ(make_grid_times(0, 3, 1, frac32_t(1, 4)), (times_t{0, 1, 2, 3}));
  // The count is known before the first point: a grid finer than the span
  // can hold fails at once instead of filling memory.
  expect_failure([] { make_grid_times(0, 100001, 1000, frac32_t(1, 1000)); },
                 TROV_400,
                 "A fragment length of 1/1000 seconds cuts more than 100000 fragments");
  // Exactly at the limit: 100000 ticks in steps of one tick are 100000 fragments, and the closing
  // end makes one time more.
  EXPECT_EQ(make_grid_times(0, 100000, 1000, frac32_t(1, 1000)).size(),
            max_grid_times + 1);
  // The count here would be near 2^64 times 2^32, far past 64 bits, so the limit must hold even
  // where a plain product would wrap to a small number.
  expect_failure([] { make_grid_times(0, UINT64_MAX, 1, frac32_t(1, 4294967295u)); },
                 TROV_400,
                 "A fragment length of 1/4294967295 seconds cuts more than 100000 fragments");
  // Neither a zero target nor a zero timescale may loop for ever.
  expect_check([] { make_grid_times(0, 10, 1000, frac32_t()); }, TROV_500,
               "timescale != 0 && target_duration.x_ != 0", "trov::make_grid_times");
  expect_check([] { make_grid_times(0, 10, 0, frac32_t(2, 1)); }, TROV_500,
               "timescale != 0 && target_duration.x_ != 0", "trov::make_grid_times");
}

// Grid points and the first point after a time, exact where 64-bit
// products would wrap.
TEST(fragment_boundaries, grid_point_and_index_after)
{
  struct case_t
  {
    uint64_t time;
    uint32_t timescale;
    frac32_t target;
    uint64_t index;
  };
  // With 1001/30000 s, point 2 is 66 and point 3 is 100, so 3 is the first after 99. With steps of
  // 1/4294967295 s a tick holds 4294967.295 steps, and the first point to reach tick 2 is 8589935.
  // 4294967297 times 4294967295 is exactly 2^64 - 1, the only value above UINT64_MAX - 1. Nothing
  // lies after UINT64_MAX, so there the index itself is UINT64_MAX.
  for(case_t const& c : std::vector<case_t>{
        {0, 1000, frac32_t(2, 1), 1},
        {1999, 1000, frac32_t(2, 1), 1},
        {2000, 1000, frac32_t(2, 1), 2},
        {99, 1000, frac32_t(1001, 30000), 3},
        {1, 1000, frac32_t(1, 4294967295u), 8589935},
        {UINT64_MAX - 1, 1, frac32_t(4294967295u, 1), 4294967297u},
        {UINT64_MAX, 1, frac32_t(1, 4294967295u), UINT64_MAX}})
  {
    uint64_t const k = grid_index_after(c.time, c.timescale, c.target);
    EXPECT_EQ(k, c.index) << c.time;
    if(k == UINT64_MAX)
      continue;
    // Both sides together prove that k is the first such point: k lies after the time and k - 1
    // does not. The expected indexes start at 1, so k - 1 cannot wrap.
    EXPECT_GT(grid_point(k, c.timescale, c.target), c.time) << c.time;
    EXPECT_LE(grid_point(k - 1, c.timescale, c.target), c.time) << c.time;
  }
  // A point too large for 64 bits stops at UINT64_MAX instead of wrapping.
  EXPECT_EQ(grid_point(uint64_t(1) << 40, 90000, frac32_t(4294967295u, 3)),
            UINT64_MAX);
  // 6000 times 2^40 still fits in 64 bits and must come out exact.
  EXPECT_EQ(grid_point(uint64_t(1) << 40, 1000, frac32_t(6, 1)),
            6000 * (uint64_t(1) << 40));
  expect_check([] { grid_index_after(0, 0, frac32_t(2, 1)); }, TROV_500,
               "timescale != 0 && target_duration.x_ != 0",
               "trov::grid_index_after");
}

// The last time is the end of the last fragment, not a start: four times make three fragments, so
// position 3 is refused although the list has an entry there.
TEST(fragment_boundaries, find)
{
  times_t const index{0, 2000, 4000, 6000};
  EXPECT_EQ(find(index, 0), 0u);
  EXPECT_EQ(find(index, 2), 4000u);
  expect_failure([&] { find(index, 3); }, TROV_FRAGMENT_NOT_FOUND,
                 "Fragment 3 not available");
  expect_failure([&] { find(index, 1000); }, TROV_FRAGMENT_NOT_FOUND,
                 "Fragment 1000 not available");
  EXPECT_EQ(find({0, 7}, 0), 0u);
  expect_check([] { find({}, 0); }, TROV_500, "index.size() >= 1", "trov::find");
}

TEST(fragment_boundaries, find_by_fragment_time_needs_an_exact_start)
{
  times_t const index{0, 2000, 4000, 6000};
  struct case_t
  {
    uint64_t requested;  // in 100 ns
    bool found;
    uint64_t time;
  };
  for(case_t const& c : std::vector<case_t>{{0, true, 0},
                                            {20000000, true, 2000},
                                            {40000000, true, 4000},
                                            {20000001, false, 0},
                                            {30000000, false, 0},
                                            {60000000, false, 0},
                                            {90000000, false, 0}})
  {
    // Division drops the remainder: 20000001 becomes 2000, the same tick as the exact 20000000.
    // The look-up therefore also takes the requested time in its own scale, and must refuse the
    // first and accept the second. 60000000 becomes 6000, which is in the list but is the end, so
    // it is refused too.
    uint64_t const time = c.requested / 10000;
    if(c.found)
    {
      EXPECT_EQ(find_by_fragment_time(index, time, 1000, c.requested, 10000000),
                c.time);
    }
    else
      expect_failure(
        [&] { find_by_fragment_time(index, time, 1000, c.requested, 10000000); },
        TROV_FRAGMENT_NOT_FOUND,
        "Fragment t=" + std::to_string(c.requested) + " not available");
  }
  expect_check([] { find_by_fragment_time({}, 0, 1000, 0, 1000); }, TROV_500,
               "index.size() >= 1", "trov::find_by_fragment_time");
}

TEST(fragment_boundaries, fragment_samples_span)
{
  fragment_samples_t::samples_t samples(3);
  for(sample_t& s : samples)
    s.duration_ = 40;
  fragment_samples_t const fs = fragment_samples_t::fragment_samples_t_from_samples(
    1000, std::move(samples), buckets_create(), buckets_create());
  // The end is the start plus all durations: 1000 + 3 * 40 = 1120.
  EXPECT_EQ(get_fragment_samples_span(fs), time_span_t(1000, 1120));
}

// ---------------------------------------------------------------------------
// Index boxes of files that ffmpeg makes

class boundary_media_t : public trov_test::ffmpeg_media_t<boundary_media_t>
{
private:
  friend class trov_test::ffmpeg_media_t<boundary_media_t>;

  // Adds no files when either program is missing, since the expected times come from ffprobe. 48
  // frames at 24 per second put a key frame every 2 s, and sc_threshold 0 keeps scene changes from
  // adding others.
  boundary_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    // 8 s, a key frame every 2 s.
    std::string const video = "-f lavfi -i testsrc2=size=320x240:rate=24 -t 8 "
                              "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 ";
    files_.add("progressive", video);
    files_.add("offset", video + "-output_ts_offset 1");
    // frag_keyframe starts a new movie fragment at each key frame, so fragment starts and key
    // frames can be compared one to one.
    files_.add("mfra", video + "-movflags frag_keyframe+empty_moov+default_base_moof");
    files_.add("sidx", video + "-movflags "
                               "frag_keyframe+empty_moov+default_base_moof+global_sidx");
    files_.make();
  }
};

#define REQUIRE_MEDIA()                                                        \
  if(!boundary_media_t::get().available())                                     \
  QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed")

/// The presentation times of the key frames and the end of the last frame
/// (presentation order), as ffprobe reports them.
times_t probed_boundaries(std::string const& path)
{
  ptree const tree = parse_json(trov_test::run_command(
    "ffprobe -v error -select_streams v -show_packets "
    "-show_entries packet=pts,duration,flags -of json '" + path + "'"));
  times_t times;
  uint64_t end = 0;
  for(auto const& packet : tree.get_child("packets"))
  {
    uint64_t const pts = packet.second.get<uint64_t>("pts");
    // Packets are listed in decoding order, so the last packet need not be the last one shown; the
    // end is the largest pts plus duration.
    end = std::max(end, pts + packet.second.get<uint64_t>("duration"));
    if(packet.second.get<std::string>("flags").find('K') != std::string::npos)
      times.push_back(pts);
  }
  // Tests that compare starts only leave this last element off with probed.end() - 1.
  times.push_back(end);
  return times;
}

// Gives the first top-level box of this type and throws when there is none. The reader gets a
// pointer into `file`, and the callers keep those bytes in a variable of their own while they use
// the box.
box_reader::box_t top_box(bytes_t const& file, char const* type)
{
  box_reader const top(file.data(), file.size());
  uint32_t const code = uint32_t(uint8_t(type[0])) << 24 |
                        uint32_t(uint8_t(type[1])) << 16 |
                        uint32_t(uint8_t(type[2])) << 8 | uint8_t(type[3]);
  auto const it = top.find(code);
  if(it == top.end())
    throw std::runtime_error(std::string("no ") + type);
  return *it;
}

/// The offset of the first entry of the file's stss.
std::size_t stss_first_entry(bytes_t const& file)
{
  char const tag[] = "stss";
  auto const it = std::search(file.begin(), file.end(), tag, tag + 4);
  // Skips the tag, the version and flags, and the entry count, 4 bytes each. The count therefore
  // lies 4 bytes before the returned offset, and entry n, counted from 0, at 4 * n after it. The
  // file must contain an stss box.
  return static_cast<std::size_t>(it - file.begin()) + 4 + 4 + 4;
}

// Overwrites four bytes in big-endian order, as MP4 boxes store numbers. The file keeps its size,
// so no box size needs mending; `at` + 3 must lie inside it.
void write_32(bytes_t& file, std::size_t at, uint32_t v)
{
  file[at] = uint8_t(v >> 24);
  file[at + 1] = uint8_t(v >> 16);
  file[at + 2] = uint8_t(v >> 8);
  file[at + 3] = uint8_t(v);
}

TEST(fragment_boundaries_media, progressive_sync_samples_are_the_ffprobe_key_frames)
{
  REQUIRE_MEDIA();
  for(char const* name : {"progressive", "offset"})
  {
    std::string const path = boundary_media_t::get().path(name);
    bytes_t const file = read_bytes(path);
    moov_i const moov(top_box(file, "moov"));
    trak_i const trak = moov.find_trak(1);
    times_t const probed = probed_boundaries(path);

    times_t const starts = get_sync_sample_times(moov, trak);
    EXPECT_EQ(starts, times_t(probed.begin(), probed.end() - 1)) << name;
    time_span_t const span = get_track_span_from_moov(moov, trak);
    EXPECT_EQ(span.first, probed.front()) << name;
    // The media timescale is 12288 ticks per second and the clip lasts 8 s. Only the length is
    // fixed here, because the start differs between the two files.
    EXPECT_EQ(span.second - span.first, 8u * 12288) << name;
  }
  // The empty edit of 1 s shifts every time by 1 s of the media timescale.
  bytes_t const plain = read_bytes(boundary_media_t::get().path("progressive"));
  bytes_t const offset = read_bytes(boundary_media_t::get().path("offset"));
  times_t const a = get_sync_sample_times(moov_i(top_box(plain, "moov")),
                                          moov_i(top_box(plain, "moov")).find_trak(1));
  times_t const b = get_sync_sample_times(moov_i(top_box(offset, "moov")),
                                          moov_i(top_box(offset, "moov")).find_trak(1));
  ASSERT_EQ(a.size(), b.size());
  for(std::size_t i = 0; i != a.size(); ++i)
    EXPECT_EQ(b[i], a[i] + 12288);
}

// The patches add up: each step works on the bytes the one before left behind. A frame lasts 12288
// / 24 = 512 ticks, so key frames 48 frames apart are 24576 ticks apart.
TEST(fragment_boundaries_media, stss_entries)
{
  REQUIRE_MEDIA();
  bytes_t file = read_bytes(boundary_media_t::get().path("progressive"));
  std::size_t const first = stss_first_entry(file);

  // The first entry is not read: a first sync sample of 3 still starts the
  // first fragment at the first sample.
  write_32(file, first, 3);
  {
    moov_i const moov(top_box(file, "moov"));
    EXPECT_EQ(get_sync_sample_times(moov, moov.find_trak(1)),
              (times_t{0, 24576, 49152, 73728}));
  }
  // A number past the samples names no sample.
  write_32(file, first + 12, 5000);
  {
    moov_i const moov(top_box(file, "moov"));
    EXPECT_EQ(get_sync_sample_times(moov, moov.find_trak(1)),
              (times_t{0, 24576, 49152}));
  }
  // An entry count beyond the box is refused by the stss view.
  write_32(file, first - 4, 1000);
  {
    moov_i const moov(top_box(file, "moov"));
    // The patched count of 1000 needs 8 + 4000 bytes, far more than a box with four entries has.
    expect_check([&] { get_sync_sample_times(moov, moov.find_trak(1)); },
                 TROV_415, "size_ >= 8 + uint64_t(entries_) * 4 && \"Invalid stss box\"",
                 "trov::stss_i::stss_i");
  }
}

TEST(fragment_boundaries_media, mfra_gives_one_start_per_movie_fragment)
{
  REQUIRE_MEDIA();
  std::string const path = boundary_media_t::get().path("mfra");
  bytes_t const file = read_bytes(path);
  mfra_i const mfra(top_box(file, "mfra"));
  times_t const probed = probed_boundaries(path);
  EXPECT_EQ(get_tfra_times(find_tfra(mfra, 1)),
            times_t(probed.begin(), probed.end() - 1));
  // No track 7 is indexed, and the message must name the track asked for.
  expect_failure([&] { find_tfra(mfra, 7); }, TROV_MISSING_TFRA,
                 "TrackFragmentRandomAccessBox: 7");
}

TEST(fragment_boundaries_media, sidx_references)
{
  REQUIRE_MEDIA();
  std::string const path = boundary_media_t::get().path("sidx");
  bytes_t const file = read_bytes(path);
  sidx_i const sidx(top_box(file, "sidx"));
  times_t const probed = probed_boundaries(path);
  // ffmpeg's index counts from the first presentation time after removing
  // the composition delay, which ffprobe keeps in the packets (there is no
  // edit list): compare times from the first key frame.
  times_t const starts = get_sidx_times(sidx);
  // The index gives starts only, while the probed list also has the end, hence one more.
  ASSERT_EQ(starts.size() + 1, probed.size());
  EXPECT_EQ(starts.front(), sidx.get_earliest_presentation_time());
  for(std::size_t i = 0; i != starts.size(); ++i)
    EXPECT_EQ(starts[i] - starts.front(), probed[i] - probed.front()) << i;
  time_span_t const span = get_track_span_from_sidx(sidx);
  EXPECT_EQ(span.first, starts.front());
  // Measured in the timescale of the sidx box itself, which need not be that of the track.
  EXPECT_EQ(span.second - span.first, 8u * sidx.get_timescale());
}

/// The index boxes of a whole file in memory, as a scanner would hand them.
struct file_index_t
{
  // `index` holds pointers to this object's own members and `box_at_` captures `this`, so a copied
  // or moved object would still point into the old one; the tests build it in place and keep it
  // there. Switching off `use_mfra` or `use_sidx` leaves that pointer null, as if the file had no
  // such box.
  explicit file_index_t(std::string const& name, bool use_mfra = true,
                        bool use_sidx = true)
    : file(read_bytes(boundary_media_t::get().path(name))),
      moov(top_box(file, "moov"))
  {
    box_reader const top(file.data(), file.size());
    for(box_reader::box_t const box : top)
    {
      if(box.type() == make_fourcc("mfra") && use_mfra && !mfra)
        mfra = std::make_unique<mfra_i>(box);
      if(box.type() == make_fourcc("sidx") && use_sidx && !sidx)
        sidx = std::make_unique<sidx_i>(box);
    }
    index.moov_ = &moov;
    index.mfra_ = mfra.get();
    index.sidx_ = sidx.get();
    // Reads the box that starts at a file offset, as tfra entries need to find their moof. The
    // offset must lie inside the file.
    index.box_at_ = [this](uint64_t offset) {
      return *box_reader(file.data() + offset, file.size() - offset).begin();
    };
  }

  // Must stay the first member: members are initialised in the order of declaration, and `moov` is
  // built from these bytes.
  bytes_t file;
  moov_i moov;
  std::unique_ptr<mfra_i> mfra;
  std::unique_ptr<sidx_i> sidx;
  stored_track_index_t index;
};

TEST(fragment_boundaries_media, stored_tracks_by_their_index_boxes)
{
  REQUIRE_MEDIA();
  struct case_t
  {
    char const* name;
    bool use_mfra;
    bool use_sidx;
  };
  // The progressive file is indexed by its sync samples alone. The sidx file runs twice: with its
  // mfra box the times must equal the probed ones exactly, which the sidx times would not, so mfra
  // goes before sidx; without it the sidx box has to serve.
  for(case_t const& c : std::vector<case_t>{{"progressive", true, true},
                                            {"mfra", true, true},
                                            {"sidx", true, true},
                                            {"sidx", false, true}})
  {
    file_index_t const file(c.name, c.use_mfra, c.use_sidx);
    times_t const probed = probed_boundaries(boundary_media_t::get().path(c.name));
    auto const times = get_fragment_times(file.index, 1);
    EXPECT_EQ(times.second, 12288u) << c.name;
    ASSERT_EQ(times.first.size(), probed.size()) << c.name;
    // From the first start: ffmpeg's segment index leaves out the
    // composition delay that the other sources keep (see sidx_references).
    for(std::size_t i = 0; i != probed.size(); ++i)
      EXPECT_EQ(times.first[i] - times.first.front(), probed[i] - probed.front())
        << c.name << " " << i;
    if(c.use_mfra)
    {
      EXPECT_EQ(times.first, probed) << c.name;
    }

    time_span_t const span = get_track_span(file.index, 1);
    EXPECT_EQ(span, time_span_t(times.first.front(), times.first.back())) << c.name;

    // The segmenter over the stored track cuts where the file does.
    prep_context_t context(0);
    trak_t const trak(file.moov.find_trak(1));
    // A zero target length asks for no grid, so the segmenter keeps the boundaries of the file.
    segmenter_t const segmenter(context.context, file.index, trak, frac32_t());
    EXPECT_EQ(segmenter.get_boundaries(), times.first) << c.name;
    EXPECT_EQ(segmenter.get_timescale(), 12288u);
  }
}

TEST(fragment_boundaries_media, grid_over_a_stored_track)
{
  REQUIRE_MEDIA();
  file_index_t const file("mfra");
  time_span_t const span = get_track_span(file.index, 1);
  // 3 s are 3 * 12288 = 36864 ticks. The third step would land at 9 s, past the 8 s clip, so the
  // end of the track closes the list and the last fragment is shorter.
  EXPECT_EQ(get_track_grid_times(file.index, 1, 12288, frac32_t(3, 1)),
            (times_t{span.first, span.first + 36864, span.first + 73728, span.second}));
}

TEST(fragment_boundaries_media, tfra_entries_must_point_at_a_moof)
{
  REQUIRE_MEDIA();
  file_index_t file("mfra");
  // Every offset now finds the moov.
  file.index.box_at_ = [&file](uint64_t) { return top_box(file.file, "moov"); };
  // A tfra box lists starts only, so the end of the track needs the duration of the last fragment,
  // read from the moof its entry points at. That is why asking for the span already meets the
  // wrong box.
  expect_check([&] { get_track_span(file.index, 1); }, TROV_415,
               "box.type() == make_fourcc(\"moof\") && \"Invalid tfra box: no moof at its offset\"",
               "trov::get_fragment_duration");
  // Offsets still lead to the moov here, yet the error names the track: an unknown track is
  // refused before a fragment box is looked at.
  expect_failure([&] { get_fragment_start_times(file.index, 9); }, TROV_MISSING_TRAK,
                 "TrackBox:9");
}

} // namespace
