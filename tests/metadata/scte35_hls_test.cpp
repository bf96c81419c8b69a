// SCTE-35 cues as HLS date ranges, splice times and event messages: the
// mapping table for both kinds of type set, cues that cannot be read left
// out with a warning, make_emsg and the announced splice time.

#include "metadata/scte35_events.h"
#include "metadata/scte35_hls.h"
#include "metadata/ism_metadata.h"

#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "metadata/scte35_model.h"
#include "metadata/scte35_samples.h"
#include "metadata/scte35_section.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov::scte;
using namespace trov_test::scte35;
using trov::hls::ext_x_daterange_t;
using bytes_t = std::vector<uint8_t>;

// A context that records its warnings.
struct context_t : trov_test::context_holder_t
{
  context_t() { keep_log_lines(trov::log_level_warning); }
};

// Times and durations are in ticks of 1/90000 s. A duration of UINT64_MAX stands for one that is
// not known, and the id is left at its default.
trov::emsg_t event_of(bytes_t const& section, uint64_t time, uint64_t duration,
                      std::string const& scheme = "urn:scte:scte35:2013:bin")
{
  trov::emsg_t e;
  e.scheme_id_uri = scheme;
  e.timescale_ = 90000;
  e.presentation_time_ = time;
  e.event_duration_ = duration;
  e.message_data_ = section;
  return e;
}

// splice_event_id 7, a program splice at 900000, out of network with a
// 30-second auto-return break or back in network.
bytes_t insert_section(bool out)
{
  splice_info_section_t model;
  model.splice_insert_ = std::make_shared<splice_insert_t>();
  model.splice_insert_->splice_event_id = 7;
  model.splice_insert_->out_of_network_indicator = out;
  model.splice_insert_->program_ = std::make_shared<program_t>();
  model.splice_insert_->program_->opt_splice_time_ = splice_time_t{900000};
  // Only the out cue has a break: 2700000 ticks are 30 seconds. The flag true makes the return
  // automatic.
  if(out)
  {
    model.splice_insert_->break_duration_ =
      std::make_shared<break_duration_t>(break_duration_t{true, 2700000});
  }
  return to_bin(model);
}

// The time_signal has no splice time of its own, so the records take their time from the event
// message.
bytes_t segmentation_section(uint32_t type, bool cancel = false)
{
  splice_info_section_t model;
  model.time_signal_ = std::make_shared<time_signal_t>();
  auto d = std::make_shared<segmentation_descriptor_t>();
  d->segmentation_event_id = 21;
  d->segmentation_event_cancel_indicator = cancel;
  d->segmentation_type_id = type;
  model.descriptors.push_back(d);
  return to_bin(model);
}

// Feeds the events in order into one list, so that a closing cue can find the record that opened
// it. Times come out in timescale 1000, milliseconds. An unreadable cue throws.
std::vector<ext_x_daterange_t> map(std::vector<trov::emsg_t> const& events,
                                   std::set<uint32_t> const& types)
{
  context_t holder;
  std::vector<ext_x_daterange_t> records;
  for(trov::emsg_t const& e : events)
    get_hls_splice_info(records, holder.context, e, 1000, types);
  return records;
}

// The payloads of a record: C, O, I for SCTE35-CMD, -OUT, -IN ("i" for an
// empty SCTE35-IN).
std::string payloads(ext_x_daterange_t const& d)
{
  std::string text;
  if(d.scte35_cmd_)
    text += 'C';
  if(d.scte35_out_)
    text += 'O';
  if(d.scte35_in_)
    text += d.scte35_in_->empty() ? 'i' : 'I';
  return text;
}

// One row in the order of the checks below. Times and durations are milliseconds, and -1 is an
// unknown duration; note is compared with comment_ and error with warning_.
struct expected_t
{
  std::string id;
  uint32_t type;
  uint64_t time;
  int64_t duration;
  std::string payloads;
  std::string note;
  std::string error;
};

void expect_records(std::vector<ext_x_daterange_t> const& records,
                    std::vector<expected_t> const& expected)
{
  // Keeps the loop from indexing past the shorter list. A failure leaves this function only, not
  // the calling test.
  ASSERT_EQ(records.size(), expected.size());
  for(std::size_t i = 0; i != records.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].id_, expected[i].id);
    EXPECT_EQ(records[i].type_, expected[i].type);
    EXPECT_EQ(records[i].time_, expected[i].time);
    EXPECT_EQ(records[i].duration_, expected[i].duration);
    EXPECT_EQ(payloads(records[i]), expected[i].payloads);
    EXPECT_EQ(records[i].comment_, expected[i].note);
    EXPECT_EQ(records[i].warning_, expected[i].error);
  }
}

constexpr uint32_t start = trov::hls::daterange_planned;
constexpr uint32_t end = trov::hls::daterange_end;

TEST(scte35_hls, splice_insert_cues)
{
  // At 90 ticks to the millisecond, 900000 is 10000 and 2700000 is 30000. The out cue alone makes
  // two records: the opening and, from its auto-return, an end at 40000 with an empty SCTE35-IN.
  // The real return, also at 40000, adds a third with its section and takes the duration 30000
  // from the opening.
  trov::emsg_t const out = event_of(insert_section(true), 900000, 2700000);
  trov::emsg_t const in = event_of(insert_section(false), 3600000, UINT64_MAX);
  std::vector<ext_x_daterange_t> const records = map({out, in}, {});
  expect_records(records, {{"7", start, 10000, 30000, "O", "splice_insert(auto_return)", ""},
                           {"7", end, 40000, 30000, "i", "", ""},
                           {"7", end, 40000, 30000, "I", "splice_insert()", ""}});
  // The payload is the complete section as it stood in the message, not a part of it.
  EXPECT_EQ(*records[0].scte35_out_, out.message_data_);
  EXPECT_EQ(*records[2].scte35_in_, in.message_data_);

  // Without the out-of-network cue, the return has nothing to end.
  expect_records(map({in}, {}), {{"7", end, 40000, -1, "I", "splice_insert()",
                                  "SCTE35-IN without an associated SCTE35-OUT"}});
  // With a type set, splice_insert commands mark nothing.
  EXPECT_TRUE(map({out}, {0x34}).empty());
  // Without an event duration there is no auto-return record.
  expect_records(map({event_of(insert_section(true), 900000, UINT64_MAX)}, {}),
                 {{"7", start, 10000, -1, "O", "splice_insert()", ""}});
}

TEST(scte35_hls, segmentation_cues)
{
  // 0x34 opens and 0x35 closes, tied by event id 21. The closing event has no duration and gets
  // 30000 from the opening. Unlike with splice_insert, the opening's known duration adds no end
  // record of its own.
  std::set<uint32_t> const placement = {0x34, 0x35};
  trov::emsg_t const s34 = event_of(segmentation_section(0x34), 900000, 2700000);
  trov::emsg_t const s35 = event_of(segmentation_section(0x35), 3600000, UINT64_MAX);
  expect_records(map({s34, s35}, placement),
                 {{"21", start, 10000, 30000, "O",
                   "time_signal(Provider Placement Opportunity Start)", ""},
                  {"21", end, 40000, 30000, "I",
                   "time_signal(Provider Placement Opportunity End)", ""}});

  // Types outside the set keep SCTE35-CMD; a closing type still closes.
  expect_records(map({s35}, {}),
                 {{"21", end, 40000, -1, "C",
                   "time_signal(Provider Placement Opportunity End - no associated START-DATE)",
                   ""}});
  // The set holds neither type, so both payloads turn to SCTE35-CMD, yet the pair still matches
  // and the end keeps the duration of 30000.
  expect_records(map({s34, s35}, {0x22}),
                 {{"21", start, 10000, 30000, "C",
                   "time_signal(Provider Placement Opportunity Start)", ""},
                  {"21", end, 40000, 30000, "C",
                   "time_signal(Provider Placement Opportunity End)", ""}});

  // A canceled descriptor is shown commented out.
  expect_records(map({event_of(segmentation_section(0x34, true), 0, UINT64_MAX)}, placement),
                 {{"21", start, 0, -1, "C", "time_signal()",
                   "A canceled splice SHOULD NOT appear in the Playlist"}});

  // The standard's samples: a Program End and a Program Start.
  expect_records(map({event_of(from_base64(time_signal_program_start_end), 0, UINT64_MAX)}, {}),
                 {{"1207959576", end, 0, -1, "C",
                   "time_signal(Program End - no associated START-DATE)", ""},
                  {"1207959577", start, 0, -1, "C", "time_signal(Program Start)", ""}});
}

TEST(scte35_hls, xml_schemes_map_like_binary)
{
  std::string const xml =
    "<Signal xmlns=\"http://www.scte.org/schemas/35/2016\"><Binary>" +
    std::string(splice_insert_out) + "</Binary></Signal>";
  // The scheme announces XML around a Base64 section, and the record must hold the decoded
  // section, not the XML. With no event duration there is no automatic return.
  trov::emsg_t const e =
    event_of(bytes_t(xml.begin(), xml.end()), 0, UINT64_MAX, "urn:scte:scte35:2014:xml+bin");
  std::vector<ext_x_daterange_t> const records = map({e}, {});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(*records[0].scte35_out_, from_base64(splice_insert_out));
}

TEST(scte35_hls, splice_times)
{
  context_t holder;
  trov::emsg_t const out = event_of(insert_section(true), 900000, 2700000);
  // The opening and the automatic return count as splice times, 10000 and 40000 ms. The same cue
  // given twice adds no duplicates.
  EXPECT_EQ(get_splice_times(holder.context, {out}, 1000, {}),
            (std::vector<uint64_t>{10000, 40000}));
  EXPECT_EQ(get_splice_times(holder.context, {out, out}, 1000, {}),
            (std::vector<uint64_t>{10000, 40000}));
  trov::emsg_t other = out;
  // An event of a foreign scheme is passed over without a warning, which the last check confirms
  // for all three calls.
  other.scheme_id_uri = "urn:example:other";
  EXPECT_TRUE(get_splice_times(holder.context, {other}, 1000, {}).empty());
  EXPECT_TRUE(holder.lines.empty());
}

// One bad cue is left out with a warning; the cues around it still count.
TEST(scte35_hls, unreadable_cues_are_skipped_with_a_warning)
{
  bytes_t encrypted = insert_section(true);
  // The top bit of byte 4 is the encrypted_packet flag. The closing CRC is left as it was, and the
  // row still expects the flag to be named.
  encrypted[4] |= 0x80;
  bytes_t truncated = insert_section(true);
  // The section_length in the header keeps its old value and now points three bytes past the end.
  truncated.resize(truncated.size() - 3);
  bytes_t schedule = from_base64(time_signal_program_end);
  // The 12-bit command length is the low half of byte 11 and all of byte 12; the high half belongs
  // to another field and stays. 0xFFF means the length is not given, and byte 13 names the command
  // type.
  schedule[11] |= 0x0F;
  schedule[12] = 0xFF;
  schedule[13] = splice_schedule;
  trov::emsg_t no_timescale = event_of(insert_section(true), 0, UINT64_MAX);
  // Converting a time would divide by this, so the cue has to be refused before that.
  no_timescale.timescale_ = 0;
  std::string const bad_xml = "<Signal xmlns=\"http://www.scte.org/schemas/35/2016\"/>";

  struct row_t
  {
    char const* what;
    trov::emsg_t event;
    char const* text;
  };
  std::vector<row_t> const rows = {
    {"encrypted", event_of(encrypted, 1800000, UINT64_MAX), "get_encrypted_packet() == 0"},
    {"truncated", event_of(truncated, 1800000, UINT64_MAX), "section_length past the end"},
    {"unknown command length", event_of(schedule, 1800000, UINT64_MAX),
     "splice_command_length_ != 0xfff"},
    {"timescale 0", no_timescale, "event.timescale_ != 0"},
    {"XML", event_of(bytes_t(bad_xml.begin(), bad_xml.end()), 1800000, UINT64_MAX,
                     "urn:scte:scte35:2013:xml"),
     "signal_.splice_info_section_ || signal_.binary_"},
  };
  // This cue gives 10000 and 40000. The bad cues at 1800000 would add 20000 to the result if they
  // were counted.
  trov::emsg_t const good = event_of(insert_section(true), 900000, 2700000);
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    context_t holder;
    std::vector<uint64_t> const times =
      get_splice_times(holder.context, {good, row.event, good}, 1000, {});
    EXPECT_EQ(times, (std::vector<uint64_t>{10000, 40000}));
    ASSERT_EQ(holder.lines.size(), 1u);
    std::string const& line = holder.lines[0].text;
    EXPECT_NE(line.find("Skipping SCTE-35 cue at " +
                        std::to_string(row.event.presentation_time_) + "/" +
                        std::to_string(row.event.timescale_) + " (" +
                        row.event.scheme_id_uri + ")"),
              std::string::npos)
      << line;
    EXPECT_NE(line.find(row.text), std::string::npos) << line;

    // The mapping itself refuses the cue and leaves the list as it was.
    std::vector<ext_x_daterange_t> records(1);
    try
    {
      // Called directly, the mapping throws, where get_splice_times logs a warning. The list
      // starts with one record, and its size shows that nothing was added before the throw.
      get_hls_splice_info(records, holder.context, row.event, 1000, {});
      ADD_FAILURE() << "mapped";
    }
    catch(trov::exception const& e)
    {
      EXPECT_NE(e.get_result(), TROV_500) << e.what();
    }
    EXPECT_EQ(records.size(), 1u);
  }
}

TEST(scte35_hls, emsg_to_bin_schemes)
{
  context_t holder;
  bytes_t const bytes = from_base64(splice_insert_out);
  EXPECT_EQ(emsg_to_bin(holder.context, event_of(bytes, 0, 0, "urn:scte:scte35:2014:bin")),
            bytes);
  try
  {
    // Scheme names are matched with their case, so the upper-case spelling counts as another
    // scheme and is quoted in the message as given.
    emsg_to_bin(holder.context, event_of(bytes, 0, 0, "URN:SCTE:SCTE35:2013:BIN"));
    ADD_FAILURE() << "converted";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "Unsupported SCTE35 scheme: URN:SCTE:SCTE35:2013:BIN");
  }
}

TEST(scte35_hls, make_emsg)
{
  bytes_t const signal = from_base64(time_signal_placement_start);
  trov::emsg_t const e = make_emsg(signal.data(), signal.data() + signal.size(), 500, 90000);
  EXPECT_EQ(e.scheme_id_uri, "urn:scte:scte35:2013:bin");
  EXPECT_EQ(e.value, "");
  EXPECT_EQ(e.timescale_, 90000u);
  EXPECT_EQ(e.presentation_time_, 500u);
  EXPECT_EQ(e.event_duration_, UINT64_MAX);
  EXPECT_EQ(e.message_data_, signal);

  // FNV-1a over the section and the time's 8 big-endian bytes.
  uint32_t hash = 0x811C9DC5u;
  bytes_t hashed = signal;
  // Highest byte first: 500 is 0x01F4, so six zero bytes, 01 and F4 are added.
  for(int i = 7; i >= 0; --i)
    hashed.push_back(static_cast<uint8_t>(uint64_t(500) >> (8 * i)));
  // Unsigned 32-bit arithmetic wraps, which is the modulo 2^32 that FNV-1a calls for.
  for(uint8_t b : hashed)
    hash = (hash ^ b) * 16777619u;
  EXPECT_EQ(e.id_, hash);
  // A repeat of the same section at the same time keeps its id, while the same cue one tick later
  // gets another.
  EXPECT_EQ(make_emsg(signal.data(), signal.data() + signal.size(), 500, 90000).id_, e.id_);
  EXPECT_NE(make_emsg(signal.data(), signal.data() + signal.size(), 501, 90000).id_, e.id_);

  // The break of 2700000 ticks is converted from 90 kHz to the event's timescale: 30 seconds are
  // 30000 at 1000 and 128849018850 at 0xFFFFFFFF, more than 32 bits hold.
  bytes_t const out = insert_section(true);
  EXPECT_EQ(make_emsg(out.data(), out.data() + out.size(), 0, 90000).event_duration_, 2700000u);
  EXPECT_EQ(make_emsg(out.data(), out.data() + out.size(), 0, 1000).event_duration_, 30000u);
  // The exact product of a 33-bit duration and a large timescale.
  EXPECT_EQ(make_emsg(out.data(), out.data() + out.size(), 0, 0xFFFFFFFFu).event_duration_,
            uint64_t(2700000) * 0xFFFFFFFFu / 90000);
}

TEST(scte35_hls, time_signal_time)
{
  splice_info_section_t model;
  model.pts_adjustment = 1;
  model.time_signal_ = std::make_shared<time_signal_t>();
  // The largest 33-bit time plus the adjustment of 1 gives 2^33. The sum is returned as it is and
  // not wrapped to 0.
  model.time_signal_->opt_splice_time_ = splice_time_t{(uint64_t(1) << 33) - 1};
  bytes_t bytes = to_bin(model);
  EXPECT_EQ(get_time_signal_time(5, bytes.data(), bytes.data() + bytes.size()),
            uint64_t(1) << 33);
  // Without a splice time the first argument, 5, comes back as the fallback.
  model.time_signal_->opt_splice_time_.reset();
  bytes = to_bin(model);
  EXPECT_EQ(get_time_signal_time(5, bytes.data(), bytes.data() + bytes.size()), 5u);

  // Despite the function's name, the time of a splice_insert is read too, so the fallback is not
  // used.
  bytes = insert_section(true);
  EXPECT_EQ(get_time_signal_time(5, bytes.data(), bytes.data() + bytes.size()), 900000u);
  bytes = from_base64(time_signal_placement_start);
  EXPECT_EQ(get_time_signal_time(5, bytes.data(), bytes.data() + bytes.size()), 0x072bd0050u);
}

} // namespace
