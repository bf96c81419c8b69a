// Subtitles through the module in a private httpd over the real core, from
// an SRT file that ffmpeg turns into a TTML file and into an stpp track:
// two presentations, one over each. The SMPTE-TT segments that the HLS
// playlists list, the TTML samples of Smooth Streaming fragments and of the
// progressive MP4 are TTML documents that xmllint takes and whose cues
// Python's XML reader finds with the SRT's texts and times. The WebVTT
// segments of the subtitle playlists, over the SRT file itself and over the
// stpp track, hold the SRT's cues as this project and ffmpeg read them.
// The Smooth manifest over the SRT file lists no text stream (Smooth
// carries TTML only), while its progressive MP4 holds the cues. A
// video track
// asked for as SMPTE-TT is refused without a byte of it; names that name no
// segment get their statuses.

#include "module_suite.h"
#include "module_test_util.h"

#include "mp4/mp4_box_reader.h"
#include "hls/hls_segment_test_util.h"
#include "timed_text/smptett_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::lines_of;

// Subtitle playlists list SMPTE-TT segments unless `subformat` is empty
// (WebVTT, the default).
std::string manifest(std::string const& text_source, std::string const& head,
                     std::string const& subformat = "SMPTETT")
{
  return "<smil><head>" +
         (subformat.empty() ? std::string()
                            : "<meta name=\"hls_subtitles_subformat\" content=\"" + subformat + "\"/>") +
                  "<meta name=\"hls_client_manifest_version\" content=\"4\"/>"
         "<meta name=\"progressive_playout\" content=\"true\"/>" + head +
         "</head><body><switch>"
         "<video src=\"av.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
         "<audio src=\"av.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
         "<textstream src=\"" + text_source + "\"/>"
         "</switch></body></smil>";
}

// The two presentations: the TTML file as an input, and the stpp track.
std::vector<std::string> const presentations = {"file", "track"};

// Each TTML document of a byte run that holds them one after another.
std::vector<std::string> documents_in(std::string const& bytes)
{
  std::vector<std::string> documents;
  std::string const start = "<?xml";
  for(std::size_t at = bytes.find(start); at != std::string::npos;)
  {
    std::size_t const next = bytes.find(start, at + 1);
    documents.push_back(bytes.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return documents;
}

// The payload of the 'mdat' box of a fragment.
std::string mdat_payload(std::string const& bytes)
{
  trov::box_reader const top(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
  trov::box_reader::const_iterator const mdat = top.find(trov::make_fourcc("mdat"));
  if(mdat == top.end())
    return std::string();
  return std::string(reinterpret_cast<char const*>((*mdat).get_payload_data()),
                     (*mdat).get_payload_size());
}

class mod_quillon_subtitle : public trov_test::module_suite_t<mod_quillon_subtitle>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-subtitle");
    std::string const dir = media_->path();
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    media_->write_file("subs.srt", trov_test::subtitles_srt());
    std::string output;
    if(!note_media(trov_test::run_capturing(
                      ffmpeg + "-f lavfi -i testsrc=size=160x120:rate=25 "
                               "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
                               "-c:v libx264 -g 50 -keyint_min 50 -pix_fmt yuv420p "
                               "-c:a aac -b:a 64k " + dir + "/av.mp4",
                      output) &&
                    trov_test::run_capturing(
                      ffmpeg + "-i " + dir + "/subs.srt -c:s ttml -f mp4 " + dir + "/stpp.mp4", output) &&
                    trov_test::run_capturing(
                      ffmpeg + "-i " + dir + "/subs.srt -c:s ttml -f ttml " + dir + "/subs.ttml", output), output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new httpd_fixture_t;
    for(char const* name : {"av.mp4", "stpp.mp4", "subs.ttml", "subs.srt"})
      httpd_->write_document(std::string("vod/") + name,
                             trov_test::read_text_file(dir + "/" + name));
    httpd_->write_document("vod/file.ism", manifest("subs.ttml", ""));
    httpd_->write_document("vod/track.ism", manifest("stpp.mp4", ""));
    httpd_->write_document("vod/vtt_srt.ism", manifest("subs.srt", "", ""));
    httpd_->write_document("vod/vtt_track.ism", manifest("stpp.mp4", "", ""));
    httpd_->write_document("vod/hls_off.ism",
                           manifest("stpp.mp4", "<meta name=\"hls_disable\" content=\"true\"/>"));
    httpd_->write_document("vod/mpd_off.ism",
                           manifest("stpp.mp4", "<meta name=\"mpd_disable\" content=\"true\"/>"));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::missing_program("python3 --version", "no python3")};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // Each document passes xmllint and holds only cues of the SRT, with its
  // times (or pieces of them) once `origin_ms` is added to them; the cues
  // are added to `seen`.
  static void check_documents(std::vector<std::string> const& documents, std::string const& where,
                              std::vector<trov_test::srt_cue_t>& seen, uint64_t origin_ms = 0)
  {
    for(std::size_t i = 0; i != documents.size(); ++i)
    {
      std::string const file = media_->path() + "/doc-" + std::to_string(i) + ".ttml";
      EXPECT_EQ(trov_test::xmllint_errors(file, documents[i]), "") << where << "\n" << documents[i];
      std::vector<trov_test::srt_cue_t> cues = trov_test::python_cues(file);
      for(trov_test::srt_cue_t& cue : cues)
      {
        cue.begin = trov_test::clock_plus(cue.begin, origin_ms);
        cue.end = trov_test::clock_plus(cue.end, origin_ms);
      }
      EXPECT_EQ(trov_test::foreign_cue(cues), "") << where << "\n" << documents[i];
      seen.insert(seen.end(), cues.begin(), cues.end());
    }
  }

  // The segment names of the presentation's subtitle playlist,
  // found through its master playlist.
  static std::vector<std::string> subtitle_segments(std::string const& name)
  {
    std::string const base = "/vod/" + name + ".ism/";
    http_answer_t const master = get(base + name + ".m3u8");
    EXPECT_EQ(master.status, 200) << master.body;
    std::smatch found;
    std::regex const subtitles("#EXT-X-MEDIA:TYPE=SUBTITLES.*URI=\"([^\"]+)\"");
    if(!std::regex_search(master.body, found, subtitles))
    {
      ADD_FAILURE() << "no subtitle rendition in\n" << master.body;
      return {};
    }
    http_answer_t const media = get(base + found[1].str());
    EXPECT_EQ(media.status, 200) << media.body;
    std::vector<std::string> segments;
    for(std::string const& line : lines_of(media.body))
    {
      if(!line.empty() && line[0] != '#')
        segments.push_back(base + line);
    }
    return segments;
  }

  // The cues that ffmpeg reads from the WebVTT `document`, converted to
  // SRT: times in clock form with a dot, text lines joined with LF.
  static std::vector<trov_test::srt_cue_t> ffmpeg_webvtt_cues(std::string const& name,
                                                              std::string const& document)
  {
    std::string const path = media_->write_file(name + ".webvtt", document);
    std::string const srt = trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "' -f srt - 2>&1");
    std::vector<trov_test::srt_cue_t> cues;
    std::vector<std::string> const lines = lines_of(srt);
    for(std::size_t i = 0; i != lines.size(); ++i)
    {
      std::size_t const arrow = lines[i].find(" --> ");
      if(arrow == std::string::npos)
        continue;
      trov_test::srt_cue_t cue{lines[i].substr(0, arrow), lines[i].substr(arrow + 5), ""};
      for(std::string* time : {&cue.begin, &cue.end})
        std::replace(time->begin(), time->end(), ',', '.');
      for(++i; i != lines.size() && !lines[i].empty(); ++i)
        cue.text += (cue.text.empty() ? "" : "\n") + lines[i];
      cues.push_back(cue);
    }
    return cues;
  }

  // The text stream of the presentation's Smooth client manifest: its
  // name, bitrate and fragment start times.
  struct smooth_text_t
  {
    std::string name;
    std::string bitrate;
    std::vector<uint64_t> times;
  };

  static smooth_text_t smooth_text(std::string const& name)
  {
    http_answer_t const answer = get("/vod/" + name + ".ism/Manifest");
    smooth_text_t text;
    if(answer.status != 200)
    {
      ADD_FAILURE() << "Manifest: " << answer.status << " " << answer.body;
      return text;
    }
    std::string const path = media_->write_file("manifest-" + name + ".xml", answer.body);
    std::string const script =
      "import sys, xml.etree.ElementTree as E\n"
      "for s in E.parse(sys.argv[1]).getroot().iter('StreamIndex'):\n"
      "  if s.get('Type') != 'text': continue\n"
      "  print(s.get('Name')); print(s.find('QualityLevel').get('Bitrate'))\n"
      "  t = 0\n"
      "  for c in s.iter('c'):\n"
      "    t = int(c.get('t', t)); print(t); t += int(c.get('d', 0))\n";
    std::vector<std::string> const lines = lines_of(
      trov_test::run_command("python3 - '" + path + "' 2>&1 <<'EOF'\n" + script + "EOF\n"));
    if(lines.size() < 3)
    {
      ADD_FAILURE() << "no text stream in\n" << answer.body;
      return text;
    }
    text.name = lines[0];
    text.bitrate = lines[1];
    for(std::size_t i = 2; i != lines.size(); ++i)
      text.times.push_back(std::stoull(lines[i]));
    return text;
  }
};

TEST_F(mod_quillon_subtitle, smptett_segments_of_the_playlists_hold_the_srt_cues)
{
  // A lambda per presentation: a failed assertion ends one, not both.
  auto const check = [](std::string const& name) {
    SCOPED_TRACE(name);
    std::vector<std::string> const segments = subtitle_segments(name);
    ASSERT_FALSE(segments.empty());
    std::vector<trov_test::srt_cue_t> seen;
    for(std::string const& segment : segments)
    {
      EXPECT_NE(segment.find(".smptett"), std::string::npos) << segment;
      http_answer_t const answer = get(segment);
      ASSERT_EQ(answer.status, 200) << segment << "\n" << httpd_->error_log();
      EXPECT_EQ(answer.header("content-type"), "application/ttml+xml");
      std::vector<std::string> const documents = documents_in(answer.body);
      EXPECT_EQ(documents.size(), 1u) << answer.body;
      check_documents(documents, segment, seen);
    }
    EXPECT_EQ(trov_test::uncovered_cue(seen), "");
  };
  for(std::string const& name : presentations)
    check(name);
}

// The WebVTT segments of an SRT file input and of an stpp track: their cues
// are the SRT's, texts and times, as this project reads them and as ffmpeg
// does.
TEST_F(mod_quillon_subtitle, webvtt_segments_of_the_playlists_hold_the_srt_cues)
{
  auto const check = [](std::string const& name) {
    SCOPED_TRACE(name);
    std::vector<std::string> const segments = subtitle_segments(name);
    ASSERT_FALSE(segments.empty());
    std::vector<trov_test::srt_cue_t> seen;
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      std::string const& segment = segments[i];
      EXPECT_NE(segment.find(".webvtt"), std::string::npos) << segment;
      http_answer_t const answer = get(segment);
      ASSERT_EQ(answer.status, 200) << segment << "\n" << httpd_->error_log();
      EXPECT_EQ(answer.header("content-type"), "text/vtt");
      std::vector<trov_test::srt_cue_t> const cues =
        trov_test::read_webvtt_document(answer.body).cues;
      EXPECT_EQ(trov_test::foreign_cue(cues), "") << segment << "\n" << answer.body;
      EXPECT_EQ(ffmpeg_webvtt_cues(name + "-" + std::to_string(i), answer.body), cues)
        << segment << "\n" << answer.body;
      seen.insert(seen.end(), cues.begin(), cues.end());
    }
    EXPECT_EQ(trov_test::uncovered_cue(seen), "");
  };
  for(std::string const name : {"vtt_srt", "vtt_track"})
    check(name);
}

TEST_F(mod_quillon_subtitle, smooth_text_fragments_hold_ttml_documents_of_the_srt_cues)
{
  // A lambda per presentation: a failed assertion ends one, not both.
  auto const check = [](std::string const& name) {
    SCOPED_TRACE(name);
    smooth_text_t const text = smooth_text(name);
    ASSERT_FALSE(text.times.empty());
    std::vector<trov_test::srt_cue_t> seen;
    for(uint64_t time : text.times)
    {
      std::string const path = "/vod/" + name + ".ism/QualityLevels(" + text.bitrate +
                               ")/Fragments(" + text.name + "=" + std::to_string(time) + ")";
      http_answer_t const answer = get(path);
      ASSERT_EQ(answer.status, 200) << path << "\n" << httpd_->error_log();
      // RFC 4337: an MP4 with neither sound nor pictures.
      EXPECT_EQ(answer.header("content-type"), "application/mp4") << path;
      std::vector<std::string> const documents = documents_in(mdat_payload(answer.body));
      EXPECT_FALSE(documents.empty()) << path;
      // Smooth carries TTML as dfxp, whose cue times count from the
      // fragment's own start.
      check_documents(documents, path, seen, time / 10000);
    }
    EXPECT_EQ(trov_test::uncovered_cue(seen), "");
  };
  for(std::string const& name : presentations)
    check(name);
}

// Smooth Streaming carries TTML text streams only: the Smooth Manifest of
// the presentation over the SRT file itself (a wvtt track) lists its video
// and audio and no text stream, as Python's XML reader finds it; the
// progressive MP4 of the same presentation carries the SRT's cues in its
// wvtt track, as ffmpeg copies its samples out.
TEST_F(mod_quillon_subtitle, smooth_leaves_out_srt_subtitles_that_progressive_mp4_carries)
{
  http_answer_t const manifest = get("/vod/vtt_srt.ism/Manifest");
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  std::string const path = media_->write_file("manifest-vtt_srt.xml", manifest.body);
  std::string const types = trov_test::run_command(
    "python3 -c 'import sys, xml.etree.ElementTree as E\n"
    "print(sorted(s.get(\"Type\") for s in E.parse(sys.argv[1]).getroot().iter(\"StreamIndex\")))'"
    " '" + path + "' 2>&1");
  EXPECT_EQ(types, "['audio', 'video']\n") << manifest.body;

  http_answer_t const progressive = get("/vod/vtt_srt.ism/vtt_srt.mp4");
  ASSERT_EQ(progressive.status, 200) << httpd_->error_log();
  std::string const file = media_->write_file("progressive-vtt_srt.mp4", progressive.body);
  // ffmpeg knows the wvtt track as a data stream and copies its samples
  // out: each cue's payload holds its text as WebVTT writes it.
  std::string const samples = trov_test::run_command(
    "ffmpeg -nostdin -v error -i '" + file + "' -map 0:d:0 -c copy -f data - 2>&1");
  for(trov_test::srt_cue_t const& cue : trov_test::srt_cues())
  {
    std::string const text = std::regex_replace(
      std::regex_replace(cue.text, std::regex("&"), "&amp;"), std::regex("<"), "&lt;");
    EXPECT_NE(samples.find("payl" + text), std::string::npos) << text << " not in\n" << samples;
  }
}

TEST_F(mod_quillon_subtitle, progressive_mp4_holds_ttml_documents_of_the_srt_cues)
{
  // A lambda per presentation: a failed assertion ends one, not both.
  auto const check = [](std::string const& name) {
    SCOPED_TRACE(name);
    http_answer_t const answer = get("/vod/" + name + ".ism/" + name + ".mp4");
    ASSERT_EQ(answer.status, 200) << httpd_->error_log();
    std::string const file = media_->write_file("progressive-" + name + ".mp4", answer.body);
    // ffmpeg knows the TTML track as a data stream and copies its samples out.
    std::string const samples = trov_test::run_command(
      "ffmpeg -nostdin -v error -i '" + file + "' -map 0:d:0 -c copy -f data - 2>&1");
    std::vector<std::string> const documents = documents_in(samples);
    ASSERT_FALSE(documents.empty()) << samples;
    std::vector<trov_test::srt_cue_t> seen;
    check_documents(documents, "progressive " + name, seen);
    EXPECT_EQ(trov_test::uncovered_cue(seen), "");
  };
  for(std::string const& name : presentations)
    check(name);
}

// Sent under the TTML type, a video track's samples would hand out the
// clear media of any presentation, protected ones too.
TEST_F(mod_quillon_subtitle, a_video_track_as_smptett_is_refused_without_its_bytes)
{
  std::vector<std::string> const segments = subtitle_segments("track");
  ASSERT_FALSE(segments.empty());
  // The subtitle track's segment name with the video track's spec.
  http_answer_t const master = get("/vod/track.ism/track.m3u8");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(master.body, found, std::regex("\n(track-[^\n]*video=[0-9]+)")))
    << master.body;
  std::string const video = found[1].str().substr(0, found[1].str().find(".m3u8"));
  http_answer_t const answer = get("/vod/track.ism/" + video + "-1.smptett");
  EXPECT_EQ(answer.status, 415) << video;
  std::string const av = trov_test::read_text_file(media_->path() + "/av.mp4");
  EXPECT_LT(answer.body.size(), 1024u) << "a body of media size";
  EXPECT_EQ(answer.body.find(av.substr(av.size() - 64)), std::string::npos);
}

TEST_F(mod_quillon_subtitle, names_that_name_no_segment_get_their_statuses)
{
  std::vector<std::string> const segments = subtitle_segments("track");
  ASSERT_FALSE(segments.empty());
  // "/vod/track.ism/track-<specs>-1.smptett" less its number and extension.
  std::string const first = segments.front();
  std::string const stem = first.substr(0, first.rfind('-'));
  std::string const specs = stem.substr(stem.find("track-", 10) + 6);
  struct row_t
  {
    std::string path;
    int status;
  };
  std::vector<row_t> const rows = {
    {stem + "-1.smptett", 200},
    {stem + ".smptett", 400},
    {stem + "-1x.smptett", 400},
    {stem + "(1).smptett", 400},
    {"/vod/track.ism/track-.smptett", 400},
    {stem + "-0.smptett", 400},
    {stem + "-99.smptett", 404},
    {"/vod/track.ism/track-nosuch=1000-1.smptett", 400},
    {"/vod/hls_off.ism/hls_off-" + specs + "-1.smptett", 403},
  };
  for(row_t const& row : rows)
  {
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status) << row.path << "\n" << answer.body;
  }
}

// RFC 4337: the DASH initialization segment of a text track is an MP4 with
// neither sound nor pictures (its Smooth fragments are checked above).
TEST_F(mod_quillon_subtitle, dash_text_segments_are_application_mp4)
{
  std::vector<std::string> const segments = subtitle_segments("track");
  ASSERT_FALSE(segments.empty());
  std::string const first = segments.front();
  std::string const stem = first.substr(0, first.rfind('-'));
  std::string const specs = stem.substr(stem.find("track-", 10) + 6);
  std::string const path = "/vod/track.ism/dash/track-" + specs + ".dash";
  http_answer_t const init = get(path);
  ASSERT_EQ(init.status, 200) << path << "\n" << init.body;
  EXPECT_EQ(init.header("content-type"), "application/mp4") << path;
}

// The side-car TTML of the text track of `name` (its spec as the core
// reads the manifest, which must be in vod/).
std::string sidecar_ttml_path(httpd_fixture_t const& httpd, std::string const& name,
                              std::string const& extension = ".ttml")
{
  std::string const specs = trov_test::track_specs(
    httpd.document_root() + "/vod/" + name + ".ism", {"text", "subt", "sbtl"});
  return "/vod/" + name + ".ism/" + name + "-" + specs + extension;
}

TEST_F(mod_quillon_subtitle, sidecar_ttml_of_each_presentation_holds_the_srt_cues)
{
  // The SRT file itself as a third source.
  httpd_->write_document("vod/subs.srt", trov_test::subtitles_srt());
  httpd_->write_document("vod/srt.ism", manifest("subs.srt", ""));
  auto const check = [](std::string const& name, std::string const& extension) {
    SCOPED_TRACE(name + extension);
    std::string const path = sidecar_ttml_path(*httpd_, name, extension);
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200) << path << "\n" << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "application/ttml+xml");
    std::string const file = media_->path() + "/sidecar-" + name + extension;
    EXPECT_EQ(trov_test::xmllint_errors(file, answer.body), "") << answer.body;
    EXPECT_EQ(trov_test::python_cues(file), trov_test::srt_cues()) << answer.body;
  };
  for(char const* name : {"file", "track", "srt"})
  {
    for(char const* extension : {".ttml", ".dfxp"})
      check(name, extension);
  }
}

TEST_F(mod_quillon_subtitle, sidecar_ttml_names_that_name_no_single_track_get_their_statuses)
{
  std::string const text = sidecar_ttml_path(*httpd_, "track", "");
  std::string const specs = text.substr(text.rfind("track-") + 6);
  std::string const video = trov_test::track_specs(
    httpd_->document_root() + "/vod/track.ism", {"vide"});
  std::string const audio = trov_test::track_specs(
    httpd_->document_root() + "/vod/track.ism", {"soun"});
  struct row_t
  {
    std::string path;
    int status;
  };
  std::vector<row_t> const rows = {
    {text + ".ttml", 200},
    {"/vod/track.ism/track.ttml", 400},
    {"/vod/track.ism/track-.ttml", 400},
    {text + "-1.ttml", 400},
    {text + "(1).dfxp", 400},
    {"/vod/track.ism/track-nosuch=1000.ttml", 400},
    {"/vod/track.ism/track-" + video + "-" + specs + ".ttml", 400},
    {"/vod/track.ism/track-" + audio + ".ttml", 415},
    {"/vod/hls_off.ism/hls_off-" + specs + ".ttml", 403},
    {"/vod/hls_off.ism/dash/hls_off-" + specs + ".ttml", 200},
  };
  std::string const av = trov_test::read_text_file(media_->path() + "/av.mp4");
  for(row_t const& row : rows)
  {
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status) << row.path << "\n" << answer.body;
    EXPECT_EQ(answer.body.find(av.substr(av.size() - 64)), std::string::npos) << row.path;
  }
}

// Each subtitle output obeys the switch of the delivery its name's
// directories ask for ("dash/": MPEG-DASH, else HLS). A name whose tracks
// do not read is refused as such before the switch is looked at; a
// segment number only after it.
TEST_F(mod_quillon_subtitle, each_output_obeys_the_switch_its_directories_name)
{
  std::string const text = sidecar_ttml_path(*httpd_, "track", "");
  std::string const specs = text.substr(text.rfind("track-") + 6);
  struct row_t
  {
    std::string name; // below /vod/<presentation>.ism/, with <p> for its name
    std::string presentation;
    int status;
  };
  std::vector<row_t> rows;
  for(std::string extension : {".ttml", "-1.smptett", "-1.vtt", ".vtt"})
  {
    std::string const name = "<p>-" + specs + extension;
    rows.push_back({name, "hls_off", 403});
    rows.push_back({"dash/" + name, "hls_off", 200});
    rows.push_back({"dash/" + name, "mpd_off", 403});
    rows.push_back({name, "mpd_off", 200});
    rows.push_back({"keyframes/" + name, "hls_off", 403});
    // Wrong names under a closed switch.
    rows.push_back({"<p>-nosuch=1000" + extension, "hls_off", 400});
    rows.push_back({"dash/<p>-" + extension, "mpd_off", 400});
  }
  for(std::string dir : {"", "dash/"})
    rows.push_back({dir + "<p>-" + specs + "-1.ttml", dir.empty() ? "hls_off" : "mpd_off", 400});
  // The segment number is read after the switch.
  rows.push_back({"<p>-" + specs + "-1x.smptett", "hls_off", 403});
  rows.push_back({"dash/<p>-" + specs + "-x.vtt", "mpd_off", 403});
  for(row_t const& row : rows)
  {
    std::string name = row.name;
    name.replace(name.find("<p>"), 3, row.presentation);
    std::string const path = "/vod/" + row.presentation + ".ism/" + name;
    http_answer_t const answer = get(path);
    EXPECT_EQ(answer.status, row.status) << path << "\n" << answer.body;
  }
}

} // namespace
