// HLS playlist requests through the playlist writer's front over ffmpeg-made
// media: the request-name grammar, master playlists by version and
// start_index, media playlists and their segment names by track kind and
// options, HLS switched off, and the query arguments that must not travel
// into segment URLs.

#include "hls/output_m3u8.h"

#include "manifest/front_request.h"
#include "manifest/track_records_fixture.h"
#include "mp4/mp4_test_media.h"
#include "support/request_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace trov;

namespace {

TEST(output_m3u8, request_names)
{
  ism_t ism{url_t("http://origin/movie.ism")};
  struct case_t
  {
    char const* name;
    bool master;
    bool i_frames;
    char const* selection;
  };
  case_t const cases[] = {
    {"movie", true, false, ""},
    {"index", true, false, ""},
    {"movie-audio=128000", false, false, "audio=128000"},
    {"audio=128000", false, false, "audio=128000"},
    {"audio=64000", false, false, "audio=64000"},
    {"movie-audio=128000-video=2000000", false, false, "audio=128000-video=2000000"},
    // Only directory components count for the I-frame flag.
    {"keyframes/movie-video=2000000", false, true, "video=2000000"},
    {"movie/keyframes", true, false, ""},
    {"a/keyframes/b/movie", true, true, ""},
    {"Keyframes/movie", true, false, ""},
    // "=" without digits: a master request unless the name was skipped.
    {"x=", true, false, ""},
    {"movie-x=", false, false, "x="},
    {"movie-", true, false, ""},
    {"=1", false, false, "=1"},
    {"a1", true, false, ""},
  };
  for(case_t const& c : cases)
  {
    std::string const name = c.name;
    m3u8_request_t const r =
      parse_m3u8_request(ism, name.data(), name.data() + name.size());
    EXPECT_EQ(r.master_, c.master) << name;
    EXPECT_EQ(r.i_frames_, c.i_frames) << name;
    EXPECT_EQ(r.track_selection_, c.selection) << name;
  }
}

TEST(output_m3u8, segment_extensions)
{
  using trov_test::make_record;
  smil_switch_t const aac = make_record({"soun", "und", "mp4a"});
  smil_switch_t const ac3 = make_record({"soun", "und", "ac-3"});
  smil_switch_t const ec3 = make_record({"soun", "und", "ec-3"});
  smil_switch_t const opus = make_record({"soun", "und", "Opus"});
  smil_switch_t const avc = make_record({"vide", "und", "avc1"});
  smil_switch_t const text = make_record({"text", "und", "wvtt"});
  struct case_t
  {
    char const* what;
    bool no_multiplex;
    bool no_elementary;
    bool trov;
    char const* subformat;
    smil_switch_t const* audio;
    smil_switch_t const* video;
    smil_switch_t const* text;
    char const* extension;
  };
  case_t const cases[] = {
    {"muxed audio and video", false, false, false, "", &aac, &avc, nullptr, ".ts"},
    {"audio alone, multiplexed", false, false, false, "", &aac, nullptr, nullptr, ".ts"},
    {"packed AAC", true, false, false, "", &aac, nullptr, nullptr, ".aac"},
    {"packed AC-3", true, false, false, "", &ac3, nullptr, nullptr, ".ac3"},
    {"packed E-AC-3", true, false, false, "", &ec3, nullptr, nullptr, ".ec3"},
    {"no packed form for other codecs", true, false, false, "", &opus, nullptr, nullptr, ".ts"},
    {"elementary streams off", true, true, false, "", &aac, nullptr, nullptr, ".ts"},
    {"video with audio unmultiplexed", true, false, false, "", &aac, &avc, nullptr, ".ts"},
    {"subtitles", false, false, false, "", nullptr, nullptr, &text, ".webvtt"},
    {"TTML subtitles", false, false, false, "SMPTETT", nullptr, nullptr, &text, ".smptett"},
    {"subformat is matched exactly", false, false, false, "smptett", nullptr, nullptr, &text, ".webvtt"},
    {"fragmented MP4", false, false, true, "", &aac, nullptr, nullptr, ".m4s"},
    {"fragmented MP4 subtitles", false, false, true, "", nullptr, nullptr, &text, ".webvtt"},
    {"fragmented MP4 video with subtitles", false, false, true, "", nullptr, &avc, &text, ".m4s"},
    {"nothing found", false, false, false, "", nullptr, nullptr, nullptr, ".ts"},
  };
  for(case_t const& c : cases)
  {
    ism_t ism{url_t("http://origin/movie.ism")};
    ism.hls_no_multiplex = c.no_multiplex;
    ism.hls_no_elementary = c.no_elementary;
    ism.hls_trov = c.trov;
    ism.hls_subtitles_subformat = c.subformat;
    EXPECT_STREQ(get_segment_extension(ism, c.audio, c.video, c.text), c.extension)
      << c.what;
  }
}

void write_text(std::string const& path, std::string const& text)
{
  std::ofstream out(path);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> lines_of(std::string const& text)
{
  std::vector<std::string> lines;
  std::size_t at = 0;
  while(at < text.size())
  {
    std::size_t const end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if(end == std::string::npos)
      break;
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> lines_with(std::string const& text, std::string const& prefix)
{
  std::vector<std::string> found;
  for(std::string const& line : lines_of(text))
    if(line.compare(0, prefix.size(), prefix) == 0)
      found.push_back(line);
  return found;
}

// The line after each EXT-X-STREAM-INF.
std::vector<std::string> variant_uris(std::string const& text)
{
  std::vector<std::string> const lines = lines_of(text);
  std::vector<std::string> uris;
  for(std::size_t i = 0; i + 1 < lines.size(); ++i)
    if(lines[i].rfind("#EXT-X-STREAM-INF:", 0) == 0)
      uris.push_back(lines[i + 1]);
  return uris;
}

std::string head_with(std::string const& metas)
{
  return "<smil><head>" + metas + "</head><body><switch>"
         "<video src=\"v1.mp4\"/><video src=\"v2.mp4\"/><video src=\"v3.mp4\"/>"
         "<audio src=\"eng.mp4\" systemLanguage=\"eng\"/>"
         "<audio src=\"deu.mp4\" systemLanguage=\"deu\"/>"
         "</switch></body></smil>";
}

std::string meta(char const* name, char const* content)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + content + "\"/>";
}

class output_m3u8_media : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::have_program("ffmpeg"))
      return;
    files_ = std::make_unique<trov_test::ffmpeg_files_t>();
    // Key frames every 2 s: fragments of 2 s over 6 s.
    int const heights[] = {90, 180, 270};
    for(int i = 0; i != 3; ++i)
    {
      int const h = heights[i];
      files_->add("v" + std::to_string(i + 1),
                  "-f lavfi -i testsrc=size=" + std::to_string(h * 16 / 9) + "x" +
                    std::to_string(h) + ":rate=25 -t 6 -c:v libx264 -g 50"
                    " -keyint_min 50 -sc_threshold 0 -b:v " +
                    std::to_string(100 * (i + 1)) + "k");
    }
    files_->add("eng", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
                       "-c:a aac -b:a 64k -metadata:s:a:0 language=eng");
    files_->add("deu", "-f lavfi -i sine=frequency=660:sample_rate=48000 -t 6 "
                       "-c:a aac -b:a 64k -metadata:s:a:0 language=deu");
    files_->add("hevc", "-f lavfi -i testsrc=size=160x90:rate=25 -t 6 -c:v libx265 "
                        "-x265-params keyint=50:min-keyint=50:log-level=error -tag:v hvc1");
    files_->make();
    dir_ = files_->path("eng").substr(0, files_->path("eng").rfind('/') + 1);
    write_text(dir_ + "movie.ism", head_with(""));
    write_text(dir_ + "v4.ism", head_with(meta("hls_client_manifest_version", "4")));
    write_text(dir_ + "off.ism", head_with(meta("hls_playout", "false")));
    // The name an inline manifest in Base64 gets: an XML declaration.
    write_text(dir_ + "PD94bWwgdmVy.ism", head_with(""));
    write_text(dir_ + "packed.ism", head_with(meta("hls_no_multiplex", "true")));
    write_text(dir_ + "loop.ism", head_with(meta("vod2live", "true")));
    // SAMPLE-AES with its key, over HEVC alone, H.264 with AAC, and HEVC in
    // fragmented MP4 segments.
    std::string const sample_aes =
      meta("hls_playout", "sample_aes") +
      "<paramGroup id=\"hls\">" + meta("key_id", "102030405060708090A0B0C0D0E0F001") +
      meta("content_key", "3C4D5E6F708192A3B4C5D6E7F8091A2B") +
      meta("license_server_url", "https://keys.example/k1") + "</paramGroup>";
    for(char const* name : {"hevc_clear", "hevc_sa", "hevc_sa_fmp4", "avc_sa"})
    {
      std::string const head = std::string(name) == "hevc_clear" ? std::string()
                               : std::string(name) == "hevc_sa_fmp4"
                                 ? sample_aes + meta("hls_trov", "true")
                                 : sample_aes;
      std::string const body = std::string(name) == "avc_sa"
                                 ? "<video src=\"v1.mp4\"/><audio src=\"eng.mp4\"/>"
                                 : "<video src=\"hevc.mp4\"/>";
      write_text(dir_ + name + ".ism", "<smil><head>" + head + "</head><body><switch>" + body +
                                         "</switch></body></smil>");
    }
    write_text(dir_ + "elementary.ism",
               head_with(meta("hls_no_multiplex", "true") +
                         meta("hls_no_elementary", "true")));
  }

  static void TearDownTestSuite() { files_.reset(); }

  void SetUp() override
  {
    if(!files_)
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  }

  // The answer's status and body for a manifest and a query.
  static int ask(std::string const& manifest, std::string const& query,
                 std::string& body)
  {
    trov_test::request_context_t request;
    request.set_request(dir_ + manifest, query);
    int const status = trov_test::answer_with(request, m3u8_front, output_m3u8);
    std::vector<uint8_t> const bytes = request.body();
    body.assign(bytes.begin(), bytes.end());
    if(status == 200)
      EXPECT_STREQ(request.context.buckets_->content_type_,
                   "application/vnd.apple.mpegurl");
    else
      body = request.result_text();
    return status;
  }

  static std::unique_ptr<trov_test::ffmpeg_files_t> files_;
  static std::string dir_;
};

std::unique_ptr<trov_test::ffmpeg_files_t> output_m3u8_media::files_;
std::string output_m3u8_media::dir_;

TEST_F(output_m3u8_media, master_playlist_by_version)
{
  std::string v1;
  ASSERT_EQ(ask("movie.ism", "file=movie.m3u8", v1), 200) << v1;
  EXPECT_EQ(lines_with(v1, "#EXT-X-VERSION:"),
            std::vector<std::string>{"#EXT-X-VERSION:1"});
  EXPECT_TRUE(lines_with(v1, "#EXT-X-MEDIA:").empty()) << v1;
  EXPECT_TRUE(lines_with(v1, "#EXT-X-I-FRAME-STREAM-INF:").empty()) << v1;
  // Three videos with the first audio, then the audio-only variants.
  std::vector<std::string> const uris = variant_uris(v1);
  ASSERT_GE(uris.size(), 4u) << v1;
  std::regex const muxed("movie-audio_[a-z]{3}=[0-9]+-video=[0-9]+\\.m3u8");
  for(std::size_t i = 0; i != 3; ++i)
    EXPECT_TRUE(std::regex_match(uris[i], muxed)) << uris[i];

  std::string v4;
  ASSERT_EQ(ask("v4.ism", "file=v4.m3u8", v4), 200) << v4;
  EXPECT_EQ(lines_with(v4, "#EXT-X-MEDIA:TYPE=AUDIO").size(), 2u) << v4;
  // One I-frame variant per picture size.
  EXPECT_EQ(lines_with(v4, "#EXT-X-I-FRAME-STREAM-INF:").size(), 3u) << v4;
  for(std::string const& line : lines_with(v4, "#EXT-X-I-FRAME-STREAM-INF:"))
    EXPECT_NE(line.find("URI=\"keyframes/v4-video="), std::string::npos) << line;

  // start_index 2 lists the third variant first, under the same heading.
  std::string swapped;
  ASSERT_EQ(ask("v4.ism", "file=v4.m3u8&start_index=2", swapped), 200);
  std::vector<std::string> const before = variant_uris(v4);
  std::vector<std::string> const after = variant_uris(swapped);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_GE(before.size(), 3u);
  EXPECT_EQ(after[0], before[2]);
  EXPECT_EQ(after[2], before[0]);
  EXPECT_EQ(after[1], before[1]);
  std::size_t const heading = swapped.find("# variants\n#EXT-X-STREAM-INF:");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_EQ(swapped.find(after[0], heading),
            swapped.find("\n", swapped.find("#EXT-X-STREAM-INF:", heading)) + 1);
}

TEST_F(output_m3u8_media, media_playlists_name_their_segments)
{
  std::string master;
  ASSERT_EQ(ask("movie.ism", "file=movie.m3u8", master), 200);
  std::string const variant = variant_uris(master).at(0);
  std::string const stem = variant.substr(0, variant.size() - 5);

  std::string media;
  ASSERT_EQ(ask("movie.ism", "file=" + variant, media), 200) << media;
  std::vector<std::string> const segments = lines_with(media, "movie-");
  ASSERT_EQ(segments.size(), 3u) << media;
  for(std::size_t i = 0; i != segments.size(); ++i)
    EXPECT_EQ(segments[i], stem + "-" + std::to_string(i + 1) + ".ts");
  EXPECT_EQ(lines_with(media, "#EXT-X-ENDLIST").size(), 1u);
  EXPECT_EQ(lines_with(media, "#EXT-X-MEDIA-SEQUENCE:"),
            std::vector<std::string>{"#EXT-X-MEDIA-SEQUENCE:1"});

  // The same playlist without the presentation name in its request.
  std::string bare;
  ASSERT_EQ(ask("movie.ism", "file=" + variant.substr(6), bare), 200) << bare;
  EXPECT_EQ(bare, media);

  // An I-frame playlist of the video track.
  std::string const video = stem.substr(stem.find("video="));
  std::string iframes;
  ASSERT_EQ(ask("movie.ism", "file=keyframes/movie-" + video + ".m3u8", iframes), 200)
    << iframes;
  EXPECT_EQ(lines_with(iframes, "#EXT-X-I-FRAMES-ONLY").size(), 1u) << iframes;
  EXPECT_EQ(lines_with(iframes, "movie-" + video + "-").size(), 3u) << iframes;
}

TEST_F(output_m3u8_media, names_of_inline_manifests_are_left_out)
{
  std::string master;
  ASSERT_EQ(ask("PD94bWwgdmVy.ism", "file=index.m3u8", master), 200) << master;
  std::vector<std::string> const uris = variant_uris(master);
  ASSERT_FALSE(uris.empty()) << master;
  for(std::string const& uri : uris)
    EXPECT_EQ(uri.compare(0, 6, "audio_"), 0) << uri;

  std::string media;
  ASSERT_EQ(ask("PD94bWwgdmVy.ism", "file=" + uris[0], media), 200) << media;
  std::string const stem = uris[0].substr(0, uris[0].size() - 5);
  EXPECT_EQ(lines_with(media, stem + "-1.ts").size(), 1u) << media;
}

TEST_F(output_m3u8_media, audio_playlists_by_packing_options)
{
  std::string master;
  ASSERT_EQ(ask("movie.ism", "file=movie.m3u8", master), 200);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(master, match, std::regex("audio_[a-z]{3}=[0-9]+")));
  std::string const audio = match.str();

  struct case_t
  {
    char const* manifest;
    char const* extension;
  };
  case_t const cases[] = {
    {"movie.ism", ".ts"},
    {"packed.ism", ".aac"},
    {"elementary.ism", ".ts"},
  };
  for(case_t const& c : cases)
  {
    std::string const name = std::string(c.manifest).substr(0, std::string(c.manifest).find('.'));
    std::string media;
    ASSERT_EQ(ask(c.manifest, "file=" + name + "-" + audio + ".m3u8", media), 200)
      << c.manifest << ": " << media;
    EXPECT_EQ(lines_with(media, name + "-" + audio + "-1" + c.extension).size(), 1u)
      << c.manifest << "\n" << media;
  }
}

TEST_F(output_m3u8_media, request_options_stay_out_of_segment_urls)
{
  std::string master;
  ASSERT_EQ(ask("movie.ism", "file=movie.m3u8", master), 200);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(master, match, std::regex("audio_[a-z]{3}=[0-9]+")));
  std::string const audio = match.str();

  std::string media;
  ASSERT_EQ(ask("movie.ism",
                "file=movie-" + audio + ".m3u8&hls_trov=true&hls_no_audio_only=true&token=abc",
                media),
            200)
    << media;
  std::vector<std::string> const segments = lines_with(media, "hls/movie-" + audio + "-");
  ASSERT_EQ(segments.size(), 3u) << media;
  EXPECT_EQ(segments[0], "hls/movie-" + audio + "-1.m4s?token=abc");
  EXPECT_EQ(lines_with(media, "#EXT-X-MAP:"),
            std::vector<std::string>{"#EXT-X-MAP:URI=\"hls/movie-" + audio +
                                     ".m4s?token=abc\""});
}

TEST_F(output_m3u8_media, quotes_in_request_arguments_stay_inside_uri_values)
{
  // A request argument that would close a quoted URI and add an attribute.
  std::string const query = "&x=a%22,EVIL=%22b";
  std::string master;
  ASSERT_EQ(ask("v4.ism", "file=v4.m3u8" + query, master), 200) << master;
  std::vector<std::string> const iframes =
    lines_with(master, "#EXT-X-I-FRAME-STREAM-INF:");
  ASSERT_FALSE(iframes.empty()) << master;
  // Every URI, quoted or on its own line, keeps the argument encoded.
  std::size_t uris = 0;
  for(std::string const& line : lines_of(master))
  {
    if(line.find("x=a") == std::string::npos)
      continue;
    ++uris;
    EXPECT_NE(line.find("x=a%22,EVIL=%22b"), std::string::npos) << line;
    EXPECT_EQ(line.find("x=a\""), std::string::npos) << line;
  }
  EXPECT_GE(uris, iframes.size() + 3) << master;

  std::smatch match;
  ASSERT_TRUE(std::regex_search(master, match, std::regex("audio_[a-z]{3}=[0-9]+")));
  std::string media;
  ASSERT_EQ(ask("v4.ism", "file=v4-" + match.str() + ".m3u8&hls_trov=true" + query, media),
            200)
    << media;
  std::vector<std::string> const map = lines_with(media, "#EXT-X-MAP:");
  ASSERT_EQ(map.size(), 1u) << media;
  EXPECT_NE(map[0].find("x=a%22,EVIL=%22b\""), std::string::npos) << map[0];
  for(std::string const& segment : lines_with(media, "hls/"))
    EXPECT_NE(segment.find("x=a%22,EVIL=%22b"), std::string::npos) << segment;
}

// A vod2live window spans several passes of the presentation, each its own
// timeline: the master's bit rates are measured over all of them.
TEST_F(output_m3u8_media, vod2live_master_measures_every_pass)
{
  std::string master;
  ASSERT_EQ(ask("loop.ism", "file=loop.m3u8", master), 200) << master;
  EXPECT_NE(master.find("BANDWIDTH="), std::string::npos) << master;
}

// SAMPLE-AES in transport streams covers H.264 and AAC (and AC-3, E-AC-3),
// not HEVC: a presentation that would send HEVC clear under a playlist that
// announces encryption is refused by name already at its playlists; the
// same track in fragmented MP4 segments, and H.264 with AAC, are served.
TEST_F(output_m3u8_media, sample_aes_playlists_refuse_what_transport_streams_cannot_encrypt)
{
  std::string clear_master;
  ASSERT_EQ(ask("hevc_clear.ism", "file=hevc_clear.m3u8", clear_master), 200) << clear_master;
  std::string const variant = variant_uris(clear_master).at(0).substr(10);
  std::string const segment = variant.substr(0, variant.size() - 5) + "-1.ts";
  std::string const refusal = "METHOD=SAMPLE-AES is not supported for hvc1 in MPEG-TS segments";

  std::string body;
  EXPECT_EQ(ask("hevc_sa.ism", "file=hevc_sa.m3u8", body), 400) << body;
  EXPECT_NE(body.find(refusal), std::string::npos) << body;
  EXPECT_EQ(ask("hevc_sa.ism", "file=hevc_sa" + variant, body), 400) << body;
  EXPECT_NE(body.find(refusal), std::string::npos) << body;
  EXPECT_EQ(ask("hevc_sa.ism", "file=hevc_sa" + segment, body), 400) << body;
  EXPECT_NE(body.find(refusal), std::string::npos) << body;
  EXPECT_EQ(body.find("3C4D5E6F708192A3B4C5D6E7F8091A2B"), std::string::npos) << body;

  std::string fmp4;
  EXPECT_EQ(ask("hevc_sa_fmp4.ism", "file=hevc_sa_fmp4" + variant, fmp4), 200) << fmp4;
  EXPECT_EQ(lines_with(fmp4, "#EXT-X-KEY:METHOD=SAMPLE-AES").size(), 1u) << fmp4;

  std::string master;
  ASSERT_EQ(ask("avc_sa.ism", "file=avc_sa.m3u8", master), 200) << master;
  std::string const avc_variant = variant_uris(master).at(0);
  std::string media;
  ASSERT_EQ(ask("avc_sa.ism", "file=" + avc_variant, media), 200) << media;
  EXPECT_EQ(lines_with(media, "#EXT-X-KEY:METHOD=SAMPLE-AES").size(), 1u) << media;
}

TEST_F(output_m3u8_media, failures)
{
  std::string body;
  EXPECT_EQ(ask("off.ism", "file=off.m3u8", body), 403);
  EXPECT_NE(body.find("TROV_HLS_FORBIDDEN"), std::string::npos) << body;
  // A track spec that names no track of the presentation.
  EXPECT_EQ(ask("movie.ism", "file=movie-nothing=1.m3u8", body), 400);
  EXPECT_NE(body.find("Invalid track_spec"), std::string::npos) << body;
  // movie-x= hands "x=" to the track-spec parser.
  EXPECT_GE(ask("movie.ism", "file=movie-x=.m3u8", body), 400);
}

} // namespace
