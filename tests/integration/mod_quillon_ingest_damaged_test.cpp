// Damaged pushes are the encoder's mistake, answered as such, and never
// break the publishing point for what comes after them: a video track
// whose sample entry code is not text keeps the point's manifest readable,
// one whose avcC holds no parameter sets is refused without breaking it,
// and an MPEG-TS segment whose H.264 lacks its parameter sets is refused
// with 415 instead of failing inside the server.

#include "ingest_test_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

uint32_t read_size(std::string const& bytes, std::size_t at)
{
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

void write_size(std::string& bytes, std::size_t at, uint32_t size)
{
  for(int i = 0; i != 4; ++i)
    bytes[at + i] = char(size >> (24 - 8 * i));
}

// A box type on the way to the box to replace, and how many bytes of its
// own fields come before its children.
struct step_t
{
  char const* type;
  std::size_t fields;
};

// Replaces the payload of the box at the end of `path` among the boxes of
// [begin, end), correcting the sizes of the boxes that hold it; returns how
// many bytes longer the whole became (negative: shorter), 0 when the path
// is not there.
long replace_payload(std::string& bytes, std::size_t begin, std::size_t end,
                     std::vector<step_t> const& path, std::size_t depth,
                     std::string const& payload)
{
  for(std::size_t at = begin; at + 8 <= end;)
  {
    uint32_t const size = read_size(bytes, at);
    if(size < 8)
      return 0;
    if(bytes.compare(at + 4, 4, path[depth].type) == 0)
    {
      long delta = 0;
      if(depth + 1 == path.size())
      {
        delta = long(payload.size()) - long(size - 8);
        bytes.replace(at + 8, size - 8, payload);
      }
      else
        delta = replace_payload(bytes, at + 8 + path[depth].fields, at + size, path,
                                depth + 1, payload);
      write_size(bytes, at, uint32_t(long(size) + delta));
      return delta;
    }
    at += size;
  }
  return 0;
}

class mod_quillon_ingest_damaged : public trov_test::module_suite_t<mod_quillon_ingest_damaged>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-ingest-damaged");
    std::string output;
    std::string const video = "-f lavfi -i testsrc=size=64x64:rate=10 -t 2 -c:v libx264 "
                              "-g 10 -pix_fmt yuv420p -preset ultrafast ";
    if(!note_media(
         run_capturing(ffmpeg + video +
                         "-movflags frag_keyframe+empty_moov+default_base_moof " +
                         path("cmaf.mp4"),
                       output) &&
           run_capturing(ffmpeg + video + "-bsf:v 'filter_units=remove_types=7|8' -f mpegts " +
                           path("no-parameter-sets.ts"),
                         output) &&
           run_capturing(ffmpeg + video + "-f mpegts " + path("segment.ts"), output),
         output))
      return;
    // The same push with the code of its video sample entry replaced by
    // bytes that are not text.
    std::string bytes = trov_test::read_text_file(path("cmaf.mp4"));
    std::size_t const entry = bytes.find("avc1", bytes.find("stsd"));
    if(entry == std::string::npos)
    {
      note_media(false, "no avc1 sample entry in ffmpeg's output");
      return;
    }
    bytes.replace(entry, 4, "\x9c\x89\x63\x31");
    media_->write_file("odd-entry.mp4", bytes);
    // The same push with an avcC that holds no SPS and no PPS.
    std::string no_sets = trov_test::read_text_file(path("cmaf.mp4"));
    std::vector<step_t> const to_avcC = {{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0},
                                         {"stbl", 0}, {"stsd", 8}, {"avc1", 78}, {"avcC", 0}};
    std::string const empty_avcC("\x01\x42\xc0\x0a\xff\xe0\x00", 7);
    if(replace_payload(no_sets, 0, no_sets.size(), to_avcC, 0, empty_avcC) == 0)
    {
      note_media(false, "no avcC in ffmpeg's output");
      return;
    }
    media_->write_file("no-sets.mp4", no_sets);
    if(!trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    start_server();
  }

  static std::string path(std::string const& name) { return media_->path() + "/" + name; }

  static http_answer_t push(std::string const& request_path, std::string const& file)
  {
    return http_request(httpd_->url("/live/" + request_path), "--data-binary @" + path(file));
  }
};

// The point's manifest names the odd track in a form it reads back, so the
// next encoder still gets in and players still get the manifest.
TEST_F(mod_quillon_ingest_damaged, an_odd_sample_entry_code_keeps_the_point_readable)
{
  http_answer_t const odd = push("odd.isml/Streams(odd)", "odd-entry.mp4");
  EXPECT_EQ(odd.status, 200) << odd.body;

  http_answer_t const next = push("odd.isml/Streams(cam)", "cmaf.mp4");
  EXPECT_EQ(next.status, 200) << next.body;
  http_answer_t const manifest = http_request(httpd_->url("/live/odd.isml/Manifest"));
  EXPECT_EQ(manifest.status, 200) << manifest.body;
  EXPECT_NE(manifest.body.find("AVC1"), std::string::npos) << manifest.body;
}

// A pushed avcC without SPS and PPS cannot be described in the point's
// manifest: the push is refused as the encoder's and the point stays
// readable for the next encoder and for players.
TEST_F(mod_quillon_ingest_damaged, a_moov_without_parameter_sets_keeps_the_point_readable)
{
  http_answer_t const refused = push("sets.isml/Streams(broken)", "no-sets.mp4");
  EXPECT_GE(refused.status, 400) << refused.body;
  EXPECT_LT(refused.status, 500) << refused.body;

  http_answer_t const next = push("sets.isml/Streams(cam)", "cmaf.mp4");
  EXPECT_EQ(next.status, 200) << next.body;
  http_answer_t const manifest = http_request(httpd_->url("/live/sets.isml/Manifest"));
  EXPECT_EQ(manifest.status, 200) << manifest.body;
  EXPECT_NE(manifest.body.find("AVC1"), std::string::npos) << manifest.body;
}

// A segment without SPS and PPS cannot be described to any player: the
// encoder hears 415, and a whole segment after it is taken.
TEST_F(mod_quillon_ingest_damaged, a_segment_without_parameter_sets_is_refused_with_415)
{
  http_answer_t const refused = push("ts.isml/Streams(cam)/seg-0.ts", "no-parameter-sets.ts");
  EXPECT_EQ(refused.status, 415) << refused.body;

  http_answer_t const taken = push("ts.isml/Streams(cam)/seg-1.ts", "segment.ts");
  EXPECT_EQ(taken.status, 200) << taken.body;
}

} // namespace
