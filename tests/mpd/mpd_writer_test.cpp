// The XML form of MPD models: the texts the writer pins (durations, the
// attributes of static and dynamic MPDs, S entries, labels, base URLs,
// ContentProtection children, the wall-clock comment), checked against
// xmllint and read back by a player's DASH manifest parser.
#include "mpd/mpd_writer.h"

#include "core/mp4_exception.h"
#include "mp4/entry/mp4_protection.h"
#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace trov;
using namespace trov::mpd;
using boost::property_tree::ptree;

namespace {

// The model keeps times and durations in microseconds, so 8 * second stands for eight seconds.
constexpr uint64_t second = 1000000;

bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

// What one writer function wrote, from indentation 0.
std::string render(std::function<void(indent_writer_t&)> const& write)
{
  // The writer appends to the builder's buckets, which are flattened only after the callback has
  // returned. Exceptions from the callback pass through, which the failure tests rely on.
  xml_text_builder_t builder;
  write(builder.writer_);
  std::vector<uint8_t> const bytes =
    buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(bytes.begin(), bytes.end());
}

std::string render_mpd(mpd_t const& mpd)
{
  return render([&](indent_writer_t& writer) { write_mpd_xml(writer, mpd); });
}

// A whole document as the MPD request writes it.
std::string document_of(std::string const& mpd_text)
{
  // The XML declaration has to come first in the document. No line break is added before the MPD
  // text because that text begins with one itself.
  return get_xml_declaration() + "\n" + create_generator_comment("test") +
         mpd_text + "\n";
}

// xmllint must accept the document (well-formed, namespaces declared).
void expect_xmllint_accepts(std::string const& document)
{
  // Without the program the check is reported through note_missing_peer() and skipped, so the
  // tests that call this still run their text comparisons.
  if(!trov_test::have_program("xmllint"))
  {
    trov_test::note_missing_peer("xmllint is not installed");
    return;
  }
  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("presentation.mpd", document);
  std::string output;
  // With --noout xmllint prints complaints only, and 2>&1 brings them from standard error into the
  // output shown on failure.
  EXPECT_TRUE(trov_test::run_capturing("xmllint --noout '" + file + "' 2>&1",
                                       output))
    << output << "\n" << document;
}

// What mpd-parser reads from the document (see tests/tools/mpd_parse.mjs);
// an empty tree when node is missing outside CI.
ptree parse_with_mpd_parser(std::string const& document)
{
  ptree result;
  if(!trov_test::have_program("node"))
  {
    trov_test::note_missing_peer("node is not installed");
    return result;
  }
  trov_test::temp_dir_t dir;
  std::string const file = dir.write_file("presentation.mpd", document);
  // The script prints JSON, which becomes the property tree that the caller walks.
  return trov_test::parse_json(trov_test::run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" +
    file + "'"));
}

// The id stays unset, which matters to the layout: the Role element in the tests below, with just
// a scheme and a value, is written on one line.
descriptor_t descriptor(std::string scheme, std::string value)
{
  descriptor_t d;
  d.scheme_id_uri_ = std::move(scheme);
  d.value_ = std::move(value);
  return d;
}

// An entry holds the start, the duration and the number of repeats after the first segment, so {0,
// 2000, 2} covers three segments and ends at 6000.
std::shared_ptr<segment_timeline_t>
timeline_of(std::vector<segment_timeline_entry_t> entries)
{
  std::shared_ptr<segment_timeline_t> timeline = create_segment_timeline();
  timeline->entries_ = std::move(entries);
  return timeline;
}

// One period with a video set (template with a timeline) and an audio set
// (representation with a segment list), every element in use.
mpd_t make_full_mpd()
{
  mpd_t mpd(url_t("http://origin.test/media/presentation.mpd"));
  mpd.profiles_ = {mpd_profile_on_demand, mpd_profile_dash264};
  mpd.media_presentation_duration_ = 8 * second;
  mpd.min_buffer_time_ = 2 * second;
  mpd.max_segment_duration_ = 2 * second;
  mpd.attributes_.push_back({"xmlns:cenc", "urn:mpeg:cenc:2013"});
  // The query is there to be dropped: the caller checks that the token does not turn up anywhere
  // in the written MPD.
  mpd.base_url_ = url_t("http://cdn.test/media/?token=secret");
  service_description_t description;
  description.id_ = "0";
  description.scopes_.push_back(descriptor("urn:dvb:dash:lowlatency:scope:2019", ""));
  latency_t latency;
  // Optional fields are filled with emplace(), which sets them apart from fields that were never
  // given.
  latency.target_.emplace(3000);
  latency.reference_id_.emplace(7);
  description.latency_.emplace(latency);
  playback_rate_t rate;
  rate.max_.emplace("1.04");
  rate.min_.emplace("0.96");
  description.playback_rates_.push_back(rate);
  mpd.service_descriptions_.push_back(description);
  mpd.url_query_info_.query_template_ = "$querypart$";
  mpd.url_query_info_.use_mpd_url_query_ = true;
  descriptor_t utc = descriptor("urn:mpeg:dash:utc:http-iso:2014",
                                "https://time.test/?iso");
  mpd.utc_timings_.push_back(utc);

  period_t period;
  period.id_ = "p0";

  adaptation_set_t video;
  video.id_ = "1";
  video.group_ = 2;
  video.content_type_ = "video";
  video.par_ = "16:9";
  video.min_bandwidth_ = 400000;
  video.max_bandwidth_ = 800000;
  video.max_width_ = 1280;
  video.max_height_ = 720;
  video.min_frame_rate_ = frac32_t(24, 1);
  // A rate with a denominator other than one is written as a fraction, 30000/1001, while 24/1 is
  // read back as plain 24.
  video.max_frame_rate_ = frac32_t(30000, 1001);
  video.segment_alignment_ = "true";
  video.common_.mime_type_ = "video/mp4";
  video.common_.codecs_ = "avc1.64001F";
  video.common_.start_with_sap_ = 1;
  video.common_.sar_ = frac32_t(1, 1);
  video.common_.framerate_ = frac32_t(24, 1);
  video.common_.max_playout_rate_ = frac32_t(3, 2);
  video.common_.coding_dependency_ = "true";
  video.common_.scantype_ = "progressive";
  video.common_.essential_properties_.push_back(
    descriptor("http://dashif.org/guidelines/trickmode", "1"));
  video.common_.supplemental_properties_.push_back(
    descriptor("urn:mpeg:mpegB:cicp:MatrixCoefficients", "1"));
  video.common_.inband_event_streams_.insert(
    scheme_id_value_pair_t("urn:mpeg:dash:event:2012", "1"));
  label_t group_label;
  group_label.id_ = 1;
  // Contains characters that XML reserves, so the text must come out as "Camera &amp;
  // &lt;angles&gt;".
  group_label.text_ = "Camera & <angles>";
  video.common_.group_labels_.push_back(group_label);
  // Has a language but no text, which makes the writer close the element at once instead of
  // writing an empty pair of tags.
  label_t label;
  label.lang_ = "en";
  video.common_.labels_.push_back(label);
  producer_reference_time_t prt;
  prt.id_ = 0;
  prt.inband_.emplace(false);
  prt.type_.emplace("encoder");
  prt.wall_clock_time_ = "2024-01-01T00:00:00Z";
  prt.presentation_time_ = 0;
  // The same descriptor is also in the MPD's own timings. The fragment the caller looks for has
  // ten spaces before schemeIdUri, which fits only this more deeply nested copy.
  prt.utc_timing_.emplace(utc);
  video.common_.producer_reference_times_.push_back(prt);
  content_protection_t cenc("urn:mpeg:dash:mp4protection:2011", "cenc");
  cenc.comment_ = "Common Encryption";
  cenc.default_kid_ = uint128_t(0x0123456789abcdefull, 0xfedcba9876543210ull);
  video.common_.content_protections_.push_back(cenc);
  content_protection_t widevine(
    "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", "Widevine");
  // The smallest box there is: a size of 8 and the type, with no payload.
  widevine.data_.pssh_ = {0, 0, 0, 8, 'p', 's', 's', 'h'};
  video.common_.content_protections_.push_back(widevine);
  video.accessibilities_.push_back(descriptor("urn:tva:metadata:cs:AudioPurposeCS:2007", "1"));
  video.roles_.push_back(descriptor("urn:mpeg:dash:role:2011", "main"));
  content_component_t component;
  component.content_type_ = "video";
  video.content_components_.push_back(component);
  video.segment_template_ = create_segment_template();
  video.segment_template_->timescale_ = 1000;
  video.segment_template_->media_ = "video-$Time$.m4s";
  video.segment_template_->initialization_ = "video.m4s";
  // The first entry covers 0, 2000 and 4000 and the second starts exactly at its end, 6000. Four
  // segments of 2000 at timescale 1000 make the eight seconds of the presentation.
  video.segment_template_->segment_timeline_ =
    timeline_of({{0, 2000, 2}, {6000, 2000, 0}});
  for(auto const& [id, bandwidth, width] :
      std::vector<std::tuple<char const*, uint32_t, uint32_t>>{
        {"video=400000", 400000, 640}, {"video=800000", 800000, 1280}})
  {
    representation_t representation;
    representation.id_ = id;
    representation.bandwidth_ = bandwidth;
    representation.common_.width_ = width;
    // Keeps 16:9 without a remainder: 640 gives 360 and 1280 gives 720.
    representation.common_.height_ = width * 9 / 16;
    video.representations_.push_back(representation);
  }
  period.adaptation_sets_.push_back(video);

  adaptation_set_t audio;
  audio.id_ = "2";
  audio.content_type_ = "audio";
  audio.lang_ = "en";
  audio.common_.mime_type_ = "audio/mp4";
  audio.common_.codecs_ = "mp4a.40.2";
  audio.common_.audio_sampling_rate_ = 48000;
  audio.common_.audio_channel_configurations_.push_back(descriptor(
    "urn:mpeg:dash:23003:3:audio_channel_configuration:2011", "2"));
  representation_t audio_representation;
  audio_representation.id_ = "audio=64000";
  audio_representation.bandwidth_ = 64000;
  // Several ids become one attribute, separated by spaces.
  audio_representation.dependency_ids_ = {"video=400000", "video=800000"};
  audio_representation.base_url_ = url_t("audio/");
  auto list = std::make_shared<segment_list_t>();
  list->timescale_ = 48000;
  // 96000 at timescale 48000 is two seconds, so the four segments below also fill the eight
  // seconds.
  list->duration_ = 96000;
  list->initialization_.url_ = url_t("init.mp4");
  // Only the size is set, and the range is expected back as 0-799, so the offset defaults to zero.
  list->initialization_.size_ = 800;
  for(uint64_t i = 0; i != 4; ++i)
  {
    segment_url_t segment_url;
    segment_url.media_.url_ = url_t("audio.mp4");
    // The media follows the 800 bytes of initialization data without a gap: the ranges run from
    // 800-1799 to 3800-4799.
    segment_url.media_.offset_ = 800 + i * 1000;
    segment_url.media_.size_ = 1000;
    list->segment_urls_.push_back(segment_url);
  }
  audio_representation.segment_list_ = list;
  audio.representations_.push_back(audio_representation);
  period.adaptation_sets_.push_back(audio);

  adaptation_set_t text;
  text.id_ = "3";
  text.content_type_ = "text";
  text.lang_ = "nl";
  text.common_.mime_type_ = "application/mp4";
  text.common_.codecs_ = "stpp";
  representation_t text_representation;
  text_representation.id_ = "text";
  text_representation.bandwidth_ = 1000;
  // The segment base is a shared pointer and has to be created before its fields are filled in.
  text_representation.segment_base_ = std::make_shared<segment_base_t>();
  text_representation.segment_base_->timescale_ = 1000;
  text_representation.segment_base_->initialization_.offset_ = 0;
  text_representation.segment_base_->initialization_.size_ = 600;
  // The index starts right behind the initialization range: 600 bytes from 0 are written as 0-599,
  // and 52 bytes from 600 as 600-651.
  text_representation.segment_base_->index_range_.offset_ = 600;
  text_representation.segment_base_->index_range_.size_ = 52;
  text_representation.base_url_ = url_t("text.mp4");
  text.representations_.push_back(text_representation);
  period.adaptation_sets_.push_back(text);

  mpd.periods_.push_back(period);
  return mpd;
}

TEST(mpd_writer, durations)
{
  // Parts that are zero are left out, except that a zero duration still needs its seconds. Hours
  // are the largest unit, so 90000 seconds are 25 hours and not a day and an hour. A fraction gets
  // three digits when it is whole milliseconds and six otherwise, as in 1.500 and 3.000007.
  struct case_t
  {
    uint64_t microseconds;
    char const* text;
  };
  for(case_t const& c : std::vector<case_t>{
        {0, "PT0S"},
        {2 * second, "PT2S"},
        {5400 * second, "PT1H30M"},
        {1500000, "PT1.500S"},
        {3 * second + 7, "PT3.000007S"},
        {61 * second, "PT1M1S"},
        {3600 * second, "PT1H"},
        {3600 * second + 1000, "PT1H0.001S"},
        {500000, "PT0.500S"},
        {90000 * second, "PT25H"}})
    EXPECT_EQ(to_xs_duration(c.microseconds), c.text) << c.microseconds;
}

// The whole text of a small static MPD: attribute layout, element order,
// the omitted zero start, the one-line BaseURL and S elements.
TEST(mpd_writer, static_mpd_text)
{
  mpd_t mpd(url_t("presentation.mpd"));
  mpd.profiles_ = {mpd_profile_full};
  mpd.media_presentation_duration_ = 6 * second;
  period_t period;
  // The query must be gone from the written element, which leaves "media/".
  period.base_url_ = url_t("media/?a=1");
  adaptation_set_t set;
  set.content_type_ = "audio";
  representation_t representation;
  representation.id_ = "a";
  representation.bandwidth_ = 64000;
  representation.segment_template_ = create_segment_template();
  representation.segment_template_->timescale_ = 10;
  representation.segment_template_->media_ = "a-$Time$.m4s";
  // The first entry ends at 30, where the second starts, so the second needs no t attribute. The
  // second ends at 40, and the gap up to 45 forces t onto the third. A repeat count of zero is
  // left out.
  representation.segment_template_->segment_timeline_ =
    timeline_of({{0, 10, 2}, {30, 10, 0}, {45, 15, 0}});
  set.representations_.push_back(representation);
  period.adaptation_sets_.push_back(set);
  mpd.periods_.push_back(period);

  std::string const expected =
    "\n<MPD"
    "\n  xmlns=\"urn:mpeg:dash:schema:mpd:2011\""
    "\n  type=\"static\""
    "\n  mediaPresentationDuration=\"PT6S\""
    "\n  profiles=\"urn:mpeg:dash:profile:full:2011\">"
    "\n  <Period>"
    "\n    <BaseURL>media/</BaseURL>"
    "\n    <AdaptationSet"
    "\n      contentType=\"audio\">"
    "\n      <Representation"
    "\n        id=\"a\""
    "\n        bandwidth=\"64000\">"
    "\n        <SegmentTemplate"
    "\n          timescale=\"10\""
    "\n          media=\"a-$Time$.m4s\">"
    "\n          <SegmentTimeline>"
    "\n            <S t=\"0\" d=\"10\" r=\"2\" />"
    "\n            <S d=\"10\" />"
    "\n            <S t=\"45\" d=\"15\" />"
    "\n          </SegmentTimeline>"
    "\n        </SegmentTemplate>"
    "\n      </Representation>"
    "\n    </AdaptationSet>"
    "\n  </Period>"
    "\n</MPD>";
  std::string const text = render_mpd(mpd);
  // Compares the entire text, so a change in indentation, attribute order or element order shows
  // up here.
  EXPECT_EQ(text, expected);
  expect_xmllint_accepts(document_of(text));
}

// Attributes of the MPD and its Periods by type.
TEST(mpd_writer, static_and_dynamic_attributes)
{
  // The fragments in present must all occur in the text and those in absent must not. The "other"
  // type shows that two conditions are at work: a zero start is omitted only for static MPDs,
  // while the availability and publishing times and the update period belong to dynamic ones.
  struct case_t
  {
    char const* type;
    uint64_t time_shift_buffer_depth;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  for(case_t const& c : std::vector<case_t>{
        {"static", 0, {"type=\"static\"", "profiles=\"\"", "<Period>"},
         {"availabilityStartTime", "publishTime", "minimumUpdatePeriod",
          "timeShiftBufferDepth", "start="}},
        {"dynamic", 0,
         {"type=\"dynamic\"",
          "availabilityStartTime=\"1970-01-01T00:00:00Z\"",
          "publishTime=\"1970-01-01T00:00:00Z\"",
          "minimumUpdatePeriod=\"PT0S\"", "start=\"PT0S\"", "profiles=\"\""},
         {"timeShiftBufferDepth", "suggestedPresentationDelay"}},
        {"dynamic", 30 * second, {"timeShiftBufferDepth=\"PT30S\""}, {}},
        {"other", 0, {"type=\"other\"", "start=\"PT0S\""},
         {"availabilityStartTime", "publishTime", "minimumUpdatePeriod"}}})
  {
    mpd_t mpd{url_t()};
    mpd.type_ = c.type;
    // Overrides the default of two seconds, so a dynamic MPD is seen to write even a zero update
    // period. A zero time shift buffer, by contrast, is left out.
    mpd.minimum_update_period_ = 0;
    mpd.time_shift_buffer_depth_ = c.time_shift_buffer_depth;
    mpd.periods_.push_back(period_t());
    std::string const text = render_mpd(mpd);
    for(std::string const& part : c.present)
      EXPECT_TRUE(contains(text, part)) << c.type << ": " << part << "\n" << text;
    for(std::string const& part : c.absent)
      EXPECT_FALSE(contains(text, part)) << c.type << ": " << part << "\n" << text;
    expect_xmllint_accepts(document_of(text));
  }

  // The update period and the time shift buffer keep their defaults here, which is where the
  // expected PT2S and PT30S come from.
  mpd_t live{url_t()};
  live.type_ = "dynamic";
  // The product, 1.6e15, needs 64 bits, and the cast also keeps it signed. 1600000000 seconds
  // after the epoch is 2020-09-13T12:26:40Z, and the 5 microseconds must appear as .000005.
  live.availability_start_time_ = 1600000000 * int64_t(second) + 5;
  live.publish_time_ = 1600000010 * int64_t(second);
  live.suggested_presentation_delay_ = 6 * second;
  period_t period;
  // 90 seconds are split into PT1M30S, and the 5400 seconds below become PT1H30M.
  period.start_ = 90 * second;
  period.duration_ = 5400 * second;
  live.periods_.push_back(period);
  std::string const text = render_mpd(live);
  for(char const* part : {"availabilityStartTime=\"2020-09-13T12:26:40.000005Z\"",
                          "publishTime=\"2020-09-13T12:26:50Z\"",
                          "minimumUpdatePeriod=\"PT2S\"",
                          "timeShiftBufferDepth=\"PT30S\"",
                          "suggestedPresentationDelay=\"PT6S\"",
                          "start=\"PT1M30S\"", "duration=\"PT1H30M\""})
    EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
}

TEST(mpd_writer, base_urls)
{
  // The query is always dropped and a fragment is kept. A URL that consists of nothing but a query
  // therefore leaves nothing to write, and the element is omitted as for an empty URL.
  struct case_t
  {
    char const* url;
    char const* text;
  };
  for(case_t const& c : std::vector<case_t>{
        {"", ""},
        {"?token=1", ""},
        {"http://cdn.test/a/b/?token=1&x=2", "\n<BaseURL>http://cdn.test/a/b/</BaseURL>"},
        {"video/", "\n<BaseURL>video/</BaseURL>"},
        {"a/b/#top", "\n<BaseURL>a/b/#top</BaseURL>"}})
  {
    // The empty case uses a default-constructed URL instead of having an empty string parsed.
    url_t const url = c.url[0] ? url_t(c.url) : url_t();
    EXPECT_EQ(render([&](indent_writer_t& w) { write_base_url(w, url); }), c.text)
      << c.url;
  }
}

TEST(mpd_writer, labels)
{
  // With no text the element closes itself, and the empty language is not written.
  label_t empty;
  empty.id_ = 3;
  EXPECT_EQ(render([&](indent_writer_t& w) { write_label(w, "Label", empty); }),
            "\n<Label\n  id=\"3\" />");
  // The id keeps its default and is absent from the output. The apostrophe is escaped even though
  // this is element text and not an attribute.
  label_t text;
  text.lang_ = "en";
  text.text_ = "Director's cut";
  EXPECT_EQ(render([&](indent_writer_t& w) { write_label(w, "GroupLabel", text); }),
            "\n<GroupLabel\n  lang=\"en\">Director&apos;s cut</GroupLabel>");
}

TEST(mpd_writer, segment_timelines)
{
  // An empty timeline still gets its pair of tags. Timelines that start near zero get no comment,
  // while those whose start reads as a present-day time are preceded by their start and end in
  // UTC.
  struct case_t
  {
    uint32_t timescale;
    std::vector<segment_timeline_entry_t> entries;
    std::string text;
  };
  // The cast comes first so that the product is formed in 64 bits: 16000000000000000 ticks of a
  // tenth of a microsecond. The entry using it covers two segments of two seconds, which puts the
  // end at 12:26:44.
  uint64_t const wall_clock = uint64_t(10000000) * 1600000000;
  // The third case leaves a gap between 30 and 35, so its second S carries a t that the case
  // before it omits. In the last case the end is tick 13936773810000009; with one tick more that
  // is ten ticks, or one microsecond, past the second, hence .000001.
  for(case_t const& c : std::vector<case_t>{
        {1, {}, "\n<SegmentTimeline>\n</SegmentTimeline>"},
        {1, {{0, 10, 2}, {30, 10, 0}},
         "\n<SegmentTimeline>\n  <S t=\"0\" d=\"10\" r=\"2\" />\n  <S d=\"10\" />"
         "\n</SegmentTimeline>"},
        {1, {{0, 10, 2}, {35, 10, 0}},
         "\n<SegmentTimeline>\n  <S t=\"0\" d=\"10\" r=\"2\" />\n  <S t=\"35\" d=\"10\" />"
         "\n</SegmentTimeline>"},
        {10000000, {{wall_clock, 20000000, 1}},
         "\n<!-- 2020-09-13T12:26:40Z / 1600000000 - 2020-09-13T12:26:44Z -->"
         "\n<SegmentTimeline>\n  <S t=\"16000000000000000\" d=\"20000000\" r=\"1\" />"
         "\n</SegmentTimeline>"},
        // Above microsecond resolution one tick more keeps the start on its
        // microsecond: 1393677381 s less one tick still counts as wall clock.
        {10000000, {{uint64_t(13936773810000000) - 1, 10, 0}},
         "\n<!-- 2014-03-01T12:36:21Z / 1393677381 - 2014-03-01T12:36:21.000001Z -->"
         "\n<SegmentTimeline>\n  <S t=\"13936773809999999\" d=\"10\" />"
         "\n</SegmentTimeline>"}})
  {
    multiple_segment_base_t base;
    base.timescale_ = c.timescale;
    base.segment_timeline_ = timeline_of(c.entries);
    EXPECT_EQ(render([&](indent_writer_t& w) { write_segment_timeline(w, base); }),
              c.text);
  }
  // A missing timeline writes nothing at all, unlike the empty one in the first case.
  multiple_segment_base_t none;
  EXPECT_EQ(render([&](indent_writer_t& w) { write_segment_timeline(w, none); }), "");
}

TEST(mpd_writer, segment_information)
{
  // A template with only defaults has no attributes: a timescale of 1 and a start number of 1 are
  // not written.
  segment_template_t bare;
  EXPECT_EQ(render([&](indent_writer_t& w) { write_segment_template(w, bare); }),
            "\n<SegmentTemplate>\n</SegmentTemplate>");

  segment_template_t full;
  full.timescale_ = 90000;
  full.presentation_time_offset_ = 900;
  full.ept_delta_ = -45;
  full.presentation_duration_ = 180000;
  // Byte ranges are stored as offset and size but written with an inclusive end, so 50 bytes from
  // 100 become 100-149.
  full.index_range_.offset_ = 100;
  full.index_range_.size_ = 50;
  // The indexRange attribute has room for the bytes only, so this URL must not appear in the
  // expected text.
  full.index_range_.url_ = url_t("not-written.mp4");
  full.duration_ = 180000;
  // Zero differs from the default of 1 and must therefore be written, not treated as unset.
  full.start_number_ = 0;
  full.end_number_ = 12;
  full.initialization_ = "$RepresentationID$.dash";
  full.media_ = "$RepresentationID$-$Number$.dash";
  full.index_ = "$RepresentationID$.sidx";
  full.bitstream_switching_ = "switch.dash";
  // The template's own initialization_ is a string and hides the base class member of the same
  // name, so the base has to be named. Both are written: the string as an attribute and the URL
  // with its range as a child element.
  full.segment_base_t::initialization_.url_ = url_t("init.mp4");
  full.segment_base_t::initialization_.offset_ = 0;
  full.segment_base_t::initialization_.size_ = 100;
  EXPECT_EQ(render([&](indent_writer_t& w) { write_segment_template(w, full); }),
            "\n<SegmentTemplate"
            "\n  timescale=\"90000\""
            "\n  presentationTimeOffset=\"900\""
            "\n  eptDelta=\"-45\""
            "\n  presentationDuration=\"180000\""
            "\n  indexRangeExact=\"true\""
            "\n  indexRange=\"100-149\""
            "\n  duration=\"180000\""
            "\n  startNumber=\"0\""
            "\n  endNumber=\"12\""
            "\n  initialization=\"$RepresentationID$.dash\""
            "\n  media=\"$RepresentationID$-$Number$.dash\""
            "\n  index=\"$RepresentationID$.sidx\""
            "\n  bitstreamSwitching=\"switch.dash\">"
            "\n  <Initialization"
            "\n    sourceURL=\"init.mp4\""
            "\n    range=\"0-99\" />"
            "\n</SegmentTemplate>");

  segment_url_t segment_url;
  // Here the query stays in the URL, unlike in a BaseURL.
  segment_url.media_.url_ = url_t("media.mp4?x=1");
  segment_url.media_.offset_ = 1000;
  segment_url.media_.size_ = 24;
  segment_url.index_.offset_ = 10;
  // A single byte has the same first and last position, 10-10.
  segment_url.index_.size_ = 1;
  EXPECT_EQ(render([&](indent_writer_t& w) { write_segment_url(w, segment_url); }),
            "\n<SegmentURL media=\"media.mp4?x=1\" mediaRange=\"1000-1023\""
            " indexRange=\"10-10\" />");
}

TEST(mpd_writer, common_attributes)
{
  // The rate is written as a decimal with at most three places and without trailing zeros, so 3/2
  // gives 1.5 and 1/3 gives 0.333.
  struct case_t
  {
    frac32_t max_playout_rate;
    char const* text;
  };
  for(case_t const& c : std::vector<case_t>{{frac32_t(4, 1), "4"},
                                            {frac32_t(3, 2), "1.5"},
                                            {frac32_t(1, 3), "0.333"}})
  {
    common_attributes_t common;
    common.max_playout_rate_ = c.max_playout_rate;
    EXPECT_EQ(render([&](indent_writer_t& w) {
                // The attributes go into the start tag that is open at that moment, so the element
                // must be started first. Nothing ends the element, which is why the expected text
                // stops after the start tag.
                w.start_element("Representation");
                write_common_attributes(w, common);
              }),
              std::string("\n<Representation\n  maxPlayoutRate=\"") + c.text + "\">");
  }
  common_attributes_t huge;
  // In thousandths this rate is 4294968000, just above the 32-bit maximum of 4294967295; 4294967
  // would still fit.
  huge.max_playout_rate_ = frac32_t(4294968, 1);
  trov_test::expect_failure_containing(
    [&] {
      render([&](indent_writer_t& w) {
        w.start_element("Representation");
        write_common_attributes(w, huge);
      });
    },
    TROV_500, "r <= std::numeric_limits<uint32_t>::max()");

  // Fills the fields together to pin the order in which their attributes are written, which
  // differs from the order of the assignments here.
  common_attributes_t all;
  all.width_ = 1920;
  all.height_ = 1080;
  all.sar_ = frac32_t(4, 3);
  all.framerate_ = frac32_t(30000, 1001);
  all.audio_sampling_rate_ = 48000;
  all.mime_type_ = "video/mp4";
  all.codecs_ = "avc1.640028";
  all.start_with_sap_ = 1;
  all.coding_dependency_ = "false";
  all.scantype_ = "interlaced";
  EXPECT_EQ(render([&](indent_writer_t& w) {
              w.start_element("AdaptationSet");
              write_common_attributes(w, all);
            }),
            "\n<AdaptationSet"
            "\n  width=\"1920\"\n  height=\"1080\"\n  sar=\"4:3\""
            "\n  frameRate=\"30000/1001\"\n  audioSamplingRate=\"48000\""
            "\n  mimeType=\"video/mp4\"\n  codecs=\"avc1.640028\""
            "\n  startWithSAP=\"1\"\n  codingDependency=\"false\""
            "\n  scanType=\"interlaced\">");
}

TEST(mpd_writer, content_protection)
{
  std::vector<uint8_t> const pssh = {0, 0, 0, 8, 'p', 's', 's', 'h'};

  content_protection_t cenc("urn:mpeg:dash:mp4protection:2011", "cenc");
  cenc.comment_ = "Common Encryption";
  // The high half supplies the first three groups of the written key id and the low half the last
  // two, in upper case.
  cenc.default_kid_ = uint128_t(0x0123456789abcdefull, 0xfedcba9876543210ull);
  // The comment precedes the element, and the cenc prefix is declared because the default_KID
  // attribute uses it.
  EXPECT_EQ(render([&](indent_writer_t& w) { write_content_protection(w, cenc); }),
            "\n<!-- Common Encryption -->"
            "\n<ContentProtection"
            "\n  xmlns=\"urn:mpeg:dash:schema:mpd:2011\""
            "\n  xmlns:cenc=\"urn:mpeg:cenc:2013\""
            "\n  schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\""
            "\n  value=\"cenc\""
            "\n  cenc:default_KID=\"01234567-89AB-CDEF-FEDC-BA9876543210\">"
            "\n</ContentProtection>");

  // For this scheme the pssh bytes go into an ro element with its own namespace. Nothing then uses
  // the cenc prefix, so it is not declared, and the empty value is left out.
  content_protection_t vo("urn:uuid:B4413586-C58C-FFB0-94A5-D4896C1AF6C3", "");
  vo.data_.pssh_ = pssh;
  EXPECT_EQ(render([&](indent_writer_t& w) { write_content_protection(w, vo); }),
            "\n<ContentProtection"
            "\n  xmlns=\"urn:mpeg:dash:schema:mpd:2011\""
            "\n  schemeIdUri=\"urn:uuid:B4413586-C58C-FFB0-94A5-D4896C1AF6C3\">"
            "\n  <ro"
            "\n    xmlns=\"urn:viaccess-orca:vodrm\">AAAACHBzc2g=</ro>"
            "\n</ContentProtection>");

  content_protection_t playready(
    "urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95", "MSPR 2.0");
  playready.data_.pssh_ = pssh;
  // The XML is copied after the pssh element with its own prefixes intact. The current indentation
  // is added after each line break, so the two spaces before x:y become four.
  playready.data_.xml_ = "<mspr:pro xmlns:mspr=\"urn:microsoft:playready\">"
                         "AAAA</mspr:pro>\n  <x:y xmlns:x=\"urn:x\"/>";
  EXPECT_EQ(render([&](indent_writer_t& w) { write_content_protection(w, playready); }),
            "\n<ContentProtection"
            "\n  xmlns=\"urn:mpeg:dash:schema:mpd:2011\""
            "\n  xmlns:cenc=\"urn:mpeg:cenc:2013\""
            "\n  schemeIdUri=\"urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95\""
            "\n  value=\"MSPR 2.0\">"
            "\n  <cenc:pssh>AAAACHBzc2g=</cenc:pssh>"
            "\n  <mspr:pro xmlns:mspr=\"urn:microsoft:playready\">AAAA</mspr:pro>"
            "\n    <x:y xmlns:x=\"urn:x\"/>"
            "\n</ContentProtection>");

  // The urn:uuid: prefix is what makes the rest be read as a UUID; text that does not form one
  // fails instead of being written as it stands.
  content_protection_t broken("urn:uuid:not-a-uuid", "");
  trov_test::expect_failure(
    [&] { render([&](indent_writer_t& w) { write_content_protection(w, broken); }); },
    TROV_415, "Invalid uuid (not-a-uuid)");
}

TEST(mpd_writer, adaptation_set_children)
{
  adaptation_set_t set;
  set.bitstream_switching_ = true;
  // An empty value is omitted, and with an id present the attributes are spread over separate
  // lines, whereas the Role below stays on one.
  descriptor_t accessibility = descriptor("urn:scheme:a", "");
  accessibility.id_.emplace("x");
  set.accessibilities_.push_back(accessibility);
  set.roles_.push_back(descriptor("urn:mpeg:dash:role:2011", "caption"));
  // This element is written with separate start and end tags even though it has no children.
  content_component_t component;
  component.content_type_ = "text";
  component.lang_ = "fr";
  set.content_components_.push_back(component);
  EXPECT_EQ(render([&](indent_writer_t& w) { write_adaptation_set(w, set); }),
            "\n<AdaptationSet"
            "\n  bitstreamSwitching=\"true\">"
            "\n  <Accessibility"
            "\n    schemeIdUri=\"urn:scheme:a\""
            "\n    id=\"x\" />"
            "\n  <Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"caption\" />"
            "\n  <ContentComponent"
            "\n    contentType=\"text\""
            "\n    lang=\"fr\">"
            "\n  </ContentComponent>"
            "\n</AdaptationSet>");
}

// Without the namespace of its prefix the UrlQueryInfo element makes the
// whole MPD unreadable; one declared by the caller is not repeated.
TEST(mpd_writer, url_query_info_declares_its_namespace)
{
  mpd_t mpd{url_t()};
  // The ampersand must be escaped in the attribute, or the document would not be well-formed.
  mpd.url_query_info_.query_string_ = "token=1&b=2";
  std::string const text = render_mpd(mpd);
  EXPECT_TRUE(contains(text,
                       "\n  <EssentialProperty"
                       "\n    schemeIdUri=\"urn:mpeg:dash:urlparam:2014\">"
                       "\n    <up:UrlQueryInfo"
                       "\n      xmlns:up=\"urn:mpeg:dash:schema:urlparam:2014\""
                       "\n      queryString=\"token=1&amp;b=2\" />"
                       "\n  </EssentialProperty>"))
    << text;
  expect_xmllint_accepts(document_of(text));

  mpd.attributes_.push_back({"xmlns:up", "urn:mpeg:dash:schema:urlparam:2014"});
  std::string const declared = render_mpd(mpd);
  // Equal first and last positions rule out a second declaration. They would also be equal if
  // there were none, but then the prefix would be undeclared and the xmllint check below would
  // object.
  EXPECT_EQ(declared.find("xmlns:up="), declared.rfind("xmlns:up=")) << declared;
  expect_xmllint_accepts(document_of(declared));
}

// Writes the namespace it was given into a note attribute, so the test can see that the MPD
// namespace is passed along with the streams.
void record_event_streams(indent_writer_t& writer,
                          std::vector<event_stream_t> const& event_streams,
                          std::string const& default_namespace)
{
  for(event_stream_t const& stream : event_streams)
  {
    writer.start_element("EventStream");
    writer.write_attribute("schemeIdUri", stream.scheme_id_uri_);
    writer.write_attribute("note", default_namespace);
    writer.end_element_no_data("EventStream");
  }
}

TEST(mpd_writer, event_streams_go_through_the_registered_writer)
{
  mpd_t mpd{url_t()};
  period_t period;
  event_stream_t stream;
  stream.scheme_id_uri_ = "urn:scte:scte35:2014:xml+bin";
  period.event_streams_.push_back(stream);
  // The set is there to pin the order: event streams come before the adaptation sets.
  period.adaptation_sets_.push_back(adaptation_set_t());
  mpd.periods_.push_back(period);

  // Registering returns the previous writer, which is kept so that it can be put back. The
  // registration outlives this test, so tests run later in the same process would otherwise use
  // the wrong writer.
  event_stream_writer_t const before = register_event_stream_writer(nullptr);
  trov_test::expect_failure([&] { render_mpd(mpd); }, TROV_NOT_IMPLEMENTED,
                            "trov::write_event_stream: not implemented");
  // A Period without event streams needs no writer.
  mpd_t plain{url_t()};
  plain.periods_.push_back(period_t());
  EXPECT_NO_THROW(render_mpd(plain));

  register_event_stream_writer(record_event_streams);
  std::string const text = render_mpd(mpd);
  // Has to come after the rendering, which still needs the recording writer; the check below works
  // on the finished text.
  register_event_stream_writer(before);
  EXPECT_TRUE(contains(text,
                       "\n  <Period>"
                       "\n    <EventStream"
                       "\n      schemeIdUri=\"urn:scte:scte35:2014:xml+bin\""
                       "\n      note=\"urn:mpeg:dash:schema:mpd:2011\" />"
                       "\n    <AdaptationSet>"))
    << text;
}

// Every element in one document: xmllint accepts it and mpd-parser reads
// the periods, sets, representations and segments back as they were set.
TEST(mpd_writer, a_full_mpd_reads_back)
{
  mpd_t const mpd = make_full_mpd();
  std::string const text = render_mpd(mpd);
  std::string const document = document_of(text);
  expect_xmllint_accepts(document);
  // The spaces inside the fragments are part of the check, since they fix how deeply each element
  // is nested.
  for(char const* part :
      {"profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011,"
       "urn:com:dashif:dash264\"",
       "\n  <BaseURL>http://cdn.test/media/</BaseURL>",
       "maxPlayoutRate=\"1.5\"", "maxFrameRate=\"30000/1001\"",
       "<GroupLabel\n        id=\"1\">Camera &amp; &lt;angles&gt;</GroupLabel>",
       "<Label\n        lang=\"en\" />",
       "dependencyId=\"video=400000 video=800000\"",
       "<!-- Common Encryption -->",
       "<InbandEventStream\n        schemeIdUri=\"urn:mpeg:dash:event:2012\""
       "\n        value=\"1\">\n      </InbandEventStream>",
       "<Latency\n      referenceId=\"7\"\n      target=\"3000\" />",
       "<PlaybackRate\n      max=\"1.04\"\n      min=\"0.96\" />",
       "<UTCTiming\n          schemeIdUri=\"urn:mpeg:dash:utc:http-iso:2014\"",
       "<SegmentBase\n          timescale=\"1000\"\n          indexRangeExact=\"true\""
       "\n          indexRange=\"600-651\">\n          <Initialization"
       "\n            range=\"0-599\" />"})
    EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
  EXPECT_FALSE(contains(text, "token=secret")) << text;

  ptree const parsed = parse_with_mpd_parser(document);
  // Without node there is nothing to compare, and the lookups below would throw on an empty tree.
  if(parsed.empty())
    return;
  std::vector<ptree> representations;
  for(auto const& r : parsed.get_child("representations"))
    representations.push_back(r.second);
  // Stops the test on a wrong count, because the representations are accessed by index from here
  // on.
  ASSERT_EQ(representations.size(), 4u) << text;
  struct expected_t
  {
    char const* id;
    char const* bandwidth;
    char const* mime_type;
    char const* codecs;
    char const* base_url;
  };
  // In the order of the sets in the model. The MIME types and codecs were set on the adaptation
  // sets only, so finding them here shows that the representations inherit them. The base URLs are
  // resolved through the levels down to the representation.
  std::vector<expected_t> const expected{
    {"video=400000", "400000", "video/mp4", "avc1.64001F", "http://cdn.test/media/"},
    {"video=800000", "800000", "video/mp4", "avc1.64001F", "http://cdn.test/media/"},
    {"audio=64000", "64000", "audio/mp4", "mp4a.40.2", "http://cdn.test/media/audio/"},
    {"text", "1000", "application/mp4", "stpp", "http://cdn.test/media/text.mp4"}};
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    ptree const& attributes = representations[i].get_child("attributes");
    EXPECT_EQ(attributes.get<std::string>("id"), expected[i].id) << i;
    EXPECT_EQ(attributes.get<std::string>("bandwidth"), expected[i].bandwidth) << i;
    EXPECT_EQ(attributes.get<std::string>("mimeType"), expected[i].mime_type) << i;
    EXPECT_EQ(attributes.get<std::string>("codecs"), expected[i].codecs) << i;
    EXPECT_EQ(attributes.get<std::string>("baseUrl"), expected[i].base_url) << i;
    EXPECT_EQ(attributes.get<std::string>("periodStart"), "0") << i;
    // The parser gives seconds, so the eight million microseconds of the model come back as 8.
    EXPECT_EQ(attributes.get<std::string>("mediaPresentationDuration"), "8") << i;
  }
  ptree const& video = representations[1].get_child("attributes");
  EXPECT_EQ(video.get<std::string>("width"), "1280");
  EXPECT_EQ(video.get<std::string>("height"), "720");
  EXPECT_EQ(video.get<std::string>("contentType"), "video");
  // Set on the adaptation set and not on this representation, whose own attributes are the width
  // and height.
  EXPECT_EQ(video.get<std::string>("frameRate"), "24");
  EXPECT_EQ(representations[2].get<std::string>("attributes.lang"), "en");
  EXPECT_EQ(representations[2].get<std::string>("attributes.audioSamplingRate"), "48000");
  EXPECT_EQ(representations[3].get<std::string>("attributes.lang"), "nl");

  ptree const& template_info = representations[0].get_child("segmentInfo");
  EXPECT_EQ(template_info.get<std::string>("template.timescale"), "1000");
  EXPECT_EQ(template_info.get<std::string>("template.media"), "video-$Time$.m4s");
  std::vector<std::string> timeline;
  // The defaults make omitted attributes visible: "-" for a missing t and "0" for a missing r. The
  // second entry has neither, as 3 * 2000 is already its start of 6000.
  for(auto const& s : template_info.get_child("segmentTimeline"))
    timeline.push_back(s.second.get<std::string>("t", "-") + "/" +
                       s.second.get<std::string>("d") + "/" +
                       s.second.get<std::string>("r", "0"));
  EXPECT_EQ(timeline, (std::vector<std::string>{"0/2000/2", "-/2000/0"}));

  ptree const& list = representations[2].get_child("segmentInfo.list");
  EXPECT_EQ(list.get<std::string>("timescale"), "48000");
  EXPECT_EQ(list.get<std::string>("duration"), "96000");
  EXPECT_EQ(list.get<std::string>("initialization.sourceURL"), "init.mp4");
  EXPECT_EQ(list.get<std::string>("initialization.range"), "0-799");
  std::vector<std::string> ranges;
  // Joins URL and range, so that a range attached to the wrong segment or a changed order would be
  // noticed.
  for(auto const& u : list.get_child("segmentUrls"))
    ranges.push_back(u.second.get<std::string>("media") + " " +
                     u.second.get<std::string>("mediaRange"));
  EXPECT_EQ(ranges, (std::vector<std::string>{
                      "audio.mp4 800-1799", "audio.mp4 1800-2799",
                      "audio.mp4 2800-3799", "audio.mp4 3800-4799"}));

  ptree const& base = representations[3].get_child("segmentInfo.base");
  EXPECT_EQ(base.get<std::string>("indexRange"), "600-651");

  // The segments a player derives from the timeline: 2 s each from 0.
  for(auto const& playlist : parsed.get_child("playlists"))
  {
    // The playlists of the other representations are passed over; this one is enough to show how
    // the timeline is expanded.
    if(playlist.second.get<std::string>("name") != "video=400000")
      continue;
    std::vector<std::string> uris;
    for(auto const& s : playlist.second.get_child("segments"))
      uris.push_back(s.second.get<std::string>("uri") + " " +
                     s.second.get<std::string>("duration"));
    // $Time$ takes the start of each segment in timescale units: the repeat count of 2 yields 0,
    // 2000 and 4000, and the entry without t continues at 6000. Each duration is 2000 / 1000 = 2
    // seconds.
    EXPECT_EQ(uris, (std::vector<std::string>{
                      "video-0.m4s 2", "video-2000.m4s 2", "video-4000.m4s 2",
                      "video-6000.m4s 2"}));
  }
}

} // namespace
