/*
 * Checks which content key a CPIX document gives a track, for all time or for spans of it, and the
 * exact error when the answer is missing or ambiguous. Tracks come from small media files that
 * ffmpeg makes on first use and that all fixture tests share, with ffprobe as the reference for
 * their properties. Small builders assemble documents from numbered keys, rules, filters and
 * periods, so an expected key can be rebuilt from its number alone. Evaluation goes through the
 * whole-time call, the timespan evaluator or the lookup by key id, and a flag says whether a track
 * without a key may stay clear. Tests that need no track use a plain test case and run without
 * ffmpeg.
 */
#include "drm/cpix_evaluator.h"

#include "core/mp4_read.h"
#include "drm/cpix_evaluate.h"
#include "manifest/track_description.h"
#include "manifest/track_text.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_track_media.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov::cpix::cpix_evaluator_t;
using trov::cpix::cpix_result_t;
using trov::cpix::cpix_t;
using trov::cpix::filter_t;
using trov::cpix::timespan_result_t;
using trov_test::expect_failure;
using trov_test::failure_text;

namespace cpix = trov::cpix;

// ---------------------------------------------------------------------------
// Tracks made by ffmpeg, once per test binary.

// Frame size of the video tracks: 14400 pixels.
constexpr uint32_t video_width = 160;
constexpr uint32_t video_height = 90;
constexpr uint32_t video_pixels = video_width * video_height;

// The shared tracks and ffprobe's readings of the same files. Without the tools the tracks stay
// empty shells and the readings keep their defaults, so nothing here may be used until available
// has been checked.
struct media_t
{
  // Set as the last step of make_media, so true means that every track and reading below has been
  // filled.
  bool available = false;
  // H.264 at 25 fps with a timing SPS, 1500000 bit/s as its maximum.
  trak_t video{0, trov::make_fourcc("vide")};
  // MPEG-4 Part 2 at 1499999 bit/s: its configuration carries no frame
  // rate.
  trak_t mpeg4{0, trov::make_fourcc("vide")};
  // The two audio tracks share one source and codec and differ in channel count and bitrate, which
  // is what the channel filters need to tell them apart.
  trak_t stereo{0, trov::make_fourcc("soun")};
  trak_t surround{0, trov::make_fourcc("soun")};
  // ffprobe's view of the files, the reference for the numbers above.
  std::string video_rate;
  uint32_t stereo_channels = 0;
  uint32_t surround_channels = 0;
};

// Insists on exactly one track: with a second one in the file, taking the front could quietly run
// the tests on the wrong media.
trak_t only_trak(trov_test::ffmpeg_files_t const& files, std::string const& name)
{
  std::vector<trak_t> traks = trov_test::read_traks(trov_test::read_bytes(files.path(name)));
  if(traks.size() != 1)
    throw std::runtime_error("expected one track in " + name);
  return traks.front();
}

// Builds the media, or returns it with available still false when either program is missing. A
// failure after that check throws instead, so a broken encode is not mistaken for missing tools.
media_t make_media()
{
  media_t media;
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    return media;
  // Both video files use this source, so they agree in frame size and differ only through the
  // encoder options. A pixel filter therefore treats them alike.
  std::string const video = "-f lavfi -i testsrc=size=" + std::to_string(video_width) +
                            "x" + std::to_string(video_height) + ":rate=25 -t 1 ";
  std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 ";
  trov_test::ffmpeg_files_t files;
  // force-cfr makes x264 mark the frame rate as fixed in the SPS; x264
  // takes rates in whole kbit/s, so this maximum is exact.
  files.add("video", video + "-c:v libx264 -x264-params force-cfr=1 "
                             "-b:v 1500000 -maxrate 1500000 -bufsize 3000000");
  // One bit per second less than the H.264 maximum puts this track on the other side of the
  // rounding point between 1 and 2 Mbit/s.
  files.add("mpeg4", video + "-c:v mpeg4 -b:v 1499999");
  files.add("stereo", audio + "-ac 2 -c:a aac -b:a 128k");
  files.add("surround", audio + "-ac 6 -c:a aac -b:a 384k");
  files.make();

  media.video = only_trak(files, "video");
  media.mpeg4 = only_trak(files, "mpeg4");
  media.stereo = only_trak(files, "stereo");
  media.surround = only_trak(files, "surround");
  // The first stream is enough because only_trak has already refused any file that does not hold
  // exactly one track.
  auto stream_of = [&files](std::string const& name) {
    return trov_test::ffprobe_streams(trov_test::ffprobe(files.path(name))).front();
  };
  media.video_rate = stream_of("video").get<std::string>("r_frame_rate");
  media.stereo_channels = stream_of("stereo").get<uint32_t>("channels");
  media.surround_channels = stream_of("surround").get<uint32_t>("channels");
  media.available = true;
  return media;
}

// Made on the first call and then shared for the rest of the run. If making it throws, the static
// stays uninitialised and the next call tries again.
media_t const& media()
{
  static media_t const made = make_media();
  return made;
}

// Fixture for tests that read the ffmpeg tracks. The check sits in SetUp so that no test body has
// to repeat it.
class cpix_evaluator_media : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media().available)
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  }
};

// ---------------------------------------------------------------------------
// Documents

uint128_t kid_of(uint64_t n) { return uint128_t(0x10000000000000ab, n); }

// Each value is derived from n, so a test can call make_key(n) again to get the fields it expects.
// Key 2, for instance, has the content key (0xcece, 2) and the IV (0x1717, 2).
cpix::content_key_t make_key(uint64_t n)
{
  cpix::content_key_t key(kid_of(n), uint128_t(0xcece, n));
  key.explicit_iv_.emplace(0x1717, n);
  key.common_encryption_scheme_.emplace(trov::make_fourcc("cbcs"));
  return key;
}

// The first test expects the name "MSPR 2.0" in the result for this system id.
uint128_t const system_a(0x9a04f07998404286, 0xab92e65be0885f95);
// Numerically larger than system_a. Tests list it first, so a result sorted by id would differ
// from one kept in document order.
uint128_t const system_b(0xedef8ba979d64ace, 0xa3c827dcd51d21ed);

// A document of keys 1 .. n without DRM systems or rules.
cpix_t keys_document(uint64_t n)
{
  cpix_t document;
  // Numbering starts at 1 and includes n; n of 0 gives no keys. Tests use numbers above n, such as
  // 7 and 9, for key ids that the document does not hold.
  for(uint64_t i = 1; i <= n; ++i)
    document.content_keys_.push_back(make_key(i));
  return document;
}

// Does not check that the key exists, which lets a test write a rule for a missing one. How the
// filters combine is left to the evaluator.
cpix::usage_rule_t rule_of(uint64_t key, std::vector<filter_t> filters)
{
  return cpix::usage_rule_t{kid_of(key), std::move(filters)};
}

// An empty optional leaves that side unbounded: pixels({}, 100) sets only a maximum. The other
// video fields stay unset and so restrict nothing.
cpix::video_filter_t pixels(optional<uint32_t> min, optional<uint32_t> max)
{
  cpix::video_filter_t filter;
  filter.min_pixels_ = min;
  filter.max_pixels_ = max;
  return filter;
}

// Bounds are fractions, so a rate like 30000/1001 is held exactly. Setting either bound makes
// evaluation depend on the track's frame rate, and a track that does not state one then fails.
cpix::video_filter_t fps(optional<frac32_t> min, optional<frac32_t> max)
{
  cpix::video_filter_t filter;
  filter.min_fps_ = min;
  filter.max_fps_ = max;
  return filter;
}

// With both sides empty this takes any audio track, but still no video.
cpix::audio_filter_t channels(optional<uint32_t> min, optional<uint32_t> max)
{
  return cpix::audio_filter_t{min, max};
}

// Bounds in whole megabits per second, matched against the track's rounded bitrate. Unlike the
// audio and video filters, one with neither bound is refused when the evaluator is built.
cpix::bitrate_filter_t megabits(optional<uint32_t> min, optional<uint32_t> max)
{
  return cpix::bitrate_filter_t{min, max};
}

// Refers to a key period by id only. The id is resolved against the document when an evaluator is
// built, and an unknown one throws there.
filter_t period(std::string const& id)
{
  return filter_t(cpix::period_filter_t{id});
}

// Ticks per second of key period times: period bounds come back from evaluation with a timescale
// of 1000000.
constexpr uint64_t second = 1000000;

// Takes whole seconds, so period_of("p2", 10, 20) runs from 10000000 to 20000000. Tests that need
// odd or reversed bounds fill the struct directly in microseconds.
cpix::content_key_period_t period_of(std::string const& id, uint64_t start_s,
                                     uint64_t end_s)
{
  return cpix::content_key_period_t{id, start_s * second, end_s * second};
}

// Key 1 limited to one rule of `filters`.
cpix_t one_rule_document(std::vector<filter_t> filters)
{
  // With a single key no overlap can arise, so the outcome depends on the rule alone: key 1, no
  // key, or an error from a filter.
  cpix_t document = keys_document(1);
  document.usage_rules_.push_back(rule_of(1, std::move(filters)));
  return document;
}

// Both bounds share one timescale: span_of(0, 20 * 12800, 12800) covers 20 seconds.
scaled_timespan_t span_of(uint64_t start, uint64_t end, uint32_t timescale)
{
  return scaled_timespan_t(scaled_time_t{start, timescale},
                           scaled_time_t{end, timescale});
}

// Compares value and timescale separately, so 10/1 does not pass for 10000000/1000000. Use it
// where the timescale itself matters, and compare_scaled_time where only the instant does.
void expect_time(scaled_time_t const& time, uint64_t value, uint32_t timescale)
{
  EXPECT_EQ(time.time_, value);
  EXPECT_EQ(time.timescale_, timescale);
}

// The key id of a result as UUID text, "clear" without a key.
std::string key_of(optional<cpix_result_t> const& result)
{
  return result ? trov::uint128_to_uuid(result->kid_) : "clear";
}

// The text expected for key n, to be compared with what the overload above makes of a result.
std::string key_of(uint64_t n) { return trov::uint128_to_uuid(kid_of(n)); }

// Whether `document` gives `trak` key 1 (true) or leaves it clear (false).
bool gives_key(cpix_t const& document, trak_t const& trak)
{
  // Clear tracks are allowed here so that a rule which does not match gives an empty result
  // instead of an exception. Other failures, such as an unknown frame rate, still throw.
  optional<cpix_result_t> const result = trov::cpix_evaluate(document, trak, true);
  return result.has_value();
}

// ---------------------------------------------------------------------------
// Whole-time evaluation

TEST_F(cpix_evaluator_media, one_key_without_rules_protects_every_track_over_all_time)
{
  // The document ends up holding keys 2 and 3, so the expected key is not number 1.
  cpix_t document = keys_document(2);
  document.content_keys_.erase(document.content_keys_.begin());
  // Systems of the key in document order; another key's system stays out.
  document.content_keys_.push_back(make_key(3));
  // The entry for key 3 sits between the two for key 2, so collecting the systems has to go on
  // past an entry that belongs to another key.
  document.drm_systems_.push_back(cpix::drm_system_t(system_b, kid_of(2)));
  document.drm_systems_.push_back(cpix::drm_system_t(system_a, kid_of(3)));
  document.drm_systems_.push_back(cpix::drm_system_t(system_a, kid_of(2)));
  // A key whose rule takes none of the tracks does not compete.
  document.usage_rules_.push_back(rule_of(3, {filter_t(channels(7, {}))}));

  // The surround track has 6 channels, one short of the 7 that the rule for key 3 asks for, so key
  // 2 is the only candidate for all three tracks.
  for(trak_t const* trak : {&media().video, &media().stereo, &media().surround})
  {
    // The flag matters only when no key applies; with a match both values must give the same
    // result.
    for(bool allow_unencrypted : {false, true})
    {
      optional<cpix_result_t> const result =
        trov::cpix_evaluate(document, *trak, allow_unencrypted);
      ASSERT_TRUE(result.has_value());
      cpix::content_key_t const key = make_key(2);
      EXPECT_EQ(result->kid_, key.kid_);
      EXPECT_EQ(*result->cek_, *key.cek_);
      EXPECT_EQ(*result->explicit_iv_, *key.explicit_iv_);
      EXPECT_EQ(*result->common_encryption_scheme_, *key.common_encryption_scheme_);
      ASSERT_EQ(result->drm_systems_.size(), 2u);
      EXPECT_EQ(result->drm_systems_[0].system_id_, system_b);
      EXPECT_EQ(result->drm_systems_[1].system_id_, system_a);
      EXPECT_EQ(result->drm_systems_[1].name_, "MSPR 2.0");
    }
  }

  // The whole requested span in one piece, its bounds as requested.
  std::vector<timespan_result_t> const pieces =
    cpix_evaluator_t(document).evaluate_timespans(media().video,
                                                  span_of(90000, 900000, 90000), false);
  ASSERT_EQ(pieces.size(), 1u);
  // The request runs from 1 s to 10 s. No key period cuts it, so both bounds come back in the
  // timescale of the request.
  expect_time(pieces[0].timespan_.start_, 90000, 90000);
  expect_time(pieces[0].timespan_.end_, 900000, 90000);
  EXPECT_EQ(key_of(pieces[0].result_), key_of(2));
}

// A key without rules applies to any track at any time, so two of them compete everywhere.
// Allowing clear tracks does not excuse the conflict, and the error names the keys in document
// order.
TEST_F(cpix_evaluator_media, two_keys_without_rules_overlap_for_every_track)
{
  cpix_t const document = keys_document(2);
  for(trak_t const* trak : {&media().video, &media().stereo})
  {
    std::string const text = failure_text(
      [&] { trov::cpix_evaluate(document, *trak, true); }, TROV_500);
    EXPECT_EQ(text, "Multiple content keys (" + trov::uint128_to_uuid(kid_of(1)) +
                      " and " + trov::uint128_to_uuid(kid_of(2)) +
                      ") found for track " + trov::get_track_description(*trak) +
                      " (time: 00:00:00.000000(0/1))");
  }
  // The messages above are built with the same formatting function, so this literal is what pins
  // the text form of a key id, including its upper-case digits.
  EXPECT_EQ(trov::uint128_to_uuid(kid_of(1)), "10000000-0000-00AB-0000-000000000001");
}

TEST_F(cpix_evaluator_media, video_only_rule_leaves_audio_clear_only_when_allowed)
{
  // A video filter with no bounds still tells video from audio: it takes the first track below and
  // refuses the second.
  cpix_t const document = one_rule_document({filter_t(cpix::video_filter_t())});
  EXPECT_EQ(key_of(trov::cpix_evaluate(document, media().video, false)),
            key_of(1));

  std::string const text = failure_text(
    [&] { trov::cpix_evaluate(document, media().stereo, false); }, TROV_500);
  EXPECT_EQ(text, "No matching content key found for track " +
                    trov::get_track_description(media().stereo) +
                    " (time: 00:00:00.000000(0/1))");

  EXPECT_FALSE(trov::cpix_evaluate(document, media().stereo, true).has_value());
}

// ---------------------------------------------------------------------------
// Track filters

struct filter_case_t
{
  // Shown as the trace when a case fails.
  char const* name;
  std::vector<filter_t> filters;
  // Which of video, mpeg4, stereo, surround the rule takes.
  bool video;
  // Not read for cases that set a frame-rate bound, because evaluating this track must then throw.
  bool mpeg4;
  bool stereo;
  bool surround;
};

// Filters of one kind are alternatives, while different kinds must all accept the track. A failed
// frame-rate filter next to a matching pixel filter still takes the video track, but a video
// filter together with an audio filter takes nothing, since no track is both.
TEST_F(cpix_evaluator_media, filters_select_tracks_by_their_media)
{
  // The numbers of the cases come from the files as ffprobe reads them.
  ASSERT_EQ(media().video_rate, "25/1");
  ASSERT_EQ(media().stereo_channels, 2u);
  ASSERT_EQ(media().surround_channels, 6u);
  // The rates ffmpeg was asked for, as the files state them.
  ASSERT_EQ(trov::get_sample_entry_max_bitrate(media().video), 1500000u);
  ASSERT_EQ(trov::get_sample_entry_max_bitrate(media().mpeg4), 1499999u);

  // 25 fps lies between the two NTSC rates below, about 23.976 and 29.97, so those bounds can
  // include or exclude the track without touching its rate.
  frac32_t const fps25(25, 1);
  frac32_t const ntsc(30000, 1001);
  frac32_t const film(24000, 1001);
  // Pixel and channel bounds are inclusive on both sides: 14400 to 14400 takes the 14400-pixel
  // tracks, while a minimum of 14401 or a maximum of 14399 refuses them.
  std::vector<filter_case_t> const cases = {
    {"empty video filter: any video", {filter_t(cpix::video_filter_t())}, true, true, false, false},
    {"empty audio filter: any audio", {filter_t(channels({}, {}))}, false, false, true, true},
    // The lower frame-rate bound is exclusive, the upper one inclusive.
    {"minFps 25", {filter_t(fps(fps25, {}))}, false, false, false, false},
    {"maxFps 25", {filter_t(fps({}, fps25))}, true, false, false, false},
    {"minFps 23.976", {filter_t(fps(film, {}))}, true, false, false, false},
    {"maxFps 23.976", {filter_t(fps({}, film))}, false, false, false, false},
    {"23.976 to 29.97", {filter_t(fps(film, ntsc))}, true, false, false, false},
    {"pixels exactly", {filter_t(pixels(video_pixels, video_pixels))}, true, true, false, false},
    {"pixels above", {filter_t(pixels(video_pixels + 1, {}))}, false, false, false, false},
    {"pixels below", {filter_t(pixels({}, video_pixels - 1))}, false, false, false, false},
    {"one of two video filters", {filter_t(fps(fps25, {})), filter_t(pixels({}, video_pixels))},
     true, true, false, false},
    {"video and audio group: never both", {filter_t(cpix::video_filter_t()), filter_t(channels({}, {}))},
     false, false, false, false},
    {"stereo exactly", {filter_t(channels(2, 2))}, false, false, true, false},
    {"more than stereo", {filter_t(channels(3, {}))}, false, false, false, true},
    {"up to 6 channels", {filter_t(channels({}, 6))}, false, false, true, true},
    {"one of two audio filters", {filter_t(channels(6, 6)), filter_t(channels(1, 1))},
     false, false, false, true},
    // 1500000 bit/s rounds to 2, 1499999 to 1; the AAC tracks are below
    // 500000 and round to 0.
    {"maxBitrate 1", {filter_t(megabits({}, 1))}, false, true, true, true},
    {"minBitrate 2", {filter_t(megabits(2, {}))}, true, false, false, false},
    {"bitrate 1 to 2", {filter_t(megabits(1, 2))}, true, true, false, false},
    {"bitrate 0", {filter_t(megabits(0, 0))}, false, false, true, true},
    {"bitrate and video", {filter_t(megabits(2, 2)), filter_t(pixels(video_pixels, {}))},
     true, false, false, false},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    cpix_t const document = one_rule_document(c.filters);
    EXPECT_EQ(gives_key(document, media().video), c.video);
    EXPECT_EQ(gives_key(document, media().stereo), c.stereo);
    EXPECT_EQ(gives_key(document, media().surround), c.surround);
    // The MPEG-4 track states no frame rate: cases that ask for one fail.
    bool const asks_fps = std::any_of(c.filters.begin(), c.filters.end(), [](filter_t const& f) {
      // Null for any other kind of filter, so audio, bitrate and period filters never count as
      // asking for a frame rate.
      auto const* v = f.get_if<cpix::video_filter_t>();
      return v != nullptr && (v->min_fps_ || v->max_fps_);
    });
    // This holds even for the case with two video filters, where the pixel filter alone would
    // accept the track: an unreadable frame rate is an error, not a mismatch.
    if(asks_fps)
      expect_failure([&] { gives_key(document, media().mpeg4); }, TROV_500,
                     "Can't determine track framerate");
    else
      EXPECT_EQ(gives_key(document, media().mpeg4), c.mpeg4);
  }
}

// Tracks whose entries say what ffmpeg never writes.
trak_t with_entry(uint32_t handler, std::shared_ptr<trov::sample_entry_t> entry)
{
  // The handler and the entry are set independently, so a track can claim to be video and hold an
  // audio entry. A null entry leaves the list empty.
  trak_t trak(0, handler);
  if(entry)
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  return trak;
}

// A width or height of 0 stands for a size the entry does not state. The bitrate is filled in, so
// that much is known of the track.
std::shared_ptr<trov::video_sample_entry_t> video_entry(uint16_t width, uint16_t height)
{
  auto entry = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("avc1"));
  entry->width_ = width;
  entry->height_ = height;
  entry->max_bitrate_ = 3000000;
  return entry;
}

TEST_F(cpix_evaluator_media, filters_that_cannot_read_the_track_fail)
{
  uint32_t const vide = trov::make_fourcc("vide");
  trak_t no_bitrate = media().stereo;
  for(auto& entry : no_bitrate.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    // Both rates have to go: with only the maximum cleared, evaluation would fall back to the
    // average.
    entry->max_bitrate_ = 0;
    entry->avg_bitrate_ = 0;
  }

  struct case_t
  {
    char const* name;
    trak_t trak;
    filter_t filter;
    char const* text;
  };
  // The two size cases set only a maximum of 100 pixels. A product of 0 would satisfy that bound,
  // so the expected errors show that a zero dimension counts as unknown and not as small.
  std::vector<case_t> const cases = {
    {"no entries", with_entry(vide, nullptr), filter_t(pixels(1, {})), "track has no sample entries"},
    {"audio entry in a video track",
     with_entry(vide, std::make_shared<trov::audio_sample_entry_t>(trov::make_fourcc("mp4a"))),
     filter_t(pixels(1, {})), "first sample entry of track is not video"},
    {"no width", with_entry(vide, video_entry(0, 90)), filter_t(pixels({}, 100)),
     "Can't determine track width"},
    {"no height", with_entry(vide, video_entry(160, 0)), filter_t(pixels({}, 100)),
     "Can't determine track height"},
    {"no bitrate", no_bitrate, filter_t(megabits({}, 1)), "Can't determine track's bitrate"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    cpix_t const document = one_rule_document({c.filter});
    // Allowing clear tracks must not turn a track that cannot be judged into a clear one, so both
    // values of the flag have to fail.
    for(bool allow_unencrypted : {false, true})
      expect_failure([&] { trov::cpix_evaluate(document, c.trak, allow_unencrypted); },
                     TROV_500, c.text);
  }
}

TEST_F(cpix_evaluator_media, bitrate_falls_back_to_the_average_and_rounds_half_up)
{
  struct case_t
  {
    uint32_t max;
    uint32_t avg;
    uint32_t megabits;
  };
  // The average counts only when the maximum is 0: 499999 wins over an average of 9000000 and
  // rounds to 0. The last case is the largest 32-bit rate, where adding 500000 before dividing
  // would wrap in 32 bits and give 0 instead of 4295.
  std::vector<case_t> const cases = {
    {0, 2500000, 3}, {0, 2499999, 2}, {499999, 9000000, 0}, {500000, 0, 1}, {4294967295u, 0, 4295},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.max) + "/" + std::to_string(c.avg));
    trak_t trak = media().video;
    for(auto& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
    {
      entry->max_bitrate_ = c.max;
      entry->avg_bitrate_ = c.avg;
    }
    // Equal bounds match only the exact rounded value. For 2500000 the filter 3 to 3 takes the
    // track and a minimum of 4 does not.
    EXPECT_TRUE(gives_key(one_rule_document({filter_t(megabits(c.megabits, c.megabits))}), trak));
    EXPECT_FALSE(gives_key(one_rule_document({filter_t(megabits(c.megabits + 1, {}))}), trak));
  }
}

// ---------------------------------------------------------------------------
// Key periods

TEST_F(cpix_evaluator_media, touching_periods_of_two_keys_split_the_span)
{
  // A period includes its start and excludes its end. That is why p1 and p2 can meet at 10 s
  // without the two keys conflicting there.
  cpix_t document = keys_document(3);
  document.content_key_periods_ = {period_of("p1", 0, 10), period_of("p2", 10, 20),
                                   period_of("p3", 5, 15)};
  // The rule for the later period comes first, yet the pieces below are expected in time order.
  document.usage_rules_ = {rule_of(2, {period("p2")}), rule_of(1, {period("p1")})};
  // Key 3 only for surround audio, which is not asked about here.
  document.usage_rules_.push_back(rule_of(3, {period("p3"), filter_t(channels(6, {}))}));

  // One evaluator answers for several tracks: the track is passed with each call, and its filters
  // decide which keys take part.
  cpix_evaluator_t const evaluator(document);
  std::vector<timespan_result_t> const pieces =
    evaluator.evaluate_timespans(media().video, span_of(0, 20 * 12800, 12800), false);
  ASSERT_EQ(pieces.size(), 2u);
  // Each bound keeps the timescale it came from.
  expect_time(pieces[0].timespan_.start_, 0, 12800);
  // The cut at 10 s comes from a key period and so is in microseconds, while the outer bounds keep
  // the 12800 of the request.
  expect_time(pieces[0].timespan_.end_, 10 * second, 1000000);
  expect_time(pieces[1].timespan_.start_, 10 * second, 1000000);
  expect_time(pieces[1].timespan_.end_, 20 * 12800, 12800);
  EXPECT_EQ(key_of(pieces[0].result_), key_of(1));
  EXPECT_EQ(key_of(pieces[1].result_), key_of(2));
  ASSERT_TRUE(pieces[1].result_.has_value());
  EXPECT_EQ(*pieces[1].result_->cek_, *make_key(2).cek_);

  // The third key's period overlaps both for a track that it takes.
  std::string const text = failure_text(
    [&] { evaluator.evaluate_timespans(media().surround, span_of(0, 20, 1), false); },
    TROV_500);
  // Period p1 covers 0 to 10 s and p3 covers 5 to 15 s, so 5 s is the first instant with two keys,
  // and the error reports it in the timescale of the period.
  EXPECT_EQ(text, "Multiple content keys (" + trov::uint128_to_uuid(kid_of(1)) + " and " +
                    trov::uint128_to_uuid(kid_of(3)) + ") found for track " +
                    trov::get_track_description(media().surround) +
                    " (time: 00:00:05.000000(5000000/1000000))");
}

TEST_F(cpix_evaluator_media, uncovered_time_is_clear_only_when_allowed)
{
  cpix_t document = keys_document(2);
  document.content_key_periods_ = {period_of("a", 10, 15), period_of("b", 15, 20),
                                   period_of("c", 25, 40)};
  // Two touching periods of one rule join; the third is partly outside the
  // requested span.
  document.usage_rules_ = {rule_of(1, {period("a"), period("b")}),
                           rule_of(2, {period("c")})};
  cpix_evaluator_t const evaluator(document);
  // 30 seconds long, so period c, which runs to 40 s, is cut at the end of the request.
  scaled_timespan_t const span = span_of(0, 30 * 90000, 90000);

  std::vector<timespan_result_t> const pieces =
    evaluator.evaluate_timespans(media().stereo, span, true);
  struct piece_t
  {
    uint64_t start_s;
    uint64_t end_s;
    std::string key;
  };
  // Periods a and b give one piece from 10 to 20 s, with no cut at 15 s. The gaps before and after
  // it become pieces of their own without a key.
  std::vector<piece_t> const expected = {
    {0, 10, "clear"}, {10, 20, key_of(1)}, {20, 25, "clear"}, {25, 30, key_of(2)}};
  ASSERT_EQ(pieces.size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    SCOPED_TRACE(i);
    // Compared as instants, because a bound may be in the timescale of the request or in that of a
    // key period: 10 s appears here as 10000000/1000000.
    EXPECT_EQ(trov::compare_scaled_time(pieces[i].timespan_.start_,
                                        scaled_time_t{expected[i].start_s, 1}), 0);
    EXPECT_EQ(trov::compare_scaled_time(pieces[i].timespan_.end_,
                                        scaled_time_t{expected[i].end_s, 1}), 0);
    EXPECT_EQ(key_of(pieces[i].result_), expected[i].key);
  }

  // The first uncovered instant is the start of the request itself, so the error shows the
  // timescale 90000.
  expect_failure([&] { evaluator.evaluate_timespans(media().stereo, span, false); }, TROV_500,
                 "No matching content key found for track " +
                   trov::get_track_description(media().stereo) +
                   " (time: 00:00:00.000000(0/90000))");
  // The first gap after a key starts where the key's period ended.
  expect_failure(
    [&] { evaluator.evaluate_timespans(media().stereo, span_of(12, 30, 1), false); }, TROV_500,
    "No matching content key found for track " + trov::get_track_description(media().stereo) +
      " (time: 00:00:20.000000(20000000/1000000))");

  // A span inside one period is one piece; an empty span has none.
  std::vector<timespan_result_t> const inside =
    evaluator.evaluate_timespans(media().stereo, span_of(11, 12, 1), false);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(key_of(inside[0].result_), key_of(1));
  // The instant 5 s lies in a gap and clear time is not allowed, yet nothing throws: an empty span
  // has no time that needs a key.
  EXPECT_TRUE(evaluator.evaluate_timespans(media().stereo, span_of(5, 5, 1), false).empty());
}

TEST_F(cpix_evaluator_media, whole_time_evaluation_refuses_key_periods)
{
  cpix_t document = keys_document(1);
  document.content_key_periods_ = {period_of("p", 10, 20)};
  document.usage_rules_ = {rule_of(1, {period("p")})};
  expect_failure([&] { trov::cpix_evaluate(document, media().video, false); }, TROV_500,
                 "No matching content key found for track " +
                   trov::get_track_description(media().video) +
                   " (time: 00:00:00.000000(0/1))");
  // The key protects the track from 10 s to 20 s, so an empty result would wrongly report it as
  // clear throughout. The whole-time call has no way to express a part and throws, even with clear
  // tracks allowed.
  expect_failure([&] { trov::cpix_evaluate(document, media().video, true); }, TROV_500,
                 "Key period filtering not supported for this use case");
}

TEST_F(cpix_evaluator_media, empty_key_period_covers_no_time)
{
  // A key limited to a period without length applies nowhere, rather than
  // everywhere as an unlimited key would.
  cpix_t document = keys_document(2);
  document.content_key_periods_ = {period_of("empty", 10, 10)};
  document.usage_rules_ = {rule_of(1, {period("empty")})};
  // Key 2 has no rule and covers all time. Were the empty period read as no limit, key 1 would
  // compete with it and this call would throw.
  EXPECT_EQ(key_of(trov::cpix_evaluate(document, media().video, false)),
            key_of(2));
  std::vector<timespan_result_t> const pieces =
    cpix_evaluator_t(document).evaluate_timespans(media().video, span_of(0, 20, 1), false);
  // The empty period at 10 s leaves no cut in the span either.
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(key_of(pieces[0].result_), key_of(2));
}

// ---------------------------------------------------------------------------
// Documents refused as a whole

TEST(cpix_evaluator, inconsistent_documents_are_refused)
{
  std::string const k1 = trov::uint128_to_uuid(kid_of(1));
  std::string const k9 = trov::uint128_to_uuid(kid_of(9));
  std::string const a = trov::uint128_to_uuid(system_a);

  struct case_t
  {
    char const* name;
    cpix_t document;
    std::string text;
  };
  // Starts from a consistent document with keys 1 and 2 and periods p and q, so the change made by
  // a case is the sole reason for its refusal.
  auto with = [](std::function<void(cpix_t&)> const& change) {
    cpix_t document = keys_document(2);
    document.content_key_periods_ = {period_of("p", 0, 10), period_of("q", 10, 20)};
    change(document);
    return document;
  };
  std::vector<case_t> const cases = {
    {"duplicate kid",
     with([](cpix_t& d) { d.content_keys_.push_back(make_key(1)); }),
     "Duplicate kid " + k1 + " in content keys"},
    {"DRM system of no key",
     with([](cpix_t& d) { d.drm_systems_.push_back(cpix::drm_system_t(system_a, kid_of(9))); }),
     "No content key found for kid " + k9 + " listed in drm system with system id " + a},
    {"two entries of one system for one key",
     with([](cpix_t& d) {
       // The repeated pair is not adjacent, so comparing neighbours would miss it. The same system
       // under another key, as in the middle entry, is no duplicate.
       d.drm_systems_ = {cpix::drm_system_t(system_a, kid_of(1)),
                         cpix::drm_system_t(system_a, kid_of(2)),
                         cpix::drm_system_t(system_a, kid_of(1))};
     }),
     "Duplicate drm system(kid " + k1 + ", system id " + a + ")"},
    {"usage rule of no key",
     with([](cpix_t& d) { d.usage_rules_.push_back(rule_of(9, {})); }),
     "No content key found for kid " + k9 + " listed in usage rules"},
    {"unknown period",
     with([](cpix_t& d) { d.usage_rules_.push_back(rule_of(1, {period("p"), period("x")})); }),
     "Key period with id 'x' not found"},
    {"duplicate period id",
     with([](cpix_t& d) {
       // The rule is needed for the error, since only periods that a rule names are checked.
       d.content_key_periods_.push_back(period_of("q", 30, 40));
       d.usage_rules_.push_back(rule_of(1, {period("q")}));
     }),
     "Duplicate key period id 'q'"},
    {"period ending before its start",
     with([](cpix_t& d) {
       // Given directly in microseconds: it starts at 2 and ends at 1. A period whose start and
       // end are equal is accepted and covers no time.
       d.content_key_periods_.push_back({"r", 2, 1});
       d.usage_rules_.push_back(rule_of(1, {period("r")}));
     }),
     "Illegal timespan in key period with id'r'"},
    {"bitrate filter without bounds",
     with([](cpix_t& d) { d.usage_rules_.push_back(rule_of(2, {filter_t(megabits({}, {}))})); }),
     "No minimum or maximum set in bitrate filter"},
    {"hdr false",
     with([](cpix_t& d) {
       cpix::video_filter_t filter;
       // Setting the option at all is what gets refused; false is not treated as absent.
       filter.hdr_.emplace(false);
       d.usage_rules_.push_back(rule_of(2, {filter_t(filter)}));
     }),
     "Video filter option not implemented yet"},
    {"wcg true",
     with([](cpix_t& d) {
       // A supported bound in the same filter does not help: the unsupported option still fails
       // the whole document.
       cpix::video_filter_t filter = pixels(1, {});
       filter.wcg_.emplace(true);
       d.usage_rules_.push_back(rule_of(2, {filter_t(filter)}));
     }),
     "Video filter option not implemented yet"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The document's fault, but for what it asks that no filter here does.
    trov_result const code = c.text == "Video filter option not implemented yet" ? TROV_500
                                                                                 : TROV_400;
    // The constructor does the checking, so a faulty document fails before any track is looked at.
    expect_failure([&] { cpix_evaluator_t evaluator(c.document); }, code, c.text);
    // Looking up a key by id applies the same checks, even though key 2 exists in all of these
    // documents and a missing key would be tolerated.
    expect_failure([&] { trov::cpix_evaluate_kid(c.document, kid_of(2), true); }, code,
                   c.text);
  }

  // Periods that no rule names are not checked.
  cpix_t fine = keys_document(1);
  // Period x occurs twice and y ends before it starts; naming either in a rule would make the
  // document fail.
  fine.content_key_periods_ = {period_of("p", 0, 10), period_of("x", 1, 2), period_of("x", 3, 4),
                               {"y", 5, 4}};
  fine.usage_rules_.push_back(rule_of(1, {period("p")}));
  EXPECT_NO_THROW(cpix_evaluator_t{fine});
}

TEST(cpix_evaluator, evaluate_kid_names_the_key_or_none)
{
  cpix_t document = keys_document(3);
  // The entry of another key comes first and must be passed over; the two for key 2 are expected
  // in the order they have here.
  document.drm_systems_ = {cpix::drm_system_t(system_a, kid_of(3)),
                           cpix::drm_system_t(system_b, kid_of(2)),
                           cpix::drm_system_t(system_a, kid_of(2))};
  // Usage rules play no part: a kid names its key whatever the tracks.
  document.usage_rules_.push_back(rule_of(2, {filter_t(channels(99, {}))}));

  optional<cpix_result_t> const result = trov::cpix_evaluate_kid(document, kid_of(2), false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->kid_, kid_of(2));
  EXPECT_EQ(*result->cek_, *make_key(2).cek_);
  EXPECT_EQ(*result->explicit_iv_, *make_key(2).explicit_iv_);
  ASSERT_EQ(result->drm_systems_.size(), 2u);
  EXPECT_EQ(result->drm_systems_[0].system_id_, system_b);
  EXPECT_EQ(result->drm_systems_[1].system_id_, system_a);
  EXPECT_EQ(result->drm_systems_[1].kid_, kid_of(2));

  // A key without a CEK is still named: it can be signalled.
  document.content_keys_[0].cek_.reset();
  // Callers must therefore check cek_ before using it: a result says that the key is listed, not
  // that its value is known.
  optional<cpix_result_t> const signalled = trov::cpix_evaluate_kid(document, kid_of(1), false);
  ASSERT_TRUE(signalled.has_value());
  EXPECT_FALSE(signalled->cek_.has_value());
  EXPECT_TRUE(signalled->drm_systems_.empty());

  // For an id the document does not hold, the flag chooses between an empty result and an error.
  EXPECT_FALSE(trov::cpix_evaluate_kid(document, kid_of(7), true).has_value());
  expect_failure([&] { trov::cpix_evaluate_kid(document, kid_of(7), false); }, TROV_500,
                 "No content key found for kid 10000000-0000-00AB-0000-000000000007");
  // A document without any keys behaves like one that lacks the requested key.
  EXPECT_FALSE(trov::cpix_evaluate_kid(cpix_t(), kid_of(7), true).has_value());
}

TEST(cpix_evaluator, same_kid_compares_presence_and_value)
{
  struct case_t
  {
    optional<uint128_t> a;
    optional<uint128_t> b;
    bool same;
  };
  // Two absent ids count as the same, while an absent one never equals a present one. The last
  // pair has its halves swapped, so each half must be compared in its own place.
  std::vector<case_t> const cases = {
    {{}, {}, true},
    {kid_of(1), {}, false},
    {{}, kid_of(1), false},
    {kid_of(1), kid_of(1), true},
    {kid_of(1), kid_of(2), false},
    {uint128_t(1, 0), uint128_t(0, 1), false},
  };
  for(std::size_t i = 0; i != cases.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(cpix::same_kid(cases[i].a, cases[i].b), cases[i].same);
  }
}

// With no keys at all the outcome is the same as when no rule matches: an empty result if clear
// tracks are allowed, otherwise an error at time zero.
TEST_F(cpix_evaluator_media, document_without_keys_leaves_tracks_clear_only_when_allowed)
{
  trak_t const& trak = media().surround;
  EXPECT_FALSE(trov::cpix_evaluate(cpix_t(), trak, true).has_value());
  expect_failure([&] { trov::cpix_evaluate(cpix_t(), trak, false); }, TROV_500,
                 "No matching content key found for track " +
                   trov::get_track_description(trak) + " (time: 00:00:00.000000(0/1))");
}

} // namespace
