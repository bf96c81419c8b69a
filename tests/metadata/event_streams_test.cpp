// Event lists ordered without repeats, grouped into MPEG-DASH event
// streams, and written as EventStream elements that xmllint accepts and
// Python's XML reader reads back to the events, whatever bytes an event
// carries.

#include "metadata/event_streams.h"

#include "core/mp4_util.h"
#include "metadata/scte35_samples.h"
#include "mp4/scheme_id.h"
#include "xml/mp4_xml_writer.h"

#include "support/peers.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::emsg_t;
using bytes_t = std::vector<uint8_t>;

bytes_t bytes_of(std::string const& text) { return bytes_t(text.begin(), text.end()); }

// The default duration, UINT64_MAX, means unknown. The event's value is not a parameter, so a test
// that needs one sets it afterwards.
emsg_t event(std::string const& scheme, uint32_t id, uint64_t time, uint32_t timescale,
             uint64_t duration = UINT64_MAX, bytes_t const& data = {})
{
  emsg_t e;
  e.scheme_id_uri = scheme;
  e.id_ = id;
  e.presentation_time_ = time;
  e.timescale_ = timescale;
  e.event_duration_ = duration;
  e.message_data_ = data;
  return e;
}

TEST(sort_unique_emsgs, the_earliest_of_one_id_stays_in_time_order)
{
  // Six events go in and four come out. For urn:a, id 1 occurs at 12000/1000 = 12 s and at
  // 900000/90000 = 10 s, so the second is kept. Its id 2 occurs twice at 5 s, and the copy with
  // duration 0 wins over the one with unknown duration.
  std::vector<emsg_t> events = {
    event("urn:a", 1, 12000, 1000),         // a repeat of id 1, later
    event("urn:b", 1, 900000, 90000),       // another scheme: kept
    event("urn:a", 1, 900000, 90000),       // id 1 at 10 s
    event("urn:a", 2, 5000, 1000),          // id 2 at 5 s
    event("urn:a", 2, 450000, 90000, 0),    // the same time in 90 kHz, a duration
    event("urn:a", 3, 450000, 90000),       // 5 s, a third id
  };
  trov::sort_unique_emsgs(events);
  struct expected_t { char const* scheme_; uint32_t id_; uint64_t time_; uint32_t timescale_; };
  std::vector<expected_t> const expected = {
    // Equal times across timescales: the stored duration decides (0 before
    // unknown), then scheme and id.
    {"urn:a", 2, 450000, 90000},
    {"urn:a", 3, 450000, 90000},
    {"urn:a", 1, 900000, 90000},
    {"urn:b", 1, 900000, 90000},
  };
  ASSERT_EQ(events.size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].scheme_id_uri, expected[i].scheme_);
    EXPECT_EQ(events[i].id_, expected[i].id_);
    EXPECT_EQ(events[i].presentation_time_, expected[i].time_);
    // The timescale shows which copy of a repeated event survived: for id 2 both lie at 5 s, but
    // only the kept one counts in 90 kHz.
    EXPECT_EQ(events[i].timescale_, expected[i].timescale_);
  }
}

TEST(make_event_streams, one_stream_per_scheme_value_and_timescale)
{
  // The events are given out of order on purpose, with urn:b first and id 2 ahead of id 1, so the
  // expected order can't come from the input alone.
  std::vector<emsg_t> events = {
    event("urn:b", 1, 30, 1000, 5, {1}),
    event("urn:a", 2, 20, 1000),
    event("urn:a", 1, 10, 1000),
    event("urn:a", 3, 9000, 90000),
  };
  events.push_back(event("urn:a", 4, 40, 1000));
  events.back().value = "v";
  std::vector<trov::mpd::event_stream_t> const streams = trov::make_event_streams(events);
  // The call takes the events out of the caller's list, which must not be relied on afterwards.
  EXPECT_TRUE(events.empty());
  struct expected_t { char const* scheme_; char const* value_; uint32_t timescale_; std::vector<uint32_t> ids_; };
  // Streams are ordered by scheme, then value, then timescale: the 90000 stream with an empty
  // value precedes the 1000 stream with value "v". Event 3 gets a stream of its own because its
  // timescale differs from that of events 1 and 2.
  std::vector<expected_t> const expected = {
    {"urn:a", "", 1000, {1, 2}}, {"urn:a", "", 90000, {3}}, {"urn:a", "v", 1000, {4}},
    {"urn:b", "", 1000, {1}}};
  ASSERT_EQ(streams.size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(streams[i].scheme_id_uri_, expected[i].scheme_);
    EXPECT_EQ(streams[i].value_, expected[i].value_);
    EXPECT_EQ(streams[i].timescale_, expected[i].timescale_);
    EXPECT_EQ(streams[i].presentation_time_offset_, 0u);
    ASSERT_EQ(streams[i].events_.size(), expected[i].ids_.size());
    for(std::size_t j = 0; j != expected[i].ids_.size(); ++j)
      EXPECT_EQ(streams[i].events_[j].id_, expected[i].ids_[j]);
  }
  // The urn:b event was the first one given and ends up in the last stream. Its time, duration and
  // data must have moved with it.
  trov::mpd::event_t const& last = streams[3].events_[0];
  EXPECT_EQ(last.presentation_time_, 30u);
  EXPECT_EQ(last.duration_, 5u);
  EXPECT_EQ(last.message_data_, bytes_t{1});
}

// The streams written inside an MPD (default namespace `outer`, "" for a
// root in no namespace), as text.
std::string write_document(std::vector<trov::mpd::event_stream_t> const& streams,
                           std::string const& outer)
{
  trov::xml_text_builder_t builder;
  trov::indent_writer_t& writer = builder.writer_;
  writer.start_element(outer.empty() ? "Root" : "MPD");
  // The attribute has to be written before the start tag is closed. Without it the root is in no
  // namespace.
  if(!outer.empty())
    writer.write_attribute("xmlns", outer);
  writer.close_start_tag();
  // The namespace in scope is passed along, as the writer has to produce elements that read back
  // alike under either root.
  trov::write_event_stream(writer, streams, outer);
  writer.end_element(outer.empty() ? "Root" : "MPD");
  bytes_t const text = trov::buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(text.begin(), text.end());
}

// What xmllint and Python's reader make of the document.
std::string read_back(std::string const& document)
{
  // The directory object has to live until both commands have run, since the document is stored
  // inside it.
  trov_test::temp_dir_t dir;
  std::string const path = dir.path() + "/events.xml";
  trov_test::write_bytes(path, bytes_of(document));
  // A missing xmllint is only noted and the test goes on, but python3 is required, so callers
  // check for it before they get here.
  if(trov_test::have_program("xmllint"))
    trov_test::run_command("xmllint --noout '" + path + "'");
  else
    trov_test::note_missing_peer("no xmllint");
  return trov_test::run_command("python3 -B '" QUILLON_TEST_TOOLS_DIR
                                "/read_event_streams.py' '" + path + "'");
}

// The presentation time offset is not set here. A test that needs one assigns it to the returned
// stream.
trov::mpd::event_stream_t stream_of(std::string const& scheme, std::string const& value,
                                    uint32_t timescale, std::vector<trov::mpd::event_t> events)
{
  trov::mpd::event_stream_t stream;
  stream.scheme_id_uri_ = scheme;
  stream.value_ = value;
  stream.timescale_ = timescale;
  stream.events_ = std::move(events);
  return stream;
}

// The arguments run time, duration, id, whereas event() above takes the id before the time. All
// are integers, so a swapped pair would compile without an error.
trov::mpd::event_t mpd_event(uint64_t time, uint64_t duration, uint32_t id, bytes_t data)
{
  trov::mpd::event_t e;
  e.presentation_time_ = time;
  e.duration_ = duration;
  e.id_ = id;
  e.message_data_ = std::move(data);
  return e;
}

TEST(write_event_stream, each_scheme_reads_back)
{
  if(!trov_test::have_program("python3"))
    QUILLON_SKIP_WITHOUT_PEER("no python3");
  bytes_t const section = trov_test::scte35::from_base64(trov_test::scte35::splice_insert_out);
  // This is a bare ten-byte ID3v2.4 header with a size of zero, so a tag without frames.
  bytes_t const id3_tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  // The leading spaces and line breaks are part of the event data, so this also covers a payload
  // that doesn't begin with its element.
  std::string const signal =
    "  <Signal xmlns=\"http://www.scte.org/schemas/35/2016\">\n"
    "    <Binary>" + trov_test::scte35::splice_insert_out + "</Binary>\n  </Signal>\n";
  trov::mpd::event_stream_t with_offset =
    stream_of("urn:scte:scte35:2013:xml", "", 90000,
              {mpd_event(900000, 2700000, 7, bytes_of(signal))});
  with_offset.presentation_time_offset_ = 450000;
  // UINT64_MAX is an unknown duration, read back as "-". The id 4000000000 is above the signed
  // 32-bit maximum of 2147483647, so it would come back wrong if handled as a signed number.
  std::vector<trov::mpd::event_stream_t> const streams = {
    stream_of("http://www.id3.org/", "", 90000, {mpd_event(90000, UINT64_MAX, 90000, id3_tag)}),
    stream_of("www.nielsen.com:id3:v1", "1", 1000, {mpd_event(1500, 10, 2, id3_tag)}),
    with_offset,
    stream_of("urn:scte:scte35:2013:bin", "", 10000000,
              {mpd_event(600000000, UINT64_MAX, 4000000000u, section)}),
  };
  std::string const id3_text = "SUQzBAAAAAAAAA==";
  // A stream line gives scheme, value, timescale and offset, and an event line gives time,
  // duration, id, form and payload, with "-" for an empty value. The offset of 450000 is not
  // subtracted from the event time of 900000. The binary SCTE-35 section comes back as a signal,
  // under the 2014 xml+bin scheme instead of the one it was given.
  std::string const expected =
    "stream http://www.id3.org/ - 90000 0\n"
    "event 90000 - 90000 base64 " + id3_text + "\n"
    "stream www.nielsen.com:id3:v1 1 1000 0\n"
    "event 1500 10 2 base64 " + id3_text + "\n"
    "stream urn:scte:scte35:2013:xml - 90000 450000\n"
    "event 900000 2700000 7 signal " + trov_test::scte35::splice_insert_out + "\n"
    "stream urn:scte:scte35:2014:xml+bin - 10000000 0\n"
    "event 600000000 - 4000000000 signal " + trov_test::scte35::splice_insert_out + "\n";
  // One expected text serves both roots, so the result must not depend on the namespace around the
  // streams.
  for(std::string const outer : {"urn:mpeg:dash:schema:mpd:2011", ""})
  {
    SCOPED_TRACE(outer);
    std::string const document = write_document(streams, outer);
    EXPECT_EQ(read_back(document), expected) << document;
    // The comment before each event gives its time.
    EXPECT_NE(document.find("<!-- 1970-01-01T00:00:01.500000Z -->"), std::string::npos);
    // This is the last event, 600000000/10000000 = 60 s. A whole second is written without a
    // fraction, while 1500/1000 = 1.5 s gets six digits.
    EXPECT_NE(document.find("<!-- 1970-01-01T00:01:00Z -->"), std::string::npos);
  }
}

TEST(write_event_stream, only_one_well_formed_element_is_written_as_xml)
{
  if(!trov_test::have_program("python3"))
    QUILLON_SKIP_WITHOUT_PEER("no python3");
  struct row_t { std::string data_; bool inline_; };
  // Data goes in as XML only if it can stand inside another document. White space around the
  // element and a comment after it are accepted, but a comment before it is not. An undeclared
  // prefix or entity, an XML declaration, a DOCTYPE and a byte that is not UTF-8 all lead to
  // base64.
  std::vector<row_t> const rows = {
    {" \r\n\t<a x=\"1\"><b>text</b></a>\n ", true},
    {"<x:a xmlns:x=\"urn:x\"/><!-- after -->", true},
    {"<a>", false},
    {"<a></a><b/>", false},
    {"<a/>junk", false},
    {"junk<a/>", false},
    {"<a>&nbsp;</a>", false},
    {"<x:a/>", false},
    {"<?xml version=\"1.0\"?><a/>", false},
    {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
    {"<!-- c --><a/>", false},
    {"<a>\xff</a>", false},
    {"<>", false},
    {"", false},
  };
  std::vector<trov::mpd::event_t> events;
  std::string expected = "stream urn:x - 1 0\n";
  for(std::size_t i = 0; i != rows.size(); ++i)
  {
    bytes_t const data = bytes_of(rows[i].data_);
    // The row index serves as both time and id, so a differing line in the output points to its
    // row.
    events.push_back(mpd_event(i, UINT64_MAX, uint32_t(i), data));
    // The first row's element has no namespace of its own and takes the MPD's default one, while
    // the second binds its prefix to urn:x. The choice rests on index 0, so moving the inline rows
    // or adding one means changing this expression.
    expected += "event " + std::to_string(i) + " - " + std::to_string(i) + " " +
                (rows[i].inline_ ? "xml " + std::string(i == 0 ? "{urn:mpeg:dash:schema:mpd:2011}a"
                                                                : "{urn:x}a")
                                 : "base64 " + trov::base64_encode_to_string(data)) +
                "\n";
  }
  // All rows share one document, so a single payload wrongly written as XML, such as the unclosed
  // "<a>", would make the whole document unreadable and not just its own event.
  std::string const document =
    write_document({stream_of("urn:x", "", 1, events)}, "urn:mpeg:dash:schema:mpd:2011");
  EXPECT_EQ(read_back(document), expected) << document;
}

} // namespace
