// The F4F fragment reader: the samples of ffmpeg's HDS fragments against
// ffprobe's packets of the FLV file they were copied from, and small
// fragments built by hand for the tag forms and the damaged ones.

#include "input/f4f_fragment_reader.h"

#include "codec/aac_util.h"
#include "input/hds_test_media.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_probe_packets.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using trov::sample_t;
using trov::sample_table_t;
using bytes_t = std::vector<uint8_t>;

// Ids that select the track in load(); the returned trak_ carries the same id. They are neither
// FLV tag types nor stream indexes of the source file: video is track 2 here, tag type 9 below and
// stream 0 for ffprobe.
constexpr uint32_t audio_track = 1;
constexpr uint32_t video_track = 2;
// The tests compare these values with the whole flags_ word, so a change to any bit the reader
// sets shows up as a failure.
constexpr uint32_t key_frame_flags = 0x2400040;
constexpr uint32_t other_frame_flags = 0x10100c0;
constexpr uint32_t audio_flags = 0x2800040;

// Runs the reader on a fragment held in memory by writing it at offset 0 of fresh buckets. An
// exception from the reader passes through to the caller, which the test of damaged fragments
// relies on.
sample_table_t load(bytes_t const& fragment, uint32_t track_id)
{
  // The context and the buckets end with this call, while callers go on using the returned table
  // and, through sample_bytes(), its data.
  prep_context_t holder(0);
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer(buckets.get(), 0).write_vector(fragment);
  return trov::load_samples_flv(holder.context, buckets.get(), track_id);
}

// Copies out the payload of one sample. pos_ counts from the start of the table's own data_, not
// from the start of the fragment, so a sample must be passed with the table it came from.
bytes_t sample_bytes(sample_table_t const& table, sample_t const& sample)
{
  buckets_t* const data = table.fragment_samples_.data_.get();
  EXPECT_LE(sample.pos_ + sample.size_, buckets_size(data));
  // Flattening gives one contiguous run of bytes, which the pointer arithmetic on pos_ and size_
  // needs.
  uint8_t const* const first = trov::buckets_flatten(data) + sample.pos_;
  return bytes_t(first, first + sample.size_);
}

// An FLV tag: header, data and the previous-tag size.
bytes_t flv_tag(uint8_t type, uint32_t timestamp, bytes_t const& data)
{
  uint32_t const size = uint32_t(data.size());
  // The header takes 11 bytes: type, 24-bit data size, the low 24 bits of the timestamp, its upper
  // 8 bits, and a zero 24-bit stream id. The trailer counts header and data but not itself: 6
  // bytes of data give a tag of 21 bytes whose trailer says 17. A timestamp of 0x01000010 is
  // written as 0x000010 followed by 0x01.
  return box_bytes_t()
    .u8(type)
    .u24(size)
    .u24(timestamp & 0xFFFFFF)
    .u8(timestamp >> 24)
    .u24(0)
    .bytes(data)
    .u32(size + 11)
    .get();
}

// A fragment of the tags: a box before the `mdat`, as an `afra` would be.
bytes_t fragment_of(std::vector<bytes_t> const& tags)
{
  bytes_t payload;
  for(bytes_t const& tag : tags)
    payload.insert(payload.end(), tag.begin(), tag.end());
  // This box takes 12 bytes and the mdat header 8, so the first tag starts at offset 20. The test
  // of damaged fragments uses that offset, so changing the box here means changing it there. With
  // no tags the mdat is still written, with an empty payload.
  bytes_t out = make_box("free", {0, 0, 0, 0});
  bytes_t const mdat = make_box("mdat", payload);
  out.insert(out.end(), mdat.begin(), mdat.end());
  return out;
}

// Tag types as they stand in the first byte of a tag header.
constexpr uint8_t audio = 8;
constexpr uint8_t video = 9;
constexpr uint8_t script = 18;

// The avcC record of a 320x240 High-profile stream as x264 writes it.
bytes_t const avc_config =
  bytes_of_hex("0164000dffe100196764000dacd94141fb011000000300100000030320f1"
               "42996001000568ebecb22cfdf8f800");
// The body of a video tag that carries the decoder configuration: 0x17 is a key frame in AVC, the
// next 0x00 marks a sequence header instead of coded data, and three zero bytes of composition
// time come before the avcC record.
bytes_t avc_sequence_header()
{
  bytes_t data = {0x17, 0x00, 0x00, 0x00, 0x00};
  data.insert(data.end(), avc_config.begin(), avc_config.end());
  return data;
}

// The common form into which reader samples and ffprobe packets are both brought, so that whole
// tracks compare as vectors. Times are signed because a composition offset can be negative.
struct probed_t
{
  int64_t dts;
  int64_t pts;
  uint32_t size;
  bool key;
};

bool operator==(probed_t const& a, probed_t const& b)
{
  return a.dts == b.dts && a.pts == b.pts && a.size == b.size && a.key == b.key;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print mismatches; without it a
// failed vector comparison would show raw bytes.
void PrintTo(probed_t const& p, std::ostream* os)
{
  *os << "{dts " << p.dts << " pts " << p.pts << " size " << p.size << " key " << p.key << "}";
}

// The samples of a track over all fragments of the presentation.
std::vector<probed_t> samples_of_all_fragments(hds_media_t const& media, uint32_t track_id)
{
  std::vector<probed_t> out;
  // Fragments are numbered from 1 and the last number is included. They are read in order because
  // the result is compared with the source packets position by position.
  for(int n = 1; n <= media.fragment_count("avc_aac"); ++n)
  {
    sample_table_t const table = load(read_bytes(media.fragment("avc_aac", n)), track_id);
    // The decode time becomes signed before cto_ is added, so a sample at 100 with an offset of
    // -10 gets a pts of 90.
    for(sample_t const& s : table.fragment_samples_)
      out.push_back({int64_t(s.dts_), int64_t(s.dts_) + s.cto_, s.size_, trov::is_sync_sample(s)});
  }
  return out;
}

// Here stream is ffprobe's index in the source file, not one of the track ids above.
std::vector<probed_t> source_packets(hds_media_t const& media, int stream)
{
  std::vector<probed_t> out;
  for(probed_packet_t const& p : probe_packets(media.source(), stream, false))
    out.push_back({p.dts, p.pts, p.size, p.key});
  return out;
}

// The first packet of a stream of the source, from ffprobe's dump.
bytes_t first_source_packet(hds_media_t const& media, int stream)
{
  // The read interval stops ffprobe after one packet, and -show_data adds the payload as a hex
  // dump among the key=value lines.
  std::string const text =
    run_command("ffprobe -v error -select_streams " + std::to_string(stream) +
                " -read_intervals %+#1 -show_packets -show_data '" + media.source() + "'");
  std::istringstream in(text);
  std::string dump;
  std::string line;
  while(std::getline(in, line))
  {
    // Keeps the dump lines alone: eight lowercase hex digits of offset, then a colon, as in
    // "00000010: ...". A line such as "codec_type=video" fails because its first character outside
    // the hex digits comes before position 8.
    if(line.size() > 10 && line[8] == ':' &&
       line.find_first_not_of("0123456789abcdef") == 8)
      dump += line + "\n";
  }
  return bytes_of_dump(dump);
}

// Base of the tests that need fragments made by ffmpeg. The tests on hand-built tags use plain
// TEST, so they still run where the programs are not installed.
class f4f_ffmpeg : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!hds_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  }
  // Initialised when the fixture is constructed, thus before SetUp() asks whether the media is
  // available.
  hds_media_t const& media = hds_media_t::get();
};

TEST_F(f4f_ffmpeg, samples_equal_the_source_packets)
{
  // The FLV source holds video as stream 0 and audio as stream 1.
  std::vector<probed_t> const video_samples = samples_of_all_fragments(media, video_track);
  std::vector<probed_t> const audio_samples = samples_of_all_fragments(media, audio_track);
  EXPECT_EQ(video_samples, source_packets(media, 0));
  EXPECT_EQ(audio_samples, source_packets(media, 1));
  // Two empty vectors would also compare equal, so the count is pinned: 200 frames at 25 a second
  // are 8 seconds.
  ASSERT_EQ(video_samples.size(), 200u);

  // Sizes and times do not prove that pos_ is right, so the payload of the first sample of either
  // track is compared byte by byte as well.
  sample_table_t const first = load(read_bytes(media.fragment("avc_aac", 1)), video_track);
  EXPECT_EQ(sample_bytes(first, *first.fragment_samples_.begin()),
            first_source_packet(media, 0));
  sample_table_t const sound = load(read_bytes(media.fragment("avc_aac", 1)), audio_track);
  EXPECT_EQ(sample_bytes(sound, *sound.fragment_samples_.begin()),
            first_source_packet(media, 1));
}

TEST_F(f4f_ffmpeg, samples_of_a_fragment)
{
  sample_table_t const table = load(read_bytes(media.fragment("avc_aac", 2)), video_track);
  trov::fragment_samples_t const& samples = table.fragment_samples_;
  ASSERT_EQ(samples.size(), 50u);
  // The first fragment covers 50 frames of 40 ms, so the second starts at 2000 in milliseconds.
  // Its times are on the presentation's timeline and do not restart at 0.
  EXPECT_EQ(samples.base_media_decode_time_, 2000u);
  EXPECT_EQ(samples.begin()->flags_, key_frame_flags);
  EXPECT_EQ(samples.samples_[1].flags_, other_frame_flags);
  // 25 frames a second: every sample, the last one too, lasts 40 ms.
  for(sample_t const& s : samples)
  {
    EXPECT_EQ(s.duration_, 40u);
    EXPECT_EQ(s.sample_description_index_, 1u);
  }
  sample_table_t const sound = load(read_bytes(media.fragment("avc_aac", 2)), audio_track);
  for(sample_t const& s : sound.fragment_samples_)
    EXPECT_EQ(s.flags_, audio_flags);
}

TEST_F(f4f_ffmpeg, track_models_from_the_sequence_headers)
{
  // The third fragment is loaded by itself, so the track models must come from sequence headers
  // inside it and not from an earlier fragment.
  bytes_t const fragment = read_bytes(media.fragment("avc_aac", 3));
  trov::trak_t const vide = load(fragment, video_track).trak_;
  EXPECT_EQ(vide.tkhd_.track_id_, video_track);
  EXPECT_EQ(vide.mdia_.mdhd_.timescale_, 1000u);
  EXPECT_TRUE(trov::has_video_handler(vide));
  ASSERT_EQ(vide.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  // Sample entries are numbered from 1, matching sample_description_index_. The size check before
  // this must stay fatal, and the handler must be video for the cast to hold.
  auto const& avc1 = static_cast<trov::video_sample_entry_t const&>(vide.get_sample_entry(1));
  EXPECT_EQ(avc1.fourcc_, trov::fourcc::avc1);
  EXPECT_EQ(avc1.width_, 320);
  EXPECT_EQ(avc1.height_, 240);
  ASSERT_TRUE(avc1.avcC_);
  EXPECT_EQ(avc1.avcC_->sps_.size(), 1u);

  trov::trak_t const soun = load(fragment, audio_track).trak_;
  EXPECT_EQ(soun.tkhd_.track_id_, audio_track);
  EXPECT_EQ(soun.mdia_.mdhd_.timescale_, 1000u);
  EXPECT_TRUE(trov::is_audio(soun));
  ASSERT_EQ(soun.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  auto const& mp4a = static_cast<trov::audio_sample_entry_t const&>(soun.get_sample_entry(1));
  EXPECT_EQ(mp4a.fourcc_, trov::fourcc::mp4a);
  trov::audio_specific_config_t const asc = trov::get_audio_specific_config(mp4a.codec_config_);
  // Object type 2 is AAC LC; channel configuration 1 is mono.
  EXPECT_EQ(asc.audio_object_type_, 2u);
  EXPECT_EQ(asc.get_samplerate(), 44100u);
  EXPECT_EQ(asc.channel_configuration_, 1u);
}

TEST_F(f4f_ffmpeg, mp3_gives_an_mpeg_audio_config)
{
  bytes_t const fragment = read_bytes(media.fragment("mp3", 1));
  sample_table_t const table = load(fragment, audio_track);
  ASSERT_FALSE(table.fragment_samples_.empty());
  // One MP3 frame per tag, each starting with its sync word.
  bytes_t const first = sample_bytes(table, *table.fragment_samples_.begin());
  ASSERT_GE(first.size(), 2u);
  // An MPEG audio frame starts with eleven set bits: the whole first byte and the top three bits
  // of the second. Finding them at the front shows that the FLV sound byte was taken off.
  EXPECT_EQ(first[0], 0xFF);
  EXPECT_EQ(first[1] & 0xE0, 0xE0);
  auto const& mp4a =
    static_cast<trov::audio_sample_entry_t const&>(table.trak_.get_sample_entry(1));
  trov::audio_specific_config_t const asc = trov::get_audio_specific_config(mp4a.codec_config_);
  // Object type 34 is MPEG Layer 3, so MP3 is described through the same kind of config as AAC.
  EXPECT_EQ(asc.audio_object_type_, 34u);
  EXPECT_EQ(asc.get_samplerate(), 22050u);
  EXPECT_EQ(asc.channel_configuration_, 2u);
  // No video tag: the video track has no sample entry and no samples.
  sample_table_t const none = load(fragment, video_track);
  EXPECT_TRUE(none.fragment_samples_.empty());
  EXPECT_TRUE(none.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.empty());
}

TEST(f4f_fragment_reader, video_tags)
{
  // Seven tags, three samples: the sequence header, the script tag, the end of sequence and the
  // tag of another codec must give none.
  bytes_t const fragment = fragment_of({
    flv_tag(video, 0, avc_sequence_header()),
    flv_tag(script, 0, {0x02, 0x00, 0x00}),
    flv_tag(video, 100, {0x17, 0x01, 0xFF, 0xFF, 0xF6, 0xAA, 0xBB}),
    flv_tag(video, 140, {0x27, 0x01, 0x00, 0x00, 0x50, 0xCC}),
    flv_tag(video, 200, {0x27, 0x02, 0x00, 0x00, 0x00}), // end of sequence
    flv_tag(video, 200, {0x22, 0x00}),                   // another codec
    flv_tag(video, 0x01000010, {0x27, 0x01, 0x7F, 0xFF, 0xFF, 0xDD, 0xEE, 0xFF}),
  });
  sample_table_t const table = load(fragment, video_track);
  std::vector<sample_t> const& s = table.fragment_samples_.samples_;
  ASSERT_EQ(s.size(), 3u);
  // The decode time starts at the first real sample, not at the sequence header's timestamp of 0.
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, 100u);
  EXPECT_EQ(s[0].dts_, 100u);
  // Composition time is a signed 24-bit number: 0xFFFFF6 is -10, and 0x7FFFFF further down is the
  // largest positive value.
  EXPECT_EQ(s[0].cto_, -10);
  EXPECT_EQ(s[0].flags_, key_frame_flags);
  EXPECT_EQ(s[0].duration_, 40u);
  // The five bytes before the coded data (frame and codec, packet type, composition time) are not
  // part of the sample.
  EXPECT_EQ(sample_bytes(table, s[0]), (bytes_t{0xAA, 0xBB}));
  EXPECT_EQ(s[1].cto_, 80);
  EXPECT_EQ(s[1].flags_, other_frame_flags);
  EXPECT_EQ(sample_bytes(table, s[1]), (bytes_t{0xCC}));
  // The timestamp's upper 8 bits come from the eighth header byte.
  EXPECT_EQ(s[2].dts_, 0x01000010u);
  EXPECT_EQ(s[2].cto_, 0x7FFFFF);
  // Measured to the next sample, not to the next tag: 16777232 - 140 = 16777092. Counting the
  // skipped tags at 200 would give 60.
  EXPECT_EQ(s[1].duration_, 0x01000010u - 140);
  // The last sample has no successor. It is expected to last 40, like the first sample, and not to
  // repeat the huge duration just before it.
  EXPECT_EQ(s[2].duration_, 40u);
  EXPECT_EQ(sample_bytes(table, s[2]), (bytes_t{0xDD, 0xEE, 0xFF}));
  auto const& avc1 = static_cast<trov::video_sample_entry_t const&>(table.trak_.get_sample_entry(1));
  EXPECT_EQ(avc1.width_, 320);
  EXPECT_EQ(avc1.height_, 240);
}

TEST(f4f_fragment_reader, audio_tags)
{
  // In an AAC tag the byte after the sound byte tells a config (0) from raw data (1), so the first
  // tag describes the track and adds no sample.
  bytes_t const fragment = fragment_of({
    flv_tag(audio, 10, {0xAF, 0x00, 0x12, 0x10}), // AAC LC 44100 Hz stereo
    flv_tag(video, 10, {0x27, 0x01, 0x00, 0x00, 0x00, 0x01}),
    flv_tag(audio, 10, {0xAF, 0x01, 0x21, 0x22}),
    flv_tag(audio, 33, {0xAF, 0x01, 0x23}),
    flv_tag(audio, 40, {0x6F, 0x55}), // Nellymoser: no sample
  });
  sample_table_t const table = load(fragment, audio_track);
  std::vector<sample_t> const& s = table.fragment_samples_.samples_;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].dts_, 10u);
  EXPECT_EQ(s[0].duration_, 23u);
  // The skipped tag at 40 does not end this sample, or the duration would be 40 - 33 = 7. With no
  // later sample it is expected to match the 23 before it.
  EXPECT_EQ(s[1].duration_, 23u);
  EXPECT_EQ(s[0].flags_, audio_flags);
  EXPECT_EQ(sample_bytes(table, s[0]), (bytes_t{0x21, 0x22}));
  EXPECT_EQ(sample_bytes(table, s[1]), (bytes_t{0x23}));
  EXPECT_EQ(table.trak_.get_sample_entry(1).codec_config_, (bytes_t{0x12, 0x10}));
  // Without an AVC sequence header the video track has no entry.
  sample_table_t const vide = load(fragment, video_track);
  // Collecting samples does not depend on having a sample entry: the video tag is still counted
  // although nothing describes its codec.
  EXPECT_EQ(vide.fragment_samples_.size(), 1u);
  EXPECT_TRUE(vide.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.empty());
}

TEST(f4f_fragment_reader, single_and_no_sample)
{
  sample_table_t const one =
    load(fragment_of({flv_tag(audio, 5, {0x2F, 0x01, 0x02})}), audio_track);
  ASSERT_EQ(one.fragment_samples_.size(), 1u);
  // With a lone sample there is no time difference to take a duration from, so it is 0.
  EXPECT_EQ(one.fragment_samples_.begin()->duration_, 0u);
  // MP3 has a single byte ahead of the frame, where AAC has two, so two of the three bytes remain.
  EXPECT_EQ(one.fragment_samples_.begin()->size_, 2u);

  // An mdat without tags is a valid, empty fragment, and its decode time is unset, not 0. A
  // fragment without an mdat is a fault, as the last test checks.
  sample_table_t const none = load(fragment_of({}), video_track);
  EXPECT_TRUE(none.fragment_samples_.empty());
  EXPECT_FALSE(none.fragment_samples_.has_base_media_decode_time());
}

TEST(f4f_fragment_reader, mp3_sound_bits)
{
  struct case_t
  {
    uint8_t sound;
    uint32_t rate;
    uint32_t channels;
  };
  // Format 2 in the upper bits; rate in bits 2 and 3, stereo in bit 0.
  for(case_t const c : {case_t{0x2B, 22050, 2}, case_t{0x2E, 44100, 1}, case_t{0x27, 11025, 2}})
  {
    // Cast to int so that the trace shows a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(int(c.sound));
    trov::flv_sample_entries_t entries;
    // The frame bytes are the same in each case, so the expected rate and channels can come from
    // the sound byte alone. The tag is passed bare, since read_flv_sample_entries() walks tags and
    // not boxes.
    bytes_t const tag = flv_tag(audio, 0, {c.sound, 0xFF, 0xFB});
    trov::read_flv_sample_entries(tag.data(), tag.data() + tag.size(), entries);
    ASSERT_TRUE(entries.audio_);
    EXPECT_FALSE(entries.video_);
    trov::audio_specific_config_t const asc =
      trov::get_audio_specific_config(entries.audio_->codec_config_);
    EXPECT_EQ(asc.audio_object_type_, 34u);
    EXPECT_EQ(asc.get_samplerate(), c.rate);
    EXPECT_EQ(asc.channel_configuration_, c.channels);
  }
}

TEST(f4f_fragment_reader, entries_keep_the_first_and_fill_empty_slots)
{
  // Two differing AAC configs in a row: the first must win, and the walk must still go on to the
  // video tag to fill the other slot.
  bytes_t tags;
  for(bytes_t const& tag : {flv_tag(audio, 0, {0xAF, 0x00, 0x12, 0x10}),
                            flv_tag(audio, 0, {0xAF, 0x00, 0x11, 0x90}),
                            flv_tag(video, 0, avc_sequence_header())})
    tags.insert(tags.end(), tag.begin(), tag.end());
  trov::flv_sample_entries_t entries;
  trov::read_flv_sample_entries(tags.data(), tags.data() + tags.size(), entries);
  ASSERT_TRUE(entries.audio_ && entries.video_);
  EXPECT_EQ(entries.audio_->codec_config_, (bytes_t{0x12, 0x10}));
  // Filled slots stay as they are, and the walk stops at once.
  auto const audio_entry = entries.audio_;
  // Four bytes of an audio tag header claiming 0xFFFFFF bytes of data. Parsing it would raise a
  // media fault, so a normal return shows that it was not read once both slots were filled.
  bytes_t const broken = {0x08, 0xFF, 0xFF, 0xFF};
  trov::read_flv_sample_entries(broken.data(), broken.data() + broken.size(), entries);
  EXPECT_EQ(entries.audio_, audio_entry);
}

TEST(f4f_fragment_reader, damaged_fragments_are_media_faults)
{
  // The tag from which the damaged ones are made by changing or cutting bytes: 11 bytes of header,
  // 6 of data and 4 of trailer, 21 in total.
  bytes_t const good = flv_tag(video, 0, {0x17, 0x01, 0, 0, 0, 0xAA});
  // Bytes 1 to 3 hold the data size, high byte first. Raising it from 6 to 7 keeps the data inside
  // the mdat, but the trailer would then end at byte 22 of 21.
  bytes_t too_long = good;
  too_long[3] = 0x07; // data size 7: the trailer leaves the mdat
  // Changing the high byte makes the size 0xFF0006, so the data itself runs past the mdat.
  bytes_t past_end = good;
  past_end[1] = 0xFF;
  bytes_t without_trailer(good.begin(), good.end() - 4);
  // One byte short of a full tag header.
  bytes_t const header_only(good.begin(), good.begin() + 10);
  bytes_t encrypted = good;
  encrypted[0] |= 0x20; // the filter bit: an encrypted tag
  struct case_t
  {
    char const* name;
    bytes_t fragment;
    uint32_t track_id;
  };
  // Some cases put a good tag before the bad one, so samples already found must not hide a later
  // fault. Times that go backwards are refused because a duration is the difference of
  // neighbouring decode times, and 10 - 50 has no unsigned value.
  std::vector<case_t> const cases = {
    {"size past mdat", fragment_of({good, past_end}), video_track},
    {"trailer past mdat", fragment_of({too_long}), video_track},
    {"no trailer", fragment_of({without_trailer}), video_track},
    {"truncated header", fragment_of({good, header_only}), video_track},
    {"empty audio tag", fragment_of({flv_tag(audio, 0, {})}), audio_track},
    {"short AAC tag", fragment_of({flv_tag(audio, 0, {0xAF})}), audio_track},
    {"short AVC tag", fragment_of({flv_tag(video, 0, {0x17, 0x01, 0, 0})}), video_track},
    {"empty video tag", fragment_of({flv_tag(video, 0, {})}), video_track},
    // A short tag of the other kind fails too: the same walk makes the
    // track model of either kind.
    {"short AAC tag before video", fragment_of({flv_tag(audio, 0, {0xAF}), good}), video_track},
    {"encrypted tag", fragment_of({encrypted}), video_track},
    {"no mdat", make_box("free", {1, 2, 3, 4}), video_track},
    {"empty fragment", {}, audio_track},
    {"timestamps go backwards",
     fragment_of({flv_tag(audio, 50, {0x2F, 1}), flv_tag(audio, 10, {0x2F, 2})}), audio_track},
    {"bad AAC config", fragment_of({flv_tag(audio, 0, {0xAF, 0x00})}), audio_track},
    {"MP3 at 5.5 kHz", fragment_of({flv_tag(audio, 0, {0x23, 0xFF, 0xFB})}), audio_track},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Every kind of damage must end in the same result code; the trace names the case that did
    // not.
    EXPECT_EQ(thrown_by([&] { load(c.fragment, c.track_id); }).get_result(), TROV_415);
  }
  // Sample entries are read by the same rules.
  trov::flv_sample_entries_t entries;
  // The walk is given bare tags, so the call below starts 20 bytes in, after the 12-byte free box
  // and the 8-byte mdat header.
  bytes_t const tags = fragment_of({past_end});
  EXPECT_EQ(thrown_by([&] {
              trov::read_flv_sample_entries(tags.data() + 20, tags.data() + tags.size(),
                                            entries);
            }).get_result(),
            TROV_415);
}

} // namespace
} // namespace trov_test
