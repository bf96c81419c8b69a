// Renditions and variants of a master playlist: rendition groups and their
// DEFAULT and URI, the pairing of video and audio into variants with their
// bandwidths, group references and track-spec URIs, and the I-frame
// variants. Tracks come from ffmpeg-made files (so that the CODECS texts
// are those of real configurations) with the bitrates and languages of
// each case.

#include "hls/hls_renditions.h"

#include "core/mp4_read.h"
#include "manifest/track_records_fixture.h"
#include "manifest/track_type.h"
#include "hls/hls_test_media.h"
#include "mp4/scheme_id.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::hls::media_t;
using trov::hls::stream_inf_t;
using trov::hls::variant_collection_t;

// Starts from the record of a generated file, so codec, channels and picture size are real, and
// replaces only the id, language and bitrate that a case is about. The bitrate is a declared
// number: the expected names and bandwidths follow from it, not from the size of the media.
trov::smil_switch_t track(std::string const& file, uint32_t bitrate, uint32_t id,
                          char const* language = "und")
{
  trov::smil_switch_t record = trov_test::hls_media_t::get().record(file);
  record.trak_.tkhd_.track_id_ = id;
  // Audio set to "en" appears as "audio_eng" in the expected paths, while video tracks keep "und"
  // and are named without a language, as in "video=1000000".
  record.trak_.mdia_.set_language(language);
  record.system_bitrate = bitrate;
  return record;
}

// Needs no media file: a hand-made record is enough, because captions contribute neither a
// playlist nor a part of the variant path in these cases.
trov::smil_switch_t captions(uint32_t id, char const* language)
{
  trov::smil_switch_t record = trov_test::make_record({"sbtl", language, "c608"});
  record.trak_.tkhd_.track_id_ = id;
  return record;
}

// Holds one manifest with its tracks and runs the two steps that turn them into a master playlist.
// Besides the returned variants, a case can look at the renditions in medias and the I-frame
// candidates in iframes. The settings in ism can be changed between construction and the call to
// variants().
struct master_t
{
  explicit master_t(std::vector<trov::smil_switch_t> tracks, char const* url = "http://origin/movie.ism")
    : ism(trov::url_t(url)), tracks_(std::move(tracks))
  {
    // Version 4 is the baseline with rendition groups; cases for versions 3 and 6 overwrite it
    // before they call variants().
    ism.hls_client_manifest_version = 4;
  }

  // collect_variant_set and make_variants for one expression.
  std::vector<stream_inf_t> variants(std::string const& expression = "true")
  {
    // The collection is built anew for each call, but listed belongs to the struct, so a second
    // call on the same object knows which tracks the first one has already listed.
    variant_collection_t collection(ism, tracks_, listed, iframes);
    // This has to run before make_variants, which reads the groups of the collection. medias is
    // replaced and not appended to, so it shows the renditions of the last call only.
    medias = trov::hls::collect_variant_set(collection, expression);
    return trov::hls::make_variants(collection.audio_groups_, collection.video_groups_,
                                    collection.subtitle_groups_, collection.caption_groups_,
                                    ism);
  }

  trov::ism_t ism;
  std::vector<trov::smil_switch_t> tracks_;
  trov::hls::listed_tracks_t listed;
  std::vector<trov::smil_switch_t> iframes;
  std::vector<media_t> medias;
};

// Base of the cases that need the ffmpeg-made files. SetUp runs before each of them, so a machine
// without the tools skips them instead of failing inside track().
class hls_renditions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!trov_test::hls_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }
};

// Gives the value of a variant's group attribute as text, keeping two cases apart: "NONE" when the
// attribute is there with an empty value, and "-" when the variant does not have it at all.
std::string group_of(stream_inf_t const& s, std::string const& name)
{
  for(auto const& g : s.groups_)
  {
    if(g.first == name)
      return g.second.empty() ? "NONE" : g.second;
  }
  return "-";
}

TEST_F(hls_renditions, two_languages_share_one_group)
{
  // French first in the manifest, English with the lower track id.
  master_t master({track("aac_stereo", 128000, 3, "fr"), track("aac_stereo", 128000, 2, "en"),
                   track("avc_sdr", 1000000, 1)});
  // Both audio tracks have the same codec and bitrate, so they fall into one group and give a
  // single variant. The renditions come out with English first, the reverse of the order passed
  // in.
  std::vector<stream_inf_t> const variants = master.variants();

  ASSERT_EQ(master.medias.size(), 2u);
  media_t const& english = master.medias[0];
  media_t const& french = master.medias[1];
  EXPECT_EQ(english.type_, "AUDIO");
  EXPECT_EQ(english.group_id_, "audio-aacl-128");
  EXPECT_EQ(english.language_, "en");
  EXPECT_EQ(english.default_, "YES");
  // Carried inside the variants' segments.
  EXPECT_TRUE(english.uri_.empty());
  // The group name is built from codec and bitrate, 128000 giving "128", and has no language in
  // it. That is why French shares the group, and only one of the two can be its default.
  EXPECT_EQ(french.group_id_, "audio-aacl-128");
  EXPECT_EQ(french.default_, "NO");
  EXPECT_EQ(french.uri_.path_, "audio_fra=128000");
  EXPECT_EQ(french.channels_, "2");

  // One variant: the video with the first audio of the group.
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].url_.path_, "audio_eng=128000-video=1000000");
  EXPECT_EQ(group_of(variants[0], "AUDIO"), "audio-aacl-128");
  EXPECT_EQ(group_of(variants[0], "CLOSED-CAPTIONS"), "NONE");
  EXPECT_EQ(variants[0].comment_, "variants");

  // Without multiplexing every rendition has its own playlist.
  master_t own({track("aac_stereo", 128000, 2, "en"), track("aac_stereo", 128000, 3, "fr")});
  // With multiplexing the default rendition has no URI, since its audio travels with the video.
  // With the flag set even the default one must carry a URI.
  own.ism.hls_no_multiplex = true;
  own.variants();
  ASSERT_EQ(own.medias.size(), 2u);
  EXPECT_EQ(own.medias[0].uri_.path_, "audio_eng=128000");
  EXPECT_EQ(own.medias[0].default_, "YES");
}

TEST_F(hls_renditions, video_pairs_with_audio_by_position)
{
  master_t master({track("aac_stereo", 64000, 1, "en"), track("aac_stereo", 128000, 2, "en"),
                   track("avc_sdr", 1000000, 3), track("avc_sdr", 2000000, 4), track("avc_sdr", 3000000, 5)});
  // Three videos meet two audio tracks: the first two pair off by position, and the third, having
  // no partner left, takes the last audio again.
  std::vector<stream_inf_t> const variants = master.variants();
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_EQ(variants[0].url_.path_, "audio_eng=64000-video=1000000");
  EXPECT_EQ(variants[1].url_.path_, "audio_eng=128000-video=2000000");
  EXPECT_EQ(variants[2].url_.path_, "audio_eng=128000-video=3000000");
  // 67840 + 1060000 = 1127840, rounded up to a multiple of 1000.
  EXPECT_EQ(variants[0].bandwidth_, 1128000u);
  EXPECT_EQ(variants[0].average_bandwidth_, 0u);
  // 135680 + 2120000 = 2255680, rounded up to 2256000.
  EXPECT_EQ(variants[1].bandwidth_, 2256000u);
  EXPECT_EQ(variants[0].comment_, "variants");
  // Only the first variant of a block carries the comment, and all three have the same codecs and
  // so belong to one block.
  EXPECT_EQ(variants[1].comment_, "");
  // Audio codec first, then video; the picture of the video.
  ASSERT_EQ(variants[0].codecs_.size(), 2u);
  EXPECT_TRUE(trov_test::starts_with(variants[0].codecs_[0], "mp4a.40.2"));
  EXPECT_TRUE(trov_test::starts_with(variants[0].codecs_[1], "avc1."));
  // The display size: 96x48 with 4:3 pixels.
  EXPECT_EQ(variants[0].width_, 128u);
  // Only the width is stretched by the pixel shape: 96 * 4 / 3 = 128, while the height stays 48.
  EXPECT_EQ(variants[0].height_, 48u);
  EXPECT_EQ(variants[0].frame_rate_, trov::frac32_t(25, 1));
  // Two audio renditions in two groups (their bitrates differ).
  ASSERT_EQ(master.medias.size(), 2u);
  EXPECT_EQ(master.medias[0].group_id_, "audio-aacl-64");
  EXPECT_EQ(master.medias[1].group_id_, "audio-aacl-128");
  // The default is chosen per group, so the only rendition of the second group is a default too.
  EXPECT_EQ(master.medias[1].default_, "YES");
  EXPECT_EQ(group_of(variants[2], "AUDIO"), "audio-aacl-128");

  // Served live: 10 % more at the peak, so AVERAGE-BANDWIDTH is printed.
  master_t live({track("aac_stereo", 64000, 1, "en"), track("avc_sdr", 1000000, 3)},
                "http://origin/live.isml");
  // The extra 10 % is applied to each bitrate before the 6 % overhead: 64000 becomes 70400, and 6
  // % of that is 4224.
  std::vector<stream_inf_t> const live_variants = live.variants();
  ASSERT_EQ(live_variants.size(), 1u);
  // (70400 + 4224) + (1100000 + 66000) = 1240624.
  EXPECT_EQ(live_variants[0].bandwidth_, 1241000u);
  // The average leaves out the live margin and equals the on-demand bandwidth of the same pair,
  // 1127840 rounded up.
  EXPECT_EQ(live_variants[0].average_bandwidth_, 1128000u);
}

TEST_F(hls_renditions, each_codec_combination_opens_a_block)
{
  master_t master({track("aac_stereo", 128000, 1, "en"), track("avc_sdr", 1000000, 2),
                   track("hevc_pq", 800000, 3)});
  // AVC and HEVC are not mixed in one block, so each starts its own and both pair with the single
  // audio track. The HEVC variant stays second although its bitrate is the lower one.
  std::vector<stream_inf_t> const variants = master.variants();
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].comment_, "variants");
  EXPECT_EQ(variants[1].comment_, "variants");
  EXPECT_EQ(variants[0].url_.path_, "audio_eng=128000-video=1000000");
  EXPECT_EQ(variants[1].url_.path_, "audio_eng=128000-video=800000");
  // at() makes a missing video codec an exception rather than a read past the end.
  EXPECT_TRUE(trov_test::starts_with(variants[1].codecs_.at(1), "hvc1."));
}

TEST_F(hls_renditions, one_caption_rendition_per_set)
{
  master_t master({track("avc_sdr", 1000000, 1), captions(2, "en"), captions(3, "fr")});
  // The two caption tracks yield one rendition, on channel CC1. It has no URI because closed
  // captions are carried in the video stream itself, and for the same reason the variant path
  // names the video only.
  std::vector<stream_inf_t> const variants = master.variants();
  ASSERT_EQ(master.medias.size(), 1u);
  EXPECT_EQ(master.medias[0].type_, "CLOSED-CAPTIONS");
  EXPECT_EQ(master.medias[0].instream_id_, "CC1");
  EXPECT_EQ(master.medias[0].default_, "YES");
  EXPECT_TRUE(master.medias[0].uri_.empty());
  ASSERT_EQ(variants.size(), 1u);
  // Compared with the id of the rendition and not with a fixed text: what matters is that the
  // variant refers to the group that was listed.
  EXPECT_EQ(group_of(variants[0], "CLOSED-CAPTIONS"), master.medias[0].group_id_);
  EXPECT_EQ(variants[0].url_.path_, "video=1000000");
}

TEST_F(hls_renditions, subtitles_have_their_own_playlists_and_group)
{
  // The last value is the bitrate, which returns in the URI as "textstream_eng=1000" and in the
  // bandwidth sum.
  trov::smil_switch_t text = trov_test::make_record({"text", "en", "wvtt", "", 1000});
  text.trak_.tkhd_.track_id_ = 3;
  master_t master({track("aac_stereo", 128000, 1, "en"), track("avc_sdr", 1000000, 2), text});
  master.ism.hls_subtitles_subformat = "WebVTT";
  std::vector<stream_inf_t> const variants = master.variants();

  ASSERT_EQ(master.medias.size(), 2u);
  media_t const& subtitles = master.medias[1];
  EXPECT_EQ(subtitles.type_, "SUBTITLES");
  // Unlike audio groups, the subtitle group has no codec or bitrate in its name.
  EXPECT_EQ(subtitles.group_id_, "textstream");
  EXPECT_EQ(subtitles.subformat_, "WebVTT");
  EXPECT_EQ(subtitles.default_, "YES");
  EXPECT_EQ(subtitles.uri_.path_, "textstream_eng=1000");

  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].url_.path_, "audio_eng=128000-video=1000000");
  // 135680 + 1060000 + 1000 (subtitles carry no overhead).
  EXPECT_EQ(variants[0].bandwidth_, 1197000u);
  // The order of the attributes is part of the expectation. The empty CLOSED-CAPTIONS value is the
  // one that group_of reports as "NONE".
  ASSERT_EQ(variants[0].groups_.size(), 3u);
  EXPECT_EQ(variants[0].groups_[0], (std::pair<std::string, std::string>("AUDIO", "audio-aacl-128")));
  EXPECT_EQ(variants[0].groups_[1], (std::pair<std::string, std::string>("SUBTITLES", "textstream")));
  EXPECT_EQ(variants[0].groups_[2], (std::pair<std::string, std::string>("CLOSED-CAPTIONS", "")));

  // With version 3 subtitles are in no variant.
  master_t v3({track("aac_stereo", 128000, 1, "en"), track("avc_sdr", 1000000, 2), text});
  v3.ism.hls_client_manifest_version = 3;
  std::vector<stream_inf_t> const v3_variants = v3.variants();
  ASSERT_EQ(v3_variants.size(), 1u);
  // 135680 + 1060000 = 1195680, rounded up to 1196000. With the 1000 of the subtitles the sum
  // would be 1196680 and round to 1197000, so the rounding does not hide the difference.
  EXPECT_EQ(v3_variants[0].bandwidth_, 1196000u);
}

TEST_F(hls_renditions, trick_mode_video_is_an_iframe_candidate_only)
{
  trov::smil_switch_t trick = track("avc_sdr", 300000, 3);
  // This mark alone sets the track apart; as an ordinary second AVC track it would have made a
  // second variant.
  trick.trak_.udta_.kinds_.insert(trov::dashif_trickmode);
  master_t master({track("aac_stereo", 128000, 1, "en"), track("avc_sdr", 1000000, 2), trick});
  std::vector<stream_inf_t> const variants = master.variants();
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].url_.path_, "audio_eng=128000-video=1000000");
  // The ordinary video is a candidate as well, hence two entries, with the trick-mode track last.
  ASSERT_EQ(master.iframes.size(), 2u);
  EXPECT_EQ(trov::get_bitrate(master.iframes[1]), 300000u);
}

TEST_F(hls_renditions, listed_tracks_are_listed_once)
{
  master_t master({track("aac_stereo", 128000, 1, "en"), track("aac_stereo", 128000, 2, "fr"),
                   track("avc_sdr", 1000000, 3)});
  master.variants("true");
  EXPECT_EQ(master.medias.size(), 2u);
  // The audio-only set finds both listed already.
  std::vector<stream_inf_t> const audio_only = master.variants("type!=\"video\"");
  EXPECT_TRUE(master.medias.empty());
  ASSERT_EQ(audio_only.size(), 1u);
  EXPECT_EQ(audio_only[0].url_.path_, "audio_eng=128000");
  // A variant without video has no CLOSED-CAPTIONS attribute at all, as opposed to the value NONE
  // on variants with video.
  EXPECT_EQ(group_of(audio_only[0], "CLOSED-CAPTIONS"), "-");

  // An incomplete expression has to be reported as a bad request, not treated as one that matches
  // nothing.
  EXPECT_EQ(trov_test::thrown_by([&] { master.variants("type=="); }).get_result(), TROV_400);
}

TEST_F(hls_renditions, version_3_lists_neither_groups_nor_sorted_renditions)
{
  master_t master({track("aac_stereo", 128000, 3, "fr"), track("aac_stereo", 128000, 2, "en"),
                   track("avc_sdr", 1000000, 1)});
  master.ism.hls_client_manifest_version = 3;
  // The tracks are those of two_languages_share_one_group, where version 4 puts English in the
  // variant. Here French, first in the manifest, is taken.
  std::vector<stream_inf_t> const variants = master.variants();
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_TRUE(variants[0].groups_.empty());
  // Manifest order decides the first audio.
  EXPECT_EQ(variants[0].url_.path_, "audio_fra=128000-video=1000000");
}

TEST_F(hls_renditions, variant_specs)
{
  trov::smil_switch_t const audio = track("aac_stereo", 128000, 1, "en");
  trov::smil_switch_t const video = track("avc_sdr", 2000000, 2);
  trov::smil_switch_t const text = trov_test::make_record({"text", "en", "wvtt", "", 1000});
  // muxed tells whether the audio shares segments with the video. When false, audio is dropped
  // from the path if there is video, but kept if it is all the variant has. Text is named only
  // when it stands alone.
  struct row_t
  {
    trov::track_variant_t variant;
    bool muxed;
    char const* path;
  };
  row_t const rows[] = {
    {{audio, video}, true, "audio_eng=128000-video=2000000"},
    // The audio comes from its own rendition.
    {{audio, video}, false, "video=2000000"},
    {{audio}, false, "audio_eng=128000"},
    {{text, audio}, true, "audio_eng=128000"},
    {{text}, true, "textstream_eng=1000"},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::hls::make_variant_spec(row.variant, row.muxed).path_, row.path);

  // hls_trov and version 6: no multiplexing.
  master_t master({audio, video});
  // Here neither hls_no_multiplex nor a muxed argument is given: the two settings together must
  // lead to the same result, a video-only variant and a URI on the audio rendition.
  master.ism.hls_trov = true;
  master.ism.hls_client_manifest_version = 6;
  std::vector<stream_inf_t> const variants = master.variants();
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].url_.path_, "video=2000000");
  ASSERT_EQ(master.medias.size(), 1u);
  EXPECT_EQ(master.medias[0].uri_.path_, "audio_eng=128000");
}

TEST_F(hls_renditions, bitrate_overhead)
{
  trov::ism_t ism(trov::url_t("http://origin/movie.ism"));
  // The records carry bitrate 0 to show that the result is computed from the third argument; the
  // track only decides which overhead applies.
  trov::smil_switch_t const audio = track("aac_stereo", 0, 1);
  trov::smil_switch_t const video = track("avc_sdr", 0, 2);
  trov::smil_switch_t const text = trov_test::make_record({"text", "en", "wvtt"});
  // Multiplexed video and audio gain 6 %: 128000 * 1.06 = 135680. Text is returned unchanged.
  EXPECT_EQ(trov::hls::add_bitrate_overhead(ism, video, 1000000), 1060000u);
  EXPECT_EQ(trov::hls::add_bitrate_overhead(ism, audio, 128000), 135680u);
  EXPECT_EQ(trov::hls::add_bitrate_overhead(ism, text, 1000), 1000u);
  // The largest bitrates saturate rather than wrap.
  EXPECT_EQ(trov::hls::add_bitrate_overhead(ism, video, 4294967295u), 4294967295u);
  // Without multiplexing the audio overhead falls to 1 %: 128000 * 1.01 = 129280.
  ism.hls_no_multiplex = true;
  EXPECT_EQ(trov::hls::add_bitrate_overhead(ism, audio, 128000), 129280u);
}

TEST_F(hls_renditions, iframe_variants)
{
  trov::ism_t ism(trov::url_t("http://origin/movie.ism"));
  trov::smil_switch_t const video = track("avc_sdr", 2000000, 2);
  trov::url_t const base("http://origin/movie.ism/");
  // The bandwidth is the video bitrate with its 6 % overhead, divided by 8. The URL is the base,
  // then "keyframes/", the playlist name, a dash and the track spec.
  stream_inf_t const s = trov::hls::make_iframe_stream_inf(ism, video, base);
  EXPECT_TRUE(s.i_frame_);
  // 2120000 / 8 = 265000.
  EXPECT_EQ(s.bandwidth_, 265000u);
  EXPECT_EQ(s.url_.to_string(), "http://origin/movie.ism/keyframes/movie-video=2000000.m3u8");
  ASSERT_EQ(s.codecs_.size(), 1u);
  EXPECT_TRUE(trov_test::starts_with(s.codecs_[0], "avc1."));
  EXPECT_EQ(s.width_, 128u);
  // The frame rate stays at its default value and no groups are referenced, unlike in an ordinary
  // variant.
  EXPECT_EQ(s.frame_rate_, trov::frac32_t());
  EXPECT_TRUE(s.groups_.empty());

  // Live: 10 % more before the overhead; 2332000 / 8 = 291500.
  trov::ism_t live(trov::url_t("http://origin/live.isml"));
  // Rounding up to a multiple of 1000 comes after the division, so 291500 becomes 292000.
  EXPECT_EQ(trov::hls::make_iframe_stream_inf(live, video, base).bandwidth_, 292000u);

  // A manifest passed inline as Base64 has no usable name.
  trov::ism_t inline_ism(trov::url_t("http://origin/PD94bWwgdmVyc2lvbj0.ism"));
  // With an empty name the dash before the track spec goes too, as the path below shows.
  EXPECT_EQ(trov::hls::get_playlist_name(inline_ism), "");
  EXPECT_EQ(trov::hls::make_iframe_stream_inf(inline_ism, video, base).url_.path_,
            "/movie.ism/keyframes/video=2000000.m3u8");
  // This name begins with the same characters but is much shorter, and it is kept: the beginning
  // alone does not make a name count as inline content.
  trov::ism_t short_name(trov::url_t("http://origin/PD94bWw.ism"));
  EXPECT_EQ(trov::hls::get_playlist_name(short_name), "PD94bWw");
}

} // namespace

namespace {

// Uses plain TEST because it works on numbers only and must run without the media tools.
TEST(segment_rates, peak_and_mean_of_the_segments)
{
  using trov::hls::get_segment_rates;
  using trov::hls::segment_size_t;
  // Each entry of sizes holds the expected bytes of a segment, then the most it may have;
  // durations runs parallel to it. The results are in bits per second, so 25000 bytes in 2 s give
  // 100000.
  struct case_t
  {
    // Printed when a row fails, since all rows share the same two checks.
    char const* what;
    std::vector<segment_size_t> sizes;
    std::vector<uint64_t> durations;
    uint64_t peak;
    uint64_t average;
  };
  // Ticks of 90 kHz; 2 s segments unless stated.
  case_t const cases[] = {
    {"even", {{25000, 25000}, {25000, 25000}}, {180000, 180000}, 100000, 100000},
    {"one busy segment", {{25000, 25000}, {250000, 250000}, {25000, 25000}},
     {180000, 180000, 180000}, 1000000, 400000},
    // The peak from the most bytes, the mean from the expected ones.
    {"most and expected", {{24000, 25000}, {24000, 26000}}, {180000, 180000}, 104000, 96000},
    // A short last segment of few bytes can still be the peak.
    {"short last segment", {{25000, 25000}, {5000, 5000}}, {180000, 9000}, 400000, 114286},
    {"rounded up", {{1, 1}}, {90000 * 3}, 3, 3},
    {"a segment without duration counts in the mean only", {{1000, 1000}, {1000, 1000}},
     {90000, 0}, 8000, 16000},
    {"none", {}, {}, 0, 0},
  };
  for(case_t const& c : cases)
  {
    // The mean divides all bits by all time instead of averaging the rates. In the busy row 300000
    // bytes over 6 s give 400000. In the short row 5000 bytes in 0.1 s give the peak of 400000,
    // while 30000 bytes over 2.1 s give 114286, rounded up.
    trov::hls::segment_rates_t const rates = get_segment_rates(c.sizes, c.durations, 90000);
    EXPECT_EQ(rates.peak_, c.peak) << c.what;
    // The mean can exceed the peak: in the row with a zero duration, 2000 bytes are spread over 1
    // s, giving 16000, while the peak skips that segment and stays at 8000. With no segments both
    // are 0.
    EXPECT_EQ(rates.average_, c.average) << c.what;
  }
}

} // namespace
