// What ingest takes of a moof: for each traf its track, time and duration.
// The fragments of ffmpeg's fragmented-MP4 (tfdt) and Smooth Streaming
// (tfxd) bodies against the packets ffprobe reads from the same files;
// hand-made trafs for tfxd over tfdt, default durations and the missing
// boxes; damaged moofs refused as bad media, never read out of range.

#include "live/ingest/ingest_moof.h"

#include "core/mp4_exception.h"
#include "live/ingest_test_boxes.h"
#include "live/ingest_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ingest_traf_t;
using trov::read_ingest_trafs;
using trov_test::be32;
using trov_test::be64;
using trov_test::full_box_payload;
using trov_test::ingest_bytes_t;
using trov_test::ingest_media_t;
using trov_test::join;
using trov_test::make_box;

using span_t = std::pair<uint64_t, uint64_t>;

// The value of `key` in one line of ffprobe's compact output.
std::string field(std::string const& line, std::string const& key)
{
  // The '=' belongs to the search text, so a key that merely begins with the same letters does not
  // match.
  std::string const start = key + "=";
  std::size_t pos = 0;
  while(pos < line.size())
  {
    std::size_t end = line.find('|', pos);
    // The last field has no bar behind it and ends with the line.
    if(end == std::string::npos)
      end = line.size();
    // Compares only at the start of a field, so "index" does not match inside "stream_index=0".
    if(line.compare(pos, start.size(), start) == 0)
      return line.substr(pos + start.size(), end - pos - start.size());
    pos = end + 1;
  }
  // A missing key gives an empty string, on which the number conversions in probe_packets throw,
  // so the test fails instead of going on with a made-up 0.
  return std::string();
}

// Times are in ticks of the packet's own track; pos_ is the byte offset in the file, which
// probe_spans uses to assign a packet to its mdat.
struct packet_t
{
  uint32_t track_id_;
  uint64_t dts_;
  uint64_t duration_;
  uint64_t pos_;
};

// The packets of a file as ffprobe reads them, with their track IDs and
// timestamps as stored (edit lists not applied).
std::vector<packet_t> probe_packets(std::string const& path)
{
  // p=0 leaves out the section name at the start of each line, so the first field begins directly
  // with its key as field() expects.
  std::string const probe = "ffprobe -v error -ignore_editlist 1 -of compact=p=0 ";
  // Packet lines name only the stream index, so a first ffprobe run maps each index to the track
  // ID that the traf boxes use.
  std::map<std::string, uint32_t> track_of_stream;
  std::istringstream streams(trov_test::run_command(probe + "-show_entries stream=index,id '" + path + "'"));
  for(std::string line; std::getline(streams, line);)
    track_of_stream[field(line, "index")] =
      static_cast<uint32_t>(std::stoul(field(line, "id"), nullptr, 16));
  std::vector<packet_t> packets;
  std::istringstream lines(trov_test::run_command(
    probe + "-show_entries packet=stream_index,dts,duration,pos '" + path + "'"));
  for(std::string line; std::getline(lines, line);)
    packets.push_back({track_of_stream.at(field(line, "stream_index")),
                       std::stoull(field(line, "dts")), std::stoull(field(line, "duration")),
                       std::stoull(field(line, "pos"))});
  return packets;
}

// Per track, the fragments in order as ffprobe sees them: the first dts of
// the packets in each mdat, and the span to the next fragment's first dts
// (for the last one, the sum of its packets' durations).
using track_spans_t = std::map<uint32_t, std::vector<span_t>>;

// Works in two passes: first it collects start and summed duration per track and mdat, then it
// replaces each sum but a track's last by the distance to the next start.
track_spans_t probe_spans(std::vector<packet_t> const& packets,
                          std::vector<trov_test::top_box_t> const& boxes)
{
  track_spans_t spans;
  for(std::size_t i = 0; i + 1 < boxes.size(); ++i)
  {
    // Only a moof directly followed by its mdat counts as a fragment; the loop bound keeps i + 1
    // inside the list.
    if(boxes[i].type_ != "moof" || boxes[i + 1].type_ != "mdat")
      continue;
    uint64_t const mdat_begin = boxes[i + 1].offset_;
    uint64_t const mdat_end = mdat_begin + boxes[i + 1].size_;
    std::map<uint32_t, span_t> fragment;
    for(packet_t const& packet : packets)
    {
      // The range is half open: a packet at mdat_end already belongs to whatever follows.
      if(packet.pos_ < mdat_begin || packet.pos_ >= mdat_end)
        continue;
      // The first packet met for a track sets the start time and later ones only add their
      // duration, so the packets must come in decoding order within a track.
      auto const found = fragment.find(packet.track_id_);
      if(found == fragment.end())
        fragment[packet.track_id_] = span_t(packet.dts_, packet.duration_);
      else
        found->second.second += packet.duration_;
    }
    for(auto const& track : fragment)
      spans[track.first].push_back(track.second);
  }
  for(auto& track : spans)
  {
    // With starts 0, 100 and 250 the spans become 100 and 150, and the third keeps its sum.
    // Writing k + 1 < size() rather than k < size() - 1 avoids an unsigned wrap on an empty list.
    for(std::size_t k = 0; k + 1 < track.second.size(); ++k)
      track.second[k].second = track.second[k + 1].first - track.second[k].first;
  }
  return spans;
}

// The flag beside each file name says whether its times can be compared with ffprobe's as they are
// (true) or only relative to the second fragment (false).
TEST(ingest_moof, fragments_of_encoder_bodies_span_the_packets_ffprobe_reads)
{
  QUILLON_NEED_INGEST_MEDIA();
  // The Smooth Streaming muxer's tfxd counts from the encoder's first
  // (negative, primed) timestamp, which ffmpeg's reader does not read: its
  // times compare relative to the track's second fragment, and its first
  // fragment is taken from 0 up to the second.
  for(auto const& file : {std::make_pair("fmp4_mp2", true), std::make_pair("ismv_mp2", false)})
  {
    SCOPED_TRACE(file.first);
    std::string const path = ingest_media_t::get().path(file.first);
    std::vector<uint8_t> const bytes = trov_test::read_bytes(path);
    std::vector<trov_test::top_box_t> const boxes = trov_test::top_boxes(bytes);
    track_spans_t const expected = probe_spans(probe_packets(path), boxes);
    ASSERT_EQ(expected.size(), 2u);

    track_spans_t read;
    for(std::size_t i = 0; i + 1 < boxes.size(); ++i)
    {
      if(boxes[i].type_ != "moof")
        continue;
      uint8_t const* moof = bytes.data() + boxes[i].offset_;
      for(ingest_traf_t const& traf : read_ingest_trafs(moof, moof + boxes[i].size_))
        read[traf.track_id_].push_back(span_t(traf.time_, traf.duration_));
    }
    for(auto const& track : expected)
    {
      SCOPED_TRACE("track " + std::to_string(track.first));
      // operator[] gives an empty list for a track that was never read, so the size check below
      // reports it.
      std::vector<span_t> const& got = read[track.first];
      std::vector<span_t> const& probed = track.second;
      ASSERT_EQ(got.size(), probed.size());
      // At least four fragments are needed for the relative comparison to cover more than one
      // step.
      ASSERT_GT(got.size(), 3u);
      if(file.second)
      {
        EXPECT_EQ(got[0], probed[0]);
      }
      else
      {
        EXPECT_EQ(got[0].first, 0u);
        // The first fragment starts at 0, so its duration has to equal the second one's start,
        // leaving no gap.
        EXPECT_EQ(got[0].second, got[1].first);
      }
      for(std::size_t k = 1; k != got.size(); ++k)
      {
        // Subtracting each side's second start removes a constant offset between the two readers.
        // At k = 1 both sides are 0, so for that fragment only the duration check tells anything.
        EXPECT_EQ(got[k].first - got[1].first, probed[k].first - probed[1].first)
          << "fragment " << k;
        EXPECT_EQ(got[k].second, probed[k].second) << "fragment " << k;
      }
    }
  }
}

// At 48000 Hz, 1024 samples last 1024 / 48000 * 10000000 = 213333 ticks. The part before 0 must
// come off the duration as well as the start.
TEST(ingest_moof, a_primed_first_audio_fragment_starts_at_zero)
{
  QUILLON_NEED_INGEST_MEDIA();
  // ffmpeg's Smooth Streaming muxer writes the AAC track's first tfxd time
  // 1024 samples (213333 ticks of 10 MHz) below 0.
  std::vector<uint8_t> const bytes = ingest_media_t::get().bytes("ismv");
  std::vector<ingest_traf_t> audio;
  for(trov_test::top_box_t const& box : trov_test::top_boxes(bytes))
  {
    if(box.type_ != "moof")
      continue;
    uint8_t const* moof = bytes.data() + box.offset_;
    for(ingest_traf_t const& traf : read_ingest_trafs(moof, moof + box.size_))
    {
      if(traf.track_id_ == 2)
        audio.push_back(traf);
    }
  }
  ASSERT_GT(audio.size(), 2u);
  EXPECT_EQ(audio[0].time_, 0u);
  // If only the time were raised to 0 and the duration kept, the first fragment would overlap the
  // second by 213333 ticks.
  EXPECT_EQ(audio[0].time_ + audio[0].duration_, audio[1].time_);
  for(std::size_t k = 1; k + 1 < audio.size(); ++k)
    EXPECT_EQ(audio[k].time_ + audio[k].duration_, audio[k + 1].time_) << "fragment " << k;
}

// Flag 0x000008 announces a default sample duration behind the track ID, and 0x020000 makes the
// moof the base of data offsets. No value leaves the field out, which is not the same as a default
// of 0.
ingest_bytes_t tfhd(uint32_t track_id, std::optional<uint32_t> default_duration)
{
  ingest_bytes_t fields = be32(track_id);
  if(default_duration)
    fields = join({fields, be32(*default_duration)});
  return make_box("tfhd", full_box_payload(0, default_duration ? 0x020008 : 0x020000, fields));
}

// Version 1 holds a 64-bit time; with version 0 the time must fit 32 bits.
ingest_bytes_t tfdt(uint8_t version, uint64_t time)
{
  return make_box("tfdt", full_box_payload(version, 0, version == 1 ? be64(time) : be32(time)));
}

// A tfxd is a uuid box: the 16-byte identifier comes before version and flags, then time and
// duration, both 64-bit in version 1 and 32-bit in version 0.
ingest_bytes_t tfxd(uint8_t version, uint64_t time, uint64_t duration)
{
  ingest_bytes_t const fields =
    version == 1 ? join({be64(time), be64(duration)}) : join({be32(time), be32(duration)});
  return make_box("uuid", join({trov_test::hex_bytes("6d1d9b0542d544e680e2141daff757b2"),
                                full_box_payload(version, 0, fields)}));
}

// A run of `count` samples, with these durations when any are given.
ingest_bytes_t trun(uint32_t count, std::vector<uint32_t> const& durations = {})
{
  // Flag 0x000100 says that each sample carries a duration. The count is written as given, so it
  // should equal the number of durations whenever there are any.
  ingest_bytes_t fields = be32(count);
  for(uint32_t duration : durations)
    fields = join({fields, be32(duration)});
  return make_box("trun", full_box_payload(0, durations.empty() ? 0 : 0x000100, fields));
}

// Takes the payload of each traf, not a finished box, and puts the mfhd first. An empty list gives
// a moof with just the mfhd.
ingest_bytes_t moof_of(std::vector<ingest_bytes_t> const& trafs)
{
  ingest_bytes_t payload = make_box("mfhd", full_box_payload(0, 0, be32(1)));
  for(ingest_bytes_t const& traf : trafs)
    payload = join({payload, make_box("traf", traf)});
  return make_box("moof", payload);
}

std::vector<ingest_traf_t> read(ingest_bytes_t const& moof)
{
  return read_ingest_trafs(moof.data(), moof.data() + moof.size());
}

struct traf_case_t
{
  char const* what_;
  ingest_bytes_t traf_;
  uint64_t time_;
  uint64_t duration_;
};

TEST(ingest_moof, time_from_tfxd_else_tfdt_and_the_sample_durations)
{
  // 2^40 does not fit 32 bits, so a reader that dropped the upper half of a time would be caught.
  uint64_t const big = uint64_t(1) << 40;
  // In the second case four samples take the default of 100 and two bring 1 and 2, together 403;
  // in the first the default 7 is ignored. Times before 0 are written as wrapped 64-bit values:
  // -100 with duration 888 ends at 788 and keeps that part, while -1000 ends at -112 and leaves
  // nothing. For 2^63 - 1 the end lies beyond the signed range, yet time and duration must come
  // back unchanged.
  std::vector<traf_case_t> const cases = {
    {"tfdt v1, durations per sample", join({tfhd(1, 7), tfdt(1, big), trun(3, {10, 20, 30})}), big, 60},
    {"tfdt v0, tfhd default for runs without", join({tfhd(1, 100), tfdt(0, 5000), trun(4), trun(2, {1, 2})}), 5000, 403},
    {"no default: runs without durations count 0", join({tfhd(1, std::nullopt), tfdt(0, 9), trun(5)}), 9, 0},
    {"tfxd v1 wins over a tfdt", join({tfhd(1, 100), tfdt(1, 5000), tfxd(1, big + 777, 888), trun(4)}), big + 777, 888},
    {"tfxd v0, before the tfdt", join({tfhd(1, 100), tfxd(0, 123, 456), tfdt(0, 5000), trun(4)}), 123, 456},
    {"tfxd without runs", join({tfhd(1, std::nullopt), tfxd(1, 1, 2)}), 1, 2},
    {"tfxd before 0: its part from 0", join({tfhd(1, std::nullopt), tfxd(1, 0 - uint64_t(100), 888)}), 0, 788},
    {"tfxd wholly before 0", join({tfhd(1, std::nullopt), tfxd(1, 0 - uint64_t(1000), 888)}), 0, 0},
    {"the largest positive time", join({tfhd(1, std::nullopt), tfxd(1, (uint64_t(1) << 63) - 1, 5)}), (uint64_t(1) << 63) - 1, 5},
  };
  for(traf_case_t const& c : cases)
  {
    SCOPED_TRACE(c.what_);
    std::vector<ingest_traf_t> const trafs = read(moof_of({c.traf_}));
    ASSERT_EQ(trafs.size(), 1u);
    EXPECT_EQ(trafs[0].track_id_, 1u);
    EXPECT_EQ(trafs[0].time_, c.time_);
    EXPECT_EQ(trafs[0].duration_, c.duration_);
  }
}

// Track 2 stands first to show that file order is kept, not ID order. Its duration is 3 * 10 = 30
// from its own default, and the second traf must take nothing over from it.
TEST(ingest_moof, every_traf_in_order_with_its_own_track)
{
  std::vector<ingest_traf_t> const trafs =
    read(moof_of({join({tfhd(2, 10), tfdt(0, 100), trun(3)}),
                  join({tfhd(1, std::nullopt), tfxd(0, 50, 60)})}));
  ASSERT_EQ(trafs.size(), 2u);
  EXPECT_EQ(trafs[0].track_id_, 2u);
  EXPECT_EQ(trafs[0].time_, 100u);
  EXPECT_EQ(trafs[0].duration_, 30u);
  EXPECT_EQ(trafs[1].track_id_, 1u);
  EXPECT_EQ(trafs[1].time_, 50u);
  EXPECT_EQ(trafs[1].duration_, 60u);
  // A moof without trafs is valid and gives an empty list, not an error.
  EXPECT_TRUE(read(moof_of({})).empty());
}

// A traf needs a tfhd for its track and either a tfxd or a tfdt for its time; sample durations
// alone do not place it.
TEST(ingest_moof, missing_boxes_are_named)
{
  trov_test::expect_failure([] { read(moof_of({join({tfdt(0, 1), trun(1, {5})})})); },
                            TROV_415, "Missing tfhd box");
  trov_test::expect_failure([] { read(moof_of({join({tfhd(1, 5), trun(1)})})); },
                            TROV_415, "Missing tfxd or tfdt box");
  // The second traf is damaged: nothing of the moof is taken.
  trov_test::expect_failure(
    [] { read(moof_of({join({tfhd(1, 5), tfdt(0, 1)}), join({tfhd(2, 5)})})); },
    TROV_415, "Missing tfxd or tfdt box");
}

// Must fail as bad media (an HTTP 415 code), never as an internal error.
void expect_refused_as_media(ingest_bytes_t const& moof)
{
  // The call has to throw a trov::exception; the status is then taken from its result code.
  trov::exception const e = trov_test::thrown_by([&] { read(moof); });
  EXPECT_EQ(trov_result_to_http_status(e.get_result()), 415u) << e.what();
}

TEST(ingest_moof, damaged_moofs_are_refused_as_bad_media)
{
  ingest_bytes_t const good = join({tfhd(1, 100), tfdt(0, 5000), trun(2)});
  // Each case breaks one rule. Flag 0x08 promises a default duration, but only the track ID
  // follows. The version 2 tfdt has enough bytes, so just its version is wrong. The trun claims
  // 1000000 samples and holds one duration, so the count must be checked against the box size. A
  // 32-bit size of 1 means that a 64-bit size follows, here 0, which is less than the header
  // itself.
  std::vector<std::pair<char const*, ingest_bytes_t>> const cases = {
    {"shorter than a header", {0, 0, 0, 4}},
    {"no mfhd", make_box("moof", make_box("traf", good))},
    {"two tfhd", moof_of({join({good, tfhd(1, 1)})})},
    {"tfhd without track", moof_of({join({tfhd(0, 1), tfdt(0, 1)})})},
    {"tfhd shorter than its flags say", moof_of({join({make_box("tfhd", full_box_payload(0, 0x08, be32(1))), tfdt(0, 1)})})},
    {"tfdt too short", moof_of({join({tfhd(1, 1), make_box("tfdt", full_box_payload(1, 0, be32(1)))})})},
    {"tfdt version 2", moof_of({join({tfhd(1, 1), make_box("tfdt", full_box_payload(2, 0, be64(1)))})})},
    {"tfxd too short", moof_of({join({tfhd(1, 1), make_box("uuid", join({trov_test::hex_bytes("6d1d9b0542d544e680e2141daff757b2"), full_box_payload(1, 0, be64(1))}))})})},
    {"trun claiming more samples than it holds", moof_of({join({tfhd(1, 1), tfdt(0, 1), make_box("trun", full_box_payload(0, 0x100, join({be32(1000000), be32(1)})))})})},
    {"child running past the traf", moof_of({join({tfhd(1, 1), be32(1000), {'t', 'f', 'd', 't'}})})},
    {"large-size child of size 0", moof_of({join({tfhd(1, 1), be32(1), {'f', 'r', 'e', 'e'}, be64(0)})})},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.first);
    expect_refused_as_media(c.second);
  }
}

// Cuts the moof at every length from 0 to one byte short of whole, so that each field of each box
// is once the place where the data ends.
TEST(ingest_moof, every_truncation_of_an_encoder_moof_reads_or_is_refused)
{
  QUILLON_NEED_INGEST_MEDIA();
  ingest_bytes_t const whole = ingest_media_t::get().first_box("fmp4", "moof");
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(read(whole).size(), 2u);
  for(std::size_t size = 0; size < whole.size(); ++size)
  {
    // The moof's own size says what the cutter handed over.
    ingest_bytes_t cut(whole.begin(), whole.begin() + size);
    // Rewriting the size makes the outer box agree with the buffer, so the damage is left to the
    // inner boxes. Below 4 bytes there is no full size field to rewrite.
    if(size >= 4)
      std::copy_n(be32(size).begin(), 4, cut.begin());
    // Success is allowed, as a cut can fall between two boxes: one right behind the mfhd leaves a
    // moof without trafs, which reads as empty. Exceptions of other types are not caught and fail
    // the test.
    try
    {
      read(cut);
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(trov_result_to_http_status(e.get_result()), 415u) << size << ": " << e.what();
    }
  }
}

} // namespace
