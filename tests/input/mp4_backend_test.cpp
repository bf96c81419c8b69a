// Choosing a track's backend by its source and the server manifest, and
// finding the track of a record that names none.
#include "input/mp4_backend.h"

#include "input/backend_media.h"
#include "input/open_fragments.h"
#include "mp4/mp4_records.h"

#include <gtest/gtest.h>

#include <memory>

using namespace trov;
using namespace trov_test;
using trov_test::expect_failure;

namespace {

// A track ID of zero means not yet known. Creating either kind of backend looks the track up by
// the record's handler and writes the ID found into the caller's record, which is why the records
// here are not const.
TEST(mp4_backend, track_id_zero_is_resolved_by_handler)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  smil_switch_t audio = media_record("progressive", "soun", 0);
  create_backend(context.context, ism, audio, playout_format_hls);
  EXPECT_EQ(audio.trak_.tkhd_.track_id_, 2u);

  smil_switch_t video = media_record("progressive", "vide", 0);
  create_timespan_backend(context.context, ism, video, playout_format_hls);
  EXPECT_EQ(video.trak_.tkhd_.track_id_, 1u);

  // The file has no track with this handler, so the lookup fails instead of falling back to
  // another track.
  smil_switch_t text = media_record("progressive", "text", 0);
  expect_failure([&] { create_backend(context.context, ism, text, playout_format_hls); },
                 TROV_400, "No track found for handler");
}

TEST(mp4_backend, backend_chosen_by_source_and_manifest)
{
  // Only the choice is checked here: the database backends of a live
  // manifest call the publishing-point reader, which the live area (above
  // this one) registers at start-up; without it they say so.
  struct case_t
  {
    char const* manifest;
    char const* source;
    bool vod2live;
    // Only "db" steers the test; the other values share one branch and tell the reader which
    // source is meant.
    char const* factory;
  };
  // The third row is the only one that reaches the database: a live manifest, no vod2live and a
  // source that is neither playlist nor F4M manifest. The second row shows that a live manifest
  // alone is not enough.
  for(case_t const& c : std::vector<case_t>{
        {"http://o/p.ism", "http://o/a/index.m3u8", false, "m3u8"},
        {"http://o/p.isml", "http://o/a/manifest.f4m", false, "f4m"},
        {"http://o/p.isml", "http://o/a/video.ismv", false, "db"},
        {"http://o/p.isml", "http://o/a/video.m3u8", true, "m3u8"}})
  {
    prep_context_t context(4);
    ism_t ism{url_t(c.manifest)};
    ism.vod2live = c.vod2live;
    smil_switch_t record(make_fourcc("vide"));
    record.src = url_t(c.source);
    record.trak_.tkhd_.track_id_ = 3;
    // Both kinds of backend must make the same choice, so each branch tries the two.
    if(std::string(c.factory) != "db")
    {
      // The HLS and HDS backends exist: they read the (here unreachable)
      // playlist or manifest.
      EXPECT_NE(thrown_by([&] { create_backend(context.context, ism, record, playout_format_hls); })
                  .get_result(),
                TROV_NOT_IMPLEMENTED);
      // Any failure except this code passes, since how an unreachable source fails is not the
      // point here.
      EXPECT_NE(thrown_by([&] {
                  create_timespan_backend(context.context, ism, record, playout_format_hls);
                }).get_result(),
                TROV_NOT_IMPLEMENTED);
    }
    else
    {
      expect_failure([&] { create_backend(context.context, ism, record, playout_format_hls); },
                     TROV_NOT_IMPLEMENTED, "no publishing-point reader registered");
      expect_failure(
        [&] { create_timespan_backend(context.context, ism, record, playout_format_hls); },
        TROV_NOT_IMPLEMENTED, "no publishing-point reader registered");
    }
    // The calls above threw, yet their lines are in the log: each is written before the failure,
    // with the record's own URL and track ID.
    EXPECT_EQ(context.line("create_backend:"),
              std::string("create_backend: url=") + c.source + " track_id=3");
    EXPECT_EQ(context.line("create_timespan_backend:"),
              std::string("create_timespan_backend: url=") + c.source + " track_id=3");
  }
}

// The same kind of manifest without vod2live goes to the database backend, as the third row of the
// table above shows.
TEST(mp4_backend, live_manifest_with_vod2live_reads_the_file)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism{url_t("http://origin.example/live/channel.isml")};
  ism.vod2live = true;
  output_tracks_t tracks;
  tracks.push_back(std::make_unique<output_track_t>(
    playout_format_hls, media_record("progressive", "vide", 1)));
  // Fragment numbers count from 1 here, so 1 is the fragment at time 0. The backend's own
  // fragment_by_index counts from 0, where 1 would be the second fragment.
  shared_sample_tables_t const tables =
    open_fragments_by_index(context.context, ism, tracks, 1);
  EXPECT_EQ(tables[0]->fragment_samples_.base_media_decode_time_, 0u);
}

TEST(mp4_backend, source_credentials_stay_out_of_the_log)
{
  prep_context_t context(4);
  ism_t ism{url_t("http://o/p.ism")};
  smil_switch_t record(make_fourcc("vide"));
  // The URL carries a secret in two places, the password before the host and the signature in the
  // query, and the checks below look for each.
  record.src = url_t("https://user:secret@o/a/index.m3u8?X-Amz-Signature=abc");
  record.trak_.tkhd_.track_id_ = 1;
  // The failure is expected and dropped; only the line logged on the way is of interest.
  trov_test::thrown_by([&] { create_backend(context.context, ism, record, playout_format_hls); });
  std::string const line = context.line("create_backend:");
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

} // namespace
