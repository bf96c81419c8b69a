// The segmenter's boundaries as an MPD: over a stored ffmpeg-made track, the
// document xmllint accepts and whose timeline mpd-parser expands to the
// boundaries the segmenter chose (the key frames ffprobe reports).
#include "dash/segments_mpd.h"

#include "mp4/load/fragment_boundaries.h"
#include "mp4/load/segmenter.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// Gives back the top-level moov box of a whole MP4 file. A file without one ends the test with an
// exception, so the end iterator is not dereferenced.
box_reader::box_t moov_box(std::vector<uint8_t> const& file)
{
  box_reader const top(file.data(), file.size());
  auto const it = top.find(make_fourcc("moov"));
  if(it == top.end())
    throw std::runtime_error("no moov");
  return *it;
}

TEST(segments_mpd, boundaries_of_a_stored_track)
{
  if(!have_program("ffmpeg") || !have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  // 8 s, a key frame every 2 s.
  ffmpeg_files_t files;
  // At 24 frames a second, 48 frames make the 2 s group. Equal -g and -keyint_min with scene-cut
  // detection off keep the encoder from placing key frames elsewhere, which the boundary count
  // below relies on.
  files.add("movie", "-f lavfi -i testsrc2=size=320x240:rate=24 -t 8 "
                     "-c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0");
  files.make();
  std::vector<uint8_t> const file = read_bytes(files.path("movie"));

  moov_i const moov(moov_box(file));
  stored_track_index_t index;
  // The index stores a pointer, so `moov` has to stay alive as long as the index is used.
  index.moov_ = &moov;
  prep_context_t context(0);
  trak_t const trak(moov.find_trak(1));
  segmenter_t const segmenter(context.context, index, trak, frac32_t());
  std::vector<uint64_t> const& boundaries = segmenter.get_boundaries();
  // Four segments of 2 s give five boundaries: the starts at 0, 2, 4 and 6 s and the end at 8 s.
  ASSERT_EQ(boundaries.size(), 5u);

  unique_buckets_ptr buckets =
    create_fragment_file_mpd_bucket(context.context, segmenter);
  std::vector<uint8_t> const bytes = buckets_flatten_to_vector(buckets.get());
  std::string const text(bytes.begin(), bytes.end());
  EXPECT_TRUE(starts_with(text, get_xml_declaration() + "\n<!-- Created with "))
    << text;
  EXPECT_TRUE(ends_with(text, "</MPD>\n")) << text;
  EXPECT_NE(text.find("profiles=\"urn:mpeg:dash:profile:full:2011\""),
            std::string::npos)
    << text;

  temp_dir_t dir;
  std::string const path = dir.write_file("movie.mpd", text);
  if(have_program("xmllint"))
    run_command("xmllint --noout '" + path + "'");
  else
    note_missing_peer("xmllint is not installed");
  // Asked for this late so that the checks on the text and the xmllint run still happen on a
  // machine without node.
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is not installed");

  ptree const parsed = parse_json(run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" + path + "'"));
  std::vector<ptree> representations;
  for(auto const& r : parsed.get_child("representations"))
    representations.push_back(r.second);
  ASSERT_EQ(representations.size(), 1u) << text;
  ptree const& info = representations[0].get_child("segmentInfo");
  EXPECT_EQ(info.get<uint32_t>("template.timescale"), segmenter.get_timescale());
  // The timeline expanded as a player does: t where given, else where the
  // segment before ended; r more segments of the same duration.
  std::vector<uint64_t> expanded;
  uint64_t t = 0;
  for(auto const& s : info.get_child("segmentTimeline"))
  {
    t = s.second.get<uint64_t>("t", t);
    uint64_t const d = s.second.get<uint64_t>("d");
    // The loop has no condition because `r` is unsigned: it is tested for 0 before it is
    // decremented, so it can't wrap. An entry with t=0, d=10, r=3 adds 0, 10, 20 and 30 and leaves
    // `t` at 40, the default start of the next entry.
    for(uint64_t r = s.second.get<uint64_t>("r", 0); ; --r)
    {
      expanded.push_back(t);
      t += d;
      if(r == 0)
        break;
    }
  }
  // The end of the last segment closes the list, as the segmenter's boundaries include it too.
  expanded.push_back(t);
  EXPECT_EQ(expanded, boundaries) << text;
}

} // namespace
