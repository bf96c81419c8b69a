// EXT-X-DATERANGE records from event messages, their placement on the
// segments of a media playlist, the tag text (checked against the
// attribute rules of RFC 8216, 4.4.5.1) and the target duration.

#include "hls/hls_dateranges.h"

#include "metadata/scte35_xml.h"

#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "xml/mp4_xml_writer.h"
#include "manifest/track_records_fixture.h"
#include "mp4/fragment_timeline.h"
#include "mp4/scheme_id.h"
#include "hls/hls_test_media.h"
#include "hls/media_playlist.h"
#include "metadata/scte35_events.h"

#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov::hls::ext_x_daterange_t;
using trov::hls::media_playlist_t;

// Time and duration are counted in ticks of the given timescale. Callers pass UINT64_MAX as the
// duration of an event whose length is unknown, and leave the data empty where the test needs no
// payload or wants an unreadable cue.
trov::emsg_t event(std::string const& scheme, uint32_t timescale, uint64_t time,
                   uint64_t duration, uint32_t id, std::vector<uint8_t> data = {})
{
  trov::emsg_t e;
  e.scheme_id_uri = scheme;
  e.timescale_ = timescale;
  e.presentation_time_ = time;
  e.event_duration_ = duration;
  e.id_ = id;
  e.message_data_ = std::move(data);
  return e;
}

// The segments are default-constructed, so a test that depends on durations, URIs or times has to
// fill them in itself.
media_playlist_t playlist_of(std::size_t segments)
{
  media_playlist_t playlist(trov::url_t("http://origin/a.m3u8"));
  playlist.extinfs_.resize(segments);
  return playlist;
}

// The unit of time and duration is whatever the function under test reads: track ticks for
// add_dateranges, microseconds for write_daterange. A duration of -1 stands for none.
ext_x_daterange_t range(uint64_t time, int64_t duration = -1, std::string const& id = "r")
{
  ext_x_daterange_t d;
  d.id_ = id;
  d.time_ = time;
  d.duration_ = duration;
  return d;
}

// The ids of the ranges of every segment, "|" between segments.
std::string placement(media_playlist_t const& playlist)
{
  std::string text;
  for(std::size_t i = 0; i != playlist.extinfs_.size(); ++i)
  {
    // The bar goes in front of each segment but the first, so empty segments stay visible. Three
    // segments holding b and c, then d, then nothing give "bc|d|".
    if(i != 0)
      text += '|';
    for(auto const& d : playlist.extinfs_[i].dateranges_)
      text += d.id_;
  }
  return text;
}

TEST(hls_dateranges, target_duration_rounds_to_the_nearest_second)
{
  struct row_t
  {
    std::vector<uint64_t> durations;
    uint32_t target;
  };
  // Durations are in microseconds and the longest rounded one decides. 6500000 is exactly half way
  // and goes up to 7, while 5490000 goes down to 5. 499999 would round to 0, and a playlist
  // without segments has no longest one; both rows expect the floor of 1.
  row_t const rows[] = {
    {{5490000, 6500000}, 7},
    {{5490000}, 5},
    {{499999}, 1},
    {{}, 1},
    {{10000000, 9999999, 2000000}, 10},
  };
  for(row_t const& row : rows)
  {
    media_playlist_t playlist = playlist_of(row.durations.size());
    for(std::size_t i = 0; i != row.durations.size(); ++i)
      playlist.extinfs_[i].duration_ = row.durations[i];
    EXPECT_EQ(trov::hls::get_target_duration(playlist), row.target);
  }
}

TEST(hls_dateranges, events_become_planned_ranges)
{
  trov_test::hls_context_t holder;
  // The list is deliberately out of time order and mixes timescales: 5000 ticks at 1000 and 450000
  // ticks at 90000 are both 5 s, while 1 tick at 10 is 0.1 s. That makes the result depend on
  // rescaling, on sorting and on how ties are kept.
  std::vector<trov::emsg_t> const events = {
    event("urn:example:b", 1000, 5000, 2500, 2, {0x01, 0x02}),
    event(trov::nielsen_id3_scheme.scheme_id_uri, 1000, 1000, 0, 9),
    // Same start as the first: keeps its place after it.
    event("urn:example:c", 90000, 450000, UINT64_MAX, 3),
    event("urn:example:a", 10, 1, 1, 1),
    // Beyond 32 bits before rescaling.
    event("urn:example:d", 1, 0x100000000ull, UINT64_MAX, 4),
  };
  // The third argument is the timescale of the resulting times and durations. At 48000 the 5 s
  // starts become 240000, the 0.1 s start becomes 4800 and the duration of 2500 ms becomes 120000.
  std::vector<ext_x_daterange_t> const ranges =
    trov::hls::get_dateranges(holder.context, events, 48000, {});
  // Five events give four ranges, because the one with the Nielsen ID3 scheme yields none. The
  // assertion also has to stop the test here, since the lines below index up to ranges[3].
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0].id_, "1");
  EXPECT_EQ(ranges[0].class_, "urn:example:a");
  EXPECT_EQ(ranges[0].time_, 4800u);
  EXPECT_EQ(ranges[0].duration_, 4800);
  EXPECT_EQ(ranges[1].id_, "2");
  EXPECT_EQ(ranges[1].type_, trov::hls::daterange_planned);
  EXPECT_EQ(ranges[1].time_, 240000u);
  EXPECT_EQ(ranges[1].duration_, 120000);
  ASSERT_TRUE(ranges[1].message_data_.has_value());
  EXPECT_EQ(*ranges[1].message_data_, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(ranges[2].id_, "3");
  EXPECT_EQ(ranges[2].time_, 240000u);
  // UINT64_MAX means an unknown duration and must turn into -1 before any rescaling; multiplied by
  // a timescale it would come out as some arbitrary length.
  EXPECT_EQ(ranges[2].duration_, -1);
  // The start is 2^32 seconds. A 32-bit intermediate would cut it to 0 and sort the range first,
  // whereas the product with 48000 still fits in 64 bits.
  EXPECT_EQ(ranges[3].time_, 0x100000000ull * 48000);

  // Rescaling divides by the event's timescale, so zero cannot be converted. The event is refused
  // with TROV_415 as unsupported input, and unlike an unreadable cue it is not passed over.
  std::string const text = trov_test::failure_text(
    [&] {
      trov::hls::get_dateranges(holder.context, {event("urn:example:x", 0, 1, 1, 1)}, 1000, {});
    },
    TROV_415);
  EXPECT_NE(text.find("Event message without timescale"), std::string::npos) << text;
}

TEST(hls_dateranges, scte35_events_go_to_the_scte35_mapping)
{
  trov_test::hls_context_t holder;
  // The last argument is the break duration on the 90 kHz clock of SCTE-35: 900000 ticks are 10 s,
  // the same length as the 10000 ticks at timescale 1000 of the event that carries it.
  std::vector<uint8_t> const section = trov::scte::make_splice_insert(holder.context, 7, true, 900000);
  for(char const* scheme : {"urn:scte:scte35:2013:bin", "urn:scte:scte35:2014:bin"})
  {
    std::vector<ext_x_daterange_t> const ranges = trov::hls::get_dateranges(
      holder.context, {event(scheme, 1000, 0, 10000, 1, section)}, 1000, {});
    // One splice_insert with a duration gives two ranges, the start at 0 and the return at 0 +
    // 10000. The ID is the splice event ID 7, not the message's id 1, the class stays empty, and
    // the section is kept byte for byte.
    ASSERT_EQ(ranges.size(), 2u) << scheme;
    EXPECT_EQ(ranges[0].id_, "7");
    EXPECT_EQ(ranges[0].class_, "");
    EXPECT_EQ(*ranges[0].scte35_out_, section);
    EXPECT_EQ(ranges[1].time_, 10000u);
  }
  // A cue that cannot be read is left out; the other events still count.
  for(char const* scheme : {"urn:scte:scte35:2013:bin", "urn:scte:scte35:2013:xml",
                            "urn:scte:scte35:2014:xml+bin"})
  {
    // The first event has no message data, so neither the binary nor the XML form can be parsed.
    // Only the second event's range, with ID 2, may remain; one bad cue must not fail the whole
    // playlist.
    std::vector<ext_x_daterange_t> const ranges = trov::hls::get_dateranges(
      holder.context, {event(scheme, 1000, 0, 0, 1), event("urn:example:x", 1000, 5, 1, 2)},
      1000, {});
    ASSERT_EQ(ranges.size(), 1u) << scheme;
    EXPECT_EQ(ranges[0].id_, "2");
  }
  // Scheme matching is case-sensitive and needs the full URI, so neither an upper-case spelling
  // nor the bare prefix without its ":bin" ending counts.
  EXPECT_FALSE(trov::scte::is_scte35_scheme("URN:SCTE:SCTE35:2013:BIN"));
  EXPECT_FALSE(trov::scte::is_scte35_scheme("urn:scte:scte35:2013"));
}

TEST(hls_dateranges, ranges_land_on_the_segment_they_start_in)
{
  // Three 2-second segments from 10 s at timescale 1000; a video track has
  // no slack.
  trov::fragment_timeline_t const timeline({10000, 12000, 14000, 16000}, 1000);
  trov::trak_t const video = trov_test::make_record({"vide", "und", "avc1"}).trak_;

  // The times probe the edges of the timeline: a lies before it, b on its first tick, c on the
  // last tick of the first segment, d on the first tick of the second, e exactly on the end and f
  // beyond it.
  std::vector<ext_x_daterange_t> const ranges = {
    range(9000, -1, "a"), range(10000, 1234, "b"), range(11999, -1, "c"),
    range(12000, -1, "d"), range(16000, -1, "e"), range(20000, -1, "f")};

  struct row_t
  {
    bool include_earlier;
    bool attach_trailing;
    bool endlist;
    // What the three timeline segments are expected to hold, in the notation of placement(); the
    // playlist's extra leading segment is not part of it.
    char const* placed;
    // How many ranges end up on the playlist itself instead of on a segment.
    std::size_t earlier;
  };
  // Segments include their start and exclude their end: 11999 is still in the first, 12000 already
  // in the second. Range a goes to the playlist only with include_earlier. Ranges e and f go to
  // the last segment only when attach_trailing is set and the playlist has ended; a live playlist
  // may still gain the segment they belong to.
  row_t const rows[] = {
    {false, false, false, "bc|d|", 0},
    {true, false, false, "bc|d|", 1},
    {false, true, false, "bc|d|", 0},
    {false, true, true, "bc|d|ef", 0},
  };
  for(row_t const& row : rows)
  {
    // Four playlist segments against three in the timeline, attached from index 1. Segment 0 has
    // to stay empty, which is why the expected text begins with a bar.
    media_playlist_t playlist = playlist_of(4);
    playlist.endlist_ = row.endlist;
    trov::hls::add_dateranges(playlist, 1, timeline, video, ranges, row.include_earlier,
                              row.attach_trailing);
    EXPECT_EQ(placement(playlist), std::string("|") + row.placed);
    EXPECT_EQ(playlist.dateranges_.size(), row.earlier);
  }

  // Placed ranges are in microseconds, durations in whole 100 microseconds.
  media_playlist_t playlist = playlist_of(3);
  // At 3000000 ticks per second a microsecond is three ticks, so neither value converts evenly.
  // 1500001 / 3 gives 500000 after dropping the fraction; 1234567 / 3 gives 411522, which is then
  // cut to 411500.
  trov::fragment_timeline_t const fine({0, 3000000}, 3000000);
  ext_x_daterange_t odd = range(1500001, 1234567, "x");
  trov::hls::add_dateranges(playlist, 2, fine, video, {odd}, false, false);
  ASSERT_EQ(playlist.extinfs_[2].dateranges_.size(), 1u);
  EXPECT_EQ(playlist.extinfs_[2].dateranges_[0].time_, 500000u);
  EXPECT_EQ(playlist.extinfs_[2].dateranges_[0].duration_, 411500);

  // Three timeline segments from index 0 need three playlist segments, but there are two. The
  // check insists on an exact fit, so a caller has to append the segments before it attaches
  // ranges.
  media_playlist_t wrong = playlist_of(2);
  trov_test::expect_check(
    [&] { trov::hls::add_dateranges(wrong, 0, timeline, video, ranges, false, false); },
    TROV_500, "playlist.extinfs_.size() == index + fragment_timeline.size()",
    "trov::hls::add_dateranges");
}

TEST(hls_dateranges, audio_ranges_get_one_frame_of_slack)
{
  // AAC at 48 kHz: 1024-tick (21.3 ms) frames; 2-second segments.
  trov::smil_switch_t audio = trov_test::make_record({"soun", "en", "mp4a"});
  // The slack is one audio frame, so the track's timescale has to agree with the timeline's; at
  // 48000 a frame is 1024 ticks.
  audio.trak_.mdia_.mdhd_.timescale_ = 48000;
  trov::fragment_timeline_t const timeline({0, 96000, 192000}, 48000);
  // 2 ms before the end of the first segment, and one frame plus one tick
  // before it.
  std::vector<ext_x_daterange_t> const ranges = {range(96000 - 96, -1, "a"),
                                                 range(96000 - 1025, -1, "b")};
  // The ranges above are listed latest first: a starts at 95904 and b at 94975. Sorting puts b in
  // front, the time order in which get_dateranges also returns its result.
  std::vector<ext_x_daterange_t> sorted = ranges;
  std::stable_sort(sorted.begin(), sorted.end());

  media_playlist_t playlist = playlist_of(2);
  trov::hls::add_dateranges(playlist, 0, timeline, audio.trak_, sorted, false, false);
  // Range a starts 96 ticks before the boundary at 96000, within the 1024 ticks of slack, and
  // moves to the second segment. Range b starts 1025 ticks before it, one too many, and stays. The
  // video track below has no slack and keeps both in the first.
  EXPECT_EQ(placement(playlist), "b|a");

  trov::trak_t const video = trov_test::make_record({"vide", "und", "avc1"}).trak_;
  media_playlist_t on_video = playlist_of(2);
  trov::hls::add_dateranges(on_video, 0, timeline, video, sorted, false, false);
  EXPECT_EQ(placement(on_video), "ba|");
}

TEST(hls_dateranges, tag_text)
{
  uint64_t const t = 1700000000000000ull; // 2023-11-14T22:13:20Z
  struct row_t
  {
    char const* label;
    uint32_t type;
    int64_t duration;
    char const* text;
  };
  // For daterange_end the time is the end of the range, so the start is derived: 22:13:20 less 1.5
  // s is 22:13:18.500000. Without a duration there is nothing to derive it from and START-DATE is
  // left out. Dates carry six decimals only when the second is not whole, and durations drop
  // trailing zeros, so 2002000 prints as 2.002.
  row_t const rows[] = {
    {"planned", trov::hls::daterange_planned, 30000000,
     "#EXT-X-DATERANGE:ID=\"7\",CLASS=\"urn:x\",START-DATE=\"2023-11-14T22:13:20Z\","
     "PLANNED-DURATION=30"},
    // An event without duration: START-DATE and no PLANNED-DURATION.
    {"planned without duration", trov::hls::daterange_planned, -1,
     "#EXT-X-DATERANGE:ID=\"7\",CLASS=\"urn:x\",START-DATE=\"2023-11-14T22:13:20Z\""},
    {"end", trov::hls::daterange_end, 1500000,
     "#EXT-X-DATERANGE:ID=\"7\",CLASS=\"urn:x\",START-DATE=\"2023-11-14T22:13:18.500000Z\","
     "END-DATE=\"2023-11-14T22:13:20Z\",DURATION=1.5"},
    {"end without duration", trov::hls::daterange_end, -1,
     "#EXT-X-DATERANGE:ID=\"7\",CLASS=\"urn:x\",END-DATE=\"2023-11-14T22:13:20Z\""},
    {"actual", trov::hls::daterange_actual, 2002000,
     "#EXT-X-DATERANGE:ID=\"7\",CLASS=\"urn:x\",START-DATE=\"2023-11-14T22:13:20Z\","
     "DURATION=2.002"},
    {"actual without duration", trov::hls::daterange_actual, -1,
     "#EXT-X-DATERANGE:ID=\"7\",CLASS=\"urn:x\""},
  };
  for(row_t const& row : rows)
  {
    ext_x_daterange_t d = range(t, row.duration, "7");
    d.class_ = "urn:x";
    d.type_ = row.type;
    EXPECT_EQ(trov::hls::write_daterange(d), row.text) << row.label;
  }

  // Payloads: SCTE-35 in upper-case hexadecimal, message data in Base64.
  ext_x_daterange_t d = range(t, -1, "9");
  d.scte35_cmd_ = std::vector<uint8_t>{0xfc, 0x30, 0x0a};
  d.scte35_out_ = std::vector<uint8_t>{0xab};
  // A payload that is present but empty differs from one that is absent: it still writes its
  // attribute, as a bare "0x". The class was never set, and there the attribute disappears.
  d.scte35_in_ = std::vector<uint8_t>{};
  d.message_data_ = std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(trov::hls::write_daterange(d),
            "#EXT-X-DATERANGE:ID=\"9\",START-DATE=\"2023-11-14T22:13:20Z\","
            "SCTE35-CMD=0xFC300A,SCTE35-OUT=0xAB,SCTE35-IN=0x,X-MESSAGE-DATA=\"aGVsbG8=\"");
}

TEST(hls_dateranges, attribute_values_stay_inside_their_quotes)
{
  // RFC 8216 4.2: a quoted-string holds no double quote, CR or LF; a CLASS
  // from an event's scheme must not end its value or start a new line.
  struct row_t
  {
    char const* id;
    char const* cls;
    char const* attribute;
  };
  // Each row plants one forbidden character: a double quote, a line feed, a carriage return. A
  // quoted-string has no escape for them, so the writer must refuse the range; the line feed would
  // otherwise turn the rest of the scheme into a playlist tag of its own.
  row_t const rows[] = {{"1", "urn:a\"b", "CLASS"},
                        {"1", "urn:a\n#EXT-X-ENDLIST", "CLASS"},
                        {"1\r", "urn:a", "ID"}};
  for(row_t const& row : rows)
  {
    ext_x_daterange_t d = range(0, -1, row.id);
    d.class_ = row.cls;
    trov_test::expect_failure([&] { trov::hls::write_daterange(d); }, TROV_415,
                               std::string("Invalid character in ") + row.attribute +
                                 " of EXT-X-DATERANGE");
  }
}

} // namespace

namespace {

// What a player's playlist parser (m3u8-parser) reads of the date ranges
// of a 60-second presentation of 10-second segments printed by the
// media-playlist writer: one line per range (tags of one ID merge into one
// range), and the cue tags of each segment.
struct parsed_ranges_t
{
  // Each line reads "id start end duration", with "-" for a missing value, followed by the SCTE-35
  // attributes that are present.
  std::vector<std::string> ranges;
  // Each entry is "cueOut/cueIn". A "-" means the cue is absent and an empty text means it is
  // present without a value, so "-/" is a segment with only a CUE-IN.
  std::vector<std::string> cues;
};

// Runs the whole path from events to a player's view: get_dateranges, add_dateranges, the playlist
// writer, a file, the parser under node, and its JSON result. The types go to get_dateranges
// unchanged; an empty set means that no type was chosen.
parsed_ranges_t parse_playlist_ranges(std::vector<trov::emsg_t> const& events,
                                      std::set<uint32_t> const& types)
{
  trov_test::hls_context_t holder;
  media_playlist_t playlist = playlist_of(6);
  for(auto& segment : playlist.extinfs_)
  {
    segment.duration_ = 10000000;
    segment.uri_ = "s.ts";
  }
  // A playlist with date ranges gives its segments' wall-clock times.
  playlist.extinfs_[0].program_date_time_ = 0;
  playlist.version_ = 7;
  playlist.target_duration_ = 10;
  playlist.endlist_ = true;
  // Seven boundaries make six segments, the number that add_dateranges requires for this playlist
  // at index 0. Their 10000 ticks at timescale 1000 match the 10000000 microseconds set on each
  // segment.
  trov::fragment_timeline_t const timeline({0, 10000, 20000, 30000, 40000, 50000, 60000}, 1000);
  trov::trak_t const video = trov_test::make_record({"vide", "und", "avc1"}).trak_;
  trov::hls::add_dateranges(playlist, 0, timeline, video,
                            trov::hls::get_dateranges(holder.context, events, 1000, types),
                            false, true);
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    // The inner block ends the writer's life before the chain is flattened, so nothing is still
    // being written when the text is read.
    trov::bucket_writer writer(buckets.get(), 0);
    trov::hls::write_media_playlist_text(writer, playlist, "test");
  }
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(buckets.get());
  std::string const text(bytes.begin(), bytes.end());

  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("playlist.m3u8", text);
  boost::property_tree::ptree const result = trov_test::parse_json(trov_test::run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/m3u8_parse.mjs' '" + file + "'"));
  // The parser reports tags it finds malformed or inconsistent as warnings, so an empty list is
  // part of the result. On failure the playlist itself is printed.
  EXPECT_EQ(result.get_child("warnings").size(), 0u) << text;

  parsed_ranges_t parsed;
  for(auto const& d : result.get_child("manifest.dateRanges"))
  {
    auto const& r = d.second;
    // The planned duration is preferred and the actual one is the fallback, so one column serves
    // both kinds of range.
    std::string line = r.get<std::string>("id") + " " + r.get<std::string>("startDate", "-") +
                       " " + r.get<std::string>("endDate", "-") + " " +
                       r.get<std::string>("plannedDuration", r.get<std::string>("duration", "-"));
    for(char const* key : {"scte35Out", "scte35In", "scte35Cmd"})
    {
      if(r.get_optional<std::string>(key))
        line += std::string(" ") + key + "=" + r.get<std::string>(key);
    }
    parsed.ranges.push_back(line);
  }
  for(auto const& segment : result.get_child("manifest.segments"))
  {
    parsed.cues.push_back(segment.second.get<std::string>("cueOut", "-") + "/" +
                          segment.second.get<std::string>("cueIn", "-"));
  }
  return parsed;
}

std::string hex(std::vector<uint8_t> const& bytes) { return "0x" + trov::encode(bytes); }

TEST(hls_dateranges, scte35_ranges_read_back_by_a_player_parser)
{
  // Both node and the installed m3u8-parser package are needed. A missing package shows as an
  // empty package.json text, and the test is then skipped, not failed.
  if(!trov_test::have_program("node") ||
     trov_test::read_text_file(std::string(QUILLON_TEST_TOOLS_DIR) +
                               "/node_modules/m3u8-parser/package.json").empty())
    QUILLON_SKIP_WITHOUT_PEER("no node or m3u8-parser (run scripts/setup-node-tools)");
  trov_test::hls_context_t holder;

  // Without a type set: splice_insert 7 out at 10 s for 30 s (auto
  // return), back in at 40 s.
  std::vector<uint8_t> const out = trov::scte::make_splice_insert(holder.context, 7, true, 2700000);
  std::vector<uint8_t> const in = trov::scte::make_splice_insert(holder.context, 7, false, 0);
  // Both events carry splice event ID 7, so their tags must merge into a single range although the
  // message ids, 1 and 4, and the schemes differ.
  parsed_ranges_t const inserts = parse_playlist_ranges(
    {event("urn:scte:scte35:2013:bin", 1000, 10000, 30000, 1, out),
     event("urn:scte:scte35:2014:bin", 1000, 40000, UINT64_MAX, 4, in)},
    {});
  EXPECT_EQ(inserts.ranges,
            (std::vector<std::string>{"7 1970-01-01T00:00:10.000Z 1970-01-01T00:00:40.000Z 30 "
                                      "scte35Out=" + hex(out) + " scte35In=" + hex(in)}));
  // CUE-OUT on the 10 s segment; CUE-IN (the auto return, then the
  // return) on the 40 s one.
  EXPECT_EQ(inserts.cues, (std::vector<std::string>{"-/-", "30/-", "-/-", "-/-", "-/", "-/-"}));

  // With the Break types: a segmentation Break Start / Break End pair
  // (id 9) at 20 and 30 s, in the XML form; splice_inserts mark nothing.
  auto descriptor = [](char const* type) {
    std::string const xml =
      std::string("<Signal xmlns=\"http://www.scte.org/schemas/35/2016\"><SpliceInfoSection>"
                  "<TimeSignal/><SegmentationDescriptor segmentationEventId=\"9\" "
                  "segmentationTypeId=\"") + type + "\"/></SpliceInfoSection></Signal>";
    // The second character of the type tells the two apart: "34" is placed at 20 s and "35" at 30
    // s. Neither event has a duration.
    return event("urn:scte:scte35:2013:xml", 1000, type[1] == '4' ? 20000 : 30000,
                 UINT64_MAX, 2, std::vector<uint8_t>(xml.begin(), xml.end()));
  };
  trov::emsg_t const start = descriptor("34");
  trov::emsg_t const end = descriptor("35");
  // The set is in hexadecimal and the XML in decimal: 0x22 is 34 and 0x23 is 35. With a set given,
  // the splice_insert at 10 s must leave no trace in the result.
  parsed_ranges_t const breaks = parse_playlist_ranges(
    {event("urn:scte:scte35:2013:bin", 1000, 10000, 30000, 1, out), start, end}, {0x22, 0x23});
  // The duration of 10 is the distance from 20 s to 30 s, as neither event states one. The tags
  // carry binary sections, so the expected payloads are the XML signals passed through
  // emsg_to_bin.
  EXPECT_EQ(breaks.ranges,
            (std::vector<std::string>{
              "9 1970-01-01T00:00:20.000Z 1970-01-01T00:00:30.000Z 10 scte35Out=" +
              hex(trov::scte::emsg_to_bin(holder.context, start)) + " scte35In=" +
              hex(trov::scte::emsg_to_bin(holder.context, end))}));
  // CUE-IN on the 30 s segment (the parser takes a CUE-OUT without a
  // duration for no cue).
  EXPECT_EQ(breaks.cues, (std::vector<std::string>{"-/-", "-/-", "-/-", "-/", "-/-", "-/-"}));
}

} // namespace
