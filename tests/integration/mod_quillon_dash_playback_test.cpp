// MPEG-DASH played by real players: dash.js and shaka-player in headless
// Chromium play the MPD of a stored presentation that ffmpeg made (three
// H.264 renditions of different picture sizes with 2 s groups of pictures,
// AAC in two languages, an SRT file given as a side-car input and an stpp
// (TTML) track), through the module in one private httpd:
// - in the clear, with number and with time segment templates, each player
//   decodes frames to 10 s, switches to the rendition it is told to and
//   decodes its pictures, and shows the subtitle cues with their texts and
//   times;
// - encrypted with cenc and with cbcs through ClearKey, the keys coming to
//   the module from the server manifest, from a CPIX file and from a CPIX
//   key server on loopback; the MPD names the key system and key id, also
//   for a CPIX document that lists the system without signalling of its
//   own, and the player is handed only the key;
// - the HLS master of the presentation with cbcs fMP4 segments plays in
//   shaka-player through ClearKey alike.

#include "cpix_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "timed_text/smptett_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov_test::expected_playback_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::played_as;
using trov_test::player_kind_t;
using trov_test::test_certificates_t;

using trov_test::cpix_test::kid_hex;
using trov_test::cpix_test::key_base64;
using trov_test::cpix_test::key_hex;
using trov_test::cpix_test::kid_uuid;
constexpr char const* clearkey_system_uuid = trov_test::cpix_test::dashif_clearkey_id;
constexpr char const* widevine_system_uuid = trov_test::cpix_test::widevine_id;

// The video renditions from the lowest bit rate up: the level indexes of
// the players.
struct rendition_t
{
  char const* size;
  int kbps;
};

rendition_t const renditions[] = {
  { "320x180", 200 },
  { "480x270", 400 },
  { "640x360", 800 },
};

std::string meta(char const* name, std::string const& value)
{
  std::string escaped;
  for(char c : value)
    escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
  return std::string("<meta name=\"") + name + "\" content=\"" + escaped + "\"/>";
}

std::string server_manifest(std::string const& head, bool with_text = true)
{
  std::string tracks;
  for(rendition_t const& r : renditions)
    tracks += std::string("<video src=\"video_") + r.size + ".mp4\"/>";
  return "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" + head +
         "</head><body><switch>" + tracks +
         "<audio src=\"audio_eng.mp4\" systemLanguage=\"eng\"/>"
         "<audio src=\"audio_fra.mp4\" systemLanguage=\"fra\"/>"
         + (with_text ? "<textstream src=\"subs.srt\" systemLanguage=\"eng\"/>"
                        "<textstream src=\"stpp.mp4\" systemLanguage=\"fra\"/>"
                      : "") +
         "</switch></body></smil>";
}

// A CPIX document with the test key for the given DRM systems (ClearKey
// when none is named). The empty ContentProtectionData and HLSSignalingData
// ask for the module's own MPD and HLS signalling of each system (HLS has
// none for ClearKey, and an MPD none other than its own); a CPIX document
// brings Widevine's PSSH, the module makes none.
std::string clearkey_cpix(char const* scheme,
                          std::vector<char const*> const& system_uuids = { clearkey_system_uuid })
{
  std::string systems;
  for(char const* system : system_uuids)
    systems += trov_test::cpix_test::drm_system(
      system, (system == widevine_system_uuid
                 ? std::string("<cpix:PSSH>") + trov_test::cpix_test::widevine_pssh + "</cpix:PSSH>"
                 : std::string()) +
                "<cpix:ContentProtectionData></cpix:ContentProtectionData>"
                "<cpix:HLSSignalingData playlist=\"media\"></cpix:HLSSignalingData>"
                "<cpix:HLSSignalingData playlist=\"master\"></cpix:HLSSignalingData>");
  return trov_test::cpix_test::document(scheme, systems);
}

std::string lower_case(std::string text)
{
  for(char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

double seconds_of(std::string const& clock)
{
  return std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 +
         std::stod(clock.substr(6));
}

// Every SRT cue that begins before the end of playback is among the
// player's cues with its text, from its begin (give or take where the
// player puts the presentation's start: a frame or two of B-frame delay)
// to its end (cues cut at segment edges come in pieces).
void expect_srt_cues(play_result_t const& r, double played_to)
{
  auto const list = r.tree.get_child_optional("textCues");
  ASSERT_TRUE(list) << r;
  for(trov_test::srt_cue_t const& cue : trov_test::srt_cues())
  {
    if(seconds_of(cue.begin) >= played_to - 1)
      continue;
    double first = 1e9;
    double last = -1;
    for(auto const& item : *list)
    {
      if(item.second.get<std::string>("text", "") != cue.text)
        continue;
      first = std::min(first, item.second.get<double>("start", 1e9));
      last = std::max(last, item.second.get<double>("end", -1));
    }
    EXPECT_NEAR(first, seconds_of(cue.begin), 0.15) << cue.text << "\n" << r;
    EXPECT_NEAR(last, seconds_of(cue.end), 0.15) << cue.text << "\n" << r;
  }
}

// The SRT input: the cues of srt_cues() and one more to the end of the
// presentation. A subtitle track that ends early has fewer segments than
// the Period, which the number template's endNumber says; neither player
// reads endNumber, and both would ask for the segments past it.
std::string subtitle_file()
{
  return trov_test::subtitles_srt() + "\n4\n00:00:10,000 --> 00:00:12,000\nLast cue\n";
}

struct play_case_t
{
  char const* what;
  player_kind_t player;
  char const* manifest;
  /// The subtitle track to show and check: "en" the SRT input (as the
  /// side-car "text/vtt" or in segments, "application/mp4"), "fr" the
  /// stpp track; empty: none.
  char const* text_language;
  char const* text_mime_type;
  /// Encrypted: the key the player is given.
  bool encrypted;
};

// A subtitle track in segments showed its own cues: the player fetched
// that track's media segments (the texts of both tracks are the same, and
// a player that switched tracks in name only shows the first track's cues
// under the label of the one asked for). `log`: the access log lines of
// the run.
void expect_text_segments_fetched(play_case_t const& c, std::string const& log)
{
  if(std::string(c.text_mime_type) != "application/mp4")
    return;
  std::string const track =
    std::string(c.text_language) == "fr" ? "textstream_fra=" : "textstream_eng=";
  std::regex const segment("-" + track + "[0-9]+-[0-9]+\\.(m4s|dash) ");
  EXPECT_TRUE(std::regex_search(log, segment)) << track << " segments\n" << log;
}

class mod_quillon_dash_playback : public trov_test::module_suite_t<mod_quillon_dash_playback>
{
protected:
  static void SetUpTestSuite()
  {
    make_media();
    if(!made_ || !trov_test::httpd_available())
      return;
    if(!start_key_server())
      return;
    httpd_ = new trov_test::httpd_fixture_t;
    for(char const* name : { "audio_eng.mp4", "audio_fra.mp4", "stpp.mp4" })
      copy_to_vod(name);
    for(rendition_t const& r : renditions)
      copy_to_vod(std::string("video_") + r.size + ".mp4");
    httpd_->write_document("vod/subs.srt", subtitle_file());
    write_manifests();
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_trusting(certificates_->ca_cert);
  }

  static void TearDownTestSuite()
  {
    module_suite_t::TearDownTestSuite();
    delete key_server_;
    delete certificates_;
    key_server_ = nullptr;
    certificates_ = nullptr;
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::player_unavailable_reason(),
             trov_test::missing_program("openssl version", "no openssl"),
             trov_test::missing_program("python3 --version", "no python3") };
  }

  std::vector<std::string> secrets() const override { return { key_base64, key_hex }; }

  // 12 s of each: the three video renditions, the tone in two languages,
  // and ffmpeg's stpp track of the SRT file.
  static void make_media()
  {
    media_ = new trov_test::temp_folder_t("quillon-dash-playback");
    std::string const dir = media_->path();
    media_->write_file("subs.srt", subtitle_file());
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y -t 12";
    std::string commands;
    for(rendition_t const& r : renditions)
      commands += ffmpeg + " -f lavfi -i testsrc2=size=" + r.size +
                  ":rate=25 -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                  " -sc_threshold 0 -pix_fmt yuv420p -b:v " + std::to_string(r.kbps) + "k " +
                  dir + "/video_" + r.size + ".mp4 && ";
    for(char const* language : { "eng", "fra" })
      commands += ffmpeg + " -f lavfi -i sine=frequency=" +
                  (std::string(language) == "eng" ? "440" : "660") +
                  ":sample_rate=48000 -c:a aac -b:a 64k -metadata:s:a:0 language=" + language +
                  " " + dir + "/audio_" + language + ".mp4 && ";
    commands += "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir +
                "/subs.srt -c:s ttml -metadata:s:s:0 language=fra -f mp4 " + dir + "/stpp.mp4";
    std::string output;
    note_media(trov_test::run_capturing(commands, output), output);
  }

  static bool start_key_server()
  {
    certificates_ = new test_certificates_t;
    if(!trov_test::make_test_certificates(media_->path(), "keys", *certificates_))
    {
      made_ = false;
      error_ = "openssl could not make the test certificates";
      return false;
    }
    key_server_ = new trov_test::cpix_key_server_t(certificates_);
    if(!key_server_->running())
    {
      made_ = false;
      error_ = "the key server (python3 tools/cpix_key_server.py) did not start";
      return false;
    }
    key_server_->put("cenc.xml", clearkey_cpix("cenc"));
    return true;
  }

  static void copy_to_vod(std::string const& name)
  {
    httpd_->write_document("vod/" + name, trov_test::read_text_file(media_->path() + "/" + name));
  }

  static void write_manifests()
  {
    std::string const number =
      meta("mpd_segment_template", "number") + meta("mpd_minimum_fragment_length", "2");
    httpd_->write_document("vod/number.ism", server_manifest(number));
    httpd_->write_document("vod/time.ism", server_manifest(meta("mpd_segment_template", "time")));
    // Keys from the server manifest itself. A ClearKey group alone would
    // serve MPEG-DASH too; the key serves Widevine and ClearKey here, as a
    // multi-DRM presentation would, so the MPD signals both systems.
    std::string const key = meta("key_id", kid_hex) + meta("content_key", key_hex);
    httpd_->write_document("vod/cenc.ism",
                           server_manifest(number + "<paramGroup id=\"widevine\">" + key +
                                           "</paramGroup><paramGroup id=\"clearkey\">" + key +
                                           "</paramGroup>"));
    httpd_->write_document("vod/cbcs.cpix", clearkey_cpix("cbcs"));
    httpd_->write_document("vod/cbcs.ism", server_manifest(number + meta("mpd_cpix", "cbcs.cpix")));
    for(auto const& listed : { std::make_pair("listed_cbcs", trov_test::cpix_test::clearkey_id),
                               std::make_pair("listed_cenc", clearkey_system_uuid) })
    {
      std::string const scheme = std::string(listed.first).substr(7);
      // The system listed without signalling of its own, as key servers
      // write them: the MPD still names it.
      httpd_->write_document(
        std::string("vod/") + listed.first + ".cpix",
        trov_test::cpix_test::document(scheme.c_str(),
                                       trov_test::cpix_test::drm_system(listed.second, "")));
      httpd_->write_document(std::string("vod/") + listed.first + ".ism",
                             server_manifest(number + meta("mpd_cpix", std::string(listed.first) +
                                                                         ".cpix")));
    }
    // HLS with fMP4 segments under hls/: its playlists have no ClearKey
    // signalling, so the key is announced for Widevine (SAMPLE-AES, the
    // key id and PSSH in the key tag) and the player is handed the key.
    // Without the text tracks: shaka-player finds no parser for the
    // subtitle renditions of these playlists (MP4-wrapped WebVTT named
    // .webvtt behind an EXT-X-MAP) and stops.
    httpd_->write_document("vod/hls_cbcs.cpix", clearkey_cpix("cbcs", { widevine_system_uuid }));
    httpd_->write_document("vod/hls_cbcs.ism",
                           server_manifest(meta("hls_trov", "true") +
                                             meta("hls_cpix", "hls_cbcs.cpix"),
                                           false));
    httpd_->write_document("vod/served.ism",
                           server_manifest(meta("mpd_segment_template", "time") +
                                           meta("cpix", key_server_->url("/docs/cenc.xml"))));
  }

  static void expect_plays(play_case_t const& c)
  {
    SCOPED_TRACE(c.what);
    std::string const mpd_path = std::string("/vod/") + c.manifest + ".ism/.mpd";
    http_answer_t const mpd = http_request(httpd_->url(mpd_path));
    ASSERT_EQ(mpd.status, 200) << mpd.body << httpd_->error_log();
    play_options_t options;
    options.target_seconds = 10;
    options.timeout_seconds = 45;
    options.start_level = 0;
    options.switch_level = 2;
    options.switch_at_seconds = 3;
    options.text_language = c.text_language;
    options.text_mime_type = c.text_mime_type;
    if(c.encrypted)
    {
      // What the MPD says of the key system and key: the player takes both
      // from there and is handed only the key of that id.
      std::string const lower = lower_case(mpd.body);
      EXPECT_TRUE(lower.find(std::string("urn:uuid:") + clearkey_system_uuid) !=
                    std::string::npos ||
                  lower.find("urn:uuid:1077efec-c0b2-4d02-ace3-3c1e52e2fb4b") !=
                    std::string::npos) << mpd.body;
      EXPECT_NE(lower.find(std::string("cenc:default_kid=\"") + kid_uuid + "\""),
                std::string::npos) << mpd.body;
      options.clear_keys = std::string(kid_hex) + ":" + key_hex;
    }
    std::size_t const logged = httpd_->access_log().size();
    play_result_t const r =
      play_in_browser(*httpd_, httpd_->url(mpd_path), c.player, options);
    ASSERT_TRUE(played_as(r, expected_playback_t()
                               .switched()
                               .not_live()
                               .no_failed_requests()
                               .no_off_origin_requests()));
    std::vector<std::string> const& sizes = r.video_sizes;
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), renditions[2].size), sizes.end()) << r;
    if(*c.text_language != '\0')
    {
      expect_srt_cues(r, r.current_time);
      expect_text_segments_fetched(c, httpd_->access_log().substr(logged));
    }
  }

  static test_certificates_t* certificates_;
  static trov_test::cpix_key_server_t* key_server_;
};

test_certificates_t* mod_quillon_dash_playback::certificates_ = nullptr;
trov_test::cpix_key_server_t* mod_quillon_dash_playback::key_server_ = nullptr;

TEST_F(mod_quillon_dash_playback, players_play_switch_and_show_subtitles)
{
  char const vtt[] = "text/vtt";
  char const mp4[] = "application/mp4";
  play_case_t const cases[] = {
    { "dash.js, number template, side-car WebVTT", player_kind_t::dash, "number", "en", vtt, false },
    { "dash.js, time template, stpp", player_kind_t::dash, "time", "fr", mp4, false },
    { "dash.js, number template, wvtt segments", player_kind_t::dash, "number", "en", mp4, false },
    { "shaka, number template, stpp", player_kind_t::shaka, "number", "fr", mp4, false },
    { "shaka, time template, side-car WebVTT", player_kind_t::shaka, "time", "en", vtt, false },
    { "shaka, time template, wvtt segments", player_kind_t::shaka, "time", "en", mp4, false },
  };
  for(play_case_t const& c : cases)
    expect_plays(c);
}

TEST_F(mod_quillon_dash_playback, players_decrypt_through_clearkey)
{
  play_case_t const cases[] = {
    { "dash.js, cenc, keys in the server manifest", player_kind_t::dash, "cenc", "", "", true },
    { "dash.js, cbcs, keys in a CPIX file", player_kind_t::dash, "cbcs", "", "", true },
    { "shaka, cenc, keys in the server manifest", player_kind_t::shaka, "cenc", "", "", true },
    { "shaka, cbcs, keys in a CPIX file", player_kind_t::shaka, "cbcs", "", "", true },
    { "shaka, cenc, keys from a key server", player_kind_t::shaka, "served", "", "", true },
    { "dash.js, cbcs, a CPIX document that lists ClearKey alone", player_kind_t::dash,
      "listed_cbcs", "", "", true },
    { "dash.js, cenc, a CPIX document that lists the DASH-IF ClearKey id alone",
      player_kind_t::dash, "listed_cenc", "", "", true },
    { "shaka, cbcs, a CPIX document that lists ClearKey alone", player_kind_t::shaka,
      "listed_cbcs", "", "", true },
  };
  for(play_case_t const& c : cases)
    expect_plays(c);
}

// The HLS master of the same presentation with cbcs fMP4 segments: the
// playlists name the key id and method, and shaka-player, handed the key,
// decrypts through ClearKey.
TEST_F(mod_quillon_dash_playback, shaka_plays_cbcs_fmp4_hls_through_clearkey)
{
  std::string const master_path = "/vod/hls_cbcs.ism/hls_cbcs.m3u8";
  http_answer_t const master = http_request(httpd_->url(master_path));
  ASSERT_EQ(master.status, 200) << master.body << httpd_->error_log();
  // The first variant: the first line that is no tag.
  std::size_t const uri = master.body.find("\nhls_cbcs-");
  ASSERT_NE(uri, std::string::npos) << master.body;
  std::string const media_name =
    master.body.substr(uri + 1, master.body.find('\n', uri + 1) - uri - 1);
  http_answer_t const media = http_request(httpd_->url("/vod/hls_cbcs.ism/" + media_name));
  ASSERT_EQ(media.status, 200) << media.body << httpd_->error_log();
  EXPECT_NE(media.body.find("#EXT-X-MAP:URI="), std::string::npos) << media.body;
  EXPECT_NE(media.body.find("hls/"), std::string::npos) << media.body;
  EXPECT_NE(media.body.find(".m4s"), std::string::npos) << media.body;
  EXPECT_NE(media.body.find("METHOD=SAMPLE-AES,"), std::string::npos) << media.body;
  EXPECT_NE(lower_case(media.body).find(std::string("keyid=0x") + kid_hex), std::string::npos)
    << media.body;

  play_options_t options;
  options.target_seconds = 10;
  options.timeout_seconds = 45;
  options.clear_keys = std::string(kid_hex) + ":" + key_hex;
  play_result_t const r =
    play_in_browser(*httpd_, httpd_->url(master_path), player_kind_t::shaka, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .media_time_at_least(10)
                            .not_live()
                            .no_failed_requests()
                            .no_off_origin_requests()))
    << httpd_->error_log();
}

} // namespace
