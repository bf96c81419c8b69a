#include "request/output_dispatch.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"

#include "manifest/client_manifest_fixture.h"
#include "request/request_test_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov_test::expect_failure;
using trov_test::request_context_t;

std::string not_implemented(char const* writer)
{
  return std::string("trov::") + writer + ": not implemented";
}

// Runs the dispatcher for `file` on a manifest of `manifest_path`; the
// manifest may be adjusted first.
struct dispatch_t
{
  explicit dispatch_t(std::string const& file,
                      char const* manifest_path = "/media/movie.ism")
    : ism(trov::url_t(manifest_path))
  {
    request.set_request(manifest_path, "");
    request.context.options_->file = file;
  }

  trov_result run() { return trov::dispatch_output(request.context, ism); }

  request_context_t request;
  trov::ism_t ism;
};

struct row_t
{
  char const* file;
  char const* writer;
};

// Every extension of JPEG reaches the thumbnail writer, which reads the
// name first: the failures are its own.
TEST(output_dispatch, jpeg_names_reach_the_thumbnail_writer)
{
  struct text_row_t
  {
    char const* file;
    char const* text;
  };
  text_row_t const rows[] = {
    { "movie.jpg", "Expected track selection" },
    { "movie.jpeg", "Expected track selection" },
    { "movie.jpe", "Expected track selection" },
    { "movie.jfif", "Expected track selection" },
    { "thumbs/.jpg", "Expected presentation name" },
  };

  for(text_row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    dispatch_t dispatch(row.file);
    expect_failure([&] { dispatch.run(); }, TROV_400, row.text);
  }
}

// The sitemap writer is chosen by the suffix in any case and gets the name
// before it: an empty one is the manifest sitemap, one without a playout
// extension is not found.
TEST(output_dispatch, sitemap_names_reach_the_sitemap_writer)
{
  for(char const* file : { ".sitemap.xml", ".SITEMAP.XML" })
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file);
    EXPECT_EQ(dispatch.run(), TROV_OK);
    EXPECT_STREQ(dispatch.request.context.buckets_->content_type_,
                 "application/xml");
  }
  for(char const* file : { "movie.sitemap.xml", "MOVIE.SITEMAP.XML" })
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file);
    expect_failure([&] { dispatch.run(); }, TROV_404,
                   "no playout format associated with extension");
  }
}

TEST(output_dispatch, hds_names_reach_the_hds_writers)
{
  // Each HDS writer answers: it sets its content type before it finds that
  // the manifest has no tracks.
  struct typed_row_t
  {
    char const* file;
    char const* content_type;
  };
  typed_row_t const rows[] = {
    { "movie.f4m", "application/f4m+xml" },
    { "movie-video=1.bootstrap", "video/mp4" },
    { "movie.drmmeta", "application/octet-stream" },
    { "movie.drmfaxs", "application/octet-stream" },
  };
  for(typed_row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    dispatch_t dispatch(row.file);
    expect_failure([&] { dispatch.run(); }, TROV_EMPTY_MANIFEST,
                   "TROV_EMPTY_MANIFEST");
    EXPECT_STREQ(dispatch.request.context.buckets_->content_type_,
                 row.content_type);
  }
}

TEST(output_dispatch, fragment_names_reach_the_hds_fragment_writer)
{
  // Any name holding "seg" and "-frag": the HDS fragment writer reads it
  // and finds no "-Seg" before its "-Frag" in any of these.
  for(char const* file : { "Seg1-Frag2", "movieSeg1-Frag2", "movie-Frag2-seg" })
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file);
    expect_failure([&] { dispatch.run(); }, TROV_400, "Missing -Seg specifier");
  }
}

TEST(output_dispatch, playlist_names_reach_the_hls_writer)
{
  // The HLS playlist writer answers: it sets its content type before it
  // finds that the manifest has no tracks.
  dispatch_t dispatch("movie.m3u8");
  expect_failure([&] { dispatch.run(); }, TROV_EMPTY_MANIFEST,
                 "TROV_EMPTY_MANIFEST");
  EXPECT_STREQ(dispatch.request.context.buckets_->content_type_,
               "application/vnd.apple.mpegurl");
}

TEST(output_dispatch, mpd_names_reach_the_mpd_writer)
{
  // The MPD writer answers: it sets its content type before it finds that
  // the manifest has no tracks, also behind an event prefix.
  for(char const* name : {"movie.mpd", "events(abc)/movie.mpd"})
  {
    SCOPED_TRACE(name);
    dispatch_t dispatch(name);
    expect_failure([&] { dispatch.run(); }, TROV_EMPTY_MANIFEST,
                   "TROV_EMPTY_MANIFEST");
    EXPECT_STREQ(dispatch.request.context.buckets_->content_type_,
                 "application/dash+xml");
  }
}

TEST(output_dispatch, smptett_names_reach_the_smptett_writer)
{
  // The SMPTE-TT writer answers: it sets its content type before it finds
  // that the manifest has no track of the name.
  dispatch_t dispatch("movie-textstream=1-1.smptett");
  expect_failure([&] { dispatch.run(); }, TROV_400, "Invalid track_spec");
  EXPECT_STREQ(dispatch.request.context.buckets_->content_type_,
               "application/ttml+xml");
}

struct writer_row_t
{
  std::vector<char const*> files;
  char const* content_type;
};

// The subtitle writers answer: each sets its content type before it finds
// that the manifest has no track of the name.
TEST(output_dispatch, subtitle_names_reach_their_writers)
{
  writer_row_t const rows[] = {
    { { "movie-textstream=1.ttml", "movie-textstream=1.dfxp" }, "application/ttml+xml" },
    { { "movie-textstream=1-1.webvtt", "movie-textstream=1.vtt" }, "text/vtt" },
  };
  for(writer_row_t const& row : rows)
    for(char const* file : row.files)
    {
      SCOPED_TRACE(file);
      dispatch_t dispatch(file);
      expect_failure([&] { dispatch.run(); }, TROV_400, "Invalid track_spec");
      EXPECT_STREQ(dispatch.request.context.buckets_->content_type_, row.content_type);
    }
}

// The Smooth Streaming writers answer: over a manifest without tracks
// their own failures show that the names reached them.
TEST(output_dispatch, smooth_names_reach_their_writers)
{
  struct row_t
  {
    char const* file;
    trov_result code;
    char const* text;
  };
  row_t const rows[] = {
    { "Manifest", TROV_404, "No streams available" },
    { "manifest", TROV_404, "No streams available" },
    { "movie.ismc", TROV_404, "No streams available" },
    { "movie.ISMC", TROV_404, "No streams available" },
    { "EVENTS(abc)/Manifest", TROV_404, "No streams available" },
    { "movie.csm", TROV_EMPTY_MANIFEST, "TROV_EMPTY_MANIFEST" },
    { "QualityLevels(100)/Fragments(video=0)", TROV_400, "Invalid track_spec" },
    { "qualitylevels(128000)/FragmentInfo(audio=0)", TROV_400, "Invalid track_spec" },
    { "QualityLevels(", TROV_PARSE_ERROR, "Invalid fragments noun" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    dispatch_t dispatch(row.file);
    expect_failure([&] { dispatch.run(); }, row.code, row.text);
  }
}

TEST(output_dispatch, segment_names_reach_the_hls_segment_writers)
{
  // The segment writers answer: they set their content type before they
  // find that the manifest has no tracks for the name. The rows are tried
  // in order: an extension comes before the rest.
  char const* const files[] = {
    "movie-video=1-1.ts",
    "movieSeg1-Frag2.ts",
    "movie-audio=128000-1.aac",
    "movie-audio=128000-1.ac3",
    "movie-audio=128000-1.ec3",
  };
  for(char const* file : files)
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file);
    trov::exception const e = trov_test::thrown_by([&] { dispatch.run(); });
    EXPECT_NE(e.get_result(), TROV_NOT_IMPLEMENTED) << e.what();
    EXPECT_STREQ(dispatch.request.context.buckets_->content_type_, "video/MP2T");
  }
}

// A manifest of a video, an audio and a text track whose records need no
// source, with every playout switch closed.
void close_every_switch(trov::ism_t& ism)
{
  using trov_test::named;
  trov_test::track_t video = named("vide", "avc1", "video");
  video.bitrate = 400000;
  trov_test::track_t audio = named("soun", "mp4a", "audio");
  audio.bitrate = 128000;
  audio.track_id = 2;
  trov_test::track_t text = named("subt", "stpp", "textstream");
  text.bitrate = 1000;
  text.track_id = 3;
  ism.tracks_ = trov_test::make_records({video, audio, text});
  ism.smil_switches_updated_ = true;
  for(trov::playout_type_t trov::ism_t::*option :
      {&trov::ism_t::mpd_playout, &trov::ism_t::hls_playout,
       &trov::ism_t::iss_playout, &trov::ism_t::hds_playout})
    ism.*option = trov::playout_type_false;
}

// Each row refuses the switch of the delivery its name asks for, with that
// delivery's code; a name that does not read is refused as such first.
TEST(output_dispatch, each_row_refuses_its_closed_switch_after_a_bad_name)
{
  struct refusal_row_t
  {
    char const* file;
    trov_result code;
  };
  refusal_row_t const rows[] = {
    { "movie.mpd", TROV_MPD_FORBIDDEN },
    { "movie-textstream=1000.ttml", TROV_HLS_FORBIDDEN },
    { "dash/movie-textstream=1000.dfxp", TROV_MPD_FORBIDDEN },
    { "movie-textstream=1000-1.vtt", TROV_HLS_FORBIDDEN },
    { "keyframes/movie-textstream=1000.webvtt", TROV_HLS_FORBIDDEN },
    { "dash/movie-textstream=1000-1.vtt", TROV_MPD_FORBIDDEN },
    { "movie-textstream=1000-1.smptett", TROV_HLS_FORBIDDEN },
    { "dash/movie-textstream=1000-1.smptett", TROV_MPD_FORBIDDEN },
    // The segment number of these is read after the switch.
    { "movie-textstream=1000-x.smptett", TROV_HLS_FORBIDDEN },
    { "dash/movie-textstream=1000-x.vtt", TROV_MPD_FORBIDDEN },
    { "movie-video=400000-1.ts", TROV_HLS_FORBIDDEN },
    { "movie-video=400000-x.ts", TROV_HLS_FORBIDDEN },
    { "movie-audio=128000-1.aac", TROV_HLS_FORBIDDEN },
    // HLS segments obey HLS's switch whatever their directories.
    { "dash/movie-video=400000-1.ts", TROV_HLS_FORBIDDEN },
    { "dash/movie-audio=128000-1.aac", TROV_HLS_FORBIDDEN },
    { "movie.m3u8", TROV_HLS_FORBIDDEN },
    { "movie-video=400000-1.m4s", TROV_MPD_FORBIDDEN },
    { "hls/movie-video=400000-1.m4s", TROV_HLS_FORBIDDEN },
    { "movie-video=400000-0.dash", TROV_MPD_FORBIDDEN },
    { "movie-video=400000.dash", TROV_MPD_FORBIDDEN },
    // A DASH or CMAF segment obeys the switch of its last "hls" or
    // "keyframes" directory: key frames alone are MPEG-DASH's.
    { "keyframes/hls/movie-video=400000-1.m4s", TROV_HLS_FORBIDDEN },
    { "keyframes/movie-video=400000-1.m4s", TROV_MPD_FORBIDDEN },
    { "hls/movie-video=400000-0.dash", TROV_HLS_FORBIDDEN },
    { "dash/movie-audio=128000(mode=trik).m4s", TROV_MPD_FORBIDDEN },
    { "Manifest", TROV_ISS_FORBIDDEN },
    { "movie.ismc", TROV_ISS_FORBIDDEN },
    { "QualityLevels(400000)/Fragments(video=0)", TROV_ISS_FORBIDDEN },
    { "movie.f4m", TROV_HDS_FORBIDDEN },
    // Names that do not read, under the same closed switches.
    { "movie-.ttml", TROV_400 },
    { "movie-textstream=1000-1.ttml", TROV_400 },
    { "dash/movie-nosuch=1-1.smptett", TROV_400 },
    { "movie-.vtt", TROV_400 },
    { "movie-.ts", TROV_400 },
    { "movie-audio=128000-x.aac", TROV_400 },
    { "movie-video=400000-x.m4s", TROV_400 },
    { "movie-video=400000(x.dash", TROV_400 },
    { "movie-.m4s", TROV_400 },
    { "movie-video=400000-.m4s", TROV_400 },
    { "movie-video=400000-1x.dash", TROV_400 },
    { "hls/movie-video=999-1.m4s", TROV_400 },
    { "movie-nosuch=1.dash", TROV_400 },
    { "QualityLevels(", TROV_PARSE_ERROR },
  };
  for(refusal_row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    dispatch_t dispatch(row.file);
    close_every_switch(dispatch.ism);
    trov::exception const e = trov_test::thrown_by([&] { dispatch.run(); });
    EXPECT_EQ(e.get_result(), row.code) << e.what();
  }
}

TEST(output_dispatch, unknown_names_are_unsupported)
{
  char const* const files[] = {
    "movie.xyz",
    "movie.mov",
    "Manifest.xml",
    "manifests",
    "qualitylevel(1)/Fragments(video=0)",
    // "-frag" is needed, not just "frag".
    "Frag2-Seg1",
    "events(abc)/foo",
    "events(abc)/",
    // Commands of a publishing point mean nothing elsewhere.
    "state",
    "settings",
  };
  for(char const* file : files)
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file);
    expect_failure([&] { dispatch.run(); }, TROV_UNSUPPORTED_REQUEST_FOR_FILE,
                   file);
    EXPECT_EQ(trov_result_to_http_status(TROV_UNSUPPORTED_REQUEST_FOR_FILE),
              400u);
  }
}

TEST(output_dispatch, event_prefix)
{
  {
    dispatch_t dispatch("events(abc)/movie.mpd");
    dispatch.ism.event_id = "from-manifest";
    expect_failure([&] { dispatch.run(); }, TROV_EMPTY_MANIFEST,
                   "TROV_EMPTY_MANIFEST");
    EXPECT_EQ(dispatch.ism.event_id, "abc");
  }
  {
    // An empty id replaces the manifest's too.
    dispatch_t dispatch("events()/movie.mpd");
    dispatch.ism.event_id = "from-manifest";
    expect_failure([&] { dispatch.run(); }, TROV_EMPTY_MANIFEST,
                   "TROV_EMPTY_MANIFEST");
    EXPECT_EQ(dispatch.ism.event_id, "");
  }

  char const* const invalid[] = {
    "events(abc/x.mpd", "events(abc)", "events(", "Events(abc)x/movie.mpd",
  };
  for(char const* file : invalid)
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file);
    dispatch.ism.event_id = "from-manifest";
    expect_failure([&] { dispatch.run(); }, TROV_PARSE_ERROR,
                   "Invalid event_id");
    EXPECT_EQ(dispatch.ism.event_id, "from-manifest");
  }

  // Too short to be a prefix: an ordinary (unsupported) name.
  dispatch_t short_name("events");
  expect_failure([&] { short_name.run(); }, TROV_UNSUPPORTED_REQUEST_FOR_FILE,
                 "events");
}

TEST(output_dispatch, progressive_outputs_need_progressive_playout)
{
  row_t const rows[] = {
    { "movie.mp4", "output_mov" },
    { "movie.m4a", "output_mov" },
    { "movie.ismv", "mp4_fragment_file" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    dispatch_t forbidden(row.file);
    expect_failure([&] { forbidden.run(); }, TROV_403,
                   "Progressive download is forbidden");

    dispatch_t allowed(row.file);
    allowed.ism.progressive_playout = true;
    // Both whole-file writers are reached: each refuses a manifest without
    // tracks.
    if(std::string(row.writer) == "output_mov" ||
       std::string(row.writer) == "mp4_fragment_file")
      expect_failure([&] { allowed.run(); }, TROV_400,
                     "Output file " + allowed.ism.url_.to_string() +
                       " must have at least one track");
    else
      expect_failure([&] { allowed.run(); }, TROV_NOT_IMPLEMENTED,
                     not_implemented(row.writer));
  }
}

TEST(output_dispatch, publishing_point_commands)
{
  char const* const live = "/media/live.isml";

  dispatch_t settings("settings", live);
  EXPECT_EQ(settings.run(), TROV_404);
  EXPECT_EQ(settings.request.body().size(), 0u);

  // The status documents of a point without a database: each answers OK
  // with its document, the archive too although it holds nothing (its
  // writer's TROV_204).
  struct document_row_t
  {
    char const* file;
    char const* part;
  };
  document_row_t const rows[] = {
    { "state", "<meta\n      name=\"state\"\n      content=\"idle\">" },
    { "archive", "<body>" },
    { "statistics", "<body>" },
    { "events(e1)/state", "content=\"idle\">" },
  };
  for(document_row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    dispatch_t dispatch(row.file, live);
    EXPECT_EQ(dispatch.run(), TROV_OK);
    std::vector<uint8_t> const body = dispatch.request.body();
    std::string const text(body.begin(), body.end());
    EXPECT_NE(text.find(row.part), std::string::npos) << text;
    EXPECT_STREQ(dispatch.request.context.buckets_->content_type_, "text/xml");
  }

  // Purge only on POST; the commands are matched exactly.
  char const* const unsupported[] = { "purge", "Purge", "State", "settings.xml" };
  for(char const* file : unsupported)
  {
    SCOPED_TRACE(file);
    dispatch_t dispatch(file, live);
    expect_failure([&] { dispatch.run(); }, TROV_UNSUPPORTED_REQUEST_FOR_FILE,
                   file);
  }

  // A POST reaches the purge, which reads the (here missing) manifest.
  dispatch_t post("purge", live);
  post.request.context.is_post_ = 1;
  trov_test::expect_failure_containing([&] { post.run(); }, TROV_IO_NO_SUCH_FILE_OR_DIRECTORY,
                                       "live.isml");

  dispatch_t capital_post("Purge", live);
  capital_post.request.context.is_post_ = 1;
  expect_failure([&] { capital_post.run(); }, TROV_UNSUPPORTED_REQUEST_FOR_FILE,
                 "Purge");
}

TEST(output_dispatch, installs_the_decryption_keys_before_the_writer)
{
  dispatch_t dispatch("movie.mpd");
  EXPECT_EQ(dispatch.request.context.decrypt_keys_, nullptr);
  expect_failure([&] { dispatch.run(); }, TROV_EMPTY_MANIFEST,
                 "TROV_EMPTY_MANIFEST");
  // A manifest without keys gives an empty list, not none.
  ASSERT_NE(dispatch.request.context.decrypt_keys_, nullptr);
  EXPECT_TRUE(dispatch.request.context.decrypt_keys_->empty());

  // A decrypt_cpix document is read before any writer runs ...
  dispatch_t with_url("movie.mpd");
  with_url.ism.decrypt_cpix = trov::url_t("keys.cpix");
  // (beside the manifest: here there is none)
  trov_test::expect_failure_containing([&] { with_url.run(); },
                                        TROV_IO_NO_SUCH_FILE_OR_DIRECTORY,
                                        "/media/keys.cpix");

  // ... but not for a sitemap, which is answered first.
  dispatch_t sitemap(".sitemap.xml");
  sitemap.ism.decrypt_cpix = trov::url_t("keys.cpix");
  EXPECT_EQ(sitemap.run(), TROV_OK);
  EXPECT_EQ(sitemap.request.context.decrypt_keys_, nullptr);
}

// Only playlists and manifests may be kept, whatever row answers a name and
// whatever precedes it.
TEST(output_dispatch, rows_say_which_answers_may_be_kept)
{
  struct case_t
  {
    char const* file;
    bool live_point;
    bool kept;
  };
  case_t const cases[] = {
    {"movie.m3u8", false, true},
    {"movie-audio=128000.M3U8", false, true},
    {"movie.mpd", false, true},
    {"movie.f4m", false, true},
    {"Manifest", false, true},
    {"manifest", true, true},
    {"events(ad)/Manifest", false, true},
    {"events()/movie.mpd", false, true},
    {"events(ad/movie.mpd", false, false},
    {"movie.mpd.sitemap.xml", false, false},
    {"movie.ismc", false, false},
    {"movie-video=400000-1.ts", false, false},
    {"movie-1.m4s", false, false},
    {"QualityLevels(400000)/Fragments(video=0)", false, false},
    {"movie-video=400000Seg1-Frag1", false, false},
    {"movie.ismv", false, false},
    {"movie.mp4", false, false},
    {"state", true, false},
    {"archive", true, false},
    {"unknown", false, false},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(trov::may_keep_answer_to(c.file, c.live_point), c.kept);
  }
}

TEST(output_dispatch, requires_a_file_option)
{
  dispatch_t dispatch("");
  trov_test::expect_check([&] { dispatch.run(); }, TROV_500,
                           "!options.file.empty()", "trov::dispatch_output");
}

} // namespace
