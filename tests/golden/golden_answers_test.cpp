// The golden answers: every text output of the module, served by the real
// module in one private httpd from fixed media (ffmpeg's lavfi sources with
// bit-exact encoding, so two runs make the same bytes), a fixed key and IV,
// and a fixed clock (QUILLON_TEST_CLOCK_US), compared byte for byte with the
// files in tests/golden/expected/. Each file holds the answer's status and
// type on its first line, then its body. A mismatch prints a unified diff.
//
// A change that alters an answer on purpose refreshes them with
//   scripts/golden-refresh        (QUILLON_GOLDEN_REFRESH=1 ctest -R golden)
// and the diff of expected/ then shows, in review, what a client sees
// differently.
//
// The answers: HLS master and media playlists (MPEG-TS and fMP4, clear and
// with AES-128), the MPD with SegmentTimeline and with the number template
// (clear and with cenc), the Smooth and HDS manifests, the sitemaps, the
// subtitle documents and segments (WebVTT, TTML), and of a live publishing
// point after its stream ended: its status documents, its client manifests
// and sitemap, and the server manifest its ingest wrote back.

#include "integration/ingest_test_util.h"
#include "integration/live_push_util.h"
#include "integration/module_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// 2026-01-01T00:00:00Z: every "now" of the answers.
char const* const fixed_clock_us = "1767225600000000";

// The key of the encrypted presentations, and the IV of AES-128.
char const* const key_id_hex = "10203040506070809000a0b0c0d0e0f0";
char const* const content_key_hex = "533a583a843436a536fbe2a5821c4b6c";
char const* const key_iv_hex = "0f0e0d0c0b0a09080706050403020100";

std::string const ffmpeg =
  "ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact";
// H.264 in one thread (so the encoder's choices do not depend on timing)
// with 2-second groups of pictures and B-frames.
std::string const video_codec =
  " -c:v libx264 -threads 1 -preset veryfast -bf 2 -g 50 -keyint_min 50"
  " -sc_threshold 0 -pix_fmt yuv420p -flags:v +bitexact";

std::string const subtitles = "1\n00:00:01,000 --> 00:00:03,000\nHello.\n\n"
                              "2\n00:00:04,000 --> 00:00:05,500\nGoodbye.\n";

// The same two cues as a TTML document.
std::string const ttml_subtitles =
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
  "<tt xmlns=\"http://www.w3.org/ns/ttml\" xml:lang=\"en\">\n"
  "<body><div>\n"
  "<p begin=\"00:00:01.000\" end=\"00:00:03.000\">Hello.</p>\n"
  "<p begin=\"00:00:04.000\" end=\"00:00:05.500\">Goodbye.</p>\n"
  "</div></body>\n</tt>\n";

std::string meta(std::string const& name, std::string const& content)
{
  return "<meta name=\"" + name + "\" content=\"" + content + "\"/>";
}

// A server manifest of the stored movie (video, English audio, English
// subtitles from `subtitles_file`) with `head` in its head.
std::string vod_manifest(std::string const& head,
                         std::string const& subtitles_file = "subs.srt")
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n"
         "<head>" + head + "</head>\n<body><switch>\n"
         "<video src=\"movie.mp4\"/>\n"
         "<audio src=\"movie.mp4\" systemLanguage=\"eng\"/>\n"
         "<textstream src=\"" + subtitles_file + "\" systemLanguage=\"eng\"/>\n"
         "</switch></body>\n</smil>\n";
}

std::string key_metas()
{
  return meta("key_id", key_id_hex) + meta("content_key", content_key_hex);
}

// One golden answer: its file below expected/ and the request path (or,
// for a file the module wrote, its path below the document root).
struct golden_case_t
{
  char const* name;
  char const* path;
  bool written_file = false;
};

std::ostream& operator<<(std::ostream& out, golden_case_t const& c)
{
  return out << c.name;
}

char const* const live_point = "/live/golden.isml/";

golden_case_t const cases[] = {
  // HLS over MPEG-TS, clear and with AES-128.
  { "hls_master", "/vod/clear.ism/clear.m3u8" },
  { "hls_media_ts", "/vod/clear.ism/clear-audio_eng=48147-video=129286.m3u8" },
  { "hls_media_audio_ts", "/vod/clear.ism/clear-audio_eng=48147.m3u8" },
  { "hls_media_subtitles", "/vod/clear.ism/clear-textstream_eng=0.m3u8" },
  { "hls_aes_master", "/vod/aes.ism/aes.m3u8" },
  { "hls_aes_media_ts", "/vod/aes.ism/aes-audio_eng=48147-video=129286.m3u8" },
  // HLS over fMP4: video, audio and subtitle renditions, key frames.
  { "hls_fmp4_master", "/vod/clear.ism/clear.m3u8?hls_trov=true" },
  { "hls_fmp4_media_video", "/vod/clear.ism/clear-video=129286.m3u8?hls_trov=true" },
  { "hls_fmp4_media_audio", "/vod/clear.ism/clear-audio_eng=48147.m3u8?hls_trov=true" },
  { "hls_fmp4_media_subtitles", "/vod/clear.ism/clear-textstream_eng=0.m3u8?hls_trov=true" },
  { "hls_fmp4_iframes", "/vod/clear.ism/keyframes/clear-video=129286.m3u8?hls_trov=true" },
  // MPEG-DASH: SegmentTimeline, the number template, cenc.
  { "mpd_timeline", "/vod/clear.ism/clear.mpd" },
  { "mpd_number",
    "/vod/clear.ism/clear.mpd?mpd_segment_template=number&mpd_minimum_fragment_length=2" },
  { "mpd_cenc_number", "/vod/cenc.ism/cenc.mpd" },
  // Smooth Streaming and HDS.
  { "smooth_manifest", "/vod/clear.ism/Manifest" },
  { "hds_manifest", "/vod/clear.ism/clear.f4m" },
  // Sitemaps.
  { "sitemap", "/vod/clear.ism/.sitemap.xml" },
  { "sitemap_smooth", "/vod/clear.ism/Manifest.sitemap.xml" },
  { "sitemap_hls", "/vod/clear.ism/clear.m3u8.sitemap.xml" },
  { "sitemap_mpd", "/vod/clear.ism/clear.mpd.sitemap.xml" },
  { "sitemap_mpd_number", "/vod/cenc.ism/cenc.mpd.sitemap.xml" },
  { "sitemap_hds", "/vod/clear.ism/clear.f4m.sitemap.xml" },
  // Subtitles: WebVTT and TTML documents and segments.
  { "webvtt_segment", "/vod/clear.ism/clear-textstream_eng=0-1.webvtt" },
  { "webvtt_file", "/vod/clear.ism/clear-textstream_eng=0.vtt" },
  { "webvtt_sidecar", "/vod/clear.ism/dash/textstream_eng=0.webvtt" },
  { "ttml_file", "/vod/clear.ism/clear-textstream_eng=0.ttml" },
  { "ttml_from_ttml_file", "/vod/ttml.ism/ttml-textstream_eng=0.ttml" },
  { "smptett_segment", "/vod/ttml.ism/ttml-textstream_eng=0-1.smptett" },
  { "smptett_media", "/vod/ttml.ism/ttml-textstream_eng=0.m3u8" },
  // A live publishing point after its stream ended.
  { "live_state", "/live/golden.isml/state" },
  { "live_archive", "/live/golden.isml/archive" },
  { "live_statistics", "/live/golden.isml/statistics" },
  { "live_smooth_manifest", "/live/golden.isml/Manifest" },
  { "live_hls_master", "/live/golden.isml/golden.m3u8" },
  { "live_hls_media", "/live/golden.isml/golden-video=0.m3u8" },
  { "live_mpd", "/live/golden.isml/golden.mpd" },
  { "live_hds_manifest", "/live/golden.isml/golden.f4m" },
  { "live_sitemap", "/live/golden.isml/.sitemap.xml" },
  { "live_sitemap_mpd", "/live/golden.isml/golden.mpd.sitemap.xml" },
  { "live_server_manifest", "live/golden.isml", true },
};

bool refreshing()
{
  char const* const value = std::getenv("QUILLON_GOLDEN_REFRESH");
  return value != nullptr && std::string(value) == "1";
}

std::string expected_dir()
{
  return QUILLON_TEST_SOURCE_DIR "/golden/expected";
}

class golden_answers : public ::testing::TestWithParam<golden_case_t>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-golden");
    if(!make_media())
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    write_documents();
    // Read by every process of the server when it first asks the time.
    ::setenv("QUILLON_TEST_CLOCK_US", fixed_clock_us, 1);
    started_ = httpd_->start();
    ::unsetenv("QUILLON_TEST_CLOCK_US");
    if(!started_)
    {
      error_ = httpd_->last_error();
      return;
    }
    push_live_point();
  }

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
    if(!made_)
      QUILLON_SKIP_WITHOUT_PEER(error_);
    ASSERT_TRUE(started_) << error_;
    ASSERT_TRUE(pushed_) << error_;
  }

  void TearDown() override
  {
    if(httpd_ != nullptr && started_)
      trov_test::expect_no_crash(*httpd_);
  }

  // The movie (6 s: video at 160x90 and 25 fps, a mono AAC tone) and the
  // live encoder's fragmented MP4 (6 s of video, a fragment per group of
  // pictures).
  static bool make_media()
  {
    std::string output;
    std::string const dir = media_->path();
    made_ =
      run_capturing(ffmpeg + " -f lavfi -i testsrc2=size=160x90:rate=25"
                             " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6"
                             " -map 0:v -map 1:a" + video_codec +
                      " -c:a aac -ac 1 -b:a 48k -flags:a +bitexact " + dir + "/movie.mp4",
                    output) &&
      run_capturing(ffmpeg + " -f lavfi -i testsrc2=size=160x90:rate=25 -t 6" + video_codec +
                      " -movflags frag_keyframe+empty_moov+default_base_moof " + dir +
                      "/pushed.mp4",
                    output);
    if(!made_)
      error_ = "ffmpeg could not make the media: " + output;
    return made_;
  }

  static void write_documents()
  {
    httpd_->write_document("vod/movie.mp4",
                           trov_test::read_text_file(media_->path() + "/movie.mp4"));
    httpd_->write_document("vod/subs.srt", subtitles);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->write_document("vod/clear.ism", vod_manifest(""));
    httpd_->write_document(
      "vod/aes.ism",
      vod_manifest("<paramGroup id=\"hls\">" + key_metas() + meta("key_iv", key_iv_hex) +
                   meta("license_server_url", "https://keys.example/k1.key") +
                   "</paramGroup>"));
    httpd_->write_document(
      "vod/cenc.ism",
      vod_manifest(meta("mpd_segment_template", "number") +
                   meta("mpd_minimum_fragment_length", "2") +
                   "<paramGroup id=\"widevine\">" + key_metas() +
                   "</paramGroup><paramGroup id=\"clearkey\">" + key_metas() +
                   "</paramGroup>"));
    httpd_->write_document("vod/subs.ttml", ttml_subtitles);
    httpd_->write_document(
      "vod/ttml.ism", vod_manifest(meta("hls_subtitles_subformat", "SMPTETT"), "subs.ttml"));
  }

  // Posts the encoder's fragments, one request each, then its end of
  // stream: the point has stopped before any answer is read.
  static void push_live_point()
  {
    trov_test::live_fragments_t const pushed =
      trov_test::cut_fragments(media_->path() + "/pushed.mp4");
    std::vector<std::string> bodies;
    for(std::string const& fragment : pushed.fragments)
      bodies.push_back(pushed.init + fragment);
    bodies.push_back(pushed.init + trov_test::empty_mfra);
    std::string query = "?archiving=true";
    for(std::size_t i = 0; i != bodies.size(); ++i)
    {
      std::string const file = media_->write_file("body", bodies[i]);
      http_answer_t const answer =
        http_request(httpd_->url(std::string(live_point) + "Streams(camera)" + query),
                     "--data-binary @" + file);
      query.clear();
      if(answer.status != 200)
      {
        error_ = "push " + std::to_string(i) + ": " + std::to_string(answer.status) + " " +
                 answer.body + "\n" + httpd_->error_log();
        return;
      }
    }
    pushed_ = pushed.fragments.size() == 3;
    if(!pushed_)
      error_ = "ffmpeg cut " + std::to_string(pushed.fragments.size()) + " fragments, not 3";
  }

  // The answer as its golden file holds it. The port and the temporary
  // document root change from run to run: where an answer names them, they
  // are replaced by fixed words.
  static std::string golden_text(golden_case_t const& c)
  {
    std::string text;
    if(c.written_file)
      text = trov_test::read_text_file(httpd_->document_root() + "/" + c.path);
    else
    {
      http_answer_t const answer = http_request(httpd_->url(c.path));
      text = std::to_string(answer.status) + " " + answer.header("content-type") + "\n" +
             answer.body;
    }
    replace_all(text, "127.0.0.1:" + std::to_string(httpd_->port()), "127.0.0.1:PORT");
    replace_all(text, httpd_->document_root(), "DOCUMENT_ROOT");
    return text;
  }

  static void replace_all(std::string& text, std::string const& from, std::string const& to)
  {
    for(std::size_t at = text.find(from); at != std::string::npos;
        at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }

  static trov_test::temp_folder_t* media_;
  static trov_test::httpd_fixture_t* httpd_;
  static bool made_;
  static bool started_;
  static bool pushed_;
  static std::string error_;
};

trov_test::temp_folder_t* golden_answers::media_ = nullptr;
trov_test::httpd_fixture_t* golden_answers::httpd_ = nullptr;
bool golden_answers::made_ = false;
bool golden_answers::started_ = false;
bool golden_answers::pushed_ = false;
std::string golden_answers::error_;

// The differences of `actual` from the golden file, as diff -u shows them.
std::string unified_diff(std::string const& golden_file, std::string const& actual)
{
  trov_test::temp_dir_t folder("quillon-golden-diff");
  std::string const actual_file = folder.write_file("actual", actual);
  std::string output;
  run_capturing("diff -u --label expected --label actual '" + golden_file + "' '" +
                  actual_file + "'",
                output);
  return output;
}

TEST_P(golden_answers, answer_is_unchanged)
{
  golden_case_t const& c = GetParam();
  std::string const actual = golden_text(c);
  std::string const golden_file = expected_dir() + "/" + c.name + ".txt";
  if(refreshing())
  {
    std::filesystem::create_directories(expected_dir());
    trov_test::write_bytes(golden_file, std::vector<uint8_t>(actual.begin(), actual.end()));
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden_file))
    << golden_file << " is missing: run scripts/golden-refresh";
  std::string const expected = trov_test::read_text_file(golden_file);
  EXPECT_TRUE(actual == expected)
    << c.path << " differs from " << golden_file << " (scripts/golden-refresh accepts it):\n"
    << unified_diff(golden_file, actual);
}

INSTANTIATE_TEST_SUITE_P(outputs, golden_answers, ::testing::ValuesIn(cases),
                         [](::testing::TestParamInfo<golden_case_t> const& info) {
                           return std::string(info.param.name);
                         });

// A golden file that no case makes any more would never be compared: it
// goes when its case goes.
TEST(golden_files, each_belongs_to_a_case)
{
  std::set<std::string> names;
  for(golden_case_t const& c : cases)
    names.insert(std::string(c.name) + ".txt");
  if(!std::filesystem::is_directory(expected_dir()))
    return; // every case fails, saying how to make them
  for(auto const& entry : std::filesystem::directory_iterator(expected_dir()))
    EXPECT_EQ(names.count(entry.path().filename().string()), 1u)
      << entry.path() << " belongs to no case";
}

} // namespace
