// The DRM systems of a CPIX document, as the outputs signal them, read by
// outside readers: a stored presentation (two H.264 renditions and AAC that
// ffmpeg made) behind server manifests whose keys come from CPIX documents
// beside them.
// - MPEG-DASH: every DRMSystem of the key that has an MPEG-DASH form gets a
//   ContentProtection in each protected AdaptationSet, with the PSSH and
//   licence URL the document gives, also when the document gives the
//   system no ContentProtectionData; xmllint and mpd-parser read them;
// - HLS: a document whose DRM systems give no HLS signalling for the key is
//   the operator's fault: 400 on the master and media playlists and the
//   segments, the log naming the key id and what each system lacks; a
//   system that the document names by its key's URI (URIExtXKey) gives the
//   key tags, and ffmpeg fetches the key and decodes the same frames as
//   from the clear presentation;
// - an MPD whose mpd_inline_drm needs a PSSH the document lacks is a 400
//   naming it.

#include "core/mp4_util.h"

#include "cpix_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::http_answer_t;
using trov_test::http_request;

std::string const tools = QUILLON_TEST_TOOLS_DIR;

using namespace trov_test::cpix_test;

constexpr char widevine_laurl[] = "https://licence.example/widevine?content=1&amp;x=2";

std::string base64_of(std::string const& text)
{
  return trov::base64_encode_to_string(std::vector<uint8_t>(text.begin(), text.end()));
}

// The common PSSH box (version 1) of the ClearKey system: its id, the key
// id, no data.
std::string clearkey_pssh()
{
  std::vector<uint8_t> box = { 0, 0, 0, 52, 'p', 's', 's', 'h', 1, 0, 0, 0 };
  std::vector<uint8_t> const system = trov_test::bytes_of_hex("1077efecc0b24d02ace33c1e52e2fb4b");
  std::vector<uint8_t> const kid = trov_test::bytes_of_hex("0123456789abcdef0123456789abcdef");
  box.insert(box.end(), system.begin(), system.end());
  box.insert(box.end(), { 0, 0, 0, 1 });
  box.insert(box.end(), kid.begin(), kid.end());
  box.insert(box.end(), { 0, 0, 0, 0 });
  return trov::base64_encode_to_string(box);
}

std::string manifest(std::string const& head)
{
  return "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" + head +
         "</head><body><switch><video src=\"video_640.mp4\"/><video src=\"video_320.mp4\"/>"
         "<audio src=\"audio.mp4\"/></switch></body></smil>";
}

std::string meta(char const* name, char const* value)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + value + "\"/>";
}

class mod_quillon_cpix_signaling
  : public trov_test::module_suite_t<mod_quillon_cpix_signaling>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-cpix-signaling", 8, 600, 200))
      return;
    started_ = httpd_->start();
    if(!started_)
    {
      error_ = httpd_->last_error();
      return;
    }
    // Four systems, each given otherwise: ClearKey with its PSSH alone, the
    // DASH-IF ClearKey id with nothing, Widevine with its PSSH and
    // ContentProtectionData that names the licence server (the dashif
    // prefix undeclared, as a fragment written for an MPD has it), and
    // FairPlay with HLS signalling alone.
    std::string const laurl = "<dashif:laurl>" + std::string(widevine_laurl) + "</dashif:laurl>";
    std::string const fairplay_tag =
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n";
    httpd_->write_document(
      "vod/systems.cpix",
      document("cbcs",
                    drm_system(clearkey_id, "<cpix:PSSH>" + clearkey_pssh() + "</cpix:PSSH>") +
                      drm_system(dashif_clearkey_id, "") +
                      drm_system(widevine_id,
                                 std::string("<cpix:PSSH>") + widevine_pssh +
                                   "</cpix:PSSH><cpix:ContentProtectionData>" +
                                   base64_of(laurl) + "</cpix:ContentProtectionData>") +
                      drm_system(fairplay_id, "<cpix:HLSSignalingData playlist=\"media\">" +
                                                base64_of(fairplay_tag) +
                                                "</cpix:HLSSignalingData>")));
    httpd_->write_document("vod/systems.ism", manifest(meta("mpd_cpix", "systems.cpix")));

    // For HLS: ClearKey systems only, one without HLS signalling, one whose
    // empty element asks for signalling that only PlayReady and Widevine
    // have generated.
    httpd_->write_document(
      "vod/no_hls.cpix",
      document("cbcs",
                    drm_system(clearkey_id, "<cpix:PSSH>" + clearkey_pssh() + "</cpix:PSSH>") +
                      drm_system(dashif_clearkey_id,
                                 "<cpix:HLSSignalingData playlist=\"media\"></cpix:HLSSignalingData>")));
    httpd_->write_document("vod/no_hls.ism", manifest(meta("cpix", "no_hls.cpix")));
    httpd_->write_document("vod/clear.ism", manifest(""));

    // Widevine's ContentProtectionData to be made by the module, but no
    // PSSH to make its cenc:pssh from.
    httpd_->write_document(
      "vod/no_pssh.cpix",
      document("cenc", drm_system(widevine_id, "<cpix:ContentProtectionData></cpix:ContentProtectionData>")));
    httpd_->write_document("vod/no_pssh.ism", manifest(meta("mpd_cpix", "no_pssh.cpix")));

    // The AES-128 system named by the URI of its key, a key file that
    // httpd serves outside the packaging location; the key names no
    // scheme, so whole segments are encrypted.
    httpd_->write_document("keys/k.key", std::string(reinterpret_cast<char const*>(
                                                       trov_test::bytes_of_hex(key_hex).data()),
                                                     16));
    httpd_->write_document(
      "vod/key_uri.cpix",
      document(nullptr, drm_system(aes_128_id, "<cpix:URIExtXKey>" + base64_of("/keys/k.key") +
                                                 "</cpix:URIExtXKey>")));
    httpd_->write_document("vod/key_uri.ism", manifest(meta("hls_cpix", "key_uri.cpix")));
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::mpd_parser_unavailable_reason()};
  }

  static std::string xpath(std::string const& file, std::string const& expression)
  {
    std::string said;
    trov_test::run_capturing("xmllint --xpath \"" + expression + "\" '" + file + "' 2>&1",
                             said);
    while(!said.empty() && std::isspace(static_cast<unsigned char>(said.back())))
      said.pop_back();
    return said;
  }
};

// Each system of the document, by its id in lower case (mpd-parser's
// keys, and how xmllint is asked to compare): in both protected
// AdaptationSets (video, audio) or in none, with or without its PSSH, with
// the licence URL the document gives.
TEST_F(mod_quillon_cpix_signaling, mpd_signals_every_drm_system_of_the_document)
{
  http_answer_t const answer = http_request(httpd_->url("/vod/systems.ism/systems.mpd"));
  ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
  std::string const file = media_->write_file("systems.mpd", answer.body);
  std::string said;
  ASSERT_TRUE(trov_test::run_capturing("xmllint --noout '" + file + "' 2>&1", said))
    << said << "\n" << answer.body;

  struct row_t
  {
    char const* system_id;
    char const* count;
    char const* pssh_count;
    std::string laurl;
  };
  row_t const rows[] = {
    { clearkey_id, "2", "2", "" },
    { dashif_clearkey_id, "2", "0", "" },
    { widevine_id, "2", "2", "https://licence.example/widevine?content=1&x=2" },
    { fairplay_id, "0", "0", "" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.system_id);
    std::string const protection =
      "//*[local-name()='AdaptationSet']/*[local-name()='ContentProtection']"
      "[translate(@schemeIdUri,'ABCDEF','abcdef')='urn:uuid:" +
      std::string(row.system_id) + "']";
    EXPECT_EQ(xpath(file, "count(" + protection + ")"), row.count) << answer.body;
    EXPECT_EQ(xpath(file, "count(" + protection +
                            "/*[local-name()='pssh' and namespace-uri()='urn:mpeg:cenc:2013'])"),
              row.pssh_count) << answer.body;
    EXPECT_EQ(xpath(file, "string(" + protection +
                            "/*[local-name()='laurl' and namespace-uri()='https://dashif.org/CPS'])"),
              row.laurl) << answer.body;
  }

  // A player's parser takes ClearKey with its PSSH and Widevine from every
  // Representation.
  ptree const parsed = trov_test::parse_json(
    trov_test::run_command("node '" + tools + "/mpd_parse.mjs' '" + file + "'"));
  std::size_t representations = 0;
  for(auto const& r : parsed.get_child("representations"))
  {
    ++representations;
    ptree const& attributes = r.second.get_child("attributes");
    SCOPED_TRACE(attributes.get<std::string>("id", ""));
    EXPECT_TRUE(attributes.get_child_optional(ptree::path_type("contentProtection/org.w3.clearkey/pssh", '/')))
      << answer.body;
    EXPECT_TRUE(attributes.get_child_optional(ptree::path_type("contentProtection/com.widevine.alpha", '/')))
      << answer.body;
  }
  EXPECT_EQ(representations, 3u) << answer.body;
}

// HLS of a document whose systems give no HLS signalling: every answer
// that would announce or use the key refuses with 400, and the log says
// which key and what each system lacks.
TEST_F(mod_quillon_cpix_signaling, hls_without_signaling_in_the_document_is_refused_naming_it)
{
  http_answer_t const clear_master = http_request(httpd_->url("/vod/clear.ism/clear.m3u8"));
  ASSERT_EQ(clear_master.status, 200) << clear_master.body;
  std::size_t const variant = clear_master.body.find("\nclear-");
  ASSERT_NE(variant, std::string::npos) << clear_master.body;
  std::string const media =
    clear_master.body.substr(variant + 1, clear_master.body.find('\n', variant + 1) - variant - 1);
  http_answer_t const clear_media = http_request(httpd_->url("/vod/clear.ism/" + media));
  ASSERT_EQ(clear_media.status, 200) << clear_media.body;
  std::size_t const segment = clear_media.body.find("\nclear-");
  ASSERT_NE(segment, std::string::npos) << clear_media.body;
  std::string const first_segment =
    clear_media.body.substr(segment + 1, clear_media.body.find('\n', segment + 1) - segment - 1);

  auto const renamed = [](std::string const& name) { return "no_hls" + name.substr(5); };
  for(std::string const& path : { std::string("no_hls.m3u8"), renamed(media), renamed(first_segment) })
  {
    SCOPED_TRACE(path);
    std::size_t const logged = httpd_->error_log().size();
    http_answer_t const answer = http_request(httpd_->url("/vod/no_hls.ism/" + path));
    EXPECT_EQ(answer.status, 400) << answer.body << "\n" << httpd_->error_log();
    std::string const log = httpd_->error_log().substr(logged);
    EXPECT_NE(log.find("No HLS signaling data for KID 01234567-89AB-CDEF-0123-456789ABCDEF"
                       " in the CPIX document (ClearKey: no HLSSignalingData nor URIExtXKey;"
                       " E2719D58-A985-B3C9-781A-B030AF78D30E: empty HLSSignalingData)"),
              std::string::npos) << log;
    EXPECT_EQ(answer.body.find(key_base64), std::string::npos) << answer.body;
  }
}

// The PSSH that `mpd_inline_drm` asks the MPD to carry is missing from the
// document: the document's fault, 400 naming the key id and the system;
// without the option the same MPD is served.
TEST_F(mod_quillon_cpix_signaling, mpd_without_the_pssh_it_needs_is_refused_naming_it)
{
  http_answer_t const served = http_request(httpd_->url("/vod/no_pssh.ism/no_pssh.mpd"));
  EXPECT_EQ(served.status, 200) << served.body << httpd_->error_log();
  EXPECT_NE(served.body.find("urn:uuid:EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED"), std::string::npos)
    << served.body;

  std::size_t const logged = httpd_->error_log().size();
  http_answer_t const refused =
    http_request(httpd_->url("/vod/no_pssh.ism/no_pssh.mpd?mpd_inline_drm=true"));
  EXPECT_EQ(refused.status, 400) << refused.body << httpd_->error_log();
  std::string const log = httpd_->error_log().substr(logged);
  EXPECT_NE(log.find("No PSSH for KID 01234567-89AB-CDEF-0123-456789ABCDEF of DRM system Widevine"
                     " in the CPIX document, which mpd_inline_drm needs"),
            std::string::npos) << log;
}

// The first variant of a master playlist, as the master names it.
std::string first_variant(std::string const& master)
{
  std::size_t const info = master.find("#EXT-X-STREAM-INF:");
  std::size_t const uri = master.find('\n', info) + 1;
  return info == std::string::npos ? std::string() : master.substr(uri, master.find('\n', uri) - uri);
}

TEST_F(mod_quillon_cpix_signaling, hls_key_tags_from_the_uri_of_the_key_play_in_ffmpeg)
{
  http_answer_t const master = http_request(httpd_->url("/vod/key_uri.ism/key_uri.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body << httpd_->error_log();
  EXPECT_NE(master.body.find("#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"/keys/k.key\""),
            std::string::npos) << master.body;
  std::string const variant = first_variant(master.body);
  http_answer_t const media = http_request(httpd_->url("/vod/key_uri.ism/" + variant));
  ASSERT_EQ(media.status, 200) << media.body << httpd_->error_log();
  EXPECT_NE(media.body.find("#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k.key\""), std::string::npos)
    << media.body;

  std::string const clear_variant =
    first_variant(http_request(httpd_->url("/vod/clear.ism/clear.m3u8")).body);
  trov_test::stream_frames_t const clear =
    trov_test::decoded_frames(httpd_->url("/vod/clear.ism/" + clear_variant), "");
  trov_test::stream_frames_t const decrypted =
    trov_test::decoded_frames(httpd_->url("/vod/key_uri.ism/" + variant), "");
  ASSERT_FALSE(clear.empty());
  for(auto const& stream : clear)
  {
    SCOPED_TRACE(stream.first);
    ASSERT_FALSE(stream.second.empty());
    ASSERT_EQ(decrypted.count(stream.first), 1u);
    EXPECT_EQ(decrypted.at(stream.first), stream.second);
  }
}

} // namespace
