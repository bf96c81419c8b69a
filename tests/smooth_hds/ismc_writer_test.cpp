// The XML text of Smooth Streaming client manifests: the layout of a whole
// document (which xmllint accepts), the compressed and expanded chunk
// lists, the attribute rules of stream indexes and quality levels, the
// wall-clock comment of live timelines and samples carried inline.
#include "smooth_hds/ismc_writer.h"

#include "core/mp4_read.h"
#include "core/mp4_time.h"
#include "io/bucket_writer.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace trov;

// Each test builds a manifest structure in memory, has the writer turn it into XML and compares
// the text, so no media is read. The render helpers each own a fresh builder, call one writer
// function on it and pass the builder here, where its buckets are flattened into a string. Inputs
// come from timeline_of and video_stream, which the tests then adjust. Tests that look at
// attributes fold the line breaks away first, while tests of layout compare the text as written.
// Several tests loop over a table and print the case's description on failure.
std::string text_of(trov::xml_text_builder_t& builder)
{
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(builder.buckets_.get());
  // The bytes are copied, so the string stays valid after the caller's builder is destroyed.
  return std::string(bytes.begin(), bytes.end());
}

// Writes from the root element down. The text begins with a line break and has no XML declaration,
// so a caller that wants a complete file has to add one.
std::string render(ismc_t& document)
{
  trov::xml_text_builder_t builder;
  trov::write_ismc_root(builder.writer_, document);
  return text_of(builder);
}

// Writes the chunk list with no element open around it, so the "c" elements stand at the left
// margin. Inside a stream index the same elements are indented.
std::string render_chunks(fragment_timeline_t const& timeline, bool compressed)
{
  trov::xml_text_builder_t builder;
  trov::write_ismc_chunks(builder.writer_, timeline, compressed);
  return text_of(builder);
}

// The level is written with index 0, hence the Index="0" in each expected string of the quality
// level cases.
std::string render_level(ismc_quality_level_t const& level)
{
  trov::xml_text_builder_t builder;
  trov::write_ismc_quality_level(builder.writer_, level, 0);
  return text_of(builder);
}

// Builds a timeline from runs of start, duration and repeat. The repeat counts the fragments after
// the first, so {0, 20000000, 2} stands for three fragments starting at 0, 20000000 and 40000000.
fragment_timeline_t timeline_of(std::vector<fragment_run_t> runs,
                                uint32_t timescale = trov::ismc_time_scale)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  // The total has to be summed before runs is moved from below. Runs with repeats 1 and 0 give 2 +
  // 1 = 3 fragments.
  for(fragment_run_t const& run : runs)
    timeline.size_ += run.repeat_ + 1;
  timeline.times_ = std::move(runs);
  return timeline;
}

// The element's start tag with its line breaks and indentation folded into
// single spaces, so that attribute order and presence read at a glance.
std::string folded(std::string const& text)
{
  // A line break and the spaces after it become one space; spaces inside a line stay. As written
  // elements start with a line break, folded text starts with a space, which the expected strings
  // must include.
  return std::regex_replace(text, std::regex("\n *"), " ");
}

bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

// A stream that several tests share as their starting point. Their expected strings rely on its
// values, such as Chunks="3", r="3" and the AVC1 level, so a change here has to be carried through
// to them.
ismc_stream_index_t video_stream()
{
  ismc_stream_index_t stream;
  stream.type_ = "video";
  stream.name_ = "video";
  stream.url_ = "QualityLevels({bitrate})/Fragments(video={start time})";
  // Set by hand and not derived from the timeline below, whose single run also holds three
  // fragments.
  stream.chunks_ = 3;
  stream.max_width_ = 1280;
  stream.max_height_ = 720;
  stream.display_width_ = 1280;
  stream.display_height_ = 720;
  stream.timeline_ = timeline_of({{0, 20000000, 2}});
  ismc_quality_level_t level;
  level.bitrate_ = 2000000;
  // Expected in the manifest as upper-case hex without separators, 0000000167AB; the byte 0xab
  // makes the letter case visible.
  level.codec_private_data_ = {0x00, 0x00, 0x00, 0x01, 0x67, 0xab};
  level.max_width_ = 1280;
  level.max_height_ = 720;
  level.fourcc_ = make_fourcc("AVC1");
  stream.quality_levels_.push_back(level);
  return stream;
}

TEST(ismc_writer, whole_document_layout)
{
  ismc_t document(nullptr);
  document.duration_ = 60000000;
  // With a clip set, the stream indexes and the protection are nested inside the Clip element, one
  // level deeper than in the tests without one. Duration stays at the document's 60000000 and is
  // not cut to the clip's range of 40000000.
  document.clip_ = trov::ismc_clip_t(trov::url_t("http://origin.example/a.ism/Manifest"),
                                     10000000, 50000000);
  document.stream_indexes_.push_back(video_stream());
  // No sizes are set on this stream, so its start tag is expected to end after Url, without the
  // four size attributes of the video stream.
  ismc_stream_index_t audio;
  audio.type_ = "audio";
  audio.language_ = "fra";
  audio.name_ = "audio_fra";
  audio.url_ = "QualityLevels({bitrate})/Fragments(audio_fra={start time})";
  audio.chunks_ = 1;
  // A repeat of 0 is one fragment, which is expected without an r attribute.
  audio.timeline_ = timeline_of({{0, 60000000, 0}});
  ismc_quality_level_t aac;
  aac.bitrate_ = 128000;
  aac.codec_private_data_ = {0x11, 0x90};
  aac.sampling_rate_ = 48000;
  aac.channels_ = 2;
  aac.bits_per_sample_ = 16;
  aac.packet_size_ = 4;
  aac.audio_tag_ = 255;
  aac.fourcc_ = make_fourcc("AACL");
  audio.quality_levels_.push_back(aac);
  document.stream_indexes_.push_back(std::move(audio));
  // The three payload bytes 3C 57 3E come out as the base64 text PFc+, so the angle brackets never
  // reach the XML as markup.
  document.protection_.emplace_back(trov::playready_system_id,
                                    std::vector<trov::uint128_t>(),
                                    std::vector<uint8_t>{'<', 'W', '>'});

  std::string const text = render(document);
  // The comparison is exact, so it also fixes attribute order, indentation and the " />" of empty
  // elements. As an EXPECT it lets the xmllint check below run even after a mismatch.
  EXPECT_EQ(text,
            "\n<SmoothStreamingMedia"
            "\n  MajorVersion=\"2\""
            "\n  MinorVersion=\"2\""
            "\n  TimeScale=\"10000000\""
            "\n  Duration=\"60000000\">"
            "\n  <Clip"
            "\n    Url=\"http://origin.example/a.ism/Manifest\""
            "\n    ClipBegin=\"10000000\""
            "\n    ClipEnd=\"50000000\">"
            "\n    <StreamIndex"
            "\n      Type=\"video\""
            "\n      QualityLevels=\"1\""
            "\n      TimeScale=\"10000000\""
            "\n      Name=\"video\""
            "\n      Chunks=\"3\""
            "\n      Url=\"QualityLevels({bitrate})/Fragments(video={start time})\""
            "\n      MaxWidth=\"1280\""
            "\n      MaxHeight=\"720\""
            "\n      DisplayWidth=\"1280\""
            "\n      DisplayHeight=\"720\">"
            "\n      <QualityLevel"
            "\n        Index=\"0\""
            "\n        Bitrate=\"2000000\""
            "\n        CodecPrivateData=\"0000000167AB\""
            "\n        MaxWidth=\"1280\""
            "\n        MaxHeight=\"720\""
            "\n        FourCC=\"AVC1\" />"
            "\n      <c t=\"0\" d=\"20000000\" r=\"3\" />"
            "\n    </StreamIndex>"
            "\n    <StreamIndex"
            "\n      Type=\"audio\""
            "\n      QualityLevels=\"1\""
            "\n      TimeScale=\"10000000\""
            "\n      Language=\"fra\""
            "\n      Name=\"audio_fra\""
            "\n      Chunks=\"1\""
            "\n      Url=\"QualityLevels({bitrate})/Fragments(audio_fra={start time})\">"
            "\n      <QualityLevel"
            "\n        Index=\"0\""
            "\n        Bitrate=\"128000\""
            "\n        CodecPrivateData=\"1190\""
            "\n        SamplingRate=\"48000\""
            "\n        Channels=\"2\""
            "\n        BitsPerSample=\"16\""
            "\n        PacketSize=\"4\""
            "\n        AudioTag=\"255\""
            "\n        FourCC=\"AACL\" />"
            "\n      <c t=\"0\" d=\"60000000\" />"
            "\n    </StreamIndex>"
            "\n    <Protection>"
            "\n      <ProtectionHeader"
            "\n        SystemID=\"9A04F079-9840-4286-AB92-E65BE0885F95\">PFc+</ProtectionHeader>"
            "\n    </Protection>"
            "\n  </Clip>"
            "\n</SmoothStreamingMedia>");

  // The layout has been compared by now; without the tool only the second opinion on
  // well-formedness is lost.
  if(!trov_test::have_program("xmllint"))
  {
    trov_test::note_missing_peer("xmllint is not installed");
    return;
  }
  trov_test::temp_dir_t dir;
  std::string const file = dir.file("Manifest.xml");
  // The declaration must be the very first thing in an XML file. It can be put directly in front
  // because the rendered text brings its own line break.
  std::string const whole = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + text + "\n";
  trov_test::write_bytes(file, std::vector<uint8_t>(whole.begin(), whole.end()));
  // With --noout xmllint parses the file but does not print it back. No schema is given, so this
  // judges well-formedness only.
  trov_test::run_command("xmllint --noout '" + file + "'");
}

TEST(ismc_writer, chunk_lists)
{
  struct case_t
  {
    char const* what;
    // Each run is start, duration, repeat, as timeline_of takes them.
    std::vector<fragment_run_t> runs;
    bool compressed;
    std::string expected;
  };
  // A start time is expected on the first element and wherever a run does not begin at the end of
  // the one before. Two fragments of 20000000 from 0 end at 40000000, so a run starting there has
  // no t; after a single one ending at 20000000, starts of 30000000 (gap) and 15000000 (overlap)
  // both need it. In the compressed form r is the number of fragments, the repeat plus one, and is
  // left out for one.
  case_t const cases[] = {
    {"one run, version 2.2", {{0, 20000000, 2}}, true,
     "\n<c t=\"0\" d=\"20000000\" r=\"3\" />"},
    {"one run, version 2.0", {{0, 20000000, 2}}, false,
     "\n<c t=\"0\" d=\"20000000\" />\n<c d=\"20000000\" />\n<c d=\"20000000\" />"},
    {"a single fragment has no r", {{5, 7, 0}}, true, "\n<c t=\"5\" d=\"7\" />"},
    {"runs that follow each other", {{0, 20000000, 1}, {40000000, 10000000, 0}}, true,
     "\n<c t=\"0\" d=\"20000000\" r=\"2\" />\n<c d=\"10000000\" />"},
    {"runs that follow each other, expanded", {{0, 20000000, 1}, {40000000, 10000000, 0}},
     false, "\n<c t=\"0\" d=\"20000000\" />\n<c d=\"20000000\" />\n<c d=\"10000000\" />"},
    {"a gap", {{0, 20000000, 0}, {30000000, 10000000, 0}}, true,
     "\n<c t=\"0\" d=\"20000000\" />\n<c t=\"30000000\" d=\"10000000\" />"},
    {"an overlap", {{0, 20000000, 0}, {15000000, 10000000, 1}}, false,
     "\n<c t=\"0\" d=\"20000000\" />\n<c t=\"15000000\" d=\"10000000\" />"
     "\n<c d=\"10000000\" />"},
    // Times beyond 32 bits, as wall-clock timelines have.
    {"64-bit start", {{16094592000000000ull, 20000000, 0}}, true,
     "\n<c t=\"16094592000000000\" d=\"20000000\" />"},
    {"no fragments", {}, true, ""},
  };
  for(case_t const& c : cases)
    EXPECT_EQ(render_chunks(timeline_of(c.runs), c.compressed), c.expected) << c.what;

  // The version decides the form.
  for(auto const& version : std::vector<std::pair<uint32_t, bool>>{
        {20, false}, {21, false}, {22, true}, {30, true}})
  {
    ismc_t document(nullptr);
    // The number packs both parts: 22 splits into major 2 and minor 2. The compressed form begins
    // at 2.2, and 30 shows that the minor version alone does not decide, since 3.0 has a lower
    // minor than 2.2 but is still compressed.
    document.major_version_ = version.first / 10;
    document.minor_version_ = version.first % 10;
    document.stream_indexes_.push_back(video_stream());
    EXPECT_EQ(contains(render(document), "r=\"3\""), version.second) << version.first;
  }
}

TEST(ismc_writer, stream_index_attributes)
{
  struct case_t
  {
    char const* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ismc_stream_index_t&);
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The comparison with "und" is case-sensitive, and other codes pass through unchanged, so "en"
  // is not turned into a three-letter code. For the zero height, the quality level following
  // directly after Url proves that all four sizes are gone; MaxWidth and MaxHeight cannot be
  // listed as absent, because the quality level has attributes of the same names.
  case_t const cases[] = {
    {"und is left out", [](ismc_stream_index_t& s) { s.language_ = "und"; }, {},
     {"Language="}},
    {"UND is written", [](ismc_stream_index_t& s) { s.language_ = "UND"; },
     {"Language=\"UND\""}, {}},
    {"en is written", [](ismc_stream_index_t& s) { s.language_ = "en"; },
     {"Language=\"en\""}, {}},
    {"MaxHeight 0 drops all four sizes",
     [](ismc_stream_index_t& s) { s.max_height_ = 0; },
     {"={start time})\"> <QualityLevel"}, {"DisplayWidth", "DisplayHeight"}},
    {"an empty name is still written", [](ismc_stream_index_t& s) { s.name_.clear(); },
     {"Name=\"\" Chunks=\"3\""}, {}},
    {"subtype and parent",
     [](ismc_stream_index_t& s) {
       // Both are set in one case so that a single expected string can fix their places on either
       // side of Name.
       s.subtype_ = "CAPT";
       s.parent_stream_index_ = "video";
     },
     {"Subtype=\"CAPT\" Name=\"video\" ParentStreamIndex=\"video\" Chunks"}, {}},
    {"attribute values are escaped", [](ismc_stream_index_t& s) { s.name_ = "a\"<&"; },
     {"Name=\"a&quot;&lt;&amp;\""}, {}},
  };
  for(case_t const& c : cases)
  {
    ismc_t document(nullptr);
    document.stream_indexes_.push_back(video_stream());
    // The change is made on the stream inside a new document, so no case sees the changes of an
    // earlier one.
    c.change(document.stream_indexes_.back());
    std::string const text = folded(render(document));
    for(std::string const& part : c.present)
      EXPECT_TRUE(contains(text, part)) << c.what << ": " << part << "\n" << text;
    for(std::string const& part : c.absent)
      EXPECT_FALSE(contains(text, part)) << c.what << ": " << part << "\n" << text;
  }
}

TEST(ismc_writer, quality_level_attributes)
{
  struct case_t
  {
    char const* what;
    void (*change)(ismc_quality_level_t&);
    std::string expected;
  };
  // The whole element is compared, so an attribute that should have been left out fails the case
  // too. A level with nothing set still writes Index, Bitrate and CodecPrivateData, the last even
  // when empty. The cases for IV size 16 and algorithm 2 leave scheme_ as a new level has it. A
  // code with unprintable bytes is written as 0x and eight hex digits.
  case_t const cases[] = {
    {"defaults", [](ismc_quality_level_t&) {},
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" />"},
    {"H264 with NAL length 2 writes no length",
     [](ismc_quality_level_t& l) {
       // The length 2 is written for AVC1 in the next case but not for H264, so the FourCC takes
       // part in the decision.
       l.fourcc_ = make_fourcc("H264");
       l.nal_unit_length_field_ = 2;
     },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" FourCC=\"H264\" />"},
    {"AVC1 with NAL length 2",
     [](ismc_quality_level_t& l) {
       l.fourcc_ = make_fourcc("AVC1");
       l.nal_unit_length_field_ = 2;
     },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" "
     "NALUnitLengthField=\"2\" FourCC=\"AVC1\" />"},
    {"AVC1 with NAL length 4",
     [](ismc_quality_level_t& l) { l.fourcc_ = make_fourcc("AVC1"); },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" FourCC=\"AVC1\" />"},
    {"piff, algorithm 1, IV size 8: nothing",
     [](ismc_quality_level_t& l) { l.scheme_ = make_fourcc("piff"); },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" />"},
    {"piff with IV size 16",
     [](ismc_quality_level_t& l) { l.iv_size_ = 16; },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" IVSize=\"16\" />"},
    {"piff with algorithm 2",
     [](ismc_quality_level_t& l) { l.algorithm_id_ = 2; },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" AlgorithmID=\"2\" />"},
    {"cbcs 1.0",
     [](ismc_quality_level_t& l) {
       l.scheme_ = make_fourcc("cbcs");
       // The major version is in the upper 16 bits and the minor in the lower, so 0x00010000 reads
       // as 1.0.
       l.scheme_version_ = 0x00010000;
       // The same size that adds IVSize="16" in the earlier case must not appear once the scheme
       // is cbcs.
       l.iv_size_ = 16;
     },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" Scheme=\"cbcs\" "
     "SchemeVersion=\"1.0\" />"},
    {"no scheme", [](ismc_quality_level_t& l) { l.scheme_ = 0; },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" />"},
    {"nominal bitrate, FourCCData in upper case, sizes",
     [](ismc_quality_level_t& l) {
       l.nominal_bitrate_ = 5;
       l.fourcc_data_ = {0xab, 0x01};
       l.max_width_ = 640;
       // A zero height is still written next to a width of 640, unlike in a stream index, where it
       // drops the sizes.
       l.max_height_ = 0;
     },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" NominalBitrate=\"5\" CodecPrivateData=\"\" "
     "FourCCData=\"AB01\" MaxWidth=\"640\" MaxHeight=\"0\" />"},
    {"a code that is not printable",
     [](ismc_quality_level_t& l) { l.fourcc_ = 0x01020304; },
     "<QualityLevel Index=\"0\" Bitrate=\"0\" CodecPrivateData=\"\" FourCC=\"0x01020304\" />"},
  };
  for(case_t const& c : cases)
  {
    ismc_quality_level_t level;
    c.change(level);
    EXPECT_EQ(folded(render_level(level)), " " + c.expected) << c.what;
  }
  // Scheme and SchemeVersion share a line.
  ismc_quality_level_t cbcs;
  // The version is left at the value of a new level, which is expected as 1.1. The text is
  // searched unfolded, since folding would hide a line break between the two attributes.
  cbcs.scheme_ = make_fourcc("cbcs");
  EXPECT_TRUE(contains(render_level(cbcs), "Scheme=\"cbcs\" SchemeVersion=\"1.1\" />"));
}

TEST(ismc_writer, live_attributes)
{
  struct case_t
  {
    bool live;
    uint64_t dvr;
    std::string expected;
  };
  // Without the live flag neither the look-ahead count nor the DVR window is written, although
  // both are set. With it, a window of 0 is left out; 300000000 ticks at 10 MHz are 30 seconds.
  case_t const cases[] = {
    {false, 300000000, "Duration=\"0\">"},
    {true, 0, "Duration=\"0\" LookAheadFragmentCount=\"2\" IsLive=\"TRUE\">"},
    {true, 300000000,
     "Duration=\"0\" LookAheadFragmentCount=\"2\" IsLive=\"TRUE\" "
     "DVRWindowLength=\"300000000\">"},
  };
  for(case_t const& c : cases)
  {
    ismc_t document(nullptr);
    document.is_live_ = c.live;
    document.lookahead_fragment_count_ = 2;
    document.dvr_window_length_ = c.dvr;
    // There are no streams here, yet the root is expected with a separate end tag and not closed
    // in its start tag.
    EXPECT_EQ(folded(render(document)),
              " <SmoothStreamingMedia MajorVersion=\"2\" MinorVersion=\"2\" "
              "TimeScale=\"10000000\" " + c.expected + " </SmoothStreamingMedia>")
      << c.live << " " << c.dvr;
  }
}

TEST(ismc_writer, wall_clock_comment)
{
  // 2020-01-01T00:00:00Z in a 10 MHz timescale, two fragments of 2 s.
  uint64_t const new_year = 1577836800ull * 10000000;
  struct case_t
  {
    char const* what;
    fragment_timeline_t timeline;
    std::string expected;
  };
  // The comment gives the start, the start in whole Unix seconds and the end. Two fragments of 2 s
  // from midnight end at 00:00:04. At 1 kHz the start 1577836800123 has 123 ms left over, so both
  // times show a fraction while the seconds are rounded down to 1577836800. Timelines that are
  // empty or start too early for wall-clock time give no text at all.
  case_t const cases[] = {
    {"on demand from 0", timeline_of({{0, 20000000, 1}}), ""},
    {"2020 at 10 MHz", timeline_of({{new_year, 20000000, 1}}),
     "\n<!-- 2020-01-01T00:00:00Z / 1577836800 - 2020-01-01T00:00:04Z -->"},
    // At 1 MHz and below no tick is added before rounding down.
    {"2020 at 1 kHz", timeline_of({{1577836800123ull, 2000, 0}}, 1000),
     "\n<!-- 2020-01-01T00:00:00.123000Z / 1577836800 - 2020-01-01T00:00:02.123000Z -->"},
    // A 90 kHz start of ten days is still presentation time.
    {"before the threshold", timeline_of({{90000ull * 86400 * 10, 180000, 0}}, 90000), ""},
    {"empty", timeline_of({}), ""},
  };
  for(case_t const& c : cases)
  {
    trov::xml_text_builder_t builder;
    trov::write_ismc_timeline_comment(builder.writer_, c.timeline);
    EXPECT_EQ(text_of(builder), c.expected) << c.what;
  }

  // Inside a stream index the comment stands before the chunks, at their
  // indentation.
  ismc_t document(nullptr);
  document.stream_indexes_.push_back(video_stream());
  // Only the timeline is replaced. The document has no clip, so the comment and the chunks are
  // indented by four spaces.
  document.stream_indexes_.back().timeline_ = timeline_of({{new_year, 20000000, 1}});
  EXPECT_TRUE(contains(render(document),
                       "FourCC=\"AVC1\" />\n    <!-- 2020-01-01T00:00:00Z / 1577836800"
                       " - 2020-01-01T00:00:04Z -->\n    <c t=\"15778368000000000\""
                       " d=\"20000000\" r=\"2\" />"));
}

TEST(ismc_writer, inline_samples)
{
  // The sizes 3, 0 and 2 divide the five bytes "abcde" into "abc", nothing and "de". The middle
  // sample keeps the size of a new sample and is expected to leave no element behind.
  trov::sample_t first;
  first.dts_ = 10000000;
  first.size_ = 3;
  trov::sample_t empty;
  empty.dts_ = 20000000;
  trov::sample_t second;
  second.dts_ = 30000000;
  second.size_ = 2;
  trov::unique_buckets_ptr data = trov::buckets_create();
  {
    // The writer holds a plain pointer to the buckets, so its scope ends before they are moved
    // into the stream's samples.
    trov::bucket_writer out(data.get(), 0);
    out.write_string("abcde");
  }
  ismc_stream_index_t stream;
  stream.type_ = "text";
  stream.name_ = "scte";
  stream.manifest_output_ = true;
  stream.samples_ = trov::fragment_samples_t(10000000, {first, empty, second},
                                             std::move(data), trov::buckets_create());
  ismc_t document(nullptr);
  document.stream_indexes_.push_back(std::move(stream));
  std::string const text = render(document);
  EXPECT_TRUE(contains(text, "\n    ManifestOutput=\"TRUE\""));
  // Url is written even when empty. Each element has a t but no d, and its text is the sample in
  // base64: "abc" is YWJj and "de" is ZGU=. The empty sample at 20000000 is skipped.
  EXPECT_TRUE(contains(text, "Url=\"\">"
                             "\n    <c t=\"10000000\">"
                             "\n      <f>YWJj</f>"
                             "\n    </c>"
                             "\n    <c t=\"30000000\">"
                             "\n      <f>ZGU=</f>"
                             "\n    </c>"
                             "\n  </StreamIndex>"))
    << text;
}

} // namespace
