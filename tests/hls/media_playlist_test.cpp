// The media playlist writer: segments from fragment timelines (numbers,
// names, durations in both EXTINF forms, gaps, discontinuities, program
// date times), the header tags by version, live and I-frame state, the
// timestamp map, and the printers of single segments and date ranges.

#include "hls/media_playlist.h"

#include "core/mp4_time.h"
#include "hls/hls_dateranges.h"
#include "hls/playlist_tags.h"
#include "input/m3u8_reader.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest_fixture.h"
#include "support/request_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;

namespace {

// The writer and the URI helpers replace the __Number__ placeholder. The number they print is one
// above the timeline's sequence number, so a timeline numbered from 0 starts at
// movie-video=800000-1.ts.
constexpr char const segment_template[] = "movie-video=800000-__Number__.ts";

// A builder whose first selected track is one video record.
struct video_builder_t : trov_test::test_builder_t
{
  // The live and ended states are plain flags set on the builder after its base is constructed.
  // The tests therefore choose them per builder, while version, window and metadata settings come
  // from the ism.
  video_builder_t(mp4_process_context_t& context, ism_t& ism, bool live,
                  bool ended = false)
    : test_builder_t(context, ism, playout_format_hls)
  {
    trov_test::track_t t{"vide"};
    t.code = "avc1";
    t.track_name = "video";
    tracks_.push_back(trov_test::make_record(t));
    is_live_ = live;
    is_ended_ = ended;
  }
};

// Builds a timeline from runs written as {start, duration, repeat}, all in units of `timescale`.
// The caller must give the runs in playing order, since they are stored just as they come.
fragment_timeline_t timeline_of(uint32_t timescale, uint64_t first_number,
                                std::vector<fragment_run_t> runs)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  timeline.first_sequence_number_ = first_number;
  for(fragment_run_t const& run : runs)
  {
    timeline.times_.push_back(run);
    // The repeat count excludes the first fragment of a run, so {0, 2400, 2} adds 3 to the size.
    // The size is kept by hand here and must agree with the runs, because set_durations_flt
    // compares it with the number of segments.
    timeline.size_ += run.repeat_ + 1;
  }
  return timeline;
}

// Copies the whole content of the buckets into one string, so that tests can compare text without
// caring how the writer split it.
std::string text_of(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  std::string text(size, '\0');
  // Empty buckets give an empty string, and the flatten call is skipped because there is nothing
  // to copy.
  if(size != 0)
    buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(&text[0]));
  return text;
}

// Runs the whole writer against an ism that the test adjusts first. GoogleTest makes a new fixture
// for each test, but settings carry over between write() calls inside one test.
struct playlist_test : ::testing::Test
{
  // Writes one playlist with the .ts template, no events and the given timelines, and returns its
  // text. Tests that need another template or an event call the writer themselves.
  std::string write(std::vector<fragment_timeline_t> list, bool live = false,
                    bool i_frames = false, bool ended = false)
  {
    video_builder_t builder(request.context, ism, live, ended);
    fragment_timelines_t timelines;
    timelines.timelines_ = std::move(list);
    unique_buckets_ptr buckets = buckets_create();
    {
      // The inner scope destroys the writer before text_of() reads the buckets, so the text is
      // taken only once writing is over. The other blocks of this kind in these tests do the same.
      bucket_writer writer(buckets.get(), 0);
      hls::write_media_playlist(writer, request.context, ism, {},
                                url_t(segment_template), builder, timelines,
                                i_frames, {}, {});
    }
    return text_of(buckets.get());
  }

  // The comment line that follows the version tag depends on the request context, so the expected
  // text takes it from there instead of a literal.
  std::string header() const
  {
    return "## Created with " + request.context.created_with_text() + "\n";
  }

  trov_test::request_context_t request;
  ism_t ism{url_t("http://origin/movie.ism")};
};

// Lines of `text` that begin with `prefix`.
std::vector<std::string> lines_with(std::string const& text,
                                    std::string const& prefix)
{
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A final newline leaves `at` equal to the size and ends the loop, so no empty last line is
  // looked at.
  while(at < text.size())
  {
    std::size_t const end = text.find('\n', at);
    // On a last line without a newline `end` is npos, and substr() cuts the oversized count down
    // to the rest of the text.
    std::string const line = text.substr(at, end - at);
    if(line.compare(0, prefix.size(), prefix) == 0)
      lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0 and the scan would start again from the top for
    // ever.
    if(end == std::string::npos)
      break;
    at = end + 1;
  }
  return lines;
}

// Compares the complete text, so it also fixes the order of the header tags, which the tests that
// filter lines by prefix do not see.
TEST_F(playlist_test, vod_playlist_from_time_zero)
{
  ism.hls_client_manifest_version = 4;
  // Three fragments of 2.4 s at timescale 1000, numbered from 0.
  std::string const text = write({timeline_of(1000, 0, {{0, 2400, 2}})});
  // A start at time zero maps to MPEGTS=900000, which is an offset of 10 s at 90 kHz. The target
  // duration is 2 because the 2.4 s segments round down.
  EXPECT_EQ(text,
            "#EXTM3U\n"
            "#EXT-X-VERSION:4\n" + header() +
            "#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-MEDIA-SEQUENCE:1\n"
            "#EXT-X-INDEPENDENT-SEGMENTS\n"
            "#EXT-X-TARGETDURATION:2\n"
            "#KVX-X-TIMESTAMP-MAP:MPEGTS=900000,LOCAL=1970-01-01T00:00:00Z\n"
            "#EXTINF:2.4, no desc\n"
            "movie-video=800000-1.ts\n"
            "#EXTINF:2.4, no desc\n"
            "movie-video=800000-2.ts\n"
            "#EXTINF:2.4, no desc\n"
            "movie-video=800000-3.ts\n"
            "#EXT-X-ENDLIST\n");
}

TEST_F(playlist_test, header_and_durations_by_version)
{
  struct case_t
  {
    uint32_t version;
    std::vector<std::string> extinfs;
    // In these cases the independent segments tag appears from version 3 on, together with the
    // fractional durations.
    bool independent;
    // The playlist type tag comes one version later, so version 3 has fractional durations but no
    // type line.
    bool vod_type;
    // Versions 1 and 2 need a target of 3 because one of their whole-second durations is 3,
    // although no fragment is longer than 2.4 s. From version 3 on, 2.4 s rounds to 2.
    char const* target;
  };
  // Whole seconds round against the running position (2, 5, 7 against
  // 2.4, 4.8, 7.2), so that they add up to the rounded total.
  case_t const cases[] = {
    {1, {"#EXTINF:2, no desc", "#EXTINF:3, no desc", "#EXTINF:2, no desc"},
     false, false, "#EXT-X-TARGETDURATION:3"},
    {2, {"#EXTINF:2, no desc", "#EXTINF:3, no desc", "#EXTINF:2, no desc"},
     false, false, "#EXT-X-TARGETDURATION:3"},
    {3, {"#EXTINF:2.4, no desc", "#EXTINF:2.4, no desc", "#EXTINF:2.4, no desc"},
     true, false, "#EXT-X-TARGETDURATION:2"},
    {4, {"#EXTINF:2.4, no desc", "#EXTINF:2.4, no desc", "#EXTINF:2.4, no desc"},
     true, true, "#EXT-X-TARGETDURATION:2"},
  };
  for(case_t const& c : cases)
  {
    ism.hls_client_manifest_version = c.version;
    std::string const text = write({timeline_of(1000, 0, {{0, 2400, 2}})});
    // The version is streamed into the failure message, since all cases share these assertions.
    EXPECT_EQ(lines_with(text, "#EXTINF:"), c.extinfs) << c.version;
    EXPECT_EQ(lines_with(text, "#EXT-X-INDEPENDENT-SEGMENTS").size(),
              c.independent ? 1u : 0u) << c.version;
    EXPECT_EQ(lines_with(text, "#EXT-X-PLAYLIST-TYPE:"),
              c.vod_type ? std::vector<std::string>{"#EXT-X-PLAYLIST-TYPE:VOD"}
                         : std::vector<std::string>{}) << c.version;
    EXPECT_EQ(lines_with(text, "#EXT-X-TARGETDURATION:"),
              std::vector<std::string>{c.target}) << c.version;
  }
}

// Durations are truncated, not rounded, to steps of 100 microseconds: 3003 ticks at 90 kHz are
// 33366.66 us, which become 33300 us and print as 0.0333.
TEST_F(playlist_test, fractional_durations_are_cut_to_100_microseconds)
{
  ism.hls_client_manifest_version = 3;
  // 180180 at 90 kHz is 2.002 s; 1001 at 30000 is 33366.66 us.
  std::string const text =
    write({timeline_of(90000, 4, {{0, 180180, 1}, {360360, 3003, 0}})});
  EXPECT_EQ(lines_with(text, "#EXTINF:"),
            (std::vector<std::string>{"#EXTINF:2.002, no desc",
                                      "#EXTINF:2.002, no desc",
                                      "#EXTINF:0.0333, no desc"}));
  // First sequence number 4 is printed as 5, and the segment names count on from the same value.
  EXPECT_EQ(lines_with(text, "#EXT-X-MEDIA-SEQUENCE:"),
            std::vector<std::string>{"#EXT-X-MEDIA-SEQUENCE:5"});
  EXPECT_EQ(lines_with(text, "movie-"),
            (std::vector<std::string>{"movie-video=800000-5.ts",
                                      "movie-video=800000-6.ts",
                                      "movie-video=800000-7.ts"}));
}

// For a live playlist the type depends on the DVR window: a window of 0 gives an EVENT playlist,
// while a window of 30 prints no type line. Neither is closed with an end tag while the
// presentation runs.
TEST_F(playlist_test, live_header_by_window_and_target_duration)
{
  ism.hls_client_manifest_version = 4;
  // The minimum fragment length is 2 s here, the same as the fragments, so a target above 2 can
  // only come from the splice settings.
  ism.hls_minimum_fragment_length = frac32_t(2, 1);
  struct case_t
  {
    uint32_t dvr_window_length;
    bool splice;
    std::vector<std::string> type;
    char const* target;
  };
  case_t const cases[] = {
    {0, false, {"#EXT-X-PLAYLIST-TYPE:EVENT"}, "#EXT-X-TARGETDURATION:2"},
    {30, false, {}, "#EXT-X-TARGETDURATION:2"},
    // Splice points may stretch a segment to 3 s.
    {30, true, {}, "#EXT-X-TARGETDURATION:3"},
  };
  for(case_t const& c : cases)
  {
    ism.dvr_window_length = c.dvr_window_length;
    // Both settings are switched together, so the cases do not tell which of the two raises the
    // target duration. They are assigned on each pass because the ism is shared by all cases.
    ism.timed_metadata = c.splice;
    ism.splice_media = c.splice;
    std::string const text =
      write({timeline_of(1000, 0, {{0, 2000, 2}})}, true);
    EXPECT_EQ(lines_with(text, "#EXT-X-PLAYLIST-TYPE:"), c.type);
    EXPECT_EQ(lines_with(text, "#EXT-X-TARGETDURATION:"),
              std::vector<std::string>{c.target});
    EXPECT_TRUE(lines_with(text, "#EXT-X-ENDLIST").empty());
  }
  // A live presentation that has ended is closed.
  std::string const ended =
    write({timeline_of(1000, 0, {{0, 2000, 2}})}, true, false, true);
  // The settings of the last case, a window of 30 with splices on, still hold for this playlist.
  // Compared with that case, only the ended flag differs.
  EXPECT_EQ(lines_with(ended, "#EXT-X-ENDLIST").size(), 1u);
}

// Tells an empty slot from a hole. The zero-length run is listed as a gap segment with a number of
// its own, while the jump from t0 + 6 s to t0 + 10 s gives a discontinuity and a new date.
TEST_F(playlist_test, gaps_holes_and_program_date_times)
{
  ism.hls_client_manifest_version = 4;
  // Wall-clock times in milliseconds: 2023-11-14T22:13:20Z onwards.
  uint64_t const t0 = 1700000000000;
  std::string const text = write({timeline_of(
    1000, 9, {{t0, 2000, 1}, {t0 + 4000, 0, 0}, {t0 + 4000, 2000, 0},
              {t0 + 10000, 2000, 0}})});
  // The comparison starts at the first date tag and runs to the end of the text. The second date
  // is 22:13:30, 10 s after the first, which is the start of the fragment behind the hole. The gap
  // lasts 0 s because the next fragment starts at the same time as the empty slot.
  EXPECT_EQ(text.substr(text.find("#EXT-X-PROGRAM-DATE-TIME")),
            "#EXT-X-PROGRAM-DATE-TIME:2023-11-14T22:13:20Z\n"
            "#EXTINF:2, no desc\n"
            "movie-video=800000-10.ts\n"
            "#EXTINF:2, no desc\n"
            "movie-video=800000-11.ts\n"
            "## Media sequence discontinuity\n"
            "#EXT-X-GAP\n"
            "#EXTINF:0, no desc\n"
            "movie-video=800000-12.ts\n"
            "#EXTINF:2, no desc\n"
            "movie-video=800000-13.ts\n"
            "#EXT-X-DISCONTINUITY\n"
            "#EXT-X-PROGRAM-DATE-TIME:2023-11-14T22:13:30Z\n"
            "#EXTINF:2, no desc\n"
            "movie-video=800000-14.ts\n"
            "#EXT-X-ENDLIST\n");
  // The MPEG-TS time is (1700000000 * 90000 + 900000) modulo 2^33, which is 4675881888. LOCAL
  // keeps the full wall-clock time, so the pair still places the wrapped value.
  EXPECT_EQ(lines_with(text, "#KVX-X-TIMESTAMP-MAP:"),
            std::vector<std::string>{
              "#KVX-X-TIMESTAMP-MAP:MPEGTS=4675881888,LOCAL=2023-11-14T22:13:20Z"});
}

// A hole in a live grid's timeline: its empty slots last as long as the
// hole, shared evenly, none longer than the target duration, and are
// listed once the segment after them is; a segment that outlasts the grid
// raises the target duration to itself.
TEST_F(playlist_test, gap_segments_last_the_hole_within_the_target)
{
  // A 4 s grid gives the target duration of 4 that caps the empty slots in the cases below.
  ism.hls_minimum_fragment_length = frac32_t(4, 1);
  ism.dvr_window_length = 60;
  // The EXTINF durations of one live playlist of `runs`, and its target.
  auto durations = [this](std::vector<fragment_run_t> const& runs) {
    std::string const text = write({timeline_of(1000, 0, runs)}, true);
    // The target line goes first in the result and the durations follow it, so one comparison
    // covers both.
    std::vector<std::string> found = lines_with(text, "#EXT-X-TARGETDURATION:");
    // The 8 is the length of "#EXTINF:", and the cut ends at the comma: "#EXTINF:3.25, no desc"
    // gives "3.25".
    for(std::string const& line : lines_with(text, "#EXTINF:"))
      found.push_back(line.substr(8, line.find(',') - 8));
    return found;
  };
  struct case_t
  {
    uint32_t version;
    // A run with duration 0 stands for empty slots, all at the same start. {4000, 0, 1} is two
    // slots at 4 s, and the hole they share ends where the next run starts.
    std::vector<fragment_run_t> runs;
    std::vector<std::string> listed;
  };
  case_t const cases[] = {
    // 8 s between 4 s and 12 s over two empty slots.
    {4, {{0, 4000, 0}, {4000, 0, 1}, {12000, 4000, 0}},
     {"#EXT-X-TARGETDURATION:4", "4", "4", "4", "4"}},
    // 6.5 s over two slots: 3.25 s each.
    {4, {{0, 4000, 0}, {4000, 0, 1}, {10500, 4000, 0}},
     {"#EXT-X-TARGETDURATION:4", "4", "3.25", "3.25", "4"}},
    // 9 s over one slot: no longer than the target.
    {4, {{0, 4000, 0}, {4000, 0, 0}, {13000, 4000, 0}},
     {"#EXT-X-TARGETDURATION:4", "4", "4", "4"}},
    // Whole seconds: 7 s over two slots as 4 + 3 (the shares end at 3.5
    // and 7 s, rounded).
    {1, {{0, 4000, 0}, {4000, 0, 1}, {11000, 4000, 0}},
     {"#EXT-X-TARGETDURATION:4", "4", "4", "3", "4"}},
    // Empty slots at the end wait for the segment after them.
    {4, {{0, 4000, 0}, {4000, 0, 1}}, {"#EXT-X-TARGETDURATION:4", "4"}},
    // A 6 s segment of a 4 s grid.
    {4, {{0, 6000, 0}, {6000, 2000, 0}}, {"#EXT-X-TARGETDURATION:6", "6", "2"}},
  };
  for(case_t const& c : cases)
  {
    ism.hls_client_manifest_version = c.version;
    EXPECT_EQ(durations(c.runs), c.listed) << c.listed.size();
  }
}

// Small media times count as offsets and not as wall-clock times, so they get no date tag on their
// own. Timed metadata asks for one even then, since date ranges are placed by date.
TEST_F(playlist_test, media_times_get_a_date_only_with_timed_metadata)
{
  ism.hls_client_manifest_version = 4;
  std::string text = write({timeline_of(1000, 0, {{10000, 2000, 1}})});
  EXPECT_TRUE(lines_with(text, "#EXT-X-PROGRAM-DATE-TIME:").empty());
  // The start of 10 s gives 10 * 90000 + 900000 = 1800000. The timestamp map is printed even where
  // the date tag is left out.
  EXPECT_EQ(lines_with(text, "#KVX-X-TIMESTAMP-MAP:"),
            std::vector<std::string>{
              "#KVX-X-TIMESTAMP-MAP:MPEGTS=1800000,LOCAL=1970-01-01T00:00:10Z"});

  ism.timed_metadata = true;
  text = write({timeline_of(1000, 0, {{10000, 2000, 1}})});
  // Only one date is expected for the two segments, as the second follows on directly from the
  // first.
  EXPECT_EQ(lines_with(text, "#EXT-X-PROGRAM-DATE-TIME:"),
            std::vector<std::string>{"#EXT-X-PROGRAM-DATE-TIME:1970-01-01T00:00:10Z"});
}

TEST_F(playlist_test, timestamp_map_of_large_start_times)
{
  // Starts beyond 32 bits in a timescale that does not divide 90 kHz: the
  // MPEG-TS time wraps at 2^33 and matches an exact 128-bit reference.
  uint32_t const timescale = 48000;
  // The added 12345 ticks make the start fall between two 90 kHz ticks: 12345 * 90000 / 48000 is
  // 23146.875, so the test also settles that the fraction is dropped.
  uint64_t const start = 86400ull * 365 * 54 * timescale + 12345;
  std::string const text = write({timeline_of(timescale, 0, {{start, 96000, 0}})});
  unsigned __int128 const ticks = (unsigned __int128)start * 90000 / timescale;
  // The 10 s offset is added before the wrap. Adding it afterwards could give a value of 2^33 or
  // more.
  uint64_t const mpegts = uint64_t((ticks + 900000) % ((unsigned __int128)1 << 33));
  // Local time is cut to 100 microseconds, like the fractional durations. The extra 12345 ticks
  // are 257187.5 us and count as 257100 us.
  uint64_t const local_us =
    uint64_t((unsigned __int128)start * 10000 / timescale) * 100;
  EXPECT_EQ(lines_with(text, "#KVX-X-TIMESTAMP-MAP:"),
            std::vector<std::string>{"#KVX-X-TIMESTAMP-MAP:MPEGTS=" +
                                     std::to_string(mpegts) + ",LOCAL=" +
                                     to_iso8601(local_us)});
}

// Covers two variations of the playlist: the I-frame form, which swaps the independent segments
// tag for its own, and the fragmented MP4 form, which names an initialization segment.
TEST_F(playlist_test, i_frame_and_fragmented_mp4_playlists)
{
  ism.hls_client_manifest_version = 4;
  std::string text = write({timeline_of(1000, 0, {{0, 2000, 1}})}, false, true);
  EXPECT_EQ(lines_with(text, "#EXT-X-I-FRAMES-ONLY").size(), 1u);
  EXPECT_TRUE(lines_with(text, "#EXT-X-INDEPENDENT-SEGMENTS").empty());

  // An I-frame playlist of a version-1 presentation still declares the
  // version its tag needs.
  ism.hls_client_manifest_version = 1;
  text = write({timeline_of(1000, 0, {{0, 2000, 1}})}, false, true);
  EXPECT_EQ(lines_with(text, "#EXT-X-VERSION:"),
            std::vector<std::string>{"#EXT-X-VERSION:4"});
  EXPECT_EQ(lines_with(text, "#EXT-X-I-FRAMES-ONLY").size(), 1u);
  EXPECT_EQ(lines_with(text, "#EXTINF:"),
            (std::vector<std::string>{"#EXTINF:2, no desc", "#EXTINF:2, no desc"}));
  // The version must be put back, or the fragmented MP4 playlist below would be written as version
  // 1.
  ism.hls_client_manifest_version = 4;

  // This part calls the writer directly, because write() is tied to the .ts template.
  ism.hls_trov = true;
  video_builder_t builder(request.context, ism, false);
  fragment_timelines_t timelines;
  timelines.timelines_ = {timeline_of(1000, 0, {{0, 2000, 1}})};
  unique_buckets_ptr buckets = buckets_create();
  {
    bucket_writer writer(buckets.get(), 0);
    hls::write_media_playlist(writer, request.context, ism, {},
                              url_t("hls/movie-video=800000-__Number__.m4s"),
                              builder, timelines, false, {}, {});
  }
  text = text_of(buckets.get());
  // The URI of the initialization segment is the template without "-__Number__", the same result
  // that make_init_segment_uri() gives.
  EXPECT_EQ(lines_with(text, "#EXT-X-MAP:"),
            std::vector<std::string>{"#EXT-X-MAP:URI=\"hls/movie-video=800000.m4s\""});
  // A map tag applies to the segments listed after it, so it has to stand ahead of the first one.
  EXPECT_LT(text.find("#EXT-X-MAP:"), text.find("#EXTINF:"));
  EXPECT_EQ(lines_with(text, "hls/movie-video=800000-"),
            (std::vector<std::string>{"hls/movie-video=800000-1.m4s",
                                      "hls/movie-video=800000-2.m4s"}));
}

// The playlist has one running media sequence, so each further timeline must start at the number
// after the last fragment before it.
TEST_F(playlist_test, timelines_must_number_on)
{
  // Two stretches numbered on from each other are one playlist.
  std::string const text = write({timeline_of(1000, 0, {{0, 2000, 1}}),
                                  timeline_of(1000, 2, {{8000, 2000, 0}})});
  // Sequence number 2 is printed as 3. The hole in time between 4 s and 8 s does not disturb the
  // numbering.
  EXPECT_EQ(lines_with(text, "movie-").back(), "movie-video=800000-3.ts");

  // The first timeline uses the numbers 0 and 1, so 2 is due next, and a timeline that starts at 3
  // makes the writer fail instead of skipping a number.
  trov_test::expect_failure_containing(
    [&] {
      write({timeline_of(1000, 0, {{0, 2000, 1}}),
             timeline_of(1000, 3, {{8000, 2000, 0}})});
    },
    TROV_500, "next_sequence == sequence");
}

// These helpers work on the template text alone. The number given is printed as it is, so the step
// from sequence number to printed number is not made here.
TEST(media_playlist, segment_names_from_the_template)
{
  struct case_t
  {
    char const* url;
    uint64_t number;
    char const* segment;
    char const* init;
  };
  case_t const cases[] = {
    {"movie-video=2000000-__Number__.ts", 17, "movie-video=2000000-17.ts",
     "movie-video=2000000.ts"},
    {"hls/movie-video=2000000-__Number__.m4s", 1, "hls/movie-video=2000000-1.m4s",
     "hls/movie-video=2000000.m4s"},
    // Only the first placeholder is replaced.
    {"a-__Number__-__Number__.aac", 18446744073709551615ull,
     "a-18446744073709551615-__Number__.aac", "a-__Number__.aac"},
  };
  for(case_t const& c : cases)
  {
    // The largest 64-bit value in the last case shows that the number is handled as unsigned over
    // its full range.
    EXPECT_EQ(hls::make_segment_uri(c.url, c.number), c.segment);
    // The initialization name loses the dash in front of the placeholder as well, so
    // "a-__Number__-__Number__.aac" becomes "a-__Number__.aac".
    EXPECT_EQ(hls::make_init_segment_uri(c.url), c.init);
  }
}

// Calls the duration functions directly on a hand-made playlist. For VOD the rounding error is
// carried along, so the sum stays close to the real length. For live each segment is rounded
// alone, so its value does not depend on the segments before it.
TEST(media_playlist, whole_second_durations)
{
  struct case_t
  {
    char const* what;
    bool live;
    std::vector<fragment_run_t> runs;
    std::vector<uint64_t> seconds;
  };
  // For the three 300 ms fragments the running ends round to 0, 1 and 1, which would give
  // durations of 0, 1 and 0. The minimum of one second lifts them all to 1, while a marked gap is
  // exempt and keeps 0.
  case_t const cases[] = {
    {"vod rounds against the running position", false, {{0, 2400, 2}}, {2, 3, 2}},
    {"live rounds each on its own", true, {{0, 2400, 2}}, {2, 2, 2}},
    {"at least one second", false, {{0, 300, 2}}, {1, 1, 1}},
    {"half rounds up", true, {{0, 1500, 0}, {1500, 2499, 0}}, {2, 2}},
    {"a gap stays zero", false, {{0, 2000, 0}, {2000, 0, 0}, {2000, 2000, 0}},
     {2, 0, 2}},
  };
  for(case_t const& c : cases)
  {
    hls::media_playlist_t playlist{url_t()};
    fragment_timeline_t const timeline = timeline_of(1000, 0, c.runs);
    // set_durations_int() fills in segments that are already there, so the playlist needs one
    // entry per fragment before the call.
    for(uint32_t i = 0; i != timeline.size(); ++i)
      playlist.extinfs_.emplace_back();
    // The writer marks gaps before it sets durations (cases with a gap
    // have one fragment per run).
    for(std::size_t i = 0; i != c.runs.size(); ++i)
      if(c.runs[i].d_ == 0)
        playlist.extinfs_[i].gap_ = true;
    hls::set_durations_int(playlist, 0, timeline, c.live);
    std::vector<uint64_t> seconds;
    // Durations are stored in microseconds even in the whole-second form.
    for(hls::extinf_t const& e : playlist.extinfs_)
      seconds.push_back(e.duration_ / 1000000);
    EXPECT_EQ(seconds, c.seconds) << c.what;
  }

  // The segment count must match the timeline.
  hls::media_playlist_t short_playlist{url_t()};
  // Two entries against a timeline of three fragments break the precondition, and the call must
  // fail before a playlist with wrong durations comes out.
  short_playlist.extinfs_.resize(2);
  trov_test::expect_failure_containing(
    [&] {
      hls::set_durations_flt(short_playlist, 0, timeline_of(1000, 0, {{0, 2000, 2}}));
    },
    TROV_500, "playlist.extinfs_.size() == index + fragment_timeline.size()");
}

// Fills nearly every optional part of a segment at once to fix the order in which they are
// printed. The comments come first, the URI last, and the byte range stands directly before the
// URI.
TEST(media_playlist, segment_and_date_range_text)
{
  hls::extinf_t segment;
  segment.comments_ = {"note"};
  segment.discontinuity_ = true;
  // Times are in microseconds. The half second makes the date print with six decimals, where whole
  // seconds print none.
  segment.program_date_time_ = 1700000000500000;
  hls::hls_signaling_data_t key;
  key.key_.method_ = "AES-128";
  key.key_.uri_ = url_t("https://keys/k1");
  key.extra_tags_ = {"#EXT-X-EXTRA:1"};
  hls::hls_signaling_data_t empty_entry;
  // The second entry has no key and no tags. The expected text therefore holds a single key line.
  segment.keys_ = {key, empty_entry};
  segment.duration_ = 3840000;
  segment.size_ = 1000;
  segment.offset_ = 500;
  segment.uri_ = "a-1.ts";

  hls::ext_x_daterange_t out;
  out.id_ = "splice-1";
  out.time_ = 1700000000000000;
  out.duration_ = 30000000;
  out.scte35_out_ = hls::bytes_t{0xfc};
  out.comment_ = "cue";
  segment.dateranges_.push_back(out);
  hls::ext_x_daterange_t in;
  in.id_ = "splice-1";
  in.time_ = 1700000030000000;
  // The value is set but has no bytes, which is different from leaving it unset: it still marks
  // the end of the break and prints the cue.
  in.scte35_in_ = hls::bytes_t{};
  in.warning_ = "late";
  segment.dateranges_.push_back(in);

  unique_buckets_ptr buckets = buckets_create();
  {
    bucket_writer writer(buckets.get(), 0);
    hls::write_segment(writer, segment);
  }
  std::string const text = text_of(buckets.get());
  // The expected line comes from write_daterange() itself, so this test checks where the range
  // stands and what surrounds it, not the attributes inside.
  std::string const out_line = hls::write_daterange(out);
  EXPECT_EQ(text,
            "## note\n"
            "#EXT-X-DISCONTINUITY\n"
            "## cue\n" + out_line + "\n"
            "#EXT-X-CUE-OUT:30\n"
            // An empty SCTE35-IN alone prints no date range, only its cue.
            "## late\n"
            "#EXT-X-CUE-IN\n"
            "#EXT-X-PROGRAM-DATE-TIME:2023-11-14T22:13:20.500000Z\n"
            "#EXT-X-EXTRA:1\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys/k1\"\n"
            "\n"
            "#EXTINF:3.84, no desc\n"
            "#EXT-X-BYTERANGE:1000@500\n"
            "a-1.ts\n");

  // A range with a warning is written, but as a comment.
  hls::ext_x_daterange_t warned = out;
  // The comment copied from `out` is removed so that the warning is the only text line ahead of
  // the range.
  warned.comment_.clear();
  warned.warning_ = "overlaps";
  unique_buckets_ptr more = buckets_create();
  {
    bucket_writer writer(more.get(), 0);
    hls::write_daterange_lines(writer, warned);
  }
  // The warned range also loses its cue: no "#EXT-X-CUE-OUT:30" follows, although the duration and
  // the SCTE-35 bytes are still set.
  EXPECT_EQ(text_of(more.get()),
            "## overlaps\n## " + hls::write_daterange(warned) + "\n");
}

// Round trip through the writer and the parser. The values that went in are compared with the
// parsed model, so a change of format on one side alone shows up here.
TEST_F(playlist_test, reader_reads_back_what_the_writer_prints)
{
  ism.hls_client_manifest_version = 4;
  uint64_t const t0 = 1700000000000;
  std::string const text = write({timeline_of(
    1000, 9, {{t0, 2000, 1}, {t0 + 4000, 0, 0}, {t0 + 6000, 1500, 0}})});

  // The own tags that describe the playlist's variant and renditions on
  // one line each.
  hls::media_t rendition;
  rendition.type_ = "AUDIO";
  rendition.group_id_ = "audio-aacl-128";
  rendition.language_ = "en";
  rendition.name_ = "English";
  rendition.default_ = "YES";
  rendition.autoselect_ = "YES";
  rendition.channels_ = "2";
  rendition.bandwidth_ = 136000;
  rendition.codecs_ = {"mp4a.40.2"};
  rendition.uri_ = url_t("movie-audio=128000.m3u8");
  // The same type describes renditions and variants. The tag name given to write_media_tag()
  // decides which list of the loaded playlist the line ends up in.
  hls::media_t variant;
  variant.type_ = "VIDEO";
  variant.bandwidth_ = 1196000;
  variant.average_bandwidth_ = 1100000;
  variant.codecs_ = {"mp4a.40.2", "avc1.64001F"};
  variant.width_ = 1280;
  variant.height_ = 720;
  variant.frame_rate_ = frac32_t(24000, 1001);
  variant.video_range_ = "SDR";
  variant.uri_ = url_t("movie-audio=128000-video=1000000.m3u8");
  unique_buckets_ptr own = buckets_create();
  {
    bucket_writer writer(own.get(), 0);
    hls::write_media_tag(writer, "#KVX-X-MEDIA", rendition);
    hls::write_media_tag(writer, "#KVX-X-STREAM-INF", variant);
    hls::write_media_tag(writer, "#KVX-X-I-FRAME-STREAM-INF", variant);
  }
  // The tags are spliced in ahead of the playlist type, which places them among the header tags
  // and before the first segment.
  std::string const full = text.substr(0, text.find("#EXT-X-PLAYLIST-TYPE")) +
                           text_of(own.get()) +
                           text.substr(text.find("#EXT-X-PLAYLIST-TYPE"));

  hls::loaded_media_playlist_t read{url_t("http://origin/movie.m3u8")};
  hls::parse_media_playlist(read, full.data(), full.data() + full.size());
  hls::media_playlist_t const& p = read.playlist_;
  EXPECT_EQ(p.media_sequence_, 10u);
  EXPECT_EQ(p.target_duration_, 2u);
  EXPECT_TRUE(p.endlist_);
  EXPECT_TRUE(p.independent_segments_);
  EXPECT_EQ(p.timestamp_map_.mpegts_, 4675881888u);
  // The timeline counts milliseconds and the model microseconds, hence the factor 1000 here and in
  // the date checks below.
  EXPECT_EQ(p.timestamp_map_.local_, int64_t(t0) * 1000);
  // This has to be an ASSERT: the checks below index the segments, and reading past a shorter list
  // would be undefined. The list sizes further down are guarded for the same reason.
  ASSERT_EQ(p.extinfs_.size(), 4u) << full;
  // The gap lasts its hole, from 4 to 6 s.
  uint64_t const durations[] = {2000000, 2000000, 2000000, 1500000};
  for(std::size_t i = 0; i != 4; ++i)
  {
    EXPECT_EQ(p.extinfs_[i].duration_, durations[i]) << i;
    EXPECT_EQ(p.extinfs_[i].uri_, "movie-video=800000-" + std::to_string(10 + i) + ".ts");
  }
  EXPECT_EQ(p.extinfs_[0].program_date_time_, int64_t(t0) * 1000);
  EXPECT_TRUE(p.extinfs_[2].gap_);
  EXPECT_EQ(p.extinfs_[3].program_date_time_, int64_t(t0 + 6000) * 1000);

  ASSERT_EQ(read.medias_.size(), 1u) << full;
  hls::media_t const& m = read.medias_[0];
  EXPECT_EQ(m.type_, "AUDIO");
  EXPECT_EQ(m.group_id_, rendition.group_id_);
  EXPECT_EQ(m.language_, "en");
  EXPECT_EQ(m.name_, "English");
  EXPECT_EQ(m.default_, "YES");
  EXPECT_EQ(m.autoselect_, "YES");
  EXPECT_EQ(m.channels_, "2");
  EXPECT_EQ(m.bandwidth_, 136000u);
  EXPECT_EQ(m.codecs_, rendition.codecs_);
  ASSERT_EQ(read.stream_infs_.size(), 1u) << full;
  ASSERT_EQ(read.i_frame_stream_infs_.size(), 1u) << full;
  // Both lines were written from the same variant, so the same values must come back from either
  // list.
  for(hls::stream_inf_t const* s : {&read.stream_infs_[0], &read.i_frame_stream_infs_[0]})
  {
    EXPECT_EQ(s->bandwidth_, 1196000u);
    EXPECT_EQ(s->average_bandwidth_, 1100000u);
    EXPECT_EQ(s->codecs_, variant.codecs_);
    EXPECT_EQ(s->width_, 1280u);
    EXPECT_EQ(s->height_, 720u);
    // The rate comes back as the decimal 23.976, which is 23976/1000 or 2997/125 in lowest terms,
    // and not as the exact 24000/1001.
    EXPECT_EQ(s->frame_rate_, frac32_t(2997, 125));
    EXPECT_EQ(s->video_range_, "SDR");
    // The URI comes back as the relative path that was written, not resolved against the address
    // of the playlist.
    EXPECT_EQ(s->url_, variant.uri_);
  }
  EXPECT_TRUE(read.i_frame_stream_infs_[0].i_frame_);
}

// A discontinuity the writer prints before a segment is read back onto
// that segment, not into the playlist's header tags, so that the model
// prints back the same segment lines.
TEST_F(playlist_test, reader_puts_discontinuities_back_on_their_segments)
{
  // The first run ends at 4 s and the second starts at 10 s, so the one discontinuity belongs to
  // the third segment, at index 2.
  std::string const text =
    write({timeline_of(1000, 0, {{0, 2000, 1}, {10000, 2000, 1}})}, false, false, true);
  ASSERT_EQ(lines_with(text, "#EXT-X-DISCONTINUITY").size(), 1u) << text;

  hls::loaded_media_playlist_t read{url_t("http://origin/movie.m3u8")};
  hls::parse_media_playlist(read, text.data(), text.data() + text.size());
  hls::media_playlist_t const& p = read.playlist_;
  ASSERT_EQ(p.extinfs_.size(), 4u) << text;
  for(std::size_t i = 0; i != 4; ++i)
    EXPECT_EQ(p.extinfs_[i].discontinuity_, i == 2) << i;
  // If the tag also landed in the playlist's own list, it would be held twice and could be printed
  // in the header as well.
  EXPECT_EQ(std::find(p.other_tags_.begin(), p.other_tags_.end(), "#EXT-X-DISCONTINUITY"),
            p.other_tags_.end());

  // The segment lines printed from the read model are those read.
  unique_buckets_ptr buckets = buckets_create();
  {
    bucket_writer writer(buckets.get(), 0);
    for(hls::extinf_t const& segment : p.extinfs_)
      hls::write_segment(writer, segment);
  }
  std::string const segments = text_of(buckets.get());
  // The reprinted segments must appear in the original as one unbroken piece, so a tag that was
  // lost, added or moved between segments fails the test.
  EXPECT_NE(text.find(segments), std::string::npos) << segments << "\n---\n" << text;
}

// Follows one event message through the writer: its time picks the segment, its id and scheme
// become attributes of the date range, and its start is printed as a date.
TEST_F(playlist_test, events_become_date_ranges_on_their_segments)
{
  ism.hls_client_manifest_version = 4;
  ism.timed_metadata = true;
  emsg_t event;
  event.scheme_id_uri = "urn:example:ad";
  event.value = "1";
  // The event has its own timescale, independent of the timeline's 1000: 30 ticks at 10 per second
  // are 3 s, and the duration of 15 ticks is 1.5 s.
  event.timescale_ = 10;
  event.presentation_time_ = 30; // 3 s: inside the second segment
  event.event_duration_ = 15;
  event.id_ = 7;
  event.message_data_ = {'h', 'i'};

  video_builder_t builder(request.context, ism, false);
  fragment_timelines_t timelines;
  timelines.timelines_ = {timeline_of(1000, 0, {{0, 2000, 2}})};
  unique_buckets_ptr buckets = buckets_create();
  {
    bucket_writer writer(buckets.get(), 0);
    hls::write_media_playlist(writer, request.context, ism, {},
                              url_t(segment_template), builder, timelines,
                              false, {}, {event});
  }
  std::string const text = text_of(buckets.get());
  std::vector<std::string> const ranges = lines_with(text, "#EXT-X-DATERANGE:");
  // The event lasts until 4.5 s and so reaches into the third segment, yet it is listed once, at
  // the segment it starts in.
  ASSERT_EQ(ranges.size(), 1u) << text;
  EXPECT_NE(ranges[0].find("ID=\"7\""), std::string::npos) << ranges[0];
  EXPECT_NE(ranges[0].find("CLASS=\"urn:example:ad\""), std::string::npos) << ranges[0];
  EXPECT_NE(ranges[0].find("START-DATE=\"1970-01-01T00:00:03Z\""), std::string::npos)
    << ranges[0];
  // Placed before the segment it starts in, after the one before.
  std::size_t const at = text.find(ranges[0]);
  EXPECT_LT(text.find("movie-video=800000-1.ts"), at) << text;
  EXPECT_LT(at, text.find("movie-video=800000-2.ts")) << text;
}

} // namespace
