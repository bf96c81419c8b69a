// The FLV tags of HDS fragments, written from the samples of an
// ffmpeg-made H.264/AAC file and read back by outside tools: the tags of a
// fragment behind an FLV file header go to ffprobe (timestamps, key flags,
// the streams the sequence headers describe, the onMetaData values) and
// decode with ffmpeg to the source's frames; the encrypted payloads
// decrypt with openssl to the clear ones. Beside them: a walk of the tags
// for the order, the track runs and the onFI times, hand-built tracks for
// the MP3 headers and the padding of a 16-byte sample, and the fields that
// cannot hold a time.
#include "smooth_hds/hds_flv_tags.h"

#include "codec/aac_util.h"
#include "codec/amf0.h"
#include "core/mp4_uri.h"
#include "drm/cpix_util.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_sample_table.h"
#include "smooth_hds/flv_script_data.h"

#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::prep_context_t;
using trov_test::ptree;

// ---------------------------------------------------------------------------
// Media

class flv_media_t : public trov_test::ffmpeg_media_t<flv_media_t>
{
public:
  std::string path(std::string const& name = "avc_aac") const { return files_.path(name); }

  // The ids in the source file. The fragments written from it number their tracks differently:
  // audio is 1 and video is 2 there.
  static constexpr uint32_t video_track_id = 1;
  static constexpr uint32_t audio_track_id = 2;

private:
  friend class trov_test::ffmpeg_media_t<flv_media_t>;

  flv_media_t()
  {
    // Without both programs no file is added or made, and the fixture's SetUp skips the tests.
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    // 4 s at 25 frames a second give the 100 frames the decode test counts. The B frames make
    // presentation times differ from decode times, so the composition offsets are put to the test
    // as well.
    files_.add("avc_aac", "-f lavfi -i testsrc=size=160x120:rate=25 "
                          "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 4 "
                          "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -c:a aac -b:a 64k");
    // Parameter sets in band, before every key frame.
    files_.add("avc3", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -g 25 "
                       "-pix_fmt yuv420p -tag:v avc3 -bsf:v dump_extra");
    files_.make();
  }
};

// A track of the file with its samples; the bytes stay file ranges.
sample_table_t load_track(mp4_process_context_t& context, std::string const& path,
                          uint32_t track_id)
{
  url_t const url = create_url_from_path(path);
  // The range from 0 to UINT64_MAX stands for the whole file, and the same range in the next call
  // selects all samples of the track.
  mp4_scanner_t const scanner(context, buckets_file_create(&context, url, 0, UINT64_MAX));
  return load_track_samples(context, scanner, track_id, url, {0, UINT64_MAX});
}

// Joins a chain into one block and copies it out. A null block becomes an empty vector, so no
// pointer arithmetic is done on null.
std::vector<uint8_t> chain_bytes(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  uint8_t const* data = buckets_flatten(buckets);
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

// ---------------------------------------------------------------------------
// Writing

struct written_t
{
  // The tags as one block of bytes. The data offsets in moof count from its first byte.
  std::vector<uint8_t> payload;
  moof_t moof;
  // Links of the payload chain that are still file ranges.
  int file_links = 0;
};

// In milliseconds, the unit of the tag times: 13000 to 16300 gives onFI tags at 13000, 14000,
// 15000 and 16000.
struct onfi_range_t
{
  uint64_t start;
  uint64_t end;
};

// The tags of the tables (in the order given), with an onFI writer first
// when `onfi` has a range.
written_t write_tags(std::vector<sample_table_t*> const& tables,
                     flv_encryption_t const& encryption = flv_encryption_t(),
                     optional<onfi_range_t> onfi = optional<onfi_range_t>())
{
  written_t out;
  sample_writers_t writers;
  // The order of adding decides ties: of tags with the same time, those of the writer added first
  // come first.
  if(onfi)
    writers.add(create_onfi_writer(onfi->start, onfi->end));
  for(sample_table_t* table : tables)
  {
    fragment_samples_t const& samples = table->fragment_samples_;
    // Each track has a digest of its own, as the fragment output passes.
    flv_encryption_t track_encryption = encryption;
    // The low byte of the handler code tells the tracks apart, 'e' for "vide" and 'n' for "soun".
    // Byte 0 stays as the caller set it, and both bytes show up in the derived IVs.
    track_encryption.digest_[1] = static_cast<uint8_t>(table->trak_.mdia_.hdlr_.handler_type_);
    add_track_writer(writers, table->trak_, samples.begin(), samples.end(),
                     samples.base_media_decode_time_, table->fragment_samples_.data_.get(),
                     out.moof, track_encryption);
  }
  unique_buckets_ptr const payload = buckets_create();
  {
    // The block ends the writer's life before the chain is counted and flattened.
    bucket_writer writer(payload.get(), 4096);
    writers.write_all(writer);
  }
  // The chain is a ring with head_ as its sentinel. The links have to be counted before
  // chain_bytes flattens the chain into one block.
  for(bucket_t* b = payload->head_->next(); b != payload->head_; b = b->next())
    out.file_links += b->kind() == bucket_kind_file ? 1 : 0;
  out.payload = chain_bytes(payload.get());
  return out;
}

// ---------------------------------------------------------------------------
// An FLV tag walk of our own

struct tag_t
{
  // One tag of the payload: time is in milliseconds, body is the offset of the first byte behind
  // the 11-byte header, and size counts the body without header or trailer.
  uint8_t type;
  uint32_t time;
  std::size_t body;
  uint32_t size;
};

// Reads n bytes, at most 4, in big-endian order. An offset outside the vector throws through at(),
// which is what stops walk_tags on a cut-off payload.
uint32_t be(std::vector<uint8_t> const& b, std::size_t at, int n)
{
  uint32_t v = 0;
  for(int i = 0; i != n; ++i)
    v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Steps from tag to tag: an 11-byte header, the body, then 4 bytes that repeat the tag's length.
// The loop ends only when the last tag ends exactly at the end of the payload.
std::vector<tag_t> walk_tags(std::vector<uint8_t> const& payload)
{
  std::vector<tag_t> tags;
  std::size_t pos = 0;
  while(pos != payload.size())
  {
    EXPECT_LE(pos + 11, payload.size());
    tag_t tag;
    tag.type = payload.at(pos);
    tag.size = be(payload, pos + 1, 3);
    // The low 24 bits come first and the top 8 follow in the extension byte, so 2^24 ms is stored
    // as 00 00 00 01.
    tag.time = be(payload, pos + 4, 3) | be(payload, pos + 7, 1) << 24;
    EXPECT_EQ(be(payload, pos + 8, 3), 0u) << "stream id";
    tag.body = pos + 11;
    // The trailer counts the header as well: a body of 5 bytes is followed by 16.
    EXPECT_EQ(be(payload, tag.body + tag.size, 4), tag.size + 11) << "previous tag size";
    tags.push_back(tag);
    pos = tag.body + tag.size + 4;
  }
  return tags;
}

// The second body byte is the packet type, with 0 for a sequence header. This holds for clear AAC
// and AVC tags; encrypted tags have other types (40 and 41) and give false, so callers look at the
// clear payload.
bool is_sequence_header(std::vector<uint8_t> const& payload, tag_t const& tag)
{
  return (tag.type == 8 && payload.at(tag.body) == 0xAF && payload.at(tag.body + 1) == 0) ||
         (tag.type == 9 && payload.at(tag.body + 1) == 0);
}

// The FLV file of the tags, with the onMetaData value first.
std::vector<uint8_t> flv_file(std::vector<uint8_t> const& payload,
                              std::vector<uint8_t> const& onmetadata)
{
  // Signature, version 1, flags 5 for audio plus video, a header size of 9, and the zero "previous
  // tag size" that stands before the first tag.
  std::vector<uint8_t> file = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  uint32_t const size = static_cast<uint32_t>(onmetadata.size());
  // A script tag (type 18): the body size in 24 bits, then seven zero bytes for the time, the
  // extension byte and the stream id.
  uint8_t const header[] = {18, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), header, header + sizeof header);
  file.insert(file.end(), onmetadata.begin(), onmetadata.end());
  // As behind every tag, the length written here is the body plus the 11 header bytes.
  uint32_t const previous = size + 11;
  uint8_t const trailer[] = {uint8_t(previous >> 24), uint8_t(previous >> 16), uint8_t(previous >> 8),
                             uint8_t(previous)};
  file.insert(file.end(), trailer, trailer + 4);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

void write_file(std::string const& path, std::vector<uint8_t> const& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed assertion leaves this helper only; the calling test is marked as failed but runs on.
  ASSERT_TRUE(out.good()) << path;
}

// A packet as ffprobe lists it, with times in ticks of the stream's time base. For an FLV file
// those are milliseconds.
struct packet_t
{
  std::string type;
  int64_t pts;
  int64_t dts;
  bool key;
  std::string hash;
};

// ffprobe's packets of a file, all streams in file order.
std::vector<packet_t> probe_packets(std::string const& path, std::string const& extra = "")
{
  std::string const text = trov_test::run_command(
    "ffprobe -v error " + extra + " -show_entries packet=codec_type,pts,dts,flags,data_hash -show_data_hash MD5 "
    "-of csv=p=0 '" + path + "'");
  std::vector<packet_t> packets;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    // A packet with side data (new extradata, after each repeated sequence
    // header) has its hash on a line after the side data.
    std::size_t const hash = line.find("MD5:");
    // rfind with position 0 works as a "starts with" test. Other lines can only add a missing hash
    // to the packet before them.
    if(line.rfind("video,", 0) != 0 && line.rfind("audio,", 0) != 0)
    {
      if(hash != std::string::npos && !packets.empty() && packets.back().hash.empty())
        packets.back().hash = line.substr(hash);
      continue;
    }
    std::istringstream fields(line);
    packet_t p;
    std::string pts, dts, flags;
    std::getline(fields, p.type, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, flags, ',');
    std::getline(fields, p.hash, ',');
    // std::stoll would fail on these as well, but without showing the line.
    if(pts.empty() || dts.empty() || pts == "N/A" || dts == "N/A")
      throw std::runtime_error("no time in: " + line);
    p.pts = std::stoll(pts);
    p.dts = std::stoll(dts);
    p.key = flags.find('K') != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

// Keeps the order of the packets, so entry i of our file can be held against entry i of the
// source.
std::vector<packet_t> of_type(std::vector<packet_t> const& packets, std::string const& type)
{
  std::vector<packet_t> out;
  for(packet_t const& p : packets)
    if(p.type == type)
      out.push_back(p);
  return out;
}

// Skips its tests when the media could not be made. It holds the context that tracks are loaded
// with and a directory for the files handed to outside programs.
class output_flv_media : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!flv_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg/ffprobe");
  }

  // Every call loads the track anew, so a test may change times, offsets or sample entries without
  // touching another table.
  sample_table_t video() { return load_track(holder_.context, flv_media_t::get().path(), flv_media_t::video_track_id); }
  sample_table_t audio() { return load_track(holder_.context, flv_media_t::get().path(), flv_media_t::audio_track_id); }

  prep_context_t holder_{0};
  trov_test::temp_dir_t dir_;
};

// ---------------------------------------------------------------------------
// Clear tags

TEST_F(output_flv_media, ffprobe_reads_the_source_packets_with_the_fragment_times)
{
  sample_table_t v = video();
  sample_table_t a = audio();
  written_t const w = write_tags({&a, &v});
  // The sample data must not be copied into memory on the way, so at least one link has to be a
  // range of the source file still.
  EXPECT_GT(w.file_links, 0) << "sample bytes stream as file ranges";

  onmetadata_writer_t metadata("video/f4f");
  metadata.add_track(a.trak_);
  metadata.add_track(v.trak_);
  // In microseconds: 4000000 is the 4 s that ffprobe reports as the format's duration below.
  metadata.set_duration(4000000);
  std::string const flv = dir_.file("fragment.flv");
  write_file(flv, flv_file(w.payload, metadata.get_bytes()));

  std::string const source = flv_media_t::get().path();
  std::vector<packet_t> const ours = probe_packets(flv);
  for(std::string type : {"video", "audio"})
  {
    SCOPED_TRACE(type);
    uint32_t const timescale = type == "video" ? v.trak_.mdia_.mdhd_.timescale_ : a.trak_.mdia_.mdhd_.timescale_;
    // Decode times as stored; presentation times as the edit list moves
    // them (the loader starts them at 0, as a player shows them). Sound,
    // which FLV gives no composition time, is timed as presented: the
    // frames its edit skips (the encoder delay, before 0) get no tag.
    std::vector<packet_t> expected = of_type(probe_packets(source, "-ignore_editlist 1"), type);
    std::vector<packet_t> presented = of_type(probe_packets(source), type);
    if(type == "audio")
    {
      presented.erase(std::remove_if(presented.begin(), presented.end(),
                                     [](packet_t const& p) { return p.pts < 0; }),
                      presented.end());
      // Makes sure the source really has frames before 0; without them the skipping would go
      // untested.
      ASSERT_LT(presented.size(), expected.size()) << "the source skips an encoder delay";
      // From here on the sound is held against the presented packets for its times, flags and
      // hashes alike.
      expected = presented;
    }
    std::vector<packet_t> const got = of_type(ours, type);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(presented.size(), expected.size());
    for(std::size_t i = 0; i != got.size(); ++i)
    {
      SCOPED_TRACE(i);
      // The tag time is the decode time rounded at the next tick; the
      // presentation time likewise, with the composition offset.
      int64_t const bias = timescale > 1000 ? 1 : 0;
      auto const ms = [&](int64_t ticks) {
        return static_cast<int64_t>(std::floor(double(ticks + bias) * 1000 / timescale));
      };
      EXPECT_EQ(got[i].dts, ms(expected[i].dts));
      // Presentation times are checked for video only, as sound tags carry no composition offset.
      if(type == "video")
      {
        EXPECT_EQ(got[i].pts, ms(presented[i].pts));
      }
      EXPECT_EQ(got[i].key, expected[i].key);
      EXPECT_EQ(got[i].hash, expected[i].hash) << "the payload is the source packet";
    }
  }

  // The sequence headers describe the streams, and the onMetaData values
  // reach the format.
  ptree const probe = trov_test::ffprobe(flv);
  std::vector<ptree> const streams = trov_test::ffprobe_streams(probe);
  // Stops the test unless there are two streams, since the loop would pass without a check on an
  // empty list.
  ASSERT_EQ(streams.size(), 2u);
  for(ptree const& s : streams)
  {
    if(s.get<std::string>("codec_type") == "video")
    {
      EXPECT_EQ(s.get<std::string>("codec_name"), "h264");
      EXPECT_EQ(s.get<int>("width"), 160);
      EXPECT_EQ(s.get<int>("height"), 120);
    }
    else
    {
      EXPECT_EQ(s.get<std::string>("codec_name"), "aac");
      EXPECT_EQ(s.get<int>("sample_rate"), 44100);
      EXPECT_EQ(s.get<int>("channels"), 1);
    }
  }
  EXPECT_EQ(probe.get<std::string>("format.tags.metadatacreator"), "Brakkel's Kavex");
  // The tolerance leaves room for a duration that does not fall on exactly 4 s.
  EXPECT_NEAR(probe.get<double>("format.duration"), 4.0, 0.05);
}

TEST_F(output_flv_media, the_tags_decode_to_the_source_frames)
{
  sample_table_t v = video();
  sample_table_t a = audio();
  written_t const w = write_tags({&a, &v});
  onmetadata_writer_t metadata("video/f4f");
  metadata.add_track(a.trak_);
  metadata.add_track(v.trak_);
  std::string const flv = dir_.file("decode.flv");
  write_file(flv, flv_file(w.payload, metadata.get_bytes()));
  // Hashes of the decoded frames rather than of the packets, so a wrong sequence header shows up
  // even where the payload bytes are right.
  std::vector<std::string> const ours = trov_test::frame_hash_column("-i '" + flv + "'");
  std::vector<std::string> const source =
    trov_test::frame_hash_column("-i '" + flv_media_t::get().path() + "'");
  // 4 s at 25 frames a second. The count also keeps two empty lists from comparing as equal.
  EXPECT_EQ(ours.size(), 100u);
  EXPECT_EQ(ours, source);
}

TEST_F(output_flv_media, tag_order_sequence_headers_and_track_runs)
{
  sample_table_t v = video();
  sample_table_t a = audio();
  std::size_t const video_samples = v.fragment_samples_.size();
  // Sound gets a tag for each frame the source presents: none for the
  // encoder delay its edit skips.
  std::vector<packet_t> const heard = of_type(probe_packets(flv_media_t::get().path()), "audio");
  std::size_t const audio_samples = static_cast<std::size_t>(
    std::count_if(heard.begin(), heard.end(), [](packet_t const& p) { return p.pts >= 0; }));
  // Confirms that the encoder delay is there, so that the count of audio tags below can tell
  // skipped frames from kept ones.
  ASSERT_LT(audio_samples, a.fragment_samples_.size());
  written_t const w = write_tags({&a, &v});
  std::vector<tag_t> const tags = walk_tags(w.payload);

  // The media tags of each track, in order, with their payload ranges.
  std::map<int, std::vector<std::pair<std::size_t, uint32_t>>> payloads;
  uint32_t previous_time = 0;
  int previous_type = 0;
  bool first_audio = true;
  for(std::size_t i = 0; i != tags.size(); ++i)
  {
    tag_t const& tag = tags[i];
    SCOPED_TRACE("tag " + std::to_string(i));
    EXPECT_GE(tag.time, previous_time) << "time order";
    // At equal times sound must not follow video. The opposite order, video after sound, is
    // allowed.
    if(tag.time == previous_time && previous_type == 9)
    {
      EXPECT_NE(tag.type, 8) << "audio before video at equal times";
    }
    if(tag.type == 8 && first_audio)
    {
      // The AAC sequence header comes first, with the AudioSpecificConfig.
      ASSERT_TRUE(is_sequence_header(w.payload, tag));
      // Two bytes, the sound format and the packet type, stand before the configuration.
      std::vector<uint8_t> const config(w.payload.begin() + long(tag.body + 2),
                                        w.payload.begin() + long(tag.body + tag.size));
      EXPECT_EQ(config, a.trak_.get_sample_entry(1).codec_config_);
      first_audio = false;
    }
    else if(is_sequence_header(w.payload, tag))
    {
      // Only video repeats it: before each key frame, at its time.
      ASSERT_EQ(tag.type, 9);
      ASSERT_LT(i + 1, tags.size());
      // 0x17 is frame type 1 (key frame) in the high half and codec 7 (AVC) in the low half.
      EXPECT_EQ(w.payload.at(tag.body), 0x17);
      EXPECT_EQ(tags[i + 1].type, 9);
      EXPECT_EQ(w.payload.at(tags[i + 1].body), 0x17);
      EXPECT_EQ(tags[i + 1].time, tag.time);
    }
    else
    {
      // AAC has two bytes before its data. AVC has five, as a 24-bit composition time follows the
      // frame byte and the packet type.
      std::size_t const prefix = tag.type == 8 ? 2 : 5;
      if(tag.type == 9 && w.payload.at(tag.body) == 0x17)
      {
        // Were a key frame the very first tag, i - 1 would wrap around and at() would throw, so
        // that case fails too.
        EXPECT_TRUE(is_sequence_header(w.payload, tags.at(i - 1))) << "key frame without its header";
      }
      payloads[tag.type].emplace_back(tag.body + prefix, tag.size - prefix);
    }
    previous_time = tag.time;
    previous_type = tag.type;
  }
  EXPECT_EQ(payloads[8].size(), audio_samples);
  EXPECT_EQ(payloads[9].size(), video_samples);

  // One traf per track (1 audio, 2 video), one run per media tag pointing
  // at its payload.
  ASSERT_EQ(w.moof.trafs_.size(), 2u);
  for(auto const& traf : w.moof.trafs_)
  {
    // Track id 1 is sound here, although the source file gives that id to the video.
    int const type = traf->tfhd_.track_id_ == 1 ? 8 : 9;
    SCOPED_TRACE(type);
    EXPECT_TRUE(traf->tfhd_.track_id_ == 1 || traf->tfhd_.track_id_ == 2);
    ASSERT_EQ(traf->truns_.size(), payloads[type].size());
    for(std::size_t i = 0; i != traf->truns_.size(); ++i)
    {
      trun_t const& trun = traf->truns_[i];
      // The flags say that the data offset (0x1) and each sample's duration (0x100), size (0x200)
      // and flags (0x400) are present.
      EXPECT_EQ(trun.flags_ & 0x701u, 0x701u);
      // Counted from the start of the payload, and pointing behind the codec's prefix bytes at the
      // sample data itself.
      EXPECT_EQ(static_cast<std::size_t>(trun.data_offset_), payloads[type][i].first);
      ASSERT_EQ(trun.samples_.size(), 1u);
      EXPECT_EQ(trun.samples_[0].size_, payloads[type][i].second);
    }
  }
}

TEST_F(output_flv_media, onfi_tags_come_at_whole_seconds_before_the_media)
{
  sample_table_t v = video();
  sample_table_t a = audio();
  // A fragment starting at 12 300 ms and lasting the file's 4 s.
  uint64_t const shift_ms = 12300;
  // Milliseconds to ticks of the track: at a timescale of 12800, 12300 ms are 157440 ticks. Both
  // tracks are moved by the same time, so they stay in step.
  v.fragment_samples_.set_base_media_decode_time(shift_ms * v.trak_.mdia_.mdhd_.timescale_ / 1000);
  a.fragment_samples_.set_base_media_decode_time(shift_ms * a.trak_.mdia_.mdhd_.timescale_ / 1000);
  // The range starts at the first whole second after 12300 ms, and 16300 lies past the last whole
  // second that can get a tag, 16000.
  written_t const w = write_tags({&a, &v}, flv_encryption_t(), onfi_range_t{13000, 16300});
  std::vector<uint32_t> onfi_times;
  for(tag_t const& tag : walk_tags(w.payload))
  {
    if(tag.type != 18)
      continue;
    onfi_times.push_back(tag.time);
    uint8_t const* p = w.payload.data() + tag.body;
    uint8_t const* const end = p + tag.size;
    // amf0_read_value moves p past the value it read, so the second call reads the array and p
    // must then stand at the end of the tag.
    EXPECT_EQ(amf0_get_string(amf0_read_value(p, end).get()), "onFI");
    amf0_ptr_t const array = amf0_read_value(p, end);
    EXPECT_EQ(p, end);
    ASSERT_NE(amf0_get_properties(array.get()), nullptr);
    EXPECT_TRUE(amf0_get_properties(array.get())->empty()) << "a time in 1970 has no date";
  }
  EXPECT_EQ(onfi_times, (std::vector<uint32_t>{13000, 14000, 15000, 16000}));
  std::vector<tag_t> const tags = walk_tags(w.payload);
  // At 13000 ms a media tag may carry the same time, so the first tag found there shows who wins
  // the tie.
  auto const first_at = std::find_if(tags.begin(), tags.end(), [](tag_t const& t) { return t.time == 13000; });
  ASSERT_NE(first_at, tags.end());
  EXPECT_EQ(first_at->type, 18) << "the onFI writer was added first";
}

// An avc3 entry need not hold the parameter sets: the sequence header
// before a key frame takes them from the sample.
TEST_F(output_flv_media, avc3_sequence_headers_carry_the_in_band_parameter_sets)
{
  std::string const source = flv_media_t::get().path("avc3");
  sample_table_t v = load_track(holder_.context, source, 1);
  auto& entries = v.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // The parameter sets are removed from a clone, which then takes the place of the track's entry,
  // so the object the loader made stays as it was.
  std::shared_ptr<video_sample_entry_t> const stripped(
    static_cast<video_sample_entry_t const&>(*entries.at(0)).clone());
  ASSERT_EQ(stripped->get_original_fourcc(), make_fourcc("avc3"));
  ASSERT_TRUE(stripped->avcC_);
  // Taken before the sets are cleared: this is the full record that the headers must rebuild from
  // the samples.
  std::vector<uint8_t> const complete = stripped->avcC_->get_fourcc_data();
  stripped->avcC_->sps_.clear();
  stripped->avcC_->pps_.clear();
  entries.at(0) = stripped;

  written_t const w = write_tags({&v});
  std::vector<tag_t> const tags = walk_tags(w.payload);
  int headers = 0;
  for(tag_t const& tag : tags)
  {
    if(!is_sequence_header(w.payload, tag))
      continue;
    ++headers;
    // The record starts behind the five bytes of an AVC tag body: frame byte, packet type and
    // composition time.
    EXPECT_EQ(std::vector<uint8_t>(w.payload.begin() + long(tag.body + 5),
                                   w.payload.begin() + long(tag.body + tag.size)),
              complete);
  }
  // 2 s at 25 frames a second with a key frame every 25 frames make two.
  EXPECT_EQ(headers, 2) << "one per key frame";
  std::string const flv = dir_.file("avc3.flv");
  // The single byte 0x05 is an AMF0 null, which fills the script tag that flv_file puts first.
  write_file(flv, flv_file(w.payload, std::vector<uint8_t>{0x05}));
  EXPECT_EQ(trov_test::frame_hash_column("-i '" + flv + "'"),
            trov_test::frame_hash_column("-i '" + source + "'"));
}

// ---------------------------------------------------------------------------
// Encryption

constexpr char const test_key[] = "000102030405060708090a0b0c0d0e0f";

// Makes a document with one content key. Without an explicit IV the writer has to derive one, and
// with it the tests know the IV in advance.
cpix::cpix_t key_document(bool with_iv)
{
  cpix::cpix_t document;
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(test_key);
  uint128_t cek;
  for(int i = 0; i != 8; ++i)
  {
    // The 16 key bytes go big-endian into two halves, bytes 0 to 7 in the high one and 8 to 15 in
    // the low one. The order matters because openssl gets the same key as hex text.
    cek.high_ = cek.high_ << 8 | key[std::size_t(i)];
    cek.low_ = cek.low_ << 8 | key[std::size_t(8 + i)];
  }
  cpix::content_key_t content_key(uint128_t(0x1122334455667788ull, 0x99aabbccddeeff00ull), cek);
  if(with_iv)
    content_key.explicit_iv_ = uint128_t(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);
  document.content_keys_.push_back(content_key);
  return document;
}

// The encrypted payload of a tag: its IV and ciphertext.
struct sealed_t
{
  std::string iv;
  std::vector<uint8_t> data;
};

TEST_F(output_flv_media, encrypted_payloads_decrypt_with_openssl_to_the_clear_ones)
{
  if(!trov_test::have_program("openssl"))
    QUILLON_SKIP_WITHOUT_PEER("no openssl");
  // The clear run uses tables of its own in an inner block, so the encrypted run starts from
  // freshly loaded ones.
  std::vector<uint8_t> clear_payload;
  {
    sample_table_t v = video();
    sample_table_t a = audio();
    clear_payload = write_tags({&a, &v}).payload;
  }
  sample_table_t v = video();
  sample_table_t a = audio();
  cpix::cpix_t const document = key_document(false);
  flv_encryption_t encryption;
  // Just a pointer is kept, so the document has to live until the tags are written.
  encryption.document_ = &document;
  encryption.digest_[0] = 0x42;
  written_t const w = write_tags({&a, &v}, encryption);

  std::vector<tag_t> const clear_tags = walk_tags(clear_payload);
  std::vector<tag_t> const tags = walk_tags(w.payload);
  // Encryption must not add or drop a tag, as the loop pairs the two lists by index.
  ASSERT_EQ(tags.size(), clear_tags.size());
  std::string script;
  std::map<int, std::string> track_ivs;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> expected;
  for(std::size_t i = 0; i != tags.size(); ++i)
  {
    tag_t const& tag = tags[i];
    tag_t const& clear = clear_tags[i];
    SCOPED_TRACE(i);
    // Tested on the clear payload and the clear tag, because the type of an encrypted tag would
    // not be recognised.
    if(is_sequence_header(clear_payload, clear))
    {
      EXPECT_EQ(tag.type, clear.type) << "sequence headers stay clear";
      continue;
    }
    // Bit 0x20 marks a filtered tag: 8 becomes 40 for sound and 9 becomes 41 for video.
    ASSERT_EQ(tag.type, clear.type + 0x20);
    EXPECT_EQ(tag.time, clear.time);
    std::size_t const prefix = tag.type == 40 ? 2 : 5;
    // The codec's prefix stays in the clear in front of the filter data: 8 header bytes, 16 of IV,
    // then the ciphertext from byte 24 on.
    std::size_t const filter = tag.body + prefix;
    EXPECT_EQ(trov_test::hex_of_bytes(w.payload.data() + filter, 8), "0153450000001180");
    std::string const iv = trov_test::hex_of_bytes(w.payload.data() + filter + 8, 16);
    // Each tag's IV is the track's IV with the tag time in its low half.
    uint64_t low = 0;
    // Bytes 16 to 23 from filter are the second half of the IV, read as one big-endian number.
    for(std::size_t k = 0; k != 8; ++k)
      low = low << 8 | w.payload.at(filter + 16 + k);
    // XOR with the tag time undoes the change made for each tag and leaves the track's IV. emplace
    // stores it for the first tag of a type and returns the stored one for later tags, which must
    // then agree.
    auto const known = track_ivs.emplace(tag.type, iv.substr(0, 16) + std::to_string(low ^ tag.time));
    EXPECT_EQ(known.first->second, iv.substr(0, 16) + std::to_string(low ^ tag.time));
    std::string const sealed = dir_.file("tag" + std::to_string(i));
    std::size_t const data = filter + 24;
    write_file(sealed, std::vector<uint8_t>(w.payload.begin() + long(data),
                                            w.payload.begin() + long(tag.body + tag.size)));
    // CBC works on blocks of 16 bytes; openssl would turn down a length that is not a multiple.
    EXPECT_EQ((tag.body + tag.size - data) % 16, 0u);
    // The commands are joined with && into one run, so the first failure ends the chain. openssl
    // takes the padding off, which makes its output comparable with the clear sample.
    script += "openssl enc -aes-128-cbc -d -K " + std::string(test_key) + " -iv " + iv + " -in '" +
              sealed + "' -out '" + sealed + ".clear' && ";
    expected.emplace_back(sealed + ".clear",
                          std::vector<uint8_t>(clear_payload.begin() + long(clear.body + prefix),
                                               clear_payload.begin() + long(clear.body + clear.size)));
  }
  // Had no tag been encrypted, the comparison loop would pass without checking a thing.
  ASSERT_FALSE(expected.empty());
  trov_test::run_command(script + "true");
  for(auto const& e : expected)
    EXPECT_EQ(trov_test::read_bytes(e.first), e.second) << e.first;
  EXPECT_EQ(track_ivs.size(), 2u);
  // The tracks share digest_[0] but differ in digest_[1], which write_tags sets from the handler.
  EXPECT_NE(track_ivs[40], track_ivs[41]);
}

// The first IV of a fragment: derived from its time when the key has none,
// so no two fragments (nor two tracks) start alike; the key's own IV is
// used as it is.
TEST_F(output_flv_media, fragments_never_start_with_the_same_iv)
{
  // Writes the video alone, starting at base_ms, and returns the IV of its first encrypted tag
  // with the tag time taken out again, next to that time.
  auto const first_iv = [&](bool with_iv, uint64_t base_ms, uint8_t digest) {
    sample_table_t v = video();
    v.fragment_samples_.set_base_media_decode_time(base_ms * v.trak_.mdia_.mdhd_.timescale_ / 1000);
    cpix::cpix_t const document = key_document(with_iv);
    flv_encryption_t encryption;
    encryption.document_ = &document;
    encryption.digest_[0] = digest;
    written_t const w = write_tags({&v}, encryption);
    std::vector<tag_t> const tags = walk_tags(w.payload);
    tag_t const& first = tags.at(1); // after the sequence header
    EXPECT_EQ(first.type, 41);
    uint64_t high = 0;
    uint64_t low = 0;
    for(int i = 0; i != 8; ++i)
    {
      // Five prefix bytes and the 8-byte filter header stand before the IV, and its low half
      // starts 8 bytes further on.
      high = high << 8 | w.payload.at(first.body + 5 + 8 + std::size_t(i));
      low = low << 8 | w.payload.at(first.body + 5 + 16 + std::size_t(i));
    }
    return std::make_pair(uint128_t(high, low ^ first.time), first.time);
  };
  auto const a = first_iv(false, 0, 1);
  auto const b = first_iv(false, 4000, 1);
  auto const c = first_iv(false, 0, 2);
  EXPECT_FALSE(a.first == b.first) << "two fragments of a track";
  EXPECT_FALSE(a.first == c.first) << "two tracks";
  EXPECT_FALSE(a.first == uint128_t()) << "never zero";
  // The digest's two bytes are added at the top of the high half: 1 in the highest byte and the
  // 'e' of "vide" in the one below. A decode time of 0 adds nothing.
  EXPECT_EQ(a.first.high_, default_base_iv_high + 0x0100000000000000ull + (uint64_t('e') << 48));
  // The time enters in ticks of the track, not in milliseconds: 4000 ms at 12800 are 51200.
  EXPECT_EQ(b.first.high_ - a.first.high_, 4000u * 12800 / 1000);
  auto const keyed = first_iv(true, 4000, 1);
  // Neither the 4000 ms nor the digest shows in an IV that the key brings along; just the tag time
  // was mixed in, and first_iv removed it.
  EXPECT_TRUE(keyed.first == uint128_t(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull));
}

TEST_F(output_flv_media, times_that_do_not_fit_their_fields_fail_naming_them)
{
  {
    // 2^24 ms goes into the extension byte.
    sample_table_t v = video();
    // At 12800 ticks a second this is just past 2^24 ms (16777216 * 12.8 = 214748364.8), the first
    // time that needs the extension byte.
    v.fragment_samples_.set_base_media_decode_time(214748365);
    written_t const w = write_tags({&v});
    EXPECT_EQ(trov_test::hex_of_bytes(w.payload.data() + 4, 4), "00000001");
  }
  {
    sample_table_t v = video();
    // 2^36 ticks are 5368709120 ms, more than the 4294967295 that 32 bits can hold.
    v.fragment_samples_.set_base_media_decode_time(uint64_t(1) << 32 << 4);
    trov_test::expect_failure_containing([&] { write_tags({&v}); }, TROV_500, "FLV tag timestamp");
  }
  {
    sample_table_t v = video();
    // 120000000 ticks are 9375000 ms, while the signed 24-bit field ends at 8388607.
    v.fragment_samples_.samples_.at(3).cto_ = 120000000;
    trov_test::expect_failure_containing([&] { write_tags({&v}); }, TROV_500, "FLV composition time");
  }
  {
    sample_table_t v = video();
    // The lower end has a check of its own: -9375000 ms lies below -8388608.
    v.fragment_samples_.samples_.at(3).cto_ = -120000000;
    trov_test::expect_failure_containing([&] { write_tags({&v}); }, TROV_500, "FLV composition time");
  }
}

// ---------------------------------------------------------------------------
// Hand-built tracks

unique_buckets_ptr chain_of(std::vector<uint8_t> const& bytes)
{
  // Puts the bytes into a chain of their own, which the caller then owns; an empty vector is
  // allowed, as the track without samples shows.
  unique_buckets_ptr buckets = buckets_create();
  bucket_writer writer(buckets.get(), 0);
  writer.write_vector(bytes);
  return buckets;
}

// A track of one sample entry with samples of the given sizes.
sample_table_t hand_track(uint32_t handler, std::shared_ptr<sample_entry_t> entry,
                          uint32_t timescale, std::vector<uint32_t> const& sizes)
{
  trak_t trak(0, handler);
  trak.mdia_.mdhd_.timescale_ = timescale;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  std::vector<sample_t> samples;
  std::vector<uint8_t> bytes;
  for(uint32_t size : sizes)
  {
    sample_t s;
    // A duration equal to the timescale makes each sample last one second, so sample i starts at i
    // * 1000 ms whatever the timescale is.
    s.duration_ = timescale;
    s.size_ = size;
    // Sample descriptions are counted from 1, and the track has a single entry.
    s.sample_description_index_ = 1;
    samples.push_back(s);
    // The bytes count up from 0x30 and start over with each sample, so a test can tell a sample's
    // first byte from any later one.
    for(uint32_t i = 0; i != size; ++i)
      bytes.push_back(static_cast<uint8_t>(0x30 + i));
  }
  return sample_table_t(trak, fragment_samples_t(0, samples, chain_of(bytes), buckets_create()));
}

sample_table_t mp3_track(uint32_t rate, uint32_t channels)
{
  auto entry = std::make_shared<audio_sample_entry_t>(make_fourcc("mp4a"));
  // 34 is the MPEG-4 object type of MP3 (Layer 3), which is how an "mp4a" entry says that it holds
  // no AAC.
  entry->codec_config_ = write_audio_specific_config(audio_specific_config_t(34, rate, channels));
  return hand_track(make_fourcc("soun"), entry, rate, {4, 4});
}

TEST(output_flv, mp3_tags_carry_rate_and_channels_in_one_header_byte)
{
  struct mp3_case_t
  {
    uint32_t rate;
    uint32_t channels;
    uint8_t header;
  };
  // From the top, the header byte holds the format (2 for MP3) in four bits, the rate code in two,
  // the 16-bit flag and the stereo flag. So 44100 stereo is 0x2F and 22050 mono 0x2A; 48000 has no
  // code of its own and goes out with that of 44100.
  for(mp3_case_t const& c : {mp3_case_t{44100, 2, 0x2F}, mp3_case_t{22050, 1, 0x2A},
                             mp3_case_t{11025, 2, 0x27}, mp3_case_t{48000, 1, 0x2E}})
  {
    SCOPED_TRACE(c.rate);
    sample_table_t t = mp3_track(c.rate, c.channels);
    written_t const w = write_tags({&t});
    std::vector<tag_t> const tags = walk_tags(w.payload);
    ASSERT_EQ(tags.size(), 2u) << "no sequence header";
    for(tag_t const& tag : tags)
    {
      EXPECT_EQ(tag.type, 8);
      // The header byte and the 4 bytes of the sample; MP3 has no packet type byte as AAC does.
      EXPECT_EQ(tag.size, 5u);
      EXPECT_EQ(w.payload.at(tag.body), c.header);
    }
    EXPECT_EQ(tags[1].time, 1000u);
  }
}

// A sound track's edit moves its tags earlier by its start: the samples
// that end at or before it get no tag (their bytes are passed over), one
// that it starts inside of is tagged at 0.
TEST(output_flv, sound_tags_start_where_the_edit_starts)
{
  // An edit start in ticks, which are milliseconds here as the timescale is 1000, and the tags
  // that should be left.
  struct edit_case_t
  {
    int64_t media_time;
    std::vector<uint32_t> times;
    std::vector<uint32_t> sizes; // the samples' own, after the header byte
  };
  // With a start of 1500 the first sample (0 to 1000) is dropped, the second, which runs from 1000
  // to 2000, is tagged at 0 and the third moves from 2000 to 500. A start of 3000 is the end of
  // the last sample and leaves no tags.
  for(edit_case_t const& c : {edit_case_t{0, {0, 1000, 2000}, {4, 5, 6}},
                              edit_case_t{1000, {0, 1000}, {5, 6}},
                              edit_case_t{1500, {0, 500}, {5, 6}},
                              edit_case_t{3000, {}, {}}})
  {
    SCOPED_TRACE(c.media_time);
    auto entry = std::make_shared<audio_sample_entry_t>(make_fourcc("mp4a"));
    entry->codec_config_ = write_audio_specific_config(audio_specific_config_t(34, 44100, 2));
    // The sizes 4, 5 and 6 differ so that the tags left over show which samples they came from.
    sample_table_t t = hand_track(make_fourcc("soun"), entry, 1000, {4, 5, 6});
    t.trak_.edts_.edits_.push_back(edit_t{0, c.media_time, 1, 0});
    written_t const w = write_tags({&t});
    std::vector<uint32_t> times;
    std::vector<uint32_t> sizes;
    for(tag_t const& tag : walk_tags(w.payload))
    {
      times.push_back(tag.time);
      sizes.push_back(uint32_t(tag.size - 1));
      // If the bytes of a dropped sample were not passed over, the tag would begin with the wrong
      // sample's data or in the middle of one.
      EXPECT_EQ(w.payload.at(tag.body + 1), 0x30) << "a sample's first byte";
    }
    EXPECT_EQ(times, c.times);
    EXPECT_EQ(sizes, c.sizes);
  }
}

// Tag times round the next tick of a finer timescale down; 2^24 ms moves
// into the extension byte.
TEST(output_flv, tag_times_in_milliseconds)
{
  struct time_case_t
  {
    uint32_t timescale;
    uint64_t decode_time;
    char const* time_bytes;
  };
  // At 90000, 2969 is the first time to give 33 ms (0x21), because 2969 + 1 is exactly 33 * 90;
  // 2968 still gives 32. The last byte of each string is the extension byte with the top 8 bits.
  for(time_case_t const& c : {time_case_t{90000, 2999, "00002100"},
                              time_case_t{90000, 2969, "00002100"},
                              time_case_t{90000, 2968, "00002000"},
                              time_case_t{1000, 16777216, "00000001"},
                              time_case_t{1000, 0xFFFFFFFFu, "ffffffff"},
                              time_case_t{500, 3, "00000600"}})
  {
    SCOPED_TRACE(std::to_string(c.timescale) + " " + std::to_string(c.decode_time));
    // A data track has no sequence header, so its one sample is the first tag and the time sits at
    // byte 4 of the payload.
    sample_table_t t = hand_track(make_fourcc("data"),
                                  create_sample_entry(make_fourcc("data"), make_fourcc("amf0")),
                                  c.timescale, {1});
    t.fragment_samples_.set_base_media_decode_time(c.decode_time);
    written_t const w = write_tags({&t});
    EXPECT_EQ(trov_test::hex_of_bytes(w.payload.data() + 4, 4), c.time_bytes);
  }
}

TEST(output_flv, a_16_byte_sample_encrypts_to_a_full_padding_block)
{
  // A whole number of blocks still gets padding, so that the reader can always take it off: 16
  // bytes grow to 32.
  sample_table_t t = hand_track(make_fourcc("data"), create_sample_entry(make_fourcc("data"), make_fourcc("amf0")),
                                1000, {16});
  cpix::cpix_t const document = key_document(true);
  flv_encryption_t encryption;
  encryption.document_ = &document;
  written_t const w = write_tags({&t}, encryption);
  std::vector<tag_t> const tags = walk_tags(w.payload);
  ASSERT_EQ(tags.size(), 1u);
  // A script tag, 18, with the filter bit 0x20.
  EXPECT_EQ(tags[0].type, 50);
  // 7 bytes of filter header, the flag byte, 16 of IV and 32 of ciphertext make 56.
  EXPECT_EQ(tags[0].size, 7u + 1 + 16 + 32);
  ASSERT_EQ(w.moof.trafs_.size(), 1u);
  EXPECT_EQ(w.moof.trafs_[0]->tfhd_.track_id_, 3u);
  trun_t const& trun = w.moof.trafs_[0]->truns_.at(0);
  // The run starts at the flag byte, so its sample counts flag, IV and ciphertext (49 bytes) but
  // not the 7 header bytes before them.
  EXPECT_EQ(static_cast<std::size_t>(trun.data_offset_), tags[0].body + 7);
  EXPECT_EQ(trun.samples_.at(0).size_, 1u + 16 + 32);
  if(!trov_test::have_program("openssl"))
    QUILLON_SKIP_WITHOUT_PEER("no openssl");
  trov_test::temp_dir_t dir;
  std::string const sealed = dir.file("sealed");
  // The ciphertext starts behind the 7 header bytes, the flag byte and the IV, which makes 24.
  write_file(sealed, std::vector<uint8_t>(w.payload.begin() + long(tags[0].body + 24),
                                          w.payload.begin() + long(tags[0].body + tags[0].size)));
  std::string const iv = trov_test::hex_of_bytes(w.payload.data() + tags[0].body + 8, 16);
  EXPECT_EQ(iv, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf") << "the key's IV, at time 0";
  // od and tr turn the decrypted bytes into plain hex. They are the 16 bytes from 0x30 to 0x3f
  // that hand_track put in, with the padding gone.
  EXPECT_EQ(trov_test::run_command("openssl enc -aes-128-cbc -d -K " + std::string(test_key) +
                                   " -iv " + iv + " -in '" + sealed + "' | od -An -tx1 | tr -d ' \\n'"),
            "303132333435363738393a3b3c3d3e3f");
}

// Adobe-protected input keeps its bytes; the filter header says per unit
// whether it is encrypted (the top bit of its first byte).
TEST(output_flv, adobe_protected_samples_pass_behind_the_filter_header)
{
  // Makes a protected track with one sample of exactly these bytes. hand_track is called without
  // sizes because it would fill in a pattern of its own, and the samples are set afterwards.
  auto const adobe_track = [](std::vector<uint8_t> const& bytes) {
    std::shared_ptr<sample_entry_t> entry =
      create_sample_entry(make_fourcc("data"), make_fourcc("amf0"));
    sinf_t sinf;
    sinf.original_format_ = make_fourcc("amf0");
    sinf.schm_ = schm_t(make_fourcc("adkm"), 0, 1);
    entry->sinfs_.push_back(sinf);
    sample_table_t t = hand_track(make_fourcc("data"), entry, 1000, {});
    sample_t s;
    s.duration_ = 1000;
    s.size_ = static_cast<uint32_t>(bytes.size());
    s.sample_description_index_ = 1;
    t.fragment_samples_ = fragment_samples_t(0, {s}, chain_of(bytes), buckets_create());
    return t;
  };
  for(std::string const hex : {"80aabb", "00aabb"})
  {
    SCOPED_TRACE(hex);
    sample_table_t t = adobe_track(trov_test::bytes_of_hex(hex));
    written_t const w = write_tags({&t});
    std::vector<tag_t> const tags = walk_tags(w.payload);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].type, 50);
    // The header's last three bytes are a length that depends on the sample's first byte: 0x11 is
    // 17, the flag byte plus a 16-byte IV, and 1 is the flag byte alone. The sample follows
    // unchanged.
    EXPECT_EQ(trov_test::hex_of_bytes(w.payload.data() + tags[0].body, tags[0].size),
              std::string("01534500") + (hex[0] == '8' ? "000011" : "000001") + hex);
    trun_t const& trun = w.moof.trafs_.at(0)->truns_.at(0);
    EXPECT_EQ(static_cast<std::size_t>(trun.data_offset_), tags[0].body + 7);
    // The flag byte is part of the sample here, so the run has the sample's own size of 3.
    EXPECT_EQ(trun.samples_.at(0).size_, 3u);
  }
  // An empty sample has no first byte to take the flag from, so it is refused.
  sample_table_t empty = adobe_track({});
  trov_test::expect_failure_containing([&] { write_tags({&empty}); }, TROV_415, "sample.size_ >= 1");
}

TEST(output_flv, tracks_hds_cannot_carry_are_refused)
{
  sample_table_t t = hand_track(make_fourcc("soun"), std::make_shared<audio_sample_entry_t>(make_fourcc("ac-3")),
                                48000, {4});
  // Writing fails as a whole, with the codec's name in the message, and no tag is made for the
  // track.
  trov_test::expect_failure([&] { write_tags({&t}); }, TROV_400, "Unsupported codec for HDS (ac-3)");
}

TEST(output_flv, onfi_and_onmetadata_values)
{
  // 2026-12-18 01:02:03.456 UTC.
  uint64_t const time_us = 1797555723456789ull;
  unique_buckets_ptr const chain = buckets_create();
  {
    bucket_writer writer(chain.get(), 0);
    write_onfi(writer, time_us);
  }
  std::vector<uint8_t> const bytes = chain_bytes(chain.get());
  uint8_t const* p = bytes.data();
  // p is moved on by each read: first the name, then the array behind it.
  EXPECT_EQ(amf0_get_string(amf0_read_value(p, bytes.data() + bytes.size()).get()), "onFI");
  amf0_ptr_t const array = amf0_read_value(p, bytes.data() + bytes.size());
  ASSERT_NE(amf0_get_properties(array.get()), nullptr);
  auto const& properties = *amf0_get_properties(array.get());
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0].first, "sd");
  EXPECT_EQ(amf0_get_string(properties[0].second.get()), "18-12-2026");
  EXPECT_EQ(properties[1].first, "st");
  // The time is cut to milliseconds, so the 789 microseconds at the end of time_us are dropped.
  EXPECT_EQ(amf0_get_string(properties[1].second.get()), "01:02:03.456");

  // A duration of 0 counts as unknown and leaves the property out; 10005000 microseconds are
  // 10.005 s and come out as 10.01.
  for(uint64_t duration : {uint64_t(0), uint64_t(10005000)})
  {
    onmetadata_writer_t metadata("video/f4f");
    metadata.add_track(mp3_track(22050, 1).trak_);
    metadata.set_duration(duration);
    std::vector<uint8_t> const value = metadata.get_bytes();
    uint8_t const* q = value.data();
    EXPECT_EQ(amf0_get_string(amf0_read_value(q, value.data() + value.size()).get()), "onMetaData");
    amf0_ptr_t const meta = amf0_read_value(q, value.data() + value.size());
    EXPECT_EQ(q, value.data() + value.size());
    // Holds plain pointers into meta, which therefore has to stay alive while they are used.
    std::map<std::string, amf0_t const*> named;
    for(auto const& property : *amf0_get_properties(meta.get()))
      named[property.first] = property.second.get();
    EXPECT_EQ(amf0_get_boolean(named["hasAudio"]), true);
    EXPECT_EQ(amf0_get_boolean(named["hasVideo"]), false);
    EXPECT_EQ(amf0_get_string(named["audiocodecid"]), ".mp3");
    EXPECT_EQ(amf0_get_number(named["audiosamplerate"]), 22050);
    EXPECT_EQ(amf0_get_number(named["audiochannels"]), 1);
    // Asked with count() first, because named["duration"] would add an empty entry under that
    // name.
    EXPECT_EQ(named.count("duration"), duration == 0 ? 0u : 1u);
    if(duration != 0)
    {
      // The expected value is a float widened to double; 10.01 written as a double differs from it
      // in the last digits and would not compare equal.
      EXPECT_EQ(amf0_get_number(named["duration"]), static_cast<double>(10.01f));
    }
    // The bytes can be taken once: a second get_bytes on the same writer fails.
    trov_test::expect_failure_containing([&] { metadata.get_bytes(); }, TROV_500, "taken_");
  }
}

} // namespace
