// Server manifests read from SMIL documents as operators write them: head
// options, keys and DRM groups, and one track record per media element,
// checked field by field; the failures of bad documents.
#include "manifest/ism.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "support/context_holder.h"
#include "manifest/ism_options.h"
#include "manifest/track_description.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_open.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using trov::make_fourcc;
using trov_test::failure_text;
using trov::uint128_t;
using testing::HasSubstr;

// The macro must expand to a string literal, since it is joined to "/smil/" at compile time. The
// closing slash lets a bare file name be appended.
std::string const data_dir = QUILLON_TEST_DATA_DIR "/smil/";

// Reads in binary mode, so that the bytes reach the parser unchanged. A file that cannot be opened
// raises no error here: the result is an empty string, and the trouble shows only in the test that
// parses it.
std::string read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

trov::ism_t read_smil(std::string const& text,
                      std::string const& url = "http://origin/vod/tears.ism")
{
  trov::ism_t ism{trov::url_t(url)};
  ism.open_from_memory(nullptr, text.data(), text.data() + text.size());
  return ism;
}

// The text must hold at least 32 digits, for the end is taken as text + 32 without looking for the
// terminator.
uint128_t hex128(char const* text)
{
  return uint128_t::uint128_t_from_hex(text, text + 32);
}

// MP4 counts sample descriptions from 1, so index 1 is a track's first entry.
trov::sample_entry_t const& entry_of(trov::smil_switch_t const& record)
{
  return record.trak_.get_sample_entry(1);
}

// Both parts are pasted in as markup without escaping. Callers must pass well-formed XML unless
// the fault is what they test, and an empty string leaves that element empty.
std::string in_smil(std::string const& head, std::string const& body)
{
  return "<smil><head>" + head + "</head><body>" + body + "</body></smil>";
}

// ---------------------------------------------------------------------------
// A stored presentation

class vod_manifest : public ::testing::Test
{
protected:
  // The stored manifest is parsed once for the whole suite. The tests only read the shared object;
  // one that changed it would make the others depend on the order in which they run.
  static void SetUpTestSuite()
  {
    ism_ = new trov::ism_t(read_smil(read_file(data_dir + "vod_drm.ism")));
  }
  static void TearDownTestSuite() { delete ism_; }

  // Static because googletest builds a new fixture object for each test, so an ordinary member
  // could not carry the parsed manifest from one test to the next.
  static trov::ism_t* ism_;
};

trov::ism_t* vod_manifest::ism_ = nullptr;

TEST_F(vod_manifest, HeadOptions)
{
  trov::ism_t const& ism = *ism_;
  EXPECT_EQ(ism.clientManifestRelativePath, "tears.ismc");
  // Held as a fraction, so 1.5 compares exactly and needs no tolerance.
  EXPECT_EQ(ism.mpd_min_buffer_time, trov::frac32_t(3, 2));
  EXPECT_EQ(ism.hls_client_manifest_version, 4u);
  // A set: neither the order of the values nor a repeated one could show in this comparison,
  // unlike the vector of variant sets below, where both count.
  EXPECT_EQ(ism.time_signal, (std::set<uint32_t>{5, 7}));
  // Inside metadata: skipped with its subtree.
  EXPECT_FALSE(ism.hls_optimized);
  EXPECT_EQ(ism.variant_sets_,
            (std::vector<std::string>{"audio=fr", "video=low"}));
}

TEST_F(vod_manifest, ExplicitKeysAndSystemData)
{
  trov::ism_drm_t const& drm = ism_->drm_;
  // ASSERT rather than EXPECT, because the lines below index the vector and must not run when it
  // is shorter.
  ASSERT_EQ(drm.keys.size(), 2u);
  EXPECT_EQ(*drm.keys[0].first, hex128("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(*drm.keys[0].second, hex128("00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(*drm.keys[1].first, hex128("10111213141516171819202122232425"));
  // A key id can stand without a content key, and the second half of the pair is then unset. That
  // differs from a kvx:key element with no cek attribute, which is refused (see the "no cek" case
  // further down).
  EXPECT_FALSE(drm.keys[1].second);

  // Sorted by system id: PlayReady (9a04...) before Widevine (edef...); the
  // repeated Widevine data is one record.
  ASSERT_EQ(drm.pssh.size(), 2u);
  EXPECT_EQ(drm.pssh[0].system_id_, hex128("9A04F07998404286AB92E65BE0885F95"));
  // The PlayReady header object loses its embedded license store (record
  // type 3) and keeps its WRMHEADER record.
  EXPECT_EQ(trov_test::hex_of_bytes(drm.pssh[0].data_),
            "bc00000001000100b2003c00570052004d004800450041004400450052002000"
            "760065007200730069006f006e003d00220034002e0030002e0030002e003000"
            "22003e003c0044004100540041003e003c004b00490044003e00410041004500"
            "430041007700510046004200670063004900430051006f004c00440041003000"
            "4f00440077003d003d003c002f004b00490044003e003c002f00440041005400"
            "41003e003c002f00570052004d004800450041004400450052003e00");
  EXPECT_EQ(drm.pssh[1].system_id_, hex128("EDEF8BA979D64ACEA3C827DCD51D21ED"));
  EXPECT_EQ(trov_test::hex_of_bytes(drm.pssh[1].data_),
            "08011210101112131415161718192021222324251a057175696c6c");
  EXPECT_TRUE(drm.pssh[1].kids_.empty());
}

TEST_F(vod_manifest, DrmGroups)
{
  trov::ism_drm_t const& drm = ism_->drm_;
  ASSERT_EQ(drm.groups.size(), 2u);
  EXPECT_TRUE(drm.has_type(trov::drm_type_widevine));
  EXPECT_TRUE(drm.has_type(trov::drm_type_iss));
  EXPECT_FALSE(drm.has_type(trov::drm_type_hls));

  // Two paramGroups of one id fill one group.
  trov::ism_drm_group_t const& widevine = drm.groups.at(trov::drm_type_widevine);
  EXPECT_EQ(*widevine.key_id, hex128("10111213141516171819202122232425"));
  // This group has a key id but no content key, whereas the "iss" group below has both, so the two
  // must stay distinguishable.
  EXPECT_FALSE(widevine.content_key);
  EXPECT_EQ(widevine.license_server_url, "https://license.example/wv");
  EXPECT_EQ(widevine.key_format,
            "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed");

  // The same key id text in the "iss" group is the same key id.
  trov::ism_drm_group_t const& iss = drm.groups.at(trov::drm_type_iss);
  EXPECT_EQ(*iss.key_id, hex128("10111213141516171819202122232425"));
  EXPECT_EQ(*iss.content_key, hex128("00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(*iss.key_iv, hex128("00010203040506070000000000000000"));
  // The data is a container of bytes; it is copied into a string so that it can be compared with
  // readable text.
  EXPECT_EQ(std::string(iss.drm_specific_data.begin(),
                        iss.drm_specific_data.end()),
            "<WRMHEADER/>");
}

// DrmGroups shows which groups this manifest has: Widevine and "iss", but no "hls". With those,
// ISS becomes PlayReady, HLS and HDS are closed and MPEG-DASH stays open. The live test covers the
// other side, a playout value set in the head that the groups do not override.
TEST_F(vod_manifest, PlayoutFollowsTheDrmGroups)
{
  EXPECT_EQ(ism_->iss_playout, trov::playout_type_playready);
  EXPECT_EQ(ism_->hls_playout, trov::playout_type_false);
  EXPECT_EQ(ism_->hds_playout, trov::playout_type_false);
  EXPECT_EQ(ism_->mpd_playout, trov::playout_type_true);
}

TEST_F(vod_manifest, VideoTracks)
{
  // The suite's track tests address records by position: 0 and 1 are video, 2 and 3 audio, 4 and 5
  // text. Adding or moving a media element in vod_drm.ism shifts these indices in the audio and
  // text tests too.
  ASSERT_EQ(ism_->tracks_.size(), 6u);
  trov::smil_switch_t const& high = ism_->tracks_[0];
  EXPECT_EQ(high.type_, "video");
  // A relative source, resolved against the directory of the manifest URL that read_smil was
  // given.
  EXPECT_EQ(high.src.to_string(), "http://origin/vod/tears-video.ismv");
  EXPECT_EQ(high.system_bitrate, 1200000u);
  EXPECT_EQ(high.track_name, "video");
  EXPECT_EQ(high.trak_.tkhd_.track_id_, 1u);
  EXPECT_EQ(high.trak_.mdia_.hdlr_.handler_type_, make_fourcc("vide"));
  EXPECT_EQ(high.trak_.mdia_.mdhd_.timescale_, 90000u);
  EXPECT_EQ(high.trak_.mdia_.mdhd_.language_, "und");
  // Track header sizes are 16.16 fixed-point numbers, so 640 pixels is stored as 640 * 65536 =
  // 41943040.
  EXPECT_EQ(high.trak_.tkhd_.width_, 640u << 16);
  EXPECT_EQ(high.trak_.tkhd_.height_, 360u << 16);
  trov::sample_entry_t const& avc1 = entry_of(high);
  EXPECT_EQ(avc1.fourcc_, make_fourcc("avc1"));
  // The track's bitrate is expected in its sample entry as well as in system_bitrate.
  EXPECT_EQ(avc1.avg_bitrate_, 1200000u);
  // After "avc1." come the profile, constraint and level bytes in hexadecimal: 64 is 100, High
  // profile, and 1E is 30, level 3.0.
  EXPECT_EQ(trov::get_codecs(high.trak_, trov::playout_format_mpd, 0),
            "avc1.64001E");
  // Without InitialPTS: one empty edit.
  ASSERT_EQ(high.trak_.edts_.edits_.size(), 1u);
  // A media time of -1 marks an empty edit in MP4. The tests tell three outcomes apart: this edit
  // when InitialPTS is absent, no edit when it is 0, and for the English audio track one edit that
  // starts at 1024.
  EXPECT_EQ(high.trak_.edts_.edits_[0].media_time_, -1);
  EXPECT_EQ(high.trak_.edts_.edits_[0].segment_duration_, 0u);

  trov::smil_switch_t const& low = ism_->tracks_[1];
  EXPECT_EQ(entry_of(low).fourcc_, make_fourcc("avc1"));
  // The maximum is checked here and the average on the record above, so the two tracks together
  // cover both bitrate fields.
  EXPECT_EQ(entry_of(low).max_bitrate_, 600000u);
  EXPECT_EQ(low.trak_.tkhd_.width_, 320u << 16);
  EXPECT_TRUE(low.trak_.edts_.edits_.empty()); // InitialPTS 0
  EXPECT_EQ(trov::get_track_mime_type(low), "video/mp4");
}

TEST_F(vod_manifest, AudioTracks)
{
  trov::smil_switch_t const& en = ism_->tracks_[2];
  EXPECT_EQ(en.type_, "audio");
  EXPECT_EQ(en.track_name, "audio_main");
  // Asked through get_language() because the language field of an mdhd box holds only a
  // three-letter code, with no room for a region such as the US in "en-US".
  EXPECT_EQ(en.trak_.mdia_.get_language(), "en-US");
  // Volume is an 8.8 fixed-point number: 0x100 is 1.0, full volume.
  EXPECT_EQ(en.trak_.tkhd_.volume_, 0x100);
  // A cast to a reference throws std::bad_cast when the entry is not an audio entry, so a wrong
  // type fails the test instead of being read as audio.
  auto const& aac = dynamic_cast<trov::audio_sample_entry_t const&>(entry_of(en));
  EXPECT_EQ(aac.fourcc_, make_fourcc("mp4a"));
  EXPECT_EQ(aac.samplerate_, 48000u);
  // The last number is the MPEG-4 audio object type: 2 is AAC-LC. The French track below expects
  // 5, which is spectral band replication, as used by HE-AAC.
  EXPECT_EQ(trov::get_codecs(en.trak_, trov::playout_format_hls, 1), "mp4a.40.2");
  EXPECT_EQ(en.trak_.udta_.kinds_,
            (trov::kinds_t{{"urn:mpeg:dash:role:2011", "main"}}));
  ASSERT_EQ(en.trak_.edts_.edits_.size(), 1u);
  EXPECT_EQ(en.trak_.edts_.edits_[0].media_time_, 1024);
  EXPECT_EQ(trov::get_track_mime_type(en), "audio/mp4");

  // AudioTag after FourCC keeps it; "Main" is not a role text.
  trov::smil_switch_t const& fr = ism_->tracks_[3];
  EXPECT_EQ(fr.trak_.mdia_.mdhd_.language_, "fra");
  EXPECT_EQ(trov::get_codecs(fr.trak_, trov::playout_format_mpd, 0), "mp4a.40.5");
  EXPECT_EQ(fr.subtype, "DESC");
  EXPECT_EQ(fr.description, "Audio description");
  // The whole collection is compared, so a surplus kind fails the test just as a missing one does.
  EXPECT_EQ(fr.trak_.udta_.kinds_,
            (trov::kinds_t{{"urn:mpeg:dash:role:2011", "unknown"},
                           {"urn:tva:metadata:cs:AudioPurposeCS:2007", "2"}}));
}

TEST_F(vod_manifest, TextTracks)
{
  trov::smil_switch_t const& stpp = ism_->tracks_[4];
  EXPECT_EQ(stpp.type_, "textstream");
  // The two text tracks share the type "textstream" but not the handler: stpp gets "subt", and the
  // WebVTT track below gets "text".
  EXPECT_EQ(stpp.trak_.mdia_.hdlr_.handler_type_, make_fourcc("subt"));
  EXPECT_EQ(entry_of(stpp).fourcc_, make_fourcc("stpp"));
  EXPECT_TRUE(stpp.manifest_output);
  EXPECT_EQ(stpp.trak_.mdia_.mdhd_.language_, "nld");
  EXPECT_EQ(trov::get_track_mime_type(stpp), "application/mp4");

  // `text` is a textstream too; a side-loaded WebVTT file says what it is
  // by its name. The `par` element left no track.
  trov::smil_switch_t const& vtt = ism_->tracks_[5];
  EXPECT_EQ(vtt.type_, "textstream");
  EXPECT_EQ(vtt.trak_.mdia_.hdlr_.handler_type_, make_fourcc("text"));
  // Refers to another track by its name; "video" is the track_name checked on the first record.
  EXPECT_EQ(vtt.parent_track_name, "video");
  EXPECT_EQ(trov::get_track_mime_type(vtt), "text/vtt");
}

// ---------------------------------------------------------------------------
// A live publishing point with protected tracks

TEST(SmilReader, LivePublishingPointWithProtectedTracks)
{
  trov::ism_t const ism = read_smil(read_file(data_dir + "live_cenc.isml"),
                                    "http://origin/live/channel1.isml");
  EXPECT_TRUE(ism.is_isml());
  EXPECT_TRUE(ism.archiving);
  // 48/25 is 1.92, kept exact as a fraction.
  EXPECT_EQ(ism.fixed_gop, trov::frac32_t(48, 25));
  // Set by the head: the DRM groups leave it alone.
  EXPECT_EQ(ism.hls_playout, trov::playout_type_sample_aes_streamingkeydelivery);
  EXPECT_EQ(ism.iss_playout, trov::playout_type_false);
  EXPECT_EQ(ism.hds_playout, trov::playout_type_false);
  EXPECT_EQ(ism.mpd_playout, trov::playout_type_false);

  trov::ism_drm_group_t const& hls = ism.drm_.groups.at(trov::drm_type_hls);
  EXPECT_EQ(*hls.key_id, hex128("11223344556677889900AABBCCDDEEFF"));
  EXPECT_EQ(*hls.content_key, hex128("FFEEDDCCBBAA00998877665544332211"));
  EXPECT_EQ(*hls.key_iv, hex128("000102030405060708090A0B0C0D0E0F"));
  EXPECT_EQ(hls.license_server_url, "skd://keys.example/channel1");
  // UUID text is read as a GUID in every group.
  EXPECT_EQ(*ism.drm_.groups.at(trov::drm_type_cenc).key_id,
            hex128("33221100554477668899AABBCCDDEEFF"));

  ASSERT_EQ(ism.tracks_.size(), 3u);
  trov::sample_entry_t const& video = entry_of(ism.tracks_[0]);
  EXPECT_EQ(video.fourcc_, make_fourcc("encv"));
  // Protection replaces the entry's own code with "encv" for video or "enca" for audio. The codec
  // must therefore be read through get_original_fourcc(), which yields avc1 here and ec-3 for the
  // audio track.
  EXPECT_EQ(video.get_original_fourcc(), make_fourcc("avc1"));
  ASSERT_EQ(video.sinfs_.size(), 1u);
  EXPECT_EQ(video.sinfs_[0].schm_.scheme_type_, make_fourcc("cenc"));
  // Scheme version 1.0. The piff track below has minor version 1, so the two schemes must not
  // share one constant.
  EXPECT_EQ(video.sinfs_[0].schm_.major_version_, 1);
  EXPECT_EQ(video.sinfs_[0].schm_.minor_version_, 0);
  // A complete tenc box: size, 'tenc', version and flags, two reserved
  // bytes, isProtected, IV size, KID.
  EXPECT_EQ(trov_test::hex_of_bytes(video.sinfs_[0].schi_),
            "0000002074656e630000000000000108"
            "11223344556677889900aabbccddeeff");

  trov::smil_switch_t const& audio = ism.tracks_[1];
  EXPECT_EQ(entry_of(audio).get_original_fourcc(), make_fourcc("ec-3"));
  EXPECT_EQ(entry_of(audio).fourcc_, make_fourcc("enca"));
  EXPECT_EQ(entry_of(audio).sinfs_[0].schm_.scheme_type_, make_fourcc("piff"));
  EXPECT_EQ(entry_of(audio).sinfs_[0].schm_.minor_version_, 1);
  // In an stsz box a sample size other than 0 is the one size shared by the track's samples, with
  // no table of sizes.
  EXPECT_EQ(audio.trak_.mdia_.minf_.stbl_.stsz_.sample_size_, 1536u);
  // The wave-format header before the dec3 payload is dropped.
  EXPECT_EQ(trov::get_codecs(audio.trak_, trov::playout_format_mpd, 0), "ec-3");
  EXPECT_EQ(trov_test::hex_of_bytes(entry_of(audio).codec_config_),
            "0e00200f00");

  // SCTE-35 XML carried as text becomes timed metadata.
  trov::smil_switch_t const& scte = ism.tracks_[2];
  EXPECT_EQ(scte.type_, "meta");
  EXPECT_EQ(scte.trak_.mdia_.hdlr_.handler_type_, make_fourcc("meta"));
  // "metx" is the MP4 sample entry for timed metadata in XML.
  EXPECT_EQ(entry_of(scte).fourcc_, make_fourcc("metx"));
}

// The manifests are what operators write: a plain XML tool accepts them.
TEST(SmilReader, XmllintAcceptsTheManifests)
{
  // The shell returns a status other than 0 when the tool is missing. The test is then skipped, as
  // xmllint is an optional peer and not part of the code under test.
  if(std::system("xmllint --version > /dev/null 2>&1") != 0)
    QUILLON_SKIP_WITHOUT_PEER("no xmllint");
  // --noout makes xmllint parse the files without printing them. The paths stand in single quotes
  // so that a data directory with spaces still reaches the tool as one argument.
  trov_test::run_command("xmllint --noout '" + data_dir + "vod_drm.ism' '" +
                          data_dir + "live_cenc.isml'");
}

// ---------------------------------------------------------------------------
// Options through the head equal the same options set directly

TEST(SmilReader, HeadOptionsEqualOptionsSetDirectly)
{
  // The list mixes flags with empty content, numbers, a URN and a path with braces. The values are
  // pasted into XML unescaped below, so a new entry must not contain a quote, an ampersand or a
  // less-than sign.
  std::vector<std::pair<std::string, std::string>> const options = {
    {"hls_trov", "true"}, {"lookahead_fragments", "1000"},
    {"mpd_profile", "urn:mpeg:dash:profile:isoff-live:2011"},
    {"mpd_presentation_time_offset", "90000"}, {"hds_disable", ""},
    {"time_signal", "9"}, {"iss_base_path", "/{app}/x"},
    {"mpd_dvb_target_latency", "3500"}, {"hls_no_discontinuities", ""},
    {"presentation_name", "tears2"}};
  std::string head;
  trov::ism_t direct{trov::url_t("http://origin/vod/tears.ism")};
  for(auto const& option : options)
  {
    head += "<meta name=\"" + option.first + "\" content=\"" + option.second +
            "\"/>";
    // Each option goes both ways in the same turn of the loop, so the two manifests receive them
    // in the same order.
    direct.set_value(option.first.c_str(), option.second.c_str());
  }
  // read_smil's default URL equals the one `direct` was built with, so a difference can come only
  // from the options.
  trov::ism_t const read = read_smil(in_smil(head, ""));
  EXPECT_EQ(trov::get_option_pairs(read), trov::get_option_pairs(direct));
  // Without this, two empty lists would compare equal and the test would pass with nothing read.
  EXPECT_FALSE(trov::get_option_pairs(read).empty());

  // And back: what the options code writes reads through a head again.
  std::string again;
  for(auto const& pair : trov::get_option_pairs(read))
    again += "<meta name=\"" + pair.first + "\" content=\"" + pair.second +
             "\"/>";
  EXPECT_EQ(trov::get_option_pairs(read_smil(in_smil(again, ""))),
            trov::get_option_pairs(read));
}

// ---------------------------------------------------------------------------
// Edge cases of the reader

TEST(SmilReader, SourcePrefixAndFourCCs)
{
  trov::ism_t const ism = read_smil(in_smil(
    "", "<switch>"
        "<audio src=\"mp4:a.mp4\" AudioTag=\"255\" SamplingRate=\"44100\" Channels=\"2\"/>"
        "<audio src=\"mp4:b\" FourCC=\"AACL\" SamplingRate=\"44100\" Channels=\"1\"/>"
        "<textstream src=\"s.ismt\" FourCC=\"TTML\"/>"
        "<img src=\"t.jpg\" FourCC=\"JPEG\" MaxWidth=\"160\" MaxHeight=\"90\"/>"
        "</switch>"));
  ASSERT_EQ(ism.tracks_.size(), 4u);
  // The "mp4:" prefix is dropped before the name is resolved. The second track, "mp4:b", shows
  // that a name without an extension gets none added.
  EXPECT_EQ(ism.tracks_[0].src.to_string(), "http://origin/vod/a.mp4");
  // This element has no FourCC; its AudioTag of 255 alone leads to mp4a.
  EXPECT_EQ(entry_of(ism.tracks_[0]).fourcc_, make_fourcc("mp4a"));
  EXPECT_EQ(ism.tracks_[1].src.to_string(), "http://origin/vod/b");
  // The code in the manifest is not always the entry's code: TTML becomes dfxp, and JPEG below
  // becomes jpeg in lower case.
  EXPECT_EQ(entry_of(ism.tracks_[2]).fourcc_, make_fourcc("dfxp"));
  EXPECT_EQ(ism.tracks_[3].type_, "img");
  EXPECT_EQ(entry_of(ism.tracks_[3]).fourcc_, make_fourcc("jpeg"));
}

// A code that is not text is written as "0x" and eight hexadecimal digits
// (an encoder may announce any sample entry); the manifest reads it back.
TEST(SmilReader, FourCCsThatAreNotTextReadBackFromTheirHexForm)
{
  uint32_t const code = 0x9c896331;
  // Checks the premise first: the document below spells the code by hand, and that proves a round
  // trip only while fourcc_to_string writes the same text.
  ASSERT_EQ(trov::fourcc_to_string(code), "0x9c896331");
  // The code is given in a param child here, whereas the test above gives it as an attribute.
  trov::ism_t const ism = read_smil(in_smil(
    "", "<switch><video src=\"v.ismv\" MaxWidth=\"64\" MaxHeight=\"64\">"
        "<param name=\"FourCC\" value=\"0x9c896331\" valueType=\"data\"/>"
        "</video></switch>"));
  ASSERT_EQ(ism.tracks_.size(), 1u);
  EXPECT_EQ(entry_of(ism.tracks_[0]).fourcc_, code);
}

// One bad document with the failure it must cause. The code must match exactly, but `text` need
// only occur somewhere in the message, so a case can quote just the part that matters.
struct failure_case_t
{
  char const* name;
  std::string document;
  trov_result code;
  char const* text;
};

TEST(SmilReader, BadDocumentsFailNamingTheElement)
{
  // A valid 128-bit value that serves as kid or as cek, so that only the other attribute is at
  // fault in a case.
  std::string const kid = "0123456789ABCDEF0123456789ABCDEF";
  // Codes are pinned case by case because similar faults differ: a number that does not convert
  // gives TROV_400 in a head option ("3O" ends in a letter O) but TROV_415 in a track attribute.
  // For the key_id case, 20 base64 characters decode to 15 bytes, 120 bits where 128 are needed.
  failure_case_t const cases[] = {
    {"root element", "<SMIL/>", TROV_400,
     "Expected smil as root element (SMIL)"},
    {"not XML", "<smil><head></smil>", TROV_400, "mismatched tag"},
    {"meta without name", in_smil("<meta content=\"1\"/>", ""), TROV_400,
     "name not found in meta tag in element meta"},
    {"meta without content", in_smil("<meta name=\"dvr_window_length\"/>", ""),
     TROV_400, "content not found in meta tag in element meta"},
    {"bad option number",
     in_smil("<meta name=\"dvr_window_length\" content=\"3O\"/>", ""), TROV_400,
     "Invalid character conversion (3O) in element meta"},
    {"bad track number",
     in_smil("", "<switch><video trackID=\"x1\" FourCC=\"avc1\"/></switch>"),
     TROV_415, "Invalid character conversion (x1) in trackID in element video"},
    {"bad param number",
     in_smil("", "<switch><audio FourCC=\"AACL\"><param name=\"SamplingRate\" "
                 "value=\"48k\"/></audio></switch>"),
     TROV_415, "in SamplingRate in element param"},
    {"param without value",
     in_smil("", "<switch><audio><param name=\"Channels\"/></audio></switch>"),
     TROV_400, "value not found in meta tag in element param"},
    {"bad FourCC", in_smil("", "<switch><video FourCC=\"AVC\"/></switch>"),
     TROV_400, "Invalid FourCC in element video"},
    {"bad hex FourCC", in_smil("", "<switch><video FourCC=\"0x9c89633g\"/></switch>"),
     TROV_400, "Invalid FourCC in element video"},
    {"short hex FourCC", in_smil("", "<switch><video FourCC=\"0x9c8963\"/></switch>"),
     TROV_400, "Invalid FourCC in element video"},
    {"short KID",
     in_smil("", "<switch><video FourCC=\"avc1\" KID=\"0123\"/></switch>"),
     TROV_415, "KID must be 128-bit in element video"},
    {"short kid", in_smil("<kvx:key kid=\"0123\" cek=\"" + kid + "\"/>", ""),
     TROV_415, "kid must be 128-bit in element kvx:key"},
    {"no cek", in_smil("<kvx:key kid=\"" + kid + "\"/>", ""), TROV_400,
     "No cek specified in element kvx:key"},
    {"no kid", in_smil("<kvx:key cek=\"" + kid + "\"/>", ""), TROV_400,
     "No kid specified in element kvx:key"},
    {"SystemData first",
     in_smil("<paramGroup id=\"drm\"><meta name=\"SystemData\" "
             "content=\"AAEC\"/></paramGroup>", ""),
     TROV_400, "SystemData without SystemID"},
    {"key_id of 15 bytes",
     in_smil("<paramGroup id=\"widevine\"><meta name=\"key_id\" "
             "content=\"AAECAwQFBgcICQoLDA0O\"/></paramGroup>", ""),
     TROV_415, "key_id must be 128 bits in element meta"},
    {"odd hex", in_smil("", "<switch><video CodecPrivateData=\"000\"/></switch>"),
     TROV_415, "Trailing hex16 character"},
  };
  for(failure_case_t const& c : cases)
  {
    // Names the case in a failure report, since the assertion below has the same source position
    // for each document.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(failure_text([&] { read_smil(c.document); }, c.code),
                HasSubstr(c.text));
  }
}

TEST(SmilReader, UnknownElementsAreSkipped)
{
  // The meta inside the unknown group has no name, which fails elsewhere in a head. It passes here
  // only because the group is skipped along with its content.
  trov::ism_t const ism = read_smil(in_smil(
    "<paramGroup id=\"foo\"><meta/></paramGroup><link rel=\"x\"/>",
    "<seq/><switch><par><video src=\"v.ismv\"/></par>"
    "<audio src=\"a.isma\" FourCC=\"AACL\" SamplingRate=\"48000\" Channels=\"2\">"
    "<anything/></audio></switch>"));
  // The video inside `par` is skipped with its parent, while an unknown child inside `audio` does
  // not cost the audio track its record.
  ASSERT_EQ(ism.tracks_.size(), 1u);
  EXPECT_EQ(ism.tracks_[0].type_, "audio");
  EXPECT_TRUE(ism.drm_.groups.empty());
}

TEST(SmilReader, OpenFromHandlerAddsTheManifestUrl)
{
  // Declared before the handlers that receive a pointer to its context, and so destroyed after
  // them.
  trov_test::context_holder_t holder;
  mp4_process_context_t& context = holder.context;
  std::string const path = data_dir + "vod_drm.ism";
  std::unique_ptr<trov_handler_io_t> handler(
    create_handler_io(&context, path.c_str(), trov::io_mode_read));
  trov::ism_t ism{trov::create_url_from_path(path)};
  ism.open(&context, *handler);
  EXPECT_EQ(ism.tracks_.size(), 6u);

  // A failure keeps its code and names the manifest; from memory the text
  // stays as the reader made it.
  std::string const text =
    "<smil><body><switch><video trackID=\"-1\"/></switch></body></smil>";
  // Used for both failures below, first from memory and then through a handler; its URL is the one
  // the second message must name.
  trov::ism_t bad{trov::url_t("http://origin/vod/bad.ism")};
  // A track id of -1 is refused with TROV_415, as track ids are unsigned.
  EXPECT_THAT(failure_text([&] {
                bad.open_from_memory(&context, text.data(),
                                     text.data() + text.size());
              }, TROV_415),
              testing::Not(HasSubstr("ism_t::open")));
  // The data URL carries a percent-encoded manifest whose archive_length is "x", which is no
  // number, so the handler path fails without a file on disk.
  std::unique_ptr<trov_handler_io_t> data_handler(create_handler_io(
    &context, "data:text/xml,%3Csmil%3E%3Chead%3E%3Cmeta%20name%3D%22archive_length%22%20content%3D%22x%22%2F%3E%3C%2Fhead%3E%3C%2Fsmil%3E",
    trov::io_mode_read));
  // The suffix names the URL of the manifest object, not the data URL its bytes came from, and the
  // code is still the reader's own TROV_400.
  EXPECT_THAT(failure_text([&] { bad.open(&context, *data_handler); }, TROV_400),
              HasSubstr(" (ism_t::open http://origin/vod/bad.ism)"));
}

} // namespace
