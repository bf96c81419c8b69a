// Track names and output order: the long name that identifies a track by
// its content (against ffmpeg-made media and ffprobe), the unique names of
// a server manifest's tracks, and the sorted, de-duplicated track list.

#include "manifest/track_naming.h"

#include "manifest/track_records_fixture.h"
#include "mp4/mp4_track_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using trov_test::make_record;
using trov_test::make_records;
using trov_test::track_t;

// Checks how tracks are ranked, named and ordered, mostly with tables of hand-made records. The
// long name describes a track's content, and update_track_names uses such differences to decide
// when tracks that would share a default name need a counter. It writes its result into the
// manifest's records, and get_track_name then gives the name that outputs see. sort_tracks
// reorders a list in place and drops duplicates. List results are flattened into one
// space-separated string, so a single comparison covers the count, the order and the names.
std::string names_of(std::vector<trov::smil_switch_t> const& records)
{
  std::string text;
  for(auto const& record : records)
    text += (text.empty() ? "" : " ") + trov::get_track_name(record);
  return text;
}

TEST(track_naming, kind_rank_by_handler)
{
  // The handler alone does not settle the rank: "vide" is 0 with avc1 but 7 with jpeg or png, the
  // same last rank as the handlers hint and priv. An empty code makes a record without sample
  // entries, which is still ranked by its handler.
  struct
  {
    char const* handler;
    char const* code;
    uint32_t rank;
  } const cases[] = {
    {"vide", "avc1", 0}, {"soun", "mp4a", 1}, {"data", "", 2},
    {"subt", "stpp", 3}, {"text", "wvtt", 4}, {"sbtl", "csei", 5},
    {"meta", "", 6},     {"vide", "jpeg", 7}, {"vide", "png ", 7},
    {"hint", "", 7},     {"priv", "", 7},
  };
  for(auto const& c : cases)
  {
    track_t t{c.handler};
    t.code = c.code;
    EXPECT_EQ(trov::get_kind_rank(make_record(t).trak_), c.rank)
      << c.handler << " " << c.code;
  }
}

TEST(track_naming, long_names_of_hand_made_tracks)
{
  // The parts are joined by "_" in a fixed order: kind, language, role, codec, then numbers for
  // audio. The language "und" is left out, and two-letter codes appear as three letters, so "nl"
  // becomes "nld". A role is written as its scheme, a dash and its value. The last two numbers are
  // channel count and sample rate; mp4a has one more number before them. Fields are filled by
  // position, so the role row must spell out those before it.
  struct
  {
    track_t track;
    char const* expected;
  } const cases[] = {
    {{"soun", "en", "mp4a", "", 0, "", "", "main"},
     "audio_eng_urn:mpeg:dash:role:2011-main_mp4a_2_2_48000"},
    {{"soun", "en", "mp4a"}, "audio_eng_mp4a_2_2_48000"},
    {{"soun", "und", "ac-3"}, "audio_ac-3_2_48000"},
    // The DTS variants fold into two names.
    {{"soun", "und", "dts+"}, "audio_dtse_2_48000"},
    {{"soun", "und", "dts-"}, "audio_dtse_2_48000"},
    {{"soun", "und", "dtse"}, "audio_dtse_2_48000"},
    {{"soun", "und", "dtsc"}, "audio_dtsc_2_48000"},
    {{"soun", "und", "dtsh"}, "audio_dtsc_2_48000"},
    {{"soun", "und", "dtsl"}, "audio_dtsl_2_48000"},
    {{"vide", "und", "avc1"}, "video_avc1"},
    {{"vide", "nl", "hvc1"}, "video_nld_hvc1"},
    {{"vide", "und", "jpeg"}, "img_jpeg"},
    {{"text", "fr", "wvtt"}, "textstream_fra_wvtt"},
    {{"sbtl", "und", "csei"}, "textstream_csei"},
    // Without sample entries there is nothing but the default name.
    {{"soun", "en"}, "audio_eng"},
    {{"meta"}, "meta"},
  };
  for(auto const& c : cases)
    EXPECT_EQ(trov::get_long_track_name(make_record(c.track).trak_), c.expected);

  // An mp4a entry whose configuration is a single byte has no channel
  // count to name it by: a clear error, not a made-up name.
  trov::smil_switch_t short_config = make_record({"soun", "en", "mp4a"});
  // This is the first of the two bytes the fixture gives an mp4a entry, so the codec stays the
  // same and only the length is wrong.
  short_config.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_[0]->codec_config_ = {0x11};
  trov_test::expect_failure_containing(
    [&] { trov::get_long_track_name(short_config.trak_); }, TROV_415,
    "Error parsing bitstream");
}

// ffmpeg-made tracks with a language, and ffprobe's channel count and
// sample rate for the parts of the long name that come from the codec
// configuration.
TEST(track_naming, long_names_of_ffmpeg_media)
{
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed");
  struct
  {
    char const* name;
    char const* options;
    char const* expected;
  } const cases[] = {
    {"aac", "-ac 2 -c:a aac", "audio_eng_mp4a_2_2_48000"},
    {"aac51", "-ac 6 -c:a aac", "audio_eng_mp4a_2_6_48000"},
    {"aac_44k", "-ac 1 -ar 44100 -c:a aac", "audio_eng_mp4a_2_1_44100"},
    {"ac3", "-ac 6 -c:a ac3", "audio_eng_ac-3_6_48000"},
    {"eac3", "-ac 2 -c:a eac3", "audio_eng_ec-3_2_48000"},
  };
  trov_test::ffmpeg_files_t files;
  // The language tag is what puts "eng" in the expected names. The string ends in a space because
  // each case's options are appended directly to it.
  std::string const audio =
    "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.3 "
    "-metadata:s:a:0 language=eng ";
  for(auto const& c : cases)
    files.add(c.name, audio + c.options);
  files.add("avc1", "-f lavfi -i testsrc=size=64x48:rate=10 -t 0.3 -c:v libx264");
  files.make();

  for(auto const& c : cases)
  {
    std::vector<trov::trak_t> const traks =
      trov_test::read_traks(trov_test::read_bytes(files.path(c.name)));
    ASSERT_EQ(traks.size(), 1u) << c.name;
    EXPECT_EQ(trov::get_long_track_name(traks[0]), c.expected) << c.name;

    auto const stream =
      trov_test::ffprobe_streams(trov_test::ffprobe(files.path(c.name))).at(0);
    // This checks the name against ffprobe as well as the table: for aac51 the tail is "_6_48000".
    // The name must be at least as long as the tail, or the subtraction wraps around and substr
    // throws.
    std::string const tail = "_" + stream.get<std::string>("channels") + "_" +
                             stream.get<std::string>("sample_rate");
    std::string const name = trov::get_long_track_name(traks[0]);
    EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << c.name;
  }
  EXPECT_EQ(trov::get_long_track_name(
              trov_test::read_traks(trov_test::read_bytes(files.path("avc1")))[0]),
            "video_avc1");
}

// Each case: the tracks in manifest order, their track_name fields after
// the update ("-" for empty) and the names outputs then use.
TEST(track_naming, unique_names)
{
  track_t const aac_eng{"soun", "en", "mp4a", "", 128000};
  track_t const aac_eng_low{"soun", "en", "mp4a", "", 64000};
  track_t const ac3_eng{"soun", "en", "ac-3"};
  track_t const video{"vide", "und", "avc1"};
  track_t video_named = video;
  video_named.track_name = "video";
  track_t described = aac_eng;
  described.role = "description";
  // Copied from the ac-3 track, so it differs from aac_eng in codec as well as in its explicit
  // name.
  track_t named_aac_eng_1 = ac3_eng;
  named_aac_eng_1.track_name = "audio_eng_1";
  track_t const no_entries{"soun", "en"};

  // Unnamed tracks with equal long names share a name, so two bitrates of one codec both stay
  // "audio_eng". A different codec or role changes the long name, and that track gets the first
  // free counter: with "audio_eng_1" already given explicitly, Opus becomes "audio_eng_2".
  // Explicit names are left as they are. Order matters: an unnamed track after an explicit "video"
  // becomes "video_1", but one listed before it keeps the default.
  struct
  {
    char const* what;
    std::vector<track_t> tracks;
    char const* fields;
    char const* names;
  } const cases[] = {
    {"bitrate alone does not rename", {aac_eng, aac_eng_low},
     "- -", "audio_eng audio_eng"},
    {"another codec takes a counter", {aac_eng, ac3_eng},
     "- audio_eng_1", "audio_eng audio_eng_1"},
    {"another kind takes a counter", {aac_eng, described, aac_eng_low},
     "- audio_eng_1 -", "audio_eng audio_eng_1 audio_eng"},
    {"explicit name first", {video_named, video},
     "video video_1", "video video_1"},
    {"explicit name last", {video, video_named},
     "- video", "video video"},
    {"counter skips explicit names",
     {named_aac_eng_1, aac_eng, {"soun", "en", "Opus"}},
     "audio_eng_1 - audio_eng_2", "audio_eng_1 audio_eng audio_eng_2"},
    {"three codecs without language",
     {{"soun", "und", "mp4a"}, {"soun", "und", "ac-3"}, {"soun", "und", "Opus"}},
     "- audio_1 audio_2", "audio audio_1 audio_2"},
    {"mixed types do not collide",
     {video, aac_eng, {"text", "en", "wvtt"}, {"soun", "fr", "mp4a"},
      {"vide", "und", "hvc1"}},
     "- - - - video_1", "video audio_eng textstream_eng audio_fra video_1"},
    {"no sample entries", {no_entries, aac_eng},
     "- audio_eng_1", "audio_eng audio_eng_1"},
    {"empty manifest", {}, "", ""},
  };
  for(auto const& c : cases)
  {
    trov::ism_t ism(trov::url_t("http://origin/p.ism"));
    ism.tracks_ = make_records(c.tracks);
    trov::update_track_names(ism);
    // The "-" keeps one word per track, so a field left empty is visible. Such a track still has a
    // name in the second comparison, its default one.
    std::string fields;
    for(auto const& record : ism.tracks_)
      fields += (fields.empty() ? "" : " ") +
                (record.track_name.empty() ? std::string("-") : record.track_name);
    EXPECT_EQ(fields, c.fields) << c.what;
    EXPECT_EQ(names_of(ism.tracks_), c.names) << c.what;
  }
}

TEST(track_naming, parent_names)
{
  trov::ism_t ism(trov::url_t("http://origin/p.ism"));
  track_t camera{"vide", "und", "avc1", "camera"};
  track_t captions{"sbtl", "und", "csei"};
  captions.parent = "camera";
  // No track is called "nothing", yet the update must leave this parent name in place, just as it
  // does for one that exists.
  track_t orphan = captions;
  orphan.parent = "nothing";
  ism.tracks_ = make_records({camera, captions, orphan});
  trov::update_track_names(ism);
  EXPECT_EQ(ism.tracks_[1].parent_track_name, "camera");
  EXPECT_EQ(ism.tracks_[2].parent_track_name, "nothing");
}

// Each case: the tracks in list order and the kept ones after sorting as
// "name@bitrate<src file>".
TEST(track_naming, sort_and_remove_duplicates)
{
  // Takes the track by value, so the shared const tracks below are not changed.
  auto at = [](track_t t, char const* src) {
    t.src = src;
    return t;
  };
  track_t const text{"text", "en", "wvtt"};
  track_t const audio{"soun", "en", "mp4a", "", 64000};
  track_t caption_a{"sbtl", "und", "csei", "", 1000, "http://o/a.ismv", "video"};
  track_t caption_b = caption_a;
  caption_b.src = "http://o/b.ismv";

  // Of duplicates, the first in sorted order stays, not the first in the list: b.ismv then a.ismv
  // keeps a.ismv. A file already used by an earlier kind overrides that, so audio from b.ismv
  // makes the text come from b.ismv too. In the "adds no preference" row the stpp track is kept
  // from b.ismv, but as it was a duplicate itself, the wvtt track still comes from a.ismv. Bitrate
  // is compared before source, hence 64000 from b.ismv ahead of 96000 from a.ismv.
  struct
  {
    char const* what;
    std::vector<track_t> tracks;
    char const* expected;
  } const cases[] = {
    {"kinds in output order",
     {{"vide", "und", "jpeg"}, {"meta", "und", "urim"}, {"sbtl", "und", "csei"},
      {"text", "und", "wvtt"}, {"subt", "und", "stpp"}, {"data", "und", "mett"},
      {"soun", "und", "mp4a"}, {"vide", "und", "avc1"}},
     "video@0<a.ismv> audio@0<a.ismv> data@0<a.ismv> textstream@0<a.ismv> "
     "textstream@0<a.ismv> textstream@0<a.ismv> meta@0<a.ismv> img@0<a.ismv>"},
    {"name, then bitrate, then source",
     {at({"soun", "fr", "mp4a", "", 64000}, "http://o/a.ismv"),
      at({"soun", "en", "mp4a", "", 128000}, "http://o/a.ismv"),
      at({"soun", "en", "mp4a", "", 64000}, "http://o/b.ismv"),
      at({"soun", "en", "mp4a", "", 96000}, "http://o/a.ismv")},
     "audio_eng@64000<b.ismv> audio_eng@96000<a.ismv> "
     "audio_eng@128000<a.ismv> audio_fra@64000<a.ismv>"},
    {"duplicate keeps the first copy",
     {at(text, "http://o/b.ismv"), at(text, "http://o/a.ismv")},
     "textstream_eng@0<a.ismv>"},
    {"duplicate prefers a file already used",
     {at(text, "http://o/a.ismv"), at(text, "http://o/b.ismv"),
      at(audio, "http://o/b.ismv")},
     "audio_eng@64000<b.ismv> textstream_eng@0<b.ismv>"},
    {"preferred copy last of three",
     {at(text, "http://o/a.ismv"), at(text, "http://o/b.ismv"),
      at(text, "http://o/c.ismv"), at(audio, "http://o/c.ismv")},
     "audio_eng@64000<c.ismv> textstream_eng@0<c.ismv>"},
    // The copy kept of a duplicate does not make its file preferred.
    {"kept copy adds no preference",
     {at({"subt", "en", "stpp"}, "http://o/b.ismv"),
      at({"subt", "en", "stpp"}, "http://o/c.ismv"),
      at(text, "http://o/a.ismv"), at(text, "http://o/b.ismv")},
     "textstream_eng@0<b.ismv> textstream_eng@0<a.ismv>"},
    {"tracks with a parent all stay", {caption_b, caption_a},
     "textstream@1000<a.ismv> textstream@1000<b.ismv>"},
    {"same rendition in one file once", {audio, audio}, "audio_eng@64000<a.ismv>"},
    {"empty list", {}, ""},
  };
  for(auto const& c : cases)
  {
    std::vector<trov::smil_switch_t> records = make_records(c.tracks);
    trov::sort_tracks(records);
    std::string text;
    for(auto const& record : records)
    {
      std::string const src = record.src.to_string();
      text += (text.empty() ? "" : " ") + trov::get_track_name(record) + "@" +
              std::to_string(trov::get_bitrate(record)) + "<" +
              src.substr(src.rfind('/') + 1) + ">";
    }
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

// Records equal in every sort key keep their list order: the first of the
// group stays.
TEST(track_naming, sort_is_stable)
{
  track_t first{"soun", "en", "mp4a"};
  track_t second = first;
  second.track_id = 2;
  // The two tracks differ only in track id, so one is dropped as a duplicate. Both input orders
  // are needed: a sort that used the id would keep track 1 each time and pass with one order
  // alone.
  for(bool reversed : {false, true})
  {
    std::vector<trov::smil_switch_t> records =
      reversed ? make_records({second, first}) : make_records({first, second});
    trov::sort_tracks(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].trak_.tkhd_.track_id_, reversed ? 2u : 1u);
  }
}

} // namespace
