/*
 * Checks the cleaning of video samples before they are written: parameter sets move from the
 * samples into the sample entry, filler and delimiter units go, and the log reports the counts.
 * Files encoded by ffmpeg are loaded twice, once as the reference and once as input to
 * preprocess_video_samples, and the results are compared by unit counts, timing and the hashes of
 * decoded frames. Small hand-built tracks then cover the choice of codec by the first entry's
 * code, and the audio, quiet-log and missing-entry cases.
 */
#include "mp4/load/video_prep.h"

#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

using bytes_t = std::vector<uint8_t>;

// Files made once per test binary; empty when ffmpeg is missing.
class prep_media_t : public trov_test::ffmpeg_media_t<prep_media_t>
{
public:
  temp_dir_t const& dir() const { return out_; }

private:
  // The constructor is private, so the object is made by the base class and reached through get().
  friend class trov_test::ffmpeg_media_t<prep_media_t>;

  prep_media_t()
  {
    // Returning before any file is added leaves the set empty, and REQUIRE_MEDIA then skips the
    // tests that need it.
    if(!have_program("ffmpeg"))
      return;
    // Two seconds at 25 frames per second give the 50 frames that expect_same_frames counts.
    std::string const video = "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 ";
    // In-band parameter sets at every key frame, B-frames for composition
    // offsets, a key frame every 10 frames.
    files_.add("avc3", video + "-c:v libx264 -bf 2 -g 10 "
                               "-x264-params repeat-headers=1 -tag:v avc3");
    files_.add("hev1", video + "-c:v libx265 -bf 2 "
                               "-x265-params repeat-headers=1:keyint=10:log-level=none "
                               "-tag:v hev1");
    // Constant bit rate with filler data.
    files_.add("filler", video + "-c:v libx264 -x264-params nal-hrd=cbr -b:v 400k "
                                 "-maxrate 400k -bufsize 200k");
    // The entries above are only queued with their ffmpeg arguments, so this call has to come
    // after the last add.
    files_.make();
  }

  // Holds the raw streams that expect_same_frames writes for decoding.
  temp_dir_t out_;
};

#define REQUIRE_MEDIA()                                                        \
  if(!prep_media_t::get().available())                                         \
  QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed")

// Counts the units in all samples whose type is in `types`. `length` is the size in bytes of the
// length prefix before each unit, and has to match the track's.
uint32_t count_units(sample_table_t& table, uint32_t length, bool hevc,
                     std::vector<uint8_t> const& types)
{
  uint32_t n = 0;
  for(bytes_t const& s : sample_bytes(table))
    for(bytes_t const& unit : nal_units(s, length))
    {
      // HEVC keeps six type bits above the lowest bit of the first byte, AVC keeps five in the low
      // bits: 0x26 gives 19 as HEVC, and 0x65 gives 5 as AVC.
      uint8_t const type = hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
      for(uint8_t t : types)
        n += type == t;
    }
  return n;
}

mp4_writer_options_t options_for(uint32_t video_fourcc)
{
  mp4_writer_options_t options{};
  options.video_fourcc_ = video_fourcc;
  return options;
}

// What must hold after any cleaning: same samples in number and timing,
// and frames that an outside decoder decodes to the source's pictures.
void expect_same_frames(std::string const& source, sample_table_t& out,
                        sample_table_t const& in_copy_of_timing,
                        std::string const& format, std::string const& name)
{
  // This has to stop the function on a mismatch, because the loop below steps `in` along with
  // `out` and would run past the end of a shorter list.
  ASSERT_EQ(out.fragment_samples_.size(), in_copy_of_timing.fragment_samples_.size());
  auto in = in_copy_of_timing.fragment_samples_.begin();
  for(sample_t const& s : out.fragment_samples_)
  {
    EXPECT_EQ(s.dts_, in->dts_);
    EXPECT_EQ(s.cto_, in->cto_);
    EXPECT_EQ(is_sync_sample(s), is_sync_sample(*in));
    ++in;
  }
  // The cleaned samples are decoded as a raw stream outside the mp4 container, with `format`
  // naming the ffmpeg demuxer to use. The source file is decoded directly for comparison.
  std::string const annexb = prep_media_t::get().dir().file(name);
  write_bytes(annexb, to_annexb(out));
  std::vector<std::string> const expected = frame_hash_column("-i '" + source + "'");
  // Without this count, two failed ffmpeg runs that both returned no hashes would compare as
  // equal.
  EXPECT_EQ(expected.size(), 50u);
  EXPECT_EQ(frame_hash_column("-f " + format + " -i '" + annexb + "'"), expected);
}

TEST(video_prep, avc3_in_band_sets_move_to_avc1_entry)
{
  REQUIRE_MEDIA();
  std::string const source = prep_media_t::get().path("avc3");
  bytes_t const file = read_bytes(source);
  sample_table_t in = load_video_track(file);
  // Types 7 and 8 are the AVC sequence and picture parameter sets. At least one must be present in
  // the input, or finding none in the output would prove nothing.
  uint32_t const sets_in = count_units(in, 4, false, {7, 8});
  ASSERT_GT(sets_in, 0u);
  std::vector<bytes_t> sei_in;
  for(bytes_t const& s : sample_bytes(in))
    for(bytes_t const& unit : nal_units(s, 4))
      if((unit[0] & 0x1f) == 6)
        sei_in.push_back(unit);
  ASSERT_FALSE(sei_in.empty());

  prep_context_t holder(log_level_info);
  // The file is loaded a second time because the table is handed over to the call, while `in` must
  // stay as it was for the comparison at the end.
  sample_table_t out = preprocess_video_samples(holder.context, load_video_track(file),
                                                options_for(make_fourcc("avc1")));

  ASSERT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  // stsd_ is indexed from 1, as sample description indexes are. The cast to a reference throws if
  // the entry is not a video entry.
  auto const& entry =
    dynamic_cast<video_sample_entry_t const&>(out.trak_.mdia_.minf_.stbl_.stsd_[1]);
  EXPECT_EQ(entry.fourcc_, make_fourcc("avc1"));
  // The sets repeated at the key frames are identical, so one of each is left in the entry.
  EXPECT_EQ(entry.avcC_->sps_.size(), 1u);
  EXPECT_EQ(entry.avcC_->pps_.size(), 1u);
  EXPECT_EQ(count_units(out, 4, false, {7, 8}), 0u);
  // SEI units are coded again to the same bytes.
  std::vector<bytes_t> sei_out;
  for(bytes_t const& s : sample_bytes(out))
    for(bytes_t const& unit : nal_units(s, 4))
      if((unit[0] & 0x1f) == 6)
        sei_out.push_back(unit);
  EXPECT_EQ(sei_out, sei_in);

  EXPECT_EQ(holder.count("Preprocessing..."), 1);
  // Sequence and picture sets come in pairs, so each makes up half of the units counted: ten units
  // would be logged as SPS=5 PPS=5.
  EXPECT_EQ(holder.line("Removed NAL units:"),
            "Removed NAL units: AUD=0 SPS=" + std::to_string(sets_in / 2) +
              " PPS=" + std::to_string(sets_in / 2) + " FILLER=0 SEI(captions)=0");
  EXPECT_EQ(holder.line("Unique sequence headers:"), "Unique sequence headers: SPS=1 PPS=1");
  EXPECT_EQ(holder.count("Fixed incorrect signaling"), 0);

  expect_same_frames(source, out, in, "h264", "avc.h264");
}

TEST(video_prep, hev1_in_band_sets_move_to_hvc1_entry)
{
  REQUIRE_MEDIA();
  std::string const source = prep_media_t::get().path("hev1");
  bytes_t const file = read_bytes(source);
  sample_table_t in = load_video_track(file);
  // Types 32, 33 and 34 are the HEVC video, sequence and picture parameter sets.
  uint32_t const sets_in = count_units(in, 4, true, {32, 33, 34});
  ASSERT_GT(sets_in, 0u);

  prep_context_t holder(log_level_info);
  sample_table_t out = preprocess_video_samples(holder.context, load_video_track(file),
                                                options_for(make_fourcc("hvc1")));

  ASSERT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  auto const& entry =
    dynamic_cast<video_sample_entry_t const&>(out.trak_.mdia_.minf_.stbl_.stsd_[1]);
  EXPECT_EQ(entry.fourcc_, make_fourcc("hvc1"));
  // One array for each of the three kinds of parameter set. A completeness of 1 declares that the
  // samples hold no further sets of that kind, which the count of zero below confirms.
  ASSERT_EQ(entry.hvcC_->arrays_.size(), 3u);
  for(hvc::hvcC_t::array_t const& array : entry.hvcC_->arrays_)
    EXPECT_EQ(array.array_completeness_, 1u);
  EXPECT_EQ(count_units(out, 4, true, {32, 33, 34}), 0u);
  EXPECT_EQ(holder.count("Preprocessing..."), 1);
  EXPECT_EQ(holder.line("Unique sequence headers:"),
            "Unique sequence headers: VPS=1 SPS=1 PPS=1");
  // rfind from position 0 returns 0 only if the line begins with this text, so the rest of the
  // line is left open. The three kinds come together, hence a third of the units are VPS.
  EXPECT_EQ(holder.line("Removed NAL units:").rfind("Removed NAL units: VPS=" +
                                                      std::to_string(sets_in / 3),
                                                    0),
            0u);

  expect_same_frames(source, out, in, "hevc", "hevc.h265");
}

TEST(video_prep, filler_data_removed)
{
  REQUIRE_MEDIA();
  std::string const source = prep_media_t::get().path("filler");
  bytes_t const file = read_bytes(source);
  sample_table_t in = load_video_track(file);
  // Type 12 is AVC filler data. The test depends on the encoder having produced some, so a file
  // without it stops here.
  uint32_t const fillers = count_units(in, 4, false, {12});
  ASSERT_GT(fillers, 0u) << "x264 made no filler data";

  prep_context_t holder(log_level_info);
  sample_table_t out =
    preprocess_video_samples(holder.context, load_video_track(file), options_for(0));

  EXPECT_EQ(count_units(out, 4, false, {12}), 0u);
  EXPECT_EQ(holder.line("Removed NAL units:"),
            "Removed NAL units: AUD=0 SPS=0 PPS=0 FILLER=" + std::to_string(fillers) +
              " SEI(captions)=0");
  // The bytes must leave the data chain too; dropping the units from the sample sizes alone would
  // not make it shorter.
  EXPECT_LT(buckets_size(out.fragment_samples_.data_.get()),
            buckets_size(in.fragment_samples_.data_.get()));
  expect_same_frames(source, out, in, "h264", "filler.h264");
}

// Joins units into one sample, each behind a four-byte big-endian length: a unit of two bytes is
// preceded by 0, 0, 0, 2. The prefix size agrees with what entry_of declares.
bytes_t length_prefixed(std::vector<bytes_t> const& units)
{
  bytes_t out;
  for(bytes_t const& unit : units)
  {
    for(int i = 3; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

std::shared_ptr<video_sample_entry_t> entry_of(char const* code)
{
  auto entry = std::make_shared<video_sample_entry_t>(fourcc_of(code));
  // The first letter picks the configuration, so the codes here that do not begin with 'a', "encv"
  // and "vp09" among them, get an HEVC one.
  if(code[0] == 'a')
  {
    entry->avcC_ = std::make_unique<avc::avcC_t>();
    entry->avcC_->nal_unit_length_ = 4;
  }
  else
  {
    entry->hvcC_ = std::make_unique<hvc::hvcC_t>();
    // The field holds the prefix size less one, so 3 means four bytes, the same as the 4 set for
    // AVC.
    entry->hvcC_->length_size_minus_one_ = 3;
  }
  return entry;
}

TEST(video_prep, dispatch_by_first_entry_code)
{
  // A row whose expected_ equals its sample_ says that the code must not be processed at all; the
  // loop derives its other expectations from that.
  struct dispatch_case_t
  {
    char const* code_;
    bytes_t sample_;
    bytes_t expected_;
  };
  bytes_t const avc_aud = {0x09, 0xf0};
  bytes_t const avc_idr = {0x65, 0x88};
  bytes_t const hevc_fd = {0x4c, 0x01, 0xff};
  bytes_t const hevc_idr = {0x26, 0x01, 0xaf};
  std::vector<dispatch_case_t> const cases = {
    {"avc1", length_prefixed({avc_aud, avc_idr}), length_prefixed({avc_idr})},
    {"hvc1", length_prefixed({hevc_fd, hevc_idr}), length_prefixed({hevc_idr})},
    {"dvhe", length_prefixed({hevc_fd, hevc_idr}), length_prefixed({hevc_idr})},
    // Protected and other codecs come back untouched.
    {"encv", length_prefixed({avc_aud, avc_idr}), length_prefixed({avc_aud, avc_idr})},
    {"vp09", length_prefixed({avc_aud, avc_idr}), length_prefixed({avc_aud, avc_idr})},
  };
  for(dispatch_case_t const& c : cases)
  {
    SCOPED_TRACE(c.code_);
    prep_context_t holder(log_level_info);
    auto const entry = entry_of(c.code_);
    sample_table_t out = preprocess_video_samples(
      holder.context, make_video_track(entry, {c.sample_}, {true}), options_for(0));
    EXPECT_EQ(sample_bytes(out), std::vector<bytes_t>{c.expected_});
    bool const cleaned = c.expected_ != c.sample_;
    EXPECT_EQ(holder.count("Preprocessing..."), cleaned ? 1 : 0);
    // This compares pointers: an untouched track returns the very same entry object, while a
    // cleaned one holds a new object.
    EXPECT_EQ(out.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0) == entry, !cleaned);
    if(!cleaned)
    {
      EXPECT_TRUE(holder.lines.empty());
    }
  }
}

TEST(video_prep, audio_track_and_quiet_level)
{
  // Audio passes through without a log line even at the info level, at which cleaning a video
  // track does write lines.
  prep_context_t holder(log_level_info);
  trak_t trak(0, make_fourcc("soun"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    create_sample_entry(make_fourcc("soun"), make_fourcc("mp4a")));
  sample_table_t out = preprocess_video_samples(
    holder.context, sample_table_t(std::move(trak), fragment_samples_t(0)), options_for(0));
  EXPECT_TRUE(holder.lines.empty());
  EXPECT_EQ(out.trak_.mdia_.hdlr_.handler_type_, make_fourcc("soun"));

  // At log level 2 an AVC track is cleaned without a line.
  prep_context_t quiet(log_level_notice);
  out = preprocess_video_samples(
    quiet.context,
    make_video_track(entry_of("avc3"), {length_prefixed({{0x65, 0x88}})}, {true}),
    options_for(0));
  EXPECT_EQ(out.fragment_samples_.size(), 1u);
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(video_prep, video_track_without_entries_fails)
{
  // The handler is video but the description table is empty, so looking up the first entry to
  // choose the codec must fail instead of returning the table unchanged.
  prep_context_t holder(log_level_info);
  trak_t trak(0, make_fourcc("vide"));
  trov_test::expect_failure_containing(
    [&] {
      preprocess_video_samples(holder.context,
                               sample_table_t(std::move(trak), fragment_samples_t(0)),
                               options_for(0));
    },
    TROV_500, "sample_description_index");
}

} // namespace
