// Captions carried in AVC and HEVC SEI: field-1 pairs of A/53 cc_data
// taken from the samples in presentation order and decoded; other
// registered T.35 payloads skipped; damaged SEI refused as damaged media.
// The outside reference is ffmpeg's caption decoder over an x264 file into
// which the test writes caption SEI.

#include "timed_text/cc608_extract.h"

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "core/mp4_exception.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "timed_text/cc608_sei_test_util.h"
#include "timed_text/cc608_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trov_test;
using trov_test::cc608_recorder_t;

// Runs the extractor over the whole table, which is moved into it, and returns the cues the
// recorder's reader collected, as texts such as "100-300:HI$": start, end and content.
std::vector<std::string> decode(trov::sample_table_t table)
{
  trov_test::prep_context_t holder(0);
  cc608_recorder_t recorder;
  trov::read_cc608(*recorder.reader, holder.context, std::move(table));
  return recorder.cues;
}

TEST(cc608_extract, captions_of_video_samples_give_their_cues)
{
  // Load and EOC pairs that would show a cue in field 1, here with cc_type 1; an extractor that
  // ignored the type would show F2.
  cc_data_t field2;
  field2.pairs = load("F2");
  field2.cc_type = 1;
  cc_data_t field2_eoc = field2;
  field2_eoc.pairs = eoc;

  // Registered payloads that are not captions, around a caption message.
  cc_data_t hdr10plus;
  hdr10plus.head = {0xb5, 0x00, 0x3c, 0x00, 0x01, 0x04, 0x01, 0x40};
  cc_data_t other_provider;
  // This head and the three after it each depart from the A/53 caption head in one field: the
  // provider code, the country code (0xff takes an extension byte), the user identifier and the
  // type code. Each thus tests one comparison of its own.
  other_provider.head = {0xb5, 0x00, 0x2f, 'G', 'A', '9', '4', 0x03};
  cc_data_t other_country;
  other_country.head = {0xff, 0x10, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
  cc_data_t other_user;
  other_user.head = {0xb5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x03};
  cc_data_t other_type;
  other_type.head = {0xb5, 0x00, 0x31, 'G', 'A', '9', '4', 0x04};
  // This real caption goes last in its SEI, behind the five foreign payloads, so a parser that
  // gave up at the first foreign one would miss the EOC and show no cue.
  cc_data_t caption;
  caption.pairs = eoc;

  struct case_t
  {
    char const* name;
    bool hevc;
    // Samples stand in decode order; each gives its decode time, its composition offset and its
    // units.
    std::vector<sample_recipe_t> samples;
    std::vector<std::string> cues;
  };
  // In the B-frame case the decode order is load, EDM, EOC, but the presentation times are 0, 100
  // + 200 = 300 and 200 - 100 = 100. Sorted by those, EOC shows the caption at 100 and EDM ends it
  // at 300; in decode order the EDM would come before anything was shown. In the case without an
  // EDM, the cue runs to 300, past the start of the last sample at 200, because that sample's
  // duration counts too.
  case_t const cases[] = {
    {"AVC: EOC shows, EDM ends",
     false,
     {{0, 0, {avc_caption(load("HI")), avc_slice}},
      {100, 0, {avc_caption(eoc), avc_slice}},
      {200, 0, {avc_slice}},
      {300, 0, {avc_caption(edm), avc_slice}}},
     {"100-300:HI$"}},
    {"HEVC prefix and suffix SEI",
     true,
     {{0, 0, {sei_unit(hevc_sei, {t35_payload({load("HI")})}), hevc_slice}},
      {100, 0, {hevc_slice, sei_unit({0x50, 0x01}, {t35_payload({eoc})})}},
      {200, 0, {sei_unit(hevc_sei, {t35_payload({edm})}), hevc_slice}}},
     {"100-200:HI$"}},
    {"field-2 pairs give nothing",
     false,
     {{0, 0, {sei_unit(avc_sei, {t35_payload(field2)}), avc_slice}},
      {100, 0, {sei_unit(avc_sei, {t35_payload(field2_eoc)}), avc_slice}}},
     {}},
    {"pairs are decoded in presentation order (B-frames)",
     false,
     {{0, 0, {avc_caption(load("HI")), avc_slice}},
      {100, 200, {avc_caption(edm), avc_slice}},
      {200, -100, {avc_caption(eoc), avc_slice}}},
     {"100-300:HI$"}},
    {"the caption shown at the end lasts to the end of the track",
     false,
     {{0, 0, {avc_caption(load("HI")), avc_slice}},
      {100, 0, {avc_caption(eoc), avc_slice}},
      {200, 0, {avc_slice}}},
     {"100-300:HI$"}},
    {"a one-byte unit (end of sequence) and units of other types",
     false,
     {{0, 0, {{0x09, 0x10}, avc_caption(load("HI")), avc_slice}},
      {100, 0, {avc_caption(eoc), avc_slice, {0x0b}}},
      {200, 0, {avc_caption(edm), avc_slice}}},
     {"100-200:HI$"}},
    {"other registered payloads are skipped",
     false,
     {{0, 0, {avc_caption(load("HI")), avc_slice}},
      {100, 0,
       {sei_unit(avc_sei, {t35_payload(hdr10plus), t35_payload(other_provider),
                           t35_payload(other_country), t35_payload(other_user),
                           t35_payload(other_type), t35_payload(caption)}),
        avc_slice}},
      {200, 0, {avc_caption(edm), avc_slice}}},
     {"100-200:HI$"}},
  };
  for(case_t const& c : cases)
  {
    // Names the case in a failure; EXPECT_EQ then lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(make_caption_video(c.hevc, c.samples)), c.cues);
  }
}

TEST(cc608_extract, damaged_caption_data_is_damaged_media)
{
  // These three start from the EOC pairs that decode well in the test above and change one field
  // each, so a refusal comes from that field.
  cc_data_t short_count;
  short_count.pairs = eoc;
  short_count.extra_count = 3;
  cc_data_t bad_marker;
  bad_marker.pairs = eoc;
  bad_marker.marker = 0xdc;
  cc_data_t bad_final_marker;
  bad_final_marker.pairs = eoc;
  bad_final_marker.final_marker = 0xfe;
  bytes_t oversized = sei_unit(avc_sei, {t35_payload(short_count)});
  // Byte 0 is the AVC unit header, byte 1 the payload type and byte 2 the payload size, which now
  // claims 96 bytes.
  oversized[2] = 0x60;

  // The last two units are cut short: one payload ends after two bytes, inside its registration
  // header, and the other unit ends after the payload type, with no size.
  std::vector<bytes_t> const units = {
    sei_unit(avc_sei, {t35_payload(short_count)}),
    sei_unit(avc_sei, {t35_payload(bad_marker)}),
    sei_unit(avc_sei, {t35_payload(bad_final_marker)}),
    oversized,
    sei_unit(avc_sei, {{0xb5, 0x00}}),
    {0x06, 0x04},
  };
  for(bytes_t const& unit : units)
  {
    SCOPED_TRACE(trov_test::hex_of_bytes(unit));
    trov::exception const e = trov_test::thrown_by(
      [&] { decode(make_caption_video(false, {{0, 0, {unit, avc_slice}}})); });
    EXPECT_EQ(e.get_result(), TROV_415) << e.what();
  }
}

TEST(cc608_extract, a_track_without_samples_fails)
{
  // An empty table is an error of its own, with TROV_500 and not the TROV_415 of damaged SEI.
  // Samples that merely carry no field-1 captions give an empty list of cues instead.
  trov_test::expect_failure_containing(
    [] { decode(make_caption_video(false, {})); }, TROV_500, "No samples found");
}

TEST(cc608_extract, sample_times_in_microseconds)
{
  trov::sample_t sample;
  sample.dts_ = 90000;
  sample.cto_ = 3003;
  // 90000 + 3003 = 93003 ticks of 1/90000 s are 1033366.67 microseconds, and the fraction is cut
  // off.
  EXPECT_EQ(trov::cc608_sample_time(sample, 90000), 1033366u);
  sample.cto_ = -100000;
  // 90000 - 100000 lies before zero; the time is held at 0 and must not wrap to a huge unsigned
  // value.
  EXPECT_EQ(trov::cc608_sample_time(sample, 90000), 0u);
  // A tick is added in timescales finer than microseconds.
  sample.dts_ = 9999999;
  sample.cto_ = 0;
  // 9999999 ticks are 999999.9 microseconds, which would be cut to 999999; with the tick added,
  // 10000000 / 10 gives 1000000.
  EXPECT_EQ(trov::cc608_sample_time(sample, 10000000), 1000000u);
  sample.dts_ = uint64_t(1) << 62;
  EXPECT_EQ(trov::cc608_sample_time(sample, 1000), (uint64_t(1) << 62) * 1000);
}

// How an encoder's elementary stream is made and read: the ffmpeg encoder
// and muxer, the header of an SEI unit and which units are pictures.
struct encoder_t
{
  // The encoder's whole option text, not just a codec name; it is pasted into the command as it
  // stands.
  char const* ffmpeg_codec;
  // Serves both as the muxer name after -f and as the extension of the stream files.
  char const* ffmpeg_format;
  bytes_t sei_header;
  // Tells with_units_before_pictures which units are pictures, so that the SEI lands in front of
  // the right frame.
  bool (*is_picture)(uint8_t const* unit);
};

// ffmpeg's caption decoder over encoded video into which caption SEI (and
// an SEI of another registered provider) was written, frame by frame:
// the same cues as ours.
void expect_captions_as_ffmpeg_decodes_them(encoder_t const& encoder)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trov_test::temp_dir_t dir;
  std::string const plain = dir.file(std::string("plain.") + encoder.ffmpeg_format);
  // Five seconds at 10 frames a second make 50 pictures, enough for the highest index used below,
  // 32.
  trov_test::run_command(
    std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=10:duration=5 ") +
    encoder.ffmpeg_codec + " -f " + encoder.ffmpeg_format + " '" + plain + "'");

  auto caption = [&](std::vector<std::pair<uint8_t, uint8_t>> const& pairs) {
    cc_data_t cc;
    cc.pairs = pairs;
    return sei_unit(encoder.sei_header, {t35_payload(cc)});
  };
  cc_data_t hdr10plus;
  hdr10plus.head = {0xb5, 0x00, 0x3c, 0x00, 0x01, 0x04, 0x01, 0x40};
  // Keyed by picture index, a tenth of a second each. "Hello" shows from picture 10 (1.0 s) until
  // the EOC at 20 (2.0 s) swaps in the second text, which the EDM at 32 (3.2 s) clears. Picture 5
  // carries a payload that is no caption and must change nothing.
  std::map<int, std::vector<bytes_t>> const frames = {
    {0, {caption(load("Hello"))}},
    {5, {sei_unit(encoder.sei_header, {t35_payload(hdr10plus)})}},
    {10, {caption(eoc)}},
    {15, {caption(load("Next <one>"))}},
    {20, {caption(eoc)}},
    {32, {caption(edm)}},
  };
  std::string const captioned = dir.file(std::string("captioned.") + encoder.ffmpeg_format);
  trov_test::write_bytes(captioned,
                         with_units_before_pictures(trov_test::read_bytes(plain),
                                                    encoder.is_picture, frames));
  std::string const mp4 = dir.file("captioned.mp4");
  // A raw stream carries no times, so -r 10 ahead of the input supplies them; -c copy keeps the
  // inserted SEI as written.
  trov_test::run_command("ffmpeg -v error -y -r 10 -i '" + captioned + "' -c copy '" + mp4 + "'");
  std::string const srt = dir.file("captions.srt");
  // The subcc output of the movie source adds the decoded captions as a second stream, which -map
  // 0:1 picks.
  trov_test::run_command("ffmpeg -v error -y -f lavfi -i 'movie=" + mp4 +
                         "[out0+subcc]' -map 0:1 '" + srt + "'");

  std::string const text = trov_test::read_text_file(srt);
  std::vector<std::string> const theirs = trov_test::srt_cues(text);
  // Checked first, so that two empty lists cannot pass as agreement.
  ASSERT_EQ(theirs.size(), 2u) << text;
  std::vector<std::string> const ours =
    decode(trov_test::load_video_track(trov_test::read_bytes(mp4)));
  EXPECT_EQ(trov_test::plain_cues(ours), theirs) << text;
}

TEST(cc608_extract, captions_of_an_x264_file_as_ffmpeg_decodes_them)
{
  // Without B-frames the coded order is the display order, so a picture's index in the stream also
  // gives its time.
  expect_captions_as_ffmpeg_decodes_them(
    {"-c:v libx264 -bf 0 -g 10 -bsf:v h264_mp4toannexb", "h264", avc_sei, &is_avc_picture});
}

TEST(cc608_extract, captions_of_an_x265_file_as_ffmpeg_decodes_them)
{
  expect_captions_as_ffmpeg_decodes_them(
    {"-c:v libx265 -x265-params log-level=error:bframes=0:keyint=10", "hevc", hevc_sei,
     &is_hevc_picture});
}

} // namespace
