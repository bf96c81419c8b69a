// The client-manifest builder base: which source records it collects for a
// request and an output, the copies it makes clear when the request holds
// their keys, and which records it completes from their sources (the
// factory's choice of builder is tested where every builder is at hand,
// in tests/live/read/).
#include "manifest/client_manifest.h"

#include "core/cpix_content_key.h"
#include "core/mp4_options.h"
#include "manifest/client_manifest_fixture.h"
#include "manifest/load_server_manifest.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using trov::smil_switch_t;
using trov_test::track_t;

using client_manifest = trov_test::context_test_t;
using trov_test::test_builder_t;

// The bitrate is explicit because 0 means unknown to the code under test. The default empty name
// leaves the track unnamed, so update_smil_switches may derive one for it.
track_t video_track(uint32_t bitrate, char const* name = "")
{
  track_t t{"vide"};
  t.code = "avc1";
  t.bitrate = bitrate;
  t.track_name = name;
  return t;
}

// The code can be swapped while the handler stays "soun", which lets a case vary the codec alone,
// as the two "ac-3" rows do.
track_t audio_track(uint32_t bitrate, char const* name = "",
                    char const* code = "mp4a")
{
  track_t t{"soun"};
  t.code = code;
  t.bitrate = bitrate;
  t.track_name = name;
  return t;
}

// Every case asks a new builder about one candidate while a 64000 bit/s audio track named "aac" is
// already collected. The rows pin that the bitrate limits are inclusive and touch video of known
// bitrate only, that names in the tracks option match by exact case, and that a repeat needs both
// name and bitrate to agree.
TEST_F(client_manifest, skip_track_by_output_bitrate_names_and_repeats)
{
  // The defaults filter nothing: no tracks list and a range from 0 to UINT32_MAX. Cases are filled
  // by position, so one that sets min_bitrate must also spell out delivery and tracks_option
  // before it.
  struct case_t
  {
    char const* what;
    track_t track;
    bool skipped;
    trov::delivery_request_t delivery = trov::playout_format_mpd;
    char const* tracks_option = "";
    uint32_t min_bitrate = 0;
    uint32_t max_bitrate = UINT32_MAX;
  };
  case_t const cases[] = {
    {"video below min_bitrate", video_track(500000), true,
     trov::playout_format_mpd, "", 600000},
    {"audio below min_bitrate stays", audio_track(500000), false,
     trov::playout_format_mpd, "", 600000},
    {"video of unknown bitrate stays", video_track(0), false,
     trov::playout_format_mpd, "", 600000},
    {"video above max_bitrate", video_track(900000), true,
     trov::playout_format_mpd, "", 0, 800000},
    {"video at max_bitrate stays", video_track(800000), false,
     trov::playout_format_mpd, "", 0, 800000},
    {"named in tracks", video_track(1, "video"), false,
     trov::playout_format_mpd, "video,audio"},
    {"other case not named", video_track(1, "Video"), true,
     trov::playout_format_mpd, "video,audio"},
    {"second name of tracks", audio_track(1, "audio"), false,
     trov::playout_format_mpd, "video,audio"},
    {"code the output cannot carry", audio_track(1, "", "ac-3"), true,
     trov::playout_format_hds},
    {"the same code elsewhere", audio_track(1, "", "ac-3"), false,
     trov::playout_format_hls},
    {"same name and bitrate as a collected track", audio_track(64000, "aac"),
     true},
    {"same name, other bitrate", audio_track(96000, "aac"), false},
  };
  for(case_t const& c : cases)
  {
    // The options live in the context that all rounds share, so all three are set each time.
    // Otherwise the limit of one case would still be in force for the next.
    context_.options_->tracks = c.tracks_option;
    context_.options_->min_bitrate = c.min_bitrate;
    context_.options_->max_bitrate = c.max_bitrate;
    trov::ism_t ism{trov::url_t("http://origin/vod/movie.ism")};
    test_builder_t builder(context_, ism, c.delivery);
    // Put straight into tracks_, so that the outcome depends on skip_track alone and not on how
    // add_track or collect_tracks got the record there.
    builder.tracks_.push_back(trov_test::make_record(audio_track(64000, "aac")));
    EXPECT_EQ(builder.skip_track(trov_test::make_record(c.track)), c.skipped)
      << c.what;
  }
}

TEST_F(client_manifest, collect_tracks_keeps_the_first_of_repeated_renditions)
{
  // A stored MP4 manifest is not completed from its sources; its records
  // are taken as they are.
  trov::ism_t ism{trov::url_t("http://origin/vod/movie.mp4")};
  // Records 0 and 2 agree in both name (empty) and bitrate, so four records must come out as
  // three, in their original order.
  ism.tracks_ = trov_test::make_records(
    {video_track(800000), audio_track(64000), video_track(800000),
     video_track(400000)});
  // A different source is the only thing that tells the two repeats apart. The check on
  // tracks[0].src below uses it to prove that the earlier record was kept.
  ism.tracks_[2].src = trov::url_t("http://origin/vod/copy.mp4");
  test_builder_t builder(context_, ism, trov::playout_format_mpd);
  builder.collect_tracks();
  std::vector<smil_switch_t> const& tracks = builder.get_tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(trov::get_bitrate(tracks[0]), 800000u);
  EXPECT_EQ(tracks[0].src.to_string(), "http://origin/a.ismv");
  EXPECT_EQ(trov::get_bitrate(tracks[1]), 64000u);
  EXPECT_EQ(trov::get_bitrate(tracks[2]), 400000u);
}

TEST_F(client_manifest, add_track_clears_the_entries_whose_key_the_request_holds)
{
  // The two key IDs share their first half and differ only in the second, so a lookup that
  // compared half of the ID would wrongly clear both entries.
  trov::uint128_t const known(0x0123456789abcdefull, 1);
  trov::uint128_t const unknown(0x0123456789abcdefull, 2);
  // Only the first key ID gets a key. The second entry must therefore pass through the builder
  // still encrypted.
  context_.set_decrypt_keys({{known, trov::uint128_t(5, 6)}});

  trov::ism_t ism{trov::url_t("http://origin/vod/movie.mp4")};
  test_builder_t builder(context_, ism, trov::playout_format_mpd);
  for(trov::uint128_t const& kid : {known, unknown})
  {
    smil_switch_t record = trov_test::make_record(video_track(800000));
    // Sample entries are held by pointer, so a member-wise copy of the record would share this
    // entry with the builder. Keeping hold of it lets the check after add_track see whether
    // clearing reached back into the source.
    auto& entry = record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
    // This turns the plain 'avc1' entry into a protected 'encv' one with the original format kept
    // in its sinf. The key ID in the tenc is what gets matched against the request's keys.
    entry->add_sinf_from_tenc(trov::make_fourcc("vide"),
                              trov::schm_t(trov::make_fourcc("cenc"), 1, 0),
                              trov::tenc_t(1, 8, kid));
    builder.add_track(record);
    // The source record stays protected.
    EXPECT_EQ(entry->fourcc_, trov::make_fourcc("encv"));
  }
  // Sample entries are numbered from 1, as sample description indexes are in MP4. A cleared entry
  // has its original code back and no sinf left; the other one keeps both marks of protection.
  auto const& first = builder.get_tracks()[0].trak_.get_sample_entry(1);
  EXPECT_EQ(first.fourcc_, trov::make_fourcc("avc1"));
  EXPECT_TRUE(first.sinfs_.empty());
  auto const& second = builder.get_tracks()[1].trak_.get_sample_entry(1);
  EXPECT_EQ(second.fourcc_, trov::make_fourcc("encv"));
  EXPECT_EQ(second.sinfs_.size(), 1u);
}

// Liveness follows from the manifest URL alone: .isml is a publishing point, .ism a stored
// presentation. The zero times and the empty track list show that construction collects nothing;
// that takes a later collect_tracks or add_track.
TEST_F(client_manifest, construction_marks_publishing_points_live)
{
  trov::ism_t live{trov::url_t("http://origin/live/channel.isml")};
  trov::ism_t stored{trov::url_t("http://origin/vod/movie.ism")};
  EXPECT_TRUE(test_builder_t(context_, live, trov::playout_format_hls).is_live_);
  test_builder_t const builder(context_, stored, trov::playout_format_hls);
  EXPECT_FALSE(builder.is_live_);
  EXPECT_EQ(builder.last_modified_, 0u);
  EXPECT_EQ(builder.expires_, 0u);
  EXPECT_TRUE(builder.tracks_.empty());
}

// ---------------------------------------------------------------------------
// Completing stored records

TEST_F(client_manifest, records_that_are_not_completed_from_their_sources)
{
  // Each of these would need its source read; none must be.
  struct case_t
  {
    // The manifest and the track's source and parent together decide whether a record is
    // completed, so a case states all of them.
    char const* what;
    char const* manifest;
    track_t track;
  };
  // An empty parent means the record stands on its own. The track has no name, which is what makes
  // a derived name visible afterwards.
  auto with_src = [](char const* src, char const* parent = "") {
    track_t t = video_track(800000);
    t.src = src;
    t.parent = parent;
    return t;
  };
  // In the first three rows the source itself rules out completion. In the last three the source
  // is an ordinary MP4 path, and the parent or the kind of manifest is what rules it out.
  case_t const cases[] = {
    {"HLS source", "http://origin/vod/movie.ism",
     with_src("http://origin/vod/video.m3u8")},
    {"HDS source", "http://origin/vod/movie.ism",
     with_src("http://origin/vod/video.f4m")},
    {"standard input", "http://origin/vod/movie.ism", with_src("stdin:")},
    {"a parent track", "http://origin/vod/movie.ism",
     with_src("http://origin/vod/missing.mp4", "video")},
    {"a publishing point", "http://origin/live/channel.isml",
     with_src("http://origin/vod/missing.mp4")},
    {"a media file as manifest", "http://origin/vod/movie.mp4",
     with_src("http://origin/vod/missing.mp4")},
  };
  for(case_t const& c : cases)
  {
    trov::ism_t ism{trov::url_t(c.manifest)};
    ism.tracks_.push_back(trov_test::make_record(c.track));
    // An attempt to read the source would throw, and the name is derived before the source is
    // read, as the control below shows. No exception and a name still empty therefore mean that
    // the record was left alone entirely.
    EXPECT_NO_THROW(trov::update_smil_switches(context_, ism)) << c.what;
    EXPECT_TRUE(ism.tracks_[0].track_name.empty()) << c.what;
  }

  // The control: a plain record of a stored manifest is sent to its
  // source, whatever that source then answers.
  for(char const* manifest :
      {"http://origin/vod/movie.ism", "http://origin/vod/movie.smil"})
  {
    trov::ism_t ism{trov::url_t(manifest)};
    // A loopback address keeps the attempt on this machine, so the control needs no network and no
    // real origin.
    ism.tracks_.push_back(
      trov_test::make_record(with_src("http://127.0.0.1:9/missing.mp4")));
    EXPECT_THROW(trov::update_smil_switches(context_, ism), trov::exception)
      << manifest;
    // Its derived name and bitrate were made explicit first.
    EXPECT_EQ(ism.tracks_[0].track_name, "video") << manifest;
    EXPECT_EQ(ism.tracks_[0].system_bitrate, 800000u) << manifest;
  }
}

TEST_F(client_manifest, derived_names_take_the_language_of_the_source)
{
  // Two audio languages whose manifest names neither: the names come from
  // the files, so the two stay two tracks.
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the media");
  trov_test::temp_dir_t dir;
  // Both files hold the same tone at the same nominal bitrate, so the language tag is what sets
  // them apart. Tracks that agree in name and bitrate count as repeats in skip_track, and one
  // language would be lost.
  for(char const* language : {"eng", "fra"})
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 1 -c:a aac -b:a 64k "
      "-metadata:s:a:0 language=" + std::string(language) + " '" +
      dir.file(std::string(language) + ".mp4") + "'");
  std::string const manifest = dir.file("movie.ism");
  {
    // The inner scope closes the stream, so the whole manifest is on disk before it is loaded.
    std::ofstream out(manifest);
    out << "<smil><head/><body><switch>"
           "<audio src=\"eng.mp4\"/><audio src=\"fra.mp4\"/>"
           "<audio src=\"fra.mp4\" trackName=\"commentary\"/>"
           "</switch></body></smil>";
  }
  trov::ism_t ism(trov::create_url_from_string(manifest));
  // Loading fills tracks_ from the manifest text; only the second call opens the media files and
  // completes the records. The order cannot be swapped, since there would be nothing to complete.
  trov::load_server_manifest_from_url(context_, ism);
  trov::update_smil_switches(context_, ism);
  ASSERT_EQ(ism.tracks_.size(), 3u);
  EXPECT_EQ(ism.tracks_[0].track_name, "audio_eng");
  EXPECT_EQ(ism.tracks_[1].track_name, "audio_fra");
  // A name the manifest gives stays.
  EXPECT_EQ(ism.tracks_[2].track_name, "commentary");
}

// An image element names no format: its record's track is a bare video
// track until the source is read, yet the element's kind is what the
// source's track must be.
TEST_F(client_manifest, a_source_track_must_be_of_the_kind_its_element_names)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the media");
  trov_test::temp_dir_t dir;
  // Motion JPEG in a QuickTime file gives a video track whose sample entry is 'jpeg'. It is an
  // image track by its code although its handler is that of video, which is why the video element
  // is refused below.
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                         "-i testsrc2=size=64x36:rate=1 -frames:v 2 -c:v mjpeg -f mov '" +
                         dir.file("tiles.mov") + "'");
  struct case_t
  {
    char const* element;
    char const* taken_as; // empty: refused
  };
  // The image element is accepted with and without a FourCC, so it is the element's kind that
  // decides and not the stated code.
  case_t const cases[] = {
    {"<img src=\"tiles.mov\"/>", "img"},
    {"<img src=\"tiles.mov\" FourCC=\"JPEG\"/>", "img"},
    {"<video src=\"tiles.mov\"/>", ""},
    {"<audio src=\"tiles.mov\"/>", ""},
  };
  int n = 0;
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.element);
    // One manifest a case: a read manifest is kept by its file's identity.
    std::string const manifest = dir.file("movie-" + std::to_string(++n) + ".ism");
    {
      std::ofstream out(manifest);
      out << "<smil><head/><body><switch>" << c.element << "</switch></body></smil>";
    }
    trov::ism_t ism(trov::create_url_from_string(manifest));
    trov::load_server_manifest_from_url(context_, ism);
    ASSERT_EQ(ism.tracks_.size(), 1u);
    if(*c.taken_as == '\0')
    {
      // The exception is captured rather than merely expected, so that both its result code and
      // its text can be checked.
      trov::exception const e =
        trov_test::thrown_by([&] { trov::update_smil_switches(context_, ism); });
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_NE(std::string(e.what()).find("of the kind the server manifest names"),
                std::string::npos)
        << e.what();
      continue;
    }
    trov::update_smil_switches(context_, ism);
    // After completion the track is the one from the file: it is typed as an image, carries the
    // file's 'jpeg' code even where the manifest wrote "JPEG", and has the file's track ID.
    EXPECT_EQ(trov::get_track_type(ism.tracks_[0].trak_), std::string(c.taken_as));
    EXPECT_EQ(trov::get_first_fourcc(ism.tracks_[0].trak_), trov::make_fourcc("jpeg"));
    EXPECT_EQ(ism.tracks_[0].trak_.tkhd_.track_id_, 1u);
  }
}

// The record is otherwise complete, so the cleared type is its only defect. Both the failed
// condition and the message are compared, which ties this test to the exact wording of the check.
TEST_F(client_manifest, a_record_without_type_is_refused)
{
  trov::ism_t ism{trov::url_t("http://origin/vod/movie.ism")};
  ism.tracks_.push_back(trov_test::make_record(video_track(800000)));
  ism.tracks_[0].type_.clear();
  trov_test::expect_check(
    [&] { trov::update_smil_switches(context_, ism); }, TROV_500,
    "!smil_switch.type_.empty()", "Track must specify type");
}

} // namespace
