// Subtitle files as inputs through the sample loader, the way a manifest
// names them: the extension picks the WebVTT reader, which makes a wvtt
// track of WebVTT cue text (tests/progressive/ writes that track into a
// file that ffprobe reads).

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "xml/mp4_xml_writer.h"
#include "support/request_context.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::request_context_t;

std::vector<std::shared_ptr<sample_table_t>> load(request_context_t& r, std::string const& path)
{
  ism_input_t const input{smil_attributes_t(create_url_from_string(path))};
  return load_samples(r.context, input, mp4_writer_options_t());
}

TEST(webvtt_file_input, srt_vtt_and_webvtt_files_load_as_wvtt_tracks)
{
  trov_test::temp_dir_t dir;
  std::string const srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\n\r\n"
                          "2\r\n00:00:03,000 --> 00:00:04,500\r\nTwo\r\n";
  std::string const vtt = "WEBVTT\n\n00:01.000 --> 00:02.000\nOne\n\n"
                          "00:03.000 --> 00:04.500\nTwo\n";
  for(std::string const name : {"a.srt", "a.vtt", "a.webvtt", "A.SRT"})
  {
    SCOPED_TRACE(name);
    std::string const path =
      dir.write_file(name, name.find('s') != std::string::npos ||
                               name.find('S') != std::string::npos
                             ? srt
                             : vtt);
    request_context_t r;
    auto const tables = load(r, path);
    ASSERT_EQ(tables.size(), 1u);
    sample_table_t const& table = *tables[0];
    EXPECT_EQ(get_first_fourcc(table.trak_), make_fourcc("wvtt"));
    EXPECT_EQ(table.trak_.mdia_.mdhd_.timescale_, 1000u);
    // vtte 0-1000, One, vtte 2000-3000, Two.
    ASSERT_EQ(table.fragment_samples_.size(), 4u);
    EXPECT_EQ(table.fragment_samples_.samples_[3].dts_, 3000u);
    EXPECT_EQ(table.fragment_samples_.samples_[3].duration_, 1500u);
  }
}

// The samples hold WebVTT cue text: an SRT's literal '&' and '<' are
// character references there (a player reading "< five" as a tag loses
// it), its tags and a WebVTT file's references stay as they are.
TEST(webvtt_file_input, cue_payloads_are_webvtt_cue_text)
{
  struct case_t
  {
    char const* name;
    std::string text;
    std::string payload;
  };
  case_t const cases[] = {
    { "a.srt", "Fish & chips < five", "Fish &amp; chips &lt; five" },
    { "b.srt", "<i>tagged</i> a > b", "<i>tagged</i> a &gt; b" },
    { "c.vtt", "kept &amp; &lt;", "kept &amp; &lt;" },
  };
  trov_test::temp_dir_t dir;
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const timing = std::string(c.name).find(".srt") != std::string::npos
                                 ? "1\n00:00:01,000 --> 00:00:02,000\n"
                                 : "WEBVTT\n\n00:01.000 --> 00:02.000\n";
    request_context_t r;
    auto const tables = load(r, dir.write_file(c.name, timing + c.text + "\n"));
    ASSERT_EQ(tables.size(), 1u);
    std::vector<uint8_t> const bytes =
      buckets_flatten_to_vector(tables[0]->fragment_samples_.data_.get());
    std::string const samples(bytes.begin(), bytes.end());
    EXPECT_NE(samples.find("payl" + c.payload), std::string::npos) << samples;
  }
}

// A damaged file is the client's: 415.
TEST(webvtt_file_input, a_damaged_file_is_damaged_media)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file("bad.srt", "1\n00:00:xx --> 00:00:02,000\nA\n");
  request_context_t r;
  try
  {
    load(r, path);
    ADD_FAILURE() << "loaded without failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415) << e.what();
  }
}

} // namespace
