// Transport streams that ffmpeg makes, loaded as tracks: whole and with the
// damage that pushed or cut streams carry (media ahead of the program
// tables, a dropped frame, frames out of order, truncation).

#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using tables_t = std::vector<std::shared_ptr<trov::sample_table_t>>;

// The helpers below find a packet at its number times this size, so they rely on packets lying
// back to back from the first byte, without a search for the next start.
constexpr std::size_t packet_size = 188;
// ffmpeg's PIDs.
constexpr uint32_t pat_pid = 0;
constexpr uint32_t pmt_pid = 0x1000;
constexpr uint32_t video_pid = 0x100;

// The constructor is private and the base template is a friend, so instances come through the
// base. Each file is stored under a short name, which bytes() reads back from disk and the cases
// below refer to.
class ts_files_t : public trov_test::ffmpeg_media_t<ts_files_t>
{
public:
  bytes_t bytes(std::string const& name) const { return read_bytes(files_.path(name)); }

private:
  friend class trov_test::ffmpeg_media_t<ts_files_t>;

  ts_files_t()
  {
    // Without ffmpeg no file is added, so a test has to ask available() before it calls bytes().
    if(!have_program("ffmpeg"))
      return;
    std::string const video = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
    std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    std::string const ts = " -f mpegts";
    // A constant frame rate in the SPS gives the frame duration to check.
    std::string const x264 = "-c:v libx264 -x264-params force-cfr=1 -bf 2 ";
    // Two seconds at 25 frames per second are 50 frames, enough for the edits below that touch the
    // frames at index 10 and 11 and still need a later frame to mark the end.
    files_.add("h264_aac", video + audio + "-t 2 " + x264 + "-g 25 -c:a aac" + ts);
    files_.add("hevc_aac", video + audio + "-t 2 -c:v libx265 -x265-params "
                                           "log-level=none:keyint=25 -c:a aac" + ts);
    files_.add("mpeg2_mp2", video + audio + "-t 2 -c:v mpeg2video -c:a mp2" + ts);
    files_.add("ac3", audio + "-t 2 -c:a ac3" + ts);
    // At 30000/1001 frames per second a frame lasts 90000 * 1001 / 30000 = 3003 ticks, a whole
    // number, so the case can expect exactly that duration.
    files_.add("ntsc", "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -t 2 " + x264 +
                         "-g 30" + ts);
    // 95440 s is 3.7 s before the 33-bit clock wraps.
    files_.add("wrap", video + audio + "-t 6 -c:v libx264 -bf 2 -g 25 -c:a aac "
                                       "-output_ts_offset 95440" + ts);
    files_.make();
  }
};

// The PID has 13 bits: the low five of the second byte and all of the third. The mask drops the
// flags above them, so the bytes 0x41 0x00 give 0x100, the video PID, although the unit start flag
// is set.
uint32_t pid_of(bytes_t const& ts, std::size_t packet)
{
  return ((ts[packet * packet_size + 1] & 0x1fu) << 8) | ts[packet * packet_size + 2];
}

// The flag is set on the packet in which a new PES packet or table section begins; the packets
// that continue it have it clear.
bool unit_start(bytes_t const& ts, std::size_t packet)
{
  return (ts[packet * packet_size + 1] & 0x40) != 0;
}

// Copies the half-open range [first, last), counted in packets. Equal bounds give an empty result;
// last must not exceed the number of whole packets in the stream.
bytes_t packets(bytes_t const& ts, std::size_t first, std::size_t last)
{
  return bytes_t(ts.begin() + std::ptrdiff_t(first * packet_size),
                 ts.begin() + std::ptrdiff_t(last * packet_size));
}

// The packets of the video PES that starts at the n-th unit start:
// [first, last) in packets, other PIDs in between included.
std::pair<std::size_t, std::size_t> video_pes(bytes_t const& ts, int n)
{
  // The division leaves out a partial packet at the end of the stream.
  std::size_t const count = ts.size() / packet_size;
  std::vector<std::size_t> starts;
  for(std::size_t p = 0; p != count; ++p)
    if(pid_of(ts, p) == video_pid && unit_start(ts, p))
      starts.push_back(p);
  // The end of a PES is known only from the start of the next one, so n counts from zero and the
  // last video PES can't be asked for: at() then throws.
  return {starts.at(std::size_t(n)), starts.at(std::size_t(n) + 1)};
}

// The first PAT and PMT packets move behind the first 60 packets, as when a
// recording starts between the tables and the media.
bytes_t tables_late(bytes_t const& ts)
{
  // The stream must hold at least this many packets, since the loop copies them without a check.
  std::size_t const moved_to = 60;
  bytes_t head;
  bytes_t tables;
  for(std::size_t p = 0; p != moved_to; ++p)
  {
    bytes_t const packet = packets(ts, p, p + 1);
    // Tables and other packets each keep their own order; only their order relative to each other
    // changes. No packet is lost, so the result is as long as the input.
    bool const psi = pid_of(ts, p) == pat_pid || pid_of(ts, p) == pmt_pid;
    (psi ? tables : head).insert((psi ? tables : head).end(), packet.begin(), packet.end());
  }
  head.insert(head.end(), tables.begin(), tables.end());
  head.insert(head.end(), ts.begin() + std::ptrdiff_t(moved_to * packet_size), ts.end());
  return head;
}

// One video PES (the tenth frame in decode order) lost.
bytes_t frame_dropped(bytes_t const& ts)
{
  auto const pes = video_pes(ts, 10);
  bytes_t out = packets(ts, 0, pes.first);
  // Only the video packets of the range are left out. Audio or table packets in between are
  // copied, so the audio track must still match that of the unedited file. The packets that follow
  // are not renumbered.
  for(std::size_t p = pes.first; p != pes.second; ++p)
    if(pid_of(ts, p) != video_pid)
    {
      bytes_t const packet = packets(ts, p, p + 1);
      out.insert(out.end(), packet.begin(), packet.end());
    }
  bytes_t const rest = packets(ts, pes.second, ts.size() / packet_size);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The packets of frames 10 and 11 in decode order change places.
bytes_t frames_swapped(bytes_t const& ts)
{
  // The two ranges touch, since one PES ends where the next starts. Writing b before a therefore
  // needs no part in between, and packets of other PIDs move along with the range they lie in.
  auto const a = video_pes(ts, 10);
  auto const b = video_pes(ts, 11);
  bytes_t out = packets(ts, 0, a.first);
  for(auto const& range : {b, a})
  {
    bytes_t const part = packets(ts, range.first, range.second);
    out.insert(out.end(), part.begin(), part.end());
  }
  bytes_t const rest = packets(ts, b.second, ts.size() / packet_size);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// An empty vector writes an empty range, which is how the test of damaged input gets a chain
// without data.
trov::unique_buckets_ptr buckets_of(bytes_t const& bytes)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  writer.write_bytes(bytes.data(), bytes.data() + bytes.size());
  return buckets;
}

// The defaults ask for neither a type nor a PID; the tests that expect video and audio together
// load with them.
trov::ism_input_t filter(std::string const& track_type = "", uint32_t track_id = 0)
{
  trov::ism_input_t input{trov::smil_attributes_t(trov::url_t())};
  input.track_type_ = track_type;
  input.track_id_ = track_id;
  return input;
}

// Builds a new chain for each call, so the same bytes can be loaded repeatedly. The caller keeps
// the context and can look at what the load logged there.
tables_t load(prep_context_t& holder, bytes_t const& bytes,
              trov::ism_input_t const& input = filter())
{
  return trov::load_samples_ts(holder.context, buckets_of(bytes), input);
}

// Looks at the first sample entry only, and needs the track to have one.
std::string fourcc_of(trov::sample_table_t const& table)
{
  return trov::fourcc_to_string(
    table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->fourcc_);
}

// Every track: durations fill the time from first to last decode time, the
// average bitrate is the media's, and the first sample is a sync sample.
void expect_complete(trov::sample_table_t const& table)
{
  auto const& samples = table.fragment_samples_;
  ASSERT_FALSE(samples.empty());
  uint64_t sum = 0;
  for(auto const& s : samples)
    sum += s.duration_;
  auto const last = samples.end() - 1;
  // The durations must add up to the distance between the first and last decode time plus the last
  // sample's own duration, which has no following sample to be derived from.
  EXPECT_EQ(sum, last->dts_ + last->duration_ - samples.begin()->dts_);
  EXPECT_EQ(sum, samples.get_duration());
  EXPECT_GT(last->duration_, 0u);
  EXPECT_TRUE(trov::is_sync_sample(*samples.begin()));

  // The size is cut to whole kilobits first and the rate is then rounded up to whole kilobits per
  // second. With 100125 bytes over 180000 ticks of a 90000 timescale, 801 kbit in two seconds are
  // 400.5, which gives 401000.
  uint64_t const kbit = buckets_size(samples.data_.get()) * 8 / 1000;
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  uint64_t const rate = (kbit * timescale + sum - 1) / sum * 1000;
  // An MPEG-2 sequence header gives its own rate, which stays.
  if(trov::fourcc_to_string(table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->fourcc_) ==
     "mp4v")
    return;
  for(auto const& entry : table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
    EXPECT_EQ(entry->avg_bitrate_, rate);
}

// One file, an optional edit of its bytes and what the loaded tracks must look like. A null edit
// loads the file as ffmpeg made it.
struct media_case_t
{
  char const* file;
  std::function<bytes_t(bytes_t const&)> edit;
  // Becomes the suffix of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  char const* name;
  // One entry per expected track, in the order the loader returns them.
  std::vector<std::string> fourccs;
  /// Video frame duration in 90 kHz ticks; 0 to leave unchecked.
  uint32_t frame_duration;
  /// Samples of each track compared with the unedited file (-1: one fewer).
  int sample_difference;
};

class load_samples_ts_media : public testing::TestWithParam<media_case_t>
{
};

TEST_P(load_samples_ts_media, tracks_are_complete)
{
  if(!ts_files_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  media_case_t const& c = GetParam();
  bytes_t const original = ts_files_t::get().bytes(c.file);
  prep_context_t whole_holder{1};
  tables_t const whole = load(whole_holder, original);
  // The edited stream gets a context of its own, so the messages counted below come from this load
  // and not from the one it is compared with.
  prep_context_t holder{1};
  tables_t const tables = load(holder, c.edit ? c.edit(original) : original);

  ASSERT_EQ(tables.size(), c.fourccs.size());
  for(std::size_t i = 0; i != tables.size(); ++i)
  {
    trov::sample_table_t const& table = *tables[i];
    SCOPED_TRACE(fourcc_of(table));
    EXPECT_EQ(fourcc_of(table), c.fourccs[i]);
    expect_complete(table);
    bool const video = trov::is_video(table.trak_);
    // Only video may lose a sample. With 49 of 50 frames left and a difference of -1, 49 + 1
    // equals the 50 of the unedited file; audio counts must be equal.
    EXPECT_EQ(int(table.fragment_samples_.size()) - (video ? c.sample_difference : 0),
              int(whole[i]->fragment_samples_.size()));
    if(!video || c.frame_duration == 0)
      continue;
    // A lost frame leaves a hole that the frame before it fills, so that one lasts twice as long:
    // 7200 ticks instead of 3600. Other frames may be one tick longer than the nominal duration.
    int gaps = 0;
    for(auto const& s : table.fragment_samples_)
    {
      if(s.duration_ == 2 * c.frame_duration)
        ++gaps;
      else
      {
        EXPECT_TRUE(s.duration_ == c.frame_duration || s.duration_ == c.frame_duration + 1)
          << s.duration_;
      }
    }
    EXPECT_EQ(gaps, -c.sample_difference);
    // The text names the durations of a 25 Hz stream. The 3003-tick case has no gaps and expects
    // no such line.
    EXPECT_EQ(holder.count("Frame duration 7200 != 3600"), gaps);
  }
  if(c.sample_difference != 0)
  {
    // The track id in the message is the video PID, 0x100, written in decimal.
    EXPECT_NE(holder.line("Frame duration").find("track_id=256"), std::string::npos);
  }
}

// The wrap case runs through the same checks as an ordinary file: its durations stay at 3600 only
// if decode times go on rising where the clock starts again from zero.
INSTANTIATE_TEST_SUITE_P(
  ffmpeg, load_samples_ts_media,
  testing::Values(
    media_case_t{"h264_aac", nullptr, "h264_aac", {"avc1", "mp4a"}, 3600, 0},
    media_case_t{"hevc_aac", nullptr, "hevc_aac", {"hvc1", "mp4a"}, 0, 0},
    media_case_t{"mpeg2_mp2", nullptr, "mpeg2_mp2", {"mp4v", "mp4a"}, 0, 0},
    media_case_t{"ac3", nullptr, "ac3", {"ac-3"}, 0, 0},
    media_case_t{"ntsc", nullptr, "ntsc", {"avc1"}, 3003, 0},
    media_case_t{"wrap", nullptr, "wrap", {"avc1", "mp4a"}, 3600, 0},
    media_case_t{"h264_aac", tables_late, "tables_late", {"avc1", "mp4a"}, 3600, 0},
    media_case_t{"h264_aac", frame_dropped, "frame_dropped", {"avc1", "mp4a"}, 3600, -1}),
  [](testing::TestParamInfo<media_case_t> const& info) { return std::string(info.param.name); });

TEST(load_samples_ts, tables_late_keep_the_media_before_them)
{
  if(!ts_files_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  bytes_t const original = ts_files_t::get().bytes("h264_aac");
  prep_context_t holder{0};
  tables_t const whole = load(holder, original);
  tables_t const late = load(holder, tables_late(original));
  ASSERT_EQ(late.size(), whole.size());
  for(std::size_t i = 0; i != whole.size(); ++i)
  {
    auto const& a = whole[i]->fragment_samples_;
    auto const& b = late[i]->fragment_samples_;
    ASSERT_EQ(a.size(), b.size());
    // Dropping the media ahead of the tables would show here as a later first decode time, and as
    // fewer samples or bytes in the checks around it.
    EXPECT_EQ(a.begin()->dts_, b.begin()->dts_);
    EXPECT_EQ(buckets_size(a.data_.get()), buckets_size(b.data_.get()));
  }
}

TEST(load_samples_ts, filter_takes_type_and_pid)
{
  if(!ts_files_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  bytes_t const ts = ts_files_t::get().bytes("h264_aac");
  // PIDs 256 and 257 are the video and audio streams. Type and PID must both match: asking for
  // audio on the video PID gives no tracks, and no error either.
  struct
  {
    trov::ism_input_t input;
    std::vector<std::string> fourccs;
  } const cases[] = {{filter("audio"), {"mp4a"}},
                     {filter("video"), {"avc1"}},
                     {filter("", 257), {"mp4a"}},
                     {filter("", 256), {"avc1"}},
                     {filter("audio", 256), {}}};
  for(auto const& c : cases)
  {
    prep_context_t holder{0};
    tables_t const tables = load(holder, ts, c.input);
    std::vector<std::string> got;
    for(auto const& t : tables)
      got.push_back(fourcc_of(*t));
    EXPECT_EQ(got, c.fourccs) << c.input.track_type_ << " " << c.input.track_id_;
  }
}

TEST(load_samples_ts, damaged_input_is_unsupported_media)
{
  if(!ts_files_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  bytes_t const ts = ts_files_t::get().bytes("h264_aac");
  // As long as four whole packets, so it is the content and not the length that gets refused.
  std::string const text(4 * packet_size, 'x');
  struct
  {
    char const* name;
    bytes_t bytes;
    char const* message;
  } const cases[] = {
    {"empty", {}, "buckets_empty"},
    {"not a transport stream", bytes_t(text.begin(), text.end()), ""},
    {"truncated", bytes_t(ts.begin(), ts.end() - 100), "Unexpected EOF"},
    {"decode times backwards", frames_swapped(ts), "Invalid frame duration "},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    prep_context_t holder{0};
    // Each case has to end in the library's own exception. A load that returns is reported as a
    // failure, and an exception of another type isn't caught here and fails the test.
    try
    {
      load(holder, c.bytes);
      ADD_FAILURE() << "loaded";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

} // namespace
} // namespace trov_test
