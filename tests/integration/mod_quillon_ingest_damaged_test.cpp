// Damaged pushes are the encoder's mistake, answered as such, and never
// break the publishing point for what comes after them: a video track
// whose sample entry code is not text keeps the point's manifest readable,
// one whose avcC holds no parameter sets is refused without breaking it, a
// moov whose sample entry cannot be read is refused in the request that
// brings it, and an MPEG-TS segment whose H.264 lacks its parameter sets is refused
// with 415 instead of failing inside the server.

#include "ingest_test_util.h"
#include "live_push_util.h"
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
           run_capturing(ffmpeg + video + "-f mpegts " + path("segment.ts"), output) &&
           run_capturing(ffmpeg + "-f lavfi -i testsrc=size=64x64:rate=10 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
                           "-c:v libx264 -g 10 -pix_fmt yuv420p -preset ultrafast -c:a aac "
                           "-movflags frag_keyframe+empty_moov+default_base_moof " +
                           path("av.mp4"),
                         output),
         output))
      return;
    if(!write_size_one_mp4a())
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
    start_live_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  static std::string path(std::string const& name) { return media_->path() + "/" + name; }

  // The audio and video push with its mp4a sample entry's size field 1:
  // whole (size-one.mp4), its ftyp and moov alone (size-one-init.mp4) and
  // its fragments alone (size-one-fragments.mp4).
  static bool write_size_one_mp4a()
  {
    std::string bytes = trov_test::read_text_file(path("av.mp4"));
    std::size_t const entry = bytes.find("mp4a", bytes.find("stsd"));
    if(entry == std::string::npos || entry < 4 || read_size(bytes, entry - 4) < 36)
      return note_media(false, "no mp4a sample entry in ffmpeg's output");
    write_size(bytes, entry - 4, 1);
    media_->write_file("size-one.mp4", bytes);
    trov_test::live_fragments_t const cut = trov_test::cut_fragments(path("size-one.mp4"));
    std::string fragments;
    for(std::string const& fragment : cut.fragments)
      fragments += fragment;
    media_->write_file("size-one-init.mp4", cut.init);
    media_->write_file("size-one-fragments.mp4", fragments);
    return note_media(!fragments.empty(), "no fragments in ffmpeg's output");
  }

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

// A moov whose sample entry the module cannot read (an mp4a whose size
// field says 1) is refused with 415 naming the box in the request that
// brings it: a body with its fragments, its init alone before them, or an
// init posted where no stream is named. Nothing of it is stored (no box,
// no track, no fragment), and the encoder that mends it is taken.
TEST_F(mod_quillon_ingest_damaged, a_moov_the_module_cannot_read_is_refused_with_415)
{
  struct row_t
  {
    char const* point;
    char const* first_path;
    char const* first_body;
    // Pushed after the refusal, when not empty: the fragments alone.
    char const* then;
  } const rows[] = {
    { "whole", "Streams(camera)", "size-one.mp4", "" },
    { "apart", "Streams(camera)", "size-one-init.mp4", "size-one-fragments.mp4" },
    { "held", "init.mp4", "size-one-init.mp4", "size-one-fragments.mp4" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.point);
    std::string const point = std::string(row.point) + ".isml/";
    http_answer_t const refused = push(point + row.first_path, row.first_body);
    EXPECT_EQ(refused.status, 415) << refused.body;
    EXPECT_NE(refused.body.find("Invalid preamble (size=1 type=mp4a)"), std::string::npos)
      << refused.body;
    EXPECT_EQ(refused.body.find(".cpp"), std::string::npos) << refused.body;
    if(*row.then != '\0')
    {
      http_answer_t const fragments = push(point + "Streams(camera)", row.then);
      EXPECT_EQ(fragments.status / 100, 4) << fragments.body;
    }
    std::string const db = httpd_->document_root() + "/live/" + row.point + ".db3";
    EXPECT_EQ(trov_test::sqlite(db, "select (select count(*) from boxes) || ' ' || "
                                    "(select count(*) from streams) || ' ' || "
                                    "(select count(*) from fragments)"),
              "0 0 0\n") << trov_test::sqlite(db, "select name, type, length(data) from boxes");
    http_answer_t const mended = push(point + "Streams(camera)", "av.mp4");
    EXPECT_EQ(mended.status, 200) << mended.body;
  }
}

} // namespace
