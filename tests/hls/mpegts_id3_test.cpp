// Timed ID3 in transport streams, round trip: ID3 tags listed in a `.meta`
// file go through our own TS segment writer beside ffmpeg-made H.264 and
// AAC; ffprobe must see the timed-ID3 stream with a packet at each listed
// time; the transport-stream loader must read that stream back into a
// metadata track whose samples are those packets, byte for byte, at the
// same times, holding the listed tags. Damaged ID3 PES packets are bad
// media (415).

#include "input/ts_file_tracks.h"

#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "hls/ts_test_media.h"
#include "io/output_buckets_file.h"
#include "metadata/id3_writer.h"
#include "metadata/meta_reader.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;

// The timed-metadata PID of our segments.
constexpr uint32_t id3_pid = 0x23;
// Segment times are shifted by ten seconds on the 90 kHz clock.
constexpr uint64_t shift = 900000;

// An ID3v2.4 tag with one TXXX frame (UTF-8, description "quillon").
bytes_t txxx_tag(std::string const& text)
{
  std::string const body = std::string("\3quillon", 8) + '\0' + text;
  bytes_t frame = {'T', 'X', 'X', 'X', 0, 0, 0, uint8_t(body.size()), 0, 0};
  frame.insert(frame.end(), body.begin(), body.end());
  bytes_t tag(10);
  trov::id3::write_tag_header(tag.data(), frame.size(), false);
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

bytes_t sample_bytes(trov::sample_table_t const& table, trov::sample_t const& s)
{
  uint8_t const* p =
    trov::buckets_flatten_range(table.fragment_samples_.data_.get(), s.pos_, s.size_);
  return bytes_t(p, p + s.size_);
}

class mpegts_id3 : public ::testing::Test
{
protected:
  void SetUp() override
  {
    QUILLON_NEED_TS_MEDIA();
    for(std::size_t i = 0; i != tags.size(); ++i)
      dir.write_file("tag" + std::to_string(i) + ".id3",
                     std::string(tags[i].begin(), tags[i].end()));
    std::string const list = dir.write_file("tags.meta", "0.5 id3 tag0.id3\n1.5 id3 tag1.id3\n");
    trov::url_t const url = trov::create_url_from_path(list);
    tables_t tables = load_segment(holder.context, "avc_aac", {1, 2}, 0);
    tables.push_back(std::make_shared<trov::sample_table_t>(trov::load_samples_meta(
      holder.context, trov::buckets_file_create(&holder.context, url, 0, UINT64_MAX),
      trov::ism_input_t(trov::smil_attributes_t(url)))));
    trov::ism_t ism(trov::url_t("http://origin.example/vod/presentation.ism"));
    ism.timed_metadata = true;
    segment = mux(ism, tables, 0);
  }

  // The segment with `change` made to it, as a file.
  std::string segment_file(std::string const& name,
                           std::function<void(bytes_t&)> const& change = nullptr)
  {
    bytes_t bytes = segment;
    if(change)
      change(bytes);
    std::string const path = dir.file(name + ".ts");
    write_bytes(path, bytes);
    return path;
  }

  // The offsets of the first packet on the ID3 PID that starts a PES and
  // of the PES header in it (after any adaptation field).
  std::pair<std::size_t, std::size_t> first_id3_pes() const
  {
    std::vector<ts_packet_t> const packets = packets_of(segment);
    for(std::size_t i = 0; i != packets.size(); ++i)
      if(pid_of(packets[i]) == id3_pid && pusi_of(packets[i]))
        return {i * 188, i * 188 + 4 + (has_af(packets[i]) ? 1u + packets[i][4] : 0u)};
    ADD_FAILURE() << "no ID3 PES";
    return {0, 0};
  }

  std::vector<bytes_t> const tags = {txxx_tag("first tag"), txxx_tag("second tag")};
  temp_dir_t dir;
  prep_context_t holder{0};
  bytes_t segment;
};

TEST_F(mpegts_id3, tags_of_a_meta_list_come_back_from_our_segment)
{
  std::string const path = segment_file("segment");
  ptree const info =
    probe(path, "-show_streams -show_packets -show_data");
  std::string index;
  for(auto const& s : info.get_child("streams"))
    if(s.second.get<std::string>("codec_name") == "timed_id3")
    {
      EXPECT_EQ(s.second.get<std::string>("codec_type"), "data");
      EXPECT_EQ(s.second.get<std::string>("id"), "0x23");
      index = s.second.get<std::string>("index");
    }
  ASSERT_FALSE(index.empty()) << "no timed_id3 stream";
  std::vector<int64_t> probed_times;
  std::vector<bytes_t> probed_data;
  for(auto const& p : info.get_child("packets"))
    if(p.second.get<std::string>("stream_index") == index)
    {
      probed_times.push_back(p.second.get<int64_t>("pts"));
      probed_data.push_back(bytes_of_dump(p.second.get<std::string>("data")));
    }
  // The listed tags at their times; then the segment's padding tag.
  ASSERT_GE(probed_times.size(), 2u);
  EXPECT_EQ(probed_times[0], int64_t(shift + 45000));
  EXPECT_EQ(probed_times[1], int64_t(shift + 135000));

  tables_t const tables = load_ts_file(holder, path);
  auto const meta = meta_table(tables);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->trak_.tkhd_.track_id_, id3_pid);
  auto const& entry = *meta->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0);
  EXPECT_EQ(trov::fourcc_to_string(entry.fourcc_), "urim");
  EXPECT_EQ(static_cast<trov::uri_meta_sample_entry_t const&>(entry).uri_, "http://www.id3.org/");
  ASSERT_EQ(meta->trak_.mdia_.mdhd_.timescale_, 90000u);

  std::vector<int64_t> times;
  std::vector<bytes_t> data;
  for(trov::sample_t const& s : meta->fragment_samples_)
  {
    times.push_back(int64_t(s.dts_ + uint64_t(int64_t(s.cto_))));
    data.push_back(sample_bytes(*meta, s));
  }
  EXPECT_EQ(times, probed_times);
  // ffprobe 5.1 takes the first five bytes of a timed-ID3 PES payload for
  // a metadata access-unit cell header and hands out the rest; the loader
  // keeps the whole tag.
  ASSERT_EQ(data.size(), probed_data.size());
  for(std::size_t i = 0; i != data.size(); ++i)
  {
    ASSERT_GT(data[i].size(), 5u);
    EXPECT_EQ(hex_of_bytes(data[i]).substr(10), hex_of_bytes(probed_data[i])) << i;
  }
  // Each listed tag's frame, unchanged, ends its sample.
  for(std::size_t i = 0; i != tags.size(); ++i)
  {
    bytes_t const frame(tags[i].begin() + 10, tags[i].end());
    ASSERT_GE(data[i].size(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), data[i].end() - long(frame.size()))) << i;
    EXPECT_EQ(std::string(data[i].begin(), data[i].begin() + 3), "ID3") << i;
  }
}

// A PES without PES_packet_length ends where the next one on its PID
// starts, or with the stream: the same samples as with the lengths.
TEST_F(mpegts_id3, pes_without_length_ends_at_the_next_one)
{
  auto const samples_of = [&](std::string const& path) {
    prep_context_t reader{0};
    auto const meta = meta_table(load_ts_file(reader, path));
    std::vector<std::string> samples;
    if(meta)
      for(trov::sample_t const& s : meta->fragment_samples_)
        samples.push_back(std::to_string(s.dts_) + " " + hex_of_bytes(sample_bytes(*meta, s)));
    return samples;
  };
  std::vector<std::string> const with_lengths = samples_of(segment_file("lengths"));
  ASSERT_EQ(with_lengths.size(), 3u);
  std::vector<std::string> const without = samples_of(segment_file("no-lengths", [](bytes_t& b) {
    for(std::size_t at = 0; at + 188 <= b.size(); at += 188)
    {
      uint8_t* const p = &b[at];
      if(((p[1] & 0x1F) << 8 | p[2]) != id3_pid || !(p[1] & 0x40))
        continue;
      std::size_t const pes = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
      p[pes + 4] = 0;
      p[pes + 5] = 0;
    }
  }));
  EXPECT_EQ(without, with_lengths);
}

// Damaged ID3 PES packets on the timed-metadata PID: bad media, never a
// crash or a server error.
TEST_F(mpegts_id3, damaged_pes_packets_are_bad_media)
{
  std::size_t at = 0;
  std::size_t pes = 0;
  std::tie(at, pes) = first_id3_pes();
  ASSERT_NE(at, 0u);
  ASSERT_EQ(segment[pes + 3], 0xBD) << "a PES of private_stream_1";
  struct row_t
  {
    char const* name;
    std::function<void(bytes_t&)> change;
    char const* part;
  };
  row_t const rows[] = {
    // The PTS bytes become stuffing.
    {"no PTS", [&](bytes_t& b) {
       b[pes + 7] &= 0x3F;
       std::fill(b.begin() + long(pes + 9), b.begin() + long(pes + 14), 0xFF);
     },
     "id3_stream_t::on_sample"},
    {"PTS bytes that are no stuffing", [&](bytes_t& b) { b[pes + 7] &= 0x3F; }, "PES stuffing"},
    {"PES header past the packet", [&](bytes_t& b) { b[pes + 8] = 0xF0; },
     "PES header longer than its packet"},
    {"PES_packet_length shorter than its payload", [&](bytes_t& b) {
       b[pes + 4] = 0;
       b[pes + 5] = 9;
     },
     "pid_loader::insert_payload"},
    // The next PES starts before this one has its bytes.
    {"PES_packet_length past the PES", [&](bytes_t& b) {
       b[pes + 4] = 0xFF;
       b[pes + 5] = 0xFF;
     },
     "PES shorter than its PES_packet_length"},
    {"cut inside the PES", [&](bytes_t& b) {
       b.resize(at + 188);
       b[pes + 4] = 0x01;
     },
     "id3_loader::on_end_of_stream"},
  };
  int n = 0;
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const path = segment_file("damaged" + std::to_string(++n), row.change);
    prep_context_t reader{0};
    std::string const what = failure_text([&] { load_ts_file(reader, path); }, TROV_415);
    EXPECT_NE(what.find(row.part), std::string::npos) << what;
  }
}

} // namespace
} // namespace trov_test
