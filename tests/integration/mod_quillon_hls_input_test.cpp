// HLS presentations of other packagers as inputs of server manifests, read
// from the module's own folders and over HTTP from a second server: what
// the module serves of them decodes, frame for frame, to what ffmpeg
// decodes from the input playlists themselves.

#include "module_suite.h"
#include "ingest_test_util.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::decoded_hashes;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::uris_of;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// A PlayReady header object, base64: one record, an empty WRM header.
std::string const playready_header =
  "3gAAAAEAAQDUADwAVwBSAE0ASABFAEEARABFAFIAIAB4AG0AbABuAHMAPQAiAGgAdAB0AHAAOgAvAC8AcwBjAGgAZQBt"
  "AGEAcwAuAG0AaQBjAHIAbwBzAG8AZgB0AC4AYwBvAG0ALwBEAFIATQAvADIAMAAwADcALwAwADMALwBQAGwAYQB5AFIA"
  "ZQBhAGQAeQBIAGUAYQBkAGUAcgAiACAAdgBlAHIAcwBpAG8AbgA9ACIANAAuADAALgAwAC4AMAAiAD4APAAvAFcAUgBN"
  "AEgARQBBAEQARQBSAD4A";

std::string manifest_of(std::string const& video, std::string const& audio)
{
  std::string body = "<smil><body><switch>";
  if(!video.empty())
    body += "<video src=\"" + video + "\"/>";
  if(!audio.empty())
    body += "<audio src=\"" + audio + "\"/>";
  return body + "</switch></body></smil>";
}

std::string without_endlist(std::string playlist)
{
  std::string const tag = "#EXT-X-ENDLIST\n";
  std::size_t const at = playlist.find(tag);
  if(at != std::string::npos)
    playlist.erase(at, tag.size());
  return playlist;
}

class mod_quillon_hls_input : public trov_test::remote_suite_t<mod_quillon_hls_input>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hls-input");
    std::string const dir = media_->path();
    std::string output;
    // Two-second groups of pictures: each HLS segment starts with one.
    bool const made =
      trov_test::make_pushed_media(dir + "/src.mp4", 8, output) &&
      run_capturing("mkdir -p " + dir + "/prog " + dir + "/ladder " + dir + "/iframes", output) &&
      run_capturing(ffmpeg + " -i " + dir + "/src.mp4 -c copy -f hls -hls_time 2"
                      " -hls_playlist_type vod -hls_segment_filename " + dir +
                      "/prog/seg%d.ts " + dir + "/prog/prog.m3u8",
                    output) &&
      run_capturing(ffmpeg + " -i " + dir + "/src.mp4 -c copy -an -f hls -hls_time 2"
                      " -hls_playlist_type vod -hls_flags single_file+iframes_only " + dir +
                      "/iframes/iframes.m3u8",
                    output) &&
      run_capturing(ffmpeg + " -i " + dir + "/src.mp4 -map 0:v -map 0:v -map 0:a"
                      " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0"
                      " -pix_fmt yuv420p -b:v:0 400k -b:v:1 150k -s:v:1 160x90 -c:a copy"
                      " -f hls -hls_time 2 -hls_playlist_type vod -master_pl_name master.m3u8"
                      " -var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud'"
                      " -hls_segment_filename " + dir + "/ladder/v%v_%d.ts " + dir +
                      "/ladder/v%v.m3u8",
                    output);
    if(!note_media(made, output))
      return;
    if(!trov_test::httpd_available())
      return;
    remote_ = new trov_test::httpd_fixture_t;
    httpd_ = new trov_test::httpd_fixture_t;
    for(char const* folder : {"prog", "iframes", "ladder"})
      for(auto const& entry : std::filesystem::directory_iterator(dir + "/" + folder))
      {
        std::string bytes = trov_test::read_text_file(entry.path().string());
        // Another packager's master may carry a PlayReady header; the
        // variants are served as before.
        if(entry.path().filename() == "master.m3u8")
          bytes.insert(bytes.find('\n') + 1, "#EXT-X-PLAYREADYHEADER:" + playready_header + "\n");
        std::string const relative =
          std::string(folder) + "/" + entry.path().filename().string();
        httpd_->write_document("vod/" + relative, bytes);
        remote_->write_document("media/" + relative, bytes);
      }
    if(!start_remote())
      return;
    std::string const prog = "prog/prog.m3u8";
    std::string const remote_prog = remote_->url("/media/prog/prog.m3u8");
    httpd_->write_document("vod/local.ism", manifest_of(prog, prog));
    httpd_->write_document("vod/remote.ism", manifest_of(remote_prog, remote_prog));
    httpd_->write_document(
      "vod/live/live.m3u8",
      without_endlist(trov_test::read_text_file(dir + "/prog/prog.m3u8")));
    for(int i = 0; i != 4; ++i)
    {
      std::string const name = "seg" + std::to_string(i) + ".ts";
      httpd_->write_document("vod/live/" + name,
                             trov_test::read_text_file(dir + "/prog/" + name));
    }
    httpd_->write_document("vod/live.ism", manifest_of("live/live.m3u8", "live/live.m3u8"));
    httpd_->write_document("vod/iframes.ism", manifest_of("iframes/iframes.m3u8", ""));
    httpd_->write_document("vod/audio.mp4", trov_test::read_text_file(dir + "/src.mp4"));
    httpd_->write_document("vod/audio.ism",
                           "<smil><head><meta name=\"hls_no_multiplex\" content=\"true\"/>"
                           "</head><body><switch><audio src=\"audio.mp4\"/></switch></body>"
                           "</smil>");
    httpd_->write_document("vod/ladder.ism",
                           manifest_of("ladder/master.m3u8", "ladder/master.m3u8"));
    write_refused_inputs();
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  // Playlists that name what they must not: a remote playlist naming a
  // local file, a local one naming a file outside its folder, a master
  // without variants.
  static void write_refused_inputs()
  {
    std::string const segment = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n";
    remote_->write_document("media/bad/file.m3u8",
                            segment + "file://" + media_->path() + "/prog/seg0.ts\n"
                                                                    "#EXT-X-ENDLIST\n");
    remote_->write_document("media/bad/path.m3u8",
                            segment + media_->path() + "/prog/seg0.ts\n#EXT-X-ENDLIST\n");
    httpd_->write_document("vod/bad/escape.m3u8",
                           segment + "../../secret.ts\n#EXT-X-ENDLIST\n");
    httpd_->write_document("vod/bad/absolute.m3u8",
                           segment + media_->path() + "/prog/seg0.ts\n#EXT-X-ENDLIST\n");
    httpd_->write_document("vod/bad/empty-master.m3u8",
                           "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n");
    struct named_t
    {
      char const* name;
      std::string src;
    };
    std::vector<named_t> const inputs = {
      {"remote-file", remote_->url("/media/bad/file.m3u8")},
      {"remote-path", remote_->url("/media/bad/path.m3u8")},
      {"escape", "bad/escape.m3u8"},
      {"absolute", "bad/absolute.m3u8"},
      {"empty-master", "bad/empty-master.m3u8"},
    };
    for(named_t const& input : inputs)
      httpd_->write_document(std::string("vod/") + input.name + ".ism",
                             manifest_of(input.src, ""));
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string path(std::string const& name) { return media_->path() + "/" + name; }
  static std::string url(std::string const& path) { return httpd_->url(path); }
};

// ffmpeg reads our HLS answer and the input playlist alike: the same
// pictures and the same sound.
TEST_F(mod_quillon_hls_input, local_and_remote_presentations_serve_their_frames)
{
  std::vector<std::string> const video = decoded_hashes(path("prog/prog.m3u8"), "v:0");
  std::vector<std::string> const audio = decoded_hashes(path("prog/prog.m3u8"), "a:0");
  ASSERT_EQ(video.size(), 200u);
  ASSERT_GT(audio.size(), 350u);
  for(char const* name : {"local", "remote"})
  {
    SCOPED_TRACE(name);
    std::string const master = "/vod/" + std::string(name) + ".ism/.m3u8";
    http_answer_t const answer = http_request(url(master));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(decoded_hashes(url(master), "v:0"), video);
    EXPECT_EQ(decoded_hashes(url(master), "a:0"), audio);
  }
}

TEST_F(mod_quillon_hls_input, smooth_and_dash_list_one_fragment_per_segment)
{
  http_answer_t const smooth = http_request(url("/vod/local.ism/Manifest"));
  ASSERT_EQ(smooth.status, 200) << smooth.body;
  std::smatch video;
  ASSERT_TRUE(std::regex_search(smooth.body, video,
                                std::regex("<StreamIndex[^>]*Type=\"video\"[^>]*>")))
    << smooth.body;
  EXPECT_NE(video.str().find("Chunks=\"4\""), std::string::npos) << video.str();
  std::string const mpd = url("/vod/local.ism/.mpd");
  EXPECT_EQ(decoded_hashes(mpd, "v:0"), decoded_hashes(path("prog/prog.m3u8"), "v:0"));
}

// The last segment of a playlist that may still grow is left out.
TEST_F(mod_quillon_hls_input, a_growing_playlist_leaves_out_its_last_segment)
{
  http_answer_t const master = http_request(url("/vod/live.ism/.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body;
  std::vector<std::string> const variants = uris_of(master.body);
  ASSERT_FALSE(variants.empty());
  http_answer_t const media = http_request(url("/vod/live.ism/" + variants.front()));
  ASSERT_EQ(media.status, 200) << media.body;
  EXPECT_EQ(uris_of(media.body).size(), 3u) << media.body;
  EXPECT_EQ(decoded_hashes(url("/vod/live.ism/" + variants.front()), "v:0").size(), 150u);
}

// ffmpeg's I-frame playlist gives byte ranges of the one file that holds
// the whole video, each ending inside the key frame's last packet. A range
// is the key frame alone: the video served from the playlist is the key
// frames of the source, one a segment, without the pictures between them.
TEST_F(mod_quillon_hls_input, an_i_frame_playlist_serves_its_key_frames_alone)
{
  std::vector<std::string> const source = decoded_hashes(path("src.mp4"), "v:0");
  ASSERT_EQ(source.size(), 200u);
  std::vector<std::string> const key_frames = { source[0], source[50], source[100],
                                                source[150] };
  http_answer_t const master = http_request(url("/vod/iframes.ism/.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body;
  std::vector<std::string> const variants = uris_of(master.body);
  ASSERT_FALSE(variants.empty());
  http_answer_t const media = http_request(url("/vod/iframes.ism/" + variants.front()));
  std::vector<std::string> const segments = uris_of(media.body);
  ASSERT_EQ(segments.size(), 4u) << media.body;
  EXPECT_EQ(decoded_hashes(url("/vod/iframes.ism/.m3u8"), "v:0"), key_frames);
  // Each segment on its own is one picture, as ffprobe counts it.
  std::string const base = variants.front().substr(0, variants.front().rfind('/') + 1);
  for(std::size_t i = 0; i != segments.size(); ++i)
  {
    SCOPED_TRACE(segments[i]);
    http_answer_t const segment = http_request(url("/vod/iframes.ism/" + base + segments[i]));
    ASSERT_EQ(segment.status, 200) << segment.body;
    std::string const file = media_->write_file("iframe-" + std::to_string(i) + ".ts", segment.body);
    EXPECT_EQ(decoded_hashes(file, "v:0"), std::vector<std::string>{ key_frames[i] });
  }
}

// The packed-audio rendition of the module's own HLS answer, stored on
// another server, is an input in turn: ffmpeg reads that playlist, and the
// module serves the same sound from it.
TEST_F(mod_quillon_hls_input, packed_audio_written_by_the_module_is_an_input)
{
  http_answer_t const master = http_request(url("/vod/audio.ism/.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body;
  std::vector<std::string> const variants = uris_of(master.body);
  ASSERT_FALSE(variants.empty()) << master.body;
  http_answer_t const media = http_request(url("/vod/audio.ism/" + variants.front()));
  ASSERT_EQ(media.status, 200) << media.body;
  std::vector<std::string> const segments = uris_of(media.body);
  ASSERT_EQ(segments.size(), 4u) << media.body;
  for(std::string const& segment : segments)
  {
    ASSERT_EQ(segment.find('/'), std::string::npos) << segment;
    ASSERT_NE(segment.find(".aac"), std::string::npos) << segment;
    http_answer_t const bytes = http_request(url("/vod/audio.ism/" + segment));
    ASSERT_EQ(bytes.status, 200) << segment;
    remote_->write_document("media/packed/" + segment, bytes.body);
  }
  remote_->write_document("media/packed/audio.m3u8", media.body);
  std::string const input = remote_->url("/media/packed/audio.m3u8");
  std::string probe;
  ASSERT_TRUE(run_capturing("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                              input + "'",
                            probe));
  EXPECT_EQ(probe.substr(0, 4), "aac\n") << probe;
  std::vector<std::string> const sound = decoded_hashes(input, "a:0");
  ASSERT_GT(sound.size(), 350u);

  httpd_->write_document("vod/packed.ism", manifest_of("", input));
  EXPECT_EQ(decoded_hashes(url("/vod/packed.ism/.m3u8"), "a:0"), sound);
}

// Every variant of a master playlist is a track; the module's own master
// lists them as its variants.
TEST_F(mod_quillon_hls_input, a_master_playlist_adds_every_variant)
{
  http_answer_t const master = http_request(url("/vod/ladder.ism/.m3u8"));
  ASSERT_EQ(master.status, 200) << master.body;
  int variants = 0;
  for(std::string const& line : trov_test::lines_of(master.body))
    if(line.rfind("#EXT-X-STREAM-INF:", 0) == 0 && line.find("RESOLUTION=") != std::string::npos)
      ++variants;
  EXPECT_EQ(variants, 2) << master.body;
  EXPECT_NE(master.body.find("RESOLUTION=160x90"), std::string::npos);
  EXPECT_NE(master.body.find("RESOLUTION=320x180"), std::string::npos);
}

TEST_F(mod_quillon_hls_input, playlists_that_name_what_they_must_not_are_refused)
{
  struct row_t
  {
    char const* name;
    int status;
  };
  // An absolute path in a remote playlist names a file of that server,
  // which has none there.
  for(row_t const& row : {row_t{"remote-file", 415}, row_t{"remote-path", 404},
                          row_t{"escape", 415}, row_t{"absolute", 415},
                          row_t{"empty-master", 415}})
  {
    SCOPED_TRACE(row.name);
    http_answer_t const answer =
      http_request(url("/vod/" + std::string(row.name) + ".ism/.m3u8"));
    EXPECT_EQ(answer.status, row.status) << answer.body;
  }
}

} // namespace
