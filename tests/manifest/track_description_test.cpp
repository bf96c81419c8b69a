// Track descriptions of hand-built tracks: the cases where one field of the
// codec configuration changes what an output says.

#include "codec/avc_util.h"
#include "manifest/track_description.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov::make_fourcc;

// Builds small tracks in memory and checks what each output format says about them: codecs
// strings, Smooth names and tags, CMAF brands, timescales and whether the track is supported at
// all. audio_trak() and avc_trak() each return a track with one sample entry, and the tests vary
// its code or configuration. Tests that need another handler or entry class assemble the track
// themselves. Sample entries are looked up by an index that starts at 1.
trov::trak_t audio_trak(char const (&code)[5], std::vector<uint8_t> const& config)
{
  trov::trak_t trak(0, make_fourcc("soun"));
  auto entry = std::make_shared<trov::audio_sample_entry_t>(make_fourcc(code));
  entry->codec_config_ = config;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

// Only profile and level are set; the rest of the avcC keeps its defaults, and the codecs strings
// below rely on that for their middle byte.
trov::trak_t avc_trak(char const (&code)[5], uint8_t profile, uint8_t level)
{
  trov::trak_t trak(0, make_fourcc("vide"));
  auto entry = std::make_shared<trov::video_sample_entry_t>(make_fourcc(code));
  entry->avcC_ = std::make_unique<trov::avc::avcC_t>();
  entry->avcC_->profile_ = profile;
  entry->avcC_->level_ = level;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

TEST(track_description, audio_by_configuration)
{
  struct
  {
    char const* name;
    // A reference to the array rather than a pointer, because audio_trak() and make_fourcc() need
    // the length of five in the type.
    char const (&code)[5];
    std::vector<uint8_t> config;
    char const* codecs;
    char const* smooth;
    uint32_t tag;
    char const* brand; // "" none
  } const cases[] = {
    {"AAC LC with SBR at 44100", "mp4a", {0x13, 0x10, 0x56, 0xe5, 0x98}, "mp4a.40.5", "AACH", 255, "caac"},
    {"HE-AAC at 96000: no brand", "mp4a", {0x29, 0x90, 0x08, 0x00}, "mp4a.40.5", "AACH", 255, ""},
    {"HE-AAC v2, mono core", "mp4a", {0xeb, 0x09, 0x88, 0x00}, "mp4a.40.29", "AACP", 255, "caac"},
    {"AAC LC 5.1", "mp4a", {0x11, 0xb0}, "mp4a.40.2", "AACL", 255, "camc"},
    {"MP3 in MP4", "mp4a", {0xf8, 0x46, 0x40}, "mp4a.40.34", "mp4a", 85, "caac"},
    {"E-AC-3 at 48000", "ec-3", {0x06, 0x00, 0x00, 0x0f, 0x00}, "ec-3", "EC-3", 65534, "ceac"},
    {"AC-3 at 48000", "ac-3", {0x10, 0x3d, 0xe0}, "ac-3", "ac-3", 146, "ceac"},
    {"AC-3 at 44100", "ac-3", {0x50, 0x3d, 0xe0}, "ac-3", "ac-3", 146, ""},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::trak_t const trak = audio_trak(c.code, c.config);
    trov::sample_entry_t const& entry = trak.get_sample_entry(1);
    EXPECT_EQ(trov::get_codecs(trak, trov::playout_format_mpd, 0), c.codecs);
    // read_32() takes the four characters as one number, so each name in the table must be four
    // characters long.
    EXPECT_EQ(trov::get_smooth_fourcc(entry), trov::read_32(reinterpret_cast<uint8_t const*>(c.smooth)));
    EXPECT_EQ(trov::get_audio_tag(entry), c.tag);
    // An empty brand stands for 0 and must not reach read_32(), which would read past the one-byte
    // literal.
    uint32_t const brand = *c.brand ? trov::read_32(reinterpret_cast<uint8_t const*>(c.brand)) : 0;
    EXPECT_EQ(trov::get_cmaf_profile_brand(trak), brand);
  }
}

// The usual form is hexadecimal: profile 100 is 64 and level 31 is 1F. For HLS, avc3 is written as
// avc1. With 1 as the last argument the form is decimal, avc1.100.31, and level 21 is reported as
// 30.
TEST(track_description, avc_codecs_by_output)
{
  EXPECT_EQ(trov::get_codecs(avc_trak("avc3", 100, 31), trov::playout_format_mpd, 0), "avc3.64001F");
  EXPECT_EQ(trov::get_codecs(avc_trak("avc3", 100, 31), trov::playout_format_hls, 3), "avc1.64001F");
  EXPECT_EQ(trov::get_codecs(avc_trak("avc3", 100, 31), trov::playout_format_hls, 1), "avc1.100.31");
  EXPECT_EQ(trov::get_codecs(avc_trak("avc1", 100, 21), trov::playout_format_hls, 1), "avc1.100.30");
}

// DASH raises low sample rates by a whole factor: 22050 doubles to 44100 and 16000 triples to
// 48000, while 32000 stays as it is.
TEST(track_description, dash_timescales)
{
  struct
  {
    std::vector<uint8_t> config;
    uint32_t timescale;
  } const audio[] = {
    {{0x13, 0x88}, 44100},  // 22050 Hz
    {{0x14, 0x08}, 48000},  // 16000 Hz
    {{0x12, 0x88}, 32000},  // 32000 Hz
  };
  for(auto const& c : audio)
  {
    EXPECT_EQ(trov::get_output_timescale(audio_trak("mp4a", c.config), trov::playout_format_mpd),
              c.timescale);
  }
  // Smooth and HDS use fixed timescales, whereas HLS keeps the one of the media. The frame
  // duration below is 10240000000 / 44100, cut from 232199.5 to 232199; the product does not fit
  // in 32 bits, hence the ull.
  trov::trak_t const t = audio_trak("mp4a", {0x12, 0x10});
  EXPECT_EQ(trov::get_output_timescale(t, trov::playout_format_iss), 10000000u);
  EXPECT_EQ(trov::get_output_timescale(t, trov::playout_format_hds), 1000u);
  EXPECT_EQ(trov::get_output_timescale(t, trov::playout_format_hls), t.mdia_.mdhd_.timescale_);
  // 1024 samples at 44100 Hz in a 10 MHz media timescale.
  EXPECT_EQ(trov::get_audio_frame_duration(t), uint32_t(1024ull * 10000000u / 44100u));
}

// The jpeg entry makes the type "img" although the handler is "vide".
TEST(track_description, images_in_dash_only_as_thumbnail_tiles)
{
  trov::trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<trov::video_sample_entry_t>(make_fourcc("jpeg")));
  EXPECT_STREQ(trov::get_track_type(trak), "img");
  EXPECT_FALSE(trov::is_supported_by_output(trak, trov::playout_format_mpd));
  // The same track is changed in place, so the refusal above has to be checked before this line.
  // The kind opens DASH only; HLS still refuses the track.
  trak.udta_.kinds_.insert(trov::dashif_thumbnail_tile);
  EXPECT_TRUE(trov::is_thumbnail_tile(trak));
  EXPECT_TRUE(trov::is_supported_by_output(trak, trov::playout_format_mpd));
  EXPECT_FALSE(trov::is_supported_by_output(trak, trov::playout_format_hls));
}

TEST(track_description, smooth_names_of_wma_and_private_data)
{
  // A WAVEFORMATEX of 18 bytes and more: the format tag decides.
  std::vector<uint8_t> wma2(18, 0);
  // The tag is little-endian: 0x61 then 0x01 is 0x0161, or 353.
  wma2[0] = 0x61; // 353
  wma2[1] = 0x01;
  trov::audio_sample_entry_t wma(make_fourcc("wma "));
  wma.codec_config_ = wma2;
  EXPECT_EQ(trov::get_smooth_fourcc(wma), make_fourcc("WMA2"));
  EXPECT_EQ(trov::get_audio_tag(wma), 353u);
  wma.codec_config_[0] = 0x62; // 354
  EXPECT_EQ(trov::get_smooth_fourcc(wma), make_fourcc("WMAP"));
  // The two tag bytes are still there, but one byte short of 18 the whole structure is ignored:
  // the name falls back to the entry's own code and the tag to 0.
  wma.codec_config_.resize(17); // too short to be read
  EXPECT_EQ(trov::get_smooth_fourcc(wma), make_fourcc("wma "));
  EXPECT_EQ(trov::get_audio_tag(wma), 0u);

  // For AC-3 the configuration is passed through unchanged.
  trov::trak_t const ac3 = audio_trak("ac-3", {0x10, 0x3d, 0xe0});
  EXPECT_EQ(trov::get_raw_codec_private_data(ac3.get_sample_entry(1)),
            (std::vector<uint8_t>{0x10, 0x3d, 0xe0}));
  // avc3 yields the data its avcC returns, while the same configuration under avc1 yields nothing.
  // The cast below holds because avc_trak() creates a video entry.
  trov::trak_t const avc3 = avc_trak("avc3", 100, 31);
  EXPECT_EQ(trov::get_raw_codec_private_data(avc3.get_sample_entry(1)),
            static_cast<trov::video_sample_entry_t const&>(avc3.get_sample_entry(1))
              .avcC_->get_fourcc_data());
  EXPECT_TRUE(trov::get_raw_codec_private_data(avc_trak("avc1", 100, 31).get_sample_entry(1))
                .empty());
}

// The profile suffix comes from the codecs parameter of the content type or, when that is missing,
// from the schema location. Neither counts outside the TTML namespace: the last case has
// codecs=im1t and still gives plain "stpp".
TEST(track_description, stpp_brands_and_codecs)
{
  struct
  {
    char const* name;
    char const* ns;
    char const* mime;
    char const* schema;
    char const* codecs;
  } const cases[] = {
    {"codecs parameter", "http://www.w3.org/ns/ttml",
     "application/ttml+xml;codecs=im1t", "", "stpp.ttml.im1t"},
    {"schema location", "http://www.w3.org/ns/ttml", "",
     "http://www.w3.org/ns/ttml/profile/imsc1/image", "stpp.ttml.im1i"},
    {"no profile", "http://www.w3.org/ns/ttml", "", "", "stpp"},
    {"another namespace", "urn:other", "application/ttml+xml;codecs=im1t", "", "stpp"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::trak_t trak(0, make_fourcc("subt"));
    auto entry = std::make_shared<trov::xml_subtitle_sample_entry_t>(make_fourcc("stpp"));
    entry->namespace_ = c.ns;
    entry->content_type_ = c.mime;
    entry->schema_location_ = c.schema;
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
    EXPECT_EQ(trov::get_codecs(trak, trov::playout_format_mpd, 0), c.codecs);
  }
  // The brand lookup accepts stpp entries only and fails with a 500 for others, rather than
  // answering with no brand.
  trov::audio_sample_entry_t const not_stpp(make_fourcc("mp4a"));
  trov_test::expect_failure_containing(
    [&] { trov::get_cmaf_stpp_profile_brand(not_stpp); }, TROV_500,
    "sample_entry.get_original_fourcc() == fourcc::stpp");
}

// Each row pairs a handler with a sample entry code, since both decide: "meta" with urim goes to
// HLS and DASH, but with metx only to Smooth. The last row is refused by all four.
TEST(track_description, support_per_output)
{
  struct
  {
    char const (&handler)[5];
    char const (&code)[5];
    // Same order as the values in the rows; smooth is checked as playout_format_iss and dash as
    // playout_format_mpd.
    bool smooth, hls, hds, dash;
  } const cases[] = {
    {"vide", "avc1", true, true, true, true},
    {"vide", "av01", false, true, false, true},
    {"vide", "vp09", false, false, false, true},
    {"soun", "mp4a", true, true, true, true},
    {"soun", "ec-3", true, true, false, true},
    {"soun", "Opus", false, false, false, true},
    {"text", "wvtt", false, true, false, true},
    {"subt", "stpp", true, true, false, true},
    {"data", "amf0", false, false, true, false},
    {"meta", "urim", false, true, false, true},
    {"meta", "metx", true, false, false, false},
    {"hint", "rtp ", false, false, false, false},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::string(c.handler) + " " + c.code);
    trov::trak_t trak(0, make_fourcc(c.handler));
    // create_sample_entry() is given the handler as well as the code, so one loop can cover
    // entries of different kinds.
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      trov::create_sample_entry(make_fourcc(c.handler), make_fourcc(c.code)));
    EXPECT_EQ(trov::is_supported_by_output(trak, trov::playout_format_iss), c.smooth);
    EXPECT_EQ(trov::is_supported_by_output(trak, trov::playout_format_hls), c.hls);
    // The keyframe delivery has to agree with plain HLS for every row, so it has no column of its
    // own.
    EXPECT_EQ(trov::is_supported_by_output(trak, trov::delivery_hls_keyframes.format_), c.hls);
    EXPECT_EQ(trov::is_supported_by_output(trak, trov::playout_format_hds), c.hds);
    EXPECT_EQ(trov::is_supported_by_output(trak, trov::playout_format_mpd), c.dash);
  }
}

// Asking for the wrong kind of track is an internal error, 500, while an index beyond the entries
// is reported as 415. Index 1 exists, so the first call can fail only on the handler; the second
// has the right handler but asks for entry 2 of 1.
TEST(track_description, entry_getters_check_the_handler)
{
  trov::trak_t const trak = audio_trak("mp4a", {0x12, 0x10});
  trov_test::expect_failure_containing(
    [&] { trov::get_video_sample_entry(trak, 1); }, TROV_500,
    "trak.mdia_.hdlr_.handler_type_ == fourcc::vide");
  trov_test::expect_failure_containing(
    [&] { trov::get_audio_sample_entry(trak, 2); }, TROV_415,
    "sample_description_index");
}

} // namespace
