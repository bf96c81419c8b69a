// The per-process cache of stored-track indexes against the loaders without
// it: windows of ffmpeg-made files (B-frames with composition-offset runs,
// AAC with an edit list, variable frame durations, fragmented) load the
// same samples and the same bytes from a warm cache as from the file; a
// file rewritten in place is read again; threads that share the cache
// agree; entries and bytes stay within the limits; damaged tables fail
// with the same error.
#include "mp4/cache/track_index_cache.h"

#include "core/mp4_uri.h"
#include "io/output_buckets_file.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace trov;
using namespace trov_test;

namespace {

track_index_cache_t& cache() { return track_index_cache_t::instance(); }

// Switches the process's cache on (emptied) or off for one test, and back
// to its defaults after.
struct cache_mode_t
{
  explicit cache_mode_t(bool on) { set(on); }
  ~cache_mode_t() { set(true); }
  static void set(bool on)
  {
    cache().clear();
    cache().set_limits(on ? track_index_cache_t::default_max_entries : 0,
                       on ? track_index_cache_t::default_max_bytes : 0);
  }
};

// What a load gives: every sample field, the sample bytes, the track
// model's times and descriptions, or the failure.
struct loaded_t
{
  uint64_t base = 0;
  std::string samples;
  std::vector<uint8_t> data;
  uint32_t timescale = 0;
  std::string edits;
  std::vector<uint32_t> entry_types;
  trov_result code = TROV_OK;
  std::string error;

  bool operator==(loaded_t const& o) const
  {
    return base == o.base && samples == o.samples && data == o.data &&
           timescale == o.timescale && edits == o.edits && entry_types == o.entry_types &&
           code == o.code && error == o.error;
  }
};

std::ostream& operator<<(std::ostream& os, loaded_t const& l)
{
  if(l.code != TROV_OK)
    return os << "failure " << l.code << ": " << l.error;
  return os << "base=" << l.base << " bytes=" << l.data.size() << " samples:\n"
            << l.samples.substr(0, 2000);
}

using span_t = std::pair<uint64_t, uint64_t>;

loaded_t load(std::string const& path, uint32_t track_id, span_t const& span)
{
  prep_context_t ctx(0);
  loaded_t out;
  url_t const url = create_url_from_path(path);
  try
  {
    mp4_scanner_t const scanner(ctx.context, buckets_file_create(&ctx.context, url, 0, UINT64_MAX));
    sample_table_t const table = load_track_samples(ctx.context, scanner, track_id, url, span);
    fragment_samples_t const& samples = table.fragment_samples_;
    out.base = samples.base_media_decode_time_;
    std::ostringstream text;
    for(sample_t const& s : samples)
      text << s.dts_ << ' ' << s.duration_ << ' ' << s.cto_ << ' ' << s.sample_description_index_
           << ' ' << s.pos_ << ' ' << s.size_ << ' ' << s.flags_ << ' ' << s.aux_pos_ << ' '
           << s.aux_size_ << '\n';
    out.samples = text.str();
    out.data.resize(buckets_size(samples.data_.get()));
    buckets_flatten_to_buffer(samples.data_.get(), out.data.data());
    trak_t const& trak = table.trak_;
    out.timescale = trak.mdia_.mdhd_.timescale_;
    std::ostringstream edits;
    for(edit_t const& e : trak.edts_.edits_)
      edits << e.segment_duration_ << ' ' << e.media_time_ << ';';
    out.edits = edits.str();
    for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
      out.entry_types.push_back(entry->fourcc_);
  }
  catch(exception const& e)
  {
    out.code = e.get_result();
    out.error = e.what();
  }
  return out;
}

struct media_t
{
  char const* name;
  char const* options;
  std::vector<uint32_t> tracks;
};

std::ostream& operator<<(std::ostream& os, media_t const& m) { return os << m.name; }

// 40 seconds each, long enough that every table has entries well past the
// first checkpoint.
std::vector<media_t> const media_cases = {
  // Video with B-frames (fewer ctts entries than samples, hundreds of stsc
  // entries from the interleaving) and AAC with an edit list.
  {"bframes_aac",
   "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 "
   "-t 40 -c:v libx264 -bf 3 -g 50 -sc_threshold 0 -c:a aac -b:a 32k",
   {1, 2}},
  {"faststart",
   "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
   "-t 40 -c:v libx264 -bf 2 -g 25 -c:a aac -b:a 32k -movflags +faststart",
   {1, 2}},
  // 30 fps at a timescale of 1000: durations of 33 and 34 ticks, hundreds
  // of stts runs.
  {"variable_durations",
   "-f lavfi -i testsrc=size=64x48:rate=30 -t 40 -c:v libx264 -bf 2 -video_track_timescale 1000",
   {1}},
  {"aac_edit", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 40 -c:a aac", {1}},
  {"fragmented",
   "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 "
   "-t 40 -c:v libx264 -bf 2 -g 25 -c:a aac -b:a 32k "
   "-movflags frag_keyframe+empty_moov+default_base_moof",
   {1, 2}},
};

temp_dir_t& media_dir()
{
  static temp_dir_t dir;
  return dir;
}

// The file of a case, made once per test binary.
std::string const& media_file(media_t const& m)
{
  static std::map<std::string, std::string> made;
  auto it = made.find(m.name);
  if(it != made.end())
    return it->second;
  std::string const path = media_dir().file(std::string(m.name) + ".mp4");
  run_command("ffmpeg -nostdin -loglevel error -y " + std::string(m.options) + " '" + path + "'");
  return made[m.name] = path;
}

// Windows over a track of `end` ticks whose samples start at `starts`: the
// whole track, 2-second windows all along it, windows that start on a
// sample, a tick before and a tick after one, and starts at and past the
// end.
std::vector<span_t> spans_of(uint32_t timescale, uint64_t end, std::vector<uint64_t> const& starts)
{
  std::vector<span_t> spans = {{0, UINT64_MAX}, {0, 0}, {end, UINT64_MAX},
                               {end - 1, UINT64_MAX}, {end + 1000, end + 2000},
                               {UINT64_MAX - 1, UINT64_MAX}};
  for(uint64_t k = 0; k != 23; ++k)
  {
    uint64_t const start = end * k / 23;
    spans.push_back({start, start + 2 * uint64_t(timescale)});
  }
  for(std::size_t i = 1; i < starts.size(); i += starts.size() / 17 + 1)
  {
    uint64_t const t = starts[i];
    spans.push_back({t, t + timescale});
    spans.push_back({t - 1, t + timescale});
    spans.push_back({t + 1, UINT64_MAX});
  }
  return spans;
}

// The sample starts and the end of a track as the uncached loader gives them.
std::vector<uint64_t> sample_starts(std::string const& path, uint32_t track_id, uint64_t& end)
{
  loaded_t const whole = load(path, track_id, {0, UINT64_MAX});
  std::vector<uint64_t> starts;
  std::istringstream in(whole.samples);
  uint64_t dts = 0;
  uint64_t duration = 0;
  std::string rest;
  end = 0;
  while(in >> dts >> duration && std::getline(in, rest))
  {
    starts.push_back(dts);
    end = dts + duration;
  }
  return starts;
}

} // namespace

class cached_load : public ::testing::TestWithParam<media_t>
{
};

// Every window, cold and warm, equals the load without the cache; the warm
// loads are served from the cache.
TEST_P(cached_load, equals_the_uncached_load)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  media_t const& m = GetParam();
  std::string const& path = media_file(m);
  for(uint32_t track_id : m.tracks)
  {
    std::vector<span_t> spans;
    std::vector<loaded_t> expected;
    {
      cache_mode_t const off(false);
      uint64_t end = 0;
      std::vector<uint64_t> const starts = sample_starts(path, track_id, end);
      ASSERT_GT(starts.size(), 100u);
      uint32_t const timescale = load(path, track_id, {0, 0}).timescale;
      spans = spans_of(timescale, end, starts);
      for(span_t const& span : spans)
        expected.push_back(load(path, track_id, span));
      EXPECT_EQ(cache().get_statistics().entries_, 0u);
    }
    cache_mode_t const on(true);
    for(int pass = 0; pass != 2; ++pass)
    {
      for(std::size_t i = 0; i != spans.size(); ++i)
        EXPECT_EQ(load(path, track_id, spans[i]), expected[i])
          << "track " << track_id << " span " << spans[i].first << ".." << spans[i].second
          << " pass " << pass;
    }
    track_index_cache_t::statistics_t const stats = cache().get_statistics();
    EXPECT_EQ(stats.entries_, 1u);
    EXPECT_EQ(stats.misses_, 1u);
    EXPECT_GE(stats.hits_, 2 * spans.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(ffmpeg_files, cached_load, ::testing::ValuesIn(media_cases),
                         [](::testing::TestParamInfo<media_t> const& info) {
                           return std::string(info.param.name);
                         });

namespace {

uint32_t get_u32(std::vector<uint8_t> const& f, std::size_t at)
{
  return uint32_t(f.at(at)) << 24 | uint32_t(f.at(at + 1)) << 16 | uint32_t(f.at(at + 2)) << 8 |
         f.at(at + 3);
}

void put_u32(std::vector<uint8_t>& f, std::size_t at, uint32_t v)
{
  for(int i = 0; i != 4; ++i)
    f.at(at + std::size_t(i)) = uint8_t(v >> (24 - 8 * i));
}

// The offset of the first box on `path` ("moov/trak/mdia/..."), first of
// each type at each level.
std::size_t find_box(std::vector<uint8_t> const& f, std::string const& path)
{
  std::size_t first = 0;
  std::size_t last = f.size();
  std::size_t at = 0;
  std::istringstream in(path);
  std::string type;
  while(std::getline(in, type, '/'))
  {
    at = first;
    while(at + 8 <= last && std::string(f.begin() + long(at) + 4, f.begin() + long(at) + 8) != type)
      at += get_u32(f, at);
    if(at + 8 > last)
      throw std::runtime_error("no box " + path);
    first = at + 8;
    last = at + get_u32(f, at);
  }
  return at;
}

std::string const stbl = "moov/trak/mdia/minf/stbl/";

struct stat status(std::string const& path)
{
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st;
}

bool operator==(struct timespec const& a, struct timespec const& b)
{
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Rewrites the file's bytes through the same inode and sets its
// modification time back to `mtime`; again until the file system gives the
// change a status-change time of its own (its clock ticks in steps of a
// few milliseconds): a rewrite that leaves no trace at all cannot be told.
void rewrite_in_place(std::string const& path, std::vector<uint8_t> const& bytes,
                      struct timespec const& mtime)
{
  struct stat const before = status(path);
  for(;;)
  {
    write_bytes(path, bytes);
    struct timespec const times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat const after = status(path);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_TRUE(after.st_mtim == mtime);
    if(!(after.st_ctim == before.st_ctim))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

} // namespace

// A file changed in place is never served from the entry of its former
// version: not when the size changes, and not when the size and the
// modification time (to the nanosecond) stay the same.
TEST(track_index_cache, file_rewritten_in_place_is_read_again)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  temp_dir_t dir;
  std::string const path = dir.file("movie.mp4");
  std::vector<uint8_t> const original = read_bytes(media_file(media_cases[0]));
  std::vector<uint8_t> const other = read_bytes(media_file(media_cases[2]));
  ASSERT_NE(original.size(), other.size());
  // The same size: the first chunk's first sample one byte longer, its
  // second one byte shorter, so the second sample starts a byte later.
  std::vector<uint8_t> same_size = original;
  std::size_t const stsz = find_box(same_size, stbl + "stsz");
  ASSERT_EQ(get_u32(same_size, stsz + 12), 0u);
  put_u32(same_size, stsz + 20, get_u32(same_size, stsz + 20) + 1);
  put_u32(same_size, stsz + 24, get_u32(same_size, stsz + 24) - 1);
  std::vector<std::vector<uint8_t> const*> const versions = {&original, &same_size, &other,
                                                             &original};

  span_t const span{0, UINT64_MAX};
  write_bytes(path, original);
  struct timespec const mtime = status(path).st_mtim;
  std::vector<loaded_t> expected;
  {
    cache_mode_t const off(false);
    for(auto const* version : versions)
    {
      rewrite_in_place(path, *version, mtime);
      expected.push_back(load(path, 1, span));
    }
  }
  EXPECT_FALSE(expected[1] == expected[0]);
  EXPECT_FALSE(expected[2] == expected[0]);
  EXPECT_EQ(expected[3], expected[0]);

  cache_mode_t const on(true);
  for(std::size_t i = 0; i != versions.size(); ++i)
  {
    rewrite_in_place(path, *versions[i], mtime);
    // Cold, then warm; the former versions' entries stay, unused.
    EXPECT_EQ(load(path, 1, span), expected[i]) << i;
    EXPECT_EQ(load(path, 1, span), expected[i]) << i;
    EXPECT_EQ(cache().get_statistics().entries_, i + 1);
  }
}

// Threads that load windows of several files at once, with a cache so
// small that they evict each other's entries, each get what the load
// without the cache gives.
TEST(track_index_cache, concurrent_loads_agree)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  struct job_t
  {
    std::string path;
    uint32_t track_id;
    span_t span;
    loaded_t expected;
  };
  std::vector<job_t> jobs;
  {
    cache_mode_t const off(false);
    for(media_t const& m : media_cases)
    {
      std::string const& path = media_file(m);
      for(uint32_t track_id : m.tracks)
      {
        uint64_t end = 0;
        sample_starts(path, track_id, end);
        for(uint64_t k = 0; k != 5; ++k)
        {
          span_t const span{end * k / 5, end * k / 5 + end / 10};
          jobs.push_back(job_t{path, track_id, span, load(path, track_id, span)});
        }
      }
    }
  }
  for(std::size_t max_entries : {std::size_t(2), track_index_cache_t::default_max_entries})
  {
    cache_mode_t const on(true);
    cache().set_limits(max_entries, track_index_cache_t::default_max_bytes);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for(std::size_t t = 0; t != 8; ++t)
    {
      threads.emplace_back([&, t] {
        for(std::size_t round = 0; round != 3; ++round)
          for(std::size_t i = 0; i != jobs.size(); ++i)
          {
            job_t const& job = jobs[(i * 7 + t * 5 + round) % jobs.size()];
            if(!(load(job.path, job.track_id, job.span) == job.expected))
              ++mismatches;
          }
      });
    }
    for(std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(mismatches.load(), 0) << "max_entries " << max_entries;
    EXPECT_LE(cache().get_statistics().entries_, max_entries);
  }
}

// The limits hold: never more entries or bytes than allowed, the least
// recently used entry goes first, and a file whose index alone exceeds the
// byte limit is loaded without being kept.
TEST(track_index_cache, eviction_keeps_memory_bounded)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  std::vector<std::string> paths;
  for(media_t const& m : media_cases)
    paths.push_back(media_file(m));
  span_t const span{0, 1000};

  cache_mode_t const on(true);
  cache().set_limits(2, track_index_cache_t::default_max_bytes);
  for(std::string const& path : paths)
  {
    load(path, 1, span);
    EXPECT_LE(cache().get_statistics().entries_, 2u);
  }
  EXPECT_EQ(cache().get_statistics().evictions_, paths.size() - 2);
  // The two most recent are kept: loading them again reads nothing.
  uint64_t const misses = cache().get_statistics().misses_;
  load(paths[paths.size() - 1], 1, span);
  load(paths[paths.size() - 2], 1, span);
  EXPECT_EQ(cache().get_statistics().misses_, misses);
  load(paths[0], 1, span);
  EXPECT_EQ(cache().get_statistics().misses_, misses + 1);

  // A byte limit that holds about one entry.
  cache().clear();
  cache().set_limits(100, track_index_cache_t::default_max_bytes);
  load(paths[0], 1, span);
  std::size_t const one = cache().get_statistics().bytes_;
  ASSERT_GT(one, read_bytes(paths[0]).size() / 1000);
  std::size_t const limit = one + one / 2;
  cache().set_limits(100, limit);
  for(int round = 0; round != 2; ++round)
    for(std::string const& path : paths)
    {
      load(path, 1, span);
      load(path, 1, {0, UINT64_MAX});
      EXPECT_LE(cache().get_statistics().bytes_, limit);
    }

  // Nothing kept beyond a limit smaller than one index; loads still right.
  cache().clear();
  cache().set_limits(100, 64);
  loaded_t const small_limit = load(paths[0], 1, span);
  EXPECT_EQ(cache().get_statistics().entries_, 0u);
  cache_mode_t const off(false);
  EXPECT_EQ(load(paths[0], 1, span), small_limit);
}

namespace {

struct damage_t
{
  char const* name;
  std::function<void(std::vector<uint8_t>&)> damage;
};

std::ostream& operator<<(std::ostream& os, damage_t const& d) { return os << d.name; }

} // namespace

class cached_damaged : public ::testing::TestWithParam<damage_t>
{
};

// A damaged file fails each window with the same error (or loads the same
// samples) with the cache as without it, however often it is asked for.
TEST_P(cached_damaged, fails_the_same_way)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg");
  temp_dir_t dir;
  std::string const path = dir.file("damaged.mp4");
  std::vector<uint8_t> bytes = read_bytes(media_file(media_cases[0]));
  GetParam().damage(bytes);
  write_bytes(path, bytes);
  std::vector<span_t> spans;
  for(uint64_t k = 0; k != 10; ++k)
    spans.push_back({k * 4 * 12800, k * 4 * 12800 + 2 * 12800});
  spans.push_back({0, UINT64_MAX});
  std::vector<loaded_t> expected;
  {
    cache_mode_t const off(false);
    for(span_t const& span : spans)
      expected.push_back(load(path, 1, span));
  }
  bool failed = false;
  for(loaded_t const& e : expected)
    failed = failed || e.code != TROV_OK;
  EXPECT_TRUE(failed);
  cache_mode_t const on(true);
  for(int pass = 0; pass != 2; ++pass)
    for(std::size_t i = 0; i != spans.size(); ++i)
      EXPECT_EQ(load(path, 1, spans[i]), expected[i]) << spans[i].first << " pass " << pass;
}

INSTANTIATE_TEST_SUITE_P(
  bad_input, cached_damaged,
  ::testing::Values(
    // The stts claims 40 samples fewer than the stsz holds.
    damage_t{"stts_short",
             [](std::vector<uint8_t>& f) {
               std::size_t const stts = find_box(f, stbl + "stts");
               put_u32(f, stts + 16, get_u32(f, stts + 16) - 40);
             }},
    // A samples-to-chunk entry two thirds in goes back to chunk 1: windows
    // before it load, windows after it fail.
    damage_t{"stsc_out_of_order_late",
             [](std::vector<uint8_t>& f) {
               std::size_t const stsc = find_box(f, stbl + "stsc");
               uint32_t const entries = get_u32(f, stsc + 12);
               put_u32(f, stsc + 16 + 12 * std::size_t(entries * 2 / 3), 1);
             }},
    // The last composition-offset runs cover 30 samples fewer.
    damage_t{"ctts_short",
             [](std::vector<uint8_t>& f) {
               std::size_t const ctts = find_box(f, stbl + "ctts");
               uint32_t const entries = get_u32(f, ctts + 12);
               put_u32(f, ctts + 12, entries - 30);
             }},
    // A sample size that runs past the end of the file, in the middle.
    damage_t{"sample_past_the_end",
             [](std::vector<uint8_t>& f) {
               std::size_t const stsz = find_box(f, stbl + "stsz");
               put_u32(f, stsz + 20 + 4 * 500, 0x7fffffff);
             }},
    // No such track in the movie box any more.
    damage_t{"track_id_changed",
             [](std::vector<uint8_t>& f) {
               std::size_t const tkhd = find_box(f, "moov/trak/tkhd");
               std::size_t const id = tkhd + (f.at(tkhd + 8) == 1 ? 28 : 20);
               put_u32(f, id, 7);
             }}),
  [](::testing::TestParamInfo<damage_t> const& info) { return std::string(info.param.name); });

namespace {

// Records of other areas share the bound with the indexes: whatever their
// sizes, the bytes held never exceed it, the least recently used go first
// (a record found again is used again), a record larger than the bound is
// not kept, and switching the cache off drops every record.
struct sized_record_t : cached_record_t
{
  explicit sized_record_t(std::size_t bytes) : bytes_(bytes) {}
  std::size_t memory_size() const override { return bytes_; }
  std::size_t bytes_;
};

std::string record_key(std::size_t i)
{
  return "\x01test\n" + std::to_string(i);
}

} // namespace

TEST(track_index_cache, records_share_the_bound_least_recently_used_first)
{
  std::size_t const bound = std::size_t(64) << 10;
  track_index_cache_t cache(track_index_cache_t::default_max_entries, bound);
  for(std::size_t i = 0; i != 200; ++i)
  {
    cache.keep_record(record_key(i),
                      std::make_shared<sized_record_t const>(1000 + (i * 7919) % 5000));
    // The first record is used all along: it stays.
    EXPECT_NE(cache.find_record(record_key(0)), nullptr) << i;
    EXPECT_LE(cache.get_statistics().bytes_, bound) << i;
  }
  EXPECT_GT(cache.get_statistics().evictions_, 150u);
  EXPECT_NE(cache.find_record(record_key(199)), nullptr);
  EXPECT_EQ(cache.find_record(record_key(1)), nullptr);
  EXPECT_EQ(cache.find_record(record_key(100)), nullptr);

  cache.keep_record(record_key(1000), std::make_shared<sized_record_t const>(bound + 1));
  EXPECT_EQ(cache.find_record(record_key(1000)), nullptr);
  EXPECT_NE(cache.find_record(record_key(199)), nullptr);

  // A record kept under a key stays the one found.
  auto const first = cache.find_record(record_key(199));
  cache.keep_record(record_key(199), std::make_shared<sized_record_t const>(10));
  EXPECT_EQ(cache.find_record(record_key(199)), first);

  cache.set_limits(0, 0);
  EXPECT_EQ(cache.get_statistics().entries_, 0u);
  cache.keep_record(record_key(2000), std::make_shared<sized_record_t const>(10));
  EXPECT_EQ(cache.find_record(record_key(2000)), nullptr);
}

namespace {

// A record whose destruction waits until the test lets it go on.
struct held_record_t : cached_record_t
{
  held_record_t(std::promise<void>& entered, std::shared_future<void> go_on)
    : entered_(entered), go_on_(std::move(go_on))
  {
  }
  ~held_record_t() override
  {
    entered_.set_value();
    go_on_.wait();
  }
  std::size_t memory_size() const override { return 1000; }
  std::promise<void>& entered_;
  std::shared_future<void> go_on_;
};

} // namespace

// Every worker of a process looks into the one cache: a record dropped
// from it (replaced, or evicted for a new one) is destroyed once the cache
// is free again, so that freeing megabytes holds no lookup back.
TEST(track_index_cache, a_dropped_record_is_destroyed_without_the_cache_held)
{
  for(bool const evicted : {false, true})
  {
    SCOPED_TRACE(evicted ? "evicted" : "replaced");
    track_index_cache_t cache(evicted ? 2 : track_index_cache_t::default_max_entries,
                              track_index_cache_t::default_max_bytes);
    cache.keep_record(record_key(1), std::make_shared<sized_record_t const>(10));
    std::promise<void> entered;
    std::promise<void> go_on;
    cache.keep_record(record_key(2),
                      std::make_shared<held_record_t const>(entered, go_on.get_future().share()));
    // Record 1 used last: the eviction drops record 2.
    ASSERT_NE(cache.find_record(record_key(1)), nullptr);
    std::thread dropper([&cache, evicted] {
      if(evicted)
        cache.keep_record(record_key(3), std::make_shared<sized_record_t const>(10));
      else
        cache.replace_record(record_key(2), nullptr);
    });
    entered.get_future().wait();
    auto found = std::async(std::launch::async, [&cache] { return cache.find_record(record_key(1)); });
    bool const done = found.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(done) << "the lookup waited for the record to be destroyed";
    go_on.set_value();
    dropper.join();
    EXPECT_NE(found.get(), nullptr);
    EXPECT_EQ(cache.find_record(record_key(2)), nullptr);
  }
}

// Lookups, keeps and replacements from many threads at once over a small
// bound: every lookup finds a whole record or none, and the bound holds.
TEST(track_index_cache, concurrent_records_stay_within_the_bound)
{
  std::size_t const bound = std::size_t(64) << 10;
  track_index_cache_t cache(64, bound);
  std::atomic<bool> wrong{ false };
  std::vector<std::thread> threads;
  for(int t = 0; t != 8; ++t)
    threads.emplace_back([&cache, &wrong, t] {
      for(std::size_t i = 0; i != 3000; ++i)
      {
        std::size_t const k = (i * 31 + static_cast<std::size_t>(t) * 7) % 100;
        std::size_t const size = 500 + k * 10;
        auto const check = [&] {
          if(auto const found = std::dynamic_pointer_cast<sized_record_t const>(
               cache.find_record(record_key(k))))
            wrong = wrong || found->bytes_ != size;
        };
        if(i % 5 == 0)
          cache.replace_record(record_key(k), std::make_shared<sized_record_t const>(size));
        else if(i % 3 == 0)
        {
          // Looked for again at once, so that some lookups hit even when
          // the threads happen to run one after the other: a key's
          // earlier record is pushed out by the 47 others a thread keeps
          // before it comes round to that key again.
          cache.keep_record(record_key(k), std::make_shared<sized_record_t const>(size));
          check();
        }
        else
          check();
      }
    });
  for(std::thread& thread : threads)
    thread.join();
  EXPECT_FALSE(wrong) << "a record was found under another key";
  track_index_cache_t::statistics_t const statistics = cache.get_statistics();
  EXPECT_LE(statistics.bytes_, bound);
  EXPECT_LE(statistics.entries_, 64u);
  EXPECT_GT(statistics.hits_, 0u);
}

// The server's one setting bounds the process's cache; 0 switches it off.
TEST(track_index_cache, process_limit)
{
  track_index_cache_t::set_process_limit(std::size_t(1) << 20);
  cache().keep_record(record_key(1), std::make_shared<sized_record_t const>(2 << 20));
  EXPECT_EQ(cache().find_record(record_key(1)), nullptr);
  cache().keep_record(record_key(2), std::make_shared<sized_record_t const>(1000));
  EXPECT_NE(cache().find_record(record_key(2)), nullptr);
  track_index_cache_t::set_process_limit(0);
  EXPECT_EQ(cache().find_record(record_key(2)), nullptr);
  EXPECT_EQ(cache().get_statistics().entries_, 0u);
  cache_mode_t::set(true);
}
