// Smooth fragments through the module over the real core, in a private
// httpd: ffmpeg makes three video renditions (x264, two-second groups of
// pictures, B-frames) and two audio languages (AAC) behind one server
// manifest. Every track is walked from time 0 along the Link headers; the
// fragment times must be the key-frame times that ffprobe reports, each
// fragment is read with the box views, and an init segment that ffmpeg
// writes for the track followed by all fragments must decode to the
// source's frames. Missing fragments answer the configured statuses, bad
// names 400, a closed manifest 403, and pass-through answers the stored
// bytes of an ffmpeg ismv file.

#include "module_suite.h"
#include "module_test_util.h"
#include "smooth_test_util.h"
#include "smooth_hds/smooth_fragment_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;
using trov_test::fragment_view_t;
using trov_test::read_fragment;

constexpr uint64_t smooth_timescale = 10000000;

struct track_t
{
  char const* name;
  uint32_t bitrate;
  char const* source;
  char const* stream;
};

// The tracks of the manifest: its names and bitrates, the file each comes
// from and its stream there.
track_t const tracks[] = {
  { "video", 300000, "v300.mp4", "v:0" },
  { "video", 600000, "v600.mp4", "v:0" },
  { "video", 1200000, "v1200.mp4", "v:0" },
  { "audio_eng", 64000, "audio.mp4", "a:0" },
  { "audio_fra", 64000, "audio.mp4", "a:1" },
};

std::vector<uint8_t> bytes_of(std::string const& text)
{
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The md5 column of ffmpeg's framemd5 of every packet of a stream, edit
// lists ignored (the init segments carry none): the decoded frames,
// whatever the time base of the container that carried them.
std::vector<std::string> frame_digests(std::string const& file, std::string const& stream)
{
  std::vector<std::string> digests;
  for(std::string const& line : trov_test::frame_hashes(file, stream, "-ignore_editlist 1"))
    digests.push_back(line.substr(line.rfind(',') + 1));
  return digests;
}

// Presentation times of the key frames of a stream, in 100 ns.
std::vector<uint64_t> key_frame_times(std::string const& file)
{
  std::string output;
  run_capturing("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags"
                " -of csv=p=0 '" + file + "' 2>/dev/null",
                output);
  std::vector<uint64_t> times;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
  {
    std::size_t const comma = line.find(',');
    if(comma == std::string::npos || line.find('K', comma) == std::string::npos)
      continue;
    times.push_back(static_cast<uint64_t>(
      std::llround(std::stod(line.substr(0, comma)) * smooth_timescale)));
  }
  std::sort(times.begin(), times.end());
  return times;
}

class mod_quillon_smooth_fragment : public trov_test::module_suite_t<mod_quillon_smooth_fragment>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-smooth");
    std::string const dir = media_->path();
    std::string output;
    std::string const video =
      " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2"
      " -pix_fmt yuv420p -an";
    made_ =
      run_capturing(
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -t 9 -i testsrc2=size=320x180:rate=25" +
          video + " -b:v 300k " + dir + "/v300.mp4" +
          video + " -b:v 600k " + dir + "/v600.mp4" +
          video + " -b:v 1200k " + dir + "/v1200.mp4", output) &&
      run_capturing(
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -t 9 -i sine=frequency=440:sample_rate=48000"
        " -f lavfi -t 9 -i sine=frequency=660:sample_rate=48000"
        " -map 0:a -map 1:a -c:a aac -b:a 64k -metadata:s:a:0 language=eng"
        " -metadata:s:a:1 language=fra " + dir + "/audio.mp4", output);
    for(track_t const& t : tracks)
      if(!note_media(made_ &&
                      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir + "/" +
                                      t.source + " -map 0:" + t.stream + " -c copy -f ismv " + dir +
                                      "/" + init_name(t), output), output))
      return;
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    std::string switch_body;
    for(track_t const& t : tracks)
    {
      std::string const kind = t.stream[0] == 'v' ? "video" : "audio";
      std::string const track_id = t.stream[0] == 'v' ? "1" : std::string(1, char('1' + (t.stream[2] - '0')));
      switch_body += "<" + kind + " src=\"" + t.source + "\" systemBitrate=\"" +
                     std::to_string(t.bitrate) + "\">"
                     "<param name=\"trackID\" value=\"" + track_id + "\" valuetype=\"data\"/>"
                     "<param name=\"trackName\" value=\"" + t.name + "\" valuetype=\"data\"/>"
                     "</" + kind + ">";
    }
    for(char const* folder : { "vod/", "strict/", "pass/" })
    {
      for(char const* file : { "v300.mp4", "v600.mp4", "v1200.mp4", "audio.mp4" })
        httpd_->write_document(std::string(folder) + file,
                               trov_test::read_text_file(dir + "/" + file));
      // ffmpeg's own fragmented file of the first rendition, stored.
      httpd_->write_document(std::string(folder) + "v300.ismv",
                             trov_test::read_text_file(dir + "/" + init_name(tracks[0])));
      httpd_->write_document(std::string(folder) + "movie.ism",
                             "<smil><head/><body><switch>" + switch_body +
                               "</switch></body></smil>");
      httpd_->write_document(std::string(folder) + "closed.ism",
                             "<smil><head><meta name=\"iss_playout\" content=\"false\"/>"
                             "</head><body><switch>" + switch_body +
                               "</switch></body></smil>");
      httpd_->write_document(std::string(folder) + "stored.ism",
                             "<smil><head/><body><switch><video src=\"v300.ismv\"/>"
                             "</switch></body></smil>");
    }
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->add_config("<Location /strict>\n  KvxHandleIsm On\n"
                       "  TrovIssFragmentNotFound 410\n"
                       "  TrovIssFragmentNotAvailable 503\n</Location>");
    httpd_->add_config("<Location /pass>\n  KvxHandleIsm On\n  KvxIssPassThrough On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static std::string init_name(track_t const& t)
  {
    return std::string(t.source) + "." + (t.stream[0] == 'v' ? "v" : t.stream[2] == '0' ? "a0" : "a1") +
           ".ismv";
  }

  static std::string media(std::string const& name) { return media_->path() + "/" + name; }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static std::string fragment_path(std::string const& folder, track_t const& t, uint64_t time,
                                   char const* noun = "Fragments")
  {
    return "/" + folder + "/movie.ism/QualityLevels(" + std::to_string(t.bitrate) + ")/" +
           noun + "(" + t.name + "=" + std::to_string(time) + ")";
  }
};

TEST_F(mod_quillon_smooth_fragment, every_track_walked_by_its_links_decodes_to_the_source)
{
  std::vector<uint64_t> const key_frames = key_frame_times(media("v300.mp4"));
  ASSERT_EQ(key_frames.size(), 5u);
  for(track_t const& t : tracks)
  {
    SCOPED_TRACE(std::string(t.name) + " " + std::to_string(t.bitrate));
    bool const video = t.stream[0] == 'v';
    std::string joined =
      trov_test::ismv_init_segment(trov_test::read_text_file(media(init_name(t))));
    ASSERT_FALSE(joined.empty());
    std::vector<uint64_t> times;
    uint64_t time = 0;
    for(int guard = 0; guard != 20; ++guard)
    {
      SCOPED_TRACE(time);
      http_answer_t const answer = get(fragment_path("vod", t, time));
      ASSERT_EQ(answer.status, 200) << httpd_->error_log();
      // RFC 4337: a sound track's fragment is audio/mp4.
      EXPECT_EQ(answer.header("content-type"), video ? "video/mp4" : "audio/mp4");
      times.push_back(time);
      fragment_view_t const f = read_fragment(bytes_of(answer.body));
      EXPECT_EQ(f.top_level, (std::vector<std::string>{ "moof", "mdat" }));
      EXPECT_EQ(f.trafs, 1u);
      EXPECT_EQ(f.track_id, 1u);
      EXPECT_EQ(f.sequence_number, times.size());
      EXPECT_EQ(f.tfhd_flags & 0x020000u, 0u);
      EXPECT_FALSE(f.has_tfrf);
      EXPECT_FALSE(f.samples.empty());
      EXPECT_EQ(f.mdat_size, 8 + f.sample_bytes);
      if(video)
      {
        // Fifty frames of 400000 (100 ns) each, but the last fragment.
        EXPECT_EQ(f.first_sample_flags & 0x10000u, 0u);
        if(times.size() < key_frames.size())
        {
          EXPECT_EQ(f.samples.size(), 50u);
          EXPECT_EQ(f.duration, 2 * smooth_timescale);
        }
      }
      joined += answer.body;

      std::string const link = answer.header("link");
      if(link.empty())
        break;
      uint64_t next = 0;
      ASSERT_TRUE(trov_test::smooth_link_time(link, next)) << link;
      EXPECT_EQ(link, "<Fragments(" + std::string(t.name) + "=" + std::to_string(next) +
                        ")>; rel=\"next\"");
      // The next fragment starts where this one ends.
      EXPECT_EQ(next, time + f.duration);
      time = next;
    }
    if(video)
      EXPECT_EQ(times, key_frames);
    else
      EXPECT_GE(times.size(), 4u);

    std::string const joined_file = media_->write_file(init_name(t) + ".joined.mp4", joined);
    std::vector<std::string> const source = frame_digests(media(t.source), t.stream);
    std::vector<std::string> const ours = frame_digests(joined_file, video ? "v:0" : "a:0");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(ours, source);
  }
}

TEST_F(mod_quillon_smooth_fragment, missing_fragments_and_bad_names)
{
  track_t const& video = tracks[0];
  struct row_t
  {
    std::string path;
    int status;
  };
  row_t const rows[] = {
    // Not a fragment boundary: the Smooth "not found" status, as configured.
    { fragment_path("vod", video, 10000000), 404 },
    { fragment_path("strict", video, 10000000), 410 },
    { fragment_path("strict", video, 900000000), 410 },
    { fragment_path("vod", tracks[3], 1), 404 },
    // A bitrate or name that selects no track, and broken names.
    { "/vod/movie.ism/QualityLevels(123)/Fragments(video=0)", 400 },
    { "/vod/movie.ism/QualityLevels(300000)/Fragments(subtitles=0)", 400 },
    { "/vod/movie.ism/QualityLevels/Fragments(video=0)", 400 },
    { "/vod/movie.ism/QualityLevels(300000)/Chunks(video=0)", 400 },
    { "/vod/movie.ism/QualityLevels(300000)/Fragments(video)", 400 },
    { "/vod/movie.ism/QualityLevels(300000)/Fragments(video=0", 400 },
    { "/vod/closed.ism/QualityLevels(300000)/Fragments(video=0)", 403 },
    // A broken name is refused before the closed switch is looked at.
    { "/vod/closed.ism/QualityLevels(300000)/Chunks(video=0)", 400 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_FALSE(answer.has("link"));
  }
  // The custom attributes after the bitrate and the case of the names are
  // of no concern.
  http_answer_t const plain = get(fragment_path("vod", video, 20000000));
  http_answer_t const custom =
    get("/vod/movie.ism/qualitylevels(300000,Attr=x)/fragments(video=20000000)");
  EXPECT_EQ(custom.status, 200);
  EXPECT_EQ(custom.body, plain.body);
  EXPECT_NE(httpd_->error_log().find("Fragment t=10000000 not available"), std::string::npos);
}

TEST_F(mod_quillon_smooth_fragment, fragment_info_and_key_frames)
{
  track_t const& video = tracks[1];
  http_answer_t const whole = get(fragment_path("vod", video, 20000000));
  ASSERT_EQ(whole.status, 200);
  fragment_view_t const full = read_fragment(bytes_of(whole.body));

  http_answer_t const info = get(fragment_path("vod", video, 20000000, "FragmentInfo"));
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.body.substr(0, info.body.size() - 8), whole.body.substr(0, full.moof_size));
  EXPECT_EQ(info.body.substr(info.body.size() - 8), std::string("\0\0\0\x08mdat", 8));
  EXPECT_EQ(info.header("link"), "<FragmentInfo(video=40000000)>; rel=\"next\"");

  http_answer_t const keys = get(fragment_path("vod", video, 20000000, "KeyFrames"));
  ASSERT_EQ(keys.status, 200);
  fragment_view_t const key = read_fragment(bytes_of(keys.body));
  ASSERT_EQ(key.samples.size(), 1u);
  EXPECT_EQ(key.duration, 2 * smooth_timescale);
  EXPECT_EQ(keys.body.substr(key.moof_size + 8),
            whole.body.substr(full.moof_size + 8, full.samples[0].size_));
}

TEST_F(mod_quillon_smooth_fragment, pass_through_answers_the_stored_bytes)
{
  std::string const stored = trov_test::read_text_file(media(init_name(tracks[0])));
  // The stored fragments: each moof with the mdat after it, and its time
  // from the fragment's own tfxd.
  std::vector<std::pair<uint64_t, std::string>> fragments;
  std::size_t at = 0;
  while(at + 8 <= stored.size())
  {
    uint32_t size = 0;
    for(std::size_t i = 0; i != 4; ++i)
      size = size << 8 | static_cast<unsigned char>(stored[at + i]);
    if(size < 8)
      break;
    if(stored.compare(at + 4, 4, "moof") == 0)
    {
      uint32_t mdat = 0;
      for(std::size_t i = 0; i != 4; ++i)
        mdat = mdat << 8 | static_cast<unsigned char>(stored[at + size + i]);
      std::string const bytes = stored.substr(at, size + mdat);
      fragment_view_t const f = read_fragment(bytes_of(bytes));
      EXPECT_TRUE(f.has_tfxd);
      fragments.emplace_back(f.tfxd_time, bytes);
    }
    at += size;
  }
  ASSERT_EQ(fragments.size(), 5u);
  for(auto const& f : fragments)
  {
    SCOPED_TRACE(f.first);
    http_answer_t const answer = get("/pass/stored.ism/QualityLevels(0)/Fragments(video=" +
                                     std::to_string(f.first) + ")");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, f.second);
  }
  uint64_t const between = fragments[1].first + 5000000;
  http_answer_t const missing = get("/pass/stored.ism/QualityLevels(0)/Fragments(video=" +
                                    std::to_string(between) + ")");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(httpd_->error_log().find("Fragment " + std::to_string(between) + " not available"),
            std::string::npos);
}

} // namespace
