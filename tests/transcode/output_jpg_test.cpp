// The thumbnail name grammar: every way a name can fail is the client's
// mistake, with its own text, and the parts found lie where they belong.

#include "transcode/output_jpg_name.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "mp4/scheme_id.h"
#include "transcode/output_jpg.h"

#include "manifest/track_records_fixture.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov_test::expect_failure;

// Takes thumbnail names apart step by step and checks what each step yields or how it fails. A
// name is split into presentation, track selection and rest; the rest is then read either as a
// tile request, by time or number, or as a frame time in microseconds. The last test enters later,
// at the step that picks between those two readings from the selected track, and so builds its own
// presentation with at most one track. The others share movie(), which has no tracks of its own.
trov::ism_t const& movie()
{
  static trov::ism_t const ism(trov::url_t("/media/movie.ism"));
  return ism;
}

// The step a row is meant to reach. Tile and frame are alternatives, not successive stages: a row
// reads its rest one way or the other.
enum step_t
{
  name_step,
  tile_step,
  frame_step
};

// One name, how far to read it, and the exact code and text of the failure expected by then.
struct failure_row_t
{
  char const* name;
  step_t step;
  trov_result code;
  char const* text;
};

// Runs the steps in the order a request needs them and lets the first failure escape to the
// caller. The name and the selection are read for each row, so a tile or frame row must have a
// good start to fail where it should.
void read_up_to(std::string const& text, step_t step)
{
  char const* const first = text.data();
  trov::thumbnail_name_t const name =
    trov::read_thumbnail_name(movie(), first, first + text.size());
  trov::read_thumbnail_selection(name);
  if(step == tile_step)
    trov::read_tile_request(name.rest());
  if(step == frame_step)
    trov::read_frame_time(name.rest());
}

TEST(output_jpg_name, failures_are_the_clients_with_their_texts)
{
  // Grammar failures give 400, while digits that do not convert give 415: 3x has a stray
  // character, and twenty nines exceed the 64-bit maximum of 18446744073709551615. Frame times
  // report 400 throughout, even for 999999999999999999m, whose 6 * 10^19 seconds do not fit in 64
  // bits either.
  failure_row_t const rows[] = {
    { "", name_step, TROV_400, "Expected presentation name" },
    { "thumbs/", name_step, TROV_400, "Expected presentation name" },
    { "a/b/", name_step, TROV_400, "Expected presentation name" },
    { "movie", name_step, TROV_400, "Expected track selection" },
    { "thumbs/movie-", name_step, TROV_400, "Expected track selection" },
    { "movie-(x)", name_step, TROV_400, "Invalid track selection" },
    { "movie-img=1000", tile_step, TROV_400, "Expected time or number discriminator" },
    { "movie-img=1000-t", tile_step, TROV_400, "Expected time or number discriminator" },
    { "movie-img=1000-x-5", tile_step, TROV_400, "Expected time or number discriminator" },
    { "movie-img=1000-5", tile_step, TROV_400, "Expected time or number discriminator" },
    { "movie-img=1000-t-", tile_step, TROV_400, "Expected time specifier" },
    { "movie-img=1000-n-", tile_step, TROV_400, "Expected number specifier" },
    { "movie-img=1000-n-3x", tile_step, TROV_415, "Invalid character conversion (3x)" },
    { "movie-img=1000-t-99999999999999999999", tile_step, TROV_415,
      "Positive integer overflow (99999999999999999999)" },
    { "movie-video=400000", frame_step, TROV_400, "Expected time specifier" },
    { "movie-video=400000-", frame_step, TROV_400, "Expected time specifier" },
    { "movie-video=400000-abc", frame_step, TROV_400, "Invalid time specifier (abc)" },
    { "movie-video=400000-5x", frame_step, TROV_400, "Invalid time specifier (5x)" },
    { "movie-video=400000-1:5", frame_step, TROV_400, "Invalid time specifier (1:5)" },
    { "movie-video=400000-1:00.5s", frame_step, TROV_400, "Invalid time specifier (1:00.5s)" },
    // A unit belongs to a plain number, once.
    { "movie-video=400000-1:30s", frame_step, TROV_400, "Invalid time specifier (1:30s)" },
    { "movie-video=400000-30ss", frame_step, TROV_400, "Invalid time specifier (30ss)" },
    { "movie-video=400000-30sm", frame_step, TROV_400, "Invalid time specifier (30sm)" },
    { "movie-video=400000-s", frame_step, TROV_400, "Invalid time specifier (s)" },
    { "movie-video=400000-1970-01-01T30s", frame_step, TROV_400,
      "Invalid time specifier (1970-01-01T30s)" },
    { "movie-video=400000-999999999999999999m", frame_step, TROV_400,
      "Invalid time specifier (999999999999999999m)" },
  };
  for(failure_row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    expect_failure([&] { read_up_to(row.name, row.step); }, row.code, row.text);
  }
}

TEST(output_jpg_name, tiles_by_time_and_by_number)
{
  struct row_t
  {
    char const* name;
    trov::thumbnail_kind_t kind;
    uint64_t value;
  };
  // For dash/movie-img=1000-t-360000 the directory and the presentation are dropped, img=1000
  // selects the track and -t-360000 is the rest. A name without the presentation, as in the third
  // row, starts at the track. The last row is the largest value that still reads.
  row_t const rows[] = {
    { "movie-img=1000-t-0", trov::thumbnail_by_time, 0 },
    { "dash/movie-img=1000-t-360000", trov::thumbnail_by_time, 360000 },
    { "img=1000-n-3", trov::thumbnail_by_number, 3 },
    // Number 0 reads; the fragment opener refuses it as a bad sequence.
    { "movie-img=1000-n-0", trov::thumbnail_by_number, 0 },
    { "movie-img=1000-t-18446744073709551615", trov::thumbnail_by_time, UINT64_MAX },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The reader works on a pointer range, so the characters are kept in a string that lives until
    // the rest has been read.
    std::string const text = row.name;
    trov::thumbnail_name_t const name =
      trov::read_thumbnail_name(movie(), text.data(), text.data() + text.size());
    trov::insert_track_t const selection = trov::read_thumbnail_selection(name);
    // Checked with ASSERT because front() on an empty list would be undefined.
    ASSERT_EQ(selection.track_specs_.size(), 1u);
    EXPECT_EQ(selection.track_specs_.front().name, "img");
    EXPECT_EQ(selection.track_specs_.front().bitrate, 1000u);
    EXPECT_FALSE(selection.images);
    trov::thumbnail_request_t const request = trov::read_tile_request(name.rest());
    EXPECT_EQ(request.kind_, row.kind);
    EXPECT_EQ(request.value_, row.value);
  }
}

TEST(output_jpg_name, frame_times_in_microseconds)
{
  struct row_t
  {
    char const* name;
    uint64_t micros;
  };
  // Plain numbers are seconds, m multiplies by 60 and clock times add up: 00:01:02.5 is 62.5
  // seconds, or 62500000, and 1.5m is 90 seconds. Leading directories make no difference.
  row_t const rows[] = {
    { "movie-video=400000-0", 0 },
    { "movie-video=400000-5", 5000000 },
    { "x/movie-video=400000-2.48", 2480000 },
    { "movie-video=400000-00:01:02.5", 62500000 },
    { "movie-video=400000-1.5m", 90000000 },
    { "movie-video=400000-3.25s", 3250000 },
    // A whole number takes its unit as a fraction does.
    { "movie-video=400000-30s", 30000000 },
    { "movie-video=400000-0s", 0 },
    { "movie-video=400000-2m", 120000000 },
    // Another presentation's name is read as the specs' start.
    { "video=400000-7", 7000000 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const text = row.name;
    trov::thumbnail_name_t const name =
      trov::read_thumbnail_name(movie(), text.data(), text.data() + text.size());
    // Each row names the same track, so this shows that the digits and dashes of the time are not
    // drawn into the selection.
    EXPECT_EQ(trov::read_thumbnail_selection(name).track_specs_.front().name, "video");
    EXPECT_EQ(trov::read_frame_time(name.rest()), row.micros);
  }
}

// A record of a track of `handler` and first entry's `code` named `name`.
trov::smil_switch_t record_of(char const* handler, char const* code, char const* name)
{
  trov_test::track_t track{ handler };
  track.code = code;
  track.track_name = name;
  return trov_test::make_record(track);
}

// The number step of a thumbnail reads its rest by the kind of the track
// the name selected, and refuses a track it cannot ask of before it reads
// the rest: no track, then an image track that holds no tiles.
TEST(output_jpg_name, the_number_step_reads_by_the_kind_of_the_track)
{
  enum kind_t
  {
    no_track,
    video,
    audio,
    still_image,
    tiles
  };
  // The text counts only for rows that fail, the number and by_time only for rows that read.
  struct row_t
  {
    kind_t kind;
    char const* rest;
    trov_result code; // TROV_OK: read
    char const* text;
    uint64_t number;
    bool by_time;
  };
  // The unreadable rest -x shows the order of the checks: without a track it gives 404 and with a
  // still image 415, and only a tile track gets as far as the 400 for the rest itself. For video,
  // -n-3 is no number request but a bad time, n-3. A tile time is kept as written, while a frame
  // time becomes microseconds, so -5 gives 5000000.
  row_t const rows[] = {
    { no_track, "-x", TROV_404, "No track for the thumbnail", 0, false },
    { still_image, "-x", TROV_415, "Not a thumbnail-tile track (thumbs)", 0, false },
    { still_image, "-n-1", TROV_415, "Not a thumbnail-tile track (thumbs)", 0, false },
    { tiles, "-x", TROV_400, "Expected time or number discriminator", 0, false },
    { tiles, "-n-3", TROV_OK, "", 3, false },
    { tiles, "-t-360000", TROV_OK, "", 360000, true },
    { video, "-n-3", TROV_400, "Invalid time specifier (n-3)", 0, false },
    { video, "", TROV_400, "Expected time specifier", 0, false },
    { video, "-5", TROV_OK, "", 5000000, true },
    // Not video either: the writer refuses it, once the time reads.
    { audio, "-2.5", TROV_OK, "", 2500000, true },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(std::to_string(row.kind) + " " + row.rest);
    // Built anew for each row, as the track list decides the outcome; for no_track it stays empty.
    trov::ism_t ism(trov::url_t("/media/movie.ism"));
    if(row.kind == video)
      ism.tracks_.push_back(record_of("vide", "avc1", "video"));
    if(row.kind == audio)
      ism.tracks_.push_back(record_of("soun", "mp4a", "audio"));
    if(row.kind == still_image || row.kind == tiles)
      ism.tracks_.push_back(record_of("vide", "jpeg", "thumbs"));
    // Still images and tiles start from the same jpeg record. The tile scheme added to its kinds
    // is the only difference, so it alone must turn the 415 into a readable request.
    if(row.kind == tiles)
      ism.tracks_.back().trak_.udta_.kinds_.insert(
        { trov::dashif_thumbnail_tile.scheme_id_uri, "10x1" });
    trov::request_name_t name;
    // Only the rest is filled in, since this step takes the track from the presentation and does
    // not parse the name again.
    name.rest_ = row.rest;
    if(row.code != TROV_OK)
    {
      expect_failure([&] { trov::read_thumbnail_number(ism, name); }, row.code, row.text);
      continue;
    }
    trov::read_thumbnail_number(ism, name);
    // The result is written into the name itself, and the number has to be present before it is
    // dereferenced below.
    ASSERT_TRUE(name.number_.has_value());
    EXPECT_EQ(*name.number_, row.number);
    EXPECT_EQ(name.by_time_, row.by_time);
  }
}

} // namespace
