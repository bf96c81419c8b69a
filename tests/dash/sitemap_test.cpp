// Sitemaps: the manifest sitemap (client manifests of the playouts left on,
// in their order), the playout sitemaps built from a presentation's tracks
// and timelines (Smooth fragments in 10 MHz ticks, one HLS playlist per
// track, none for HDS, DASH by number or by time), the choice of playout by
// name, and the document, which xmllint must accept.
#include "dash/output_sitemap.h"

#include "dash/mpd_test_util.h"
#include "dash/sitemap_model.h"
#include "hls/hls_test_media.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

using context_t = hls_context_t;

// Keeps the order of the model, so a comparison with an expected list checks the order of the URLs
// as well as their text.
std::vector<std::string> url_texts(sitemap_t const& sitemap)
{
  std::vector<std::string> texts;
  for(url_t const& url : sitemap.urls_)
    texts.push_back(url.to_string());
  return texts;
}

// The document as the request writes it.
std::string render(sitemap_t const& sitemap, std::string const& stylesheet = "/sitemap.xsl")
{
  unique_buckets_ptr const buckets = buckets_create();
  {
    // The inner scope destroys the writer before the buckets are flattened, so the text is read
    // after the writer has finished with them.
    bucket_writer writer(buckets.get(), 2048);
    sitemap.write(writer, "quillon test", stylesheet);
  }
  std::vector<uint8_t> const bytes = buckets_flatten_to_vector(buckets.get());
  return std::string(bytes.begin(), bytes.end());
}

// The loc texts of a document, unescaped as an XML reader gives them.
std::vector<std::string> locs_of(std::string const& text)
{
  std::vector<std::string> locs;
  std::regex const loc("<loc>([^<]*)</loc>");
  for(std::sregex_iterator it(text.begin(), text.end(), loc), end; it != end; ++it)
  {
    std::string value = (*it)[1];
    // The ampersand is the one entity undone, which is enough for the URLs used here. The search
    // goes on one character past the ampersand just restored, so a doubly escaped "&amp;amp;"
    // becomes "&amp;" and not "&": one level of escaping is removed, as an XML reader does.
    for(std::size_t at = value.find("&amp;"); at != std::string::npos;
        at = value.find("&amp;", at + 1))
      value.replace(at, 5, "&");
    locs.push_back(value);
  }
  return locs;
}

// Without xmllint the check is noted as missing and the caller carries on, so the other
// expectations of a test still count.
void expect_valid_xml(std::string const& text)
{
  if(!have_program("xmllint"))
  {
    note_missing_peer("xmllint is not installed");
    return;
  }
  temp_dir_t dir;
  std::string const path = dir.write_file("sitemap.xml", text);
  run_command("xmllint --noout '" + path + "'");
}

// Builds a timeline from runs of start, duration and repeat count, filling the fields directly.
// The cost depends on the number of runs and not of fragments, which lets a test describe billions
// of fragments, and a run of duration 0 is kept as given.
fragment_timeline_t make_timeline(uint32_t timescale,
                                  std::vector<fragment_run_t> const& runs)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  for(fragment_run_t const& run : runs)
  {
    timeline.times_.push_back(run);
    // A repeat count of 0 still means one fragment. The runs {0, 96000, 0}, {96000, 0, 0} and
    // {96000, 96000, 1} give a size of 1 + 1 + 2 = 4, with the empty run counted, and a longest
    // duration of 96000.
    timeline.size_ += run.repeat_ + 1;
    timeline.max_duration_ = std::max(timeline.max_duration_, run.d_);
  }
  return timeline;
}

// ---------------------------------------------------------------------------
// The manifest sitemap
// ---------------------------------------------------------------------------

TEST(sitemap, manifest_sitemap_lists_the_playouts_left_on_in_order)
{
  struct case_t
  {
    char const* option;
    std::vector<std::string> expected;
  };
  // Each playout contributes a pair, its client manifest and the sitemap of that playout. With
  // everything on there are eight URLs, and each option set to false removes exactly its own pair
  // and leaves the order of the rest as it was.
  std::vector<case_t> const cases = {
    { nullptr,
      { "Manifest", "Manifest.sitemap.xml", "movie.mpd", "movie.mpd.sitemap.xml",
        "movie.m3u8", "movie.m3u8.sitemap.xml", "movie.f4m", "movie.f4m.sitemap.xml" } },
    { "hls_playout",
      { "Manifest", "Manifest.sitemap.xml", "movie.mpd", "movie.mpd.sitemap.xml",
        "movie.f4m", "movie.f4m.sitemap.xml" } },
    { "iss_playout",
      { "movie.mpd", "movie.mpd.sitemap.xml", "movie.m3u8", "movie.m3u8.sitemap.xml",
        "movie.f4m", "movie.f4m.sitemap.xml" } },
    { "mpd_playout",
      { "Manifest", "Manifest.sitemap.xml", "movie.m3u8", "movie.m3u8.sitemap.xml",
        "movie.f4m", "movie.f4m.sitemap.xml" } },
    { "hds_playout",
      { "Manifest", "Manifest.sitemap.xml", "movie.mpd", "movie.mpd.sitemap.xml",
        "movie.m3u8", "movie.m3u8.sitemap.xml" } },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.option != nullptr ? c.option : "all on");
    ism_t ism(url_t("http://origin/videos/movie.ism"));
    // A null option stands for the defaults, so no value is set and the trace above needs a text
    // of its own.
    if(c.option != nullptr)
    {
      ASSERT_EQ(ism.set_value(c.option, "false"), TROV_OK);
    }
    sitemap_t const sitemap = create_manifest_sitemap(ism);
    // The manifest sitemap belongs to no single playout, hence the code 0. The playout sitemaps
    // carry their format here instead.
    EXPECT_EQ(sitemap.delivery_, 0u);
    EXPECT_EQ(url_texts(sitemap), c.expected);
  }
}

// The option replaces the name taken from the URL, "movie", both in the manifests and in their
// sitemaps. With Smooth and HDS switched off, two playouts remain and give four URLs.
TEST(sitemap, manifest_sitemap_takes_the_presentation_name_option)
{
  ism_t ism(url_t("http://origin/videos/movie.isml"));
  ASSERT_EQ(ism.set_value("presentation_name", "show"), TROV_OK);
  ASSERT_EQ(ism.set_value("iss_playout", "false"), TROV_OK);
  ASSERT_EQ(ism.set_value("hds_playout", "false"), TROV_OK);
  EXPECT_EQ(url_texts(create_manifest_sitemap(ism)),
            (std::vector<std::string>{ "show.mpd", "show.mpd.sitemap.xml",
                                       "show.m3u8", "show.m3u8.sitemap.xml" }));
}

// The request road of the manifest sitemap: type, times, stylesheet and a
// document xmllint accepts.
TEST(sitemap, manifest_sitemap_response)
{
  context_t c;
  // The ampersand and the quotes would break the href attribute if written as they are; the
  // expected head below has them as &amp; and &quot;.
  c.context.sitemap_stylesheet_ = "https://cdn.example/style/sitemap.xsl?v=1&x=\"2\"";
  ism_t ism(url_t("http://origin/videos/movie.ism"));
  // The name is passed as a begin and end pointer. An empty range selects the manifest sitemap,
  // where a name such as "movie.mpd" selects a playout.
  char const empty[] = "";
  EXPECT_EQ(output_sitemap_xml(c.context, ism, empty, empty), TROV_OK);

  buckets_t& response = *c.context.buckets_;
  EXPECT_STREQ(response.content_type_, "application/xml");
  // The test can't know the time itself, so it checks that one is set and then the expiry by its
  // distance from it.
  EXPECT_NE(response.last_modified_, 0u);
  EXPECT_EQ(response.expires_, response.last_modified_ + 1000000);

  std::vector<uint8_t> const bytes = buckets_flatten_to_vector(&response);
  std::string const text(bytes.begin(), bytes.end());
  // Everything up to and including the first entry is compared as one text, so a change in the
  // order of the declaration, generator comment and stylesheet, or in the whitespace between them,
  // shows up here.
  std::string const head =
    get_xml_declaration() + "\n" + create_generator_comment(c.context.created_with_text()) +
    "\n<?xml-stylesheet type=\"text/xsl\" "
    "href=\"https://cdn.example/style/sitemap.xsl?v=1&amp;x=&quot;2&quot;\"?>\n"
    "<urlset\n  xmlns=\"http://www.google.com/schemas/sitemap/0.84\">\n"
    "  <url>\n    <loc>Manifest</loc>\n  </url>\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(ends_with(text, "\n</urlset>\n")) << text;
  // The comment naming a playout format belongs to the playout sitemaps and must not appear in
  // this one.
  EXPECT_EQ(text.find("<!-- HSS"), std::string::npos) << text;
  // Four playouts with two URLs each.
  EXPECT_EQ(locs_of(text).size(), 8u);
  expect_valid_xml(text);
}

// A context whose stylesheet is left untouched points to the default, and that text reaches the
// document's processing instruction.
TEST(sitemap, default_stylesheet)
{
  context_t c;
  EXPECT_STREQ(c.context.sitemap_stylesheet_, default_sitemap_stylesheet);
  ism_t ism(url_t("http://origin/movie.ism"));
  char const empty[] = "";
  output_sitemap_xml(c.context, ism, empty, empty);
  std::vector<uint8_t> const bytes = buckets_flatten_to_vector(c.context.buckets_);
  EXPECT_NE(std::string(bytes.begin(), bytes.end())
              .find("<?xml-stylesheet type=\"text/xsl\" href=\"/sitemap.xsl\"?>"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Choosing the playout by name
// ---------------------------------------------------------------------------

// Each name reaches its playout: with that playout switched off the request
// is refused with the playout's own code, before any track is read.
TEST(sitemap, names_choose_the_playout)
{
  struct case_t
  {
    char const* name;
    char const* option;
    trov_result code;
  };
  // The three spellings of "manifest" show that the name is matched without regard to case. Smooth
  // is also reached through the .ismc extension.
  case_t const cases[] = {
    { "manifest", "iss_playout", TROV_ISS_FORBIDDEN },
    { "MANIFEST", "iss_playout", TROV_ISS_FORBIDDEN },
    { "mAnIfEsT", "iss_playout", TROV_ISS_FORBIDDEN },
    { "movie.ismc", "iss_playout", TROV_ISS_FORBIDDEN },
    { "movie.f4m", "hds_playout", TROV_HDS_FORBIDDEN },
    { "movie.m3u8", "hls_playout", TROV_HLS_FORBIDDEN },
    { "movie.mpd", "mpd_playout", TROV_MPD_FORBIDDEN },
  };
  for(case_t const& k : cases)
  {
    SCOPED_TRACE(k.name);
    context_t c;
    ism_t ism(url_t("http://origin/movie.ism"));
    ASSERT_EQ(ism.set_value(k.option, "false"), TROV_OK);
    std::string const name = k.name;
    // The name is held in a string outside the lambda because the request takes raw pointers into
    // it.
    trov::exception const e = thrown_by([&] {
      output_sitemap_xml(c.context, ism, name.data(), name.data() + name.size());
    });
    EXPECT_EQ(e.get_result(), k.code);
    // The content type is already set when the refusal is thrown, so it holds for the failed
    // request too.
    EXPECT_STREQ(c.context.buckets_->content_type_, "application/xml");
  }
}

TEST(sitemap, other_names_are_not_found)
{
  // Near misses of the accepted names: "manifests" shows that the whole word has to match,
  // "movie.mpd.bak" and "Manifest.txt" that a known name followed by something else does not
  // count.
  for(char const* name : { "movie", "movie.mp4", "manifests", "movie.ism",
                           "movie.mpd.bak", "Manifest.txt", "movie.dash" })
  {
    SCOPED_TRACE(name);
    context_t c;
    ism_t ism(url_t("http://origin/movie.ism"));
    std::string const text = name;
    expect_failure([&] {
      output_sitemap_xml(c.context, ism, text.data(), text.data() + text.size());
    }, TROV_404, "no playout format associated with extension");
  }
}

// ---------------------------------------------------------------------------
// Playout sitemaps over a presentation source
// ---------------------------------------------------------------------------

struct presentation_t
{
  // DASH by time is the default of these tests; the one that lists by number sets the option again
  // before it asks for URLs.
  presentation_t() { ism.set_value("mpd_segment_template", "time"); }

  // A source for `kind` with two video renditions (listed higher bitrate
  // first) and one audio track; the video in 12800 ticks a second, the
  // audio in 48000.
  std::unique_ptr<test_source_t> source(playout_format_t kind)
  {
    auto s = std::make_unique<test_source_t>(c.context, ism, kind);
    // Both video renditions share the name "video", so the lookup by name gives them the same
    // timelines. The tracks are added out of order on purpose for the expectations below, which
    // have audio first and then video by rising bitrate.
    s->tracks_.push_back(record(tracks().video, "video", 200000));
    s->tracks_.push_back(record(tracks().audio, "audio", 64000));
    s->tracks_.push_back(record(tracks().video, "video", 100000));
    fragment_timelines_t video;
    // Two fragments of 25600 / 12800 = 2 s start at 0 and 2 s. The second timeline goes on at
    // 51200 / 12800 = 4 s with one fragment of 1 s, so a sitemap has to walk over both timelines
    // to find all three.
    video.timelines_.push_back(make_timeline(12800, { { 0, 25600, 1 } }));
    video.timelines_.push_back(make_timeline(12800, { { 51200, 12800, 0 } }));
    s->timelines_["video"] = video;
    fragment_timelines_t audio;
    // The middle run has duration 0 and shares its start, 96000, with the run after it. That
    // leaves three real fragments, at 0, 96000 and 192000 ticks, or 0, 2 and 4 s.
    audio.timelines_.push_back(
      make_timeline(48000, { { 0, 96000, 0 }, { 96000, 0, 0 }, { 96000, 96000, 1 } }));
    s->timelines_["audio"] = audio;
    return s;
  }

  // Builds the playout sitemap for `kind`, renders it and returns the URLs of the model. Each
  // caller thereby also checks the format code, the validity of the XML and that the document
  // lists the same URLs in the same order.
  std::vector<std::string> urls(playout_format_t kind)
  {
    std::unique_ptr<test_source_t> const s = source(kind);
    sitemap_t const sitemap = output_sitemap(ism, *s, kind);
    EXPECT_EQ(sitemap.delivery_, kind);
    std::string const text = render(sitemap);
    expect_valid_xml(text);
    document = text;
    // What a reader of the document sees is what the model holds.
    EXPECT_EQ(locs_of(text), url_texts(sitemap));
    return url_texts(sitemap);
  }

  context_t c;
  ism_t ism{url_t("http://origin/videos/movie.ism")};
  // The text of the latest urls() call, empty before it; tests that search it have to call urls()
  // first.
  std::string document;
};

// Both timescales end up at the same times: 25600 ticks of 12800 and 96000 ticks of 48000 are each
// 2 s, or 20000000. The audio run of duration 0 adds no URL, otherwise 20000000 would appear
// twice.
TEST(sitemap, smooth_lists_every_fragment_in_10_mhz_ticks)
{
  REQUIRE_TRACKS();
  presentation_t p;
  EXPECT_EQ(p.urls(playout_format_iss),
            (std::vector<std::string>{
              "QualityLevels(64000)/Fragments(audio=0)",
              "QualityLevels(64000)/Fragments(audio=20000000)",
              "QualityLevels(64000)/Fragments(audio=40000000)",
              "QualityLevels(100000)/Fragments(video=0)",
              "QualityLevels(100000)/Fragments(video=20000000)",
              "QualityLevels(100000)/Fragments(video=40000000)",
              "QualityLevels(200000)/Fragments(video=0)",
              "QualityLevels(200000)/Fragments(video=20000000)",
              "QualityLevels(200000)/Fragments(video=40000000)" }));
  EXPECT_NE(p.document.find("\n  <!-- HSS -->\n"), std::string::npos) << p.document;
}

// A running live presentation with look-ahead serves its newest Smooth
// fragment only once the next is stored: the sitemap leaves it out. Other
// playouts, an ended presentation and one without look-ahead list it.
TEST(sitemap, smooth_of_a_running_presentation_leaves_out_the_newest_fragment)
{
  REQUIRE_TRACKS();
  struct case_t
  {
    bool ended;
    uint32_t lookahead;
    playout_format_t kind;
    std::size_t audio_fragments;
  };
  // The first row is the one that loses a fragment, two of three being listed. Each other row
  // changes a single condition of it and gets all three back.
  case_t const cases[] = {
    { false, 2, playout_format_iss, 2 },
    { true, 2, playout_format_iss, 3 },
    { false, 0, playout_format_iss, 3 },
    { false, 2, playout_format_mpd, 3 },
  };
  for(case_t const& k : cases)
  {
    SCOPED_TRACE(std::to_string(k.ended) + " " + std::to_string(k.lookahead) + " " +
                 std::to_string(k.kind));
    presentation_t p;
    p.ism.lookahead_fragments = k.lookahead;
    std::unique_ptr<test_source_t> const s = p.source(k.kind);
    s->is_live_ = true;
    s->is_ended_ = k.ended;
    std::vector<std::string> const urls = url_texts(output_sitemap(p.ism, *s, k.kind));
    // Counts audio fragments in either URL form. The DASH list also has the initialisation segment
    // "audio=64000.dash", which is left out of the count; "audio=64000-0.dash" does not contain
    // that text and is counted.
    std::size_t const audio = static_cast<std::size_t>(
      std::count_if(urls.begin(), urls.end(), [](std::string const& url) {
        return url.find("audio=") != std::string::npos &&
               url.find("audio=64000.dash") == std::string::npos;
      }));
    EXPECT_EQ(audio, k.audio_fragments);
  }
}

// The number of URLs follows the tracks and not their fragments: three tracks give three
// playlists, though each has three fragments.
TEST(sitemap, hls_lists_one_playlist_per_track)
{
  REQUIRE_TRACKS();
  presentation_t p;
  EXPECT_EQ(p.urls(playout_format_hls),
            (std::vector<std::string>{ "movie-audio=64000.m3u8",
                                       "movie-video=100000.m3u8",
                                       "movie-video=200000.m3u8" }));
  EXPECT_NE(p.document.find("<!-- HLS -->"), std::string::npos) << p.document;
}

// A manifest passed inline (Base64 of an XML declaration as its name):
// the master playlist names its media playlists without it, and so does
// the sitemap.
TEST(sitemap, hls_names_of_an_inline_manifest)
{
  REQUIRE_TRACKS();
  presentation_t p;
  // Replaces the "movie" URL of the fixture before the source is built, so the expected names lose
  // their "movie-" prefix.
  p.ism.set_url(url_t("http://origin/PD94bWwgdmVyc2lvbj0iMS4wIj8.ism"));
  EXPECT_EQ(p.urls(playout_format_hls),
            (std::vector<std::string>{ "audio=64000.m3u8", "video=100000.m3u8",
                                       "video=200000.m3u8" }));
}

// The result is still a valid document with its format comment, but without a single url element.
TEST(sitemap, hds_lists_nothing)
{
  REQUIRE_TRACKS();
  presentation_t p;
  EXPECT_TRUE(p.urls(playout_format_hds).empty());
  EXPECT_NE(p.document.find("<!-- HDS -->"), std::string::npos) << p.document;
  EXPECT_EQ(p.document.find("<url>"), std::string::npos) << p.document;
}

TEST(sitemap, dash_by_time_lists_start_times)
{
  REQUIRE_TRACKS();
  presentation_t p;
  std::vector<std::string> const urls = p.urls(playout_format_mpd);
  // The audio keeps its 48000 ticks; the skipped run of duration 0 lists
  // nothing.
  std::vector<std::string> const audio = {
    "dash/movie-audio=64000.dash", "dash/movie-audio=64000-0.dash",
    "dash/movie-audio=64000-96000.dash", "dash/movie-audio=64000-192000.dash" };
  // Guards the indexing below. Each of the three tracks has one initialisation segment and three
  // media segments, so the video tracks begin at index 4 and 8 of 12 URLs.
  ASSERT_GE(urls.size(), audio.size() + 8);
  EXPECT_EQ(std::vector<std::string>(urls.begin(), urls.begin() + 4), audio);
  EXPECT_EQ(urls[4], "dash/movie-video=100000.dash");
  EXPECT_EQ(urls[8], "dash/movie-video=200000.dash");
  EXPECT_EQ(urls.size(), 12u);
  EXPECT_NE(p.document.find("<!-- MPD -->"), std::string::npos) << p.document;
}

// The audio numbers go 1, 3, 4: the run of duration 0 takes number 2 without being listed. For
// video the count carries on from one timeline to the next, with 1 and 2 from the first and 3 from
// the second. Media segments end in .m4s here, while the initialisation segments keep .dash.
TEST(sitemap, dash_by_number_counts_from_one_over_all_runs)
{
  REQUIRE_TRACKS();
  presentation_t p;
  ASSERT_EQ(p.ism.set_value("mpd_segment_template", "number"), TROV_OK);
  ASSERT_EQ(p.ism.set_value("mpd_minimum_fragment_length", "2"), TROV_OK);
  std::vector<std::string> const urls = p.urls(playout_format_mpd);
  // A run of duration 0 (an empty slot of the grid) keeps its number.
  EXPECT_EQ(urls, (std::vector<std::string>{
                    "dash/movie-audio=64000.dash", "dash/movie-audio=64000-1.m4s",
                    "dash/movie-audio=64000-3.m4s", "dash/movie-audio=64000-4.m4s",
                    "dash/movie-video=100000.dash", "dash/movie-video=100000-1.m4s",
                    "dash/movie-video=100000-2.m4s", "dash/movie-video=100000-3.m4s",
                    "dash/movie-video=200000.dash", "dash/movie-video=200000-1.m4s",
                    "dash/movie-video=200000-2.m4s", "dash/movie-video=200000-3.m4s" }));
}

// The source can be built for this code; the failure is expected from output_sitemap, which has no
// playout to list for it.
TEST(sitemap, unknown_playout_code_fails)
{
  REQUIRE_TRACKS();
  presentation_t p;
  std::unique_ptr<test_source_t> const s = p.source(playout_format_none);
  expect_failure_containing(
    [&] { output_sitemap(p.ism, *s, playout_format_none); }, TROV_500,
    "!\"unexpected http_streaming_t\"");
}

// Characters XML gives a meaning to are escaped in the document, and a
// reader gets the URL back.
TEST(sitemap, urls_are_escaped)
{
  // The model is filled by hand, so this test needs no media and runs without ffmpeg.
  sitemap_t sitemap;
  sitemap.delivery_ = playout_format_iss;
  sitemap.add_url(create_url_from_path("movie.mpd?x=1&y=2"));
  std::string const text = render(sitemap);
  expect_valid_xml(text);
  EXPECT_EQ(text.find("1&y"), std::string::npos) << text;
  EXPECT_EQ(locs_of(text), std::vector<std::string>{ "movie.mpd?x=1&y=2" });
  if(have_program("xmllint"))
  {
    temp_dir_t dir;
    std::string const path = dir.write_file("sitemap.xml", text);
    // A real XML reader confirms what locs_of does by hand. The query goes by local-name() because
    // the elements are in the default namespace of urlset, where a plain //loc would match
    // nothing.
    EXPECT_EQ(run_command("xmllint --xpath 'string(//*[local-name()=\"loc\"])' '" +
                          path + "'"),
              "movie.mpd?x=1&y=2\n");
  }
}

// A long archive: the document stops at the protocol's limit, and a run of
// billions of fragments costs no more than that limit.
TEST(sitemap, long_timelines_stop_at_the_url_limit)
{
  REQUIRE_TRACKS();
  sitemap_t sitemap;
  sitemap.delivery_ = playout_format_iss;
  smil_switch_t const track = record(tracks().audio, "audio", 64000);
  // One run with UINT32_MAX - 1 repeats stands for UINT32_MAX fragments, the highest count that
  // fits in 32 bits.
  fragment_timeline_t const timeline =
    make_timeline(10000000, { { 0, 20000000, UINT32_MAX - 1 } });
  add_smooth_sitemap_urls("movie", track, timeline, sitemap);
  ASSERT_EQ(sitemap.urls_.size(), max_sitemap_urls);
  // The list is cut at its end, so the last URL is fragment max_sitemap_urls - 1 counted from 0.
  // Its start is computed in 64 bits, as 215 * 20000000 is already beyond 32 bits.
  EXPECT_EQ(sitemap.urls_.back().to_string(),
            "QualityLevels(64000)/Fragments(audio=" +
              std::to_string(uint64_t(max_sitemap_urls - 1) * 20000000) + ")");
  // The sitemap is full at this point, so the DASH call must add nothing, not even an
  // initialisation segment.
  add_dash_sitemap_urls("movie", track, timeline, sitemap, mpd_segment_template_number);
  EXPECT_EQ(sitemap.urls_.size(), max_sitemap_urls);

  // Through the playout sitemap, whose timeline is rescaled (one step per
  // fragment): cut first, so this ends at once.
  presentation_t p;
  std::unique_ptr<test_source_t> const s = p.source(playout_format_iss);
  s->tracks_ = { track };
  // The fixture's audio timelines are replaced by one long run in 48000 ticks. At 96000 ticks, or
  // 2 s, a fragment, the last URL after rescaling has the same start time as in the direct call
  // above.
  s->timelines_["audio"].timelines_ = {
    make_timeline(48000, { { 0, 96000, UINT32_MAX - 1 } }) };
  sitemap_t const listed = output_sitemap(p.ism, *s, playout_format_iss);
  ASSERT_EQ(listed.urls_.size(), max_sitemap_urls);
  EXPECT_EQ(listed.urls_.back().to_string(),
            "QualityLevels(64000)/Fragments(audio=" +
              std::to_string(uint64_t(max_sitemap_urls - 1) * 20000000) + ")");
}

} // namespace
