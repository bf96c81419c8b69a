// AdaptationSets and Representations of an MPD from ffmpeg-made tracks:
// roles and accessibility from track kinds, content types, languages,
// picture aspect, codecs as mp4box.js reads them, audio channel
// configurations per codec family, colour code points, multiplexed
// Representations, damaged audio configurations (415), and a small MPD
// around them that xmllint accepts.
#include "dash/mpd_adaptation_set.h"

#include "dash/mpd_audio_channels.h"
#include "dash/mpd_presentation_time_offset.h"
#include "dash/mpd_representation.h"
#include "dash/mpd_segment_template.h"
#include "hls/hls_test_media.h"
#include "manifest/codec_string.h"
#include "manifest/ism_add_input_media.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"
#include "dash/mpd_test_util.h"
#include "mpd/mpd_writer.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// role_scheme and the audio purpose scheme serve on both sides: as kinds put on a track, and as
// the schemes expected in the descriptors made from them.
char const role_scheme[] = "urn:mpeg:dash:role:2011";
char const audio_purpose_scheme[] = "urn:tva:metadata:cs:AudioPurposeCS:2007";
char const cea608_scheme[] = "urn:scte:dash:cc:cea-608:2015";
char const mpeg_channels[] = "urn:mpeg:dash:23003:3:audio_channel_configuration:2011";
char const dolby_channels[] = "tag:dolby.com,2014:dash:audio_channel_configuration:2011";

// Two cues of one second each. ffmpeg turns them into the TTML track that stands for text in these
// tests.
char const subtitles_srt[] = "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                             "2\n00:00:01,000 --> 00:00:02,000\nWorld\n";

// One track per file, made once per test binary.
class dash_media_t
{
public:
  // The static is built on the first call, so ffmpeg runs once however many tests follow. Should
  // the constructor throw, the static stays unbuilt and the next call tries again.
  static dash_media_t& get()
  {
    static dash_media_t media;
    return media;
  }

  bool available() const { return available_; }
  // The file itself, for tests that have an outside tool read the same media.
  std::string path(std::string const& name) const { return files_.path(name); }

  // A record of the file's track, named and rated as a server manifest
  // would give them, so that ids and bandwidths are fixed.
  smil_switch_t record(std::string const& name, std::string const& track_name,
                       uint32_t bitrate) const
  {
    // Throws for a name that was not made, and for every name when the tools are absent, as the
    // map is empty then. Tests therefore run REQUIRE_DASH_MEDIA first.
    trak_t const& trak = traks_.at(name);
    smil_switch_t record(trak.mdia_.hdlr_.handler_type_);
    record.trak_ = trak;
    // Derived once from the copied track. A test that later changes the sample entry keeps this
    // type unless it computes it again.
    record.type_ = get_track_type(record.trak_);
    // A made-up address, but different for each file, so that the source can tell tracks apart
    // whose track ids are equal.
    record.src = url_t("http://origin/" + name + ".mp4");
    record.track_name = track_name;
    // Name and bitrate together make the Representation id: "video" at 800000 becomes
    // "video=800000". Fixed values here keep the expected ids independent of what the encoder
    // produced.
    record.system_bitrate = bitrate;
    return record;
  }

private:
  // Leaves early with available_ false when a tool is missing, so tests are skipped and not
  // failed. The flag is set last, after every file was made and parsed, so it does not vouch for a
  // half-filled map.
  dash_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    // The subtitle file has to exist before make() runs, since the command for stpp_deu names it
    // as input.
    std::string const srt = srt_dir_.write_file("subtitles.srt", subtitles_srt);
    // 25 frames a second with a key frame interval of 25 gives one GOP a second, two in the file.
    // Both video files share codec, rate and 16:9 shape and differ in size.
    files_.add("video_640", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 2 "
                            "-c:v libx264 -g 25 -x264-params force-cfr=1");
    files_.add("video_320", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 2 "
                            "-c:v libx264 -g 25 -x264-params force-cfr=1");
    files_.add("hevc_pq", hls_media_options().at("hevc_pq"));
    files_.add("aac_eng", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a aac "
                          "-metadata:s:a:0 language=eng");
    files_.add("aac_fra", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a aac "
                          "-metadata:s:a:0 language=fra");
    files_.add("ac3_51", hls_media_options().at("ac3_51"));
    files_.add("eac3_stereo", hls_media_options().at("eac3_stereo"));
    files_.add("stpp_deu", "-i '" + srt + "' -c:s ttml -time_base:s 1:1000 "
                           "-metadata:s:s:0 language=deu");
    files_.make();
    // Takes the first track of each file. at(0) throws if a file came out without one, so a failed
    // encode shows here and not in some later test.
    for(auto const& f : files_.files())
      traks_.emplace(f.first, read_traks(read_bytes(f.second)).at(0));
    available_ = true;
  }

  bool available_ = false;
  temp_dir_t srt_dir_;
  ffmpeg_files_t files_;
  // Keyed by the name given to files_.add. record() hands out copies, so a test may alter a track
  // without affecting the others.
  std::map<std::string, trak_t> traks_;
};

// The loop that runs once makes the macro one statement, usable with a semicolon after it. Being a
// macro and not a function, it puts the skip into the body of the test itself, ahead of any
// record() call.
#define REQUIRE_DASH_MEDIA()                                                   \
  do                                                                           \
  {                                                                            \
    if(!dash_media_t::get().available())                                       \
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed for the media"); \
  } while(0)

// Keeps the order of the list and any repeats, and drops other schemes, so a test can check one
// kind of descriptor without listing everything next to it. No match gives an empty list.
std::vector<std::string> values_of(std::vector<mpd::descriptor_t> const& list,
                                   std::string const& scheme)
{
  std::vector<std::string> values;
  for(mpd::descriptor_t const& d : list)
  {
    if(d.scheme_id_uri_ == scheme)
      values.push_back(d.value_);
  }
  return values;
}

std::vector<std::string> roles_of(mpd::adaptation_set_t const& set)
{
  return values_of(set.roles_, role_scheme);
}

// The AdaptationSet of one group, as the driver makes it.
mpd::adaptation_set_t make_set(track_group_t const& group,
                               ism_t const& ism = ism_t(url_t("movie.ism")))
{
  // The period lives for this call alone. The set is a reference into it and is returned as a
  // copy. group.front() needs at least one track, so the empty group is tested without this
  // helper.
  mpd::period_t period;
  mpd::adaptation_set_t& set = add_adaptation_set(period, group.front());
  output_adaptation_set_mp4(set, group, ism);
  return set;
}

// Starts from empty attributes, so what a test finds was added by this one call. Both the sampling
// rate and the descriptors come from the track.
mpd::common_attributes_t audio_attributes(trak_t const& trak)
{
  mpd::common_attributes_t common;
  add_audio_channel_configuration(common, trak);
  return common;
}

TEST(mpd_adaptation_set, content_type_group_language_and_aspect_by_track)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  struct case_t
  {
    std::string file;
    uint32_t group;
    std::string content_type;
    std::string segment_alignment;
    std::string lang;
    std::string par;
    std::vector<std::string> roles;
  };
  // Each track kind has its own group number. Languages come out in the two-letter form, "eng" as
  // "en". 640x360 with square pixels divides by 40 to 16:9. Text has neither an aspect nor a
  // segment alignment.
  std::vector<case_t> const cases = {
    {"video_640", 2, "video", "true", "", "16:9", {"main"}},
    {"aac_eng", 1, "audio", "true", "en", "", {"main"}},
    {"aac_fra", 1, "audio", "true", "fr", "", {"main"}},
    // A stored TTML track is a subtitle by its format.
    {"stpp_deu", 3, "text", "", "de", "", {"subtitle"}},
  };
  for(case_t const& c : cases)
  {
    mpd::adaptation_set_t const set = make_set({media.record(c.file, "t", 1000)});
    // Each call to make_set uses a new period, so the numbering starts at 1 again.
    EXPECT_EQ(set.id_, "1") << c.file;
    EXPECT_EQ(set.group_, c.group) << c.file;
    EXPECT_EQ(set.content_type_, c.content_type) << c.file;
    EXPECT_EQ(set.segment_alignment_, c.segment_alignment) << c.file;
    EXPECT_EQ(set.lang_, c.lang) << c.file;
    EXPECT_EQ(set.par_, c.par) << c.file;
    EXPECT_EQ(roles_of(set), c.roles) << c.file;
  }
}

TEST(mpd_adaptation_set, ids_count_the_sets_of_the_period)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  mpd::period_t period;
  add_adaptation_set(period, media.record("video_640", "video", 1));
  add_adaptation_set(period, media.record("aac_eng", "audio", 1));
  // Just the last reference is kept: each addition may move the sets already in the list, which
  // would leave earlier references dangling.
  mpd::adaptation_set_t const& third =
    add_adaptation_set(period, media.record("aac_fra", "audio", 1));
  // The caller gets the stored set and not a copy, so filling it in changes the period.
  EXPECT_EQ(&third, &period.adaptation_sets_.back());
  ASSERT_EQ(period.adaptation_sets_.size(), 3u);
  EXPECT_EQ(period.adaptation_sets_[0].id_, "1");
  EXPECT_EQ(period.adaptation_sets_[1].id_, "2");
  EXPECT_EQ(third.id_, "3");
}

TEST(mpd_adaptation_set, roles_and_accessibility_from_kinds)
{
  REQUIRE_DASH_MEDIA();
  smil_switch_t const base = dash_media_t::get().record("aac_eng", "audio", 1000);
  struct case_t
  {
    std::vector<scheme_id_value_pair_t> kinds;
    std::vector<std::string> roles;
    std::vector<mpd::descriptor_t> accessibilities;
  };
  // "main" is the fallback when no kind yields a role, and some kinds add to it: captions gives
  // main and caption, while commentary replaces it. main-desc gives both a role and an audio
  // purpose of "1". A kind that already uses the role or audio purpose scheme passes its value on
  // unchanged.
  std::vector<case_t> const cases = {
    {{}, {"main"}, {}},
    {{{"about:html-kind", "captions"}}, {"main", "caption"}, {}},
    {{{"about:html-kind", "main-desc"}},
     {"alternate"},
     {{audio_purpose_scheme, "1", {}}}},
    {{{"about:html-kind", "alternative"}}, {"alternate"}, {}},
    {{{"about:html-kind", "descriptions"}}, {"description"}, {}},
    {{{"about:html-kind", "main"}}, {"main"}, {}},
    {{{"about:html-kind", "sign"}}, {"sign"}, {}},
    {{{"about:html-kind", "subtitles"}}, {"main", "subtitle"}, {}},
    {{{"about:html-kind", "translation"}}, {"main", "dub"}, {}},
    {{{"about:html-kind", "commentary"}}, {"commentary"}, {}},
    // An HTML kind without a DASH role adds nothing.
    {{{"about:html-kind", "chapters"}}, {"main"}, {}},
    {{{role_scheme, "commentary"}}, {"commentary"}, {}},
    {{{audio_purpose_scheme, "2"}}, {"main"}, {{audio_purpose_scheme, "2", {}}}},
    // Event streams and unknown schemes are not the AdaptationSet's.
    {{{"urn:mpeg:dash:event:2012", "1"}, {"urn:dvb:iptv:cpm:2014", "1"},
      {"urn:example:other", "x"}},
     {"main"},
     {}},
  };
  for(case_t const& c : cases)
  {
    // Copied from base for each case, so kinds do not pile up from one case to the next.
    smil_switch_t track = base;
    for(scheme_id_value_pair_t const& kind : c.kinds)
      track.trak_.udta_.kinds_.insert(kind);
    mpd::adaptation_set_t const set = make_set({track});
    // Names the case by its first kind alone, so the last one, with three kinds, is reported under
    // the event scheme.
    std::string const label =
      c.kinds.empty() ? "none" : scheme_id_value_pair_t::to_string(c.kinds[0]);
    // Whole lists are compared, so order counts: "main" has to come before the role that was added
    // to it.
    EXPECT_EQ(roles_of(set), c.roles) << label;
    EXPECT_EQ(set.accessibilities_, c.accessibilities) << label;
    EXPECT_TRUE(set.common_.inband_event_streams_.empty()) << label;
  }
}

TEST(mpd_adaptation_set, event_stream_kinds_go_to_the_representations)
{
  REQUIRE_DASH_MEDIA();
  smil_switch_t track = dash_media_t::get().record("video_640", "video", 1000);
  // Three kinds part ways here: the two event schemes become inband event streams, and the
  // trick-play kind becomes an essential property. All of them end up on the Representation.
  track.trak_.udta_.kinds_.insert({"urn:mpeg:dash:event:2012", "1"});
  track.trak_.udta_.kinds_.insert({"urn:dvb:iptv:cpm:2014", "1"});
  track.trak_.udta_.kinds_.insert(dashif_trickmode);
  mpd::adaptation_set_t const set = make_set({track});
  ASSERT_EQ(set.representations_.size(), 1u);
  mpd::common_attributes_t const& common = set.representations_[0].common_;
  // Compared as a set, so the order in which the kinds were inserted does not matter.
  std::set<scheme_id_value_pair_t> const events = {
    {"urn:mpeg:dash:event:2012", "1"}, {"urn:dvb:iptv:cpm:2014", "1"}};
  EXPECT_EQ(common.inband_event_streams_, events);
  EXPECT_EQ(common.essential_properties_,
            (std::vector<mpd::descriptor_t>{
              {dashif_trickmode.scheme_id_uri, dashif_trickmode.value, {}}}));
}

TEST(mpd_adaptation_set, text_role_by_subtype_before_format)
{
  REQUIRE_DASH_MEDIA();
  smil_switch_t const stpp = dash_media_t::get().record("stpp_deu", "text", 1000);
  struct case_t
  {
    std::string subtype;
    uint32_t code;
    std::string role;
  };
  // The subtype decides when it is given: CAPT over an stpp entry yields caption, although stpp
  // alone yields subtitle. Without one the code of the sample entry decides, and a code that says
  // nothing falls through to main.
  std::vector<case_t> const cases = {
    {"", fourcc::stpp, "subtitle"},
    {"", make_fourcc("wvtt"), "subtitle"},
    {"CAPT", fourcc::stpp, "caption"},
    {"SUBT", make_fourcc("tx3g"), "subtitle"},
    // A text format that says neither: the default role.
    {"", make_fourcc("tx3g"), "main"},
  };
  for(case_t const& c : cases)
  {
    smil_switch_t track = stpp;
    track.subtype = c.subtype;
    // Sample entries are counted from 1. The code alone is changed and type_ is left as recorded,
    // so the track stays a text track with any of these codes.
    track.trak_.get_sample_entry(1).fourcc_ = c.code;
    mpd::adaptation_set_t const set = make_set({track});
    EXPECT_EQ(roles_of(set), std::vector<std::string>{c.role})
      << c.subtype << " " << c.code;
  }
}

TEST(mpd_adaptation_set, cea608_captions_mark_their_video_track)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  smil_switch_t const video = media.record("video_640", "video", 1000);
  // Same track id as the video but another source; the next copy has the same source and another
  // id. Each differs in one of the two values that have to match.
  smil_switch_t other_source = video;
  other_source.src = url_t("http://origin/other.mp4");
  smil_switch_t other_track = video;
  other_track.trak_.tkhd_.track_id_ += 1;
  std::vector<smil_switch_t> tracks = {
    video, other_source, other_track, media.record("aac_eng", "audio", 1000)};
  // Track id and source must both agree. Ids are unique within one file at best, so matching by id
  // alone would also mark the track of the other source.
  add_cea608_kind(tracks, video.trak_.tkhd_.track_id_, video.src);
  std::vector<mpd::descriptor_t> const cea608 = {{cea608_scheme, "", {}}};
  EXPECT_EQ(make_set({tracks[0]}).accessibilities_, cea608);
  EXPECT_TRUE(make_set({tracks[1]}).accessibilities_.empty());
  EXPECT_TRUE(make_set({tracks[2]}).accessibilities_.empty());
  // The audio track is checked at its kinds, the place where the mark is stored, and not through
  // the descriptor made from it.
  EXPECT_TRUE(tracks[3].trak_.udta_.kinds_.empty());
}

TEST(mpd_adaptation_set, video_representations_of_two_sizes)
{
  REQUIRE_DASH_MEDIA();
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is needed for mp4box.js");
  dash_media_t const& media = dash_media_t::get();
  mpd::adaptation_set_t const set =
    make_set({media.record("video_640", "video", 800000),
              media.record("video_320", "video", 300000)});
  EXPECT_EQ(set.par_, "16:9");
  ASSERT_EQ(set.representations_.size(), 2u);
  struct case_t
  {
    std::string file;
    std::string id;
    uint32_t bandwidth;
    uint32_t width;
    uint32_t height;
  };
  std::vector<case_t> const cases = {
    {"video_640", "video=800000", 800000, 640, 360},
    {"video_320", "video=300000", 300000, 320, 180},
  };
  // Representations keep the order of the group. The test pairs them by index, not by id.
  for(std::size_t i = 0; i != cases.size(); ++i)
  {
    case_t const& c = cases[i];
    mpd::representation_t const& r = set.representations_[i];
    EXPECT_EQ(r.id_, c.id);
    EXPECT_EQ(r.bandwidth_, c.bandwidth);
    EXPECT_EQ(r.common_.width_, c.width);
    EXPECT_EQ(r.common_.height_, c.height);
    EXPECT_EQ(r.common_.sar_, frac32_t(1, 1));
    // The rate comes from the track and has to be exactly 25/1; an uneven duration in the sample
    // table would show up here.
    EXPECT_EQ(r.common_.framerate_, frac32_t(25, 1)) << c.file;
    EXPECT_EQ(r.common_.scantype_, "progressive");
    EXPECT_EQ(r.common_.mime_type_, "video/mp4");
    EXPECT_EQ(r.common_.start_with_sap_, 1u);
    // Our string is lowered first, so the case of its hexadecimal digits does not count. What
    // mp4box.js reads from the file itself serves as an independent answer.
    EXPECT_EQ(lower(r.common_.codecs_), mp4box_codecs(media.path(c.file)).at(1));
    // BT.709 and unspecified colour say nothing.
    EXPECT_TRUE(r.common_.supplemental_properties_.empty()) << c.file;
  }
}

TEST(mpd_adaptation_set, colour_code_points_beyond_bt709)
{
  REQUIRE_DASH_MEDIA();
  mpd::common_attributes_t common;
  add_video_attributes(common, dash_media_t::get().record("hevc_pq", "v", 1).trak_);
  // The descriptors come in the order primaries, transfer, matrix, and the comparison depends on
  // it. Each code point is written as a decimal string.
  std::vector<mpd::descriptor_t> const expected = {
    {"urn:mpeg:mpegB:cicp:ColourPrimaries", "9", {}},
    {"urn:mpeg:mpegB:cicp:TransferCharacteristics", "16", {}},
    {"urn:mpeg:mpegB:cicp:MatrixCoefficients", "9", {}}};
  EXPECT_EQ(common.supplemental_properties_, expected);
  EXPECT_EQ(common.framerate_, frac32_t(30, 1));

  // 0 is a code point of its own and written; 1 and 2 are left out.
  trak_t trak = dash_media_t::get().record("hevc_pq", "v", 1).trak_;
  // The cast is not checked at run time. It holds because the record is a video track, whose entry
  // is of this type. The entry belongs to the local copy of the track, so the shared media stays
  // as it was.
  auto& entry = static_cast<video_sample_entry_t&>(trak.get_sample_entry(1));
  entry.colr_.colour_primaries_ = 0;
  entry.colr_.transfer_characteristics_ = 1;
  entry.colr_.matrix_coefficients_ = 2;
  // Fresh attributes, so that the three descriptors of the first half cannot show up in the second
  // result.
  mpd::common_attributes_t zero;
  add_video_attributes(zero, trak);
  EXPECT_EQ(zero.supplemental_properties_,
            (std::vector<mpd::descriptor_t>{
              {"urn:mpeg:mpegB:cicp:ColourPrimaries", "0", {}}}));
}

TEST(mpd_adaptation_set, audio_channel_configuration_by_codec)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  struct case_t
  {
    std::string file;
    std::string scheme;
    std::string value;
  };
  // The Dolby value is a 16-bit mask in hexadecimal. F801 has its top five bits set for the five
  // main channels and its lowest bit for the LFE. A000 is binary 101 at the top: L and R set, with
  // the bit of C between them clear. AAC gives a plain count.
  std::vector<case_t> const cases = {
    {"aac_eng", mpeg_channels, "2"},
    // L C R Ls Rs and LFE.
    {"ac3_51", dolby_channels, "F801"},
    // L and R, remapped from the E-AC-3 channel mask.
    {"eac3_stereo", dolby_channels, "A000"},
  };
  for(case_t const& c : cases)
  {
    mpd::common_attributes_t const common =
      audio_attributes(media.record(c.file, "audio", 1).trak_);
    EXPECT_EQ(common.audio_sampling_rate_, 48000u) << c.file;
    EXPECT_EQ(common.audio_channel_configurations_,
              (std::vector<mpd::descriptor_t>{{c.scheme, c.value, {}}}))
      << c.file;
    // Stereo E-AC-3 without the Atmos flag must not gain the extension properties that the Atmos
    // test expects.
    EXPECT_TRUE(common.supplemental_properties_.empty()) << c.file;
  }
}

// An audio track of the file whose first entry has another code and
// configuration payload.
trak_t audio_with(std::string const& file, uint32_t code,
                  std::vector<uint8_t> const& config)
{
  trak_t trak = dash_media_t::get().record(file, "audio", 1).trak_;
  sample_entry_t& entry = trak.get_sample_entry(1);
  // Code and payload alone are replaced. Channel count and sample rate of the entry stay those of
  // the encoded file, and the DTS case depends on that.
  entry.fourcc_ = code;
  entry.codec_config_ = config;
  return trak;
}

TEST(mpd_adaptation_set, other_audio_codes_add_no_channel_configuration)
{
  REQUIRE_DASH_MEDIA();
  // The three bytes are no real configuration. That they pass without a failure shows that the
  // payload of such a code is not parsed for channels.
  mpd::common_attributes_t const common =
    audio_attributes(audio_with("aac_eng", make_fourcc("Opus"), {1, 2, 3}));
  EXPECT_TRUE(common.audio_channel_configurations_.empty());
  EXPECT_TRUE(common.supplemental_properties_.empty());
}

TEST(mpd_adaptation_set, dts_and_atmos_signalling)
{
  REQUIRE_DASH_MEDIA();
  // DTS: the channel count of the entry.
  // A ddts of 48 kHz with the channel layout C, L/R, Ls/Rs and LFE.
  std::vector<uint8_t> ddts(20, 0);
  // Bytes 0 to 3 hold the rate in big-endian order: 0x0000BB80 is 48000.
  ddts[2] = 0xbb;
  ddts[3] = 0x80;
  // The four low bits stand for the four channel groups of the layout, 1 + 2 + 2 + 1 = 6 channels,
  // in agreement with the 5.1 entry taken from ac3_51.
  ddts[18] = 0x0f;
  mpd::common_attributes_t const dts =
    audio_attributes(audio_with("ac3_51", fourcc::dtsc, ddts));
  EXPECT_EQ(values_of(dts.audio_channel_configurations_,
                      "tag:dts.com,2014:dash:audio_channel_configuration:2012"),
            std::vector<std::string>{"6"});

  // DTS-UHD: the 32-bit channel mask at bytes 2 to 5.
  mpd::common_attributes_t const dtsx = audio_attributes(audio_with(
    "ac3_51", fourcc::dtsx, {0x00, 0x00, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x00}));
  // Bytes 2 to 5 are 00 00 00 3f. The value is written with all eight digits in upper case, so
  // leading zeros must be kept.
  EXPECT_EQ(values_of(dtsx.audio_channel_configurations_,
                      "tag:dts.com,2018:uhd:audio_channel_configuration"),
            std::vector<std::string>{"0000003F"});

  // E-AC-3 5.1 with the Atmos flag (byte 5) and complexity index 16.
  std::vector<uint8_t> const joc = {0x06, 0x00, 0x20, 0x0f, 0x00, 0x01, 0x10};
  mpd::common_attributes_t const atmos =
    audio_attributes(audio_with("eac3_stereo", fourcc::ec_3, joc));
  // Byte 5 is 0x01, the flag, and byte 6 is 0x10, written as decimal 16. The extension type comes
  // first in the list.
  EXPECT_EQ(atmos.supplemental_properties_,
            (std::vector<mpd::descriptor_t>{
              {"tag:dolby.com,2018:dash:EC3_ExtensionType:2018", "JOC", {}},
              {"tag:dolby.com,2018:dash:EC3_ExtensionComplexityIndex:2018", "16",
               {}}}));
  // Without the byte after the flag, only the extension type.
  std::vector<uint8_t> const joc_short(joc.begin(), joc.end() - 1);
  // Six bytes are left, so the flag is still there but the index is not. The payload is accepted,
  // and the index property is left out rather than written with a made-up value.
  EXPECT_EQ(audio_attributes(audio_with("eac3_stereo", fourcc::ec_3, joc_short))
              .supplemental_properties_.size(),
            1u);
}

TEST(mpd_adaptation_set, damaged_audio_configurations_are_refused_415)
{
  REQUIRE_DASH_MEDIA();
  struct case_t
  {
    char const* name;
    uint32_t code;
    std::vector<uint8_t> config;
    std::string text;
  };
  // A dac3 payload is 3 bytes, so 4 are as wrong as 2. In the AudioSpecificConfig, 0x11 ends after
  // the object type and three of the four rate index bits. In the sixth case the low bits of the
  // second byte hold the number of independent substreams less one, so 0x01 means two. In the
  // last, 0x02 in the fifth byte announces one dependent substream, whose channel location needs a
  // sixth byte.
  std::vector<case_t> const cases = {
    {"dac3 of 4 bytes", fourcc::ac_3, {0x10, 0x3d, 0xc0, 0x00}, "Invalid dac3 box"},
    // Too short to tell the sample rate.
    {"dac3 of 2 bytes", fourcc::ac_3, {0x10, 0x3d}, "Invalid dac3 box"},
    {"dec3 of 4 bytes", fourcc::ec_3, {0x06, 0x00, 0x20, 0x04}, "Invalid dec3 box"},
    {"AudioSpecificConfig of 1 byte", fourcc::mp4a, {0x11}, "Error parsing bitstream"},
    {"udts of 7 bytes", fourcc::dtsx, {0, 0, 0, 0, 0, 0, 0}, "Invalid udts box"},
    {"dec3 with two independent substreams", fourcc::ec_3,
     {0x06, 0x01, 0x20, 0x04, 0x00, 0x20, 0x04, 0x00},
     "Multiple EC-3 substreams not supported"},
    {"dec3 announcing a dependent substream in 5 bytes", fourcc::ec_3,
     {0x06, 0x00, 0x20, 0x0f, 0x02}, "Invalid dec3 box"},
  };
  for(case_t const& c : cases)
  {
    // The base file is the same in all cases; the replaced code picks the parser and the payload
    // makes it fail.
    trak_t const trak = audio_with("ac3_51", c.code, c.config);
    // The text is checked along with the status, since all cases fail with 415 and a wrong parser
    // could otherwise pass unnoticed.
    expect_failure_containing([&] { audio_attributes(trak); }, TROV_415, c.text);
  }
}

TEST(mpd_adaptation_set, multiplexed_representation_joins_its_tracks)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  smil_switch_t const video = media.record("video_640", "video", 2000000);
  smil_switch_t const audio = media.record("aac_eng", "audio", 128000);
  // Both calls work on this one object and receive the same full list of tracks. What the second
  // adds has to join the values of the first and not replace them.
  mpd::representation_t representation;
  add_track_to_representation(representation, video, {video, audio});
  add_track_to_representation(representation, audio, {video, audio});
  EXPECT_EQ(representation.id_, "video=2000000-audio=128000");
  // 2000000 + 128000: the parts of a multiplexed Representation are fetched together, so their
  // rates add up.
  EXPECT_EQ(representation.bandwidth_, 2128000u);
  // The expected string is built from the tracks themselves, so the test does not depend on the
  // profile and level that the encoder picked. The order is that of the calls, video first.
  EXPECT_EQ(representation.common_.codecs_,
            get_codecs(video.trak_, playout_format_mpd, 0) + "," +
              get_codecs(audio.trak_, playout_format_mpd, 0));
  // Each track fills in its own fields: the audio call must leave the width alone, and the
  // sampling rate sits next to it.
  EXPECT_EQ(representation.common_.width_, 640u);
  EXPECT_EQ(representation.common_.audio_sampling_rate_, 48000u);
}

TEST(mpd_adaptation_set, dependencies_labels_and_low_latency)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  smil_switch_t base = media.record("video_640", "base", 1000000);
  // Each file holds its track under an id of its own choosing. Both ids are set by hand so that
  // they differ and the reference to 1 can mean the base track alone.
  base.trak_.tkhd_.track_id_ = 1;
  smil_switch_t enhancement = media.record("video_320", "enh", 500000);
  enhancement.trak_.tkhd_.track_id_ = 2;
  // A reference to a track outside the group names nothing.
  enhancement.trak_.trefs_.push_back({make_fourcc("sbas"), {7, 1}});
  // The description becomes a label on this Representation alone; the base has none and gets no
  // label.
  enhancement.description = "Enhancement layer";
  ism_t ism(url_t("movie.ism"));
  ism.mpd_dvb_low_latency = true;
  mpd::adaptation_set_t const set = make_set({base, enhancement}, ism);
  ASSERT_EQ(set.representations_.size(), 2u);
  EXPECT_TRUE(set.representations_[0].dependency_ids_.empty());
  // Of the references 7 and 1, the first matches no track in the group and is dropped. The second
  // is translated from a track id to the id of the base Representation, which is what the MPD
  // refers to.
  EXPECT_EQ(set.representations_[1].dependency_ids_,
            std::vector<std::string>{"base=1000000"});
  EXPECT_TRUE(set.representations_[0].common_.labels_.empty());
  EXPECT_EQ(set.representations_[1].common_.labels_,
            (std::vector<mpd::label_t>{{0, "", "Enhancement layer"}}));
  // The low-latency flag belongs to the manifest and not to a track, so each Representation
  // carries the property.
  for(mpd::representation_t const& r : set.representations_)
    EXPECT_EQ(values_of(r.common_.supplemental_properties_,
                        "urn:dvb:dash:lowlatency:critical:2019"),
              std::vector<std::string>{"true"});
}

TEST(mpd_adaptation_set, thumbnail_tile_images)
{
  REQUIRE_DASH_MEDIA();
  // The entry of a video track turned into a still image of its size.
  smil_switch_t tiles = dash_media_t::get().record("video_320", "img", 10000);
  tiles.trak_.get_sample_entry(1).fourcc_ = make_fourcc("jpeg");
  tiles.trak_.udta_.kinds_.insert({dashif_thumbnail_tile.scheme_id_uri, "10x1"});
  // record() derived the type while the entry was still a video one. Without this line the track
  // would go on as video and get the group and attributes of one.
  tiles.type_ = get_track_type(tiles.trak_);
  mpd::adaptation_set_t const set = make_set({tiles});
  EXPECT_EQ(set.group_, 4u);
  EXPECT_EQ(set.content_type_, "image");
  // The entry is 320x180, yet no picture aspect is given for an image set, and the same goes for
  // segment alignment.
  EXPECT_EQ(set.par_, "");
  EXPECT_EQ(set.segment_alignment_, "");
  ASSERT_EQ(set.representations_.size(), 1u);
  mpd::common_attributes_t const& common = set.representations_[0].common_;
  EXPECT_EQ(common.start_with_sap_, 0u);
  EXPECT_EQ(common.width_, 320u);
  EXPECT_EQ(common.height_, 180u);
  EXPECT_EQ(common.sar_, frac32_t(1, 1));
  // The track under it still has its 25 frames a second timing, so the rate has to be left out
  // because of the type and not for lack of data.
  EXPECT_EQ(common.framerate_, frac32_t());
  // The grid of the tile kind is passed on unchanged as the value of the property.
  EXPECT_EQ(common.essential_properties_,
            (std::vector<mpd::descriptor_t>{
              {dashif_thumbnail_tile.scheme_id_uri, "10x1", {}}}));
}

TEST(mpd_adaptation_set, empty_group_and_content_components)
{
  REQUIRE_DASH_MEDIA();
  mpd::adaptation_set_t set;
  // Called directly, as make_set would already read the first track of the empty group. The check
  // fails with 500, a mistake of the caller and not of the media.
  expect_failure_containing(
    [&] { output_adaptation_set_mp4(set, {}, ism_t(url_t("movie.ism"))); },
    TROV_500, "!tracks.empty()");
  // Each call appends one component, in call order. The language is shortened to two letters as on
  // a set, and stays empty for a track without one.
  add_content_component(set, dash_media_t::get().record("aac_fra", "audio", 1));
  add_content_component(set, dash_media_t::get().record("video_640", "video", 1));
  ASSERT_EQ(set.content_components_.size(), 2u);
  EXPECT_EQ(set.content_components_[0].content_type_, "audio");
  EXPECT_EQ(set.content_components_[0].lang_, "fr");
  EXPECT_EQ(set.content_components_[1].content_type_, "video");
  EXPECT_EQ(set.content_components_[1].lang_, "");
}

TEST(mpd_adaptation_set, minimal_mpd_passes_xmllint_and_mpd_parser)
{
  REQUIRE_DASH_MEDIA();
  dash_media_t const& media = dash_media_t::get();
  ism_t ism(url_t("http://origin/movie.ism"));
  ism.mpd_segment_template = mpd_segment_template_time;
  // One set per group. The timelines below and the expected results further down follow this order
  // and are matched by index, so a new group needs an entry in all three.
  std::vector<track_group_t> const groups = {
    {media.record("video_640", "video", 800000),
     media.record("video_320", "video", 300000)},
    {media.record("aac_eng", "audio_eng", 128000)},
    {media.record("aac_fra", "audio_fra", 96000)},
    {media.record("stpp_deu", "textstream_deu", 1000)}};
  mpd::mpd_t mpd(url_t("http://origin/movie.ism/.mpd"));
  mpd.profiles_.push_back(mpd_profile_live);
  mpd.periods_.emplace_back();
  mpd::period_t& period = mpd.periods_.back();
  // The set is filled in before the next one is added, so the returned reference is used while it
  // is still good.
  for(track_group_t const& group : groups)
    output_adaptation_set_mp4(add_adaptation_set(period, group.front()), group, ism);

  // Video from 10.04 s, the others from 10 s: the Period starts at 10 s,
  // the presentationTimeOffset of every set.
  fragment_timeline_t video;
  video.timescale_ = 90000;
  // 903600 / 90000 is 10.04 s. The two segments last 1 s and 0.96 s and end at tick 1080000, which
  // is 12 s, the same end as audio and text.
  video.add(903600, 90000);
  video.add(993600, 86400);
  fragment_timeline_t audio;
  audio.timescale_ = 48000;
  audio.add(480000, 96000);
  fragment_timeline_t text;
  text.timescale_ = 1000;
  text.add(10000, 2000);
  std::vector<fragment_timeline_t> const timelines = {video, audio, audio, text};
  hls_context_t context;
  // The base class wants both functions. Events are reported as none, and the timelines can be
  // empty because this test passes its own to the calls that need them.
  struct source_t : create_client_manifest
  {
    using create_client_manifest::create_client_manifest;
    std::vector<emsg_t> get_event_messages() override { return {}; }
    fragment_timelines_t get_fragment_timelines(smil_switch_t const&) override
    {
      return {};
    }
  } const source(context.context, ism, playout_format_mpd);
  // Worked out once over all timelines, before the templates are made. Every set must start from
  // the same point, or audio and video would drift apart in playback.
  frac64_t const offset = get_presentation_time_offset(source, timelines, period);
  for(std::size_t i = 0; i != period.adaptation_sets_.size(); ++i)
    period.adaptation_sets_[i].segment_template_ = create_segment_template(
      context.context, timelines[i], ism, mpd, period, offset, false, false);
  // Copied after the calls above, which are given the period, so that the document and its one
  // Period state the same length.
  mpd.media_presentation_duration_ = period.duration_;

  temp_dir_t dir;
  // The schema check comes before the test for node, so it still runs on a machine where the
  // player part is skipped.
  std::string const path = write_checked_mpd(dir, mpd);
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is not installed");
  ptree const parsed = parse_json(run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" + path + "'"));
  struct expected_t
  {
    std::string id;
    uint32_t bandwidth;
    std::string lang;
    uint64_t presentation_time_offset;
  };
  // The common offset of 10 s in each timescale: 10 * 90000, 10 * 48000 and 10 * 1000. For video
  // it is 900000 and not the first segment time 903600, so the picture begins 3600 ticks, 0.04 s,
  // into the Period.
  std::vector<expected_t> const expected = {
    {"video=800000", 800000, "", 900000},
    {"video=300000", 300000, "", 900000},
    {"audio_eng=128000", 128000, "en", 480000},
    {"audio_fra=96000", 96000, "fr", 480000},
    {"textstream_deu=1000", 1000, "de", 10000}};
  std::vector<ptree> representations;
  for(auto const& r : parsed.get_child("representations"))
    representations.push_back(r.second);
  // Stops the test on a wrong count, since the loop below indexes both lists together.
  ASSERT_EQ(representations.size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    ptree const& attributes = representations[i].get_child("attributes");
    EXPECT_EQ(attributes.get<std::string>("id"), expected[i].id);
    EXPECT_EQ(attributes.get<uint32_t>("bandwidth"), expected[i].bandwidth);
    // The default covers the video Representations, which have no language, so the attribute may
    // be absent without making get throw.
    EXPECT_EQ(attributes.get<std::string>("lang", ""), expected[i].lang) << expected[i].id;
    // The dotted path steps through nested objects. The offset was set on the template of the set,
    // and here it has to arrive at each of its Representations.
    EXPECT_EQ(representations[i].get<uint64_t>("segmentInfo.template.presentationTimeOffset"),
              expected[i].presentation_time_offset)
      << expected[i].id;
  }
}

} // namespace
