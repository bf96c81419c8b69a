// Caption tracks carried in video: the probe of a loaded video track's
// first sample (an ffmpeg-made H.264 track, and the same sample with a
// hand-made ATSC GA94 caption SEI in front, since ffmpeg cannot write one),
// the caption track record made from a video record, and its name and
// place among the manifest's tracks.

#include "manifest/caption_tracks.h"

#include "manifest/track_naming.h"
#include "manifest/track_records_fixture.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// An H.264 SEI NAL unit (4-byte length) of one registered ITU-T T.35
// message: ATSC A/53 cc_data with one CEA-608 pair.
bytes_t const caption_sei = {0x00, 0x00, 0x00, 0x0f, 0x06, 0x04, 0x0b, 0xb5,
                             0x00, 0x31, 'G',  'A',  '9',  '4',  0x03, 0xc1,
                             0xff, 0xfc, 0x80};

bytes_t with_captions(bytes_t const& sample)
{
  bytes_t result = caption_sei;
  result.insert(result.end(), sample.begin(), sample.end());
  return result;
}

// A file of 64x48 H.264 video (x264 writes its own unregistered SEI into
// the first sample) and English AAC, made once.
class media_t
{
public:
  static media_t& get()
  {
    static media_t media;
    return media;
  }
  bool available() const { return available_; }
  std::string path() const { return files_.path("av"); }

private:
  media_t()
  {
    available_ = trov_test::have_program("ffmpeg");
    if(!available_)
      return;
    files_.add("av", "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 "
                     "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 "
                     "-c:v libx264 -c:a aac -ac 2 -metadata:s:a:0 language=eng");
    files_.make();
  }
  bool available_ = false;
  trov_test::ffmpeg_files_t files_;
};

class caption_tracks : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the H.264 samples");
  }

  static trov::sample_table_t load() {
    return trov_test::load_video_track(trov_test::read_bytes(media_t::get().path()));
  }

  // A video track of `samples` with the entry of the ffmpeg-made track.
  static trov::sample_table_t track_of(std::vector<bytes_t> const& samples)
  {
    trov::sample_table_t const source = load();
    auto entry = std::shared_ptr<trov::video_sample_entry_t>(
      trov::get_video_sample_entry(source.trak_, 1).clone());
    return trov_test::make_video_track(entry, samples,
                                       std::vector<bool>(samples.size(), true));
  }
};

TEST_F(caption_tracks, first_sample_decides)
{
  trov::sample_table_t plain = load();
  std::vector<bytes_t> const samples = trov_test::sample_bytes(plain);
  ASSERT_GE(samples.size(), 2u);
  EXPECT_FALSE(trov::has_captions(plain));
  // Probing leaves every byte where it was.
  EXPECT_EQ(trov_test::sample_bytes(plain), samples);

  trov::sample_table_t captioned =
    track_of({with_captions(samples[0]), samples[1]});
  EXPECT_TRUE(trov::has_captions(captioned));
  EXPECT_EQ(trov_test::sample_bytes(captioned)[0], with_captions(samples[0]));

  // Only the first sample is probed.
  trov::sample_table_t later = track_of({samples[0], with_captions(samples[1])});
  EXPECT_FALSE(trov::has_captions(later));

  trov::sample_table_t empty(trov::trak_t(load().trak_),
                             trov::fragment_samples_t(0));
  EXPECT_FALSE(trov::has_captions(empty));
}

TEST_F(caption_tracks, probe_needs_video)
{
  trov::sample_table_t audio(trov::trak_t(0, trov::make_fourcc("soun")),
                             trov::fragment_samples_t(0));
  trov_test::expect_failure_containing(
    [&] { trov::has_captions(audio); }, TROV_500, "is_video(trak)");
}

TEST(caption_record, morph_video_record)
{
  trov_test::track_t video{"vide", "en", "avc1", "", 400000};
  video.track_id = 3;
  trov::smil_switch_t record = trov_test::make_record(video);
  record.system_bitrate = 400000;
  record.trak_.mdia_.mdhd_.timescale_ = 90000;
  record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    trov::create_sample_entry(trov::make_fourcc("vide"), trov::make_fourcc("avc3")));
  trov::url_t const src = record.src;

  trov::morph_captions(record);
  EXPECT_EQ(record.type_, "textstream");
  EXPECT_EQ(record.parent_track_name, "video_eng");
  EXPECT_EQ(record.track_name, "");
  EXPECT_EQ(record.system_bitrate, 0u);
  EXPECT_EQ(record.src, src);
  trov::trak_t const& trak = record.trak_;
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, trov::make_fourcc("sbtl"));
  EXPECT_EQ(trak.mdia_.mdhd_.timescale_, 10000000u);
  EXPECT_EQ(trak.tkhd_.track_id_, 3u);
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  ASSERT_EQ(entries.size(), 2u);
  for(auto const& entry : entries)
  {
    EXPECT_EQ(entry->fourcc_, trov::make_fourcc("csei"));
    EXPECT_EQ(entry->avg_bitrate_, 1000u);
    EXPECT_EQ(entry->max_bitrate_, 0u);
  }
  ASSERT_EQ(trak.trefs_.size(), 1u);
  EXPECT_EQ(trak.trefs_[0].reference_type_, trov::make_fourcc("csei"));
  EXPECT_EQ(trak.trefs_[0].track_ids_, std::vector<uint32_t>{3});
  EXPECT_TRUE(trov::is_caption_track(trak));
  EXPECT_EQ(trov::get_track_name(record), "textstream_eng");

  // An explicitly named video is the parent by that name.
  trov::smil_switch_t named = trov_test::make_record({"vide", "und", "avc1", "cam"});
  trov::morph_captions(named);
  EXPECT_EQ(named.parent_track_name, "cam");
}

TEST(caption_record, only_video_records)
{
  for(trov_test::track_t const& t :
      {trov_test::track_t{"soun", "en", "mp4a"}, trov_test::track_t{"vide", "und", "jpeg"},
       trov_test::track_t{"sbtl", "und", "csei"}})
  {
    trov::smil_switch_t record = trov_test::make_record(t);
    trov_test::expect_failure_containing(
      [&] { trov::morph_captions(record); }, TROV_500,
      "is_video(smil_switch.trak_)");
  }
}

// The way a manifest gains the caption track of a captioned video input,
// then names and orders its tracks.
TEST_F(caption_tracks, caption_track_in_manifest)
{
  std::vector<uint8_t> const file = trov_test::read_bytes(media_t::get().path());
  trov::sample_table_t plain = load();
  std::vector<bytes_t> samples = trov_test::sample_bytes(plain);
  samples[0] = with_captions(samples[0]);

  trov::url_t const src("http://origin/av.mp4");
  trov::ism_t ism(src);
  std::vector<trov::trak_t> const traks = trov_test::read_traks(file);
  for(trov::trak_t const& trak : traks)
  {
    ism.tracks_.push_back(trov::make_smil_switch(trov::smil_attributes_t(src), trak));
    if(!trov::is_video(trak))
      continue;
    trov::sample_table_t table = track_of(samples);
    table.trak_ = trak;
    if(trov::has_captions(table))
    {
      trov::smil_switch_t captions = ism.tracks_.back();
      trov::morph_captions(captions);
      ism.tracks_.push_back(captions);
    }
  }
  ASSERT_EQ(ism.tracks_.size(), 3u);
  trov::update_track_names(ism);
  std::vector<trov::smil_switch_t> tracks = ism.tracks_;
  trov::sort_tracks(tracks);

  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(trov::get_track_name(tracks[0]), "video");
  EXPECT_EQ(trov::get_track_name(tracks[1]), "audio_eng");
  EXPECT_EQ(trov::get_track_name(tracks[2]), "textstream");
  EXPECT_EQ(tracks[2].parent_track_name, "video");
  EXPECT_EQ(tracks[2].trak_.tkhd_.track_id_, tracks[0].trak_.tkhd_.track_id_);
  EXPECT_EQ(tracks[2].src, src);
}

} // namespace
