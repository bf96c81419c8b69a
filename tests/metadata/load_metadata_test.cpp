// Timed-metadata samples as event messages: ID3 tags split by scheme (tags
// made with our ID3 writer), SCTE-35 signals in the CableLabs XML forms,
// emsg boxes carried as samples, and a whole metadata track in which a
// damaged sample is skipped with a warning while the others are read.

#include "metadata/load_metadata.h"

#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "metadata/event_streams.h"
#include "metadata/id3_metadata.h"
#include "metadata/id3_reader.h"
#include "metadata/id3_test_media.h"
#include "metadata/id3_writer.h"
#include "metadata/scte35_samples.h"
#include "metadata/scte35_section.h"
#include "metadata/scte35_xml_signal.h"
#include "io/output_bucket.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/scheme_id.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov_test;
using trov::emsg_t;

// A context that records its warnings.
struct context_t : trov_test::context_holder_t
{
  // Warnings are kept from construction on, so make the context before the call whose warnings a
  // test wants to read. Both members use the same level.
  context_t() { keep_log_lines(trov::log_level_warning); }

  std::vector<std::string> warnings() const { return texts(trov::log_level_warning); }
};

// The defaults suit a caller that hands the sample's bytes over separately, as id3_events does.
// Description indexes count from 1, so 1 is a track's first entry.
trov::sample_t sample_at(uint64_t dts, uint32_t size = 0, uint32_t description = 1)
{
  trov::sample_t sample;
  sample.dts_ = dts;
  sample.size_ = size;
  sample.sample_description_index_ = description;
  return sample;
}

// The text is passed as the track's name, so "a" gives the description "Track:a,Lang:eng". The
// payload is the same each time: two frames differ only through `text`.
bytes_t txxx_frame(std::string const& text)
{
  bytes_t const data = bytes_of("payload");
  return written_by([&](trov::bucket_writer& writer) {
    trov::id3::write_txxx_track(
      writer, trov::id3::track_frame_t(text, "eng", data.data(), data.data() + data.size()));
  });
}

// The braces build the writer's argument from the owner and a begin/end pair of pointers into
// `data`, which stays alive until the frame has been written.
bytes_t priv_frame(std::string const& owner, bytes_t const& data)
{
  return written_by([&](trov::bucket_writer& writer) {
    trov::id3::write_priv(writer, {owner, data.data(), data.data() + data.size()});
  });
}

// Calls the ID3 loader directly, without a track around it, so a damaged tag reaches the test as
// an exception. load_metadata turns the same damage into a warning.
std::vector<emsg_t> id3_events(bytes_t const& tag, uint64_t dts, uint32_t timescale)
{
  std::vector<emsg_t> events;
  trov::load_id3_metadata(events, timescale, sample_at(dts), tag.data(),
                          tag.data() + tag.size());
  return events;
}

// The whole string is what selects the separate scheme. The host name alone does not, as
// `other_priv` in the next test shows.
std::string const nielsen_owner = "www.nielsen.com/X100zdCIGeIlgZnkYj6UvQ==/";

TEST(id3_metadata, frames_are_split_by_scheme)
{
  bytes_t const txxx = txxx_frame("a");
  bytes_t const nielsen = priv_frame(nielsen_owner, {1, 2, 3});
  bytes_t const other_priv = priv_frame("www.nielsen.com", {4});  // too short an owner
  std::vector<emsg_t> const events =
    id3_events(tag_bytes(concat({nielsen, txxx, other_priv})), 450000, 90000);
  // Three frames give two events. Frames without a scheme of their own share one tag in their old
  // order, and that event comes first although the frame split off stood at the front of the
  // input.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].scheme_id_uri, "http://www.id3.org/");
  EXPECT_EQ(events[0].value, "");
  EXPECT_EQ(events[0].message_data_, tag_bytes(concat({txxx, other_priv})));
  EXPECT_EQ(events[1].scheme_id_uri, "www.nielsen.com:id3:v1");
  EXPECT_EQ(events[1].value, "1");
  EXPECT_EQ(events[1].message_data_, tag_bytes(nielsen));
  for(emsg_t const& e : events)
  {
    EXPECT_EQ(e.timescale_, 90000u);
    EXPECT_EQ(e.presentation_time_, 450000u);
    // The largest value marks a duration that is not known: an ID3 tag carries a start time but no
    // end.
    EXPECT_EQ(e.event_duration_, UINT64_MAX);
    EXPECT_EQ(e.id_, 450000u);
    // The new tag reads back with its frames.
    trov::id3::tag_i const tag(e.message_data_.data(), e.message_data_.size());
    // Equal sizes mean that the rebuilt header counts exactly the frames that were kept, not those
    // of the tag they came from.
    EXPECT_EQ(tag.size(), e.message_data_.size());
  }
}

// The two tags are 45000 ticks apart, half a second at 90000. Ids counted in whole seconds would
// be 1 for both, while ids taken from the decode time are 90000 and 135000.
TEST(id3_metadata, tags_less_than_a_second_apart_keep_their_own_events)
{
  bytes_t const tag = tag_bytes(txxx_frame("a"));
  std::vector<emsg_t> events = id3_events(tag, 90000, 90000);
  for(emsg_t& e : id3_events(tag_bytes(txxx_frame("b")), 135000, 90000))
    events.push_back(e);
  // A repeat of the first tag at its own time is one event with it.
  for(emsg_t& e : id3_events(tag, 90000, 90000))
    events.push_back(e);
  // The id keeps the low 32 bits of the decode time.
  EXPECT_EQ(id3_events(tag, 0x100000007ull, 90000).at(0).id_, 7u);
  // The events arrive as 90000, 135000, 90000, so the repeat is not next to its twin until they
  // are sorted.
  trov::sort_unique_emsgs(events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].presentation_time_, 90000u);
  EXPECT_EQ(events[1].presentation_time_, 135000u);
}

TEST(id3_metadata, damaged_tags_fail_with_their_texts)
{
  bytes_t const txxx = txxx_frame("a");
  bytes_t v3 = tag_bytes(txxx);
  // Byte 3, right after "ID3", is the major version. The rest of the tag stays valid, so only the
  // version can be refused.
  v3[3] = 3;
  // Flag 0x10 announces a footer of 10 bytes, which the header's size does not count. Three
  // letters and seven zeros supply the full length, so the failure comes from the wrong identifier
  // and not from missing bytes.
  bytes_t const footer = concat({tag_bytes(txxx, 0x10), bytes_of("XYZ"), bytes_t(7, 0)});
  bytes_t truncated = tag_bytes(txxx);
  // The header still states the old size, now one byte more than the buffer holds.
  truncated.pop_back();
  bytes_t long_frame = tag_bytes(txxx);
  // After the 10 header bytes, the frame's size takes its bytes 4 to 7, lowest last. The body is
  // 26 bytes (encoding 1, description 16, zero 1, payload 7, zero 1), so the field becomes 27.
  // That is still a valid syncsafe number, and the tag's own size stays right.
  long_frame[10 + 7] += 1;  // the frame's size runs past the frame area
  struct row_t
  {
    char const* name_;
    bytes_t tag_;
    std::string text_;
  };
  // Each row gets past the checks that the others fail. "not a tag", for example, has 23 bytes,
  // enough for a header, so it is refused for its identifier and not for its length.
  std::vector<row_t> const rows = {
    {"short", bytes_of("ID3"), "Missing ID3 header"},
    {"not a tag", concat({bytes_of("XYZ"), bytes_t(20, 0)}), "Invalid ID3 header"},
    {"version 3", v3, "ID3v2.3 not supported (must be ID3v2.4)"},
    {"bad footer", footer, "Invalid ID3 footer"},
    {"truncated", truncated, "Invalid ID3 tag"},
    {"frame past the frame area", long_frame, "Invalid ID3 frame"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    try
    {
      id3_events(row.tag_, 0, 1000);
      ADD_FAILURE() << "no failure";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415);
      // Only a part of the message is compared, so text around it may change without breaking the
      // test.
      EXPECT_NE(std::string(e.what()).find(row.text_), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// SCTE-35 XML signals

std::string const signaling_3 = "urn:cablelabs:md:xsd:signaling:3.0";

// The default namespace and the `sig` prefix are bound to the same URI, so elements in `body` mean
// the same with or without the prefix. `body` goes in unescaped and has to be well-formed.
std::string acquired_signal(std::string const& body)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<acquiredSignal xmlns=\"" + signaling_3 + "\" xmlns:sig=\"" + signaling_3 +
         "\" acquisitionPointIdentity=\"ESAM\" acquisitionSignalID=\"1\">\n" + body +
         "\n</acquiredSignal>\n";
}

std::vector<emsg_t> signal_events(std::string const& xml)
{
  context_t holder;
  bytes_t const bytes = bytes_of(xml);
  return trov::parse_scte35_xml_signal(holder.context, bytes.data(),
                                       bytes.data() + bytes.size());
}

TEST(scte35_xml_signal, binary_data_at_a_stream_time)
{
  std::string const binary =
    "<sig:BinaryData signalType=\"SCTE35\">" + scte35::splice_insert_out + "</sig:BinaryData>";
  // HSS times are in ticks of 10 MHz, so 600000000 is 60 s. The PTS entry comes last with another
  // value, to show that it does not replace the HSS time.
  std::string const time =
    "<sig:StreamTimes><sig:StreamTime timeType=\"HSS\" timeValue=\"600000000\"/>"
    "<sig:StreamTime timeType=\"PTS\" timeValue=\"5\"/></sig:StreamTimes>";
  std::vector<emsg_t> const events = signal_events(acquired_signal(binary + time));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].scheme_id_uri, "urn:scte:scte35:2013:bin");
  EXPECT_EQ(events[0].timescale_, 10000000u);
  EXPECT_EQ(events[0].presentation_time_, 600000000u);
  EXPECT_EQ(events[0].message_data_, scte35::from_base64(scte35::splice_insert_out));

  // Without a time in ticks there is no event and no failure.
  std::string const pts_only =
    "<sig:StreamTimes><sig:StreamTime timeType=\"PTS\" timeValue=\"5\"/></sig:StreamTimes>";
  EXPECT_TRUE(signal_events(acquired_signal(binary + pts_only)).empty());
  EXPECT_TRUE(signal_events(acquired_signal(binary)).empty());
}

// No binary section is given here: the parser has to build one from the attributes. The elements
// carry no prefix and the root sets no default namespace, yet they are found.
TEST(scte35_xml_signal, splice_insert_from_its_attributes)
{
  std::string const xml =
    "<SignalProcessingNotification xmlns:sig=\"" + signaling_3 + "\">"
    "<ResponseSignal><SCTE35PointDescriptor scte35Point=\"100000000\" breakDuration=\"30\">"
    "<SpliceInsertInfo outOfNetworkIndicator=\"1\" spliceEventId=\"7\"/>"
    "</SCTE35PointDescriptor></ResponseSignal></SignalProcessingNotification>";
  std::vector<emsg_t> const events = signal_events(xml);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].presentation_time_, 100000000u);
  // 30 s of break, in the event's timescale.
  EXPECT_EQ(events[0].event_duration_, 300000000u);
  bytes_t const& bin = events[0].message_data_;
  trov::scte::splice_info_section_i const section(bin.data(), bin.size());
  ASSERT_EQ(section.get_splice_command_type(), trov::scte::splice_insert);
  // The size passed is all that follows the command's offset, including what comes after the
  // command in the section. It is an upper bound and not the command's exact length.
  trov::scte::splice_insert_i const insert(section.get_splice_command(),
                                           bin.size() - section.command_offset);
  EXPECT_EQ(insert.get_splice_event_id(), 7u);
  EXPECT_TRUE(insert.get_out_of_network_indicator());
  // A splice_insert holds a break duration only when this flag is set, so the test has to stop
  // here before reading one.
  ASSERT_TRUE(insert.get_duration_flag());
  // The same 30 s in the section's 90 kHz clock: 30 * 90000 = 2700000.
  EXPECT_EQ(insert.get_break_duration().get_duration(), 2700000u);
}

// Text that is not well-formed XML gives 400, while well-formed XML with a bad value gives 415.
TEST(scte35_xml_signal, bad_signals_fail_with_their_codes)
{
  struct row_t
  {
    char const* name_;
    std::string xml_;
    trov_result code_;
    std::string text_;
  };
  // The root is left open, and each row that uses it adds its own closing tag.
  std::string const open = "<n xmlns:sig=\"" + signaling_3 + "\">";
  // 4294967296 is 2^32, one more than a 32-bit event id can hold. The bad Base64 fails although
  // its signal has no time, so decoding does not wait for one.
  std::vector<row_t> const rows = {
    {"not XML", "<n><sig:StreamTime></n>", TROV_400, "mismatched tag"},
    {"a bad time", open + "<sig:StreamTime timeType=\"HSS\" timeValue=\"6x\"/></n>", TROV_415,
     "Invalid character conversion"},
    {"a bad point", open + "<SCTE35PointDescriptor scte35Point=\"-1\"/></n>", TROV_415,
     "Invalid character conversion"},
    {"a bad event id", open + "<SCTE35PointDescriptor scte35Point=\"1\">"
     "<SpliceInsertInfo spliceEventId=\"4294967296\"/></SCTE35PointDescriptor></n>", TROV_415,
     "Positive integer overflow"},
    {"a bad flag", open + "<SpliceInsertInfo outOfNetworkIndicator=\"yes\"/></n>", TROV_415,
     "Invalid character conversion"},
    {"bad Base64", open + "<sig:BinaryData>/DA*</sig:BinaryData></n>", TROV_415,
     "Invalid base64 character"},
    {"a damaged section", open + "<sig:BinaryData>/DAvAAAA</sig:BinaryData>"
     "<sig:StreamTime timeType=\"HSS\" timeValue=\"1\"/></n>", TROV_415, "parsing failed"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    try
    {
      signal_events(row.xml_);
      ADD_FAILURE() << "no failure";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), row.code_) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.text_), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// A whole metadata track

struct track_builder_t
{
  explicit track_builder_t(uint32_t timescale)
  {
    trak_.mdia_.mdhd_.timescale_ = timescale;
    // The warnings name the track by this id: the damaged-sample test looks for "track 3".
    trak_.tkhd_.track_id_ = 3;
  }

  uint32_t add_urim(std::string const& uri)
  {
    auto entry = std::make_shared<trov::uri_meta_sample_entry_t>(trov::make_fourcc("urim"));
    entry->uri_ = uri;
    return add_entry(entry);
  }

  uint32_t add_metx(std::string const& name_space)
  {
    auto entry = std::make_shared<trov::xml_meta_data_sample_entry_t>(trov::make_fourcc("metx"));
    entry->namespace_ = name_space;
    return add_entry(entry);
  }

  // Returns the count after the push, which is the new entry's index counted from 1: the first
  // entry gives 1. Pass it to add_sample as `description`.
  uint32_t add_entry(std::shared_ptr<trov::sample_entry_t> entry)
  {
    auto& entries = trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
    entries.push_back(std::move(entry));
    return uint32_t(entries.size());
  }

  // Sample bytes lie end to end in `data_` and no offset is stored. A sample is found by adding up
  // the sizes before it, so both vectors must grow together.
  void add_sample(uint64_t dts, uint32_t description, bytes_t const& bytes)
  {
    samples_.push_back(sample_at(dts, uint32_t(bytes.size()), description));
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }

  // Copies what has been added so far, so the builder stays usable. The fragment starts at the
  // first sample's decode time, or at 0 without samples, and no bucket is made when there are no
  // bytes.
  trov::sample_table_t table() const
  {
    trov::unique_buckets_ptr data = trov::buckets_create();
    if(!data_.empty())
      ::buckets_insert_tail(data.get(), ::bucket_heap_create(data_.data(), data_.size()));
    return trov::sample_table_t(
      trak_, trov::fragment_samples_t(samples_.empty() ? 0 : samples_[0].dts_, samples_,
                                      std::move(data), trov::buckets_create()));
  }

  // The "meta" type is what load_metadata requires: the last test passes a "vide" track and is
  // refused.
  trov::trak_t trak_{0, trov::make_fourcc("meta")};
  std::vector<trov::sample_t> samples_;
  bytes_t data_;
};

// An emsg box of version 0 or 1.
bytes_t emsg_box(int version, std::string const& scheme, uint32_t timescale, uint64_t time,
                 uint32_t duration, uint32_t id, bytes_t const& data)
{
  // Takes 64 bits but writes the low 32, so `u32(time >> 32), u32(time)` together make the 64-bit
  // time of version 1. A version 0 time must fit in 32 bits.
  auto u32 = [](uint64_t v) {
    return bytes_t{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  bytes_t const strings = concat({bytes_of(scheme), {0}, bytes_of(""), {0}});
  // Version 0 puts the strings before the numbers and has a 32-bit time relative to the sample.
  // Version 1 puts them after and has a 64-bit absolute time.
  bytes_t body = version == 0
                   ? concat({strings, u32(timescale), u32(time), u32(duration), u32(id)})
                   : concat({u32(timescale), u32(time >> 32), u32(time), u32(duration), u32(id),
                             strings});
  body = concat({{uint8_t(version), 0, 0, 0}, body, data});
  // The box size counts its own four bytes and the four of the type, hence 8 more than the body.
  return concat({u32(8 + body.size()), bytes_of("emsg"), body});
}

TEST(load_metadata, every_kind_of_sample_in_one_track)
{
  track_builder_t track(90000);
  // The URI or namespace of a sample's entry decides how its bytes are read. The four entries get
  // indexes 1 to 4.
  uint32_t const id3 = track.add_urim("http://www.id3.org/");
  uint32_t const boxes = track.add_urim("urn:example:events");
  uint32_t const scte = track.add_metx("http://www.cablelabs.com/namespaces/metadata/xsd/signaling/1.0");
  uint32_t const other_xml = track.add_metx("urn:example:other");
  track.add_sample(90000, id3, tag_bytes(txxx_frame("a")));
  track.add_sample(180000, boxes,
                   concat({emsg_box(0, "urn:a", 1000, 500, 0xFFFF, 1, {1}),
                           emsg_box(1, "urn:b", 10, 30, 10, 2, {2})}));
  track.add_sample(270000, scte,
                   bytes_of(acquired_signal(
                     "<sig:BinaryData>" + scte35::time_signal_placement_start +
                     "</sig:BinaryData><sig:StreamTime timeType=\"HSS\" timeValue=\"30000000\"/>")));
  // XML in a namespace that is not a signalling one gives neither an event nor a warning.
  track.add_sample(300000, other_xml, bytes_of("<a/>"));
  track.add_sample(310000, id3, {});  // empty: nothing

  context_t holder;
  std::vector<emsg_t> events;
  trov::load_metadata(holder.context, events, track.table());
  EXPECT_TRUE(holder.warnings().empty());
  // Five samples give four events: one from the tag, two from the boxes, one from the signal and
  // none from the last two samples.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].scheme_id_uri, "http://www.id3.org/");
  EXPECT_EQ(events[0].presentation_time_, 90000u);
  // Version 0 lies after the sample's decode time; times in the track's
  // MPEG-DASH timescale (its own: below 10 MHz).
  EXPECT_EQ(events[1].scheme_id_uri, "urn:a");
  EXPECT_EQ(events[1].timescale_, 90000u);
  // 500 at timescale 1000 is half a second, 45000 ticks at 90000.
  EXPECT_EQ(events[1].presentation_time_, 180000u + 45000u);
  // The box's 0xFFFF means an unknown duration and is not scaled. As a number it would have become
  // 65535 * 90 = 5898150.
  EXPECT_EQ(events[1].event_duration_, UINT64_MAX);
  EXPECT_EQ(events[2].scheme_id_uri, "urn:b");
  // Version 1 ignores the sample's decode time: 30 at timescale 10 is 3 s, or 270000 ticks.
  EXPECT_EQ(events[2].presentation_time_, 270000u);
  EXPECT_EQ(events[2].event_duration_, 90000u);
  EXPECT_EQ(events[2].message_data_, bytes_t{2});
  EXPECT_EQ(events[3].scheme_id_uri, "urn:scte:scte35:2013:bin");
  // The signal keeps its 10 MHz ticks, 3 s here, so events of one track can differ in timescale.
  // Compare times only together with `timescale_`.
  EXPECT_EQ(events[3].presentation_time_, 30000000u);
}

TEST(load_metadata, a_10_mhz_track_gives_its_boxes_in_milliseconds)
{
  track_builder_t track(10000000);
  uint32_t const boxes = track.add_urim("urn:example:events");
  track.add_sample(20000000, boxes, emsg_box(0, "urn:a", 10, 5, 10, 1, {}));
  context_t holder;
  std::vector<emsg_t> events;
  trov::load_metadata(holder.context, events, track.table());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].timescale_, 1000u);
  // The sample lies at 2 s and the box adds 5/10 s, which makes 2500 ms.
  EXPECT_EQ(events[0].presentation_time_, 2500u);
  EXPECT_EQ(events[0].event_duration_, 1000u);
}

// Seven damaged samples stand between two good ones. The event at 7000 shows that reading goes on
// after each kind of damage.
TEST(load_metadata, a_damaged_sample_is_skipped_with_a_warning)
{
  track_builder_t track(1000);
  uint32_t const id3 = track.add_urim("http://www.id3.org/");
  uint32_t const scte = track.add_metx("urn:cablelabs:md:xsd:signaling:3.0");
  uint32_t const boxes = track.add_urim("urn:example:events");
  bytes_t v3 = tag_bytes(txxx_frame("a"));
  v3[3] = 3;
  std::string const open = "<n xmlns:sig=\"" + signaling_3 + "\">";
  track.add_sample(1000, id3, tag_bytes(txxx_frame("a")));
  track.add_sample(2000, id3, v3);
  track.add_sample(3000, scte, bytes_of(open + "<sig:StreamTime timeType=\"HSS\" "
                                               "timeValue=\"x\"/></n>"));
  // This one fails in the XML parser itself and not on a value, and is skipped in the same way.
  track.add_sample(4000, scte, bytes_of("<n><unclosed></n>"));
  // The box claims 40 bytes but the sample ends after 8.
  track.add_sample(5000, boxes, bytes_t{0, 0, 0, 40, 'e', 'm', 's', 'g'});
  track.add_sample(6000, 9, tag_bytes(txxx_frame("a")));  // no such entry
  // A scheme that XML cannot hold would make an MPD malformed.
  track.add_sample(6500, boxes, emsg_box(0, "urn:\x1e", 1000, 0, 0, 1, {}));
  // The byte 0xFF cannot occur in UTF-8, whereas 0x1E above is a valid character that XML 1.0
  // forbids.
  track.add_sample(6600, boxes, emsg_box(0, "urn:\xff", 1000, 0, 0, 1, {}));
  track.add_sample(7000, id3, tag_bytes(txxx_frame("b")));

  context_t holder;
  std::vector<emsg_t> events;
  trov::load_metadata(holder.context, events, track.table());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].presentation_time_, 1000u);
  EXPECT_EQ(events[1].presentation_time_, 7000u);
  std::vector<std::string> const warnings = holder.warnings();
  // Stops the test on a wrong count, since the loop below indexes `warnings` by the positions in
  // `times`.
  ASSERT_EQ(warnings.size(), 7u);
  std::vector<std::string> const times = {"2000", "3000", "4000", "5000", "6000", "6500", "6600"};
  for(std::size_t i = 0; i != times.size(); ++i)
  {
    std::string const& warning = warnings[i];
    EXPECT_NE(warning.find("track 3"), std::string::npos) << warning;
    // The space after the number makes the match end there, so "6000" cannot match the start of a
    // longer time.
    EXPECT_NE(warning.find("decode time " + times[i] + " "), std::string::npos) << warning;
  }
  EXPECT_NE(warnings[0].find("ID3v2.3 not supported"), std::string::npos);
}

TEST(load_metadata, only_metadata_tracks)
{
  context_t holder;
  std::vector<emsg_t> events;
  // The track has no samples, so its type alone causes the failure. A wrong track is the caller's
  // error: it throws with 500 and is not skipped with a warning.
  trov::sample_table_t const video(trov::trak_t(0, trov::make_fourcc("vide")),
                                   trov::fragment_samples_t(0));
  try
  {
    trov::load_metadata(holder.context, events, video);
    ADD_FAILURE() << "no failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    EXPECT_NE(std::string(e.what()).find("is_meta(src_trak)"), std::string::npos) << e.what();
  }
}

} // namespace
