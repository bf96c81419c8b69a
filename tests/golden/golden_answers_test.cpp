// The golden answers: every text output of the module, served by the real
// module in one private httpd from fixed media (the files in
// tests/data/golden/, kept in the tree so that another ffmpeg or libx264
// changes no answer), a fixed key and IV, and a fixed clock
// (QUILLON_TEST_CLOCK_US), compared byte for byte with the files in
// tests/golden/expected/. Each file holds the answer's status and type on
// its first line, then its body; the module's version tag reads
// " (version=VERSION)" in both, so that a new version rewrites none of
// them. A mismatch prints a unified diff.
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

#include "core/mp4_version.h"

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

// The movie, the live encoder's fragments and the subtitles.
std::string const media_dir = QUILLON_TEST_DATA_DIR "/golden/";

// What the module's version tag reads in the golden files.
char const* const version_placeholder = " (version=VERSION)";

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

void replace_all(std::string& text, std::string const& from, std::string const& to)
{
  for(std::size_t at = text.find(from); at != std::string::npos;
      at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// `text` with the module's own version tag, and only that, as the golden
// files spell it.
std::string without_version_tag(std::string text)
{
  replace_all(text, create_version_tag(), version_placeholder);
  return text;
}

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
    scratch_ = new trov_test::temp_folder_t("quillon-golden");
    if(!trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    if(!write_documents())
      return;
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
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    ASSERT_TRUE(started_) << error_;
    ASSERT_TRUE(pushed_) << error_;
  }

  void TearDown() override
  {
    if(httpd_ != nullptr && started_)
      trov_test::expect_no_crash(*httpd_);
  }

  // The bytes of one of the kept inputs; false (and the error) when it is
  // missing, as an empty document would make answers of their own.
  static bool read_media(std::string const& name, std::string& bytes)
  {
    bytes = trov_test::read_text_file(media_dir + name);
    if(bytes.empty())
      error_ = media_dir + name + " cannot be read (scripts/golden-media makes it)";
    return !bytes.empty();
  }

  static bool write_documents()
  {
    std::string movie, subtitles, ttml_subtitles;
    if(!read_media("movie.mp4", movie) || !read_media("subs.srt", subtitles) ||
       !read_media("subs.ttml", ttml_subtitles))
      return false;
    httpd_->write_document("vod/movie.mp4", movie);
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
    return true;
  }

  // Posts the encoder's fragments, one request each, then its end of
  // stream: the point has stopped before any answer is read.
  static void push_live_point()
  {
    trov_test::live_fragments_t const pushed = trov_test::cut_fragments(media_dir + "pushed.mp4");
    std::vector<std::string> bodies;
    for(std::string const& fragment : pushed.fragments)
      bodies.push_back(pushed.init + fragment);
    bodies.push_back(pushed.init + trov_test::empty_mfra);
    std::string query = "?archiving=true";
    for(std::size_t i = 0; i != bodies.size(); ++i)
    {
      std::string const file = scratch_->write_file("body", bodies[i]);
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
      error_ = "pushed.mp4 holds " + std::to_string(pushed.fragments.size()) + " fragments, not 3";
  }

  // The answer as its golden file holds it. The port and the temporary
  // document root change from run to run, the version tag from release to
  // release: where an answer names them, they are replaced by fixed words.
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
    return without_version_tag(text);
  }

  static trov_test::temp_folder_t* scratch_;
  static trov_test::httpd_fixture_t* httpd_;
  static bool started_;
  static bool pushed_;
  static std::string error_;
};

trov_test::temp_folder_t* golden_answers::scratch_ = nullptr;
trov_test::httpd_fixture_t* golden_answers::httpd_ = nullptr;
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

// Only the module's own version tag reads the same in every release: any
// other version-like text of an answer, another release's tag included, is
// still compared as it is.
TEST(golden_version_tag, only_the_modules_own_is_replaced)
{
  std::string const tag = create_version_tag();
  std::string other_release = tag;
  char& last_digit = other_release[other_release.size() - 2];
  last_digit = last_digit == '9' ? '8' : static_cast<char>(last_digit + 1);
  struct
  {
    std::string answer;
    std::string golden;
  } const texts[] = {
    { "## Created with Kavex" + tag + "\n", "## Created with Kavex (version=VERSION)\n" },
    { "<!-- Created with Kavex" + tag + " -->\n<a b=\"" + tag + "\"/>",
      "<!-- Created with Kavex (version=VERSION) -->\n<a b=\" (version=VERSION)\"/>" },
    { "## Created with Kavex" + other_release, "## Created with Kavex" + other_release },
    { tag.substr(0, tag.size() - 1), tag.substr(0, tag.size() - 1) },
    { "#EXT-X-VERSION:6\n", "#EXT-X-VERSION:6\n" },
    { "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" },
    { "MajorVersion=\"2\" MinorVersion=\"0\"", "MajorVersion=\"2\" MinorVersion=\"0\"" },
  };
  for(auto const& text : texts)
    EXPECT_EQ(without_version_tag(text.answer), text.golden) << text.answer;
}

} // namespace
