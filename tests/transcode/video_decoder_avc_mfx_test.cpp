// The AVC decoder stage over the software runtime: frames that hash equal
// to ffmpeg's NV12 frames of x264 files (B-frames in avc1, avc3 with
// in-band parameter sets, a parameter-set change behind the same ids), with
// ffprobe's presentation times and the track's end time; a picture-size
// change mid-stream failing as unsupported media. Over a scripted runtime:
// the Annex B bytes fed for hand-built samples, the time stamps and their
// monotonic fixes, and every status road with its message.
#include "transcode/video_decoder_avc_mfx.h"

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "input/mp4_sample_source.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/avc_decode_test_util.h"
#include "transcode/mfx_fake_runtime.h"
#include "transcode/mfx_internal.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>

using namespace trov;
using namespace trov_test;
using trov::video::frame_source_ptr;
using trov::video::frame_source_t;
using trov::video::frame_t;

namespace {

// ---------------------------------------------------------------------------
// ffmpeg-made files

class decoder_media_t
{
public:
  // The files are made by the constructor at the first call and kept for the rest of the process,
  // so several tests share one round of encoding. A function-local static is built once, even when
  // calls race.
  static decoder_media_t& get()
  {
    static decoder_media_t media;
    return media;
  }

  bool available() const { return made_; }
  std::string path(std::string const& name) const { return dir_.file(name + ".mp4"); }

private:
  // Without both programs the constructor returns early and made_ stays false. The fixture asks
  // available() before it hands out a path, so in that case no test body should read a file from
  // dir_.
  decoder_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    std::string const x264 = " -pix_fmt yuv420p -c:v libx264 ";
    // Builds a shell command and runs nothing. The result is a bare H.264 elementary stream
    // without a container, which lets two of them be joined byte for byte.
    auto raw = [&](std::string const& name, std::string const& source, std::string const& options) {
      return ff + "-f lavfi -i " + source + x264 + options + " -f h264 '" + dir_.file(name) + "'";
    };
    // Two raw streams joined and stored as avc3: the second part's sets
    // keep the ids of the first.
    auto joined = [&](std::string const& name, std::string const& first, std::string const& second) {
      // The parts are encoded apart with different profiles, so their parameter sets differ. A
      // bare stream carries no container times, hence the -r 25 before the input of the last step.
      // That step copies the coded pictures without encoding them again, and -bf 0 keeps decode
      // order and display order the same.
      std::string const a = dir_.file(name + "-a.h264");
      std::string const b = dir_.file(name + "-b.h264");
      return "( " + raw(name + "-a.h264", first, "-bf 0 -g 5 -profile:v high") + " && " +
             raw(name + "-b.h264", second, "-bf 0 -g 5 -profile:v baseline -crf 30") +
             " && cat '" + a + "' '" + b + "' > '" + dir_.file(name + ".h264") + "' && " + ff +
             "-r 25 -i '" + dir_.file(name + ".h264") + "' -c copy -tag:v avc3 '" + path(name) +
             "' )";
    };
    // The sizes and options choose the roads. 318 is no multiple of 16, so "avc1" needs cropping,
    // and -bf 2 allows B-frames and with them composition offsets. repeat-headers=1 puts the
    // parameter sets in front of the key frames of "avc3". "change" keeps 320x180 across the join,
    // while "grow" goes from 160x96 to 320x180.
    std::vector<std::string> const commands = {
      ff + "-f lavfi -i testsrc2=size=318x180:rate=25 -t 2" + x264 + "-bf 2 -g 12 '" +
        path("avc1") + "'",
      ff + "-f lavfi -i testsrc=size=240x136:rate=30 -t 1" + x264 +
        "-bf 2 -g 10 -x264-params repeat-headers=1 -tag:v avc3 '" + path("avc3") + "'",
      joined("change", "testsrc=size=320x180:rate=25:duration=0.6",
             "testsrc2=size=320x180:rate=25:duration=0.6"),
      joined("grow", "testsrc=size=160x96:rate=25:duration=0.4",
             "testsrc2=size=320x180:rate=25:duration=0.4"),
      ff + "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1" + x264 + "'" + path("single") + "'",
    };
    // The encodes run side by side as background jobs of one shell. The parentheses keep the &&
    // chain of a joined file inside its own job, so its steps still run in order.
    std::string command;
    for(auto const& c : commands)
      command += "( " + c + " ) & ";
    // A plain wait returns 0 whatever the jobs returned, so the status of this command says
    // nothing about a single encode.
    run_command(command + "wait");
    // The bytes are dropped; what counts is that the files are read before made_ is set. An
    // exception here leaves the constructor, and the next get() would then start the construction
    // again.
    for(char const* name : {"avc1", "avc3", "change", "grow", "single"})
      read_bytes(path(name));
    made_ = true;
  }

  temp_dir_t dir_;
  bool made_ = false;
};

// The video track of a file as a sample source (stored times, no edit).
unique_sample_source_ptr file_source(std::string const& path)
{
  // No edit list is applied to the sample table, so times are the stored ones. The ffprobe and
  // ffmpeg calls they are compared with pass -ignore_editlist 1 for the same reason.
  return create_fragment_samples_source_from_sample_table(
    load_track(read_bytes(path), make_fourcc("vide")));
}

std::vector<std::string> probe_lines(std::string const& path, std::string const& entries)
{
  // csv=p=0 leaves out the section name, so a line holds just the values, in the form
  // "pts,dts,duration" for packets. Blank lines are dropped below, which lets callers parse a
  // returned line without testing for emptiness.
  std::istringstream in(run_command("ffprobe -v error -ignore_editlist 1 -select_streams v:0 "
                                    "-show_entries " + entries + " -of csv=p=0 '" + path + "'"));
  std::vector<std::string> lines;
  for(std::string line; std::getline(in, line);)
  {
    if(!line.empty())
      lines.push_back(line);
  }
  return lines;
}

// What ffprobe says the decoder must hand out: frame times in display
// order, the timescale, and the end (the last packet's end plus the first
// packet's composition offset).
struct probed_track_t
{
  std::vector<uint64_t> ptss;
  uint32_t timescale;
  uint64_t end;
};

// Asks ffprobe three times: decoded frames for the display-order times, the stream for its time
// base, and packets for the end. Output without a time base line makes at(0) throw rather than
// giving a timescale of 0.
probed_track_t probe_track(std::string const& path)
{
  probed_track_t track{};
  for(std::string const& line : probe_lines(path, "frame=pts"))
    track.ptss.push_back(std::stoull(line));
  std::string const time_base = probe_lines(path, "stream=time_base").at(0);
  // A time base is a fraction such as 1/12800; the digits behind the slash are the timescale, here
  // 12800.
  track.timescale = uint32_t(std::stoul(time_base.substr(time_base.find('/') + 1)));
  // pts, dts, duration per packet.
  std::vector<std::string> const packets = probe_lines(path, "packet=pts,dts,duration");
  // Returns field n of a comma-separated line, counted from 0, by reading n + 1 fields and keeping
  // the last. A field that is not a number makes stoll throw.
  auto field = [](std::string const& line, int n) {
    std::istringstream in(line);
    std::string value;
    for(int i = 0; i <= n; ++i)
      std::getline(in, value, ',');
    return std::stoll(value);
  };
  // Packets are listed in decode order, so front and back are the first and last stored samples.
  // With a first offset of 20 and a last packet at dts 80 lasting 40, the end is 80 + 40 + 20 =
  // 140.
  int64_t const first_offset = field(packets.front(), 0) - field(packets.front(), 1);
  track.end = uint64_t(field(packets.back(), 1) + field(packets.back(), 2) + first_offset);
  return track;
}

// Runs the decoder against real files on the software runtime. The check sits in SetUp so that it
// comes before the test body, and the first test to get here pays for the encoding of all five
// files.
class decoder_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!decoder_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  static std::string path(char const* name) { return decoder_media_t::get().path(name); }

  mfx_session_ptr software_session()
  {
    // The session keeps a pointer to the context in holder, which therefore has to outlive it. The
    // decoders are locals of the test bodies and are gone before the fixture's members. No API
    // table is passed, unlike in scripted_runtime_t::session().
    return std::make_shared<mfx_session_impl_t>(&holder.context, 1);
  }

  prep_context_t holder{log_level_debug};
};

// Compares the decoder with two independent witnesses: ffmpeg for the picture bytes and ffprobe
// for the times. holder lives through all three files, so the counts after the loop are sums.
TEST_F(decoder_test, frames_hash_equal_to_ffmpeg_with_ffprobe_times)
{
  for(char const* name : {"avc1", "avc3", "change"})
  {
    SCOPED_TRACE(name);
    frame_source_ptr decoder = video::create_mfx_avc1_decoder(software_session(), file_source(path(name)));
    frame_t end;
    std::vector<frame_t> const frames = drain(*decoder, &end);
    // The option keeps ffmpeg from dropping or shifting frames because of an edit list, which
    // would break the pairing by index below.
    std::vector<frame_hash_t> const want = ffmpeg_nv12_hashes(path(name), "-ignore_editlist 1");
    probed_track_t const track = probe_track(path(name));
    // These two are ASSERTs because the loop uses one index for all three lists; a shorter list
    // would be read past its end.
    ASSERT_EQ(frames.size(), want.size());
    ASSERT_EQ(frames.size(), track.ptss.size());
    for(std::size_t i = 0; i != frames.size(); ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(md5_of(frames[i].data_), want[i].md5);
      EXPECT_EQ(frames[i].data_.size(), want[i].size);
      EXPECT_EQ(frames[i].pts_, track.ptss[i]);
      EXPECT_EQ(frames[i].timescale_, track.timescale);
      // Decoded frames do not carry the key frame mark of the sample they came from, not even the
      // first one.
      EXPECT_FALSE(frames[i].keyframe_);
    }
    EXPECT_TRUE(end.empty());
    // The end of the track is told by an empty frame that still carries a time and a timescale.
    // This is the time at which the last picture stops showing, not another picture time.
    EXPECT_EQ(end.pts_, track.end);
    EXPECT_EQ(end.timescale_, track.timescale);
    // Times were never out of order.
    EXPECT_EQ(holder.count("video_decoder_avc_mfx: output frame pts out of order"), 0);
  }
  // These lines are looked for in a log kept at debug level, which is why this fixture's holder is
  // built with log_level_debug. The flush count of 3 means one drain for each of the three files.
  EXPECT_GT(holder.count("video_decoder_avc_mfx: in ["), 0);
  EXPECT_GT(holder.count("video_decoder_avc_mfx: out ["), 0);
  EXPECT_EQ(holder.count("video_decoder_avc_mfx: flush ["), 3);
}

// Macroblocks are 16 x 16, so the coded picture is 320 x 192 (20 by 12 macroblocks). The frame
// must report the 318 x 180 left after cropping, otherwise padding would show at the right and
// bottom.
TEST_F(decoder_test, frame_size_is_the_cropped_picture)
{
  frame_source_ptr decoder = video::create_mfx_avc1_decoder(software_session(), file_source(path("avc1")));
  frame_t const frame = (*decoder)();
  EXPECT_EQ(frame.width_, 318u);
  EXPECT_EQ(frame.height_, 180u);
}

// With one sample the first packet is also the last, so the expected end comes down to its pts
// plus its duration. The drain at the end of the input has to deliver the picture if the decoder
// held it back.
TEST_F(decoder_test, a_single_sample_track_gives_one_frame_and_its_end)
{
  frame_source_ptr decoder = video::create_mfx_avc1_decoder(software_session(), file_source(path("single")));
  frame_t end;
  std::vector<frame_t> const frames = drain(*decoder, &end);
  probed_track_t const track = probe_track(path("single"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(md5_of(frames[0].data_), ffmpeg_nv12_hashes(path("single")).at(0).md5);
  EXPECT_EQ(end.pts_, track.end);
}

// The change is met while frames are being pulled, so creating the decoder and reading the first
// part must still work.
TEST_F(decoder_test, a_larger_picture_mid_stream_fails_as_unsupported_media)
{
  frame_source_ptr decoder = video::create_mfx_avc1_decoder(software_session(), file_source(path("grow")));
  // Declared outside the lambda because the failure leaves the loop by an exception, and the count
  // has to survive that.
  std::size_t decoded = 0;
  expect_failure(
    [&] {
      for(frame_t frame = (*decoder)(); !frame.empty(); frame = (*decoder)())
        ++decoded;
    },
    TROV_415, "video_decoder_avc_mfx: failed to decode frame: incompatible video parameters (error)");
  // The first part decoded: 0.4 s at 25 fps.
  EXPECT_EQ(decoded, 10u);
}

// ---------------------------------------------------------------------------
// Hand-built tracks over a scripted runtime

std::vector<uint8_t> const start4 = {0, 0, 0, 1};
// The expected streams use both lengths: the four-byte code goes before an inserted SPS or PPS,
// the three-byte code before a NAL unit taken from the sample. The tests compare whole byte
// strings, so swapping them shows up as a difference.
std::vector<uint8_t> const start3 = {0, 0, 1};

// Sets the few fields the tests need; the picture size stays at its default, as the scripted
// DecodeHeader reports 16 x 16 without looking at the bitstream. Profile 100 is High and 66 is
// Baseline, which gives two sets that differ in bytes under the same id.
avc::sps_t make_sps(uint8_t profile)
{
  avc::sps_t sps;
  sps.profile_idc_ = profile;
  sps.level_idc_ = 30;
  sps.frame_mbs_only_flag_ = 1;
  return sps;
}

// The cabac flag exists to make a second PPS that differs in content while its id stays the same,
// as a changed set in the stream would.
avc::pps_t make_pps(uint8_t id, bool cabac = false)
{
  avc::pps_t pps;
  pps.pic_parameter_set_id_ = id;
  pps.entropy_coding_mode_flag_ = cabac;
  return pps;
}

using nal_units_t = std::vector<std::vector<uint8_t>>;

// IDR slices whose header names PPS 0 or 1 (first_mb_in_slice 0,
// slice_type 7), a non-IDR slice, SEI, a delimiter and filler data.
std::vector<uint8_t> const idr_pps0 = {0x65, 0x88, 0xc0, 0x11};
// The PPS id is the third Exp-Golomb number of the slice header and starts the third byte. 0xc0
// begins with the bit 1, which codes 0; 0x50 begins with 010, which codes 1.
std::vector<uint8_t> const idr_pps1 = {0x65, 0x88, 0x50, 0x22};
// The low five bits of the first byte are the NAL unit type: 0x41 gives 1, a non-IDR slice, where
// the 0x65 above gives 5, an IDR slice.
std::vector<uint8_t> const slice = {0x41, 0x9a, 0x33};
std::vector<uint8_t> const sei = {0x06, 0x05, 0x01, 0x80};
std::vector<uint8_t> const aud = {0x09, 0xf0};
std::vector<uint8_t> const filler = {0x0c, 0xff, 0xff, 0x80};

// The tests fill this by position, as in {{idr_pps0}, true, 1, 20, 40} for units, sync,
// description, cto and duration. A new field belongs at the end, or the existing lists change
// their meaning.
struct built_sample_t
{
  nal_units_t units;
  bool sync = true;
  uint32_t description = 1;
  int32_t cto = 0;
  uint32_t duration = 10;
};

// Makes an entry whose avcC holds the given sets. The sets may be empty, which one test uses to
// leave out the PPS that the slice names.
std::shared_ptr<video_sample_entry_t> avc_entry(uint32_t code, std::vector<avc::sps_t> sps,
                                                std::vector<avc::pps_t> pps)
{
  auto entry = std::make_shared<video_sample_entry_t>(code);
  entry->width_ = 16;
  entry->height_ = 16;
  entry->avcC_ = std::make_unique<avc::avcC_t>();
  // Has to agree with the four length bytes that built_source() writes before a unit; otherwise
  // the sample would be split at the wrong places.
  entry->avcC_->nal_unit_length_ = 4;
  entry->avcC_->sps_ = std::move(sps);
  entry->avcC_->pps_ = std::move(pps);
  return entry;
}

// Packs the samples into a single fragment whose first decode time is base; later decode times
// follow from adding up the durations. The timescale of 1000 makes a tick one millisecond. An
// empty list gives a source without samples, which is the input of the "no sample" row.
unique_sample_source_ptr built_source(std::vector<built_sample_t> const& samples,
                                      std::vector<std::shared_ptr<sample_entry_t>> entries,
                                      uint64_t base = 0)
{
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_ = std::move(entries);
  std::vector<uint8_t> bytes;
  fragment_samples_t::samples_t records;
  for(built_sample_t const& s : samples)
  {
    sample_t record;
    // The payloads of all samples lie one after another in bytes, and a record stores just its
    // size. The size is the growth since this point, length fields included: one idr_pps0 unit
    // gives 4 + 4 = 8.
    std::size_t const before = bytes.size();
    for(auto const& unit : s.units)
    {
      uint32_t const n = uint32_t(unit.size());
      // The length is written big-endian as MP4 stores it, so a unit of 4 bytes gets 0, 0, 0, 4 in
      // front.
      bytes.insert(bytes.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    record.size_ = uint32_t(bytes.size() - before);
    record.duration_ = s.duration;
    record.cto_ = s.cto;
    record.sample_description_index_ = s.description;
    record.flags_ = s.sync ? 0 : sample_non_sync_flag;
    records.push_back(record);
  }
  unique_buckets_ptr data = buckets_create();
  if(!bytes.empty())
    buckets_insert_tail(data.get(), bucket_heap_create(bytes.data(), bytes.size()));
  fragment_samples_t fragment(base, std::move(records), std::move(data), buckets_create());
  return create_fragment_samples_source(std::move(trak), std::move(fragment));
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
  std::vector<uint8_t> out;
  for(auto const& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One DecodeFrameAsync call as the runtime saw it.
struct seen_call_t
{
  // True for a call with a null bitstream, which is how the decoder is asked to drain. The other
  // fields are then empty or zero and mean nothing.
  bool flush;
  std::vector<uint8_t> bytes;
  mfxU64 time_stamp;
  mfxI64 decode_time_stamp;
  mfxU16 data_flag;
};

// A runtime that accepts any 16 x 16 stream, takes every byte it is given
// and hands out a picture for each time stamp queued in `pictures` (one a
// call; the rest when drained). Other entries go on to the software
// runtime. Tests replace single scripts to take other roads.
class scripted_runtime_t
{
public:
  // Installs answers for the entries used to set up, run and close a decoder. The last script
  // captures this, so the object must stay where it was built; copying or moving it would leave
  // the script pointing at the old one.
  scripted_runtime_t()
  {
    fake.script<&mfx_api_t::MFXVideoDECODE_DecodeHeader>(
      [](mfxSession, mfxBitstream*, mfxVideoParam* par) -> std::optional<mfxStatus> {
        mfxFrameInfo& info = par->mfx.FrameInfo;
        info.FourCC = MFX_FOURCC_NV12;
        info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
        info.Width = info.Height = info.CropW = info.CropH = 16;
        return MFX_ERR_NONE;
      });
    // The second argument is the number of calls that get this status. 1000 is far above what a
    // test here makes, so it stands for a lasting answer.
    fake.answer<&mfx_api_t::MFXVideoDECODE_Query>(MFX_ERR_NONE, 1000);
    fake.script<&mfx_api_t::MFXVideoDECODE_QueryIOSurf>(
      [](mfxSession, mfxVideoParam* par, mfxFrameAllocRequest* request) -> std::optional<mfxStatus> {
        *request = mfxFrameAllocRequest{};
        // Hands back the frame description that the DecodeHeader script put into the parameters.
        // One suggested surface keeps the pool small: together with an AsyncDepth of 1 the decoder
        // has two, which the locked-surface test counts on.
        request->Info = par->mfx.FrameInfo;
        request->NumFrameMin = request->NumFrameSuggested = 1;
        return MFX_ERR_NONE;
      });
    fake.answer<&mfx_api_t::MFXVideoDECODE_Init>(MFX_ERR_NONE, 1000);
    fake.answer<&mfx_api_t::MFXVideoDECODE_Close>(MFX_ERR_NONE, 1000);
    fake.script<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(
      [this](mfxSession, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
             mfxSyncPoint* sync) -> std::optional<mfxStatus> {
        return decode(bs, work, out, sync);
      });
  }

  mfx_session_ptr session(mp4_process_context_t& context)
  {
    return std::make_shared<mfx_session_impl_t>(&context, 1, fake.api());
  }

  // Works in a fixed order: a forced status first, then recording and taking the input, then the
  // picture. A forced status therefore leaves no trace in calls and takes no bytes, though the
  // fake's own counter still sees the call.
  mfxStatus decode(mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
                   mfxSyncPoint* sync)
  {
    if(answer_for)
    {
      // The counter moves on for every call made while answer_for is set, also for those that get
      // nullopt and go on below.
      if(std::optional<mfxStatus> const status = answer_for(answered++))
        return *status;
    }
    if(bs != nullptr)
    {
      // The bytes are copied before the bitstream is marked as taken, as its buffer belongs to the
      // decoder and may be reused for the next sample.
      calls.push_back({false, std::vector<uint8_t>(bs->Data + bs->DataOffset,
                                                   bs->Data + bs->DataOffset + bs->DataLength),
                       bs->TimeStamp, bs->DecodeTimeStamp, bs->DataFlag});
      if(consume)
      {
        // Moving the offset to the end of the data and clearing the length is how a runtime
        // reports that it took everything. With consume off, both stay and the decoder has to keep
        // the bytes.
        bs->DataOffset += bs->DataLength;
        bs->DataLength = 0;
      }
    }
    else
      calls.push_back({true, {}, 0, 0, 0});
    // A call without new bytes gets no picture, as from a decoder that
    // hands out one picture per access unit.
    bool const brought_bytes = bs != nullptr && !calls.back().bytes.empty();
    // calls already includes the current call, so hold_back = 3 withholds pictures from the first
    // three. A drain call skips both tests of the bitstream and gets a picture as long as one is
    // queued.
    if(pictures.empty() || (bs != nullptr && (!brought_bytes || calls.size() <= hold_back)))
      return MFX_ERR_MORE_DATA;
    // The stamp comes from the queue, not from the sample just fed, so a test can hand out
    // repeated or falling times. The flag marks the time as one that came from the input, which
    // the decoder insists on. The picture bytes are left as they are.
    work->Data.TimeStamp = pictures.front();
    work->Data.DataFlag = MFX_FRAMEDATA_ORIGINAL_TIMESTAMP;
    work->Info.CropW = work->Info.CropH = 16;
    // Removed as it is handed out, so an empty queue makes the next drain call answer
    // MFX_ERR_MORE_DATA and ends the drain.
    pictures.pop_front();
    *out = work;
    *sync = mfx_soft::done_sync_point();
    return MFX_ERR_NONE;
  }

  mfx_fake_runtime_t fake;
  std::vector<seen_call_t> calls;
  // Times relative to the first decode time of the track, as the decoder passes them in. With a
  // base of 100 a queued 10 comes out as 110.
  std::deque<mfxU64> pictures;
  // Calls with a bitstream that hand out nothing yet (a reordering delay).
  std::size_t hold_back = 0;
  bool consume = true;
  // A status for the n-th call (from 0) that answers it before anything
  // is taken or handed out; nullopt lets the call go on.
  std::function<std::optional<mfxStatus>(std::size_t)> answer_for;
  std::size_t answered = 0;
};

// Answers `status` to the calls [first, first + count).
std::function<std::optional<mfxStatus>(std::size_t)> answer_calls(mfxStatus status,
                                                                  std::size_t count,
                                                                  std::size_t first = 0)
{
  // Testing n >= first before the subtraction keeps the unsigned difference from wrapping. With
  // count 3 and first 1, calls 1, 2 and 3 get the status while 0 and 4 go on as usual. The values
  // are captured by copy, so the function may outlive the arguments.
  return [=](std::size_t n) -> std::optional<mfxStatus> {
    if(n >= first && n - first < count)
      return status;
    return std::nullopt;
  };
}

// Joins built samples, a scripted runtime and a decoder. Calls of the decoder end up in runtime,
// which records them, so runtime has to outlive the decoder; as a fixture member it outlives the
// locals of a test body.
class scripted_decoder_test : public ::testing::Test
{
protected:
  frame_source_ptr decoder(std::vector<built_sample_t> const& samples,
                           std::vector<std::shared_ptr<sample_entry_t>> entries,
                           uint64_t base = 0)
  {
    return video::create_mfx_avc1_decoder(runtime.session(holder.context),
                                          built_source(samples, std::move(entries), base));
  }

  // The bytes of every call that had a bitstream.
  std::vector<std::vector<uint8_t>> fed() const
  {
    // Drain calls are left out, but a call with an empty bitstream stays in as an empty entry.
    // That keeps the list in step with the samples fed.
    std::vector<std::vector<uint8_t>> out;
    for(auto const& c : runtime.calls)
    {
      if(!c.flush)
        out.push_back(c.bytes);
    }
    return out;
  }

  prep_context_t holder{log_level_info};
  scripted_runtime_t runtime;
};

std::vector<uint8_t> sps_unit(avc::sps_t const& sps) { return avc::write_sps(sps); }
std::vector<uint8_t> pps_unit(avc::pps_t const& pps, avc::sps_t const& sps)
{
  return avc::write_pps(pps, sps);
}

// Checks the exact bytes handed over for a sample. No pictures are queued in any row, so a single
// pull makes the decoder feed the whole track, drain it and return the empty end frame.
TEST_F(scripted_decoder_test, parameter_sets_are_inserted_when_they_change_and_nothing_else_passes)
{
  avc::sps_t const high = make_sps(100);
  avc::sps_t const base = make_sps(66);
  std::vector<uint8_t> const sps_h = sps_unit(high);
  std::vector<uint8_t> const sps_b = sps_unit(base);
  std::vector<uint8_t> const pps0 = pps_unit(make_pps(0), high);
  std::vector<uint8_t> const pps0_cabac = pps_unit(make_pps(0, true), base);
  std::vector<uint8_t> const pps1 = pps_unit(make_pps(1), high);
  auto sets = [&](std::vector<uint8_t> const& sps, std::vector<uint8_t> const& pps) {
    return join({start4, sps, start4, pps});
  };
  auto nal = [&](std::vector<uint8_t> const& unit) { return join({start3, unit}); };

  struct row_t
  {
    char const* name;
    uint32_t code;
    std::vector<built_sample_t> samples;
    std::vector<std::vector<uint8_t>> fed;
  };
  // A row expects one entry in fed for each sample. Naming another PPS inserts the SPS again along
  // with it, even though that SPS is unchanged. A sample of just a delimiter and filler still
  // makes a call, with no bytes left in it.
  std::vector<row_t> const rows = {
    {"avc3: in-band sets stripped, inserted once", fourcc::avc3,
     {{{aud, sps_h, pps0, sei, idr_pps0}}, {{aud, slice}, false}, {{sps_h, pps0, idr_pps0}}},
     {join({sets(sps_h, pps0), nal(sei), nal(idr_pps0)}), nal(slice), nal(idr_pps0)}},
    {"avc1: sets from the entry through the IDR slice's PPS id", fourcc::avc1,
     {{{idr_pps0}}, {{slice}, false}, {{idr_pps0}}},
     {join({sets(sps_h, pps0), nal(idr_pps0)}), nal(slice), nal(idr_pps0)}},
    {"avc1: the slice names the entry's second PPS", fourcc::avc1,
     {{{idr_pps1}}, {{idr_pps0}}},
     {join({sets(sps_h, pps1), nal(idr_pps1)}), join({sets(sps_h, pps0), nal(idr_pps0)})}},
    {"an SPS without PPS or IDR slice is dropped", fourcc::avc3,
     {{{sps_h, pps0, idr_pps0}}, {{sps_b, slice}, false}},
     {join({sets(sps_h, pps0), nal(idr_pps0)}), nal(slice)}},
    {"new sets behind the same ids are inserted again", fourcc::avc3,
     {{{sps_h, pps0, idr_pps0}}, {{sps_b, pps0_cabac, idr_pps0}}},
     {join({sets(sps_h, pps0), nal(idr_pps0)}), join({sets(sps_b, pps0_cabac), nal(idr_pps0)})}},
    {"delimiters and filler never reach the decoder", fourcc::avc3,
     {{{aud, sps_h, pps0, idr_pps0, filler}}, {{aud, filler}, false}, {{aud, sei, slice, filler}, false}},
     {join({sets(sps_h, pps0), nal(idr_pps0)}), {}, join({nal(sei), nal(slice)})}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The rows share one runtime, so calls recorded for the previous row have to go first.
    runtime.calls.clear();
    // The avc3 rows get the same entry as the avc1 rows. It contains neither sps_b nor pps0_cabac,
    // so in the row with changed sets the expected bytes can come just from the stream itself.
    auto entry = avc_entry(row.code, {high}, {make_pps(0), make_pps(1)});
    frame_source_ptr source = decoder(row.samples, {entry});
    frame_t const end = (*source)();
    EXPECT_TRUE(end.empty());
    EXPECT_EQ(fed(), row.fed);
    ASSERT_FALSE(runtime.calls.empty());
    EXPECT_TRUE(runtime.calls.back().flush);
  }
}

// The runtime sees times counted from the first decode time, while the log and the end frame use
// absolute ones. The base of 5000 keeps the two apart: sample 1 has dts 5040 and cto -10, so pts
// 5030 is passed on as 30.
TEST_F(scripted_decoder_test, input_times_are_relative_to_the_start_and_flags_mark_the_last_sample)
{
  // The "in" and "flush" lines are debug output, and this fixture's holder starts at info level.
  holder.context.log_level_ = log_level_debug;
  auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
  frame_source_ptr source =
    decoder({{{idr_pps0}, true, 1, 20, 40}, {{slice}, false, 1, -10, 40}, {{slice}, false, 1, 0, 40}},
            {entry}, 5000);
  frame_t const end = (*source)();
  // Three samples and one drain call. Being an ASSERT, it also guards the indexing of calls below.
  ASSERT_EQ(runtime.calls.size(), 4u);
  EXPECT_EQ(runtime.calls[0].decode_time_stamp, 0);
  EXPECT_EQ(runtime.calls[0].time_stamp, 20u);
  EXPECT_EQ(runtime.calls[1].decode_time_stamp, 40);
  EXPECT_EQ(runtime.calls[1].time_stamp, 30u);
  EXPECT_EQ(runtime.calls[2].time_stamp, 80u);
  EXPECT_EQ(runtime.calls[0].data_flag, MFX_BITSTREAM_COMPLETE_FRAME);
  EXPECT_EQ(runtime.calls[2].data_flag, MFX_BITSTREAM_COMPLETE_FRAME | MFX_BITSTREAM_EOS);
  // The end: start + the three durations + the first offset.
  EXPECT_EQ(end.pts_, 5000u + 120 + 20);
  EXPECT_EQ(end.timescale_, 1000u);
  EXPECT_EQ(holder.line("video_decoder_avc_mfx: in [0]"),
            "video_decoder_avc_mfx: in [0] dts=5000 (0) pts=5020 (20)");
  EXPECT_EQ(holder.line("video_decoder_avc_mfx: in [1]"),
            "video_decoder_avc_mfx: in [1] dts=5040 (40) pts=5030 (30)");
  // With a composition offset of 0 the pts equals the dts and the line leaves it out.
  EXPECT_EQ(holder.line("video_decoder_avc_mfx: in [2]"), "video_decoder_avc_mfx: in [2] dts=5080 (80)");
  EXPECT_EQ(holder.line("video_decoder_avc_mfx: flush"), "video_decoder_avc_mfx: flush [0] pts=5140");
}

// Output times must rise strictly. With a base of 100 the queue means 110, 110, 105 and 130: the
// second becomes 111, the third is moved to 112 behind it, and 130 is already late enough. That
// makes two warnings.
TEST_F(scripted_decoder_test, output_times_are_moved_behind_the_last_one_with_a_warning)
{
  auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
  runtime.pictures = {10, 10, 5, 30};
  frame_source_ptr source =
    decoder({{{idr_pps0}}, {{slice}, false}, {{slice}, false}, {{slice}, false}}, {entry}, 100);
  frame_t end;
  std::vector<frame_t> const frames = drain(*source, &end);
  // 4 samples of 10 end at 140: after the last frame (130), so unchanged.
  EXPECT_EQ(ptss_of(frames), (std::vector<uint64_t>{110, 111, 112, 130}));
  EXPECT_EQ(end.pts_, 140u);
  EXPECT_EQ(holder.line("video_decoder_avc_mfx: output frame pts out of order"),
            "video_decoder_avc_mfx: output frame pts out of order: mapping 110 to 111");
  EXPECT_EQ(holder.count("video_decoder_avc_mfx: output frame pts out of order"), 2);

  // An end before the last frame moves too.
  scripted_runtime_t late;
  // The single sample ends at tick 10, but its picture claims 500. The end frame is then set one
  // tick behind the picture, at 501, so that the last frame keeps a positive duration.
  late.pictures = {500};
  frame_source_ptr second = video::create_mfx_avc1_decoder(late.session(holder.context),
                                                           built_source({{{idr_pps0}}}, {entry}));
  EXPECT_EQ((*second)().pts_, 500u);
  EXPECT_EQ((*second)().pts_, 501u);
}

TEST_F(scripted_decoder_test, pictures_held_back_come_out_when_drained)
{
  auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
  runtime.pictures = {0, 10, 20};
  // Equal to the number of samples, so no picture can come out while input is still being fed.
  runtime.hold_back = 3;
  frame_source_ptr source = decoder({{{idr_pps0}}, {{slice}, false}, {{slice}, false}}, {entry});
  std::vector<frame_t> const frames = drain(*source);
  EXPECT_EQ(ptss_of(frames), (std::vector<uint64_t>{0, 10, 20}));
  // Three calls with samples, then drain calls until the runtime has none.
  ASSERT_EQ(runtime.calls.size(), 7u);
  EXPECT_FALSE(runtime.calls[2].flush);
  EXPECT_TRUE(runtime.calls[3].flush);
}

// A runtime may take less than it is given. The bytes left must stay in front of the new ones,
// since dropping or reordering them would damage the stream.
TEST_F(scripted_decoder_test, unconsumed_bytes_stay_and_the_next_sample_goes_behind_them)
{
  auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
  runtime.consume = false;
  frame_source_ptr source = decoder({{{idr_pps0}}, {{slice}, false}}, {entry});
  EXPECT_TRUE((*source)().empty());
  std::vector<std::vector<uint8_t>> const seen = fed();
  ASSERT_EQ(seen.size(), 2u);
  // The bitstream grew to hold both samples; at the end of the input the
  // bytes left are given up and the decoder drained.
  EXPECT_EQ(seen[1], join({seen[0], start3, slice}));
  EXPECT_TRUE(runtime.calls.back().flush);
}

// Both entries hold the same SPS but different PPS ids, and the slices name the matching one. Four
// samples split evenly over the two descriptions, hence two decoded samples counted for each.
TEST_F(scripted_decoder_test, description_index_switches_are_logged)
{
  avc::sps_t const high = make_sps(100);
  std::vector<std::shared_ptr<sample_entry_t>> entries = {
    avc_entry(fourcc::avc1, {high}, {make_pps(0)}), avc_entry(fourcc::avc1, {high}, {make_pps(1)})};
  frame_source_ptr source =
    decoder({{{idr_pps0}}, {{slice}, false}, {{idr_pps1}, true, 2}, {{slice}, false, 2}}, entries);
  EXPECT_TRUE((*source)().empty());
  EXPECT_EQ(holder.count("video_decoder_avc_mfx: switching to sample description index 1: "), 1);
  EXPECT_EQ(holder.count("video_decoder_avc_mfx: switching to sample description index 2: "), 1);
  std::string const switched =
    holder.line("video_decoder_avc_mfx: switching to sample description index 2: ");
  // The values logged are those of the avcC record, which avc_entry() leaves at their defaults.
  // They are not read from the SPS, whose profile here is 100.
  EXPECT_TRUE(ends_with(switched, " avc profile=0 compatibility=0 level=0")) << switched;
  EXPECT_EQ(holder.line("video_decoder_avc_mfx: decoded "),
            "video_decoder_avc_mfx: decoded 2 samples with description index 1");
  EXPECT_EQ(holder.count("video_decoder_avc_mfx: decoded 2 samples with description index 2"), 1);
}

// Separates two kinds of failure: TROV_500 for a source that breaks the decoder's preconditions,
// TROV_415 for media it cannot take.
TEST_F(scripted_decoder_test, bad_inputs_fail_with_their_checks)
{
  avc::sps_t const high = make_sps(100);
  auto avc1 = avc_entry(fourcc::avc1, {high}, {make_pps(0)});
  auto no_pps = avc_entry(fourcc::avc1, {high}, {});
  auto hevc = std::make_shared<video_sample_entry_t>(fourcc::hvc1);
  hevc->hvcC_ = std::make_unique<hvc::hvcC_t>();
  struct row_t
  {
    char const* name;
    std::vector<built_sample_t> samples;
    std::shared_ptr<sample_entry_t> entry;
    trov_result code;
    std::string text;
  };
  // The negative time comes from cto -1 on a first sample at decode time 0, which puts its pts one
  // tick before the start. In the last row the slice names PPS 0, but the entry has none.
  std::vector<row_t> const rows = {
    {"no sample", {}, avc1, TROV_500, "!sample_stream_.at_end()"},
    {"first sample not sync", {{{slice}, false}}, avc1, TROV_500,
     "sample_stream_.current_sample().is_sync()"},
    {"time before the start", {{{idr_pps0}, true, 1, -1}}, avc1, TROV_415, "pts >= decode_offset_"},
    {"not AVC", {{{idr_pps0}}}, hevc, TROV_415, "fourcc == fourcc::avc1 || fourcc == fourcc::avc3"},
    {"PPS missing from the entry", {{{idr_pps0}}}, no_pps, TROV_415, "Missing PPS id=0"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    expect_failure_containing(
      [&] {
        // Creation and the first pull are both inside the lambda, so the row holds whichever of
        // the two makes the check.
        frame_source_ptr source = decoder(row.samples, {row.entry});
        (*source)();
      },
      row.code, row.text);
  }
}

// ---------------------------------------------------------------------------
// Status roads

class status_road_test : public scripted_decoder_test
{
protected:
  // Three samples, three pictures.
  frame_source_ptr three_pictures()
  {
    // The queue is filled anew here, so a test can call this twice on the same runtime and get
    // three pictures both times.
    runtime.pictures = {0, 10, 20};
    auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
    return decoder({{{idr_pps0}}, {{slice}, false}, {{slice}, false}}, {entry});
  }

  void expect_three_pictures(frame_source_t& source)
  {
    EXPECT_EQ(ptss_of(drain(source)), (std::vector<uint64_t>{0, 10, 20}));
  }
};

// Lets one step at a time answer with a status and checks how it is reported. The same kind of
// status can be judged differently by step: a warning from DecodeHeader fails, while one from Init
// passes in the next test.
TEST_F(status_road_test, setup_statuses_fail_with_the_step_message)
{
  struct row_t
  {
    char const* name;
    std::function<void(scripted_runtime_t&)> install;
    trov_result code;
    std::string text;
  };
  // Media the decoder cannot handle gives TROV_415, trouble with the device or the runtime
  // TROV_500. The wait is tried ten times at most, so ten "in execution" answers fail where nine
  // would not.
  std::vector<row_t> const rows = {
    {"no header yet",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoDECODE_DecodeHeader>(MFX_ERR_MORE_DATA); },
     TROV_415, "video_decoder_avc_mfx: Can't decode AVC1 header: expect more data at input"},
    {"header warning fails the strict check",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoDECODE_DecodeHeader>(MFX_WRN_PARTIAL_ACCELERATION); },
     TROV_500, "video_decoder_avc_mfx: Can't decode AVC1 header: partial hardware acceleration (warning)"},
    {"query corrects",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoDECODE_Query>(MFX_WRN_INCOMPATIBLE_VIDEO_PARAM); },
     TROV_415,
     "video_decoder_avc_mfx: Can't validate decoding parameters: incompatible video parameters (warning)"},
    {"query device failure",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoDECODE_Query>(MFX_ERR_DEVICE_FAILED); },
     TROV_500, "video_decoder_avc_mfx: Can't validate decoding parameters: device operation failure"},
    {"surfaces",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoDECODE_QueryIOSurf>(MFX_WRN_VALUE_NOT_CHANGED); },
     TROV_500,
     "video_decoder_avc_mfx: Can't query I/O surfaces for decoding: the value is saturated based on its "
     "valid range (warning)"},
    {"init",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoDECODE_Init>(MFX_ERR_MEMORY_ALLOC); },
     TROV_500, "Can't initialize Media SDK video decoder: failed to allocate memory"},
    {"decoding error",
     [](scripted_runtime_t& r) { r.answer_for = answer_calls(MFX_ERR_DEVICE_FAILED, 1); },
     TROV_500, "video_decoder_avc_mfx: failed to decode frame: device operation failure"},
    {"ten waits still executing",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 10); },
     TROV_500,
     "video_decoder_avc_mfx: Can't synchronize operation: the previous asynchrous operation is in "
     "execution (warning)"},
    {"synchronisation error",
     [](scripted_runtime_t& r) { r.fake.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_ERR_ABORTED); },
     TROV_500, "video_decoder_avc_mfx: Can't synchronize operation: operation aborted"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A new runtime for every row, so that neither a replaced answer nor a recorded call reaches
    // the next one.
    scripted_runtime_t fresh;
    row.install(fresh);
    // The two synchronisation rows need a picture, as without one the decoder has nothing to wait
    // for.
    fresh.pictures = {0};
    auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
    frame_source_ptr source = video::create_mfx_avc1_decoder(
      fresh.session(holder.context), built_source({{{idr_pps0}}}, {entry}));
    // The decoder is created outside expect_failure, so the runtime steps must not fail before the
    // first frame is pulled.
    expect_failure([&] { (*source)(); }, row.code, row.text);
  }
}

TEST_F(status_road_test, an_init_warning_passes_the_error_only_check)
{
  runtime.fake.answer<&mfx_api_t::MFXVideoDECODE_Init>(MFX_WRN_PARTIAL_ACCELERATION);
  frame_source_ptr source = three_pictures();
  expect_three_pictures(*source);
}

TEST_F(status_road_test, nine_waits_still_executing_then_done_passes)
{
  runtime.fake.answer<&mfx_api_t::MFXVideoCORE_SyncOperation>(MFX_WRN_IN_EXECUTION, 9);
  frame_source_ptr source = three_pictures();
  expect_three_pictures(*source);
  // Nine waits that were still executing, all spent on the first picture, and one finished wait
  // for each of the three pictures.
  EXPECT_EQ(runtime.fake.count("MFXVideoCORE_SyncOperation"), 9 + 3);
}

// Both statuses mean that the same call has to be made again, without losing input or pictures.
// The plain run gives the number of calls to compare with, so the test does not depend on how many
// a normal run takes.
TEST_F(status_road_test, busy_and_more_surface_repeat_the_call)
{
  frame_source_ptr plain = three_pictures();
  expect_three_pictures(*plain);
  int const calls = runtime.fake.count("MFXVideoDECODE_DecodeFrameAsync");
  // Counting starts at 0 when answer_for is set, so the plain run does not shift it. Call 0 passes
  // and calls 1 to 3 are answered, adding three to the second run.
  runtime.answer_for = answer_calls(MFX_ERR_MORE_SURFACE, 3, 1);
  frame_source_ptr source = three_pictures();
  expect_three_pictures(*source);
  EXPECT_EQ(runtime.fake.count("MFXVideoDECODE_DecodeFrameAsync"), 2 * calls + 3);

  scripted_runtime_t busy;
  busy.answer_for = answer_calls(MFX_WRN_DEVICE_BUSY, 5);
  busy.pictures = {0};
  auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
  frame_source_ptr second =
    video::create_mfx_avc1_decoder(busy.session(holder.context), built_source({{{idr_pps0}}}, {entry}));
  EXPECT_EQ(ptss_of(drain(*second)), (std::vector<uint64_t>{0}));
  // Five busy answers, then the call that gives the picture and the drain call that finds no more.
  EXPECT_EQ(busy.fake.count("MFXVideoDECODE_DecodeFrameAsync"), 5 + 2);
}

// The number of repeats is bounded, so a stuck device cannot hang the transcode. The 100000
// answers lie far beyond that bound: the decoder gives up at the 1001st busy answer in a row.
TEST_F(status_road_test, a_runtime_that_stays_busy_ends_the_transcode)
{
  runtime.answer_for = answer_calls(MFX_WRN_DEVICE_BUSY, 100000);
  frame_source_ptr source = three_pictures();
  expect_failure([&] { (*source)(); }, TROV_500,
                 "video_decoder_avc_mfx: failed to decode frame: hardware device is busy (warning) "
                 "1001 times in a row");
}

TEST_F(status_road_test, a_status_without_a_sync_point_waits_for_the_next_call)
{
  // The first call: a warning, no picture; then on as usual.
  runtime.answer_for = answer_calls(MFX_WRN_VIDEO_PARAM_CHANGED, 1);
  // The line counted below is looked for at debug level, so this test brings its own context
  // instead of holder. It is declared before the decoder, which makes it the last of the two to be
  // destroyed.
  prep_context_t debug{log_level_debug};
  runtime.pictures = {0, 10, 20};
  auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
  frame_source_ptr source = video::create_mfx_avc1_decoder(
    runtime.session(debug.context),
    built_source({{{idr_pps0}}, {{slice}, false}, {{slice}, false}}, {entry}));
  expect_three_pictures(*source);
  EXPECT_EQ(debug.count("video_decoder_avc_mfx: no frame output yet"), 1);
}

// A locked surface belongs to the runtime and must not be passed in again. Both surfaces of the
// pool are locked after two calls, so the search before the third fails instead of overwriting a
// picture in use.
TEST_F(status_road_test, every_surface_locked_finds_no_free_surface)
{
  // The runtime keeps every work surface it is given and asks for more.
  runtime.fake.script<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(
    [](mfxSession, mfxBitstream*, mfxFrameSurface1* work, mfxFrameSurface1**,
       mfxSyncPoint*) -> std::optional<mfxStatus> {
      work->Data.Locked = 1;
      return MFX_ERR_MORE_SURFACE;
    });
  frame_source_ptr source = three_pictures();
  expect_failure([&] { (*source)(); }, TROV_500, "Can't find free surface");
  // AsyncDepth 1 + the one suggested surface.
  EXPECT_EQ(runtime.fake.count("MFXVideoDECODE_DecodeFrameAsync"), 2);
}

// Spoils one property of an otherwise good picture in each row. These are rules for the runtime
// and not for the media, so a breach is reported as TROV_500.
TEST_F(status_road_test, pictures_must_come_back_with_their_time_on_a_surface_of_the_pool)
{
  struct row_t
  {
    char const* name;
    std::function<void(mfxFrameSurface1*&)> change;
    std::string condition;
  };
  // Static, so that the lambda can use it without a capture and its address stays valid after the
  // call. It becomes an exact copy of the pool surface, so only the address tells them apart.
  static mfxFrameSurface1 foreign{};
  std::vector<row_t> const rows = {
    {"no time", [](mfxFrameSurface1*& s) { s->Data.TimeStamp = mfxU64(MFX_TIMESTAMP_UNKNOWN); },
     "outsurf->Data.TimeStamp != static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN)"},
    {"not an input time", [](mfxFrameSurface1*& s) { s->Data.DataFlag = 0; },
     "(outsurf->Data.DataFlag & MFX_FRAMEDATA_ORIGINAL_TIMESTAMP) != 0"},
    {"a surface of no pool",
     [](mfxFrameSurface1*& s) {
       foreign = *s;
       s = &foreign;
     },
     "surface != nullptr"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    scripted_runtime_t fresh;
    fresh.pictures = {0};
    // Wraps the normal decode() and changes its result. The change is made on MFX_ERR_NONE alone,
    // because *out is not set by decode() on any other status.
    fresh.fake.script<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(
      [&](mfxSession, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
          mfxSyncPoint* sync) -> std::optional<mfxStatus> {
        mfxStatus const status = fresh.decode(bs, work, out, sync);
        if(status == MFX_ERR_NONE)
          row.change(*out);
        return status;
      });
    auto entry = avc_entry(fourcc::avc1, {make_sps(100)}, {make_pps(0)});
    frame_source_ptr source = video::create_mfx_avc1_decoder(
      fresh.session(holder.context), built_source({{{idr_pps0}}}, {entry}));
    expect_failure_containing([&] { (*source)(); }, TROV_500, row.condition);
  }
}

// NV12 stores one chroma pair for two by two luma samples, so an odd width or height has no exact
// layout. The size is taken from the crop values of the returned surface, not from the 16 x 16 of
// the header.
TEST_F(status_road_test, an_odd_picture_size_fails_as_unsupported_media)
{
  runtime.fake.script<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(
    [this](mfxSession, mfxBitstream* bs, mfxFrameSurface1* work, mfxFrameSurface1** out,
           mfxSyncPoint* sync) -> std::optional<mfxStatus> {
      // decode() sets the crop size back to 16 whenever it hands out a picture, so the width has
      // to be changed after it returns.
      mfxStatus const status = runtime.decode(bs, work, out, sync);
      if(status == MFX_ERR_NONE)
        (*out)->Info.CropW = 15;
      return status;
    });
  frame_source_ptr source = three_pictures();
  expect_failure([&] { (*source)(); }, TROV_415,
                 "video_decoder_avc_mfx: decoded picture 15x16 has an odd size, which NV12 frames "
                 "cannot hold");
}

} // namespace
