// Sample tables that claim more samples than the file holds, through the
// module. ffmpeg makes a short H.264 file; each case rewrites one count of
// its sample tables (a fixed size of one byte per sample for as many
// samples as the file has bytes, a time-to-sample run of 2^32 - 1 samples,
// chunks that hold fewer samples than the sizes claim) and asks for the
// HDS manifest and the MPD of the file. Every one is refused as
// unsupported media (415) naming the box and the count, before anything is
// sized by it: never a server fault, never a long walk.

#include "module_suite.h"
#include "module_test_util.h"
#include "patched_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;

using trov_test::read_be32;
using trov_test::write_be32;

// The payload offset of the one `type` box of the file (its fields after
// the 8-byte header); npos when there is none or more than one.
std::size_t find_box(std::string const& file, char const* type)
{
  std::size_t const at = file.find(type);
  if(at == std::string::npos || at < 4 || file.find(type, at + 1) != std::string::npos)
    return std::string::npos;
  return at + 4;
}

// `file` with the 32-bit field `field` bytes into the payload of its one
// `type` box set to `value`; empty when the box is not there.
std::string patched(std::string file, char const* type, std::size_t field, uint32_t value)
{
  std::size_t const payload = find_box(file, type);
  if(payload == std::string::npos || payload + field + 4 > file.size())
    return "";
  write_be32(file, payload + field, value);
  return file;
}

class mod_quillon_sample_table_bounds
  : public trov_test::module_suite_t<mod_quillon_sample_table_bounds>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-table-bounds");
    std::string const path = media_->path() + "/video.mp4";
    std::string output;
    bool const made = run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
      " -i testsrc2=size=320x180:rate=25 -t 4 -c:v libx264 -preset veryfast -g 50"
      " -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -an " + path,
      output);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    file_ = new std::string(trov_test::read_text_file(path));
    httpd_ = new httpd_fixture_t;
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->write_document("vod/video.mp4", *file_);
    start_server();
  }

  static void TearDownTestSuite()
  {
    delete file_;
    file_ = nullptr;
    module_suite_t::TearDownTestSuite();
  }

  // Stores `file` as vod/`name`.mp4; its path below the server.
  static std::string serve(std::string const& name, std::string const& file)
  {
    httpd_->write_document("vod/" + name + ".mp4", file);
    return "/vod/" + name + ".mp4/" + name;
  }

  static inline std::string* file_ = nullptr;
};

TEST_F(mod_quillon_sample_table_bounds, the_unpatched_file_is_served)
{
  for(char const* suffix : { ".f4m", ".mpd" })
  {
    SCOPED_TRACE(suffix);
    http_answer_t const answer = http_request(httpd_->url(serve("good", *file_) + suffix));
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
}

TEST_F(mod_quillon_sample_table_bounds, counts_the_file_cannot_hold_are_415)
{
  std::size_t const stsz = find_box(*file_, "stsz");
  std::size_t const stts = find_box(*file_, "stts");
  ASSERT_NE(stsz, std::string::npos);
  ASSERT_NE(stts, std::string::npos);
  ASSERT_EQ(read_be32(*file_, stts + 4), 1u) << "expected one time-to-sample run";
  uint32_t const samples = read_be32(*file_, stsz + 8);
  ASSERT_EQ(samples, 100u);
  uint32_t const bytes = static_cast<uint32_t>(file_->size());

  // One byte per sample, as many samples as the file has bytes, with a
  // time-to-sample run and a chunk that agree: only the file's bytes after
  // the chunk's offset tell that they cannot be there.
  std::string byte_samples = patched(*file_, "stsz", 4, 1);
  byte_samples = patched(byte_samples, "stsz", 8, bytes);
  byte_samples = patched(byte_samples, "stts", 8, bytes);
  byte_samples = patched(byte_samples, "stsc", 12, bytes);
  // One byte per sample, 2^32 - 1 of them, times agreeing.
  std::string all_samples = patched(*file_, "stsz", 4, 1);
  all_samples = patched(all_samples, "stsz", 8, UINT32_MAX);
  all_samples = patched(all_samples, "stts", 8, UINT32_MAX);

  struct row_t
  {
    char const* name;
    std::string file;
    char const* box;
    std::string count;
  };
  std::vector<row_t> const rows = {
    { "byte-samples", byte_samples, "stsz", std::to_string(bytes) },
    { "all-samples", all_samples, "stsz", "4294967295" },
    // A run of 2^32 - 1 samples for the 100 that have sizes.
    { "long-run", patched(*file_, "stts", 8, UINT32_MAX), "stts", "4294967295" },
    // One sample per chunk: the one chunk holds 1 of the 100.
    { "short-chunks", patched(*file_, "stsc", 12, 1), "stsc", "100" },
  };
  for(row_t const& row : rows)
  {
    ASSERT_FALSE(row.file.empty()) << row.name;
    std::string const path = serve(row.name, row.file);
    for(char const* suffix : { ".f4m", ".mpd" })
    {
      SCOPED_TRACE(std::string(row.name) + suffix);
      http_answer_t const answer = http_request(httpd_->url(path + suffix));
      EXPECT_EQ(answer.status, 415) << answer.body;
      EXPECT_NE(answer.body.find(std::string("Invalid ") + row.box + " box"), std::string::npos)
        << answer.body;
      EXPECT_NE(answer.body.find(row.count), std::string::npos) << answer.body;
    }
  }
}

} // namespace
