// HLS presentations as inputs: playlists written here over segments that
// ffmpeg makes (MPEG-TS) or that are packed here from ffmpeg's ADTS output
// (packed audio with ID3 timestamps), checked against ffprobe.

#include "input/client_manifest_create.h"
#include "input/ism_add_readers.h"
#include "input/m3u8_input.h"
#include "input/m3u8_reader.h"
#include "input/m3u8_timeline.h"
#include "input/mp4_backend_client_manifest.h"
#include "input/packed_audio_reader.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "manifest/track_description.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using trov::url_t;

// Owner string of the PRIV frame that carries a segment's start time. id3_priv adds the
// terminating zero itself, so the constant is passed on as a plain string.
constexpr char timestamp_owner[] = "com.apple.streaming.transportStreamTimestamp";

// Segments made once per test binary:
//  - v_0.ts .. v_2.ts: 6 s of 24 fps H.264 (a key frame every 2 s) and
//    48 kHz AAC, cut by ffmpeg's HLS muxer into 2 s segments;
//  - a_0.aac ..: the AAC alone, which ffmpeg's HLS muxer writes as TS
//    named ".aac";
//  - sine.adts: 6 s of 48 kHz AAC as bare ADTS frames.
class m3u8_media_t
{
public:
  // The function-local static is built on the first call, so ffmpeg runs once, in the first test
  // that asks for media. Later tests share the same directory and see the files that earlier ones
  // wrote into it.
  static m3u8_media_t& get()
  {
    static m3u8_media_t media;
    return media;
  }

  bool available() const { return available_; }
  std::string path(std::string const& name) const { return dir_.file(name); }
  url_t url(std::string const& name) const { return trov::create_url_from_path(path(name)); }
  temp_dir_t& dir() { return dir_; }

private:
  // Returns early when a program is absent, which leaves available_ false and makes REQUIRE_MEDIA
  // skip the test. The files are written into dir_, next to the playlists that tests add later, so
  // bare segment names resolve.
  m3u8_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    std::string const audio_in = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    std::string const hls = " -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod ";
    std::string const d = dir_.path() + "/";
    // A fixed group of 48 pictures at 24 fps puts a key frame at exactly 0, 2 and 4 s, where
    // -hls_time 2 can cut. Turning scene cuts off keeps extra key frames out. With -bf 2 decode
    // order differs from display order, so the composition offsets get tested too.
    run_command(ffmpeg + "-f lavfi -i testsrc2=size=160x120:rate=24 " + audio_in +
                "-t 6 -c:v libx264 -g 48 -keyint_min 48 -sc_threshold 0 -bf 2 -c:a aac" + hls +
                "-hls_segment_filename '" + d + "v_%d.ts' '" + d + "ffmpeg_v.m3u8'");
    run_command(ffmpeg + audio_in + "-t 6 -c:a aac" + hls + "-hls_segment_filename '" + d +
                "a_%d.aac' '" + d + "ffmpeg_a.m3u8'");
    run_command(ffmpeg + audio_in + "-t 6 -c:a aac -f adts '" + d + "sine.adts'");
    available_ = true;
  }

  // Holds the generated segments as well as the playlists and altered segments that the tests
  // write. It lives as long as the static object, so paths and URLs made from it stay usable
  // through the whole run.
  temp_dir_t dir_;
  bool available_ = false;
};

// Belongs at the head of a test body, before anything reads a segment. It is also what triggers
// the ffmpeg runs when no earlier test has done so.
#define REQUIRE_MEDIA()                                                        \
  if(!m3u8_media_t::get().available())                                         \
  QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe")

std::string write(std::string const& name, std::string const& text)
{
  return m3u8_media_t::get().dir().write_file(name, text);
}

// Goes through a std::string built from iterators, not from a C string, so zero bytes in the
// binary segments survive.
std::string write_bytes(std::string const& name, bytes_t const& bytes)
{
  return write(name, std::string(bytes.begin(), bytes.end()));
}

// A media playlist of `segments` with EXTINF `duration` each.
std::string media_playlist(std::vector<std::string> const& segments,
                           std::string const& duration, std::string const& head = "",
                           bool endlist = true)
{
  // `head` lands before the first segment, so its tags apply to the playlist as a whole. A tag
  // between two segments cannot be written this way. The target duration stays 3 whatever
  // `duration` says, even for the 50000 s case.
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n" + head;
  for(std::string const& segment : segments)
    text += "#EXTINF:" + duration + ",\n" + segment + "\n";
  // Without EXT-X-ENDLIST the playlist counts as live, and the tests then expect its last segment
  // to be held back.
  return endlist ? text + "#EXT-X-ENDLIST\n" : text;
}

// Passes a pointer range and not a terminated string, so the byte-vector overload can reuse it for
// ADTS and ID3 data that contains zeros.
trov::unique_buckets_ptr buckets_of(std::string const& text)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer(buckets.get(), 0).write_bytes(
    reinterpret_cast<uint8_t const*>(text.data()),
    reinterpret_cast<uint8_t const*>(text.data() + text.size()));
  return buckets;
}

trov::unique_buckets_ptr buckets_of(bytes_t const& bytes)
{
  return buckets_of(std::string(bytes.begin(), bytes.end()));
}

// The playlist text comes from memory; the URL only says where it is supposed to live. Tests can
// therefore check parsing and timelines without any file or media.
trov::hls::media_playlist_t parse_playlist(prep_context_t& holder, std::string const& text)
{
  return trov::hls::load_media_playlist(holder.context, url_t("http://o/p/x.m3u8"),
                                        buckets_of(text))
    .playlist_;
}

// The tracks the manifest gets from the playlist at `name`.
trov::ism_t add_input(prep_context_t& holder, std::string const& name,
                      std::string const& track_type = "")
{
  // The manifest URL lies in the media directory, next to the playlists. An empty track_type_ sets
  // no filter, so the tracks of the input are all added; "audio" or "video" keeps just that kind.
  trov::ism_t ism{m3u8_media_t::get().url("p.ism")};
  trov::ism_input_t input{trov::smil_attributes_t(m3u8_media_t::get().url(name))};
  input.track_type_ = track_type;
  trov::ism_add_m3u8(holder.context, ism, input);
  return ism;
}

// Common form for what ffprobe reports and what a sample table holds, so the two can be compared
// one by one. For the transport streams pts counts 90 kHz ticks.
struct packet_t
{
  uint64_t pts;
  bool key;
};

// ffprobe's packets of one stream ("v" or "a") of a file, in decode order.
std::vector<packet_t> probe_packets(std::string const& file, std::string const& stream)
{
  // Each CSV line holds the pts and then the flags. For "126000,K__" std::stoull stops at the
  // comma and gives 126000, and the ",K" marks a key frame. Empty lines are skipped because
  // std::stoull throws when it finds no digits.
  std::istringstream lines(run_command(
    "ffprobe -v error -select_streams " + stream +
    " -show_entries packet=pts,flags -of csv=p=0 '" + m3u8_media_t::get().path(file) + "'"));
  std::vector<packet_t> packets;
  std::string line;
  while(std::getline(lines, line))
    if(!line.empty())
      packets.push_back({std::stoull(line), line.find(",K") != std::string::npos});
  return packets;
}

// Rebuilds the presentation time as decode time plus composition offset. A negative offset wraps
// when cast to uint64_t, and the unsigned sum wraps back: dts 9000 with offset -3000 gives 6000.
std::vector<packet_t> samples_of(trov::sample_table_t const& table)
{
  std::vector<packet_t> packets;
  for(trov::sample_t const& sample : table.fragment_samples_)
    packets.push_back({sample.dts_ + uint64_t(sample.cto_), trov::is_sync_sample(sample)});
  return packets;
}

void expect_same_packets(std::vector<packet_t> const& expected,
                         std::vector<packet_t> const& actual)
{
  // A size mismatch has to stop here, since the loop below indexes both vectors by the expected
  // size. ASSERT_EQ leaves only this helper; the calling test carries on with its next statement.
  ASSERT_EQ(actual.size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    EXPECT_EQ(actual[i].pts, expected[i].pts) << "sample " << i;
    EXPECT_EQ(actual[i].key, expected[i].key) << "sample " << i;
  }
}

// ---------------------------------------------------------------------------
// Packed audio

std::vector<bytes_t> adts_frames()
{
  bytes_t const adts = read_bytes(m3u8_media_t::get().path("sine.adts"));
  std::vector<bytes_t> frames;
  // Walks the file header by header. Fewer than 7 bytes cannot hold an ADTS header, so the loop
  // ends there. It relies on ffmpeg's well-formed output and does not look for the syncword.
  for(std::size_t pos = 0; pos + 7 <= adts.size();)
  {
    // The frame length is a 13-bit field spread over three bytes: two low bits of byte 3, all of
    // byte 4, three high bits of byte 5. It counts the header too. With 0, 0x2e and 0x7f in those
    // places it is 46 * 8 + 3 = 371.
    std::size_t const length =
      (std::size_t(adts[pos + 3] & 3) << 11) | std::size_t(adts[pos + 4]) << 3 |
      adts[pos + 5] >> 5;
    frames.emplace_back(adts.begin() + std::ptrdiff_t(pos),
                        adts.begin() + std::ptrdiff_t(pos + length));
    pos += length;
  }
  return frames;
}

// ID3 sizes carry 7 bits per byte, highest first, so that no size byte looks like an MPEG sync.
// 200 becomes 00 00 01 48. Four bytes hold 28 bits; anything above that is dropped.
void put_syncsafe(bytes_t& out, uint32_t size)
{
  for(int shift = 21; shift >= 0; shift -= 7)
    out.push_back(uint8_t((size >> shift) & 0x7f));
}

// An ID3v2.<version> tag with one PRIV frame of `owner` and `data`.
bytes_t id3_priv(std::string const& owner, bytes_t const& data, uint8_t version = 4)
{
  bytes_t frame{'P', 'R', 'I', 'V'};
  // The frame size counts the owner, its terminating zero and the data, but not the 10-byte frame
  // header. For a timestamp that is 44 + 1 + 8 = 53.
  put_syncsafe(frame, uint32_t(owner.size() + 1 + data.size()));
  frame.insert(frame.end(), {0, 0});
  frame.insert(frame.end(), owner.begin(), owner.end());
  frame.push_back(0);
  frame.insert(frame.end(), data.begin(), data.end());
  // Version, revision and flags follow the "ID3" mark. The tag size written next leaves out this
  // 10-byte header, so a timestamp tag says 63 and takes 73 bytes in total.
  bytes_t tag{'I', 'D', '3', version, 0, 0};
  put_syncsafe(tag, uint32_t(frame.size()));
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

// The timestamp is eight bytes, highest first: 180000 becomes 00 00 00 00 00 02 bf 20. `version`
// is there so that a test can label the tag with another ID3 version.
bytes_t timestamp_tag(uint64_t pts, uint8_t version = 4)
{
  bytes_t data;
  for(int shift = 56; shift >= 0; shift -= 8)
    data.push_back(uint8_t(pts >> shift));
  return id3_priv(timestamp_owner, data, version);
}

// A packed-audio segment: the timestamp tag, then frames [first, last).
bytes_t packed_segment(std::vector<bytes_t> const& frames, std::size_t first,
                       std::size_t last, uint64_t pts)
{
  // `pts` is not derived from `first`, so the caller must pass a time that fits the frames, or a
  // deliberately different one to test a jump. The loop stops on equality, so `last` must be at
  // least `first` and within the frame vector.
  bytes_t out = timestamp_tag(pts);
  for(std::size_t i = first; i != last; ++i)
    out.insert(out.end(), frames[i].begin(), frames[i].end());
  return out;
}

TEST(packed_audio_reader, samples_follow_the_timestamp_and_ffprobe_frames)
{
  REQUIRE_MEDIA();
  std::vector<bytes_t> const frames = adts_frames();
  std::vector<packet_t> const probed = probe_packets("sine.adts", "a");
  // Checks the frame splitter above against ffprobe first, because the expected sizes and payload
  // below are computed from its frames.
  ASSERT_EQ(frames.size(), probed.size());

  // 2 s in at 90 kHz, with a second tag 40 frames later.
  uint64_t const pts = 180000;
  // The second tag does not continue the first. Forty frames from 96000 would lead to 136960,
  // while the tag at 900000 stands for 480000, so the test can tell a restart from plain counting.
  bytes_t bytes = packed_segment(frames, 0, 40, pts);
  bytes_t const second = packed_segment(frames, 40, 50, 900000);
  bytes.insert(bytes.end(), second.begin(), second.end());

  trov::sample_table_t const table = trov::load_packed_audio(buckets_of(bytes));
  EXPECT_EQ(table.trak_.mdia_.mdhd_.timescale_, 48000u);
  EXPECT_EQ(table.trak_.tkhd_.track_id_, 1u);
  auto const& samples = table.fragment_samples_;
  ASSERT_EQ(samples.size(), 50u);
  // (pts + 1) * 48000ull / 90000 then 1024 a frame; the second tag restarts.
  uint64_t const first = (pts + 1) * 48000ull / 90000;
  EXPECT_EQ(samples.begin()[0].dts_, first);
  EXPECT_EQ(samples.begin()[39].dts_, first + 39 * 1024);
  EXPECT_EQ(samples.begin()[40].dts_, (900000 + 1) * 48000ull / 90000);
  EXPECT_EQ(samples.base_media_decode_time_, first);
  uint64_t payload = 0;
  for(std::size_t i = 0; i != 50; ++i)
  {
    // ffmpeg's ADTS frames have no checksum, so the header is 7 bytes, and it must not be part of
    // the stored sample.
    EXPECT_EQ(samples.begin()[std::ptrdiff_t(i)].size_, frames[i].size() - 7);
    EXPECT_EQ(samples.begin()[std::ptrdiff_t(i)].duration_, 1024u);
    payload += frames[i].size() - 7;
  }
  // An exact total shows that neither ADTS headers nor the second ID3 tag in the middle of the
  // input ended up in the sample data.
  EXPECT_EQ(buckets_size(samples.data_.get()), payload);
  // The payload of the first frame, header left out.
  bytes_t stored(payload);
  trov::buckets_flatten_to_buffer(samples.data_.get(), stored.data());
  EXPECT_TRUE(std::equal(frames[0].begin() + 7, frames[0].end(), stored.begin()));
}

TEST(packed_audio_reader, discovery_without_timestamp_starts_at_0_loading_fails)
{
  REQUIRE_MEDIA();
  std::vector<bytes_t> const frames = adts_frames();
  // One frame comes before the first tag, so its time is unknown when it is reached. Discovery
  // accepts that and reports an edit at 0; loading needs real times and refuses the same bytes.
  bytes_t bytes = frames[0];
  bytes_t const rest = packed_segment(frames, 1, 3, 90000);
  bytes.insert(bytes.end(), rest.begin(), rest.end());

  auto const buckets = buckets_of(bytes);
  trov::optional<trov::trak_t> const trak = trov::read_aac(buckets.get());
  ASSERT_TRUE(trak);
  EXPECT_EQ(trak->mdia_.mdhd_.timescale_, 48000u);
  EXPECT_EQ(trak->mdia_.minf_.stbl_.stsd_.sample_entries_.front()->avg_bitrate_, 64000u);
  ASSERT_EQ(trak->edts_.edits_.size(), 1u);
  EXPECT_EQ(trak->edts_.edits_[0].media_time_, 0);

  expect_failure_containing([&] { trov::load_packed_audio(buckets_of(bytes)); }, TROV_415,
                            "No PTS value");

  // With the timestamp first, discovery starts the track there.
  bytes_t const timed = packed_segment(frames, 0, 3, 90000);
  // The temporary buckets live until the end of this full expression, long enough for read_aac to
  // finish. With the tag in front, the expected start is 90001 * 48000 / 90000, cut to 48000.
  trov::optional<trov::trak_t> const started = trov::read_aac(buckets_of(timed).get());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->edts_.edits_[0].media_time_, (90000 + 1) * 48000ull / 90000);
}

// Damaged packed audio is the file's fault: TROV_415 with the reason.
TEST(packed_audio_reader, damaged_bytes_fail_with_415)
{
  REQUIRE_MEDIA();
  std::vector<bytes_t> const frames = adts_frames();
  bytes_t const good = packed_segment(frames, 0, 2, 90000);
  // Size of a timestamp tag, and so the offset of the first ADTS header in `good`. The size does
  // not depend on the pts, so 0 serves as well as 90000.
  std::size_t const tag = timestamp_tag(0).size();
  // Applies the change to a copy of `good`, so each damaged input differs from working bytes in
  // one respect and the rows do not affect each other.
  auto with = [&](std::function<void(bytes_t&)> const& change) {
    bytes_t b = good;
    change(b);
    return b;
  };
  struct case_t
  {
    char const* name;
    bytes_t bytes;
    char const* text;
  };
  // The cuts stop inside a particular structure: 6 of the 10 ID3 header bytes, 71 of the tag's 73,
  // 5 of the 7 ADTS header bytes, and 3 bytes short of the second frame's end. The reserved rate
  // sets all four index bits, giving 15.
  std::vector<case_t> const cases = {
    {"id3v2.3", with([&](bytes_t& b) { b[3] = 3; }), "ID3v2.3 not supported (must be ID3v2.4)"},
    {"cut id3 header", bytes_t(good.begin(), good.begin() + 6), "Missing ID3 header"},
    {"tag past the end", bytes_t(good.begin(), good.begin() + std::ptrdiff_t(tag - 2)),
     "Invalid ID3"},
    {"short timestamp", [&] {
       // The owner is right but the data has three bytes where a timestamp takes eight, so the tag
       // is well formed and only its content is at fault.
       bytes_t b = id3_priv(timestamp_owner, {1, 2, 3});
       b.insert(b.end(), frames[0].begin(), frames[0].end());
       return b;
     }(), "Invalid ID3 PRIV timestamp"},
    {"no syncword", with([&](bytes_t& b) { b[tag] = 0x00; }), "Missing ADTS syncword"},
    {"cut header", bytes_t(good.begin(), good.begin() + std::ptrdiff_t(tag + 5)),
     "Missing ADTS header"},
    {"cut checksum", [&] {
       // Keeps 8 bytes of the frame and clears the low bit of byte 1, which announces a 2-byte
       // checksum after the header. Header and checksum would need 9 bytes.
       bytes_t b(good.begin(), good.begin() + std::ptrdiff_t(tag + 8));
       b[tag + 1] &= 0xfe;
       return b;
     }(), "Missing ADTS checksum"},
    {"frame shorter than its header", with([&](bytes_t& b) {
       // These three lines write 6 into the 13-bit length field, one less than the header itself.
       // The masks keep the neighbouring bits as they were, so nothing else in the header changes.
       b[tag + 3] &= 0xfc;
       b[tag + 4] = 0;
       b[tag + 5] = uint8_t((6 << 5) | (b[tag + 5] & 0x1f));
     }), "Invalid ADTS frame length"},
    {"cut frame", bytes_t(good.begin(), good.end() - 3), "Missing ADTS data"},
    {"reserved rate", with([&](bytes_t& b) { b[tag + 2] |= 0x3c; }),
     "Invalid ADTS sampling_frequency_index"},
    {"rate change", with([&](bytes_t& b) {
       // Alters only the second frame: its rate index goes from 3 (48000 Hz) to 4 (44100 Hz). The
       // first frame must still parse, because the failure comes from comparing the two.
       std::size_t const second = tag + frames[0].size();
       b[second + 2] = uint8_t((b[second + 2] & 0xc3) | (4 << 2));
     }), "ADTS sampling rate changed"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_failure_containing([&] { trov::load_packed_audio(buckets_of(c.bytes)); },
                              TROV_415, c.text);
  }
  // Discovery reads the same leading tags and header.
  expect_failure_containing([&] { trov::read_aac(buckets_of(cases[0].bytes).get()); },
                            TROV_415, cases[0].text);
}

// ---------------------------------------------------------------------------
// Timelines

trov::trak_t trak_at(uint32_t timescale, int64_t media_time)
{
  // Sets only the timescale and a single edit, the inputs that these timeline tests vary. The
  // edit's media time is where a timeline starts unless the playlist maps another time.
  trov::trak_t trak(1, trov::make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = timescale;
  trov::edit_t edit;
  edit.media_time_ = media_time;
  trak.edts_.edits_.push_back(edit);
  return trak;
}

TEST(m3u8_timeline, runs_counts_and_starts)
{
  std::vector<std::string> const five = {"s0.ts", "s1.ts", "s2.ts", "s3.ts", "s4.ts"};
  std::string const map_local =
    "#KVX-X-TIMESTAMP-MAP:MPEGTS=900000,LOCAL=2020-01-01T00:00:00Z\n";
  std::string const map_alone = "#KVX-X-TIMESTAMP-MAP:MPEGTS=900000\n";
  struct case_t
  {
    char const* name;
    std::string text;
    std::vector<trov::fragment_run_t> runs;
    // A segment that follows EXT-X-DISCONTINUITY (0: none).
    std::size_t discontinuity = 0;
  };
  // A run is start, duration and the number of repeats after the first segment, so five segments
  // of 2 s are {5000, 180000, 4} and the live list gives 3. 10.010 s is exactly 900900 ticks, so
  // equal segments merge. A discontinuity starts a new run at 5000 + 180000 = 185000 even though
  // the duration is unchanged.
  std::vector<case_t> const cases = {
    {"live leaves out the last", media_playlist(five, "2", "", false), {{5000, 180000, 3}}},
    {"ended has all", media_playlist(five, "2"), {{5000, 180000, 4}}},
    {"10.010 s merge", media_playlist(five, "10.010"), {{5000, 900900, 4}}},
    {"map with LOCAL", media_playlist(five, "2", map_local), {{900000, 180000, 4}}},
    {"map alone: the edit", media_playlist(five, "2", map_alone), {{5000, 180000, 4}}},
    {"discontinuity opens a run", media_playlist({"a.ts", "b.ts", "c.ts"}, "2"),
     {{5000, 180000, 0}, {185000, 180000, 1}}, 1},
  };
  prep_context_t holder(0);
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::hls::media_playlist_t playlist = parse_playlist(holder, c.text);
    // The flag is set on the parsed playlist because media_playlist has no place for a tag between
    // segments. Index 0 stands for no discontinuity, so the first segment cannot be marked through
    // this table.
    if(c.discontinuity != 0)
      playlist.extinfs_[c.discontinuity].discontinuity_ = true;
    trov::fragment_timeline_t const timeline =
      trov::create_timeline_from_extinfs(playlist, trak_at(90000, 5000));
    EXPECT_EQ(timeline.timescale_, 90000u);
    EXPECT_EQ(timeline.times_, c.runs);
    // A run covers repeat_ + 1 segments: repeats of 0 and 1 make 1 + 2 = 3. Adjacent segments
    // share a boundary, so there is one boundary more than there are segments.
    uint32_t count = 0;
    for(auto const& run : c.runs)
      count += run.repeat_ + 1;
    EXPECT_EQ(timeline.size(), count);
    std::vector<uint64_t> const boundaries = timeline.get_boundaries();
    EXPECT_EQ(boundaries.size(), count + 1);
  }
}

TEST(m3u8_timeline, refuses_what_cannot_be_timed)
{
  prep_context_t holder(0);
  // Returns a callable, so that parsing and timing both run inside the failure check. It copies
  // `text`, since the reference parameter would be gone by the time the callable runs. The 50000 s
  // case makes 4500000000 ticks, above the 32-bit limit of 4294967295.
  auto timeline_of = [&](std::string const& text) {
    return [&holder, text] {
      trov::create_timeline_from_extinfs(parse_playlist(holder, text), trak_at(90000, 0));
    };
  };
  expect_failure_containing(timeline_of("#EXTM3U\n#EXT-X-ENDLIST\n"), TROV_415,
                            "missing media segments");
  // Longer than 32 bits of ticks, and an end past 64 bits.
  expect_failure_containing(timeline_of(media_playlist({"a.ts"}, "50000")), TROV_415,
                            "Invalid EXTINF duration");
  // The mapped start lies 616 ticks below 2^64, so adding a single 180000-tick segment already
  // overflows. LOCAL has to be there, because a map without it leaves the start at the track's
  // edit.
  expect_failure_containing(
    timeline_of(media_playlist({"a.ts", "b.ts"}, "2",
                               "#KVX-X-TIMESTAMP-MAP:MPEGTS=18446744073709551000,"
                               "LOCAL=2020-01-01T00:00:00Z\n")),
    TROV_415, "Invalid EXTINF duration");
}

// ---------------------------------------------------------------------------
// References

TEST(m3u8_input, references_stay_where_the_playlist_lives)
{
  trov_test::prep_context_t t(0);
  url_t const local = trov::create_url_from_path("/srv/media/show/index.m3u8");
  url_t const remote("http://cdn.example/show/index.m3u8");
  struct case_t
  {
    url_t const* base;
    char const* reference;
    bool allowed;
  };
  // A local playlist may name files in its own directory or below, judged after dot segments are
  // resolved: "hd/../seg_1.ts" passes. A remote one may point to a parent path or another host
  // over HTTP, but not to file: or data: URLs.
  std::vector<case_t> const cases = {
    {&local, "seg_1.ts", true},
    {&local, "hd/seg_1.ts", true},
    {&local, "hd/../seg_1.ts", true},
    {&local, "../other/seg_1.ts", false},
    {&local, "/etc/passwd", false},
    {&local, "file:///etc/passwd", false},
    {&local, "http://cdn.example/seg.ts", false},
    {&remote, "seg_1.ts", true},
    {&remote, "../other/seg_1.ts", true},
    {&remote, "https://other.example/seg.ts", true},
    {&remote, "file:///etc/passwd", false},
    {&remote, "data:,x", false},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.reference);
    if(c.allowed)
      EXPECT_NO_THROW(trov::resolve_m3u8_reference(t.context, c.reference, *c.base));
    else
      expect_failure_containing(
        [&] { trov::resolve_m3u8_reference(t.context, c.reference, *c.base); }, TROV_415,
        "Reference outside the playlist's location");
  }
}

TEST(ism_add_m3u8, playlists_naming_files_elsewhere_are_refused)
{
  REQUIRE_MEDIA();
  // The segment named here does exist one directory up, so the refusal has to come from its
  // location and not from a missing file. The checks run while tracks are added, before any
  // fragment is requested.
  write("sub/escape.m3u8", media_playlist({"../v_0.ts"}, "2"));
  write("abs.m3u8", media_playlist({"/etc/passwd"}, "2"));
  // Variant references in a master playlist go through the same rule as segment references, and
  // the refusal has the same text.
  write("master_escape.m3u8",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n../elsewhere/v.m3u8\n");
  for(char const* name : {"sub/escape.m3u8", "abs.m3u8", "master_escape.m3u8"})
  {
    SCOPED_TRACE(name);
    prep_context_t holder(0);
    expect_failure_containing([&] { add_input(holder, name); }, TROV_415,
                              "Reference outside the playlist's location");
  }
}

// ---------------------------------------------------------------------------
// Adding tracks

TEST(ism_add_m3u8, media_playlist_adds_a_track_per_stream_starting_at_its_first_time)
{
  REQUIRE_MEDIA();
  prep_context_t holder(0);
  trov::ism_t const ism = add_input(holder, "ffmpeg_v.m3u8");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  trov::trak_t const& video = ism.tracks_[0].trak_;
  trov::trak_t const& audio = ism.tracks_[1].trak_;
  EXPECT_TRUE(trov::is_video(video));
  EXPECT_EQ(audio.mdia_.hdlr_.handler_type_, trov::make_fourcc("soun"));
  // Track ids are the stream PIDs of the transport stream; ffmpeg's muxer numbers them from 0x100
  // in stream order. Opening a fragment depends on this id to find its stream.
  EXPECT_EQ(video.tkhd_.track_id_, 0x100u);
  EXPECT_EQ(audio.tkhd_.track_id_, 0x101u);
  // The edits start where ffprobe sees the first packet.
  ASSERT_EQ(video.edts_.edits_.size(), 1u);
  EXPECT_EQ(uint64_t(video.edts_.edits_[0].media_time_),
            probe_packets("v_0.ts", "v").front().pts);
  EXPECT_GT(video.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->avg_bitrate_, 0u);
  EXPECT_EQ(ism.tracks_[0].src, m3u8_media_t::get().url("ffmpeg_v.m3u8"));

  // The input's filter holds.
  trov::ism_t const audio_only = add_input(holder, "ffmpeg_v.m3u8", "audio");
  // The filter drops the video track but does not renumber: the audio keeps its PID as id, so it
  // still matches the segments.
  ASSERT_EQ(audio_only.tracks_.size(), 1u);
  EXPECT_EQ(audio_only.tracks_[0].trak_.tkhd_.track_id_, 0x101u);
}

TEST(ism_add_m3u8, master_playlist_reads_every_variant)
{
  REQUIRE_MEDIA();
  // A PlayReady header object of one <WRMHEADER/> record.
  write("master.m3u8",
        "#EXTM3U\n#EXT-X-PLAYREADYHEADER:IgAAAAEAAQAYADwAVwBSAE0ASABFAEEARABFAFIALwA+AA==\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=500000\nffmpeg_v.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=100000\nffmpeg_a.m3u8\n");
  prep_context_t holder(0);
  trov::ism_t const ism = add_input(holder, "master.m3u8");
  // The first variant gives video and audio, the second its audio alone, in playlist order. `src`
  // is the variant's own media playlist and not the master, since fragments are later read through
  // it.
  ASSERT_EQ(ism.tracks_.size(), 3u);
  EXPECT_EQ(ism.tracks_[0].src, m3u8_media_t::get().url("ffmpeg_v.m3u8"));
  // ffmpeg's ".aac" segments are transport streams: the bytes decide.
  EXPECT_EQ(ism.tracks_[2].src, m3u8_media_t::get().url("ffmpeg_a.m3u8"));
  EXPECT_EQ(ism.tracks_[2].trak_.mdia_.mdhd_.timescale_, 48000u);
  ASSERT_EQ(ism.drm_.pssh.size(), 1u);
  EXPECT_EQ(ism.drm_.pssh[0].system_id_, trov::playready_system_id);
  EXPECT_EQ(hex_of_bytes(ism.drm_.pssh[0].data_),
            "220000000100010018003c00570052004d004800450041004400450052002f003e00");
}

TEST(ism_add_m3u8, master_playlist_without_variants_fails_with_415)
{
  REQUIRE_MEDIA();
  // Lines that end in CR alone: the master-playlist test sees the variant
  // tag, the line reader (which ends lines at LF) sees none.
  write("cr_master.m3u8", "#EXTM3U\r#EXT-X-STREAM-INF:BANDWIDTH=1\rffmpeg_v.m3u8\r");
  prep_context_t holder(0);
  expect_failure([&] { add_input(holder, "cr_master.m3u8"); }, TROV_415,
                 "No playlist(s) found");
}

// ---------------------------------------------------------------------------
// Fragments

struct opened_t
{
  trov::sample_table_t table;
  bool last;
  trov::fragment_timeline_t timeline;
};

// Builds a fresh track and backend for each request, so no state carries over between calls. The
// playlist is taken from record.src, which lets a test swap in another playlist for the same
// track.
opened_t open_fragment(prep_context_t& holder, trov::ism_t& ism,
                       trov::smil_switch_t const& record, uint64_t index)
{
  trov::output_track_t track(trov::playout_format_hls, record);
  auto backend = trov::create_fragment_backend_m3u8(trov::playout_format_hls, ism, record.src,
                                                    record.trak_, holder.context);
  // Has to run before the return statement, because this call fills in is_last_fragment_ and
  // fragment_timeline_ on `track`.
  trov::sample_table_t table = backend->fragment_by_index(track, index);
  return {std::move(table), track.is_last_fragment_, track.fragment_timeline_};
}

TEST(backend_m3u8, fragments_hold_the_segment_samples_ffprobe_sees)
{
  REQUIRE_MEDIA();
  write("indep.m3u8", media_playlist({"v_0.ts", "v_1.ts", "v_2.ts"}, "2",
                                     "#EXT-X-INDEPENDENT-SEGMENTS\n"));
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "indep.m3u8");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  for(uint64_t k = 0; k != 3; ++k)
  {
    SCOPED_TRACE(k);
    opened_t const video = open_fragment(holder, ism, ism.tracks_[0], k);
    std::string const segment = "v_" + std::to_string(k) + ".ts";
    expect_same_packets(probe_packets(segment, "v"), samples_of(video.table));
    EXPECT_EQ(video.last, k == 2);
    // The timeline covers the served fragment and the one after it, which tells a player what
    // comes next. The last fragment has no successor, so just one entry remains.
    EXPECT_EQ(video.timeline.size(), k == 2 ? 1u : 2u);
    EXPECT_EQ(video.timeline.get_start_time(), video.table.fragment_samples_.begin()->dts_);
    EXPECT_EQ(video.timeline.timescale_, 90000u);
  }
  // A request by time finds the same fragment.
  trov::output_track_t track(trov::playout_format_hls, ism.tracks_[0]);
  auto backend = trov::create_fragment_backend_m3u8(
    trov::playout_format_hls, ism, ism.tracks_[0].src, ism.tracks_[0].trak_, holder.context);
  // Takes the segment's start from ffprobe in 90 kHz ticks and converts it to the output
  // timescale. Multiplying first keeps precision: 306000 ticks at a timescale of 1000 would become
  // 3400.
  uint64_t const start = probe_packets("v_1.ts", "v").front().pts;
  uint32_t const out = trov::get_output_timescale(ism.tracks_[0].trak_, trov::playout_format_hls);
  trov::sample_table_t const by_time =
    backend->fragment_by_time(track, start * out / 90000);
  expect_same_packets(probe_packets("v_1.ts", "v"), samples_of(by_time));
}

TEST(backend_m3u8, audio_reads_the_neighbours_video_of_independent_segments_does_not)
{
  REQUIRE_MEDIA();
  // Segment 0 is named but missing: only a read of it fails.
  write("gap.m3u8", media_playlist({"missing.ts", "v_1.ts", "v_2.ts"}, "2",
                                   "#EXT-X-INDEPENDENT-SEGMENTS\n"));
  write("gap_dependent.m3u8", media_playlist({"missing.ts", "v_1.ts", "v_2.ts"}, "2"));
  prep_context_t holder(0);
  // The tracks are discovered from the complete playlist, since both gap playlists begin with a
  // segment that does not exist. record_for then copies a track and changes only its playlist.
  trov::ism_t ism = add_input(holder, "ffmpeg_v.m3u8");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  auto record_for = [&](std::size_t i, std::string const& name) {
    trov::smil_switch_t record = ism.tracks_[i];
    record.src = m3u8_media_t::get().url(name);
    return record;
  };
  // Video of independent segments needs segment 1 alone. Without the tag, or for audio in either
  // case, the neighbours are read too, so the missing segment 0 makes the next two requests fail.
  EXPECT_NO_THROW(open_fragment(holder, ism, record_for(0, "gap.m3u8"), 1));
  EXPECT_ANY_THROW(open_fragment(holder, ism, record_for(0, "gap_dependent.m3u8"), 1));
  EXPECT_ANY_THROW(open_fragment(holder, ism, record_for(1, "gap.m3u8"), 1));

  // The audio of segment 1, read with its neighbours, starts at the first
  // frame at or after the segment's start and ends before segment 2's.
  opened_t const audio = open_fragment(holder, ism, ism.tracks_[1], 1);
  auto const& samples = audio.table.fragment_samples_;
  ASSERT_FALSE(samples.empty());
  // Start and end of the served segment: the first run's start, then one duration later, since
  // that run may also cover the following segment. The checks allow the first frame less than one
  // frame length after the start, so none is skipped.
  std::vector<uint64_t> const bounds = {
    audio.timeline.times_.front().t_, audio.timeline.times_.front().t_ +
                                        audio.timeline.times_.front().d_};
  EXPECT_GE(samples.begin()->dts_, bounds[0]);
  EXPECT_LT(samples.begin()->dts_, bounds[0] + samples.begin()->duration_);
  EXPECT_LT((samples.end() - 1)->dts_, bounds[1]);
}

TEST(backend_m3u8, live_and_old_segments)
{
  REQUIRE_MEDIA();
  // Numbers the segments 10, 11 and 12 and leaves the playlist open. So 9 counts as already gone,
  // 10 and 11 are served, and 12 is still growing.
  write("live.m3u8", media_playlist({"v_0.ts", "v_1.ts", "v_2.ts"}, "2",
                                    "#EXT-X-MEDIA-SEQUENCE:10\n", false));
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "live.m3u8", "video");
  ASSERT_EQ(ism.tracks_.size(), 1u);
  trov::smil_switch_t const& record = ism.tracks_[0];
  // Numbers count from the media sequence; the growing last segment is
  // not served yet.
  expect_failure(
    [&] { open_fragment(holder, ism, record, 9); }, TROV_FRAGMENT_NOT_FOUND,
    "media segment no longer available");
  opened_t const first = open_fragment(holder, ism, record, 10);
  expect_same_packets(probe_packets("v_0.ts", "v"), samples_of(first.table));
  // Segment 11 is the newest one served, yet it is not the last fragment, because a live playlist
  // goes on.
  EXPECT_FALSE(open_fragment(holder, ism, record, 11).last);
  expect_failure_containing([&] { open_fragment(holder, ism, record, 12); },
                            TROV_FRAGMENT_NOT_FOUND, "not available");

  // The client manifest numbers the same way.
  auto builder = trov::create_client_manifest_m3u8(holder.context, ism, trov::playout_format_hls);
  trov::fragment_timelines_t const timelines = builder->get_fragment_timelines(record);
  ASSERT_EQ(timelines.timelines_.size(), 1u);
  EXPECT_EQ(timelines.timelines_[0].first_sequence_number_, 10u);
  EXPECT_EQ(timelines.timelines_[0].size(), 2u);
  EXPECT_TRUE(builder->get_event_messages().empty());
}

TEST(backend_m3u8, packed_audio_segments)
{
  REQUIRE_MEDIA();
  std::vector<bytes_t> const frames = adts_frames();
  // 2 s of 48 kHz audio is 93.75 frames: segments of 94 frames each.
  std::vector<std::string> names;
  for(std::size_t k = 0; k != 3; ++k)
  {
    names.push_back("p_" + std::to_string(k) + ".aac");
    // 94 frames are 94 * 1920 = 180480 ticks, so the tags read 900000, 1080480 and 1260960 with
    // nothing lost to rounding. The tests need 282 frames in all, which the 6 s of audio provide.
    uint64_t const pts = 900000 + k * 94 * 1024 * 90000 / 48000;
    write_bytes(names.back(), packed_segment(frames, k * 94, (k + 1) * 94, pts));
  }
  write("packed.m3u8", media_playlist(names, "2.005333"));
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "packed.m3u8");
  ASSERT_EQ(ism.tracks_.size(), 1u);
  trov::trak_t const& trak = ism.tracks_[0].trak_;
  // Comes to 480000 in the track's own 48 kHz timescale. Both the edit and the timeline must start
  // there, or the segment boundaries would not line up with the sample times.
  uint64_t const start = (900000 + 1) * 48000ull / 90000;
  EXPECT_EQ(uint64_t(trak.edts_.edits_[0].media_time_), start);

  trov::fragment_timeline_t const timeline =
    trov::create_timeline_from_extinfs(
      parse_playlist(holder, media_playlist(names, "2.005333")), trak);
  EXPECT_EQ(timeline.get_start_time(), start);

  opened_t const middle = open_fragment(holder, ism, ism.tracks_[0], 1);
  auto const& samples = middle.table.fragment_samples_;
  ASSERT_FALSE(samples.empty());
  // Segment 1's first frame, timed by its own tag; segment 0's frames, read
  // with it, all lie before the boundary.
  uint64_t const pts1 = 900000 + 94ull * 1024 * 90000 / 48000;
  // Segment 1 starts at 576256, that is 480000 + 94 * 1024. Segment 0's last frame is at 575232,
  // before the boundary, so reading the neighbour must leave exactly the 94 frames of this
  // segment.
  EXPECT_EQ(samples.begin()->dts_, (pts1 + 1) * 48000 / 90000);
  EXPECT_EQ(samples.size(), 94u);
  opened_t const last = open_fragment(holder, ism, ism.tracks_[0], 2);
  EXPECT_TRUE(last.last);
  EXPECT_EQ(last.table.fragment_samples_.size(), 94u);
}

TEST(backend_m3u8, ts_segments_need_the_track_and_read_late_tables)
{
  REQUIRE_MEDIA();
  // The first PAT and PMT moved behind 30 packets of the segment.
  bytes_t const ts = read_bytes(m3u8_media_t::get().path("v_1.ts"));
  bytes_t moved;
  bytes_t tables;
  for(std::size_t p = 0; p != 30; ++p)
  {
    auto const packet = ts.begin() + std::ptrdiff_t(p * 188);
    // The PID is 13 bits: the low five of byte 1 and all of byte 2. The PAT is on PID 0, and
    // ffmpeg's muxer puts the PMT on 0x1000.
    uint32_t const pid = uint32_t(packet[1] & 0x1f) << 8 | packet[2];
    bytes_t& to = pid == 0 || pid == 0x1000 ? tables : moved;
    to.insert(to.end(), packet, packet + 188);
  }
  // Appending the tables after the other packets keeps the order within each PID, so the
  // continuity counters still run on. The reader now meets audio and video packets before it knows
  // which streams they belong to.
  moved.insert(moved.end(), tables.begin(), tables.end());
  moved.insert(moved.end(), ts.begin() + 30 * 188, ts.end());
  write_bytes("late_1.ts", moved);
  write("late.m3u8", media_playlist({"late_1.ts"}, "2", "#EXT-X-INDEPENDENT-SEGMENTS\n"));

  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "late.m3u8", "video");
  ASSERT_EQ(ism.tracks_.size(), 1u);
  opened_t const opened = open_fragment(holder, ism, ism.tracks_[0], 0);
  expect_same_packets(probe_packets("v_1.ts", "v"), samples_of(opened.table));

  trov::smil_switch_t wrong = ism.tracks_[0];
  // No stream in the segment has this PID. The copied record leaves the playlist and the rest of
  // the track intact, so the id alone causes the failure.
  wrong.trak_.tkhd_.track_id_ = 0x555;
  expect_failure([&] { open_fragment(holder, ism, wrong, 0); }, TROV_404, "Missing trak");
}

// An I-frame playlist over one file of ffmpeg's three segments: each entry
// is the byte range of a key frame's packets.
TEST(backend_m3u8, i_frame_playlist_reads_the_tables_and_the_key_frame)
{
  REQUIRE_MEDIA();
  bytes_t all;
  for(char const* name : {"v_0.ts", "v_1.ts", "v_2.ts"})
  {
    bytes_t const part = read_bytes(m3u8_media_t::get().path(name));
    all.insert(all.end(), part.begin(), part.end());
  }
  write_bytes("all.ts", all);
  std::istringstream lines(run_command(
    "ffprobe -v error -select_streams v -show_entries packet=pts,pos,flags -of csv=p=0 '" +
    m3u8_media_t::get().path("all.ts") + "'"));
  // Position and end are byte offsets in all.ts. An end of 0 marks a key frame whose following
  // packet has not been read yet.
  struct key_t
  {
    uint64_t pts;
    uint64_t pos;
    uint64_t end;
  };
  std::vector<key_t> keys;
  std::string line;
  while(std::getline(lines, line))
  {
    if(line.empty())
      continue;
    std::istringstream fields(line);
    std::string pts, pos, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, pos, ',');
    std::getline(fields, flags, ',');
    // The range ends where the next video packet starts, whatever its kind, so this must run
    // before a new key is added. Audio packets lying between the two stay inside the range. The
    // final key needs a later packet to close it, which its 48-picture group supplies.
    if(!keys.empty() && keys.back().end == 0)
      keys.back().end = std::stoull(pos);
    if(flags.find('K') != std::string::npos)
      keys.push_back({std::stoull(pts), std::stoull(pos), 0});
  }
  ASSERT_EQ(keys.size(), 3u);
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-I-FRAMES-ONLY\n";
  // Each entry names the same file with its own length@offset. A key frame at 1000 whose next
  // packet is at 9000 would be written as 8000@1000.
  for(key_t const& key : keys)
    text += "#EXTINF:2,\n#EXT-X-BYTERANGE:" + std::to_string(key.end - key.pos) + "@" +
            std::to_string(key.pos) + "\nall.ts\n";
  write("iframes.m3u8", text + "#EXT-X-ENDLIST\n");

  prep_context_t holder(0);
  // The audio that the range holds is no track of an I-frame playlist.
  trov::ism_t ism = add_input(holder, "iframes.m3u8");
  ASSERT_EQ(ism.tracks_.size(), 1u);
  ASSERT_TRUE(trov::is_video(ism.tracks_[0].trak_));
  for(std::size_t k = 0; k != 3; ++k)
  {
    SCOPED_TRACE(k);
    opened_t const opened = open_fragment(holder, ism, ism.tracks_[0], k);
    std::vector<packet_t> const samples = samples_of(opened.table);
    // The range is the key frame alone, never the pictures after it.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples.front().pts, keys[k].pts);
    EXPECT_TRUE(samples.front().key);
  }
}

TEST(backend_m3u8, timespan_backend_reads_the_segment_of_the_start)
{
  REQUIRE_MEDIA();
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "ffmpeg_v.m3u8", "video");
  ASSERT_EQ(ism.tracks_.size(), 1u);
  trov::smil_switch_t const& record = ism.tracks_[0];
  // Unlike the fragment backends, this one takes only the playlist URL and the track, with no
  // manifest or output format. It is asked for a time span and not for a segment number.
  auto backend = trov::create_timespan_backend_m3u8(holder.context, record.src, record.trak_);
  std::vector<packet_t> const second = probe_packets("v_1.ts", "v");
  // Half a second into segment 1 (microseconds): from its key frame on.
  uint64_t const first = uint64_t(record.trak_.edts_.edits_[0].media_time_);
  // Converts 90 kHz ticks to microseconds, as 1000000 / 90000 is 100 / 9. With a first time of
  // 126000 this is 351000 * 100 / 9 = 3900000.
  uint64_t const begin = (first + 180000 + 45000) * 100 / 9;
  trov::sample_table_t const table =
    backend->samples_in_timespan(trov::time_span_t(begin, begin + 500000), 1000000);
  ASSERT_FALSE(table.fragment_samples_.empty());
  // The samples begin half a second before the requested time, at the segment's key frame, because
  // the pictures in between cannot be decoded without it.
  EXPECT_EQ(table.fragment_samples_.begin()->dts_, second.front().pts);
  EXPECT_TRUE(trov::is_sync_sample(*table.fragment_samples_.begin()));
}

} // namespace
} // namespace trov_test
