// The AMF0 reader over hand-made bytes (every kind of value, and the bad
// input an outside file may hold), and the FLV metadata reader over the
// onMetaData of an FLV that ffmpeg writes, checked against ffprobe.
#include "codec/amf0.h"
#include "codec/flv_metadata.h"

#include "support/ffprobe.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// The left operand is taken by value, so the sum is built in a copy and neither argument changes.
// This lets a test chain pieces, such as a marker, a name, a value and object_end, into one
// temporary vector.
bytes_t operator+(bytes_t a, bytes_t const& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A property name has no marker: a 16-bit big-endian length, then the bytes. "width" gives 00 05
// and five letters. The two casts keep the low 16 bits of the size, so the text must be at most
// 65535 bytes long.
bytes_t amf_name(std::string const& name)
{
  bytes_t out = {static_cast<uint8_t>(name.size() >> 8),
                 static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// A string value is the marker 0x02 in front of the same length and bytes that a name has.
bytes_t amf_string(std::string const& text) { return bytes_t{0x02} + amf_name(text); }

// Marker 0x00, then the eight bytes of the IEEE double with the highest first. For 100 the bits
// are 0x4059000000000000, so the bytes are 00 40 59 and six zeros, the same as the hand-written
// number case below.
bytes_t amf_number(double value)
{
  uint64_t bits;
  // The copy reads the bits of the double without breaking the aliasing rules, as a pointer cast
  // would.
  std::memcpy(&bits, &value, sizeof bits);
  bytes_t out = {0x00};
  // Shifting the value, not walking its memory, makes the order big-endian on any host. The shift
  // goes 56, 48 and so on down to 0, eight bytes in all.
  for(int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(bits >> shift));
  return out;
}

// An object or ECMA array ends with a name of length zero followed by the marker 0x09, so these
// three bytes go after the last property.
bytes_t const object_end = {0x00, 0x00, 0x09};

// Reads one value from all of `bytes`, which it must use up; returns its
// printed form ("null" for no value).
std::string printed(bytes_t const& bytes, uint32_t expected_type)
{
  // The reader moves this pointer along as it reads, so it has to be a variable of its own and not
  // the result of data().
  uint8_t const* first = bytes.data();
  trov::amf0_ptr_t const value =
    trov::amf0_read_value(first, bytes.data() + bytes.size());
  // All bytes must be used up, also for kinds that give no value. EXPECT is used because ASSERT
  // cannot stand in a function that returns a string.
  EXPECT_EQ(first, bytes.data() + bytes.size());
  // No value means there is no type to ask for, so expected_type is not looked at here; the table
  // gives 0 for those cases.
  if(!value)
    return "null";
  EXPECT_EQ(value->get_type(), expected_type);
  std::ostringstream os;
  value->print(os);
  return os.str();
}

TEST(amf0, values_read_and_print)
{
  struct case_t
  {
    char const* name;
    bytes_t bytes;
    uint32_t type;
    std::string text;
  };
  // Some rows carry a rule of their own. Any nonzero boolean byte prints as 1; the reference 01 02
  // is 1 * 256 + 2 = 258; the ECMA array claims 9 entries but holds one and ends at its end
  // marker; in the strict array both 0x05 and 0x06 come out as null. The skipped kinds give no
  // value, yet the cursor must still pass over them.
  case_t const cases[] = {
    {"number 100", {0x00, 0x40, 0x59, 0, 0, 0, 0, 0, 0}, trov::amf0_number, "100"},
    {"boolean", {0x01, 0x02}, trov::amf0_boolean, "1"},
    {"string", {0x02, 0x00, 0x03, 'a', 'b', 'c'}, trov::amf0_string, "abc"},
    {"long string", {0x0c, 0, 0, 0, 2, 'h', 'i'}, trov::amf0_long_string, "hi"},
    {"reference", {0x07, 0x01, 0x02}, trov::amf0_reference, "258"},
    {"date", {0x0b, 0x42, 0x6d, 0x1a, 0x94, 0xa2, 0, 0, 0, 0, 0},
     trov::amf0_date, "1e+12(0)\n"},
    {"object with null", bytes_t{0x03} + amf_name("a") + bytes_t{0x05} +
                           amf_name("b") + amf_string("x") + object_end,
     trov::amf0_object, "a: null\nb: x\n"},
    {"ecma array ignores its count", bytes_t{0x08, 0, 0, 0, 9} + amf_name("n") +
                                       amf_number(2.5) + object_end,
     trov::amf0_ecma_array, "n: 2.5\n"},
    {"strict array", bytes_t{0x0a, 0, 0, 0, 3, 0x05} + amf_string("s") + bytes_t{0x06},
     trov::amf0_strict_array, "[0]: null[1]: s[2]: null"},
    {"null", {0x05}, 0, "null"},
    {"xml document skipped", {0x0f, 0, 0, 0, 2, '<', '>'}, 0, "null"},
    {"typed object skipped", bytes_t{0x10} + amf_name("T") + amf_name("a") +
                               bytes_t{0x05} + object_end,
     0, "null"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(c.bytes, c.type), c.text);
  }
}

TEST(amf0, bad_input_fails_with_415_and_leaves_the_cursor)
{
  // Builds 65 objects inside each other: 65 times 03 and the name "a", one null, then 65 object
  // ends, 456 bytes in all. Everything in it is well formed, so the depth alone can make the read
  // fail.
  bytes_t deep;
  for(int i = 0; i != 65; ++i)
    deep = deep + bytes_t{0x03} + amf_name("a");
  deep.push_back(0x05);
  for(int i = 0; i != 65; ++i)
    deep = deep + object_end;
  struct case_t
  {
    char const* name;
    bytes_t bytes;
  };
  // Each row breaks one thing: a value that stops early, a length or count larger than the bytes
  // left, or a marker that may not begin a value. After an empty name the reader needs 0x09, so
  // one row puts 0x05 there and another puts nothing.
  case_t const cases[] = {
    {"no marker", {}},
    {"cut number", {0x00, 0x40, 0x59}},
    {"cut boolean", {0x01}},
    {"string longer than the bytes", {0x02, 0x00, 0x05, 'a', 'b', 'c'}},
    {"cut string length", {0x02, 0x00}},
    {"long string longer than the bytes", {0x0c, 0xff, 0xff, 0xff, 0xff, 'a'}},
    {"cut reference", {0x07, 0x01}},
    {"cut date", {0x0b, 0x42, 0x6d, 0x1a, 0x94, 0xa2, 0, 0, 0, 0}},
    {"cut ecma count", {0x08, 0, 0}},
    {"cut strict count", {0x0a, 0, 0}},
    {"strict count past the bytes", {0x0a, 0xff, 0xff, 0xff, 0xff, 0x05, 0x05}},
    {"object without an end", bytes_t{0x03} + amf_name("a") + bytes_t{0x05}},
    {"empty name then no end marker", bytes_t{0x03, 0x00, 0x00, 0x05}},
    {"empty name at the end", bytes_t{0x03, 0x00, 0x00}},
    {"object end out of place", {0x09}},
    {"movie clip", {0x04}},
    {"record set", {0x0e}},
    {"unknown marker", {0x11}},
    {"nesting beyond 64", deep},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A fresh cursor for each case. It is captured by reference below, so the check after the call
    // sees any movement the failed read made.
    uint8_t const* first = c.bytes.data();
    trov_test::expect_failure(
      [&] { trov::amf0_read_value(first, c.bytes.data() + c.bytes.size()); },
      TROV_415, "Invalid AMF0 value");
    // A read that fails part way, for example inside the third nested object, must put the cursor
    // back at the start of the value and not leave it in the middle.
    EXPECT_EQ(first, c.bytes.data());
  }
}

TEST(amf0, nesting_of_64_levels_reads)
{
  // Strict arrays of one element need no end marker, so each level is five bytes and the whole is
  // 64 * 5 + 1 = 321. Together with the 65 levels refused above, this fixes the limit at exactly
  // 64.
  bytes_t deep;
  for(int i = 0; i != 64; ++i)
    deep = deep + bytes_t{0x0a, 0, 0, 0, 1};
  deep.push_back(0x05);
  // Each level prints "[0]: " before its element, so ten characters cover the two outermost
  // levels. That the rest was read follows from the check in printed() that no byte is left.
  EXPECT_EQ(printed(deep, trov::amf0_strict_array).substr(0, 10), "[0]: [0]: ");
}

trov::flv_metadata_t metadata_of(bytes_t const& properties)
{
  // The payload has the shape of an FLV script tag: the name onMetaData, then an ECMA array. Its
  // count is 0 although properties follow, which the reader has to put up with. The payload is
  // gone once the function returns, so the record must not depend on it.
  bytes_t const payload =
    amf_string("onMetaData") + bytes_t{0x08, 0, 0, 0, 0} + properties + object_end;
  trov::flv_metadata_t record;
  trov::read_flv_metadata(payload.data(), payload.data() + payload.size(), record);
  return record;
}

TEST(flv_metadata, codec_ids_as_number_or_string)
{
  struct case_t
  {
    bytes_t audio;
    bytes_t video;
    std::string audio_codec;
    std::string video_codec;
  };
  // A numeric codec id is turned into a text code, so 10 becomes mp4a and 2 becomes .mp3, while an
  // id that is already a string is kept as it stands.
  case_t const cases[] = {
    {amf_number(10), amf_number(7), "mp4a", "avc1"},
    {amf_number(2), amf_number(12), ".mp3", "avc1"},
    {amf_string("ac-3"), amf_string("hvc1"), "ac-3", "hvc1"},
  };
  for(case_t const& c : cases)
  {
    trov::flv_metadata_t const record = metadata_of(
      amf_name("audiocodecid") + c.audio + amf_name("videocodecid") + c.video);
    EXPECT_EQ(record.audio_codec_, c.audio_codec);
    EXPECT_EQ(record.video_codec_, c.video_codec);
  }
}

TEST(flv_metadata, fields_overwrite_in_order_and_trackinfo_lists)
{
  // One trackinfo entry as an object with two properties; it is set inside the strict array below.
  bytes_t const track = bytes_t{0x03} + amf_name("timescale") + amf_number(48000) +
                        amf_name("language") + amf_string("eng") + object_end;
  // The order of the properties matters: stereo comes after audiochannels and replaces its value.
  // The unknown property holds a null, which must cause no type error because no field wants it.
  trov::flv_metadata_t const record = metadata_of(
    amf_name("audiochannels") + amf_number(6) + amf_name("stereo") +
    bytes_t{0x01, 0x00} + amf_name("width") + amf_number(640.9) +
    amf_name("hasVideo") + bytes_t{0x01, 0x01} + amf_name("unknown") +
    bytes_t{0x05} + amf_name("trackinfo") + bytes_t{0x0a, 0, 0, 0, 2} + track +
    amf_number(1));
  // The 6 from audiochannels was overwritten by stereo = false, which means one channel.
  EXPECT_EQ(record.audio_channels_, 1u);
  // The fraction is cut off, not rounded: 640.9 gives 640.
  EXPECT_EQ(record.width_, 640u);
  EXPECT_TRUE(record.has_video_);
  // ASSERT, because the lines below index both entries.
  ASSERT_EQ(record.track_info_.size(), 2u);
  EXPECT_EQ(record.track_info_[0].timescale_, 48000u);
  EXPECT_EQ(record.track_info_[0].language_, "eng");
  // The second element is a plain number and not an object. It still takes a place in the list,
  // with its fields at their defaults, so that positions match those in the file.
  EXPECT_EQ(record.track_info_[1].timescale_, 0u);
}

TEST(flv_metadata, bad_payloads_fail_with_415)
{
  struct case_t
  {
    char const* name;
    bytes_t payload;
    std::string text;
  };
  // The message tells which step refused the payload. A name that is not a string is reported as
  // empty text, a wrong property kind names the marker that was wanted, and a cut payload fails
  // earlier, in the value reader, with that reader's own text.
  case_t const cases[] = {
    {"other cue name", amf_string("onCuePoint") + bytes_t{0x05},
     "expected 'onMetaData', but got 'onCuePoint'"},
    {"number for the name", amf_number(1), "expected 'onMetaData', but got ''"},
    {"no properties", amf_string("onMetaData") + amf_string("x"),
     "expected ecma_array or object marker"},
    {"boolean of another kind", amf_string("onMetaData") + bytes_t{0x03} +
                                  amf_name("hasAudio") + amf_number(1) + object_end,
     "expected boolean marker"},
    {"null for a number", amf_string("onMetaData") + bytes_t{0x03} +
                            amf_name("duration") + bytes_t{0x05} + object_end,
     "expected number marker"},
    {"cut properties", amf_string("onMetaData") + bytes_t{0x03} + amf_name("width"),
     "Invalid AMF0 value"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new record for every case, so nothing from an earlier partial read is carried over.
    trov::flv_metadata_t record;
    trov_test::expect_failure(
      [&] {
        trov::read_flv_metadata(c.payload.data(),
                                c.payload.data() + c.payload.size(), record);
      },
      TROV_415, c.text);
  }
}

// The payload of the first script-data tag of an FLV file, by a walk of
// the FLV container independent of the library.
bytes_t flv_script_payload(bytes_t const& flv)
{
  EXPECT_GE(flv.size(), 9u);
  // Bytes 5 to 8 hold the header length, big-endian. The 4 added is the previous-tag size that
  // stands before the first tag, so a usual header of 9 bytes puts the first tag at 13.
  std::size_t pos = (uint32_t(flv[5]) << 24 | uint32_t(flv[6]) << 16 |
                     uint32_t(flv[7]) << 8 | flv[8]) + 4;
  while(pos + 11 <= flv.size())
  {
    // A tag header has 11 bytes: the type, a 24-bit data size, then the time stamp and stream id.
    // The size counts the data alone.
    std::size_t const size =
      uint32_t(flv[pos + 1]) << 16 | uint32_t(flv[pos + 2]) << 8 | flv[pos + 3];
    // A tag that runs past the end of the file stops the walk, and the function then reports a
    // failure instead of reading outside the vector.
    if(pos + 11 + size > flv.size())
      break;
    // Tag type 18 is script data.
    if(flv[pos] == 18)
      return bytes_t(flv.begin() + pos + 11, flv.begin() + pos + 11 + size);
    // Steps over the header, the data and the 4-byte previous-tag size that follows each tag.
    pos += 11 + size + 4;
  }
  ADD_FAILURE() << "no script tag";
  return {};
}

double ratio(std::string const& text)
{
  // The text must hold a slash, as in "25/1", which gives 25. Without one, both halves would be
  // the whole text and the result 1.
  std::size_t const slash = text.find('/');
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

TEST(flv_metadata, ffmpeg_flv_reads_as_ffprobe_reports)
{
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  // The directory object has to live until ffprobe has read the file, so it stands at the top of
  // the test.
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("x.flv");
  trov_test::run_command(
    "ffmpeg -nostdin -hide_banner -loglevel error -y "
    "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 "
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
    "-c:v libx264 -c:a aac -f flv '" + path + "'");
  bytes_t const payload = flv_script_payload(trov_test::read_bytes(path));
  trov::flv_metadata_t record;
  trov::read_flv_metadata(payload.data(), payload.data() + payload.size(), record);

  auto const probe = trov_test::ffprobe(path);
  auto const streams = trov_test::ffprobe_streams(probe);
  ASSERT_EQ(streams.size(), 2u);
  // The streams are told apart by type, not by position. Both names are references into the
  // vector, which is what makes the address comparison on the next line work.
  auto const& video = streams[0].get<std::string>("codec_type") == "video"
                        ? streams[0] : streams[1];
  auto const& audio = &video == &streams[0] ? streams[1] : streams[0];
  EXPECT_EQ(video.get<std::string>("codec_name"), "h264");
  EXPECT_EQ(audio.get<std::string>("codec_name"), "aac");
  EXPECT_EQ(record.video_codec_, "avc1");
  EXPECT_EQ(record.audio_codec_, "mp4a");
  EXPECT_EQ(record.width_, video.get<uint32_t>("width"));
  EXPECT_EQ(record.height_, video.get<uint32_t>("height"));
  EXPECT_DOUBLE_EQ(record.frame_rate_, ratio(video.get<std::string>("r_frame_rate")));
  // The tolerance covers about two AAC frames, each 1024 samples or 0.023 s at 44100 Hz, by which
  // the written and the probed duration may differ.
  EXPECT_NEAR(record.duration_, probe.get<double>("format.duration"), 0.05);
  EXPECT_EQ(record.audio_sample_rate_, audio.get<uint32_t>("sample_rate"));
}

} // namespace
