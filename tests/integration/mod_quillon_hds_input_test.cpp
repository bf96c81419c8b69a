// HDS presentations written by another packager (ffmpeg's hds muxer) as
// inputs of server manifests, read over HTTP from a second server: what the
// module serves of them as HLS, Smooth and progressive MP4 decodes, frame
// for frame, to the presentation's own FLV tags.

#include "module_suite.h"
#include "ingest_test_util.h"
#include "module_test_util.h"
#include "player_util.h"
#include "smooth_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::decoded_hashes;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

std::string manifest_of(std::string const& video, std::string const& audio)
{
  std::string body = "<smil><head><meta name=\"progressive_playout\" content=\"true\"/>"
                     "</head><body><switch>";
  if(!video.empty())
    body += "<video src=\"" + video + "\"/>";
  if(!audio.empty())
    body += "<audio src=\"" + audio + "\"/>";
  return body + "</switch></body></smil>";
}

// The FLV tags of the fragments of `folder` ("stream0Seg1-Frag1", ...) in
// order, behind an FLV file header: the presentation as ffmpeg's FLV reader
// sees it (no edit list: the AAC priming is a frame of its own).
std::string flv_of_fragments(std::string const& folder)
{
  std::string flv("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
  for(int k = 1;; ++k)
  {
    std::string const fragment =
      trov_test::read_text_file(folder + "/stream0Seg1-Frag" + std::to_string(k));
    if(fragment.empty())
      return flv;
    for(std::size_t at = 0; at + 8 <= fragment.size();)
    {
      uint32_t size = 0;
      for(std::size_t i = 0; i != 4; ++i)
        size = size << 8 | static_cast<unsigned char>(fragment[at + i]);
      if(size < 8)
        break;
      if(fragment.compare(at + 4, 4, "mdat") == 0)
        flv += fragment.substr(at + 8, size - 8);
      at += size;
    }
  }
}

std::string f4m_of(std::string const& bootstrap, std::string const& media)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\">\n"
         "<bootstrapInfo profile=\"named\" url=\"" + bootstrap + "\" id=\"b0\"/>\n"
         "<media bitrate=\"300\" url=\"" + media + "\" bootstrapInfoId=\"b0\"/>\n"
         "</manifest>\n";
}

class mod_quillon_hds_input : public trov_test::remote_suite_t<mod_quillon_hds_input>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hds-input");
    std::string const dir = media_->path();
    std::string output;
    // Two-second groups of pictures and fragments of (at least) two
    // seconds: each fragment starts with a key frame.
    bool const made =
      trov_test::make_pushed_media(dir + "/src.mp4", 8, output) &&
      run_capturing(ffmpeg + " -i " + dir + "/src.mp4 -c copy -f hds"
                      " -min_frag_duration 2000000 " + dir + "/hds",
                    output);
    if(!note_media(made, output))
      return;
    media_->write_file("hds.flv", flv_of_fragments(dir + "/hds"));
    if(!trov_test::httpd_available())
      return;
    remote_ = new trov_test::httpd_fixture_t;
    httpd_ = new trov_test::httpd_fixture_t;
    for(auto const& entry : std::filesystem::directory_iterator(dir + "/hds"))
    {
      std::string const name = entry.path().filename().string();
      std::string const bytes = trov_test::read_text_file(entry.path().string());
      remote_->write_document("media/hds/" + name, bytes);
      // The same presentation under answers that say how long they may be
      // kept: an hour, or not without asking again.
      remote_->write_document("media/kept/" + name, bytes);
      remote_->write_document("media/fresh/" + name, bytes);
      // Served without Cache-Control, long unchanged: as it is, and with
      // its bootstrap marked live (the live bit of the abst box's flags
      // byte, after its header, version and bootstrap version).
      remote_->write_document("media/old/" + name, bytes);
      std::string live = bytes;
      if(name == "stream0.abst" && live.size() > 16)
        live[16] = static_cast<char>(live[16] | 0x20);
      remote_->write_document("media/live/" + name, live);
      // The same presentation with its third fragment gone.
      if(name != "stream0Seg1-Frag3")
        remote_->write_document("media/gap/" + name, bytes);
    }
    for(char const* folder : {"/media/old", "/media/live"})
      for(auto const& entry :
          std::filesystem::directory_iterator(remote_->document_root() + folder))
        std::filesystem::last_write_time(
          entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    remote_->add_module("headers_module", "mod_headers.so");
    remote_->add_config("<Location /media/kept/>\n  Header set Cache-Control \"max-age=3600\"\n"
                        "</Location>\n<Location /media/fresh/>\n"
                        "  Header set Cache-Control \"no-cache\"\n</Location>");
    if(!start_remote())
      return;
    std::string const f4m = remote_->url("/media/hds/index.f4m");
    httpd_->write_document("vod/remote.ism", manifest_of(f4m, f4m));
    httpd_->write_document("vod/video.ism", manifest_of(f4m, ""));
    httpd_->write_document("vod/kept.ism", manifest_of(remote_->url("/media/kept/index.f4m"),
                                                       remote_->url("/media/kept/index.f4m")));
    for(char const* name : {"old", "live"})
      httpd_->write_document(std::string("vod/") + name + ".ism",
                             manifest_of(remote_->url(std::string("/media/") + name + "/index.f4m"),
                                         ""));
    httpd_->write_document("vod/fresh.ism",
                           manifest_of(remote_->url("/media/fresh/index.f4m"), ""));
    httpd_->write_document("vod/gap.ism",
                           manifest_of(remote_->url("/media/gap/index.f4m"), ""));
    write_refused_inputs();
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    // Statuses of the outputs' own, to show whose status a failed look-up
    // of the input answers.
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n"
                       "  TrovIssFragmentNotAvailable 410\n  TrovHlsFragmentMissing 504\n"
                       "  TrovHdsFragmentMissing 502\n  TrovHdsFragmentNotAvailable 412\n"
                       "</Location>");
    start_server();
  }

  // Manifests that name what they must not, or nothing to serve.
  static void write_refused_inputs()
  {
    std::string const dir = media_->path();
    remote_->write_document("media/bad/file.f4m",
                            f4m_of("../hds/stream0.abst", "file://" + dir + "/hds/stream0"));
    remote_->write_document("media/bad/bootstrap.f4m",
                            f4m_of("file://" + dir + "/hds/stream0.abst", "stream0"));
    remote_->write_document("media/bad/no-media.f4m",
                            "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\"/>");
    remote_->write_document("media/bad/root.f4m",
                            "<manifest xmlns=\"urn:other\"><media url=\"a\"/></manifest>");
    remote_->write_document("media/bad/no-bootstrap.f4m",
                            "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\">"
                            "<media url=\"stream0\" bootstrapInfoId=\"b9\"/></manifest>");
    httpd_->write_document("vod/bad/escape.f4m", f4m_of("../../secret.abst", "stream0"));
    httpd_->write_document("vod/bad/absolute.f4m",
                           f4m_of(dir + "/hds/stream0.abst", "stream0"));
    struct named_t
    {
      char const* name;
      std::string src;
    };
    std::vector<named_t> const inputs = {
      {"remote-file", remote_->url("/media/bad/file.f4m")},
      {"remote-bootstrap", remote_->url("/media/bad/bootstrap.f4m")},
      {"no-media", remote_->url("/media/bad/no-media.f4m")},
      {"root", remote_->url("/media/bad/root.f4m")},
      {"no-bootstrap", remote_->url("/media/bad/no-bootstrap.f4m")},
      {"escape", "bad/escape.f4m"},
      {"absolute", "bad/absolute.f4m"},
    };
    for(named_t const& input : inputs)
      httpd_->write_document(std::string("vod/") + input.name + ".ism",
                             manifest_of(input.src, ""));
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string source() { return media_->path() + "/src.mp4"; }
  static std::string flv() { return media_->path() + "/hds.flv"; }
  static std::string url(std::string const& path) { return httpd_->url(path); }

  // The remote server's access log lines ("GET <path> HTTP/1.1 <range>
  // <status>") once every fetch made so far is in it: httpd logs a request
  // after its answer, so a request of the test's own, made last, is waited
  // for; its lines are left out.
  static std::vector<std::string> remote_fetches()
  {
    static int markers = 0;
    std::string const marker = "/marker-" + std::to_string(++markers);
    http_request(remote_->url(marker));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(remote_->access_log().find(marker + " ") == std::string::npos &&
          std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> lines;
    std::istringstream log(remote_->access_log());
    for(std::string line; std::getline(log, line);)
      if(line.find("/marker-") == std::string::npos)
        lines.push_back(line);
    EXPECT_NE(remote_->access_log().find(marker + " "), std::string::npos);
    return lines;
  }

  // The paths that `later` (remote_fetches) fetched beyond `earlier`: a
  // document read whole may come as a first range and then the rest.
  static std::vector<std::string> added(std::vector<std::string> const& earlier,
                                        std::vector<std::string> const& later)
  {
    std::vector<std::string> paths;
    for(std::size_t i = earlier.size(); i < later.size(); ++i)
    {
      std::istringstream line(later[i]);
      std::string method, path;
      line >> method >> path;
      paths.push_back(path);
    }
    return paths;
  }

  // The segment URIs of the first media playlist of presentation `ism`.
  static std::vector<std::string> segments_of(std::string const& ism)
  {
    http_answer_t const master = http_request(url("/vod/" + ism + "/.m3u8"));
    EXPECT_EQ(master.status, 200) << master.body << httpd_->error_log();
    std::vector<std::string> const playlists = trov_test::uris_of(master.body);
    if(playlists.empty())
      return {};
    return trov_test::uris_of(http_request(url("/vod/" + ism + "/" + playlists.front())).body);
  }
};

// Against the presentation's own FLV tags; its pictures are the source's.
TEST_F(mod_quillon_hds_input, hls_and_progressive_answers_decode_to_the_presentation)
{
  std::vector<std::string> const video = decoded_hashes(flv(), "v:0");
  std::vector<std::string> const audio = decoded_hashes(flv(), "a:0");
  ASSERT_EQ(video, decoded_hashes(source(), "v:0"));
  ASSERT_EQ(video.size(), 200u);
  ASSERT_GT(audio.size(), 350u);
  for(char const* path : {"/vod/remote.ism/.m3u8", "/vod/remote.ism/remote.mp4"})
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(url(path));
    ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
    EXPECT_EQ(decoded_hashes(url(path), "v:0"), video) << httpd_->error_log();
    EXPECT_EQ(decoded_hashes(url(path), "a:0"), audio) << httpd_->error_log();
  }
}

// One Smooth fragment per HDS fragment; read in turn through their links,
// the fragments decode to the source's frames.
TEST_F(mod_quillon_hds_input, smooth_fragments_decode_to_the_source)
{
  http_answer_t const manifest = http_request(url("/vod/video.ism/Manifest"));
  ASSERT_EQ(manifest.status, 200) << manifest.body << httpd_->error_log();
  std::size_t const index = manifest.body.find("Type=\"video\"");
  ASSERT_NE(index, std::string::npos) << manifest.body;
  std::smatch stream;
  ASSERT_TRUE(std::regex_search(manifest.body, stream,
                                std::regex("<StreamIndex[^>]*Type=\"video\"[^>]*>")))
    << manifest.body;
  EXPECT_NE(stream.str().find("Chunks=\"4\""), std::string::npos) << stream.str();
  std::string const name = trov_test::xml_attribute(manifest.body, "Name", index);
  std::string const bitrate = trov_test::xml_attribute(manifest.body, "Bitrate", index);
  uint64_t const time = std::stoull(trov_test::xml_attribute(manifest.body, "t", index));
  std::string const ismv = media_->path() + "/video.ismv";
  std::string made;
  ASSERT_TRUE(run_capturing(ffmpeg + " -i " + source() + " -map 0:v -c copy -f ismv " + ismv,
                            made))
    << made;
  std::string const init = trov_test::ismv_init_segment(trov_test::read_text_file(ismv));
  ASSERT_FALSE(init.empty());
  trov_test::smooth_fragments_t const fragments =
    trov_test::fetch_smooth_fragments(url("/vod/video.ism"), name, bitrate, time, 10);
  ASSERT_EQ(fragments.error, "") << httpd_->error_log();
  EXPECT_EQ(fragments.links, 3);
  std::string const joined_file = media_->write_file("video.joined.mp4", init + fragments.bytes);
  EXPECT_EQ(decoded_hashes(joined_file, "0", "-ignore_editlist 1"),
            decoded_hashes(ismv, "0", "-ignore_editlist 1"));
}

// A fragment past the last one the bootstrap lists (not available: a live
// bootstrap may list it later), and one the bootstrap lists but the server
// lacks, answer the requesting output's statuses (here set by its
// directives), not a server fault.
TEST_F(mod_quillon_hds_input, failed_fragment_look_ups_answer_the_outputs_statuses)
{
  http_answer_t const manifest = http_request(url("/vod/video.ism/Manifest"));
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  std::size_t const index = manifest.body.find("Type=\"video\"");
  ASSERT_NE(index, std::string::npos) << manifest.body;
  std::string const name = trov_test::xml_attribute(manifest.body, "Name", index);
  std::string const bitrate = trov_test::xml_attribute(manifest.body, "Bitrate", index);
  http_answer_t const answer =
    http_request(url("/vod/video.ism/QualityLevels(" + bitrate + ")/Fragments(" + name +
                     "=900000000)"));
  EXPECT_EQ(answer.status, 410) << answer.body;

  http_answer_t const master = http_request(url("/vod/gap.ism/.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body << httpd_->error_log();
  std::vector<std::string> const uris = trov_test::uris_of(master.body);
  ASSERT_FALSE(uris.empty()) << master.body;
  http_answer_t const playlist = http_request(url("/vod/gap.ism/" + uris.front()));
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  std::vector<std::string> const segments = trov_test::uris_of(playlist.body);
  ASSERT_EQ(segments.size(), 4u) << playlist.body;
  EXPECT_EQ(http_request(url("/vod/gap.ism/" + segments[1])).status, 200);
  EXPECT_EQ(http_request(url("/vod/gap.ism/" + segments[2])).status, 504);

  // The HDS output of the same input: its third fragment is missing, the
  // one after the last not there yet, each answered with the HDS status.
  http_answer_t const f4m = http_request(url("/vod/gap.ism/gap.f4m"));
  ASSERT_EQ(f4m.status, 200) << f4m.body;
  std::string const media = trov_test::xml_attribute(f4m.body, "url", f4m.body.find("<media"));
  ASSERT_FALSE(media.empty()) << f4m.body;
  for(auto const& [n, status] : {std::pair(2, 200), std::pair(3, 502), std::pair(5, 412)})
  {
    http_answer_t const fragment =
      http_request(url("/vod/gap.ism/" + media + "Seg1-Frag" + std::to_string(n)));
    EXPECT_EQ(fragment.status, status) << n << " " << fragment.body;
  }
}

TEST_F(mod_quillon_hds_input, hlsjs_plays_the_hds_input)
{
  QUILLON_REQUIRE_PLAYER();
  trov_test::play_options_t options;
  options.target_seconds = 4;
  trov_test::play_result_t const r = trov_test::play_in_browser(
    *httpd_, url("/vod/remote.ism/.m3u8"), trov_test::player_kind_t::hls, options);
  EXPECT_TRUE(trov_test::played_as(
    r, trov_test::expected_playback_t().media_time_at_least(4).no_failed_requests()))
    << httpd_->error_log();
}

TEST_F(mod_quillon_hds_input, manifests_that_name_what_they_must_not_are_refused)
{
  struct row_t
  {
    char const* name;
    int status;
    char const* text;
  };
  for(row_t const& row :
      {row_t{"remote-file", 415, "Reference outside the manifest's location"},
       row_t{"remote-bootstrap", 415, "Reference outside the manifest's location"},
       row_t{"no-media", 404, "load_manifest: no media"},
       row_t{"root", 400, "Expected manifest as root element"},
       row_t{"no-bootstrap", 404, "bootstrap id b9 not found"},
       row_t{"escape", 415, "Reference outside the manifest's location"},
       row_t{"absolute", 415, "Reference outside the manifest's location"}})
  {
    SCOPED_TRACE(row.name);
    http_answer_t const answer =
      http_request(url("/vod/" + std::string(row.name) + ".ism/.m3u8"));
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(httpd_->error_log().find(row.text), std::string::npos) << httpd_->error_log();
  }
}


// A remote HDS input whose answers may be kept for an hour: once the first
// answers have read its manifest, bootstrap and last fragment, a playlist
// fetches nothing and a segment only its fragment (once per track).
TEST_F(mod_quillon_hds_input, after_the_first_answer_a_segment_fetches_only_its_fragments)
{
  std::vector<std::string> const before = remote_fetches();
  http_answer_t const master = http_request(url("/vod/kept.ism/.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body << httpd_->error_log();
  std::vector<std::string> const playlists = trov_test::uris_of(master.body);
  ASSERT_FALSE(playlists.empty()) << master.body;
  http_answer_t const playlist = http_request(url("/vod/kept.ism/" + playlists.front()));
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  std::vector<std::string> const segments = trov_test::uris_of(playlist.body);
  ASSERT_EQ(segments.size(), 4u) << playlist.body;
  ASSERT_EQ(http_request(url("/vod/kept.ism/" + segments[0])).status, 200);
  std::vector<std::string> const first = remote_fetches();
  std::vector<std::string> const read = added(before, first);
  for(char const* path : {"/media/kept/index.f4m", "/media/kept/stream0.abst",
                          "/media/kept/stream0Seg1-Frag4", "/media/kept/stream0Seg1-Frag1"})
    EXPECT_NE(std::find(read.begin(), read.end(), path), read.end())
      << path << " " << ::testing::PrintToString(read);

  EXPECT_EQ(http_request(url("/vod/kept.ism/" + playlists.front())).body, playlist.body);
  std::vector<std::string> const second = remote_fetches();
  EXPECT_EQ(added(first, second), std::vector<std::string>{});

  http_answer_t const segment = http_request(url("/vod/kept.ism/" + segments[2]));
  ASSERT_EQ(segment.status, 200) << segment.body << httpd_->error_log();
  // One answer for the fragment, whole, which both tracks read.
  EXPECT_EQ(added(second, remote_fetches()),
            std::vector<std::string>{"/media/kept/stream0Seg1-Frag3"});

  // What the kept records give is what reading afresh gives.
  std::vector<std::string> const afresh = segments_of("remote.ism");
  ASSERT_EQ(afresh.size(), 4u);
  EXPECT_EQ(decoded_hashes(url("/vod/kept.ism/" + segments[2]), "v:0"),
            decoded_hashes(url("/vod/remote.ism/" + afresh[2]), "v:0"));
}

// A remote manifest that may not be used without asking again: each answer
// reads it again (and the bootstrap) but, while its validator stays, not
// the last fragment; rewritten (a new ETag), it is read afresh.
TEST_F(mod_quillon_hds_input, a_changed_remote_manifest_is_read_afresh)
{
  std::string const path = remote_->document_root() + "/media/fresh/index.f4m";
  std::string const original = trov_test::read_text_file(path);
  std::regex const bitrate("(<media[^>]*bitrate=\")[0-9]+\"");
  ASSERT_TRUE(std::regex_search(original, bitrate)) << original;
  auto const video_bitrate = [this] {
    http_answer_t const manifest = http_request(url("/vod/fresh.ism/Manifest"));
    EXPECT_EQ(manifest.status, 200) << manifest.body << httpd_->error_log();
    std::size_t const video = manifest.body.find("Type=\"video\"");
    std::size_t const level = manifest.body.find("<QualityLevel", video);
    return trov_test::xml_attribute(manifest.body, "Bitrate", level);
  };
  std::vector<std::string> const start = remote_fetches();
  std::string const before = video_bitrate();
  ASSERT_FALSE(before.empty());
  ASSERT_NE(before, "77777000");
  std::vector<std::string> const first = remote_fetches();
  std::vector<std::string> const read = added(start, first);
  EXPECT_NE(std::find(read.begin(), read.end(), "/media/fresh/stream0Seg1-Frag4"), read.end())
    << ::testing::PrintToString(read);

  EXPECT_EQ(video_bitrate(), before);
  std::vector<std::string> const again = remote_fetches();
  std::vector<std::string> const asked = added(first, again);
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/media/fresh/index.f4m"), asked.end())
    << ::testing::PrintToString(asked);
  for(std::string const& path : asked)
    EXPECT_EQ(path.find("Frag"), std::string::npos) << path;

  remote_->write_document("media/fresh/index.f4m",
                          std::regex_replace(original, bitrate, "$0177777\""));
  EXPECT_EQ(video_bitrate(), "77777000");
  remote_->write_document("media/fresh/index.f4m", original);
  EXPECT_EQ(video_bitrate(), before);
}


// Answers without Cache-Control of files a year old are fresh for an hour
// (a tenth of their age, at most an hour): a playlist asked again fetches
// nothing. Not a live bootstrap, which grows all the time: without a
// lifetime of its server's own it is fetched by every answer that needs
// it, while the manifest stays kept.
TEST_F(mod_quillon_hds_input, a_live_bootstrap_is_fetched_again_unless_its_server_says_how_long)
{
  struct row_t
  {
    char const* name;
    std::vector<std::string> again;
  };
  for(row_t const& row : {row_t{"old", {}}, row_t{"live", {"/media/live/stream0.abst"}}})
  {
    SCOPED_TRACE(row.name);
    std::string const ism = std::string(row.name) + ".ism";
    http_answer_t const master = http_request(url("/vod/" + ism + "/.m3u8"));
    ASSERT_EQ(master.status, 200) << master.body << httpd_->error_log();
    std::vector<std::string> const playlists = trov_test::uris_of(master.body);
    ASSERT_FALSE(playlists.empty()) << master.body;
    std::string const playlist = url("/vod/" + ism + "/" + playlists.front());
    http_answer_t const first = http_request(playlist);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body.find("#EXT-X-ENDLIST") == std::string::npos,
              std::string(row.name) == "live")
      << first.body;
    std::vector<std::string> const before = remote_fetches();
    EXPECT_EQ(http_request(playlist).status, 200);
    EXPECT_EQ(added(before, remote_fetches()), row.again);
  }
}

} // namespace
