#ifndef QUILLON_TESTS_INTEGRATION_LIVE_PUSH_UTIL_H
#define QUILLON_TESTS_INTEGRATION_LIVE_PUSH_UTIL_H

// A test as the encoder of a publishing point: ffmpeg's fragmented MP4 cut
// into its init segment and its fragments, posted one fragment per request
// (each request a whole ingest body: the init segment, then the fragment),
// so that the live edge is where the test puts it; and the samples that
// mp4box.js extracts from fragments, to compare what was pushed with what
// an output serves.

#include "module_test_util.h"
#include "mp4/mp4_fragment_media.h"
#include "mp4/mp4_test_media.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// A fragmented MP4 file as an encoder sends it: ftyp and moov, then one
/// moof and mdat pair per fragment (the file's mfra is left out).
struct live_fragments_t
{
  std::string init;
  std::vector<std::string> fragments;
};

inline live_fragments_t cut_fragments(std::string const& file)
{
  std::vector<uint8_t> const bytes = read_bytes(file);
  auto text = [&bytes](top_box_t const& box) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(box.offset_),
                       bytes.begin() + static_cast<std::ptrdiff_t>(box.offset_ + box.size_));
  };
  live_fragments_t cut;
  for(top_box_t const& box : top_boxes(bytes))
  {
    if(box.type_ == "ftyp" || box.type_ == "moov")
      cut.init += text(box);
    else if(box.type_ == "moof")
      cut.fragments.push_back(text(box));
    else if(box.type_ == "mdat" && !cut.fragments.empty())
      cut.fragments.back() += text(box);
  }
  return cut;
}

/// Makes with ffmpeg, at `file`, the fragmented MP4 an encoder pushes of
/// `input` (ffmpeg's input and codec arguments), a fragment at each key
/// frame, and cuts it into `cut`. False, with why in `error`, when ffmpeg
/// fails or the file does not hold `fragments` fragments.
inline bool make_live_fragments(std::string const& input, std::string const& file,
                                std::size_t fragments, live_fragments_t& cut,
                                std::string& error)
{
  std::string output;
  if(!run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y " + input +
                      " -movflags frag_keyframe+empty_moov+default_base_moof '" + file + "'",
                    output))
  {
    error = "ffmpeg could not make the media: " + output;
    return false;
  }
  cut = cut_fragments(file);
  if(cut.fragments.size() != fragments)
  {
    error = file + " holds " + std::to_string(cut.fragments.size()) + " fragments, not " +
            std::to_string(fragments);
    return false;
  }
  return true;
}

/// The end of a stream as an encoder sends it: an mfra box without content.
inline std::string const empty_mfra("\x00\x00\x00\x08mfra", 8);

/// One sample as mp4box.js extracts it; times in its track's timescale.
struct extracted_sample_t
{
  uint64_t dts = 0;
  uint64_t duration = 0;
  int64_t cts_offset = 0;
  uint64_t size = 0;
  bool sync = false;
  std::string sha256;
};

/// The samples of one track as mp4box.js extracts them.
struct extracted_track_t
{
  uint32_t id = 0;
  uint32_t timescale = 0;
  /// Where the track's edit list starts its presentation (0 without one).
  int64_t edit_media_time = 0;
  std::vector<extracted_sample_t> samples;
  /// mp4box.js's complaint when it found no track.
  std::string error;
};

/// The samples mp4box.js extracts from `files` read as one stream (an init
/// segment, then fragments): those of the first track.
inline extracted_track_t mp4box_samples(std::vector<std::string> const& files)
{
  std::string command = "node '" + mp4box_tool_dir() + "/mp4box_samples.mjs'";
  for(std::string const& file : files)
    command += " '" + file + "'";
  ptree const tree = parse_json(run_command(command));
  extracted_track_t track;
  track.error = tree.get<std::string>("error", "");
  auto const tracks = tree.get_child_optional("tracks");
  if(!tracks || tracks->empty())
  {
    if(track.error.empty())
      track.error = "no track";
    return track;
  }
  ptree const& first = tracks->begin()->second;
  track.id = first.get<uint32_t>("id");
  track.timescale = first.get<uint32_t>("timescale");
  track.edit_media_time = first.get<int64_t>("edit_media_time", 0);
  for(auto const& entry : first.get_child("samples"))
  {
    extracted_sample_t sample;
    sample.dts = entry.second.get<uint64_t>("dts");
    sample.duration = entry.second.get<uint64_t>("duration");
    sample.cts_offset = entry.second.get<int64_t>("cts_offset");
    sample.size = entry.second.get<uint64_t>("size");
    sample.sync = entry.second.get<bool>("sync");
    sample.sha256 = entry.second.get<std::string>("sha256");
    track.samples.push_back(sample);
  }
  return track;
}

/// Expects `served` to hold the samples of `pushed`: as many, of the same
/// sizes, bytes and sync flags, lasting the same time and presented at the
/// same offset from their decode times, each track's edit taken off (each
/// in its track's timescale: an output may raise every offset by what its
/// edit list takes off again).
inline void expect_same_samples(extracted_track_t const& pushed,
                                extracted_track_t const& served)
{
  ASSERT_EQ(pushed.error, "");
  ASSERT_EQ(served.error, "");
  ASSERT_NE(pushed.timescale, 0u);
  ASSERT_NE(served.timescale, 0u);
  ASSERT_EQ(served.samples.size(), pushed.samples.size());
  for(std::size_t i = 0; i != pushed.samples.size(); ++i)
  {
    SCOPED_TRACE("sample " + std::to_string(i));
    extracted_sample_t const& a = pushed.samples[i];
    extracted_sample_t const& b = served.samples[i];
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.sha256, a.sha256);
    EXPECT_EQ(b.sync, a.sync);
    EXPECT_EQ(b.duration * pushed.timescale, a.duration * served.timescale);
    EXPECT_EQ((b.cts_offset - served.edit_media_time) * pushed.timescale,
              (a.cts_offset - pushed.edit_media_time) * served.timescale);
  }
}

} // namespace trov_test

#endif
