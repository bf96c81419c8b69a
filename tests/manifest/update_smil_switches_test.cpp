// Completing the track records of a stored manifest from their sources:
// the track model read from an ffmpeg-made file replaces the manifest's,
// while the manifest's name, bitrate and language stay. Runs against the
// input builder (ism_add_input).
#include "manifest/client_manifest_fixture.h"

#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "manifest/track_type.h"
#include "mp4/ffmpeg_suite.h"
#include "mp4/mp4_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::smil_switch_t;

using trov_test::test_builder_t;

class update_smil_switches : public trov_test::ffmpeg_suite_t<update_smil_switches, true, trov_test::context_test_t>
{
public:
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    files.add("movie",
              "-f lavfi -i testsrc2=size=320x240:rate=25 "
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
              "-c:v libx264 -c:a aac -ac 2");
  }

protected:
  // A manifest beside the file, as the SMIL reader leaves it: records that
  // name the file and a track, with no media description.
  trov::ism_t manifest(std::vector<std::pair<char const*, uint32_t>> const& tracks)
  {
    std::string const path = files_->path("movie");
    trov::ism_t ism(trov::create_url_from_path(trov::dirname(path) + "/movie.ism"));
    for(auto const& [type, track_id] : tracks)
    {
      smil_switch_t record(trov::make_fourcc(std::string(type) == "video" ? "vide" : "soun"));
      record.type_ = type;
      record.src = trov::create_url_from_path(path);
      record.system_bitrate = 123000;
      record.trak_.tkhd_.track_id_ = track_id;
      record.trak_.mdia_.set_language("fra");
      ism.tracks_.push_back(std::move(record));
    }
    return ism;
  }
};

TEST_F(update_smil_switches, records_take_the_track_models_of_their_sources)
{
  trov::ism_t ism = manifest({{"video", 1}, {"audio", 2}});
  // The names the records had before, derived from type and language.
  std::string const video_name = trov::get_track_name(ism.tracks_[0]);
  std::string const audio_name = trov::get_track_name(ism.tracks_[1]);
  trov::update_smil_switches(context_, ism);
  ASSERT_EQ(ism.tracks_.size(), 2u);

  smil_switch_t const& video = ism.tracks_[0];
  EXPECT_EQ(video.track_name, video_name);
  EXPECT_EQ(video.system_bitrate, 123000u);
  EXPECT_EQ(trov::get_first_fourcc(video.trak_), trov::make_fourcc("avc1"));
  EXPECT_EQ(trov::get_video_sample_entry(video.trak_, 1).width_, 320);
  EXPECT_EQ(video.trak_.mdia_.get_language(), "fra");

  smil_switch_t const& audio = ism.tracks_[1];
  EXPECT_EQ(audio.track_name, audio_name);
  EXPECT_NE(audio_name, video_name);
  EXPECT_EQ(trov::get_first_fourcc(audio.trak_), trov::make_fourcc("mp4a"));
  EXPECT_EQ(trov::get_audio_sample_entry(audio.trak_, 1).get_samplerate(),
            48000u);
}

TEST_F(update_smil_switches, a_track_the_source_lacks)
{
  trov::ism_t ism = manifest({{"video", 1}, {"video", 9}});
  // The manifest and its source disagree: damaged media, not a failed
  // precondition.
  try
  {
    trov::update_smil_switches(context_, ism);
    ADD_FAILURE() << "no failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_NE(std::string(e.what()).find("no track 9 "), std::string::npos) << e.what();
  }
  // The record completed before the failure keeps its new model.
  EXPECT_EQ(trov::get_first_fourcc(ism.tracks_[0].trak_),
            trov::make_fourcc("avc1"));
}

TEST_F(update_smil_switches, collect_tracks_of_a_stored_manifest)
{
  trov::ism_t ism = manifest({{"video", 1}, {"audio", 2}, {"video", 1}});
  test_builder_t builder(context_, ism, trov::playout_format_mpd);
  builder.collect_tracks();
  // The repeated record is collected once.
  ASSERT_EQ(builder.get_tracks().size(), 2u);
  EXPECT_TRUE(trov::is_video(builder.get_tracks()[0].trak_));
  EXPECT_TRUE(trov::is_audio(builder.get_tracks()[1].trak_));
}

TEST_F(update_smil_switches, a_manifest_is_completed_once)
{
  // Playlist and segment writers complete the manifest and then build the
  // client manifest, which asks again: the sources are read only the first
  // time. A source pointed elsewhere after the first completion shows it.
  trov::ism_t ism = manifest({{"video", 1}});
  trov::update_smil_switches(context_, ism);
  ASSERT_TRUE(ism.smil_switches_updated_);
  ism.tracks_[0].src = trov::create_url_from_path(files_->path("movie") + ".gone");
  EXPECT_NO_THROW(trov::update_smil_switches(context_, ism));
  EXPECT_EQ(trov::get_video_sample_entry(ism.tracks_[0].trak_, 1).width_, 320);

  // A fresh manifest of the same records reads them again.
  trov::ism_t fresh = manifest({{"video", 1}});
  fresh.tracks_[0].src = ism.tracks_[0].src;
  EXPECT_THROW(trov::update_smil_switches(context_, fresh), trov::exception);
}

} // namespace
