// What outside documents name stays where they live, in the real module:
// a data reference inside an MP4 and a segment of a local playlist are held
// to their file's folder where the file system leads them (a symbolic link
// there may point anywhere), under the location's Options and
// KvxAllowedRoot, as the sources of a server manifest are. Error answers
// tell the client what was wrong, not where in the program a check failed
// (that goes to the error log), and a CPIX document that declares an
// external entity is refused with its name, never read.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// ---------------------------------------------------------------------------
// Box surgery on an ffmpeg-made MP4 whose movie box comes last

uint32_t get_u32(std::string const& f, std::size_t at)
{
  return uint32_t(uint8_t(f.at(at))) << 24 | uint32_t(uint8_t(f.at(at + 1))) << 16 |
         uint32_t(uint8_t(f.at(at + 2))) << 8 | uint8_t(f.at(at + 3));
}

std::string u32(uint32_t v)
{
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The offsets of the boxes on `path` ("moov/trak/mdia"), the first of each
// type at each level.
std::vector<std::size_t> box_path(std::string const& f, std::string const& path)
{
  std::vector<std::size_t> out;
  std::size_t first = 0;
  std::size_t last = f.size();
  std::istringstream in(path);
  std::string type;
  while(std::getline(in, type, '/'))
  {
    std::size_t at = first;
    while(at + 8 <= last && f.compare(at + 4, 4, type) != 0)
      at += get_u32(f, at);
    if(at + 8 > last)
      throw std::runtime_error("no box " + path);
    out.push_back(at);
    first = at + 8;
    last = at + get_u32(f, at);
  }
  return out;
}

// The file with the box at `path` replaced by `box`, its ancestors' sizes
// following. Nothing after the movie box moves, so the chunk offsets still
// point at the samples of the unchanged file.
std::string replace_box(std::string f, std::string const& path, std::string const& box)
{
  std::vector<std::size_t> const boxes = box_path(f, path);
  std::size_t const at = boxes.back();
  uint32_t const old_size = get_u32(f, at);
  for(std::size_t i = 0; i + 1 < boxes.size(); ++i)
    f.replace(boxes[i], 4, u32(uint32_t(get_u32(f, boxes[i]) + box.size() - old_size)));
  return f.replace(at, old_size, box);
}

std::string full_box(std::string const& type, std::string const& payload)
{
  return u32(uint32_t(12 + payload.size())) + type + u32(0) + payload;
}

// The video track's samples read from `location`, written as it is in the
// file: the file's own bytes no longer count.
std::string with_data_reference(std::string const& mp4, std::string const& location)
{
  std::string const dref = full_box("dref", u32(1) + full_box("url ", location + '\0'));
  return replace_box(mp4, "moov/trak/mdia/minf/dinf/dref", dref);
}

// A data-reference box that claims more entries than it holds.
std::string with_damaged_data_reference(std::string const& mp4)
{
  return replace_box(mp4, "moov/trak/mdia/minf/dinf/dref", full_box("dref", u32(1000)));
}

std::string progressive_manifest(std::string const& src, std::string const& head = "")
{
  return "<smil><head><meta name=\"progressive_playout\" content=\"true\"/>" + head +
         "</head><body><switch><video src=\"" + src + "\"/></switch></body></smil>";
}

std::string meta(std::string const& name, std::string const& content)
{
  return "<meta name=\"" + name + "\" content=\"" + content + "\"/>";
}

// The playlist with each segment name from the `first`th on given a folder
// in front.
std::string with_segment_folder(std::string const& playlist, std::string const& folder,
                                int first = 0)
{
  std::istringstream in(playlist);
  std::string out;
  std::string line;
  int segment = 0;
  while(std::getline(in, line))
  {
    bool const uri = !line.empty() && line[0] != '#';
    out += (uri && segment++ >= first ? folder + line : line) + "\n";
  }
  return out;
}

class mod_quillon_confine : public trov_test::module_suite_t<mod_quillon_confine>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-confine");
    std::string const dir = media_->path();
    std::string output;
    if(!note_media(
         run_capturing(ffmpeg + " -f lavfi -i testsrc2=size=160x90:rate=25 -t 4"
                         " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p " + dir +
                         "/demo.mp4",
                       output) &&
           run_capturing("mkdir -p " + dir + "/hls", output) &&
           run_capturing(ffmpeg + " -i " + dir + "/demo.mp4 -c copy -f hls -hls_time 2"
                           " -hls_playlist_type vod -hls_segment_filename " + dir +
                           "/hls/seg%d.ts " + dir + "/hls/prog.m3u8",
                         output),
         output) ||
       !trov_test::httpd_available())
      return;
    std::string const mp4 = trov_test::read_text_file(dir + "/demo.mp4");
    httpd_ = new trov_test::httpd_fixture_t;
    std::string const root = httpd_->document_root();

    // The same files, outside the served tree and inside it.
    httpd_->write_document("secret/secret.mp4", mp4);
    httpd_->write_document("vod/sub/data.mp4", mp4);
    std::string const playlist = trov_test::read_text_file(dir + "/hls/prog.m3u8");
    for(auto const& entry : std::filesystem::directory_iterator(dir + "/hls"))
    {
      std::string const name = entry.path().filename().string();
      std::string const bytes = trov_test::read_text_file(entry.path().string());
      httpd_->write_document("secret/hls/" + name, bytes);
      httpd_->write_document("vod/hls/" + name, bytes);
      httpd_->write_document("vod/hlsin/real/" + name, bytes);
    }
    // Data references: a file beside the media, one through a link that
    // stays in the tree, one through a link that leaves it.
    httpd_->write_document("vod/ref_sub.mp4", with_data_reference(mp4, "sub/data.mp4"));
    httpd_->write_document("vod/ref_in.mp4", with_data_reference(mp4, "inlink/data.mp4"));
    httpd_->write_document("vod/ref_out.mp4", with_data_reference(mp4, "outlink/secret.mp4"));
    httpd_->write_document("vod/damaged.mp4", with_damaged_data_reference(mp4));
    // Playlists the same way: their segments in place, through a link to
    // a folder of the tree, through a link to a folder outside.
    httpd_->write_document("vod/hlsin/prog.m3u8", with_segment_folder(playlist, "inlink/"));
    httpd_->write_document("vod/hlsout/prog.m3u8", with_segment_folder(playlist, "outlink/"));
    // Only the segments after the first leave: they are read when asked for.
    httpd_->write_document("vod/hlslate/prog.m3u8",
                           with_segment_folder(playlist, "outlink/", 1));
    httpd_->write_document("vod/hlslate/seg0.ts",
                           trov_test::read_text_file(dir + "/hls/seg0.ts"));
    struct
    {
      std::string target;
      std::string link;
    } const links[] = {
      {"sub", "vod/inlink"},
      {root + "/secret", "vod/outlink"},
      {"real", "vod/hlsin/inlink"},
      {root + "/secret/hls", "vod/hlsout/outlink"},
      {root + "/secret/hls", "vod/hlslate/outlink"},
    };
    for(auto const& l : links)
    {
      std::string const at = root + "/" + l.link;
      if(::symlink(l.target.c_str(), at.c_str()) != 0)
      {
        made_ = false;
        error_ = "could not make the link " + at;
        return;
      }
    }
    for(char const* name : {"ref_sub", "ref_in", "ref_out", "damaged"})
      httpd_->write_document(std::string("vod/") + name + ".ism",
                             progressive_manifest(std::string(name) + ".mp4"));
    httpd_->write_document("vod/hls.ism", progressive_manifest("hls/prog.m3u8"));
    httpd_->write_document("vod/hls_in.ism", progressive_manifest("hlsin/prog.m3u8"));
    httpd_->write_document("vod/hls_out.ism", progressive_manifest("hlsout/prog.m3u8"));
    httpd_->write_document("vod/hls_late.ism", progressive_manifest("hlslate/prog.m3u8"));
    httpd_->write_document("vod/plain.ism", progressive_manifest("sub/data.mp4"));

    // Key documents whose entities would name other files.
    std::string const cpix_head =
      "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\" xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">"
      "<cpix:ContentKeyList><cpix:ContentKey kid=\"01234567-89ab-cdef-0123-456789abcdef\">"
      "<cpix:Data><pskc:Secret><pskc:PlainValue>";
    std::string const cpix_tail =
      "</pskc:PlainValue></pskc:Secret></cpix:Data></cpix:ContentKey></cpix:ContentKeyList>"
      "</cpix:CPIX>\n";
    httpd_->write_document("vod/entity.cpix",
                           "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" +
                             cpix_head + "&e;" + cpix_tail);
    httpd_->write_document("vod/param.cpix",
                           "<!DOCTYPE x [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]>" +
                             cpix_head + "ASNFZ4mrze8BI0VniavN7w==" + cpix_tail);
    httpd_->write_document("vod/decrypt_entity.ism",
                           progressive_manifest("sub/data.mp4", meta("decrypt_cpix", "entity.cpix")));
    httpd_->write_document("vod/decrypt_param.ism",
                           progressive_manifest("sub/data.mp4", meta("decrypt_cpix", "param.cpix")));

    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    // The tree three ways: links followed (httpd's default), no links,
    // links followed and the outside folder allowed.
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->add_config("Alias /nolinks \"" + root + "/vod\"");
    httpd_->add_config("<Location /nolinks>\n  KvxHandleIsm On\n  Options None\n</Location>");
    httpd_->add_config("Alias /rooted \"" + root + "/vod\"");
    httpd_->add_config("<Location /rooted>\n  KvxHandleIsm On\n  KvxAllowedRoot \"" + root +
                       "/secret\"\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe")};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The path of the last segment of the first variant of the HLS answer
  // of `manifest` ("/vod/x.ism"); empty when the playlists are not served.
  static std::string last_segment_path(std::string const& manifest)
  {
    http_answer_t const master = get(manifest + "/.m3u8");
    std::vector<std::string> const variants = trov_test::uris_of(master.body);
    if(master.status != 200 || variants.empty())
      return "";
    http_answer_t const media = get(manifest + "/" + variants.front());
    std::vector<std::string> const segments = trov_test::uris_of(media.body);
    if(media.status != 200 || segments.size() < 2)
      return "";
    return manifest + "/" + segments.back();
  }

  // The number of video frames ffprobe counts in the answer at `path`.
  static std::string frames_of(std::string const& path)
  {
    std::string said;
    run_capturing("ffprobe -v error -count_frames -select_streams v:0 -show_entries"
                  " stream=nb_read_frames -of csv=p=0 '" + httpd_->url(path) + "'",
                  said);
    return said;
  }
};

TEST_F(mod_quillon_confine, references_are_held_where_links_lead)
{
  enum verdict_t { served, outside, refused_link };
  struct row_t
  {
    char const* manifest;
    char const* answer; // null: the last segment of the HLS answer
    char const* named;  // the reference as the file wrote it
    verdict_t verdicts[3];
  };
  char const* const locations[] = {"/vod", "/nolinks", "/rooted"};
  row_t const rows[] = {
    {"ref_sub", "ref_sub.mp4", "sub/data.mp4", {served, served, served}},
    {"ref_in", "ref_in.mp4", "inlink/data.mp4", {served, refused_link, served}},
    {"ref_out", "ref_out.mp4", "outlink/secret.mp4", {outside, refused_link, served}},
    {"hls", ".m3u8", "seg0.ts", {served, served, served}},
    {"hls_in", ".m3u8", "inlink/seg0.ts", {served, refused_link, served}},
    {"hls_out", ".m3u8", "outlink/seg0.ts", {outside, refused_link, served}},
    {"hls_late", nullptr, "outlink/seg1.ts", {outside, refused_link, served}},
  };
  // What ffprobe counts of the progressive answer and of the HLS
  // presentation (once per program) of the same frames, read in place.
  std::string const mp4_frames = frames_of("/vod/plain.ism/plain.mp4");
  ASSERT_EQ(mp4_frames, "100\n");
  std::string const hls_frames = frames_of("/vod/hls.ism/.m3u8");
  ASSERT_EQ(hls_frames.rfind("100\n", 0), 0u) << hls_frames;
  for(row_t const& row : rows)
  {
    for(std::size_t l = 0; l != std::size(locations); ++l)
    {
      std::string const manifest = std::string(locations[l]) + "/" + row.manifest + ".ism";
      std::string const path = row.answer != nullptr ? manifest + "/" + row.answer
                                                     : last_segment_path(manifest);
      SCOPED_TRACE(manifest + " " + path);
      ASSERT_FALSE(path.empty());
      http_answer_t const answer = get(path);
      switch(row.verdicts[l])
      {
      case served:
        EXPECT_EQ(answer.status, 200) << answer.body;
        if(row.answer != nullptr)
        {
          EXPECT_EQ(frames_of(path), row.answer[0] == '.' ? hls_frames : mp4_frames);
        }
        break;
      case outside:
        EXPECT_EQ(answer.status, 403);
        EXPECT_NE(answer.body.find("outside the"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find(row.named), std::string::npos) << answer.body;
        break;
      case refused_link:
        EXPECT_EQ(answer.status, 403);
        EXPECT_NE(answer.body.find("symbolic link the server does not follow"),
                  std::string::npos)
          << answer.body;
        EXPECT_NE(answer.body.find(row.named), std::string::npos) << answer.body;
        break;
      }
      // Never where a link led.
      EXPECT_EQ(answer.body.find(httpd_->document_root() + "/secret"), std::string::npos)
        << answer.body;
    }
  }
}

TEST_F(mod_quillon_confine, failed_checks_answer_without_source_locations)
{
  struct row_t
  {
    std::string path;
    int status;
    char const* told; // what the client is told
  };
  row_t const rows[] = {
    // An operator the expression cannot apply.
    {"/vod/plain.ism/plain.mp4?filter=%2B%22a%22", 400, "operator+: Invalid type"},
    // A box that claims more than it holds.
    {"/vod/damaged.ism/damaged.mp4", 415, "Invalid dref box"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body.find(row.told), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(".cpp:"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("trov::"), std::string::npos) << answer.body;
  }
  // Where the checks failed is for the operator.
  std::string const log = httpd_->error_log();
  EXPECT_NE(log.find("' in track_expression.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("' in mp4_views_movie.cpp:"), std::string::npos) << log;
}

TEST_F(mod_quillon_confine, key_documents_with_external_entities_are_refused)
{
  struct row_t
  {
    char const* manifest;
    char const* told;
  };
  row_t const rows[] = {
    {"decrypt_entity", "CPIX document entity.cpix: External entity 'e' refused"},
    {"decrypt_param", "CPIX document param.cpix: External parameter entity 'p' refused"},
  };
  // What the entity names never reaches the answer.
  std::string hostname = trov_test::read_text_file("/etc/hostname");
  while(!hostname.empty() && (hostname.back() == '\n' || hostname.back() == ' '))
    hostname.pop_back();
  for(row_t const& row : rows)
  {
    std::string const path =
      std::string("/vod/") + row.manifest + ".ism/" + row.manifest + ".mp4";
    SCOPED_TRACE(path);
    http_answer_t const answer = get(path);
    EXPECT_EQ(answer.status, 415) << answer.body;
    EXPECT_NE(answer.body.find(row.told), std::string::npos) << answer.body;
    if(hostname.size() >= 6)
    {
      EXPECT_EQ(answer.body.find(hostname), std::string::npos) << answer.body;
    }
  }
}

} // namespace
