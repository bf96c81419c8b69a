// DASH and CMAF segments through the module over the real core, in a
// private httpd: ffmpeg makes a video track (x264, two-second groups of
// pictures) and an audio track (AAC) behind server manifests in the clear,
// with a Common Encryption key (cenc) and with a CPIX document whose key
// asks for cbcs. Every track is walked segment by segment, by number and
// by time; mp4box.js reads the boxes (tfdt, trun, tenc); the clear
// initialisation segment followed by every media segment must decode to
// the source's frames, and each encrypted segment after its
// initialisation segment must decrypt (ffmpeg's -decryption_key) to the
// source's packets, and the initialisation segment with every encrypted
// segment joined to the source's frames. The segment-name grammar answers
// its statuses.

#include "module_suite.h"
#include "module_test_util.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::ptree;
using trov_test::run_capturing;

constexpr char kid_hex[] = "0123456789abcdef0123456789abcdef";
constexpr char kid_uuid[] = "01234567-89ab-cdef-0123-456789abcdef";
constexpr char key_hex[] = "00112233445566778899aabbccddeeff";
constexpr char key_base64[] = "ABEiM0RVZneImaq7zN3u/w==";

struct track_t
{
  char const* spec;
  char const* source;
  bool video;
};

track_t const tracks[] = {
  { "video=300000", "video.mp4", true },
  { "audio=64000", "audio.mp4", false },
};

std::string meta(char const* name, std::string const& value)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + value + "\"/>";
}

std::string manifest(std::string const& head)
{
  return "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" + head +
         "</head><body><switch>"
         "<video src=\"video.mp4\" systemBitrate=\"300000\">"
         "<param name=\"trackName\" value=\"video\" valuetype=\"data\"/></video>"
         "<audio src=\"audio.mp4\" systemBitrate=\"64000\">"
         "<param name=\"trackName\" value=\"audio\" valuetype=\"data\"/></audio>"
         "</switch></body></smil>";
}

// A CPIX document of one content key; `attributes` are the key's others.
std::string one_key_cpix(char const* kid, char const* key, std::string const& attributes)
{
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
                     " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\" contentId=\"movie\">"
                     "<cpix:ContentKeyList><cpix:ContentKey kid=\"") +
         kid + "\"" + attributes + "><cpix:Data><pskc:Secret><pskc:PlainValue>" + key +
         "</pskc:PlainValue></pskc:Secret></cpix:Data></cpix:ContentKey>"
         "</cpix:ContentKeyList></cpix:CPIX>\n";
}

std::string cbcs_cpix()
{
  return one_key_cpix(kid_uuid, key_base64,
                      " commonEncryptionScheme=\"cbcs\" explicitIV=\"AAECAwQFBgcICQoLDA0ODw==\"");
}

// A second key, which the HLS delivery alone is given.
constexpr char hls_kid_hex[] = "fedcba9876543210fedcba9876543210";
constexpr char hls_kid_uuid[] = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr char hls_key_base64[] = "/+7dzLuqmYh3ZlVEMyIRAA==";

// The md5 column of ffmpeg's framemd5 of a stream: the decoded frames,
// edit lists ignored.
std::vector<std::string> frame_digests(std::string const& file, std::string const& options = "")
{
  std::vector<std::string> digests;
  for(std::string const& line :
      trov_test::frame_hashes(file, "0", options + " -ignore_editlist 1"))
    digests.push_back(line.substr(line.rfind(',') + 1));
  return digests;
}

// The md5 column of the lines of a framemd5 output, header lines skipped.
std::vector<std::string> md5_column(std::string const& output)
{
  std::vector<std::string> digests;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
    if(!line.empty() && line[0] != '#')
      digests.push_back(line.substr(line.rfind(',') + 1));
  return digests;
}

// The md5 column of ffmpeg's framemd5 of the decoded frames of stream 0 of
// the bytes of `file` fed through a pipe, so that ffmpeg reads them once,
// in order, as a player does; edit lists ignored.
std::vector<std::string> piped_frame_digests(std::string const& file, std::string const& options)
{
  std::string output;
  run_capturing("cat '" + file + "' | ffmpeg -nostdin -v error -xerror -ignore_editlist 1 " +
                  options + " -i pipe:0 -map 0:0 -f framemd5 - 2>/dev/null",
                output);
  return md5_column(output);
}

// The md5 column of ffmpeg's framemd5 of the packets of stream 0 as
// stored (decrypted with a -decryption_key among `options`); edit lists
// ignored, so that the encoder delay adds no side data to the first.
std::vector<std::string> packet_digests(std::string const& file, std::string const& options = "")
{
  std::string output;
  run_capturing("ffmpeg -nostdin -v error -ignore_editlist 1 " + options + " -i '" + file +
                  "' -map 0:0 -c copy -f framemd5 - 2>/dev/null",
                output);
  return md5_column(output);
}

std::vector<std::string> top_level_types(ptree const& tree)
{
  std::vector<std::string> types;
  for(auto const& box : tree.get_child("boxes"))
    types.push_back(box.second.get<std::string>("type"));
  return types;
}

class mod_quillon_dash_segment : public trov_test::module_suite_t<mod_quillon_dash_segment>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-dash");
    std::string const dir = media_->path();
    std::string output;
    bool const made =
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                    " -f lavfi -t 8 -i testsrc2=size=320x180:rate=25"
                    " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0"
                    " -bf 2 -pix_fmt yuv420p -b:v 300k -an " + dir + "/video.mp4",
                    output) &&
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                    " -f lavfi -t 8 -i sine=frequency=440:sample_rate=48000"
                    " -c:a aac -b:a 64k " + dir + "/audio.mp4",
                    output);
    if(!note_media(made, output))
      return;
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    for(char const* file : { "video.mp4", "audio.mp4" })
      httpd_->write_document(std::string("vod/") + file,
                             trov_test::read_text_file(dir + "/" + file));
    httpd_->write_document("vod/movie.ism", manifest(""));
    // Widevine: a DRM system that MPEG-DASH signals, so the key serves
    // the MPEG-DASH delivery.
    httpd_->write_document("vod/cenc.ism",
                           manifest(std::string("<paramGroup id=\"widevine\">") +
                                    meta("key_id", kid_hex) + meta("content_key", key_hex) +
                                    "</paramGroup>"));
    httpd_->write_document("vod/keys.cpix", cbcs_cpix());
    httpd_->write_document("vod/cbcs.ism", manifest(meta("mpd_cpix", "keys.cpix")));
    httpd_->write_document("vod/hls.cpix", one_key_cpix(hls_kid_uuid, hls_key_base64, ""));
    httpd_->write_document("vod/two_keys.ism",
                           manifest(meta("mpd_cpix", "keys.cpix") + meta("hls_cpix", "hls.cpix")));
    httpd_->write_document("vod/no_mpd.ism", manifest(meta("mpd_playout", "false")));
    httpd_->write_document("vod/no_hls.ism", manifest(meta("hls_playout", "false")));
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::mp4box_unavailable_reason() };
  }

  static std::string media(std::string const& name) { return media_->path() + "/" + name; }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static ptree boxes(std::string const& name, std::string const& bytes)
  {
    return trov_test::mp4box_tree(media_->write_file(name, bytes));
  }

  struct walk_t
  {
    std::string init;
    std::vector<std::string> segments;
    std::vector<uint64_t> times;
  };

  // The initialisation segment and every media segment by number, until
  // the number past the last answers "not found" (410 for MPEG-DASH, 404
  // for HLS); each segment's tfdt must be the previous one's plus its
  // sample durations.
  static walk_t walk(std::string const& manifest_name, std::string const& prefix,
                     track_t const& t)
  {
    walk_t w;
    std::string const base = "/vod/" + manifest_name + "/" + prefix + t.spec;
    http_answer_t const init = get(base + ".m4s");
    EXPECT_EQ(init.status, 200) << httpd_->error_log();
    EXPECT_EQ(init.header("content-type"), t.video ? "video/mp4" : "audio/mp4");
    w.init = init.body;
    uint64_t expected = 0;
    for(int n = 1; n != 20; ++n)
    {
      SCOPED_TRACE(n);
      http_answer_t const answer = get(base + "-" + std::to_string(n) + ".m4s");
      if(answer.status == (prefix == "hls/" ? 404 : 410))
        break;
      EXPECT_EQ(answer.status, 200) << httpd_->error_log();
      if(answer.status != 200)
        break;
      ptree const tree = boxes("seg.m4s", answer.body);
      std::vector<std::string> const types = top_level_types(tree);
      EXPECT_EQ(types.front(), "styp");
      EXPECT_EQ(std::count(types.begin(), types.end(), "sidx"), 0);
      ptree const* tfdt = trov_test::find_node(tree.get_child("boxes"), "tfdt");
      ptree const* mfhd = trov_test::find_node(tree.get_child("boxes"), "mfhd");
      EXPECT_TRUE(tfdt != nullptr && mfhd != nullptr);
      if(tfdt == nullptr || mfhd == nullptr)
        break;
      uint64_t const time = tfdt->get<uint64_t>("fields.baseMediaDecodeTime");
      EXPECT_EQ(time, expected);
      EXPECT_EQ(mfhd->get<uint32_t>("fields.sequence_number"), uint32_t(n));
      expected = time + duration_of(tree);
      EXPECT_GT(expected, time);
      w.times.push_back(time);
      w.segments.push_back(answer.body);
    }
    return w;
  }

  // The sum of the sample durations of the trun boxes, or of the tfhd
  // default for runs without their own.
  static uint64_t duration_of(ptree const& tree)
  {
    std::vector<ptree const*> truns;
    std::vector<ptree const*> tfhds;
    trov_test::find_nodes(tree.get_child("boxes"), "trun", truns);
    trov_test::find_nodes(tree.get_child("boxes"), "tfhd", tfhds);
    EXPECT_EQ(truns.size(), tfhds.size());
    uint64_t duration = 0;
    for(std::size_t i = 0; i != truns.size() && i != tfhds.size(); ++i)
    {
      auto const durations = truns[i]->get_child_optional("fields.sample_duration");
      uint64_t own = 0;
      if(durations)
        for(auto const& d : *durations)
          own += d.second.get_value<uint64_t>();
      duration += own != 0 ? own
                           : tfhds[i]->get<uint64_t>("fields.default_sample_duration", 0) *
                               truns[i]->get<uint64_t>("fields.sample_count");
    }
    return duration;
  }

  static std::string joined(walk_t const& w)
  {
    std::string bytes = w.init;
    for(std::string const& s : w.segments)
      bytes += s;
    return bytes;
  }
};

TEST_F(mod_quillon_dash_segment, segments_by_number_and_by_time_decode_to_the_source)
{
  for(track_t const& t : tracks)
  {
    SCOPED_TRACE(t.spec);
    walk_t const w = walk("movie.ism", "", t);
    ASSERT_EQ(w.segments.size(), t.video ? 4u : 4u);

    ptree const init = boxes("init.mp4", w.init);
    std::vector<std::string> const types = top_level_types(init);
    EXPECT_EQ(types.front(), "ftyp");
    EXPECT_EQ(types.back(), "moov");
    ptree const* tkhd = trov_test::find_node(init.get_child("boxes"), "tkhd");
    ASSERT_NE(tkhd, nullptr);
    EXPECT_EQ(tkhd->get<uint32_t>("fields.track_id"), 1u);

    std::string const file = media_->write_file(std::string(t.source) + ".joined.mp4", joined(w));
    std::vector<std::string> const source = frame_digests(media(t.source));
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(frame_digests(file), source);

    // By time: the same samples, with msix and a segment index.
    std::string const base = std::string("/vod/movie.ism/movie-") + t.spec;
    http_answer_t const init_by_time = get(base + ".dash");
    EXPECT_EQ(init_by_time.status, 200);
    EXPECT_EQ(init_by_time.body, w.init);
    for(std::size_t i = 0; i != w.times.size(); ++i)
    {
      SCOPED_TRACE(w.times[i]);
      http_answer_t const answer = get(base + "-" + std::to_string(w.times[i]) + ".dash");
      ASSERT_EQ(answer.status, 200) << httpd_->error_log();
      ptree const tree = boxes("seg.dash", answer.body);
      std::vector<std::string> const top = top_level_types(tree);
      // The styp is padded with a free box to 64 bytes.
      EXPECT_EQ(top, (std::vector<std::string>{ "styp", "free", "sidx", "moof", "mdat" }));
      ptree const* styp = trov_test::find_node(tree.get_child("boxes"), "styp");
      std::string const brands = answer.body.substr(0, 64);
      EXPECT_NE(brands.find("msix"), std::string::npos);
      EXPECT_EQ(brands.find("lmsg") != std::string::npos, i + 1 == w.times.size());
      EXPECT_NE(styp, nullptr);
      // The mdat is the one the numbered segment carried.
      std::string const& numbered = w.segments[i];
      EXPECT_EQ(answer.body.substr(answer.body.rfind("mdat") - 4),
                numbered.substr(numbered.rfind("mdat") - 4));
    }
    // Between two segment starts there is no segment.
    EXPECT_EQ(get(base + "-" + std::to_string(w.times[1] + 1) + ".dash").status, 410);
  }
}

TEST_F(mod_quillon_dash_segment, encrypted_segments_decrypt_to_the_source)
{
  struct case_t
  {
    char const* manifest;
    char const* prefix;
    char const* scheme;
  };
  case_t const cases[] = {
    { "cenc.ism", "", "cenc" },
    { "cbcs.ism", "", "cbcs" },
  };
  for(case_t const& c : cases)
  {
    for(track_t const& t : tracks)
    {
      SCOPED_TRACE(std::string(c.manifest) + " " + t.spec);
      walk_t const w = walk(c.manifest, c.prefix, t);
      ASSERT_EQ(w.segments.size(), 4u);
      ptree const init = boxes("init.mp4", w.init);
      ptree const* schm = trov_test::find_node(init.get_child("boxes"), "schm");
      ptree const* tenc = trov_test::find_node(init.get_child("boxes"), "tenc");
      ASSERT_NE(schm, nullptr);
      ASSERT_NE(tenc, nullptr);
      EXPECT_EQ(w.init.find(c.scheme) != std::string::npos, true);
      EXPECT_EQ(tenc->get<std::string>("fields.default_KID"), kid_hex);

      // As a player of the MPD gets them: by time, each with its index.
      // Each segment after the initialisation segment decrypts to the
      // source's packets of its stretch.
      std::string const base = "/vod/" + std::string(c.manifest) + "/" + t.spec;
      EXPECT_EQ(get(base + ".dash").body, w.init);
      std::vector<std::string> clear;
      std::vector<std::string> encrypted;
      for(uint64_t time : w.times)
      {
        std::string const segment = get(base + "-" + std::to_string(time) + ".dash").body;
        std::string const file = media_->write_file(std::string(c.scheme) + ".one.mp4",
                                                    w.init + segment);
        for(std::string const& d : packet_digests(file, std::string("-decryption_key ") + key_hex))
          clear.push_back(d);
        for(std::string const& d : packet_digests(file))
          encrypted.push_back(d);
      }
      std::vector<std::string> const source = packet_digests(media(t.source));
      ASSERT_FALSE(source.empty());
      EXPECT_EQ(clear, source);
      EXPECT_NE(encrypted, source);
    }
  }
}

// As a player of the MPD plays them: the initialisation segment and every
// segment by time, joined into one stream and decrypted in one go, decode
// to the source's frames, video and audio. The stream reaches ffmpeg
// through a pipe, as a player's stream arrives: from a seekable file
// ffmpeg 5.1 reads several moof boxes ahead (all of them without a sidx,
// up to the sidx that reaches the end of the file with one) and decrypts
// the samples of each fragment with the encryption information of the
// last moof it read, so two segments decode from a file with their sidx
// boxes and fail without them. The saiz and saio boxes, which only a
// seekable reader follows, are checked by the decryption of each segment
// alone.
TEST_F(mod_quillon_dash_segment, joined_encrypted_segments_decode_to_the_source)
{
  for(char const* scheme : { "cenc", "cbcs" })
  {
    for(track_t const& t : tracks)
    {
      SCOPED_TRACE(std::string(scheme) + " " + t.spec);
      std::string const base = std::string("/vod/") + scheme + ".ism/" + t.spec;
      walk_t const w = walk(std::string(scheme) + ".ism", "", t);
      ASSERT_EQ(w.segments.size(), 4u);
      std::string bytes = get(base + ".dash").body;
      for(uint64_t time : w.times)
        bytes += get(base + "-" + std::to_string(time) + ".dash").body;
      std::string const file =
        media_->write_file(std::string(scheme) + "." + t.source + ".joined.mp4", bytes);
      std::vector<std::string> const source = frame_digests(media(t.source));
      ASSERT_FALSE(source.empty());
      EXPECT_EQ(piped_frame_digests(file, std::string("-decryption_key ") + key_hex), source);
    }
  }
}

TEST_F(mod_quillon_dash_segment, a_segment_is_protected_by_the_keys_of_its_leading_directory)
{
  // HLS's keys protect a number-addressed segment only under a leading
  // "hls/" (or "keyframes/hls/"); where else the directories name HLS, and
  // for time-addressed segments, MPEG-DASH's keys do.
  struct row_t
  {
    char const* name;
    char const* kid;
  };
  row_t const rows[] = {
    { "video=300000.m4s", kid_hex },
    { "dash/video=300000.m4s", kid_hex },
    { "hls/video=300000.m4s", hls_kid_hex },
    { "hls/two_keys-video=300000.m4s", hls_kid_hex },
    { "hls/keyframes/video=300000.m4s", hls_kid_hex },
    { "keyframes/hls/video=300000.m4s", hls_kid_hex },
    { "keyframes/video=300000.m4s", kid_hex },
    { "x/hls/video=300000.m4s", kid_hex },
    { "dash/hls/video=300000.m4s", kid_hex },
    { "hlsx/video=300000.m4s", kid_hex },
    { "video=300000.dash", kid_hex },
    { "hls/video=300000.dash", kid_hex },
    { "keyframes/hls/video=300000.dash", kid_hex },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    http_answer_t const answer = get(std::string("/vod/two_keys.ism/") + row.name);
    ASSERT_EQ(answer.status, 200) << httpd_->error_log();
    ptree const init = boxes("init.mp4", answer.body);
    ptree const* tenc = trov_test::find_node(init.get_child("boxes"), "tenc");
    ASSERT_NE(tenc, nullptr);
    EXPECT_EQ(tenc->get<std::string>("fields.default_KID"), row.kid);
  }
}

TEST_F(mod_quillon_dash_segment, hls_and_key_frame_segments)
{
  // Under hls/ a CMAF segment: the cmfc brand, the same samples.
  walk_t const dash = walk("movie.ism", "", tracks[0]);
  walk_t const hls = walk("movie.ism", "hls/", tracks[0]);
  ASSERT_EQ(hls.segments.size(), dash.segments.size());
  EXPECT_NE(hls.init.substr(0, 64).find("cmfc"), std::string::npos);
  EXPECT_EQ(dash.init.substr(0, 64).find("cmfc"), std::string::npos);
  EXPECT_EQ(hls.times, dash.times);

  // Key frames: one sample stretched over the segment.
  for(std::string const name : { "keyframes/video=300000-2.m4s", "video=300000(mode=trik)-2.m4s" })
  {
    SCOPED_TRACE(name);
    http_answer_t const answer = get("/vod/movie.ism/" + name);
    ASSERT_EQ(answer.status, 200);
    ptree const tree = boxes("key.m4s", answer.body);
    ptree const* trun = trov_test::find_node(tree.get_child("boxes"), "trun");
    ASSERT_NE(trun, nullptr);
    EXPECT_EQ(trun->get<uint32_t>("fields.sample_count"), 1u);
  }
}

TEST_F(mod_quillon_dash_segment, segment_names_answer_their_statuses)
{
  struct row_t
  {
    std::string path;
    int status;
  };
  row_t const rows[] = {
    { "/vod/movie.ism/video=300000-1.m4s", 200 },
    { "/vod/movie.ism/dash/movie-video=300000-0.dash", 200 },
    { "/vod/movie.ism/keyframes/video=300000.m4s", 200 },
    { "/vod/movie.ism/keyframes/hls/audio=64000.m4s", 200 },
    { "/vod/movie.ism/hls/movie-audio=64000-4.m4s", 200 },
    { "/vod/movie.ism/video=300000-0.m4s", 400 },
    { "/vod/movie.ism/video=300000-x.m4s", 400 },
    { "/vod/movie.ism/video=300000-.dash", 400 },
    { "/vod/movie.ism/video=300000-99999999999999999999.dash", 400 },
    { "/vod/movie.ism/video=300000(mode=trik.m4s", 400 },
    { "/vod/movie.ism/video=300000(mode=trik)1.m4s", 400 },
    { "/vod/movie.ism/movie-.m4s", 400 },
    { "/vod/movie.ism/subtitles=1000-1.m4s", 400 },
    { "/vod/movie.ism/video=300000-audio=64000-video=1-1.m4s", 400 },
    { "/vod/movie.ism/video=300000-99.m4s", 410 },
    { "/vod/movie.ism/video=300000-1.dash", 410 },
    { "/vod/movie.ism/hls/video=300000-99.m4s", 404 },
    { "/vod/no_mpd.ism/video=300000-1.m4s", 403 },
    { "/vod/no_mpd.ism/video=300000.dash", 403 },
    { "/vod/no_mpd.ism/keyframes/video=300000-1.m4s", 403 },
    { "/vod/no_mpd.ism/hls/video=300000-1.m4s", 200 },
    { "/vod/no_hls.ism/hls/video=300000-1.m4s", 403 },
    { "/vod/no_hls.ism/hls/video=300000.m4s", 403 },
    { "/vod/no_hls.ism/video=300000-1.m4s", 200 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(get(row.path).status, row.status);
  }
}

} // namespace
