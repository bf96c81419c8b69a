// The status documents of a publishing point (state, archive, statistics)
// as a monitoring client reads them: their frame and element forms, the
// archive's ranges against the `fragments` rows ingest stored, the rounding
// of ticks to microseconds, and the answer of an archive with nothing in
// it. Each document passes xmllint.
#include "live/admin/output_pubpoint.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/output_buckets.h"
#include "live/read/client_manifest_db.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "xml/mp4_xml_writer.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_status_document.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::ingest_media_t;
using trov_test::pubpoint_dir_t;
using trov_test::text_of;
using request_t = trov_test::ingest_request_t;
using writer_t = trov_result (*)(mp4_process_context_t&, trov::ism_t&);

// The times the buckets carry count in microseconds, so an answer that lives for one second
// expires this many units after its last change.
constexpr uint64_t one_second_us = 1000000;

using range_t = trov_test::archive_range_t;
using trov_test::archive_ranges;

// Renders the ranges alone, with no document around them. The writer collects its output in the
// builder's buckets, and flattening those gives the exact bytes, so a comparison with the result
// also pins line breaks and spacing.
std::string render_ranges(trov::fragment_timeline_t const& timeline)
{
  trov::xml_text_builder_t builder;
  trov::write_archive_ranges(builder.writer_, timeline);
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(bytes.begin(), bytes.end());
}

// Each pair holds the time and the duration of one fragment, both in ticks of `timescale`. The
// fragments are added in the order given, and the cases below list them by rising time.
trov::fragment_timeline_t timeline_of(uint32_t timescale,
                                      std::vector<std::pair<uint64_t, uint64_t>> const& fragments)
{
  trov::fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  for(auto const& fragment : fragments)
    timeline.add(fragment.first, fragment.second);
  return timeline;
}

// The line break belongs to the front of the element. Two ranges are therefore two of these
// strings in a row, and a timeline without fragments is expected to give an empty string.
std::string c_element(std::string const& start, std::string const& end)
{
  return "\n<c start=\"" + start + "\" end=\"" + end + "\" />";
}

TEST(write_archive_ranges, joins_contiguous_runs_and_splits_at_gaps)
{
  // 1700000000 seconds after 1970 is 2023-11-14T22:13:20Z; at 90000 ticks a second that makes
  // 153000000000000 ticks, far more than 32 bits hold. The cast has to come before the
  // multiplication, as the product would overflow a 32-bit int.
  uint64_t const at_2023 = uint64_t(1700000000) * 90000;
  // Fragments join when the end of one equals the start of the next, whatever their durations:
  // 4000 + 1500 meets the fragment at 5500, and that run ends at 7500 ticks, 7.5 s. Start and end
  // are each rounded to the nearest microsecond: at 2000000 ticks a second, tick 1 is 0.5 us and
  // gives 1, tick 3 is 1.5 us and gives 2. A fraction has six digits and is left out when it is
  // zero.
  struct case_t
  {
    char const* name;
    trov::fragment_timeline_t timeline;
    std::string expected;
  } const cases[] = {
    {"no fragments", timeline_of(1000, {}), ""},
    {"two fragments of 2 s", timeline_of(1000, {{0, 2000}, {2000, 2000}}),
     c_element("1970-01-01T00:00:00Z", "1970-01-01T00:00:04Z")},
    {"runs of different durations meet",
     timeline_of(1000, {{0, 2000}, {2000, 2000}, {4000, 1500}, {5500, 2000}}),
     c_element("1970-01-01T00:00:00Z", "1970-01-01T00:00:07.500000Z")},
    {"a missing fragment between two", timeline_of(1000, {{0, 2000}, {4000, 2000}}),
     c_element("1970-01-01T00:00:00Z", "1970-01-01T00:00:02Z") +
       c_element("1970-01-01T00:00:04Z", "1970-01-01T00:00:06Z")},
    {"1 tick at 90000 is 11 us", timeline_of(90000, {{0, 1}}),
     c_element("1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000011Z")},
    {"half a microsecond rounds up", timeline_of(2000000, {{1, 2}}),
     c_element("1970-01-01T00:00:00.000001Z", "1970-01-01T00:00:00.000002Z")},
    {"beyond 32 bits", timeline_of(90000, {{at_2023 + 1, 90000}}),
     c_element("2023-11-14T22:13:20.000011Z", "2023-11-14T22:13:21.000011Z")},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_ranges(c.timeline), c.expected);
  }
}

TEST(write_archive_ranges, rounding_agrees_with_128_bit_reference)
{
  // At 0xffffffff ticks a second one tick is far less than a microsecond, so start and end can
  // round to the same text. The range must be written all the same.
  uint32_t const timescales[] = {1, 1000, 44100, 48000, 90000, 10000000, 0xffffffffu};
  // The values lie on both sides of the 32-bit limit. The largest one at timescale 1 comes to
  // about 1.76e19 microseconds, just below the unsigned 64-bit limit of about 1.84e19, so a much
  // larger time would no longer fit the result.
  uint64_t const times[] = {0,           1,          0xffffffffull, 0x100000000ull,
                            1ull << 40, (1ull << 44) + 12345};
  for(uint32_t timescale : timescales)
  {
    for(uint64_t time : times)
    {
      SCOPED_TRACE(std::to_string(time) + "/" + std::to_string(timescale));
      // The end is rounded from its own tick, not built from the rounded start plus a rounded
      // duration. At 44100, tick 1 is 22.68 us and gives 23, while tick 2 is 45.35 us and gives
      // 45; adding two rounded values would give 46.
      std::string const expected =
        c_element(trov::to_iso8601(trov_test::reference_microseconds(time, timescale)),
                  trov::to_iso8601(trov_test::reference_microseconds(time + 1, timescale)));
      EXPECT_EQ(render_ranges(timeline_of(timescale, {{time, 1}})), expected);
    }
  }
}

// The response of one status request against the publishing point.
struct status_answer_t
{
  trov_result result = TROV_OK;
  std::string body;
  std::string content_type;
  uint64_t last_modified = 0;
  uint64_t expires = 0;
};

// Calls a status writer directly, without a server, and copies what it left in the request's
// buckets. The request ends with this function, so the answer must own its strings. An exception
// of the writer passes through, which is why the test of an unreadable point calls the writer
// itself.
status_answer_t run_writer(writer_t writer, std::string const& isml, trov::ism_t& ism,
                           uint64_t begin = mp4_options_time_unset)
{
  request_t request(isml, "");
  request.context.options_->begin = begin;
  status_answer_t answer;
  answer.result = writer(request.context, ism);
  buckets_t* const buckets = request.context.buckets_;
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(buckets);
  answer.body.assign(bytes.begin(), bytes.end());
  answer.content_type = buckets->content_type_;
  answer.last_modified = buckets->last_modified_;
  answer.expires = buckets->expires_;
  return answer;
}

void expect_xmllint_passes(std::string const& body)
{
  // A machine without xmllint only notes that it is missing; the checks on the text and the parsed
  // document still run there.
  if(!trov_test::have_program("xmllint"))
  {
    trov_test::note_missing_peer("xmllint is not installed");
    return;
  }
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file("status.xml", body);
  std::string output;
  EXPECT_TRUE(trov_test::run_capturing("xmllint --noout '" + path + "'", output))
    << output << "\n" << body;
}

// name -> content of the head's meta elements, in order.
std::vector<std::pair<std::string, std::string>> metas_of(ptree const& document)
{
  std::vector<std::pair<std::string, std::string>> metas;
  // The parser keeps attributes as a child named `<xmlattr>`, and the head may hold other elements
  // too, so the children are picked by name. A document without a head makes get_child throw,
  // which fails the test.
  for(auto const& child : document.get_child("smil.head"))
  {
    if(child.first == "meta")
      metas.emplace_back(child.second.get<std::string>("<xmlattr>.name"),
                         child.second.get<std::string>("<xmlattr>.content"));
  }
  return metas;
}

// The frame every document shares: text/xml, one second of life, the
// declaration and comment, the smil namespace, "updated" first, and meta
// and param elements never written as empty-element tags.
void expect_status_frame(status_answer_t const& answer)
{
  EXPECT_EQ(answer.content_type, "text/xml");
  EXPECT_NE(answer.last_modified, 0u);
  EXPECT_EQ(answer.expires, answer.last_modified + one_second_us);
  EXPECT_TRUE(trov_test::starts_with(answer.body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                  "<!-- Created with "));
  EXPECT_TRUE(trov_test::ends_with(answer.body, "</smil>\n"));
  EXPECT_NE(answer.body.find("<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">"),
            std::string::npos);
  EXPECT_EQ(answer.body.find("<meta />"), std::string::npos);
  for(char const* element : {"meta", "param"})
  {
    std::string const open = std::string("<") + element;
    // Looks at each opening tag in the raw text, since a parser reports `<meta ... />` and `<meta
    // ...></meta>` alike. The character before the closing `>` must not be a slash, and a line
    // break must follow the `>`.
    for(std::size_t at = answer.body.find(open); at != std::string::npos;
        at = answer.body.find(open, at + 1))
    {
      std::size_t const close = answer.body.find('>', at);
      EXPECT_NE(answer.body[close - 1], '/') << answer.body.substr(at, close - at);
      EXPECT_EQ(answer.body.compare(close, 2, ">\n"), 0);
    }
  }
  expect_xmllint_passes(answer.body);
  ptree const document = trov_test::parse_status_document(answer.body);
  auto const metas = metas_of(document);
  // Taking the front of an empty list is undefined, so the check has to stop here when there is no
  // meta. The ASSERT leaves only this helper; the calling test goes on.
  ASSERT_FALSE(metas.empty());
  EXPECT_EQ(metas.front().first, "updated");
  // The time in the document and the one in the buckets must be the same value. Two separate
  // readings of the clock could differ by some microseconds and would fail here.
  EXPECT_EQ(metas.front().second, trov::to_iso8601(answer.last_modified));
}

TEST(output_pubpoint_state, new_point_has_updated_and_idle_only)
{
  pubpoint_dir_t dir;
  trov::ism_t ism(dir.url_of("live.isml"));
  status_answer_t const answer = run_writer(trov::output_pubpoint_state, dir.isml(), ism);
  EXPECT_EQ(answer.result, TROV_OK);
  expect_status_frame(answer);
  ptree const document = trov_test::parse_status_document(answer.body);
  auto const metas = metas_of(document);
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[1].first, "state");
  EXPECT_EQ(metas[1].second, "idle");
  // A state document has no body element at all, unlike the archive and the statistics of an idle
  // point, which carry an empty one.
  EXPECT_EQ(document.get_child("smil").count("body"), 0u);
  // Exactly this form: attributes on their own lines, a separate end tag.
  EXPECT_NE(answer.body.find("  <meta\n"
                             "      name=\"state\"\n"
                             "      content=\"idle\">\n"
                             "    </meta>\n"
                             "  </head>\n"),
            std::string::npos)
    << answer.body;
}

TEST(output_pubpoint_state, unreadable_point_is_503_without_a_document)
{
  pubpoint_dir_t dir;
  // Fills the place of the database with bytes that are no database, so the state can be neither
  // read nor taken for idle.
  std::ofstream(dir.database()) << std::string(8192, 'x');
  trov::ism_t ism(dir.url_of("live.isml"));
  request_t request(dir.isml(), "state");
  trov_test::expect_failure_containing(
    [&] { trov::output_pubpoint_state(request.context, ism); }, TROV_503,
    "Publishing point state unknown: ");
  // The state has to be read before the first part of the document is put out; otherwise the error
  // answer would carry the start of a status document.
  EXPECT_TRUE(trov::buckets_flatten_to_vector(request.context.buckets_).empty());
}

struct output_pubpoint_ingested : ::testing::Test
{
  static void SetUpTestSuite() { trov::register_client_manifest_db(); }

  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    dir_.ingest("Streams(cam)", text_of(ingest_media_t::get().bytes("fmp4")));
    // The manifest is read after the ingest, because it has to list the tracks that the ingest
    // added to it.
    ism_ = dir_.manifest();
  }

  status_answer_t archive(uint64_t begin = mp4_options_time_unset)
  {
    return run_writer(trov::output_pubpoint_archive, dir_.isml(), *ism_, begin);
  }

  // The stored fragments of a track as the archive must list them: runs
  // joined where one ends at the next's start, in ISO 8601.
  std::vector<range_t> stored_ranges(uint32_t track_id)
  {
    // Goes to the database directly, so the expected ranges do not depend on the archive writer.
    // The order by time matters, since runs are joined between neighbours.
    trov::db_t db(dir_.url_of("live.db3"), 0);
    trov::db_statement_t select(db, "select f.time, f.duration, s.timescale from fragments f "
                                    "join streams s on s.id=f.stream_id "
                                    "where s.track_id=? order by f.time");
    select << track_id;
    std::vector<std::pair<uint64_t, uint64_t>> fragments;
    // Stays 1 when the track has no rows, so that the conversion is not handed a timescale of 0.
    uint64_t timescale = 1;
    while(select.step())
    {
      uint64_t time = 0;
      uint64_t duration = 0;
      int64_t scale = 0;
      select >> time >> duration >> scale;
      timescale = static_cast<uint64_t>(scale);
      fragments.emplace_back(time, duration);
    }
    return trov_test::expected_ranges(fragments, timescale);
  }

  pubpoint_dir_t dir_;
  std::unique_ptr<trov::ism_t> ism_;
};

TEST_F(output_pubpoint_ingested, archive_lists_the_stored_fragments)
{
  status_answer_t const answer = archive();
  EXPECT_EQ(answer.result, TROV_OK);
  expect_status_frame(answer);
  auto const tracks = archive_ranges(answer.body);
  ASSERT_EQ(tracks.size(), 2u);
  for(auto const& track : tracks)
  {
    SCOPED_TRACE(track.first);
    // The count is checked on its own because the comparison below would also hold if ingest had
    // lost a fragment: both sides would then show the same two ranges.
    EXPECT_EQ(track.second.size(), 1u);
    EXPECT_EQ(track.second, stored_ranges(track.first));
  }
  ptree const document = trov_test::parse_status_document(answer.body);
  std::vector<std::string> elements;
  for(auto const& element : document.get_child("smil.body"))
  {
    elements.push_back(element.first);
    EXPECT_EQ(element.second.get<std::string>("<xmlattr>.src"), "cam.ismv");
    // The encoder's video entry declares no bitrate; its AAC entry does.
    EXPECT_EQ(element.second.get<uint32_t>("<xmlattr>.systemBitrate"),
              element.first == "audio" ? 64000u : 0u);
  }
  EXPECT_EQ(elements, (std::vector<std::string>{"video", "audio"}));
}

TEST_F(output_pubpoint_ingested, archive_without_begin_is_archive_from_0)
{
  std::string const unset = archive().body;
  std::string const zero = archive(0).body;
  // The documents differ only in their "updated" time.
  EXPECT_EQ(archive_ranges(unset), archive_ranges(zero));
  // Without this check two archives that are both empty would pass as equal.
  EXPECT_FALSE(archive_ranges(unset).empty());
}

TEST_F(output_pubpoint_ingested, missing_fragment_gives_two_ranges)
{
  {
    auto db = dir_.open_database();
    // Offset 1 takes the second fragment of track 1 by time. Removing the first or the last would
    // only shorten the range; a gap needs a fragment left on either side.
    trov::db_statement_t(*db, "delete from fragments where id in (select f.id from fragments f "
                              "join streams s on s.id=f.stream_id where s.track_id=1 "
                              "order by f.time limit 1 offset 1)")
      .execute();
  }
  auto const tracks = archive_ranges(archive().body);
  ASSERT_EQ(tracks.count(1), 1u);
  EXPECT_EQ(tracks.at(1).size(), 2u);
  EXPECT_EQ(tracks.at(1), stored_ranges(1));
  EXPECT_EQ(tracks.at(2).size(), 1u);
}

// Nothing archived is still a whole document, answered with TROV_204.
TEST_F(output_pubpoint_ingested, empty_archive_is_204_with_a_whole_document)
{
  // The cases run on one database, so the second starts with the fragments already gone. A stream
  // row without fragments still gives its element, with no ranges in it. Without stream rows there
  // is no element, although the manifest in `ism_` still lists both tracks.
  struct case_t
  {
    char const* name;
    char const* sql;
    std::size_t elements;
  } const cases[] = {
    {"tracks without fragments", "delete from fragments", 2},
    {"no streams", "delete from streams", 0},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The opened database is a temporary that lasts until the end of this statement, so the delete
    // is finished before the archive is read.
    trov::db_statement_t(*dir_.open_database(), c.sql).execute();
    status_answer_t const answer = archive();
    EXPECT_EQ(answer.result, TROV_204);
    expect_status_frame(answer);
    auto const tracks = archive_ranges(answer.body);
    EXPECT_EQ(tracks.size(), c.elements);
    for(auto const& track : tracks)
      EXPECT_TRUE(track.second.empty());
  }
}

TEST(output_pubpoint_archive, idle_or_trackless_point_is_204_with_empty_body)
{
  pubpoint_dir_t dir;
  trov::ism_t ism(dir.url_of("live.isml"));
  status_answer_t const answer = run_writer(trov::output_pubpoint_archive, dir.isml(), ism);
  EXPECT_EQ(answer.result, TROV_204);
  expect_status_frame(answer);
  // The empty part is the smil body element, not the response. The element has to be there, since
  // get_child throws when it is missing.
  EXPECT_TRUE(trov_test::parse_status_document(answer.body).get_child("smil.body").empty());
}

TEST_F(output_pubpoint_ingested, statistics_list_each_stream_row)
{
  // A row the manifest does not list is written as a generic media element.
  {
    auto db = dir_.open_database();
    // The row shares track id 1 with the video of cam.ismv, so a lookup by track id alone would
    // wrongly find it in the manifest. State 1 must come out as stopped, and 1500000 is an update
    // time of 1.5 s after 1970.
    trov::db_statement_t(*db, "insert into streams(name, state, duration, system_bitrate, "
                              "track_id, track_name, timescale, updated_at, expires_at) "
                              "values('other.ismv', 1, 7, 1000, 1, 'video', 1000, 1500000, 0)")
      .execute();
    trov::db_statement_t(*db, "insert into boxes(name, type, data) "
                              "select 'other.ismv', type, data from boxes where name='cam.ismv'")
      .execute();
  }
  status_answer_t const answer =
    run_writer(trov::output_pubpoint_statistics, dir_.isml(), *ism_);
  EXPECT_EQ(answer.result, TROV_OK);
  expect_status_frame(answer);

  trov::db_t db(dir_.url_of("live.db3"), 0);
  trov::db_statement_t rows(db, "select name, track_id, updated_at, duration from streams order by id");
  ptree const document = trov_test::parse_status_document(answer.body);
  // Elements and rows are walked side by side, in the order of the row ids. The ASSERT fails when
  // there are more elements than rows, and the last step after the loop fails when there are more
  // rows than elements.
  for(auto const& element : document.get_child("smil.body"))
  {
    ASSERT_TRUE(rows.step());
    std::string name;
    int64_t track_id = 0;
    uint64_t updated = 0;
    uint64_t duration = 0;
    rows >> name >> track_id >> updated >> duration;
    SCOPED_TRACE(name + " " + std::to_string(track_id));
    bool const listed = name == "cam.ismv";
    EXPECT_EQ(element.first, !listed ? "ref" : track_id == 1 ? "video" : "audio");
    EXPECT_EQ(element.second.get<std::string>("<xmlattr>.src"), name);
    std::vector<std::pair<std::string, std::string>> params;
    for(auto const& child : element.second)
    {
      if(child.first != "param")
        continue;
      EXPECT_EQ(child.second.get<std::string>("<xmlattr>.valueType"), "data");
      params.emplace_back(child.second.get<std::string>("<xmlattr>.name"),
                          child.second.get<std::string>("<xmlattr>.value"));
    }
    ASSERT_EQ(params.size(), 5u);
    // For the unlisted stream the id is 0 and the name is empty, although its row holds 1 and
    // 'video': both values come from the manifest. State, update time and duration still come from
    // the row, the duration as the plain stored number.
    EXPECT_EQ(params[0], (std::pair<std::string, std::string>(
                           "trackID", listed ? std::to_string(track_id) : "0")));
    EXPECT_EQ(params[1].first, "trackName");
    EXPECT_EQ(params[1].second, !listed ? "" : track_id == 1 ? "video" : "audio");
    EXPECT_EQ(params[2], (std::pair<std::string, std::string>(
                           "state", listed ? "started" : "stopped")));
    EXPECT_EQ(params[3], (std::pair<std::string, std::string>("updated", trov::to_iso8601(updated))));
    EXPECT_EQ(params[4], (std::pair<std::string, std::string>("duration", std::to_string(duration))));
  }
  EXPECT_FALSE(rows.step());
}

TEST(output_pubpoint_statistics, idle_point_has_an_empty_body)
{
  pubpoint_dir_t dir;
  trov::ism_t ism(dir.url_of("live.isml"));
  status_answer_t const answer = run_writer(trov::output_pubpoint_statistics, dir.isml(), ism);
  // An empty body is still a plain success here; only the archive answers it with TROV_204.
  EXPECT_EQ(answer.result, TROV_OK);
  expect_status_frame(answer);
  EXPECT_TRUE(trov_test::parse_status_document(answer.body).get_child("smil.body").empty());
}

} // namespace
