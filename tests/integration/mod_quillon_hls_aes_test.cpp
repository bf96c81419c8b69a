// HLS with AES-128 from the module over the real core, checked by outside
// peers only: a stored presentation (two H.264 renditions with the same
// keyframes and AAC, made by ffmpeg, 12 s, behind a server manifest) whose
// manifest gives a content key for HLS and the key's URL on the same
// httpd, and the same presentation in the clear.
// - the playlists announce the key (#EXT-X-KEY in media playlists,
//   #EXT-X-SESSION-KEY in the master) and m3u8-parser reads them;
// - ffmpeg fetches the key itself and decodes every rendition to the same
//   frames as the clear presentation and the source files;
// - hls.js in headless Chromium plays the master playlist;
// - raw segments decrypt with OpenSSL (AES-128-CBC, PKCS#7, the tag's IV
//   or the media sequence number) to transport streams that ffprobe reads;
// - the refusals: HLS switched off; a key id without its content key (in
//   the manifest's hls or iss group, or in a CPIX document beside it) is
//   refused by the first answer that would announce it, master playlist or
//   Smooth manifest, and by the media playlist, segment and fragment too,
//   with 400, the fault of the manifest, naming the key id;
// - the same presentation keyed by a CPIX document beside the manifest;
// - the manifests and the key documents beside the media are never handed
//   out as files, below the document root or behind an Alias.
// A content key never appears in an error log or an answer other than
// the key file.

#include "core/mp4_types.h"
#include "core/mp4_util.h"

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using trov_test::parse_json;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::expected_playback_t;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::player_kind_t;
using trov_test::run_capturing;
using trov_test::starts_with;
using trov_test::played_as;

std::string const tools = QUILLON_TEST_TOOLS_DIR;

// The key of every protected manifest here, as the manifest writes it and
// as the key file serves it.
char const key_id_hex[] = "102030405060708090A0B0C0D0E0F001";
char const key_id_uuid[] = "10203040-5060-7080-90a0-b0c0d0e0f001";
char const content_key_hex[] = "3C4D5E6F708192A3B4C5D6E7F8091A2B";
char const content_key_base64[] = "PE1eb3CBkqO0xdbn+AkaKw==";
char const key_iv_hex[] = "F00DF00DF00DF00D0123456789ABCDEF";
trov::uint128_t const key_iv(0xF00DF00DF00DF00Dull, 0x0123456789ABCDEFull);

std::string bytes_of_hex_text(std::string const& hex)
{
  std::vector<uint8_t> const bytes = trov_test::bytes_of_hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string lower(std::string text)
{
  for(char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> lines_of(std::string const& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    if(!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The attributes of an attribute-list line ("#TAG:A=1,B="x,y""), quotes
// removed.
std::map<std::string, std::string> attributes(std::string const& line)
{
  std::map<std::string, std::string> result;
  std::size_t at = line.find(':');
  while(at != std::string::npos && at + 1 < line.size())
  {
    ++at;
    std::size_t const equals = line.find('=', at);
    if(equals == std::string::npos)
      break;
    std::string const name = line.substr(at, equals - at);
    std::size_t end;
    if(equals + 1 < line.size() && line[equals + 1] == '"')
    {
      std::size_t const close = line.find('"', equals + 2);
      result[name] = line.substr(equals + 2, close - equals - 2);
      end = close == std::string::npos ? close : line.find(',', close);
    }
    else
    {
      end = line.find(',', equals);
      result[name] = line.substr(equals + 1, end == std::string::npos
                                               ? std::string::npos
                                               : end - equals - 1);
    }
    at = end;
  }
  return result;
}

// The lines of a playlist that start with `tag`.
std::vector<std::string> tag_lines(std::string const& playlist, std::string const& tag)
{
  std::vector<std::string> found;
  for(std::string const& line : lines_of(playlist))
    if(starts_with(line, tag))
      found.push_back(line);
  return found;
}

// One segment of a media playlist: its URI, its media sequence number and
// the key tag in force for it.
struct segment_t
{
  std::string uri;
  uint64_t sequence = 0;
  std::string key_line;
};

std::vector<segment_t> segments_of(std::string const& playlist)
{
  std::vector<segment_t> segments;
  uint64_t sequence = 0;
  std::string key_line;
  for(std::string const& line : lines_of(playlist))
  {
    if(starts_with(line, "#EXT-X-MEDIA-SEQUENCE:"))
      sequence = std::stoull(line.substr(22));
    else if(starts_with(line, "#EXT-X-KEY:"))
      key_line = line;
    else if(!line.empty() && line[0] != '#')
      segments.push_back({ line, sequence++, key_line });
  }
  return segments;
}

// The URIs of a master playlist's variant streams and, unless
// `variants_only`, of its renditions, in the master's order.
std::vector<std::string> media_playlists_of(std::string const& master,
                                            bool variants_only = false)
{
  std::vector<std::string> uris;
  bool next_is_uri = false;
  for(std::string const& line : lines_of(master))
  {
    if(next_is_uri && !line.empty() && line[0] != '#')
    {
      uris.push_back(line);
      next_is_uri = false;
    }
    else if(starts_with(line, "#EXT-X-STREAM-INF:"))
      next_is_uri = true;
    else if(!variants_only && starts_with(line, "#EXT-X-MEDIA:"))
    {
      std::map<std::string, std::string> const a = attributes(line);
      if(a.count("URI") != 0)
        uris.push_back(a.at("URI"));
    }
  }
  return uris;
}

// The path of the first video fragment of a Smooth manifest, relative to
// the manifest: its first bitrate and the start of its first chunk.
std::string first_video_fragment(std::string const& manifest)
{
  std::size_t const video = manifest.find("Type=\"video\"");
  if(video == std::string::npos)
    return std::string();
  std::string const rest = manifest.substr(video);
  std::smatch bitrate;
  std::smatch chunk;
  if(!std::regex_search(rest, bitrate, std::regex("Bitrate=\"([0-9]+)\"")) ||
     !std::regex_search(rest, chunk, std::regex("<c [^>]*>")))
    return std::string();
  std::smatch start;
  std::string const c = chunk.str(0);
  std::string const t =
    std::regex_search(c, start, std::regex(" t=\"([0-9]+)\"")) ? start.str(1) : "0";
  return "QualityLevels(" + bitrate.str(1) + ")/Fragments(video=" + t + ")";
}

// The IV text of a 64-bit media sequence number, as a 128-bit big-endian
// value.
std::string sequence_iv(uint64_t n)
{
  char text[33];
  std::snprintf(text, sizeof text, "%016x%016llx", 0u, static_cast<unsigned long long>(n));
  return text;
}

// The decoded frames of every stream of an input, by stream index: the
// md5 column of ffmpeg's framemd5 lines, without the timestamps, which
// differ between a transport stream and an MP4. Strict: a decoding error
// stops ffmpeg, and the lines stop there.
using trov_test::decoded_frames;
using trov_test::stream_frames_t;

class mod_quillon_hls_aes : public trov_test::module_suite_t<mod_quillon_hls_aes>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-hls-aes", 12, 600, 200))
      return;
    // What an operator's server has: the packaged configuration, and the
    // media folder also reached through an Alias.
    httpd_->add_config("Include \"" + trov_test::packaged_config_file() + "\"");
    httpd_->add_config("Alias /aliased \"" + httpd_->document_root() + "/vod\"");
    httpd_->add_config("<Location /aliased>\n  KvxHandleIsm On\n</Location>");
    started_ = httpd_->start();
    if(!started_)
    {
      error_ = httpd_->last_error();
      return;
    }
    // The key URL names the port the server got, so the documents that
    // carry it are written now; the module reads a manifest per request.
    key_url_ = httpd_->url("/keys/k1.key");
    httpd_->write_document("keys/k1.key", bytes_of_hex_text(content_key_hex));
    httpd_->write_document("vod/clear.ism", manifest(""));
    httpd_->write_document("vod/aes.ism", manifest(aes_head(true, "")));
    httpd_->write_document(
      "vod/aes_iv.ism",
      manifest(aes_head(true, std::string("<meta name=\"key_iv\" content=\"") +
                                key_iv_hex + "\"/>")));
    httpd_->write_document(
      "vod/hls_off.ism",
      manifest("<meta name=\"hls_playout\" content=\"false\"/>" + key_group(true, "")));
    httpd_->write_document("vod/no_cek.ism", manifest(aes_head(false, "")));
    // The same fault spelt as a key pair with an empty content key.
    httpd_->write_document(
      "vod/no_cek_pair.ism",
      manifest("<meta name=\"hls_playout\" content=\"aes\"/><paramGroup id=\"hls\">"
               "<meta name=\"key\" content=\"" + std::string(key_id_hex) + ":\"/>"
               "<meta name=\"license_server_url\" content=\"" + key_url_ + "\"/>"
               "</paramGroup>"));
    // Groups without what their key tags need: Conax an IV, Flash Access
    // its system data.
    httpd_->write_document("vod/conax_no_iv.ism",
                           manifest("<meta name=\"hls_playout\" content=\"conax\"/>" +
                                    key_group(true, "", "conax")));
    httpd_->write_document("vod/faxs_no_data.ism",
                           manifest("<meta name=\"hls_playout\" content=\"faxs\"/>" +
                                    key_group(true, "", "hds")));
    // A document whose DRM system names no system id.
    std::string broken = cpix_document();
    std::size_t const system_id = broken.find("systemId=");
    if(system_id != std::string::npos)
      broken.replace(system_id, 8, "systemIx");
    httpd_->write_document("vod/broken.cpix", broken);
    httpd_->write_document("vod/cpix_broken.ism",
                           manifest("<meta name=\"hls_cpix\" content=\"broken.cpix\"/>"));
    // A document whose DRM system is of a key it does not hold.
    std::string orphan = cpix_document();
    std::string const system_of = "<cpix:DRMSystem kid=\"";
    std::size_t const system_kid = orphan.find(system_of);
    if(system_kid != std::string::npos)
      orphan.replace(system_kid + system_of.size(), 8, "ffffffff");
    httpd_->write_document("vod/orphan.cpix", orphan);
    httpd_->write_document("vod/cpix_orphan.ism",
                           manifest("<meta name=\"hls_cpix\" content=\"orphan.cpix\"/>"));
    // A Flash Access system whose PSSH holds an amet box too short for its
    // key-id count, read for the F4M's inline DRM data.
    std::string bad_amet = cpix_document();
    std::size_t const systems_end = bad_amet.find("</cpix:DRMSystemList>");
    if(systems_end != std::string::npos)
      bad_amet.insert(systems_end,
                      std::string("<cpix:DRMSystem kid=\"") + key_id_uuid +
                        "\" systemId=\"f239e769-efa3-4850-9c16-a903c6932efb\">"
                        "<cpix:PSSH>AAAALHBzc2gAAAAA8jnnae+jSFCcFqkDxpMu+wAAAAwAAAAMYW1ldAAAAAA="
                        "</cpix:PSSH><cpix:HDSSignalingData/></cpix:DRMSystem>");
    httpd_->write_document("vod/bad_amet.cpix", bad_amet);
    httpd_->write_document("vod/bad_amet.ism",
                           manifest("<meta name=\"hds_cpix\" content=\"bad_amet.cpix\"/>"
                                    "<meta name=\"hds_inline_drm\" content=\"true\"/>"));
    httpd_->write_document("vod/iss.ism", manifest(key_group(true, "", "iss")));
    httpd_->write_document("vod/iss_no_cek.ism", manifest(key_group(false, "", "iss")));
    httpd_->write_document("vod/no_cek.cpix",
                           trov_test::hls_aes_cpix_document(key_id_uuid, "", key_url_));
    httpd_->write_document("vod/cpix_no_cek.ism",
                           manifest("<meta name=\"cpix\" content=\"no_cek.cpix\"/>"));
    httpd_->write_document("vod/keys.cpix", cpix_document());
    httpd_->write_document("vod/k1.key", bytes_of_hex_text(content_key_hex));
    httpd_->write_document("vod/cpix.ism",
                           manifest("<meta name=\"hls_cpix\" content=\"keys.cpix\"/>"));
  }

  void TearDown() override
  {
    module_suite_t::TearDown();
    if(!running())
      return;
    expect_no_content_key(httpd_->error_log());
  }

  static std::string key_group(bool with_content_key, std::string const& more,
                               std::string const& drm_type = "hls")
  {
    std::string group = "<paramGroup id=\"" + drm_type + "\">" +
                        "<meta name=\"key_id\" content=\"" + key_id_hex + "\"/>";
    if(with_content_key)
      group += std::string("<meta name=\"content_key\" content=\"") + content_key_hex + "\"/>";
    return group + "<meta name=\"license_server_url\" content=\"" + key_url_ + "\"/>" +
           more + "</paramGroup>";
  }

  static std::string aes_head(bool with_content_key, std::string const& more)
  {
    return "<meta name=\"hls_playout\" content=\"aes\"/>" + key_group(with_content_key, more);
  }

  static std::string manifest(std::string const& head) { return rendition_manifest(head); }

  // A key server's answer: the content key and the AES-128 system with
  // its key tag for media playlists.
  static std::string cpix_document()
  {
    return trov_test::hls_aes_cpix_document(key_id_uuid, content_key_base64, key_url_);
  }

  static void expect_no_content_key(std::string const& text)
  {
    for(std::string const& secret :
        { std::string(content_key_hex), lower(content_key_hex),
          std::string(content_key_base64), bytes_of_hex_text(content_key_hex) })
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }

  static std::string url(std::string const& path) { return httpd_->url(path); }

  // A playlist that must be there.
  static std::string playlist(std::string const& path)
  {
    http_answer_t const answer = http_request(url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body << "\n"
                                  << httpd_->error_log();
    if(answer.status == 200)
    {
      EXPECT_EQ(answer.header("content-type"), "application/vnd.apple.mpegurl") << path;
    }
    expect_no_content_key(answer.body);
    return answer.body;
  }

  static std::string folder_of(std::string const& path)
  {
    return path.substr(0, path.rfind('/') + 1);
  }

  // What m3u8-parser reads from a playlist text; it must not warn.
  static ptree parsed(std::string const& text)
  {
    std::string const file = media_->write_file("playlist.m3u8", text);
    ptree const result = parse_json(trov_test::run_command(
      "node '" + tools + "/m3u8_parse.mjs' '" + file + "'"));
    EXPECT_EQ(result.get_child("warnings").size(), 0u) << text;
    return result.get_child("manifest");
  }

  static bool node_parser_available()
  {
    return trov_test::run_quietly("node --version") &&
           trov_test::run_quietly("test -f '" + tools +
                                   "/node_modules/m3u8-parser/package.json'");
  }

  // The decoded frames of each media playlist of a master playlist, in
  // the master's order.
  static std::vector<stream_frames_t> decoded_renditions(std::string const& master_path)
  {
    std::vector<stream_frames_t> decoded;
    std::string const master = playlist(master_path);
    for(std::string const& uri : media_playlists_of(master))
      decoded.push_back(
        decoded_frames(url(folder_of(master_path) + uri), "-allowed_extensions ALL"));
    return decoded;
  }

  static std::string key_url_;
};

std::string mod_quillon_hls_aes::key_url_;

std::string const clear_master = "/vod/clear.ism/clear.m3u8";
std::string const aes_master = "/vod/aes.ism/aes.m3u8";
std::string const aes_iv_master = "/vod/aes_iv.ism/aes_iv.m3u8";
std::string const cpix_master = "/vod/cpix.ism/cpix.m3u8";

TEST_F(mod_quillon_hls_aes, playlists_announce_the_key)
{
  struct case_t
  {
    std::string master_path;
    // The IV given with the key, which every key tag carries counted on by
    // the segment's media sequence number; empty: none, so that players
    // use the media sequence number.
    std::string iv;
    // Whether the master repeats the key: keys of the manifest do; a CPIX
    // document that gives signalling for media playlists only does not.
    bool session_key;
  };
  case_t const cases[] = { { aes_master, "", true },
                           { aes_iv_master, key_iv_hex, true },
                           { cpix_master, "", false } };
  bool const with_parser = node_parser_available();
  if(!with_parser)
    trov_test::note_missing_peer("m3u8-parser is not installed (run scripts/setup-node-tools)");

  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.master_path);
    std::string const master = playlist(c.master_path);
    std::vector<std::string> const session_keys = tag_lines(master, "#EXT-X-SESSION-KEY:");
    ASSERT_EQ(session_keys.size(), c.session_key ? 1u : 0u) << master;
    if(c.session_key)
    {
      std::map<std::string, std::string> const session = attributes(session_keys[0]);
      EXPECT_EQ(session.count("METHOD") ? session.at("METHOD") : "", "AES-128") << master;
      EXPECT_EQ(session.count("URI") ? session.at("URI") : "", key_url_) << master;
      // A session key never carries an IV: each media playlist gives its own.
      EXPECT_EQ(session.count("IV"), 0u) << master;
    }
    EXPECT_EQ(tag_lines(master, "#EXT-X-KEY:").size(), 0u) << master;
    if(with_parser)
      parsed(master);

    std::vector<std::string> const uris = media_playlists_of(master);
    ASSERT_GE(uris.size(), 2u) << master;
    for(std::string const& uri : uris)
    {
      SCOPED_TRACE(uri);
      std::string const media = playlist(folder_of(c.master_path) + uri);
      std::vector<segment_t> const segments = segments_of(media);
      ASSERT_GE(segments.size(), 2u) << media;
      for(segment_t const& segment : segments)
      {
        std::map<std::string, std::string> const key = attributes(segment.key_line);
        EXPECT_EQ(key.count("METHOD") ? key.at("METHOD") : "", "AES-128") << media;
        EXPECT_EQ(key.count("URI") ? key.at("URI") : "", key_url_) << media;
        std::string const iv =
          c.iv.empty() ? std::string()
                       : "0x" + trov::uint128_to_hex(trov::uint128_t(
                                  key_iv.high_, key_iv.low_ + segment.sequence));
        EXPECT_EQ(key.count("IV") ? key.at("IV") : "", iv) << media;
      }
      if(!with_parser)
        continue;
      // A player's parser puts the key on every segment.
      ptree const m = parsed(media);
      for(auto const& s : m.get_child("segments"))
      {
        EXPECT_EQ(s.second.get<std::string>("key.method", ""), "AES-128") << media;
        EXPECT_EQ(s.second.get<std::string>("key.uri", ""), key_url_) << media;
        EXPECT_EQ(s.second.count("key") != 0 && s.second.get_child("key").count("iv") != 0,
                  !c.iv.empty())
          << media;
      }
    }
  }
}

TEST_F(mod_quillon_hls_aes, ffmpeg_decrypts_the_same_frames_as_the_clear_presentation)
{
  std::vector<stream_frames_t> const clear = decoded_renditions(clear_master);
  ASSERT_GE(clear.size(), 2u);
  for(stream_frames_t const& rendition : clear)
  {
    ASSERT_FALSE(rendition.empty());
    // 12 s of 25 frames a second, or of 1024-sample AAC frames at 48 kHz.
    for(auto const& stream : rendition)
      EXPECT_GE(stream.second.size(), 280u) << "stream " << stream.first;
  }

  auto const expect_clear_frames = [&](std::string const& master_path) {
    SCOPED_TRACE(master_path);
    std::vector<stream_frames_t> const encrypted = decoded_renditions(master_path);
    ASSERT_EQ(encrypted.size(), clear.size());
    for(std::size_t i = 0; i != clear.size(); ++i)
      EXPECT_TRUE(encrypted[i] == clear[i]) << "media playlist " << i;
  };
  for(std::string const& master_path : { cpix_master, aes_master, aes_iv_master })
    expect_clear_frames(master_path);

  // The clear renditions are the source pictures themselves.
  for(char const* source : { "video_640.mp4", "video_320.mp4" })
  {
    SCOPED_TRACE(source);
    stream_frames_t const frames = decoded_frames(media_->path() + "/" + source, "");
    ASSERT_EQ(frames.size(), 1u);
    std::vector<std::string> const& pictures = frames.begin()->second;
    ASSERT_GE(pictures.size(), 300u);
    bool found = false;
    for(stream_frames_t const& rendition : clear)
      for(auto const& stream : rendition)
        found = found || stream.second == pictures;
    EXPECT_TRUE(found) << "no rendition decodes to the frames of " << source;
  }
}

TEST_F(mod_quillon_hls_aes, raw_segments_decrypt_with_openssl)
{
  struct case_t
  {
    std::string master_path;
    bool iv_in_tag;
  };
  case_t const cases[] = { { aes_master, false }, { aes_iv_master, true }, { cpix_master, false } };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.master_path);
    std::string const master = playlist(c.master_path);
    std::vector<std::string> const uris = media_playlists_of(master, true);
    ASSERT_FALSE(uris.empty()) << master;
    std::string const media_path = folder_of(c.master_path) + uris.front();
    std::vector<segment_t> const segments = segments_of(playlist(media_path));
    ASSERT_GE(segments.size(), 2u);
    // The first two: one IV each.
    for(std::size_t i = 0; i != 2; ++i)
    {
      segment_t const& segment = segments[i];
      SCOPED_TRACE(segment.uri);
      http_answer_t const raw = http_request(url(folder_of(media_path) + segment.uri));
      ASSERT_EQ(raw.status, 200) << httpd_->error_log();
      ASSERT_FALSE(raw.body.empty());
      // Whole-segment encryption: whole AES blocks, and not a transport
      // stream any more.
      EXPECT_EQ(raw.body.size() % 16, 0u);
      EXPECT_FALSE(raw.body.size() % 188 == 0 && raw.body[0] == 0x47 &&
                   raw.body[188] == 0x47);

      std::map<std::string, std::string> const key = attributes(segment.key_line);
      std::string iv = sequence_iv(segment.sequence);
      if(c.iv_in_tag)
      {
        ASSERT_EQ(key.count("IV"), 1u) << segment.key_line;
        iv = key.at("IV").substr(2);
      }
      std::string const encrypted = media_->write_file("segment.enc", raw.body);
      std::string const clear = media_->path() + "/segment.ts";
      std::string output;
      ASSERT_TRUE(run_capturing("openssl enc -d -aes-128-cbc -K " +
                                  std::string(content_key_hex) + " -iv " + iv + " -in " +
                                  encrypted + " -out " + clear,
                                output))
        << output;
      std::string const ts = trov_test::read_text_file(clear);
      ASSERT_GE(ts.size(), 188u);
      EXPECT_EQ(ts.size() % 188, 0u);
      // Padding of 1 to 16 bytes came off.
      EXPECT_GE(raw.body.size() - ts.size(), 1u);
      EXPECT_LE(raw.body.size() - ts.size(), 16u);
      EXPECT_EQ(ts[0], 0x47);

      ASSERT_TRUE(run_capturing("ffprobe -v error -show_entries stream=codec_name"
                                " -of csv=p=0 " + clear,
                                output))
        << output;
      EXPECT_NE(output.find("h264"), std::string::npos) << output;
    }
  }
}

TEST_F(mod_quillon_hls_aes, hlsjs_plays_aes_128_segments)
{
  QUILLON_REQUIRE_PLAYER();
  ASSERT_FALSE(playlist(aes_master).empty());
  play_options_t options;
  options.target_seconds = 8;
  play_result_t const r =
    play_in_browser(*httpd_, url(aes_master), player_kind_t::hls, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .media_time_at_least(8)
                            .no_failed_requests()
                            .no_off_origin_requests()))
    << httpd_->error_log();
  EXPECT_EQ(r.levels.size(), 2u) << r;
}

TEST_F(mod_quillon_hls_aes, refusals)
{
  // HLS switched off: every HLS request is forbidden, keys or not.
  http_answer_t const off = http_request(url("/vod/hls_off.ism/hls_off.m3u8"));
  EXPECT_EQ(off.status, 403) << off.body;
  expect_no_content_key(off.body);
}

// A key id without its content key can encrypt nothing: the first answer
// that would announce the key refuses, and so do the later requests of a
// player that never saw that answer. The manifest (or the document beside
// it) is at fault, not the request: 400, naming the key id and nothing
// more. With the key present the same requests succeed.
TEST_F(mod_quillon_hls_aes, a_key_id_without_its_content_key_is_refused_where_first_known)
{
  // The requests of every presentation, from the clear one over the same
  // media: the names of media playlists and segments start with the
  // manifest's.
  std::string const clear_media = media_playlists_of(playlist(clear_master), true).front();
  std::vector<segment_t> const segments = segments_of(playlist("/vod/clear.ism/" + clear_media));
  ASSERT_FALSE(segments.empty());
  auto const renamed = [](std::string const& uri, std::string const& name) {
    return starts_with(uri, "clear") ? name + uri.substr(5) : uri;
  };
  http_answer_t const clear_smooth = http_request(url("/vod/clear.ism/Manifest"));
  ASSERT_EQ(clear_smooth.status, 200) << clear_smooth.body;
  std::string const fragment = first_video_fragment(clear_smooth.body);
  ASSERT_FALSE(fragment.empty()) << clear_smooth.body;

  struct case_t
  {
    std::string name;
    bool hls;
    bool smooth;
    int status;
    // The key id as the log names it: the hex as written, in a PlayReady
    // group too (only PlayReady's own fields swap it to GUID order).
    std::string kid;
  };
  std::string const kid = "KID 10203040-5060-7080-90A0-B0C0D0E0F001";
  case_t const cases[] = {
    { "no_cek", true, false, 400, kid },
    { "no_cek_pair", true, false, 400, kid },
    { "cpix_no_cek", true, true, 400, kid },
    { "iss_no_cek", false, true, 400, kid },
    { "aes", true, false, 200, "" },
    { "iss", false, true, 200, "" },
  };
  for(case_t const& c : cases)
  {
    std::string const base = "/vod/" + c.name + ".ism/";
    std::vector<std::string> paths;
    if(c.hls)
      paths = { base + c.name + ".m3u8", base + renamed(clear_media, c.name),
                base + renamed(segments.front().uri, c.name) };
    if(c.smooth)
    {
      paths.push_back(base + "Manifest");
      paths.push_back(base + fragment);
    }
    for(std::string const& path : paths)
    {
      SCOPED_TRACE(path);
      std::size_t const logged = httpd_->error_log().size();
      http_answer_t const answer = http_request(url(path));
      EXPECT_EQ(answer.status, c.status) << answer.body << "\n" << httpd_->error_log();
      expect_no_content_key(answer.body);
      if(c.status == 200)
        continue;
      // The log says which key it lacks, by key id.
      std::string const log = httpd_->error_log().substr(logged);
      EXPECT_NE(log.find(c.kid), std::string::npos) << log;
    }
  }
  // A Smooth manifest with its key announces the protection.
  http_answer_t const keyed = http_request(url("/vod/iss.ism/Manifest"));
  EXPECT_NE(keyed.body.find("<Protection>"), std::string::npos) << keyed.body;
}

// A DRM group that lacks what its HLS key tags need (a Conax group its
// IV, a Flash Access group its system data) can announce no key, and a
// CPIX document beside the manifest that does not read gives none: the
// manifest or the document is at fault, 400 on the playlists and segments
// alike, the log saying what is missing (415 for Flash Access data that
// does not read, as for other damaged data); never an internal error.
TEST_F(mod_quillon_hls_aes, a_group_or_document_without_what_key_tags_need_is_refused_as_its_fault)
{
  std::string const clear_media = media_playlists_of(playlist(clear_master), true).front();
  std::vector<segment_t> const segments = segments_of(playlist("/vod/clear.ism/" + clear_media));
  ASSERT_FALSE(segments.empty());
  std::string const cases[][2] = {
    {"conax_no_iv", "The conax DRM group gives no key_iv"},
    {"faxs_no_data", "No PSSH available for system ID F239E769-EFA3-4850-9C16-A903C6932EFB"},
    {"cpix_broken",
     "CPIX document broken.cpix: missing systemId attribute in DRMSystem element"},
    {"cpix_orphan", "No content key found for kid FFFFFFFF-"},
  };
  // The Flash Access data of the document that does not read: bad data.
  {
    std::size_t const logged = httpd_->error_log().size();
    http_answer_t const answer = http_request(url("/vod/bad_amet.ism/bad_amet.f4m"));
    EXPECT_EQ(answer.status, 415) << answer.body;
    expect_no_content_key(answer.body);
    std::string const log = httpd_->error_log().substr(logged);
    EXPECT_NE(log.find("Invalid amet box"), std::string::npos) << log;
  }
  for(auto const& [name, missing] : cases)
  {
    std::string const base = "/vod/" + name + ".ism/";
    for(std::string const& path :
        {base + name + ".m3u8", base + name + clear_media.substr(5),
         base + name + segments.front().uri.substr(5)})
    {
      SCOPED_TRACE(path);
      std::size_t const logged = httpd_->error_log().size();
      http_answer_t const answer = http_request(url(path));
      EXPECT_EQ(answer.status, 400) << answer.body;
      expect_no_content_key(answer.body);
      std::string const log = httpd_->error_log().substr(logged);
      EXPECT_NE(log.find(missing), std::string::npos) << log;
    }
  }
}

// The server manifests and key documents sit beside the media; the
// packaged configuration and the module keep them from being served.
TEST_F(mod_quillon_hls_aes, manifests_and_key_documents_are_not_served_as_files)
{
  struct row_t
  {
    std::string path;
    std::string options;
  };
  std::vector<row_t> rows;
  for(std::string const folder : { "/vod/", "/aliased/" })
  {
    for(char const* name : { "aes.ism", "aes_iv.ism", "cpix.ism", "keys.cpix", "k1.key" })
    {
      rows.push_back({ folder + name, "" });
      rows.push_back({ folder + name, "-H 'Range: bytes=0-99'" });
      rows.push_back({ folder + name, "-I" });
    }
    rows.push_back({ folder + "aes.ism/", "" });
  }
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path + " " + row.options);
    http_answer_t const answer = http_request(url(row.path), row.options);
    EXPECT_EQ(answer.status, 403) << answer.body;
    expect_no_content_key(answer.body);
    EXPECT_EQ(answer.body.find("<smil"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("ContentKey"), std::string::npos) << answer.body;
  }
  // A key document with a path below it is no way around.
  for(std::string const path : { "/vod/keys.cpix/aes.m3u8", "/vod/k1.key/x.ts" })
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(url(path));
    EXPECT_GE(answer.status, 400) << answer.body;
    expect_no_content_key(answer.body);
  }
  // The manifest asked for itself says why it is not answered.
  http_answer_t const manifest = http_request(url("/vod/aes.ism"));
  EXPECT_EQ(manifest.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(manifest.body, "No virtual path specified\n");
}

// Behind an Alias the location packages like one below the document root.
TEST_F(mod_quillon_hls_aes, an_aliased_location_is_packaged)
{
  for(std::string const master_path : { "/aliased/clear.ism/clear.m3u8",
                                         "/aliased/aes.ism/aes.m3u8" })
  {
    SCOPED_TRACE(master_path);
    std::string const master = playlist(master_path);
    std::vector<std::string> const uris = media_playlists_of(master);
    ASSERT_GE(uris.size(), 2u) << master;
    std::vector<segment_t> const segments =
      segments_of(playlist(folder_of(master_path) + uris.front()));
    ASSERT_FALSE(segments.empty());
    http_answer_t const segment =
      http_request(url(folder_of(master_path) + segments.front().uri));
    EXPECT_EQ(segment.status, 200) << segment.body;
    EXPECT_EQ(segment.header("content-type"), "video/MP2T");
  }
}

} // namespace
