#ifndef QUILLON_TESTS_INTEGRATION_MODULE_SUITE_H
#define QUILLON_TESTS_INTEGRATION_MODULE_SUITE_H

// A test suite that shares one private httpd with the module, and the media
// it serves, between all of its tests: the suite makes both once in its own
// SetUpTestSuite; this base frees them, skips (or, under CI, fails) each
// test whose peers or media are missing, and checks after each test that
// no httpd child crashed and that the error log holds none of the suite's
// secrets.
//
//   class my_suite : public trov_test::module_suite_t<my_suite>
//   {
//   protected:
//     static void SetUpTestSuite();   // sets media_, made_, httpd_, started_, error_
//     std::vector<std::string> missing_peers() const override
//     {
//       return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
//     }
//   };

#include "ingest_test_util.h"
#include "module_test_util.h"
#include "support/media_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace trov_test {

/// `reason` when `probe` (a command such as "ffprobe -version") does not
/// run, else the empty text.
inline std::string missing_program(char const* probe, char const* reason)
{
  return run_quietly(probe) ? std::string() : std::string(reason);
}

/// Why the npm package `package` of the tests' tools cannot run here (no
/// node, or the package not installed); empty when it can.
inline std::string node_package_unavailable_reason(std::string const& package)
{
  if(!run_quietly("node --version"))
    return "no node";
  if(read_text_file(std::string(QUILLON_TEST_TOOLS_DIR) + "/node_modules/" + package +
                    "/package.json").empty())
    return "no " + package + " (run scripts/setup-node-tools)";
  return "";
}

/// Why mpd-parser, the MPD parser tools/mpd_parse.mjs runs, cannot run
/// here; empty when it can.
inline std::string mpd_parser_unavailable_reason()
{
  return node_package_unavailable_reason("mpd-parser");
}

/// Why m3u8-parser, the playlist parser tools/m3u8_parse.mjs runs, cannot
/// run here; empty when it can.
inline std::string m3u8_parser_unavailable_reason()
{
  return node_package_unavailable_reason("m3u8-parser");
}

// `Suite`, the deriving suite, gives each suite its own shared members.
template<typename Suite>
class module_suite_t : public ::testing::Test
{
protected:
  static void TearDownTestSuite()
  {
    delete httpd_;
    httpd_ = nullptr;
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    for(std::string const& missing : missing_peers())
    {
      if(!missing.empty())
        QUILLON_SKIP_WITHOUT_PEER(missing);
    }
    if(!made_)
      QUILLON_SKIP_WITHOUT_PEER(error_);
    ASSERT_TRUE(started_) << error_;
  }

  void TearDown() override
  {
    if(!running())
      return;
    expect_no_crash(*httpd_);
    std::vector<std::string> const kept_secret = secrets();
    if(kept_secret.empty())
      return;
    std::string const log = httpd_->error_log();
    for(std::string const& secret : kept_secret)
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }

  /// What the suite needs besides httpd and curl, each entry the reason it
  /// is missing or empty.
  virtual std::vector<std::string> missing_peers() const { return {}; }

  /// What the suite's server must never write into its error log (keys,
  /// tokens): checked after each test.
  virtual std::vector<std::string> secrets() const { return {}; }

  static bool running() { return httpd_ != nullptr && started_; }

  /// Makes the suite's media folder `folder` and in it, with ffmpeg, the
  /// ladder a player switches over: video_640.mp4 and video_320.mp4 (H.264,
  /// 25 fps, two-second groups of pictures with B-frames, at `high_kbps`
  /// and `low_kbps` kbit/s) and audio.mp4 (AAC), `seconds` long. When httpd
  /// is there it then creates (not starts) the server that serves the three
  /// below /vod with the module handling server manifests there. made_ and
  /// error_ say how the media went; the result is whether httpd_ exists.
  static bool make_rendition_server(char const* folder, int seconds,
                                    int high_kbps, int low_kbps)
  {
    media_ = new temp_folder_t(folder);
    std::string const dir = media_->path();
    std::string const length = " -t " + std::to_string(seconds);
    std::string const video = " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                              " -sc_threshold 0 -pix_fmt yuv420p -an";
    std::string output;
    made_ =
      make_with_ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25" + length + video + " -b:v " +
                         std::to_string(high_kbps) + "k",
                       dir + "/video_640.mp4", output) &&
      make_with_ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25" + length + video + " -b:v " +
                         std::to_string(low_kbps) + "k",
                       dir + "/video_320.mp4", output) &&
      make_with_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000" + length +
                         " -c:a aac -b:a 64k",
                       dir + "/audio.mp4", output);
    if(!made_)
    {
      error_ = "ffmpeg could not make the media: " + output;
      return false;
    }
    if(!httpd_available())
      return false;
    httpd_ = new httpd_fixture_t;
    for(char const* name : {"video_640.mp4", "video_320.mp4", "audio.mp4"})
      httpd_->write_document(std::string("vod/") + name, read_text_file(dir + "/" + name));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    return true;
  }

  /// A server manifest with `head` as its head's content over the media of
  /// make_rendition_server: both videos and the audio in one switch.
  static std::string rendition_manifest(std::string const& head)
  {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" +
           head +
           "</head><body><switch>"
           "<video src=\"video_640.mp4\"/><video src=\"video_320.mp4\"/>"
           "<audio src=\"audio.mp4\"/>"
           "</switch></body></smil>\n";
  }

  /// Starts httpd_ trusting the CA certificate file `ca_file` for key
  /// servers over HTTPS (the installation's QUILLON_CA_FILE, which httpd
  /// takes from its environment when it starts); sets started_ and error_.
  static void start_trusting(std::string const& ca_file)
  {
    ::setenv("QUILLON_CA_FILE", ca_file.c_str(), 1);
    start_server();
    ::unsetenv("QUILLON_CA_FILE");
  }

  /// Notes whether ffmpeg made the suite's media (made_), and when not
  /// what it printed (error_); returns `made`.
  static bool note_media(bool made, std::string const& output)
  {
    made_ = made;
    if(!made_)
      error_ = "ffmpeg could not make the media: " + output;
    return made_;
  }

  /// For a suite whose tests make their media as they push them: makes
  /// its folder `folder`, and where httpd is there the server
  /// `make_server()` returns, and starts it.
  template<typename Make>
  static void start_pushing_suite(char const* folder, Make make_server)
  {
    media_ = new temp_folder_t(folder);
    made_ = true;
    if(!httpd_available())
      return;
    httpd_ = make_server();
    start_server();
  }

  /// For a live suite: makes its folder `folder` and in it source(),
  /// `seconds` of what the tests' encoder pushes (make_pushed_media); made_
  /// and error_ say how that went, and the result is made_.
  static bool make_pushed_source(char const* folder, int seconds)
  {
    media_ = new temp_folder_t(folder);
    std::string output;
    return note_media(make_pushed_media(source(), seconds, output), output);
  }

  /// The media make_pushed_source() made.
  static std::string source() { return media_->path() + "/source.mp4"; }

  /// Where httpd is there, makes httpd_ a live server, not started yet
  /// (new_live_httpd, `folders` writable as well); whether it did.
  static bool make_live_server(std::vector<std::string> const& folders = {})
  {
    if(!httpd_available())
      return false;
    httpd_ = new_live_httpd(folders);
    return true;
  }

  /// Makes httpd_ a live server as make_live_server() does, and starts it.
  static void start_live_server()
  {
    if(make_live_server())
      start_server();
  }

  /// Starts httpd_; sets started_, and error_ when it did not start.
  static void start_server()
  {
    started_ = httpd_->start();
    if(!started_)
      error_ = httpd_->last_error();
  }

  static inline temp_folder_t* media_ = nullptr;
  static inline httpd_fixture_t* httpd_ = nullptr;
  /// Whether the suite's media were made; error_ says why not.
  static inline bool made_ = false;
  static inline bool started_ = false;
  static inline std::string error_;
};

/// A suite whose module reads its media from a second private httpd, the
/// remote server: the suite makes remote_ in its own SetUpTestSuite, fills
/// it and starts it with start_remote(); this base frees it with the rest.
template<typename Suite>
class remote_suite_t : public module_suite_t<Suite>
{
protected:
  using base = module_suite_t<Suite>;

  static void TearDownTestSuite()
  {
    base::TearDownTestSuite();
    delete remote_;
    remote_ = nullptr;
  }

  /// Starts remote_; sets started_, and error_ when it did not start;
  /// whether it started.
  static bool start_remote()
  {
    base::started_ = remote_->start();
    if(!base::started_)
      base::error_ = remote_->last_error();
    return base::started_;
  }

  static inline httpd_fixture_t* remote_ = nullptr;
};

} // namespace trov_test

#endif
