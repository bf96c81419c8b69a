/*
 * Checks SEI parsing from the message framing up to caption detection and the text forms for AVC
 * and HEVC. Helpers build the input in layers: messages become an RBSP, the RBSP is escaped into a
 * NAL unit, and units are joined into a length-prefixed sample. The parser is then driven at the
 * matching layer, by an RBSP reader or through sample_has_captions. The last part encodes real
 * streams with ffmpeg, splits them into units and compares the messages found with the encoder's
 * settings or with a header trace. Its tests share a temporary directory per fixture, and a trace
 * needs the encode to have run first.
 */
#include "codec/sei_util.h"

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "core/mp4_read.h"
#include "avc_test_streams.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using trov::sei_message_t;
using bytes_t = std::vector<uint8_t>;

// A reader over an RBSP held in a vector (escaped or not: the reader drops
// emulation-prevention bytes itself).
trov::rbsp_bitstream_t reader(bytes_t const& rbsp)
{
  // The reader works on pointers into the vector, so the vector has to outlive it and must not be
  // resized meanwhile.
  return trov::rbsp_bitstream_t(rbsp.data(), rbsp.data() + rbsp.size());
}

// The SEI RBSP of one message: type and size coded with 0xFF runs, the
// payload, and the trailing bits.
bytes_t sei_rbsp(std::vector<std::pair<uint32_t, bytes_t>> const& messages)
{
  bytes_t rbsp;
  auto code = [&](uint32_t value) {
    // Each 0xFF stands for 255 and a smaller byte always ends the run, so 255 itself becomes FF 00
    // and 300 becomes FF 2D.
    for(; value >= 255; value -= 255)
      rbsp.push_back(0xff);
    rbsp.push_back(static_cast<uint8_t>(value));
  };
  for(auto const& m : messages)
  {
    code(m.first);
    code(static_cast<uint32_t>(m.second.size()));
    rbsp.insert(rbsp.end(), m.second.begin(), m.second.end());
  }
  // One stop bit and seven zeros. It is added once, after the last message.
  rbsp.push_back(0x80);
  return rbsp;
}

// A NAL unit: header bytes and the escaped RBSP.
bytes_t nal_unit(bytes_t header, bytes_t const& rbsp)
{
  // Only the RBSP is escaped; the header bytes are put in front as given. An empty header yields
  // the bare escaped RBSP.
  bytes_t const escaped =
    trov::avc::escape_rbsp(rbsp.data(), rbsp.data() + rbsp.size());
  header.insert(header.end(), escaped.begin(), escaped.end());
  return header;
}

// A sample of NAL units, each behind a 4-byte length.
bytes_t sample_of(std::vector<bytes_t> const& units)
{
  bytes_t sample;
  for(bytes_t const& u : units)
  {
    uint32_t const n = static_cast<uint32_t>(u.size());
    // Most significant byte first: a unit of 258 bytes gets 00 00 01 02. The width of four must
    // agree with the 4 that has_captions passes on.
    for(int shift = 24; shift >= 0; shift -= 8)
      sample.push_back(static_cast<uint8_t>(n >> shift));
    sample.insert(sample.end(), u.begin(), u.end());
  }
  return sample;
}

// An ATSC A/53 caption payload: the GA94 signature with `provider`, then
// cc_data with one CEA-608 pair. The pair 00 00 01 makes the escaped unit
// hold an emulation-prevention byte.
bytes_t ga94_payload(uint16_t provider = 0x0031)
{
  // The signature takes the first eight bytes: country at 0, provider at 1 and 2, "GA94" at 3 to 6
  // and the user data type at 7. Tests change single bytes by these positions.
  return {0xb5, static_cast<uint8_t>(provider >> 8),
          static_cast<uint8_t>(provider), 'G', 'A', '9', '4', 0x03,
          0xc1, 0xff, 0xfc, 0x00, 0x00, 0x01, 0xff};
}

// The array type takes exactly four characters and the closing NUL, so a code of another length
// does not compile.
bool has_captions(char const (&fourcc)[5], bytes_t const& sample)
{
  return trov::sample_has_captions(trov::make_fourcc(fourcc), 4,
                                   sample.data(),
                                   sample.data() + sample.size());
}

struct seen_t
{
  uint32_t type_;
  uint32_t size_;
  uint32_t first_byte_;
};

// Records what the action is given for each message. With read_one_byte the action also reads from
// its own reader, to show that this has no effect on the walk.
std::vector<seen_t> walk(bytes_t const& rbsp, bool read_one_byte = false)
{
  std::vector<seen_t> seen;
  trov::rbsp_bitstream_t is = reader(rbsp);
  trov::parse_sei_rbsp(
    is, [&](uint32_t type, uint32_t size, trov::rbsp_bitstream_t in) {
      // An empty payload has no byte to read, so zero stands for both "empty" and "not asked to
      // read".
      uint32_t first = size && read_one_byte ? in.read_bits(8) : 0;
      seen.push_back({type, size, first});
    });
  EXPECT_EQ(is.tell(), is.size()) << "the walk ends at the end of the RBSP";
  return seen;
}

TEST(sei_util, payload_type_and_size_runs)
{
  // FF FF 05 is 255 + 255 + 5; FF 00 is 255.
  bytes_t rbsp = {0xff, 0xff, 0x05, 0xff, 0x00};
  rbsp.insert(rbsp.end(), 255, 0x11);
  rbsp.push_back(0x80);
  std::vector<seen_t> const seen = walk(rbsp, true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type_, 515u);
  EXPECT_EQ(seen[0].size_, 255u);
  EXPECT_EQ(seen[0].first_byte_, 0x11u);
}

// The walk has to advance by the coded size and not by what the action consumed. Both passes must
// therefore see the same four messages, including the empty one in the middle.
TEST(sei_util, messages_follow_each_other_whatever_the_action_read)
{
  bytes_t const rbsp = sei_rbsp(
    {{5, {0xaa, 0xbb, 0xcc}}, {6, {0x84}}, {1, {}}, {300, {0x42, 0x43}}});
  for(bool read_one : {false, true})
  {
    std::vector<seen_t> const seen = walk(rbsp, read_one);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type_, 5u);
    EXPECT_EQ(seen[0].size_, 3u);
    EXPECT_EQ(seen[1].type_, 6u);
    EXPECT_EQ(seen[2].type_, 1u);
    EXPECT_EQ(seen[2].size_, 0u);
    EXPECT_EQ(seen[3].type_, 300u);
    EXPECT_EQ(seen[3].size_, 2u);
    // Reaching 0x42 in the last message shows that the payloads before it were stepped over in
    // full.
    EXPECT_EQ(seen[3].first_byte_, read_one ? 0x42u : 0u);
  }

  // Payload bytes come back without their emulation-prevention bytes.
  bytes_t const payload = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  bytes_t const escaped = nal_unit({}, sei_rbsp({{5, payload}}));
  // Type, size and trailing bits add three bytes, which makes 10. A larger unit proves that
  // escaping took place; here two bytes are inserted, one before the 01 and one before the third
  // zero of the later run.
  ASSERT_GT(escaped.size(), payload.size() + 3);
  trov::rbsp_bitstream_t is = reader(escaped);
  std::vector<sei_message_t> const messages = trov::read_sei_messages(is);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload_type_, 5u);
  EXPECT_EQ(messages[0].payload_, payload);
}

// No bytes at all is accepted without trailing bits, unlike a message that simply stops.
TEST(sei_util, empty_rbsp_has_no_messages)
{
  bytes_t const rbsp;
  EXPECT_TRUE(walk(rbsp).empty());
}

TEST(sei_util, bad_rbsp_fails_without_reading_past_it)
{
  struct row_t
  {
    char const* name_;
    bytes_t rbsp_;
    char const* text_;
    // How often the action ran before the failure. Complete messages are delivered as they are
    // found, so a caller may have acted on some of them when the error arrives.
    std::size_t calls_;
  };
  // The size check comes before the action: size 4 with three bytes left gives no call. In the
  // zero-byte row, 40 00 is read as type 64 with size 0, hence a second call before the missing
  // trailing bits are noticed.
  row_t const rows[] = {
    // A stop bit alone reads as payload type 128; the size is missing.
    {"only a stop bit", {0x80}, "Error parsing bitstream", 0},
    {"size runs past the unit", {0x05, 0x04, 0x01, 0x02, 0x80},
     "bits_to_decode(is) >= payload_size * 8 && \"Invalid sei_message\"", 0},
    {"0xFF type run to the end", {0xff, 0xff, 0xff}, "Error parsing bitstream",
     0},
    {"0xFF size run to the end", {0x05, 0xff, 0xff}, "Error parsing bitstream",
     0},
    {"no trailing bits", {0x05, 0x01, 0x33},
     "bits_to_decode(is) != 0 && \"Missing rbsp_trailing_bits\"", 1},
    // Without a stop bit the bytes read as one more (empty) message.
    {"zero bytes for trailing bits", {0x05, 0x01, 0x33, 0x40, 0x00},
     "Missing rbsp_trailing_bits", 2},
    {"second message truncated", {0x05, 0x01, 0x33, 0x06, 0x05, 0x00, 0x80},
     "Invalid sei_message", 1},
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.name_);
    std::size_t calls = 0;
    trov_test::expect_failure_containing(
      [&] {
        trov::rbsp_bitstream_t is = reader(r.rbsp_);
        trov::parse_sei_rbsp(is, [&](uint32_t, uint32_t,
                                     trov::rbsp_bitstream_t) { ++calls; });
      },
      TROV_415, r.text_);
    EXPECT_EQ(calls, r.calls_);
  }
}

// Each negative row spoils one part of the signature and leaves the others intact, so every part
// is shown to matter. The reader is given the payload alone, without type and size.
TEST(sei_util, atsc_caption_signature)
{
  struct row_t
  {
    char const* name_;
    bytes_t payload_;
    bool captions_;
  };
  // Seven bytes stop just before the user data type, while eight include it and are enough even
  // with no caption data behind.
  bytes_t seven = ga94_payload();
  seven.resize(7);
  bytes_t eight = ga94_payload();
  eight.resize(8);
  bytes_t type4 = ga94_payload();
  type4[7] = 4;
  bytes_t other_id = ga94_payload();
  other_id[6] = '5';
  bytes_t other_country = ga94_payload();
  other_country[0] = 0xb4;
  row_t const rows[] = {
    {"caption data", ga94_payload(), true},
    {"signature alone", eight, true},
    {"provider 0x002F", ga94_payload(0x002f), false},
    {"seven bytes", seven, false},
    {"user data type 4", type4, false},
    {"not GA94", other_id, false},
    {"country 180", other_country, false},
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.name_);
    EXPECT_EQ(trov::is_atsc_cc_data(reader(r.payload_),
                                    static_cast<uint32_t>(r.payload_.size())),
              r.captions_);
  }
}

// The fourcc decides how unit headers are read. AVC SEI has type 6 in the low five bits, 0x06.
// HEVC keeps its type in bits 1 to 6, so 0x4e is 39, a prefix SEI, and 0x50 is 40, a suffix SEI.
TEST(sei_util, sample_has_captions_by_codec)
{
  // An ordinary picture unit, 0x65 & 0x1f = 5, which the caption search has to pass over.
  bytes_t const slice = {0x65, 0x88, 0x84, 0x00, 0x33};
  bytes_t const avc_cc = nal_unit({0x06}, sei_rbsp({{4, ga94_payload()}}));
  bytes_t const avc_other =
    nal_unit({0x06}, sei_rbsp({{5, bytes_t(16, 0x5a)},
                               {4, ga94_payload(0x002f)}}));
  // Two messages in one unit: the captions follow another message.
  bytes_t const avc_second =
    nal_unit({0x06}, sei_rbsp({{6, {0x84}}, {4, ga94_payload()}}));

  // Do not put this unit in an AVC sample: 0x26 & 0x1f is 6, so it would be parsed as an SEI unit
  // there.
  bytes_t const hevc_slice = {0x26, 0x01, 0xaf, 0x00, 0x11};
  bytes_t const hevc_suffix_cc =
    nal_unit({0x50, 0x01}, sei_rbsp({{4, ga94_payload()}}));
  bytes_t const hevc_prefix =
    nal_unit({0x4e, 0x01}, sei_rbsp({{5, bytes_t(16, 0x5a)}}));

  EXPECT_TRUE(has_captions("avc1", sample_of({avc_cc, slice})));
  EXPECT_TRUE(has_captions("avc3", sample_of({avc_second, slice})));
  EXPECT_FALSE(has_captions("avc1", sample_of({avc_other, slice})));
  EXPECT_FALSE(has_captions("avc1", sample_of({slice})));
  // HEVC units are not AVC SEI (type 0x50 & 0x1f is 16).
  EXPECT_FALSE(has_captions("avc1", sample_of({hevc_suffix_cc})));

  EXPECT_TRUE(
    has_captions("hvc1", sample_of({hevc_prefix, hevc_slice, hevc_suffix_cc})));
  EXPECT_TRUE(has_captions("hev1", sample_of({hevc_slice, hevc_suffix_cc})));
  EXPECT_FALSE(has_captions("hvc1", sample_of({hevc_prefix, hevc_slice})));
  // Holds caption units of both codecs, so a false result comes from the fourcc and not from a
  // lack of captions.
  bytes_t const both = sample_of({hevc_slice, hevc_suffix_cc, avc_cc});
  EXPECT_FALSE(has_captions("dvh1", both));
  EXPECT_FALSE(has_captions("dvhe", both));
  EXPECT_FALSE(has_captions("encv", both));
  EXPECT_FALSE(has_captions("mp4v", both));
}

TEST(sei_util, sample_has_captions_refuses_bad_units)
{
  bytes_t const avc_cc = nal_unit({0x06}, sei_rbsp({{4, ga94_payload()}}));
  bytes_t const hevc_cc = nal_unit({0x50, 0x01}, sei_rbsp({{4, ga94_payload()}}));

  // A bad unit after a match still fails: every unit is walked.
  bytes_t const past = {0x06, 0x04, 0x20, 0xb5, 0x00, 0x31, 0x80};
  // The second unit codes type 4 and size 0x20, which is 32 bytes, but four follow.
  trov_test::expect_failure_containing(
    [&] { has_captions("avc1", sample_of({avc_cc, past})); }, TROV_415,
    "Invalid sei_message");

  // A unit cut short by the sample: its length runs past the end.
  bytes_t truncated = sample_of({avc_cc});
  // Only the end is cut. The length prefix still promises the full unit.
  truncated.resize(truncated.size() - 3);
  // The expected text is taken from the iterator itself, run on the same bytes, so the test does
  // not copy its wording. It shows that the failure passes through sample_has_captions unchanged.
  trov_test::expect_failure(
    [&] { has_captions("avc1", truncated); }, TROV_MISSING_NAL_DATA,
    trov_test::failure_text(
      [&] {
        trov::nal_iterator_t it(truncated.data(),
                                truncated.data() + truncated.size(), 4);
        it.read_nal_size();
      },
      TROV_MISSING_NAL_DATA));

  // A one-byte HEVC unit has no room for its header.
  trov_test::expect_failure_containing(
    [&] { has_captions("hvc1", sample_of({hevc_cc, {0x50}})); }, TROV_415,
    "size >= nal_unit_header_bytes()");

  // A 0xFF run to the end of the unit.
  trov_test::expect_failure_containing(
    [&] { has_captions("hvc1", sample_of({{0x4e, 0x01, 0xff, 0xff}})); },
    TROV_415, "Error parsing bitstream");

  // An SEI unit with nothing after its header has no messages.
  EXPECT_FALSE(has_captions("avc1", sample_of({{0x06}, {0x06, 0x00}})));
}

// The number after the colon is the payload size. Type 4 also shows its country code, and for 0xFF
// the extension byte: 0x12 prints as 18.
TEST(sei_util, avc_texts)
{
  bytes_t b5(12, 0x00);
  b5[0] = 0xb5;
  bytes_t ff(12, 0x00);
  ff[0] = 0xff;
  ff[1] = 0x12;
  struct row_t
  {
    uint32_t type_;
    bytes_t payload_;
    char const* text_;
  };
  row_t const rows[] = {
    {4, b5, "user_data_registered_itu_t35:12 country_code=181 extension=0"},
    {4, ff, "user_data_registered_itu_t35:12 country_code=255 extension=18"},
    {0, {1, 2}, "buffering_period:2"},
    {6, {0x84}, "recovery_point:1"},
    {16, {}, "proressive_refinement_segment_start:0"},
    {17, {}, "proressive_refinement_segment_end:0"},
    {47, {1}, "display_orientation:1"},
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.text_);
    EXPECT_EQ(trov::to_string(sei_message_t{r.type_, r.payload_}), r.text_);
  }

  // 47 above is the last type with a name, so 48 is the first index outside the table.
  trov_test::expect_failure_containing(
    [] { trov::to_string(sei_message_t{48, {}}); }, TROV_415,
    "type < types.size()");
  trov_test::expect_failure_containing(
    [] { trov::to_string(sei_message_t{4, {}}); }, TROV_415,
    "size >= 1 && \"Invalid user_data_registered_itu_t35 (1)\"");
  // Country code 0xFF announces an extension byte, so a single byte is not enough for it.
  trov_test::expect_failure_containing(
    [] { trov::to_string(sei_message_t{4, {0xff}}); }, TROV_415,
    "size >= 2 && \"Invalid user_data_registered_itu_t35 (2)\"");
}

// Unlike the AVC version, a type without a name does not fail here but prints as reserved, as 149
// and 200 show.
TEST(sei_util, hevc_texts)
{
  // Six 16-bit primaries come first, then the white point and two 32-bit luminances, 24 bytes in
  // all. 3D 13 is 15635 and 00 98 96 80 is 10000000. The text leaves the primaries out.
  bytes_t const mdcv = {0x33, 0xc2, 0x86, 0xc4, 0x1d, 0x4c, 0x0b, 0xb8,
                        0x84, 0xd0, 0x3e, 0x80, 0x3d, 0x13, 0x40, 0x42,
                        0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x01};
  struct row_t
  {
    uint32_t type_;
    bytes_t payload_;
    char const* text_;
  };
  row_t const rows[] = {
    {200, {1, 2, 3}, "reserved_sei_message=200:3"},
    {144, {0x03, 0xe8, 0x01, 0x90},
     "content_light_level_info:4 max_content_light_level=1000 "
     "max_pic_average_light_level=400"},
    {137, mdcv,
     "mastering_display_colour_volume:24 white_point_x=15635 "
     "white_point_y=16450 max_display_mastering_luminance=10000000 "
     "min_display_mastering_luminance=1"},
    // vps id 3, both flags, count 1 (ue 010), ids 0 and 2 (ue 1, 011).
    {129, {0x3d, 0x58, 0x00}, "active_parameter_sets:3 active_video_parameter_set_id=3"},
    {4, {0xb5, 0, 0x31}, "user_data_registered_itu_t35:3 country_code=181 extension=0"},
    {5, bytes_t(20, 1), "user_data_unregistered:20"},
    {56, {}, "green_metadata:0"},
    {132, bytes_t(17, 0), "decoded_picture_hash:17"},
    {181, {}, "alternative_depth_info:0"},
    {149, {}, "reserved_sei_message=149:0"},
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.text_);
    EXPECT_EQ(trov::hvc::to_string(sei_message_t{r.type_, r.payload_}),
              r.text_);
  }

  // Values beyond a short payload are never read.
  bytes_t short_mdcv = mdcv;
  // One byte less cuts the minimum luminance, the last field.
  short_mdcv.pop_back();
  // In the last row, the id and flags take 6 bits. Then come 11 zeros, a one and 11 more zeros,
  // which is ue 2047, so 2048 ids are announced. Three zero bits remain, and the first id runs out
  // of data instead of looping on. In 3C the count itself is cut after two zeros.
  row_t const short_rows[] = {
    {144, {0x03, 0xe8, 0x01}, ""},
    {137, short_mdcv, ""},
    {129, {0x3c}, ""},
    // A count of 2048 ids in a four-byte payload.
    {129, {0x30, 0x00, 0x40, 0x00}, ""},
  };
  for(row_t const& r : short_rows)
    trov_test::expect_failure(
      [&] { trov::hvc::to_string(sei_message_t{r.type_, r.payload_}); },
      TROV_415, "Error parsing bitstream");
}

// ---------------------------------------------------------------------------
// Streams made by the encoders
// ---------------------------------------------------------------------------

class sei_streams : public ::testing::Test
{
protected:
  // Tested before each body runs, since the tests that use this fixture all start by encoding.
  void SetUp() override
  {
    if(!trov_test::have_program("ffmpeg"))
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }

  // The Annex B stream ffmpeg makes of 30 test frames with `codec_options`.
  bytes_t encode(std::string const& name, std::string const& codec_options)
  {
    // The file stays in dir_ under this name, where trace() looks for it. ffmpeg picks the output
    // format by the extension, so .h264 and .hevc give raw streams.
    std::string const path = dir_.file(name);
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
      "-i testsrc2=size=128x96:rate=25 -frames:v 30 " +
      codec_options + " '" + path + "'");
    return trov_test::read_bytes(path);
  }

  std::string trace(std::string const& name)
  {
    // The trace goes to ffmpeg's log on stderr, so stderr is merged into the captured output. The
    // log level must stay at its default here, because encode()'s "error" level would hide the
    // trace.
    return trov_test::run_command(
      "ffmpeg -nostdin -nostats -hide_banner -i '" + dir_.file(name) +
      "' -c copy -bsf:v trace_headers -f null - 2>&1");
  }

  // The messages of every SEI unit of an AVC stream.
  static std::vector<sei_message_t> avc_messages(bytes_t const& stream)
  {
    std::vector<sei_message_t> all;
    for(bytes_t const& unit : trov_test::split_annexb(stream))
    {
      trov::avc::nal_t const nal(unit.data(),
                                 static_cast<uint32_t>(unit.size()));
      if(nal.type() != trov::avc::NAL_SEI)
        continue;
      trov::rbsp_bitstream_t is = nal.rbsp_reader();
      // The messages belong to a temporary that lives until the loop ends, so their payloads can
      // be moved out.
      for(sei_message_t& m : trov::read_sei_messages(is))
        all.push_back(std::move(m));
    }
    return all;
  }

  // GoogleTest makes a new fixture for each test, so file names cannot clash between tests.
  trov_test::temp_dir_t dir_;
};

TEST_F(sei_streams, x264_version_in_user_data_unregistered)
{
  bytes_t const stream = encode("plain.h264", "-c:v libx264");
  std::vector<sei_message_t> const messages = avc_messages(stream);
  ASSERT_FALSE(messages.empty());
  sei_message_t const& info = messages.front();
  EXPECT_EQ(info.payload_type_, 5u);
  // More than 16 bytes leaves text behind the UUID, which makes text.back() valid further down.
  ASSERT_GT(info.payload_.size(), 16u);
  // A 16-byte UUID, then the encoder's text ending in a NUL.
  std::string const text(info.payload_.begin() + 16, info.payload_.end());
  // rfind with position 0 looks at the start only, so this asks whether the text begins with the
  // prefix.
  EXPECT_EQ(text.rfind("x264 - core ", 0), 0u) << text;
  EXPECT_NE(text.find("open_gop=0"), std::string::npos);
  EXPECT_EQ(text.back(), '\0');
  EXPECT_EQ(trov::to_string(info),
            "user_data_unregistered:" + std::to_string(info.payload_.size()));
}

TEST_F(sei_streams, x264_open_gop_recovery_points)
{
  bytes_t const stream =
    encode("open.h264", "-c:v libx264 -x264-params keyint=10:open-gop=1");
  std::string const log = trace("open.h264");

  // The recovery points the trace found, with their recovery_frame_cnt.
  std::vector<int64_t> expected;
  for(trov_test::trace_unit_t const& unit : trov_test::parse_trace(log))
    for(std::size_t i = 0; i != unit.elements_.size(); ++i)
      if(unit.elements_[i].name_ == "recovery_frame_cnt")
        expected.push_back(unit.elements_[i].value_);
  // 30 frames with a key frame at least every 10 leave two or more places to join after the first.
  // The bound also stops the comparison below from passing on two empty lists.
  ASSERT_GE(expected.size(), 2u) << log;

  std::vector<int64_t> found;
  for(sei_message_t const& m : avc_messages(stream))
  {
    if(m.payload_type_ != 6)
      continue;
    bytes_t const& p = m.payload_;
    // The payload has already lost its emulation-prevention bytes, so the plain reader is right;
    // an RBSP reader could drop real data. The count is the first field, as in the byte 0x84,
    // where the leading one is ue 0.
    trov::bitstream_t is(p.data(), p.data() + p.size());
    found.push_back(trov::read_ue(is));
    EXPECT_EQ(trov::to_string(m),
              "recovery_point:" + std::to_string(p.size()));
  }
  EXPECT_EQ(found, expected);

  // All its units as one sample: SEI of other kinds are no captions, until
  // a caption SEI joins the encoder's units.
  std::vector<bytes_t> units = trov_test::split_annexb(stream);
  EXPECT_FALSE(has_captions("avc1", sample_of(units)));
  // Placed among the encoder's own units, so the search has to go past others to reach it. At
  // least three units must exist for this position to be valid.
  units.insert(units.begin() + 3,
               nal_unit({0x06}, sei_rbsp({{4, ga94_payload()}})));
  EXPECT_TRUE(has_captions("avc1", sample_of(units)));
}

TEST_F(sei_streams, x265_hdr10_metadata)
{
  // The inner quotes keep the shell from interpreting the parentheses. The numbers are those coded
  // by hand in hevc_texts, so both tests expect the same text.
  bytes_t const stream = encode(
    "hdr.hevc",
    "-pix_fmt yuv420p10le -c:v libx265 -x265-params "
    "\"log-level=error:hdr10=1:"
    "master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
    "WP(15635,16450)L(10000000,1):max-cll=1000,400\"");
  // Keyed by payload type, so messages repeated in the stream overwrite each other and the size
  // counts kinds, not messages.
  std::map<uint32_t, std::string> texts;
  bytes_t mdcv;
  for(bytes_t const& unit : trov_test::split_annexb(stream))
  {
    // The length is tested first because an HEVC header is two bytes and unit[0] is read next.
    if(unit.size() < 2 || trov::hvc::nal_unit_type(unit[0]) !=
                            trov::hvc::NAL_PREFIX_SEI)
      continue;
    trov::rbsp_bitstream_t is =
      trov::hvc::nal_t(unit.data(), unit.size()).rbsp_reader();
    for(sei_message_t const& m : trov::read_sei_messages(is))
    {
      if(m.payload_type_ == 137)
        mdcv = m.payload_;
      if(m.payload_type_ == 137 || m.payload_type_ == 144)
        texts[m.payload_type_] = trov::hvc::to_string(m);
    }
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[137],
            "mastering_display_colour_volume:24 white_point_x=15635 "
            "white_point_y=16450 max_display_mastering_luminance=10000000 "
            "min_display_mastering_luminance=1");
  EXPECT_EQ(texts[144], "content_light_level_info:4 max_content_light_level=1000 "
                      "max_pic_average_light_level=400");
  // The primaries in coded order: G, B, R, each x then y.
  ASSERT_EQ(mdcv.size(), 24u);
  uint16_t const primaries[] = {13250, 34500, 7500, 3000, 34000, 16000};
  // These values do not appear in the text, so they are read from the payload itself, two bytes
  // each from offset 0 to 11.
  for(std::size_t i = 0; i != 6; ++i)
    EXPECT_EQ(trov::read_16(mdcv.data() + 2 * i), primaries[i]) << i;
}

} // namespace
