// Fragment recipes of a publishing-point track: which stored fragments a
// window takes and from which media or archive segment file (hand-made
// rows over a real stored moov), the samples a recipe loads against those
// of the ffmpeg-made body ingest received, and the stored faults a reader
// answers as a missing fragment (purged or short files) or as the file's
// mistake (names ingest never writes, no stored header).
#include "live/read/pubpoint_recipe.h"

#include "core/mp4_exception.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "live/read/pubpoint.h"
#include "manifest/ism.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_track.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using trov_test::ingest_media_t;
using trov_test::pubpoint_dir_t;
using request_t = trov_test::ingest_request_t;

using trov_test::text_of;

// A hand-made fragment row, in seconds of the track's timescale.
struct row_t
{
  uint64_t time_s;
  uint64_t duration_s;
  uint64_t offset;
};

// The items of a recipe as "<file>@<offset>+<length>", the header first.
std::vector<std::string> items_of(trov::traf_t const& recipe)
{
  std::vector<std::string> items;
  trov::meta_t const& meta = *recipe.opt_meta_;
  for(trov::iloc_t::item_t const& item : meta.iloc_.items_)
  {
    EXPECT_EQ(item.extents_.size(), 1u);
    std::string const path = meta.dref_[item.data_reference_index_].location_.path_;
    items.push_back(path.substr(path.rfind('/') + 1) + "@" +
                    std::to_string(item.extents_[0].offset_) + "+" +
                    std::to_string(item.extents_[0].length_));
  }
  return items;
}

// The external data references of a recipe (the table's first entry is the
// self-contained one every meta box starts with).
std::size_t external_drefs(trov::traf_t const& recipe)
{
  std::size_t count = 0;
  for(trov::dref_entry_t const& entry : recipe.opt_meta_->dref_.table_)
    count += (entry.flags_ & trov::dref_entry_t::self_contained_flag) == 0;
  return count;
}

// A publishing point whose video stream "cam.ismv" (a real stored moov)
// gets hand-made fragment rows.
struct recipe_rows_test : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    dir_.ingest("Streams(cam)", text_of(ingest_media_t::get().bytes("fmp4")));
    ism_ = dir_.manifest();
    pubpoint_ = trov::pubpoint_open(reader_.context, *ism_, dir_.url_of("cam.ismv"), 1);
    timescale_ = pubpoint_->trak_.mdia_.mdhd_.timescale_;
    auto db = dir_.open_database();
    trov::db_statement_t select(*db, "select sum(length(data)) from boxes where name='cam.ismv'");
    EXPECT_TRUE(select.step());
    select >> header_;
  }

  void store_rows(std::vector<row_t> const& rows)
  {
    auto db = dir_.open_database();
    trov::db_statement_t(*db, "delete from fragments").execute();
    for(row_t const& row : rows)
    {
      trov::db_statement_t insert(
        *db, "insert into fragments(stream_id, time, duration, offset, moof_size, "
             "mdat_size) values(?,?,?,?,?,?)");
      insert << pubpoint_->stream_.id_ << row.time_s * timescale_
             << row.duration_s * timescale_ << row.offset << int32_t(40) << int32_t(60);
      insert.execute();
    }
  }

  std::string header_item(std::string const& file) const
  {
    return file + "@0+" + std::to_string(header_);
  }

  pubpoint_dir_t dir_;
  request_t reader_{dir_.isml(), ""};
  std::unique_ptr<trov::ism_t> ism_;
  std::shared_ptr<trov::pubpoint_t> pubpoint_;
  uint64_t timescale_ = 0;
  int64_t header_ = 0;
};

uint64_t const open_end = UINT64_MAX;
std::vector<row_t> const every_2s = {{0, 2, 1000}, {2, 2, 1100}, {4, 2, 1200},
                                     {6, 2, 1300}, {8, 2, 1400}};

TEST_F(recipe_rows_test, window_takes_the_fragments_that_overlap_it)
{
  struct case_t
  {
    char const* name;
    std::vector<row_t> rows;
    uint64_t begin_s;
    uint64_t end_s; // open_end: open
    uint64_t margin_s;
    std::vector<uint64_t> offsets; // of the fragment items; none: no recipe
    bool recipe;
  } const cases[] = {
    {"starts inside a fragment", every_2s, 3, 7, 8, {1100, 1200, 1300}, true},
    {"a fragment ending at the begin is left out", every_2s, 4, 8, 8, {1200, 1300}, true},
    {"open end takes every later fragment", every_2s, 4, open_end, 8, {1200, 1300, 1400}, true},
    {"a fragment starting at the end is left out", every_2s, 0, 4, 8, {1000, 1100}, true},
    {"unless its duration is 0", {{0, 2, 1000}, {2, 2, 1100}, {4, 0, 1200}}, 0, 4, 8,
     {1000, 1100, 1200}, true},
    {"nothing at or after the begin", every_2s, 10, open_end, 8, {}, false},
    {"first row at the end: header alone", {{4, 2, 1200}}, 0, 4, 8, {}, true},
    {"the margin bounds the look back", {{2, 8, 1100}}, 9, open_end, 4, {}, false},
    {"a wider margin finds the overlap", {{2, 8, 1100}}, 9, open_end, 8, {1100}, true},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    store_rows(c.rows);
    uint64_t const begin = c.begin_s * timescale_;
    uint64_t const end = c.end_s == open_end ? UINT64_MAX : c.end_s * timescale_;
    auto const recipe =
      trov::load_fragment_recipe(*pubpoint_, {begin, end}, c.margin_s * timescale_);
    ASSERT_EQ(recipe != nullptr, c.recipe);
    if(recipe == nullptr)
      continue;
    std::vector<std::string> expected = {header_item("cam.ismv")};
    for(uint64_t offset : c.offsets)
      expected.push_back("cam.ismv@" + std::to_string(offset) + "+100");
    EXPECT_EQ(items_of(*recipe), expected);
    EXPECT_EQ(external_drefs(*recipe), 1u);
    for(std::size_t i = 0; i < recipe->opt_meta_->iloc_.items_.size(); ++i)
      EXPECT_EQ(recipe->opt_meta_->iloc_.items_[i].item_id_, i == 0 ? 0u : i + 1);
    EXPECT_EQ(recipe->tfhd_.track_id_, 1u);
    EXPECT_EQ(recipe->tfdt_.base_media_decode_time_, UINT64_MAX);
    ASSERT_TRUE(recipe->opt_tfxd_);
    EXPECT_EQ(recipe->opt_tfxd_->fragment_absolute_time_, begin);
    EXPECT_EQ(recipe->opt_tfxd_->fragment_duration_, end - begin);
  }
}

// With archive segments of 600 s a fragment at 1300 s lies in segment 2's
// file; the header item comes from the file of the first fragment used.
TEST_F(recipe_rows_test, archive_segments_name_the_segment_files)
{
  ism_->archive_segment_length = 600;
  struct case_t
  {
    char const* name;
    std::vector<row_t> rows;
    uint64_t begin_s;
    std::vector<std::string> items;
    std::size_t drefs;
  } const cases[] = {
    {"one segment file", {{1300, 2, 5000}, {1302, 2, 5100}}, 1300,
     {"cam-2.ismv@0+H", "cam-2.ismv@5000+100", "cam-2.ismv@5100+100"}, 1},
    {"two segment files", {{1198, 2, 9000}, {1200, 2, 5000}}, 1198,
     {"cam-1.ismv@0+H", "cam-1.ismv@9000+100", "cam-2.ismv@5000+100"}, 2},
    {"segment 0 is the stream's own file", {{598, 2, 7000}, {600, 2, 5000}}, 0,
     {"cam.ismv@0+H", "cam.ismv@7000+100", "cam-1.ismv@5000+100"}, 2},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    store_rows(c.rows);
    auto const recipe =
      trov::load_fragment_recipe(*pubpoint_, {c.begin_s * timescale_, UINT64_MAX}, 0);
    ASSERT_NE(recipe, nullptr);
    std::vector<std::string> expected = c.items;
    expected[0].replace(expected[0].size() - 1, 1, std::to_string(header_));
    EXPECT_EQ(items_of(*recipe), expected);
    EXPECT_EQ(external_drefs(*recipe), c.drefs);
    for(trov::dref_entry_t const& entry : recipe->opt_meta_->dref_.table_)
    {
      if(entry.flags_ == 0)
      {
        EXPECT_EQ(entry.location_.path_.rfind(dir_.file(""), 0), 0u) << entry.location_.path_;
      }
    }
  }
}

TEST_F(recipe_rows_test, stored_names_ingest_never_writes_are_refused)
{
  store_rows(every_2s);
  for(char const* name : {"http://x/y.ismv", "../x.ismv", "/abs.ismv", "//host/x.ismv"})
  {
    SCOPED_TRACE(name);
    {
      auto db = dir_.open_database();
      trov::db_statement_t update(*db, "update streams set name=? where id=?");
      update << name << pubpoint_->stream_.id_;
      update.execute();
    }
    trov_test::expect_failure_containing(
      [&] { trov::load_fragment_recipe(*pubpoint_, {0, UINT64_MAX}, 0); }, TROV_415, name);
  }
}

TEST_F(recipe_rows_test, recipe_without_stored_header_is_415)
{
  store_rows(every_2s);
  {
    auto db = dir_.open_database();
    trov::db_statement_t(*db, "delete from boxes").execute();
  }
  trov_test::expect_failure_containing(
    [&] { trov::load_fragment_recipe(*pubpoint_, {0, UINT64_MAX}, 0); }, TROV_415,
    "Stream cam.ismv: Missing moov box");
}

TEST_F(recipe_rows_test, empty_window_loads_the_track_model_without_samples)
{
  store_rows(every_2s);
  trov::sample_table_t const table = trov::pubpoint_load_timespan(
    *pubpoint_, {100 * timescale_, UINT64_MAX}, trov::playout_format_hls);
  EXPECT_TRUE(table.fragment_samples_.empty());
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, UINT64_MAX);
  EXPECT_EQ(table.trak_.tkhd_.track_id_, 1u);
  EXPECT_EQ(table.trak_.mdia_.mdhd_.timescale_, timescale_);
  EXPECT_EQ(table.trak_.mdia_.hdlr_.handler_type_, pubpoint_->trak_.mdia_.hdlr_.handler_type_);
}

// ---------------------------------------------------------------------------
// Recipes over what ingest stored

struct sample_view_t
{
  uint64_t dts;
  uint32_t duration;
  int32_t cto;
  uint32_t size;
  uint32_t flags;

  bool operator==(sample_view_t const& other) const
  {
    return dts == other.dts && duration == other.duration && cto == other.cto &&
           size == other.size && flags == other.flags;
  }
};

std::ostream& operator<<(std::ostream& out, sample_view_t const& s)
{
  return out << "{dts=" << s.dts << " duration=" << s.duration << " cto=" << s.cto
             << " size=" << s.size << " flags=" << s.flags << "}";
}

std::vector<sample_view_t> samples_of(trov::sample_table_t const& table)
{
  std::vector<sample_view_t> samples;
  for(trov::sample_t const& s : table.fragment_samples_)
    samples.push_back({s.dts_, s.duration_, s.cto_, s.size_, s.flags_});
  return samples;
}

std::string bytes_of(trov::sample_table_t const& table)
{
  buckets_t* data = table.fragment_samples_.data_.get();
  std::string bytes(static_cast<std::size_t>(buckets_size(data)), '\0');
  trov::buckets_flatten_to_buffer(data, reinterpret_cast<uint8_t*>(&bytes[0]));
  return bytes;
}

// The whole track of the ffmpeg-made file, as the stored-file reader loads it.
trov::sample_table_t pushed_track(mp4_process_context_t& context, std::string const& bytes,
                                  uint32_t track_id)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  trov::mp4_scanner_t const scanner(context, std::move(buckets));
  return trov::load_track_samples(context, scanner, track_id, trov::url_t(), {0, UINT64_MAX});
}

// The video track of the fmp4 body as ingest stored it, open for reading.
struct ingested_video_t
{
  pubpoint_dir_t dir;
  std::string body = text_of(ingest_media_t::get().bytes("fmp4"));
  // Members are made in order: the stream is stored before it is read.
  std::unique_ptr<trov::ism_t> ism = (dir.ingest("Streams(cam)", body), dir.manifest());
  request_t reader{dir.isml(), ""};
  std::shared_ptr<trov::pubpoint_t> pubpoint =
    trov::pubpoint_open(reader.context, *ism, dir.url_of("cam.ismv"), 1);
};

struct recipe_ingest_test : ::testing::Test
{
  void SetUp() override { QUILLON_NEED_INGEST_MEDIA(); }
};

TEST_F(recipe_ingest_test, loaded_samples_are_the_pushed_samples)
{
  struct case_t
  {
    char const* media;
    char const* path;
    char const* args_archive_segment;
    char const* stream;
  } const cases[] = {
    {"fmp4", "Streams(cam)", nullptr, "cam.ismv"},
    {"ismv", "Streams(cam)", nullptr, "cam.ismv"},
    {"fmp4", "Events(e1)/Streams(cam)", nullptr, "cam.ismv"},
    {"fmp4", "Streams(cam)", "1", "cam.ismv"},
    // A stream id may name a file in a folder of the publishing point.
    {"fmp4", "Streams(site%2Fcam)", nullptr, "site/cam.ismv"},
    {"fmp4", "Streams(site%2Fcam)", "1", "site/cam.ismv"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.media) + " " + c.path +
                 (c.args_archive_segment ? " archive segments" : ""));
    pubpoint_dir_t dir;
    trov::url_args_t args;
    if(c.args_archive_segment != nullptr)
      args = {{"archiving", "true"}, {"archive_segment_length", c.args_archive_segment}};
    std::string const body = text_of(ingest_media_t::get().bytes(c.media));
    // Ingest writes into a stream id's folder, it does not make one.
    ::mkdir(dir.file("site").c_str(), 0755);
    dir.ingest(c.path, body + trov_test::end_of_stream(), args);
    auto ism = dir.manifest();
    request_t reader(dir.isml(), "");
    for(uint32_t track_id : {1u, 2u})
    {
      SCOPED_TRACE(track_id);
      auto const pubpoint =
        trov::pubpoint_open(reader.context, *ism, dir.url_of(c.stream), track_id);
      EXPECT_EQ(pubpoint->stream_.name_, c.stream);
      trov::sample_table_t const loaded =
        trov::pubpoint_load_timespan(*pubpoint, {0, UINT64_MAX}, trov::playout_format_mpd);
      trov::sample_table_t const pushed = pushed_track(reader.context, body, track_id);
      ASSERT_FALSE(pushed.fragment_samples_.empty());
      // The Smooth Streaming muxer starts AAC one frame below 0; ingest
      // dates that fragment from 0, and its samples before 0 are not read.
      std::vector<sample_view_t> expected = samples_of(pushed);
      std::string expected_bytes = bytes_of(pushed);
      while(!expected.empty() && expected.front().dts >= uint64_t(1) << 63)
      {
        expected_bytes.erase(0, expected.front().size);
        expected.erase(expected.begin());
      }
      EXPECT_EQ(expected.size() < pushed.fragment_samples_.size(),
                std::string(c.media) == "ismv" && track_id == 2);
      EXPECT_EQ(samples_of(loaded), expected);
      EXPECT_TRUE(bytes_of(loaded) == expected_bytes);
    }
  }
}

// A window inside the stream loads whole fragments around it: the samples
// are a run of the pushed ones that covers the window.
TEST_F(recipe_ingest_test, window_loads_a_run_of_the_pushed_samples)
{
  ingested_video_t video;
  std::string const& body = video.body;
  request_t& reader = video.reader;
  trov::pubpoint_t& pubpoint = *video.pubpoint;
  uint64_t const timescale = pubpoint.trak_.mdia_.mdhd_.timescale_;
  trov::time_span_t const window(timescale / 2 * 1, timescale);
  std::vector<sample_view_t> const loaded =
    samples_of(trov::pubpoint_load_timespan(pubpoint, window, trov::playout_format_hls));
  std::vector<sample_view_t> const pushed = samples_of(pushed_track(reader.context, body, 1));
  ASSERT_FALSE(loaded.empty());
  EXPECT_LE(loaded.front().dts, window.first);
  auto const first = std::find(pushed.begin(), pushed.end(), loaded.front());
  ASSERT_NE(first, pushed.end());
  ASSERT_LE(loaded.size(), std::size_t(pushed.end() - first));
  EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), first));
  EXPECT_LT(loaded.size(), pushed.size());
}

// A purge that removes the media file once its samples are loaded does not
// reach them: the loaded samples hold the open file.
TEST_F(recipe_ingest_test, file_removed_after_loading_still_gives_the_samples)
{
  ingested_video_t video;
  std::string const& body = video.body;
  request_t& reader = video.reader;
  trov::pubpoint_t& pubpoint = *video.pubpoint;
  trov::sample_table_t const loaded =
    trov::pubpoint_load_timespan(pubpoint, {0, UINT64_MAX}, trov::playout_format_hls);
  ASSERT_EQ(::unlink(video.dir.media("cam.ismv").c_str()), 0);
  EXPECT_TRUE(bytes_of(loaded) == bytes_of(pushed_track(reader.context, body, 1)));
}

// Where the bytes of the last stored video fragment end.
uint64_t stored_end(pubpoint_dir_t const& dir)
{
  auto db = dir.open_database();
  trov::db_statement_t select(*db, "select max(f.offset + f.moof_size + f.mdat_size) from fragments f "
                                   "join streams s on s.id = f.stream_id where s.track_id = 1");
  EXPECT_TRUE(select.step());
  uint64_t end = 0;
  select >> end;
  return end;
}

// Rows whose bytes were purged or never fully written: the fragment is
// missing (the outputs' "missing" statuses), never an I/O failure.
TEST_F(recipe_ingest_test, purged_or_short_media_file_is_a_missing_fragment)
{
  struct case_t
  {
    char const* name;
    void (*damage)(std::string const& path, uint64_t stored_end);
  } const cases[] = {
    {"removed",
     [](std::string const& path, uint64_t) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
    {"truncated in the last mdat",
     [](std::string const& path, uint64_t stored_end) {
       ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(stored_end - 10)), 0);
     }},
    {"only the header left",
     [](std::string const& path, uint64_t) { ASSERT_EQ(::truncate(path.c_str(), 2000), 0); }},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    pubpoint_dir_t dir;
    dir.ingest("Streams(cam)", text_of(ingest_media_t::get().bytes("fmp4")));
    c.damage(dir.media("cam.ismv"), stored_end(dir));
    auto ism = dir.manifest();
    request_t reader(dir.isml(), "");
    auto const pubpoint = trov::pubpoint_open(reader.context, *ism, dir.url_of("cam.ismv"), 1);
    EXPECT_EQ(trov_test::thrown_by([&] {
                (void)trov::pubpoint_load_timespan(*pubpoint, {0, UINT64_MAX},
                                                   trov::playout_format_iss);
              }).get_result(),
              TROV_FRAGMENT_MISSING);
  }
}

TEST(load_recipe, recipe_must_be_a_recipe)
{
  request_t reader("/nonexistent/live.isml", "");
  trov::traf_t with_time(1);
  with_time.tfdt_.base_media_decode_time_ = 0;
  with_time.opt_meta_ = trov::meta_t(trov::make_fourcc("null"));
  trov_test::expect_failure_containing([&] { trov::load_recipe(reader.context, with_time); },
                                       TROV_500, "base_media_decode_time_ == UINT64_MAX");
  trov::traf_t without_meta(1);
  trov_test::expect_failure_containing([&] { trov::load_recipe(reader.context, without_meta); },
                                       TROV_500, "traf.opt_meta_");
}

} // namespace
