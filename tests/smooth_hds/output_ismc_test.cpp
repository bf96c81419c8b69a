// The Smooth Streaming manifest outputs over ffmpeg-made files: the
// document of a stored file with the request's options, composite
// manifests of a span, a stored file served as live, the refusals, the
// fragment URL template and the quality levels of codes the files do not
// have (HE-AAC, TTML subtitles).
#include "smooth_hds/output_ismc.h"

#include "core/mp4_options.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "manifest/ism_input.h"
#include "manifest/load_server_manifest.h"
#include "manifest/smil_switch.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/ffmpeg_suite.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "smooth_hds/ismc_test_xml.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace trov_test::ismc;
using trov::ism_t;
using trov_test::prep_context_t;

// 8 s of 320x240 video with a key frame every 2 s and an English AAC
// sine.
class output_ismc_media : public trov_test::ffmpeg_suite_t<output_ismc_media, false>
{
public:
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    files.add("movie",
              "-f lavfi -i testsrc2=size=320x240:rate=24 "
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
              "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 -bf 0 "
              "-c:a aac -b:a 64k -metadata:s:a:0 language=eng");
    // The same tracks, 6 s long.
    files.add("short",
              "-f lavfi -i testsrc2=size=320x240:rate=24 "
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
              "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 -bf 0 "
              "-c:a aac -b:a 64k -metadata:s:a:0 language=eng");
  }

protected:
  static trov::url_t movie_url() { return trov::create_url_from_path(files_->path("movie")); }

  static ism_t load(prep_context_t& context)
  {
    ism_t ism(movie_url());
    trov::load_server_manifest_from_url(context.context, ism);
    return ism;
  }

  static std::string response_of(prep_context_t& context)
  {
    std::vector<uint8_t> const bytes =
      trov::buckets_flatten_to_vector(context.context.buckets_);
    return std::string(bytes.begin(), bytes.end());
  }

  static std::string manifest(prep_context_t& context)
  {
    ism_t ism = load(context);
    EXPECT_EQ(trov::output_ismc(context.context, ism), TROV_OK);
    return response_of(context);
  }
};

// The request variables of a request for /vod/movie.mp4/movie.csm, whose
// path the web server has rewritten to the presentation's.
std::size_t request_variables(void*, char const* name, char const** value)
{
  static std::pair<char const*, char const*> const variables[] = {
    {"REQUEST_SCHEME", "http"},
    {"HTTP_HOST", "origin.example"},
    {"REQUEST_URI", "/vod/movie.mp4"},
  };
  for(auto const& v : variables)
  {
    if(std::strcmp(v.first, name) == 0)
    {
      *value = v.second;
      return std::strlen(v.second);
    }
  }
  return 0;
}

TEST_F(output_ismc_media, manifest_of_a_stored_file)
{
  prep_context_t context(0);
  std::string const xml = manifest(context);
  EXPECT_STREQ(context.context.buckets_->content_type_, "text/xml");
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Created with ", 0), 0u)
    << xml;
  EXPECT_EQ(xml.back(), '\n');

  std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
  // A manifest made for a media file is version 2.2.
  EXPECT_EQ(attribute(root, "MajorVersion"), "2");
  EXPECT_EQ(attribute(root, "MinorVersion"), "2");
  EXPECT_EQ(attribute(root, "TimeScale"), "10000000");
  EXPECT_FALSE(has_attribute(root, "IsLive"));

  std::string const video = stream_of(xml, "video");
  std::string const audio = stream_of(xml, "audio");
  ASSERT_FALSE(video.empty()) << xml;
  ASSERT_FALSE(audio.empty()) << xml;
  std::string const video_tag = start_tags(video, "StreamIndex").at(0);
  std::string const audio_tag = start_tags(audio, "StreamIndex").at(0);
  EXPECT_EQ(attribute(video_tag, "Name"), "video");
  EXPECT_FALSE(has_attribute(video_tag, "Language"));
  EXPECT_EQ(attribute(video_tag, "MaxWidth"), "320");
  EXPECT_EQ(attribute(video_tag, "DisplayHeight"), "240");
  EXPECT_EQ(attribute(video_tag, "Url"),
            "QualityLevels({bitrate})/Fragments(video={start time})");
  EXPECT_EQ(attribute(audio_tag, "Language"), "eng");
  EXPECT_EQ(attribute(audio_tag, "Name"), "audio_eng");
  EXPECT_FALSE(has_attribute(audio_tag, "MaxWidth"));

  // Key frames every 2 s: four fragments of 2 s in 100 ns units.
  std::vector<chunk_t> const video_chunks = chunks(video);
  EXPECT_EQ(video_chunks, (std::vector<chunk_t>{{0, 20000000}, {20000000, 20000000},
                                                {40000000, 20000000}, {60000000, 20000000}}));
  EXPECT_EQ(attribute(video_tag, "Chunks"), "4");
  std::vector<chunk_t> const audio_chunks = chunks(audio);
  ASSERT_FALSE(audio_chunks.empty());
  EXPECT_EQ(attribute(audio_tag, "Chunks"), std::to_string(audio_chunks.size()));
  uint64_t const audio_end = audio_chunks.back().t + audio_chunks.back().d;
  EXPECT_EQ(attribute(root, "Duration"), std::to_string(std::max<uint64_t>(80000000, audio_end)));

  std::string const level = start_tags(video, "QualityLevel").at(0);
  EXPECT_EQ(attribute(level, "FourCC"), "AVC1");
  EXPECT_EQ(attribute(level, "CodecPrivateData").rfind("00000001", 0), 0u) << level;
  EXPECT_FALSE(has_attribute(level, "NALUnitLengthField"));
  std::string const aac = start_tags(audio, "QualityLevel").at(0);
  EXPECT_EQ(attribute(aac, "FourCC"), "AACL");
  EXPECT_EQ(attribute(aac, "SamplingRate"), "48000");
  EXPECT_EQ(attribute(aac, "AudioTag"), "255");
}

TEST_F(output_ismc_media, request_options)
{
  prep_context_t context(0);
  mp4_options_t& options = *context.context.options_;
  options.h264 = 1;
  options.args = {{"iss_client_manifest_version", "20"}, {"x", "1"}, {"time_shift", "5"}};
  std::string const xml = manifest(context);
  std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
  EXPECT_EQ(attribute(root, "MinorVersion"), "0");
  std::string const video = stream_of(xml, "video");
  EXPECT_EQ(attribute(start_tags(video, "QualityLevel").at(0), "FourCC"), "H264");
  // Version 2.0 lists every fragment on its own.
  EXPECT_EQ(start_tags(video, "c").size(), 4u);
  EXPECT_FALSE(has_attribute(video, "r"));
  // Only the query arguments that do not shape the manifest reach the
  // fragment URLs.
  for(std::string const& tag : start_tags(xml, "StreamIndex"))
    EXPECT_EQ(attribute(tag, "Url").substr(attribute(tag, "Url").find('?')), "?x=1") << tag;
}

TEST_F(output_ismc_media, composite_manifest_of_a_span)
{
  prep_context_t context(0);
  context.context.get_variable_callback_ = request_variables;
  // 3 s to 5 s: the fragments from 2 s on are listed; the clip keeps to
  // the requested span.
  context.context.options_->begin = 3000000;
  context.context.options_->end = 5000000;
  ism_t ism = load(context);
  EXPECT_EQ(trov::output_csm(context.context, ism, nullptr, nullptr), TROV_OK);
  std::string const xml = response_of(context);
  std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
  EXPECT_EQ(attribute(root, "Duration"), "20000000");
  std::string const clip = start_tags(xml, "Clip").at(0);
  EXPECT_EQ(attribute(clip, "Url"), "http://origin.example/vod/movie.mp4/Manifest");
  EXPECT_EQ(attribute(clip, "ClipBegin"), "30000000");
  EXPECT_EQ(attribute(clip, "ClipEnd"), "50000000");
  EXPECT_EQ(chunks(stream_of(xml, "video")),
            (std::vector<chunk_t>{{20000000, 20000000}, {40000000, 20000000}}));
  // The streams are inside the clip.
  EXPECT_LT(xml.find("<Clip"), xml.find("<StreamIndex"));
  EXPECT_LT(xml.rfind("</StreamIndex>"), xml.find("</Clip>"));

  // Without request variables the clip names "Manifest" alone.
  prep_context_t bare(0);
  bare.context.options_->begin = 3000000;
  ism_t bare_ism = load(bare);
  trov::output_csm(bare.context, bare_ism, nullptr, nullptr);
  std::string const bare_xml = response_of(bare);
  std::string const bare_clip = start_tags(bare_xml, "Clip").at(0);
  EXPECT_EQ(attribute(bare_clip, "Url"), "Manifest");
  EXPECT_EQ(attribute(bare_clip, "ClipBegin"), "30000000");
  // Open at the end: the earliest end of the streams' last fragments.
  EXPECT_LE(std::stoull(attribute(bare_clip, "ClipEnd")), 80000000u);
}

TEST_F(output_ismc_media, refusals)
{
  struct case_t
  {
    char const* what;
    void (*prepare)(prep_context_t&, ism_t&);
    bool csm;
    trov_result code;
    std::string text;
  };
  case_t const cases[] = {
    {"playout forbidden",
     [](prep_context_t&, ism_t& ism) { ism.iss_playout = trov::playout_type_false; }, false,
     TROV_ISS_FORBIDDEN, "TROV_ISS_FORBIDDEN"},
    {"playout forbidden, composite",
     [](prep_context_t&, ism_t& ism) { ism.iss_playout = trov::playout_type_false; }, true,
     TROV_ISS_FORBIDDEN, "TROV_ISS_FORBIDDEN"},
    {"no tracks", [](prep_context_t&, ism_t& ism) { ism.tracks_.clear(); }, false, TROV_404,
     "No streams available"},
    {"span after the fragments",
     [](prep_context_t& c, ism_t&) {
       c.context.options_->begin = 9000000;
       c.context.options_->end = 12000000;
     },
     true, TROV_INVALID_TIME, "TROV_INVALID_TIME"},
    {"span before the fragments",
     [](prep_context_t& c, ism_t&) { c.context.options_->end = 0; }, true, TROV_INVALID_TIME,
     "TROV_INVALID_TIME"},
    // The fragment of 2 s to 4 s holds the instant, but a clip of no
    // length is none.
    {"begin equals end",
     [](prep_context_t& c, ism_t&) {
       c.context.options_->begin = 3000000;
       c.context.options_->end = 3000000;
     },
     true, TROV_INVALID_TIME, "TROV_INVALID_TIME"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    prep_context_t context(0);
    ism_t ism = load(context);
    c.prepare(context, ism);
    trov_test::expect_failure(
      [&] {
        if(c.csm)
          trov::output_csm(context.context, ism, nullptr, nullptr);
        else
          trov::output_ismc(context.context, ism);
      },
      c.code, c.text);
  }
}

TEST_F(output_ismc_media, stored_file_served_as_live)
{
  // One hour and a second after 1970: the window is the 30 s before it,
  // in the 8 s loop of the file.
  uint64_t const live_point = 3601000000;
  for(bool const dvr_known : {true, false})
  {
    SCOPED_TRACE(dvr_known);
    prep_context_t context(0);
    context.context.options_->begin = live_point;
    ism_t ism = load(context);
    ism.kind_ = 1; // a publishing point
    ism.vod2live = true;
    ism.lookahead_fragments = 3;
    ism.dvr_window_length = dvr_known ? 40 : 0;
    ASSERT_EQ(trov::output_ismc(context.context, ism), TROV_OK);
    std::string const xml = response_of(context);
    std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
    EXPECT_EQ(attribute(root, "IsLive"), "TRUE");
    EXPECT_EQ(attribute(root, "LookAheadFragmentCount"), "3");
    EXPECT_EQ(attribute(root, "Duration"), "0");
    // A requested begin replaces the live edge: no DVR window is written.
    EXPECT_FALSE(has_attribute(root, "DVRWindowLength"));
    // The manifest expires at once.
    EXPECT_EQ(context.context.buckets_->expires_, context.context.start_time_);

    std::vector<chunk_t> const video = chunks(stream_of(xml, "video"));
    ASSERT_FALSE(video.empty());
    for(std::size_t i = 0; i != video.size(); ++i)
    {
      EXPECT_GE(video[i].t, (live_point - 30000000) * 10);
      EXPECT_LT(video[i].t, live_point * 10);
      // 2 s, but for the last of a pass: it lasts until the sound, the
      // longest track, ends the pass.
      EXPECT_GE(video[i].d, 20000000u);
      EXPECT_LT(video[i].d, 20500000u);
      if(i != 0)
      {
        EXPECT_EQ(video[i].t, video[i - 1].t + video[i - 1].d);
      }
    }
    EXPECT_GE(video.size(), 14u);
    EXPECT_LE(video.size(), 15u);
  }

  // At the wall clock with a window length: DVRWindowLength in 100 ns.
  prep_context_t context(0);
  ism_t ism = load(context);
  ism.kind_ = 1;
  ism.vod2live = true;
  ASSERT_EQ(trov::output_ismc(context.context, ism), TROV_OK);
  std::string const xml = response_of(context);
  std::string const root = start_tags(xml, "SmoothStreamingMedia").at(0);
  EXPECT_EQ(attribute(root, "LookAheadFragmentCount"), "2");
  EXPECT_EQ(attribute(root, "DVRWindowLength"), "300000000");
  // Wall-clock timelines carry their span as a comment.
  EXPECT_NE(xml.find("<!-- 20"), std::string::npos) << xml;
}

TEST_F(output_ismc_media, stored_client_manifest_preferred)
{
  std::string const stored = "<SmoothStreamingMedia stored=\"yes\"/>\n";
  std::string const movie = files_->path("movie");
  trov_test::write_bytes(movie.substr(0, movie.rfind('/')) + "/stored.ismc",
                         std::vector<uint8_t>(stored.begin(), stored.end()));
  for(bool const prefer : {true, false})
  {
    prep_context_t context(0);
    context.context.prefer_static_ = prefer ? 1 : 0;
    ism_t ism = load(context);
    ism.clientManifestRelativePath = "stored.ismc";
    // Even a publishing point answers with the stored document.
    ism.kind_ = 1;
    ism.vod2live = true;
    ASSERT_EQ(trov::output_ismc(context.context, ism), TROV_OK);
    std::string const xml = response_of(context);
    EXPECT_STREQ(context.context.buckets_->content_type_, "text/xml");
    if(prefer)
      EXPECT_EQ(xml, stored);
    else
      EXPECT_NE(xml.find("IsLive=\"TRUE\""), std::string::npos) << xml;
  }
}

// Two groups whose tracks come from the same two files: the later group
// takes its fragments from the file the first group took them from, even
// when another file's track comes first in it.
TEST_F(output_ismc_media, groups_share_the_file_of_their_timeline)
{
  prep_context_t context(0);
  std::string const movie = files_->path("movie");
  ism_t ism(trov::create_url_from_path(movie.substr(0, movie.rfind('/')) + "/pair.ism"));
  std::vector<trov::ism_input_t> inputs;
  for(char const* name : {"movie", "short"})
    inputs.emplace_back(trov::smil_attributes_t(trov::create_url_from_path(files_->path(name))));
  trov::load_server_manifest(context.context, ism, inputs);
  ASSERT_EQ(ism.tracks_.size(), 4u);
  for(trov::smil_switch_t& track : ism.tracks_)
  {
    bool const from_movie = track.src.path_ == movie;
    // Audio, the first group: the 6 s file first; video: the 8 s file.
    bool const lower = track.type_ == "video" ? from_movie : !from_movie;
    track.system_bitrate = lower ? 100000 : 200000;
  }
  ASSERT_EQ(trov::output_ismc(context.context, ism), TROV_OK);
  std::string const xml = response_of(context);
  ASSERT_LT(xml.find("Type=\"audio\""), xml.find("Type=\"video\""));
  std::string const video = stream_of(xml, "video");
  std::vector<std::string> const levels = start_tags(video, "QualityLevel");
  ASSERT_EQ(levels.size(), 2u) << xml;
  EXPECT_EQ(attribute(levels[0], "Bitrate"), "100000");
  // The 6 s file's three fragments, not the four of the 8 s file.
  EXPECT_EQ(chunks(video), (std::vector<chunk_t>{{0, 20000000}, {20000000, 20000000},
                                                 {40000000, 20000000}}));
  EXPECT_EQ(chunks(stream_of(xml, "audio")).size(), 3u);
}

TEST(output_ismc, fragment_url_templates)
{
  struct case_t
  {
    char const* what;
    std::string base;
    std::string name;
    std::string event_id;
    std::string expected;
  };
  case_t const cases[] = {
    {"relative", "", "video", "", "QualityLevels({bitrate})/Fragments(video={start time})"},
    {"query kept", "?x=1&y=a%20b", "video", "",
     "QualityLevels({bitrate})/Fragments(video={start time})?x=1&y=a%20b"},
    {"space in the name", "", "a b", "", "QualityLevels({bitrate})/Fragments(a%20b={start time})"},
    {"braces in the name", "", "{1}x{0}", "",
     "QualityLevels({bitrate})/Fragments(%7B1%7Dx%7B0%7D={start time})"},
    {"event", "", "audio_eng", "ev1",
     "Events(ev1)/QualityLevels({bitrate})/Fragments(audio_eng={start time})"},
    {"absolute base", "http://cdn.example/base/?k=v", "video", "",
     "http://cdn.example/base/QualityLevels({bitrate})/Fragments(video={start time})?k=v"},
  };
  for(case_t const& c : cases)
    EXPECT_EQ(trov::get_fragment_url_template(trov::url_t(c.base), c.name, c.event_id),
              c.expected)
      << c.what;
}

// A track record of one sample entry, with its codec configuration.
trov::smil_switch_t record_of(std::string const& handler, std::string const& code,
                              std::vector<uint8_t> config)
{
  uint32_t const handler_type = trov::fourcc_from_string(handler);
  trov::smil_switch_t record(handler_type);
  auto entry = trov::create_sample_entry(handler_type, trov::fourcc_from_string(code));
  entry->codec_config_ = std::move(config);
  entry->avg_bitrate_ = 64000;
  record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return record;
}

TEST(output_ismc, levels_of_other_codes)
{
  prep_context_t context(0);
  ism_t ism(trov::url_t("http://origin.example/vod/p.ism"));
  trov::fragment_timeline_t timeline;
  timeline.timescale_ = trov::ismc_time_scale;
  timeline.add(0, 20000000);
  timeline.add(20000000, 0);

  // HE-AAC, explicitly signalled: a 24 kHz core with SBR to 48 kHz.
  trov::smil_switch_t he_aac = record_of("soun", "mp4a", {0x2b, 0x11, 0x88, 0x00});
  trov::ismc_stream_index_t const audio = trov::output_streamindex(
    context.context, ism, timeline, {he_aac}, trov::url_t());
  ASSERT_EQ(audio.quality_levels_.size(), 1u);
  EXPECT_EQ(audio.quality_levels_[0].fourcc_, trov::make_fourcc("AACH"));
  EXPECT_EQ(audio.quality_levels_[0].sampling_rate_, 24000u);
  EXPECT_EQ(audio.quality_levels_[0].audio_tag_, 255u);
  EXPECT_EQ(audio.quality_levels_[0].bitrate_, 64000u);
  // The fragment without duration is left out.
  EXPECT_EQ(audio.chunks_, 1u);
  EXPECT_EQ(audio.timeline_.times_.size(), 1u);

  // TTML subtitles without a Subtype parameter.
  trov::smil_switch_t ttml = record_of("subt", "stpp", {});
  trov::ismc_stream_index_t const text = trov::output_streamindex(
    context.context, ism, timeline, {ttml}, trov::url_t());
  EXPECT_EQ(text.type_, "text");
  EXPECT_EQ(text.subtype_, "CAPT");
  EXPECT_EQ(text.quality_levels_.at(0).fourcc_, trov::make_fourcc("TTML"));
  ttml.subtype = "SUBT";
  EXPECT_EQ(trov::output_streamindex(context.context, ism, timeline, {ttml}, trov::url_t())
              .subtype_,
            "SUBT");

  // A track without any sample entry: its bitrate alone.
  trov::smil_switch_t bare(trov::make_fourcc("vide"));
  bare.system_bitrate = 1000;
  trov::ismc_stream_index_t const none = trov::output_streamindex(
    context.context, ism, timeline, {bare}, trov::url_t());
  EXPECT_EQ(none.quality_levels_.at(0).bitrate_, 1000u);
  EXPECT_EQ(none.quality_levels_.at(0).fourcc_, 0u);
  EXPECT_EQ(none.max_width_, 0u);

  trov_test::expect_failure_containing(
    [&] { trov::output_streamindex(context.context, ism, timeline, {}, trov::url_t()); },
    TROV_500, "failed '!adaptation_set.empty()'");
}

} // namespace
