// The demultiplexer against ffprobe on transport streams that ffmpeg makes,
// and against damaged streams built by hand.

#include "input/mpegts_reader.h"

#include "codec/hvc_util.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using trov::mp4_stream_t;

// One packet as ffprobe or the reader gives it: times in 90 kHz ticks.
struct packet_t
{
  int64_t pts;
  int64_t dts;
  uint64_t size;
  // From ffprobe this is the K in the packet's flags, from the reader whether the sample is a sync
  // sample.
  bool key;
};

// Transport streams of about two seconds made once per test binary.
class ts_media_t : public trov_test::ffmpeg_media_t<ts_media_t>
{
private:
  // The base class creates the single instance, so it needs access to the private constructor.
  friend class trov_test::ffmpeg_media_t<ts_media_t>;

  ts_media_t()
  {
    // Without both programs nothing is made; the tests ask available() and skip before they use a
    // path.
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
    std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    std::string const ts = " -f mpegts";
    // B-frames make presentation and decode times differ, and a key frame interval of 25 at 25
    // frames per second gives both key and other frames within two seconds, so offsets and flags
    // are really compared.
    files_.add("h264_aac", video + audio + "-t 2 -c:v libx264 -bf 2 -g 25 -c:a aac" + ts);
    files_.add("mpeg2_mp2", video + audio + "-t 2 -c:v mpeg2video -c:a mp2" + ts);
    // One frame per PES: a PES is one sample.
    files_.add("ac3", audio + "-t 2 -c:a ac3 -pes_payload_size 0" + ts);
    files_.add("eac3", audio + "-t 2 -c:a eac3 -pes_payload_size 0" + ts);
    files_.add("hevc_aac", video + audio + "-t 1 -c:v libx265 -x265-params log-level=none "
                                           "-c:a aac" + ts);
    // 95440 s is 3.7 s before the 33-bit clock wraps.
    files_.add("wrap", video + audio + "-t 6 -c:v libx264 -bf 2 -g 25 -c:a aac "
                                       "-output_ts_offset 95440" + ts);
    files_.make();
  }
};

// Whether a NAL unit leaves the samples: parameter sets and delimiters.
bool out_of_band(std::string const& codec, uint8_t header)
{
  if(codec == "hevc")
  {
    // The HEVC type is the six bits below the top bit of the first header byte: 0x40 gives 32, a
    // VPS, and 0x46 gives 35, a delimiter.
    uint32_t const type = (header >> 1) & 0x3f;
    return type >= 32 && type <= 35;
  }
  // Any codec other than "hevc" is taken as H.264, whose type is the low five bits: 0x67 gives 7,
  // an SPS.
  uint32_t const type = header & 0x1f;
  return type == 7 || type == 8 || type == 9;
}

// The size of an Annex B access unit as the reader stores it: parameter
// sets and delimiters out, a 4-byte length before every other NAL unit.
// A NAL unit never ends in a zero byte: zeros after one (ffmpeg leaves one
// at the end of HEVC packets) belong to the byte stream, not the unit.
uint64_t length_prefixed_size(std::string const& codec, std::vector<uint8_t> const& unit)
{
  // A packet with a delimiter, an SPS, a PPS and one slice of 100 bytes comes to 4 + 100 = 104.
  uint64_t size = 0;
  trov::for_each_annexb_nal_unit(unit.data(), unit.data() + unit.size(),
                                 [&](uint8_t const* first, uint8_t const* last) {
                                   // Trailing zeros are dropped before the unit is measured, but
                                   // its first byte always stays, because the type is read from
                                   // it.
                                   while(last - first > 1 && last[-1] == 0)
                                     --last;
                                   if(!out_of_band(codec, first[0]))
                                     size += 4 + uint64_t(last - first);
                                 });
  return size;
}

// The difference of two 33-bit clock readings: ffprobe moves the times on
// one side of the wrap by 2^33, the reader counts on past it.
int64_t clock_difference(int64_t a, int64_t b)
{
  // The remainder keeps the sign of a - b, so both corrections are needed to bring it to the
  // nearer side of the clock. For a = 10 and b = 2^33 - 10 it is 20 - 2^33, and adding the wrap
  // gives 20.
  int64_t const wrap = int64_t(1) << 33;
  int64_t d = (a - b) % wrap;
  if(d > wrap / 2)
    d -= wrap;
  if(d < -wrap / 2)
    d += wrap;
  return d;
}

// ffprobe's packets by PID.
std::map<uint32_t, std::vector<packet_t>> probe(std::string const& path, bool with_data)
{
  // Packets name their stream only by index, so a first run maps each index to its PID and codec.
  ptree const streams = parse_json(run_command(
    "ffprobe -v error -show_entries stream=index,id,codec_name -of json '" + path + "'"));
  std::map<int, uint32_t> pids;
  std::map<int, std::string> codecs;
  for(auto const& s : streams.get_child("streams"))
  {
    int const index = s.second.get<int>("index");
    // ffprobe prints the PID as hex text such as "0x100"; base 16 accepts the prefix and gives
    // 256.
    pids[index] = static_cast<uint32_t>(std::stoul(s.second.get<std::string>("id"), nullptr, 16));
    codecs[index] = s.second.get<std::string>("codec_name", "");
  }
  ptree const packets = parse_json(run_command(
    std::string("ffprobe -v error -show_packets ") + (with_data ? "-show_data " : "") +
    "-of json '" + path + "'"));
  std::map<uint32_t, std::vector<packet_t>> result;
  for(auto const& p : packets.get_child("packets"))
  {
    ptree const& packet = p.second;
    int const index = packet.get<int>("stream_index");
    uint32_t const pid = pids.at(index);
    // Reading a missing time throws, so a packet without a PTS or DTS fails the test instead of
    // being compared as zero.
    packet_t out{packet.get<int64_t>("pts"), packet.get<int64_t>("dts"),
                 packet.get<uint64_t>("size"),
                 packet.get<std::string>("flags").find('K') != std::string::npos};
    std::string const& codec = codecs.at(index);
    // ffprobe counts the Annex B bytes of a video packet, start codes and parameter sets included,
    // so its size has to be worked out anew from the dumped bytes. Without the dump the size stays
    // as ffprobe gave it.
    if((codec == "h264" || codec == "hevc") && with_data &&
       packet.get_optional<std::string>("data"))
      out.size = length_prefixed_size(codec, bytes_of_dump(packet.get<std::string>("data")));
    result[pid].push_back(out);
  }
  return result;
}

trov::unique_buckets_ptr buckets_of(uint8_t const* data, std::size_t size)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  writer.write_bytes(data, data + size);
  return buckets;
}

// Reads a stream in pieces of seven packets, so that state crosses calls.
std::vector<std::shared_ptr<mp4_stream_t>> read_ts(trov::mpegts_reader& reader,
                                                   std::vector<uint8_t> const& bytes)
{
  // Pieces of 1316 bytes end on packet boundaries, except for the last, which is passed on as
  // short as it is; that is how a truncated stream gets to the reader.
  std::size_t const piece = 7 * 188;
  for(std::size_t offset = 0; offset < bytes.size(); offset += piece)
    reader.insert(buckets_of(bytes.data() + offset,
                             std::min(piece, bytes.size() - offset)));
  // The end must be announced before the streams are fetched: units without a stated length may
  // still be waiting for their last byte.
  reader.end_of_stream();
  return reader.get_streams();
}

std::vector<std::shared_ptr<mp4_stream_t>> read_ts(std::vector<uint8_t> const& bytes)
{
  prep_context_t holder{0};
  // Accepts every stream. The vector of shared pointers is returned by value, so the streams live
  // on after this reader is gone.
  trov::mpegts_reader reader(holder.context, [](mp4_stream_t*) { return true; });
  return read_ts(reader, bytes);
}

// The reader's samples in 90 kHz ticks; AAC times come in samples of the
// rate and its stored frames lack their 7-byte header.
std::vector<packet_t> packets_of(mp4_stream_t const& stream, bool adts)
{
  // Dividing after the multiplication loses less than one tick: 49024 samples at 48000 Hz become
  // 91920 ticks exactly, while other rates may round down.
  uint32_t const timescale = stream.trak_.mdia_.mdhd_.timescale_;
  std::vector<packet_t> result;
  for(trov::sample_t const& s : stream.fragment_samples_)
  {
    int64_t const dts = int64_t(s.dts_ * 90000 / timescale);
    // The offset is widened with its sign before it becomes unsigned, so a negative one is
    // subtracted by wrap-around: 100 with an offset of -1 gives 99.
    int64_t const pts = int64_t((s.dts_ + uint64_t(int64_t(s.cto_))) * 90000 / timescale);
    result.push_back({pts, dts, s.size_ + (adts ? 7u : 0u), trov::is_sync_sample(s)});
  }
  return result;
}

// One generated file with what the reader should find in it. `file` is both the key of the media
// and the test's name.
struct case_t
{
  char const* file;
  /// fourcc of each stream in PID order.
  std::vector<std::string> fourccs;
  // Off where the reader marks samples as sync that ffprobe does not flag as key frames.
  bool compare_key_flags;
};

std::string fourcc_of(mp4_stream_t const& stream)
{
  return trov::fourcc_to_string(stream.sample_entry_->fourcc_);
}

class mpegts_reader_media : public testing::TestWithParam<case_t>
{
};

TEST_P(mpegts_reader_media, samples_equal_ffprobe_packets)
{
  if(!ts_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  case_t const& c = GetParam();
  std::string const path = ts_media_t::get().path(c.file);
  auto const streams = read_ts(read_bytes(path));
  // The packet dump is asked for because video sizes can be compared only after the conversion to
  // length prefixes.
  auto const expected = probe(path, true);

  ASSERT_EQ(streams.size(), c.fourccs.size());
  for(std::size_t i = 0; i != streams.size(); ++i)
  {
    mp4_stream_t const& stream = *streams[i];
    std::string const fourcc = fourcc_of(stream);
    SCOPED_TRACE(fourcc);
    EXPECT_EQ(fourcc, c.fourccs[i]);
    // The reader uses the PID as track ID, which is the key to ffprobe's packets, so the
    // comparison does not depend on ffprobe's stream order.
    uint32_t const pid = stream.trak_.tkhd_.track_id_;
    ASSERT_EQ(expected.count(pid), 1u);
    std::vector<packet_t> const& want = expected.at(pid);
    // MPEG audio has the fourcc mp4a as well, so the timescale has to tell AAC apart: among these
    // streams, only AAC does not run at 90 kHz.
    bool const aac = stream.trak_.mdia_.mdhd_.timescale_ != 90000;
    std::vector<packet_t> const got = packets_of(stream, aac);
    // Equal counts are required first, since the loop below reads both lists with one index and
    // front() needs a packet.
    ASSERT_EQ(got.size(), want.size());
    // Video decode times move forward by the first packet's offset.
    int64_t const shift = want.front().pts - want.front().dts;
    // AAC times pass through the sample rate: a tick either way.
    int64_t const slack = aac ? 2 : 0;
    for(std::size_t n = 0; n != got.size(); ++n)
    {
      SCOPED_TRACE(n);
      // In the file that wraps, the two sides may be a whole 2^33 apart, so plain subtraction
      // would fail on equal times.
      EXPECT_NEAR(clock_difference(got[n].pts, want[n].pts), 0, slack);
      // The shift applies to decode times alone. If the first packet has PTS 12003 and DTS 9000,
      // the reader stores 12003 with offset 0, so every later DTS is 3003 higher too, while the
      // PTS stays.
      EXPECT_NEAR(clock_difference(got[n].dts, want[n].dts + shift), 0, slack);
      EXPECT_EQ(got[n].size, want[n].size);
      if(c.compare_key_flags)
      {
        EXPECT_EQ(got[n].key, want[n].key);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  ffmpeg, mpegts_reader_media,
  testing::Values(case_t{"h264_aac", {"avc1", "mp4a"}, true},
                  // MPEG-2 pictures keep the template's flags: all sync.
                  case_t{"mpeg2_mp2", {"mp4v", "mp4a"}, false},
                  case_t{"ac3", {"ac-3"}, true}, case_t{"eac3", {"ec-3"}, true},
                  case_t{"hevc_aac", {"hvc1", "mp4a"}, true},
                  case_t{"wrap", {"avc1", "mp4a"}, true}),
  [](testing::TestParamInfo<case_t> const& info) { return std::string(info.param.file); });

TEST(mpegts_reader, wrap_keeps_decode_times_rising)
{
  if(!ts_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  auto const streams = read_ts(read_bytes(ts_media_t::get().path("wrap")));
  ASSERT_FALSE(streams.empty());
  for(auto const& stream : streams)
  {
    auto const& samples = stream->fragment_samples_;
    uint64_t const wrap = uint64_t(1) << 33;
    uint32_t const timescale = stream->trak_.mdia_.mdhd_.timescale_;
    // The clock wraps at 2^33 / 90000 = 95443.7 s, within the file's six seconds, so the first
    // sample must lie below that point and the last above it. A reader that did not unwrap would
    // fail the second check.
    EXPECT_LT(samples.begin()->dts_ * 90000 / timescale, wrap);
    EXPECT_GT((samples.end() - 1)->dts_ * 90000 / timescale, wrap);
    // Starts at the second sample, as each one is compared with the sample before it; equal times
    // fail too.
    for(auto it = samples.begin() + 1; it != samples.end(); ++it)
      EXPECT_GT(it->dts_, (it - 1)->dts_);
  }
}

TEST(mpegts_reader, configures_entries_from_the_stream)
{
  if(!ts_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  auto const streams = read_ts(read_bytes(ts_media_t::get().path("h264_aac")));
  ASSERT_EQ(streams.size(), 2u);
  // The cast relies on the streams being in PID order, with the video first.
  auto const& video = static_cast<trov::video_sample_entry_t const&>(*streams[0]->sample_entry_);
  EXPECT_EQ(video.width_, 160);
  EXPECT_EQ(video.height_, 120);
  ASSERT_TRUE(video.avcC_);
  EXPECT_EQ(video.avcC_->nal_unit_length_, 4);
  // Track header sizes are 16.16 fixed point, so 160 pixels are stored as 160 << 16.
  EXPECT_EQ(streams[0]->trak_.tkhd_.width_, 160u << 16);
  EXPECT_EQ(streams[1]->trak_.mdia_.mdhd_.timescale_, 48000u);
  // AAC LC, 48 kHz, mono.
  EXPECT_EQ(hex_of_bytes(streams[1]->sample_entry_->codec_config_), "1188");
}

// The parameter sets (VPS, SPS, PPS) of the first video packet, in order.
std::vector<std::vector<uint8_t>> first_parameter_sets(std::string const& path)
{
  // The read interval stops ffprobe after one packet; the first HEVC packet carries the parameter
  // sets in front of its key frame.
  ptree const packets = parse_json(run_command(
    "ffprobe -v error -select_streams v:0 -read_intervals '%+#1' -show_packets -show_data "
    "-of json '" + path + "'"));
  std::vector<uint8_t> const unit =
    bytes_of_dump(packets.get_child("packets").begin()->second.get<std::string>("data"));
  std::vector<std::vector<uint8_t>> result;
  trov::for_each_annexb_nal_unit(unit.data(), unit.data() + unit.size(),
                                 [&](uint8_t const* first, uint8_t const* last) {
                                   uint32_t const type = (first[0] >> 1) & 0x3f;
                                   // Unlike out_of_band, this leaves out type 35, as a delimiter
                                   // has no place in the decoder configuration.
                                   if(type >= 32 && type <= 34)
                                     result.emplace_back(first, last);
                                 });
  return result;
}

TEST(mpegts_reader, configures_hevc_entries_from_the_stream)
{
  if(!ts_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  std::string const path = ts_media_t::get().path("hevc_aac");
  auto const streams = read_ts(read_bytes(path));
  ASSERT_EQ(streams.size(), 2u);
  ptree const probed = parse_json(run_command(
    "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,level "
    "-of json '" + path + "'"));
  ptree const& want = probed.get_child("streams").begin()->second;
  auto const& video = static_cast<trov::video_sample_entry_t const&>(*streams[0]->sample_entry_);
  EXPECT_EQ(video.width_, want.get<int>("width"));
  EXPECT_EQ(video.height_, want.get<int>("height"));
  EXPECT_EQ(streams[0]->trak_.tkhd_.width_, want.get<uint32_t>("width") << 16);
  ASSERT_TRUE(video.hvcC_);
  EXPECT_EQ(video.hvcC_->length_size_minus_one_, 3);
  EXPECT_EQ(video.hvcC_->general_level_idc_, want.get<int>("level"));
  std::vector<std::vector<uint8_t>> got;
  for(auto const& array : video.hvcC_->arrays_)
  {
    // Each parameter set is expected in an array of its own, and the completeness flag says that
    // no more of that type appear in the samples, which "hvc1" demands.
    EXPECT_EQ(array.num_nalus_, 1);
    EXPECT_EQ(array.array_completeness_, 1u);
    // An array stores a 16-bit length in front of each NAL unit. Skipping two bytes leaves the
    // bare unit, but only because there is exactly one per array.
    got.emplace_back(array.nal_units_.begin() + 2, array.nal_units_.end());
  }
  std::vector<std::vector<uint8_t>> const expected = first_parameter_sets(path);
  // Checked on its own, so that two empty or equally incomplete lists cannot pass as equal.
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(trov::is_sync_sample(*streams[0]->fragment_samples_.begin()));

  // The record's header as ffmpeg writes it when it copies the stream into
  // an MP4.
  trov_test::temp_folder_t folder("quillon-hevc-ts");
  std::string const mp4 = folder.path() + "/copy.mp4";
  run_command("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -c copy -tag:v hvc1 '" +
              mp4 + "'");
  std::vector<uint8_t> const box = read_bytes(mp4);
  auto const at = std::search(box.begin(), box.end(), std::begin("hvcC"), std::end("hvcC") - 1);
  ASSERT_NE(at, box.end());
  // The four bytes before the type are the big-endian box size, which covers those four bytes and
  // the type as well. The record therefore starts at at[4] and is size - 8 bytes long.
  std::size_t const size = std::size_t(at[-4]) << 24 | std::size_t(at[-3]) << 16 |
                           std::size_t(at[-2]) << 8 | at[-1];
  // A smaller size would make size - 8 wrap to a huge number in the read below.
  ASSERT_GE(size, 8u);
  // The box starts 4 bytes before its type, so this keeps its end within the file.
  ASSERT_LE(std::size_t(at - box.begin()) - 4 + size, box.size());
  trov::hvc::hvcC_t ffmpeg;
  trov::hvc::hvcC_read(ffmpeg, &at[4], size - 8);
  trov::hvc::hvcC_t const& ours = *video.hvcC_;
  EXPECT_EQ(ours.configuration_version_, ffmpeg.configuration_version_);
  EXPECT_EQ(ours.general_profile_space_, ffmpeg.general_profile_space_);
  EXPECT_EQ(ours.general_tier_flag_, ffmpeg.general_tier_flag_);
  EXPECT_EQ(ours.general_profile_idc_, ffmpeg.general_profile_idc_);
  EXPECT_EQ(ours.general_profile_compatibility_flags_,
            ffmpeg.general_profile_compatibility_flags_);
  EXPECT_EQ(ours.general_constraint_indicator_flags_,
            ffmpeg.general_constraint_indicator_flags_);
  EXPECT_EQ(ours.general_level_idc_, ffmpeg.general_level_idc_);
  EXPECT_EQ(ours.chroma_format_idc_, ffmpeg.chroma_format_idc_);
  EXPECT_EQ(ours.bit_depth_luma_minus8_, ffmpeg.bit_depth_luma_minus8_);
  EXPECT_EQ(ours.bit_depth_chroma_minus8_, ffmpeg.bit_depth_chroma_minus8_);
  EXPECT_EQ(ours.num_temporal_layers_, ffmpeg.num_temporal_layers_);
  EXPECT_EQ(ours.temporal_id_nested_, ffmpeg.temporal_id_nested_);
  EXPECT_EQ(ours.length_size_minus_one_, ffmpeg.length_size_minus_one_);
  // Has to hold before the loop, which reads both lists with the same index.
  ASSERT_EQ(ours.arrays_.size(), ffmpeg.arrays_.size());
  for(std::size_t i = 0; i != ours.arrays_.size(); ++i)
  {
    EXPECT_EQ(ours.arrays_[i].nal_unit_type_, ffmpeg.arrays_[i].nal_unit_type_);
    EXPECT_EQ(ours.arrays_[i].nal_units_, ffmpeg.arrays_[i].nal_units_);
  }
}

TEST(mpegts_reader, rejected_streams_are_not_read)
{
  if(!ts_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  prep_context_t holder{0};
  // The callback decides for each stream whether it is read; one that is turned down must be
  // missing from the result, not present without samples.
  trov::mpegts_reader reader(holder.context, [](mp4_stream_t* stream) {
    return trov::is_video(stream->trak_);
  });
  auto const streams = read_ts(reader, read_bytes(ts_media_t::get().path("h264_aac")));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(fourcc_of(*streams[0]), "avc1");
}

// The stream as one chain of links of uneven sizes: packets, PES headers
// and start codes fall across links.
trov::unique_buckets_ptr uneven_links(std::vector<uint8_t> const& bytes)
{
  // One round of sizes adds up to 6668 bytes, which is 35 packets and 88 bytes, so the cuts fall
  // at other places within the packets in the next round.
  static std::size_t const sizes[] = {1, 100, 187, 188, 189, 1000, 5000, 3};
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  for(std::size_t offset = 0, i = 0; offset < bytes.size(); ++i)
  {
    // The last link takes only what is left, so the links together hold exactly the input.
    std::size_t const n = std::min(sizes[i % 8], bytes.size() - offset);
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(bytes.data() + offset, n));
    offset += n;
  }
  return buckets;
}

std::vector<uint8_t> media_bytes(mp4_stream_t const& stream)
{
  // Works on a clone, so that collecting the bytes does not rearrange the chain of the stream
  // under test.
  trov::unique_buckets_ptr copy = trov::buckets_clone(stream.fragment_samples_.data_.get());
  std::vector<uint8_t> bytes(buckets_size(copy.get()));
  if(!bytes.empty())
    trov::buckets_flatten_to_buffer(copy.get(), bytes.data());
  return bytes;
}

TEST(mpegts_reader, links_that_cut_packets_give_the_same_samples)
{
  if(!ts_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  for(char const* file : {"h264_aac", "hevc_aac", "mpeg2_mp2"})
  {
    SCOPED_TRACE(file);
    std::vector<uint8_t> const bytes = read_bytes(ts_media_t::get().path(file));
    auto const whole = read_ts(bytes);
    prep_context_t holder{0};
    trov::mpegts_reader reader(holder.context, [](mp4_stream_t*) { return true; });
    // The whole file goes in with one call, whereas the stream it is compared with came in pieces
    // of seven whole packets.
    reader.insert(uneven_links(bytes));
    reader.end_of_stream();
    // This refers to the reader's own result, so the reader must stay alive through the
    // comparisons.
    auto const& cut = reader.get_streams();
    ASSERT_EQ(cut.size(), whole.size());
    for(std::size_t i = 0; i != cut.size(); ++i)
    {
      bool const aac = whole[i]->trak_.mdia_.mdhd_.timescale_ != 90000;
      std::vector<packet_t> const want = packets_of(*whole[i], aac);
      std::vector<packet_t> const got = packets_of(*cut[i], aac);
      ASSERT_EQ(got.size(), want.size());
      for(std::size_t n = 0; n != got.size(); ++n)
      {
        EXPECT_EQ(got[n].dts, want[n].dts);
        EXPECT_EQ(got[n].size, want[n].size);
      }
      // Sizes and times could match even if bytes around a cut were joined in the wrong order, so
      // the contents are compared too.
      EXPECT_EQ(media_bytes(*cut[i]), media_bytes(*whole[i]));
    }
  }
}

// A last packet cut short is damage even when its bytes lie in two links.
TEST(mpegts_reader, a_short_last_packet_over_two_links_fails)
{
  // One whole packet and 150 bytes of a second one, 38 short of the 188 it needs.
  std::vector<uint8_t> bytes(188 + 150, 0xff);
  // Null packets (PID 0x1fff), payload only.
  for(std::size_t at : {0, 188})
  {
    bytes[at] = 0x47;
    // With the 0xff that the fill left in the next byte, this makes up PID 0x1fff.
    bytes[at + 1] = 0x1f;
    bytes[at + 3] = 0x10;
  }
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  // The second packet starts at 188, so 62 of its bytes lie in this link and 88 in the next.
  // Joining them still gives only 150.
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(bytes.data(), 250));
  buckets_insert_tail(buckets.get(), bucket_t::heap_create(bytes.data() + 250, 88));
  prep_context_t holder{0};
  trov::mpegts_reader reader(holder.context, [](mp4_stream_t*) { return true; });
  // The failure is expected from insert itself; end_of_stream is never reached.
  expect_failure_containing([&] { reader.insert(std::move(buckets)); }, TROV_415,
                            "Unexpected EOF");
}

} // namespace
} // namespace trov_test

// ---------------------------------------------------------------------------
// Damaged streams, built packet by packet.

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;

// A packet of `pid` whose payload is `payload`, padded by adaptation-field
// stuffing in front of it (so that a PES ends where its bytes end).
bytes_t ts_packet(uint32_t pid, bool unit_start, bytes_t const& payload)
{
  // 0x40 is the unit start flag, the PID's upper bits share its byte, and 0x10 means payload
  // without an adaptation field.
  bytes_t p = {0x47, uint8_t((unit_start ? 0x40 : 0) | (pid >> 8)), uint8_t(pid), 0x10};
  std::size_t const room = 184;
  if(payload.size() < room)
  {
    p[3] = 0x30;
    // The length byte does not count itself: a payload of 20 gives 184 - 20 - 1 = 163, and 1 + 163
    // + 20 fills the room. For 183 the field is the length byte alone, with a value of 0 and no
    // flags byte.
    std::size_t const af = room - payload.size() - 1;
    p.push_back(uint8_t(af));
    if(af > 0)
    {
      p.push_back(0x00);
      p.insert(p.end(), af - 1, 0xff);
    }
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // Changes the size only when the payload is longer than 184 bytes, in which case its end is cut
  // off; callers must stay within that.
  p.resize(188, 0xff);
  return p;
}

// pointer_field, then a section with a zero CRC.
bytes_t psi(uint8_t table_id, bytes_t const& body, int length_change = 0)
{
  // The length covers the body and the 4 CRC bytes. `length_change` alters only this stated
  // length, never the bytes, which is how a section comes to claim more than it has.
  int const section_length = int(body.size()) + 4 + length_change;
  bytes_t s = {0x00, table_id, uint8_t(0xb0 | (section_length >> 8)), uint8_t(section_length)};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), 4, 0x00);
  return s;
}

bytes_t pat()
{
  // Lists one program, whose PMT is on PID 0x100; pmt() below has to use the same PID.
  return ts_packet(0, true, psi(0x00, {0x00, 0x01, 0xc1, 0x00, 0x00, 0x00, 0x01, 0xe1, 0x00}));
}

// A PMT of one stream of `stream_type` on PID 0x101 with `descriptors`.
bytes_t pmt(uint8_t stream_type, bytes_t const& descriptors, int length_change = 0,
            int es_info_change = 0)
{
  // `es_info_change` falsifies the length of the descriptor loop in the same way, while the
  // descriptors are written in full.
  int const es_info_length = int(descriptors.size()) + es_info_change;
  bytes_t body = {0x00, 0x01, 0xc1, 0x00, 0x00, 0xe1, 0x01, 0xf0, 0x00, stream_type, 0xe1,
                  0x01, uint8_t(0xf0 | (es_info_length >> 8)), uint8_t(es_info_length)};
  body.insert(body.end(), descriptors.begin(), descriptors.end());
  return ts_packet(0x100, true, psi(0x02, body, length_change));
}

// A PES on stream 0xc0 with a PTS of 90000 around `payload`.
bytes_t pes(bytes_t const& payload, int header_data_length = 5)
{
  // Only the default of 5 matches the timestamp bytes that are written. A larger value makes the
  // header claim bytes that are not there, and the stated PES length grows along with it.
  std::size_t const length = 3 + std::size_t(header_data_length) + payload.size();
  bytes_t p = {0x00, 0x00, 0x01, 0xc0, uint8_t(length >> 8), uint8_t(length), 0x80, 0x80,
               uint8_t(header_data_length), 0x21, 0x00, 0x05, 0xbf, 0x21};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

bytes_t concat(std::vector<bytes_t> const& parts)
{
  bytes_t all;
  for(auto const& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 48 kHz mono ADTS frame header without CRC claiming `frame_length`.
bytes_t adts(uint32_t frame_length)
{
  // The 13-bit frame length is spread over three bytes as 2, 8 and 3 bits. A length of 20 gives
  // 0x40, 0x02 and 0x9f.
  return {0xff, 0xf1, 0x4c, uint8_t(0x40 | (frame_length >> 11)), uint8_t(frame_length >> 3),
          uint8_t((frame_length & 7) << 5 | 0x1f), 0xfc};
}

// A damaged stream and a part of the message it must fail with. `name` also names the test, so
// only letters, digits and underscores are allowed.
struct bad_case_t
{
  char const* name;
  bytes_t stream;
  char const* text;
};

class mpegts_reader_damage : public testing::TestWithParam<bad_case_t>
{
};

TEST_P(mpegts_reader_damage, fails_as_damaged_media)
{
  bad_case_t const& c = GetParam();
  // The whole read is checked, end of stream included, because some damage may show only when the
  // last unit is completed.
  expect_failure_containing([&] { read_ts(c.stream); }, TROV_415, c.text);
}

bytes_t adts_frame(uint32_t frame_length)
{
  bytes_t frame = adts(frame_length);
  // At least 9 bytes are written, so a claimed length of 6 still comes with a complete 7-byte
  // header and only the claim is wrong.
  frame.resize(std::max<std::size_t>(frame_length, 9), 0x21);
  return frame;
}

// Each stream is sound up to the one point under test. The PMT past its packet claims 14 + 4 + 200
// = 218 bytes, more than the 184 of a packet. The loop past its section claims 6 + 20 = 26 bytes
// for 6, and the loop cut by 4 keeps just the tag and length of a descriptor that needs 2 more.
// The stream without a sync byte is a full 188 bytes, so that it cannot fail for its length.
INSTANTIATE_TEST_SUITE_P(
  bytes, mpegts_reader_damage,
  testing::Values(
    bad_case_t{"short_tail", bytes_t(187, 0x47), "Unexpected EOF"},
    bad_case_t{"no_sync_byte", bytes_t(188, 0x00), "Expected sync byte"},
    bad_case_t{"pmt_past_its_packet", concat({pat(), pmt(0x0f, {}, 200)}), "PMT section"},
    bad_case_t{"descriptors_past_the_section",
               concat({pat(), pmt(0x0f, {0x0a, 0x04, 'e', 'n', 'g', 0x00}, 0, 20)}),
               "Descriptor loop past the PMT section"},
    bad_case_t{"stray_descriptor_byte", concat({pat(), pmt(0x0f, {0x0a})}),
               "Missing descriptor"},
    bad_case_t{"descriptor_longer_than_loop",
               concat({pat(), pmt(0x0f, {0x0a, 0x02, 'e', 'n', 'g', 0x00}, 0, -4)}),
               "Invalid descriptor length"},
    bad_case_t{"short_ca_descriptor", concat({pat(), pmt(0x0f, {0x09, 0x02, 0x4b, 0x13})}),
               "CA_descriptor"},
    bad_case_t{"short_metadata_descriptor",
               concat({pat(), pmt(0x15, {0x26, 0x03, 0xff, 0xff, 'I'})}), "Metadata_descriptor"},
    bad_case_t{"short_ac3_descriptor", concat({pat(), pmt(0x81, {0x81, 0x02, 0x00, 0x00})}),
               "AC-3_audio_stream_descriptor"},
    bad_case_t{"short_eac3_descriptor",
               concat({pat(), pmt(0x87, {0xcc, 0x02, 0x40, 0x00})}), "E-AC-3_audio_descriptor"},
    bad_case_t{"pes_header_past_its_payload",
               concat({pat(), pmt(0x0f, {}), ts_packet(0x101, true, pes({}, 200))}),
               "PES header longer than its packet"},
    bad_case_t{"adts_frame_below_its_header",
               concat({pat(), pmt(0x0f, {}), ts_packet(0x101, true, pes(adts_frame(6)))}),
               "ADTS frame shorter than its header"},
    bad_case_t{"avc_sps_without_pps",
               concat({pat(), pmt(0x1b, {}),
                       ts_packet(0x101, true, pes(bytes_of_hex(
                         "00000001" "6764000aacd95ec044000003000400000300c83c489658"
                         "00000001" "65888400")))}),
               "no sps/pps for avc sequence header"},
    bad_case_t{"hevc_sps_without_pps",
               concat({pat(), pmt(0x24, {}),
                       ts_packet(0x101, true, pes(bytes_of_hex(
                         "00000001" "40010c01ffff01600000030090000003000003001e959809"
                         "00000001" "42010101600000030090000003000003001ea0884596566a"
                                    "bcaf016808000003000800000300c840"
                         "00000001" "2801af1d80")))}),
               "No SPS or PPS for the HEVC configuration"},
    bad_case_t{"hevc_sps_cut_short",
               concat({pat(), pmt(0x24, {}),
                       ts_packet(0x101, true, pes(bytes_of_hex(
                         "00000001" "420101016000"
                         "00000001" "4401c173d089"
                         "00000001" "2801af1d80")))}),
               "parsing"},
    bad_case_t{"hevc_nal_unit_below_its_header",
               concat({pat(), pmt(0x24, {}), ts_packet(0x101, true, pes(bytes_of_hex(
                                                 "00000001" "2801af1d80" "00000001" "28")))}),
               "HEVC NAL unit shorter than its header"},
    bad_case_t{"mpeg_audio_free_format",
               concat({pat(), pmt(0x03, {}),
                       ts_packet(0x101, true, pes({0xff, 0xfd, 0x04, 0x00, 0x00}))}),
               "Free-format MPEG audio"}),
  [](testing::TestParamInfo<bad_case_t> const& info) { return std::string(info.param.name); });

TEST(mpegts_reader, reads_a_hand_made_adts_stream)
{
  // The frames of 20 and 30 bytes share one PES, so only the first takes its time from the PTS.
  // The descriptor holds the language code and one more byte.
  bytes_t const stream = concat({pat(), pmt(0x0f, {0x0a, 0x04, 'f', 'r', 'a', 0x00}),
                                 ts_packet(0x101, true, pes(concat({adts_frame(20),
                                                                    adts_frame(30)})))});
  auto const streams = read_ts(stream);
  ASSERT_EQ(streams.size(), 1u);
  mp4_stream_t const& aac = *streams[0];
  EXPECT_EQ(aac.trak_.tkhd_.track_id_, 0x101u);
  EXPECT_EQ(aac.trak_.mdia_.get_language(), "fra");
  ASSERT_EQ(aac.fragment_samples_.size(), 2u);
  // The PTS of 90000 ticks is one second, or 48000 samples; an AAC frame lasts 1024 samples, so
  // the second starts at 49024. The stored sizes are 20 - 7 and 30 - 7, as the ADTS header is
  // removed.
  EXPECT_EQ(aac.fragment_samples_.begin()->dts_, 48000u);
  EXPECT_EQ(aac.fragment_samples_.begin()->size_, 13u);
  EXPECT_EQ((aac.fragment_samples_.begin() + 1)->dts_, 49024u);
  EXPECT_EQ((aac.fragment_samples_.begin() + 1)->size_, 23u);
}

TEST(mpegts_reader, empty_input_gives_no_streams)
{
  // With no bytes, insert is not called at all, so this covers end_of_stream on an untouched
  // reader.
  EXPECT_TRUE(read_ts(bytes_t()).empty());
}

TEST(mpegts_psi_scanner, finds_the_pat_and_pmt)
{
  std::vector<std::pair<uint64_t, uint32_t>> calls;
  // The callback gets the byte range that holds both tables, and its return value tells the
  // scanner whether to go on.
  trov::mpegts_psi_scanner scanner([&](uint64_t offset, uint32_t size) {
    calls.emplace_back(offset, size);
    return TROV_STOP;
  });
  bytes_t const stream = concat({pat(), pmt(0x0f, {}), pat(), pmt(0x0f, {})});
  scanner.insert(buckets_of(stream.data(), stream.size()));
  ASSERT_EQ(calls.size(), 1u);
  // The range covers the first PAT and the first PMT, two packets of 188 bytes. The second pair
  // brings no further call after TROV_STOP.
  EXPECT_EQ(calls[0], std::make_pair(uint64_t(0), uint32_t(376)));

  // Both callbacks append to the same vector, so it has to be emptied before the second scanner
  // runs.
  calls.clear();
  bytes_t const no_pmt = concat({pat(), pat()});
  trov::mpegts_psi_scanner none([&](uint64_t offset, uint32_t size) {
    calls.emplace_back(offset, size);
    return TROV_OK;
  });
  none.insert(buckets_of(no_pmt.data(), no_pmt.size()));
  // A PAT alone, even when repeated, must not be reported, since the range is complete only with
  // the PMT.
  EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace trov_test
