// The front of a request: the steps run before a writer's own work, in
// their order, and the codes a writer's failed fragment load takes.
#include "manifest/request_front.h"

#include "io/output_buckets.h"
#include "manifest/playout_switch.h"

#include "manifest/client_manifest_fixture.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using trov_test::expect_failure;

trov_result throwing_writer(mp4_process_context_t&, trov::ism_t&,
                            trov::request_name_t const&)
{
  throw trov::exception(TROV_503, "Key server unavailable");
}

class request_front : public trov_test::context_test_t
{
};

// A failed fragment load is answered with each output kind's code, taken
// once, and its text kept for the log; a failure that is no missing
// fragment keeps its own code.
TEST_F(request_front, fragment_failures_take_the_codes_of_the_output)
{
  struct case_t
  {
    trov::playout_format_t kind;
    trov_result thrown;
    trov_result answered;
  };
  case_t const cases[] = {
    {trov::playout_format_hls, TROV_FRAGMENT_NOT_FOUND, TROV_HLS_FRAGMENT_NOT_FOUND},
    {trov::playout_format_hls, TROV_FRAGMENT_MISSING, TROV_HLS_FRAGMENT_MISSING},
    {trov::playout_format_hls, TROV_FRAGMENT_NOT_AVAILABLE, TROV_HLS_FRAGMENT_NOT_AVAILABLE},
    {trov::playout_format_hls, TROV_503, TROV_503},
    {trov::delivery_hls_keyframes.format_, TROV_FRAGMENT_NOT_FOUND, TROV_HLS_FRAGMENT_NOT_FOUND},
    {trov::playout_format_iss, TROV_FRAGMENT_NOT_FOUND, TROV_ISS_FRAGMENT_NOT_FOUND},
    {trov::playout_format_iss, TROV_503, TROV_ISS_FRAGMENT_NOT_AVAILABLE},
    {trov::playout_format_iss, TROV_404, TROV_404},
    {trov::playout_format_hds, TROV_FRAGMENT_MISSING, TROV_HDS_FRAGMENT_MISSING},
    // Once: the 503 that HDS makes of a 404 is not taken again.
    {trov::playout_format_hds, TROV_404, TROV_503},
    {trov::playout_format_mpd, TROV_FRAGMENT_NOT_FOUND, TROV_MPD_FRAGMENT_NOT_FOUND},
    {trov::playout_format_mpd, TROV_503, TROV_MPD_FRAGMENT_NOT_AVAILABLE},
    {trov::playout_format_mpd, TROV_415, TROV_415},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.kind) + " " + trov_result_to_string(c.thrown));
    context_.result_text_[0] = '\0';
    trov_result const answered =
      trov::answer_fragment_failures(c.kind, context_, [&] {
        throw trov::exception(c.thrown, "Fragment t=7 not available");
      });
    EXPECT_EQ(answered, c.answered);
    EXPECT_STREQ(context_.result_text_, "Fragment t=7 not available");
  }
  EXPECT_EQ(trov::answer_fragment_failures(trov::playout_format_iss, context_,
                                           [] {}),
            TROV_OK);
}

// Only a writer's fragment load is answered: a failure anywhere else in the
// writer (a key server that is down) is thrown with its own code and text.
TEST_F(request_front, other_writer_failures_pass_through)
{
  trov::ism_t ism(trov::url_t("/media/movie.ism"));
  trov::request_front_t const front =
    trov::request_front_t(nullptr, {trov::step_check_switch})
      .with_delivery(trov::playout_format_iss);
  expect_failure(
    [&] {
      trov::run_request(front, throwing_writer, context_, ism, nullptr, nullptr);
    },
    TROV_503, "Key server unavailable");
}

// Each delivery's switch refuses with its own code; the other switches and
// a front of no delivery pass.
TEST_F(request_front, playout_switches)
{
  struct case_t
  {
    trov::playout_format_t format;
    trov::playout_type_t trov::ism_t::*option;
    trov_result forbidden;
  };
  case_t const cases[] = {
    {trov::playout_format_mpd, &trov::ism_t::mpd_playout, TROV_MPD_FORBIDDEN},
    {trov::playout_format_hls, &trov::ism_t::hls_playout, TROV_HLS_FORBIDDEN},
    {trov::playout_format_iss, &trov::ism_t::iss_playout, TROV_ISS_FORBIDDEN},
    {trov::playout_format_hds, &trov::ism_t::hds_playout, TROV_HDS_FORBIDDEN},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.format);
    trov::ism_t ism(trov::url_t("/media/movie.ism"));
    ism.*c.option = trov::playout_type_false;
    expect_failure([&] { trov::check_playout(ism, c.format); }, c.forbidden,
                   trov_result_to_string(c.forbidden));
    expect_failure([&] { trov::check_playout(ism, c.format, "closed"); },
                   c.forbidden, "closed");
    EXPECT_NO_THROW(trov::check_playout(ism, trov::playout_format_none));
    EXPECT_NO_THROW(trov::check_playout(ism, static_cast<trov::playout_format_t>(5)));
    for(case_t const& other : cases)
    {
      if(other.format != c.format)
      {
        EXPECT_NO_THROW(trov::check_playout(ism, other.format)) << other.format;
      }
    }
    ism.*c.option = trov::playout_type_clear;
    EXPECT_NO_THROW(trov::check_playout(ism, c.format));
  }
}

trov::request_name_t refusing_reader(trov::ism_t const&, char const*, char const*)
{
  throw trov::exception(TROV_400, "Invalid request");
}


// The response's type is set before anything can fail; a malformed name is
// refused before the manifest is looked at, its playout switch included.
TEST_F(request_front, a_malformed_name_is_refused_first)
{
  trov::ism_t ism(trov::url_t("/media/movie.ism"));
  ism.hls_playout = trov::playout_type_false;
  trov::request_front_t const front =
    trov::request_front_t("video/MP2T", trov::read_select_check)
      .with_name_reader(refusing_reader)
      .with_delivery(trov::playout_format_hls);
  expect_failure(
    [&] { trov::run_request_front(front, context_, ism, nullptr, nullptr); },
    TROV_400, "Invalid request");
  EXPECT_STREQ(context_.buckets_->content_type_, "video/MP2T");
  EXPECT_FALSE(ism.smil_switches_updated_);
}

// What a selection keeps, and what its specs must name.
TEST_F(request_front, selections)
{
  using trov_test::named;
  trov_test::track_t video = named("vide", "avc1", "video");
  video.bitrate = 400000;
  trov_test::track_t const audio = named("soun", "mp4a", "audio");
  trov_test::track_t const thumbs = named("vide", "jpeg", "thumbs");

  struct case_t
  {
    char const* what;
    trov::track_spec_t spec;
    bool images;
    bool zero_takes_any;
    std::vector<std::string> kept; // empty: refused
  };
  case_t const cases[] = {
    {"images travel along", {"audio", 0}, true, false, {"audio", "thumbs"}},
    {"an image answers no spec of such a selection", {"thumbs", 0}, true, false, {}},
    {"an image named", {"thumbs", 0}, false, false, {"thumbs"}},
    {"a bitrate of another track", {"video", 1}, false, false, {}},
    {"no bitrate is a bitrate of its own", {"video", 0}, false, false, {}},
    {"no bitrate takes any", {"video", 0}, false, true, {"video"}},
    {"no selection keeps all, sorted", {"", 0}, false, false,
     {"video", "audio", "thumbs"}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    trov::ism_t ism(trov::url_t("/media/movie.ism"));
    ism.tracks_ = trov_test::make_records({video, thumbs, audio});
    // Records of no source: nothing to complete them from.
    ism.smil_switches_updated_ = true;
    trov::optional<trov::insert_track_t> selection;
    if(!c.spec.name.empty())
    {
      selection = trov::insert_track_t({c.spec}, c.images);
      selection->zero_takes_any = c.zero_takes_any;
    }
    if(c.kept.empty())
    {
      expect_failure([&] { trov::select_request_tracks(context_, ism, selection); },
                     TROV_400, "Invalid track_spec");
      continue;
    }
    trov::select_request_tracks(context_, ism, selection);
    std::vector<std::string> kept;
    for(trov::smil_switch_t const& record : ism.tracks_)
      kept.push_back(trov::get_track_name(record));
    EXPECT_EQ(kept, c.kept);
  }
}

// "d..." names MPEG-DASH, any other name HLS; no name selects a track.
trov::request_name_t first_letter_reader(trov::ism_t const&, char const* first,
                                         char const* last)
{
  trov::request_name_t name;
  name.delivery_ = first != last && *first == 'd' ? trov::playout_format_mpd
                                                  : trov::playout_format_hls;
  return name;
}

// A front that reads its delivery from the name checks that delivery's
// switch, never the one it was given, and with the text it was given; a
// front's selection still refuses a malformed name before that.
TEST_F(request_front, the_delivery_of_the_name_decides)
{
  struct case_t
  {
    char const* name;
    bool hls_closed;
    bool mpd_closed;
    trov_result refused; // TROV_OK: passes
  };
  case_t const cases[] = {
    {"dash", true, false, TROV_OK},
    {"dash", false, true, TROV_MPD_FORBIDDEN},
    {"hls", false, true, TROV_OK},
    {"hls", true, false, TROV_HLS_FORBIDDEN},
    {"", true, false, TROV_HLS_FORBIDDEN},
  };
  std::string name;
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t ism(trov::url_t("/media/movie.ism"));
    ism.smil_switches_updated_ = true;
    ism.hls_playout = c.hls_closed ? trov::playout_type_false : trov::playout_type_true;
    ism.mpd_playout = c.mpd_closed ? trov::playout_type_false : trov::playout_type_true;
    // playout_format_iss is closed too: it must not be the one checked.
    ism.iss_playout = trov::playout_type_false;
    trov::request_front_t const front =
      trov::request_front_t("text/vtt", trov::read_select_check)
        .with_name_reader(first_letter_reader)
        .with_delivery(trov::playout_format_iss)
        .with_forbidden_text("closed");
    name = c.name;
    auto const run = [&] {
      trov::run_request_front(front, context_, ism, name.data(),
                              name.data() + name.size());
    };
    if(c.refused == TROV_OK)
      EXPECT_NO_THROW(run());
    else
      expect_failure(run, c.refused, "closed");
    EXPECT_STREQ(context_.buckets_->content_type_, "text/vtt");

    trov::request_front_t const malformed =
      trov::request_front_t(nullptr, trov::read_select_check).with_name_reader(refusing_reader);
    expect_failure(
      [&] {
        trov::run_request_front(malformed, context_, ism, name.data(),
                                name.data() + name.size());
      },
      TROV_400, "Invalid request");
  }
}

// A name reader of a name "<track>[-<rest>]" (empty: a malformed name):
// selects that track, numbers segment 7, decides by the MPEG-DASH switch,
// keeps every track for its writer and the rest for a number step.
trov::request_name_t whole_name_reader(trov::ism_t const& ism, char const* first,
                                       char const* last)
{
  if(first == last)
    throw trov::exception(TROV_400, "Invalid request");
  char const* const dash = std::find(first, last, '-');
  trov::request_name_t name;
  name.delivery_ = trov::playout_format_mpd;
  name.selection_ = trov::insert_track_t({{std::string(first, dash), 0}}, false);
  name.selection_->zero_takes_any = true;
  name.number_.emplace(7);
  name.presentation_ = ism.tracks_;
  name.rest_ = std::string_view(dash, static_cast<std::size_t>(last - dash));
  return name;
}

// What the writer of a named front was given, and the tracks left then.
trov::request_name_t written;
std::vector<std::string> left;

trov_result recording_writer(mp4_process_context_t&, trov::ism_t& ism,
                             trov::request_name_t const& name)
{
  written = name;
  left.clear();
  for(trov::smil_switch_t const& record : ism.tracks_)
    left.push_back(trov::get_track_name(record));
  return TROV_OK;
}

// A presentation of a video and an audio track, complete as they are.
trov::ism_t video_and_audio()
{
  using trov_test::named;
  trov::ism_t ism(trov::url_t("/media/movie.ism"));
  ism.tracks_ = trov_test::make_records(
    {named("vide", "avc1", "video"), named("soun", "mp4a", "audio")});
  ism.smil_switches_updated_ = true;
  return ism;
}

// Runs `front` and the recording writer for `name`: refused with
// `refused`, or written (true).
bool written_by(trov::request_front_t const& front, mp4_process_context_t& context,
                trov::ism_t& ism, std::string const& name, trov_result refused)
{
  auto const run = [&] {
    return trov::run_request(front, recording_writer, context, ism, name.data(),
                             name.data() + name.size());
  };
  if(refused != TROV_OK)
  {
    trov::exception const e = trov_test::thrown_by(run);
    EXPECT_EQ(e.get_result(), refused) << e.what();
    return false;
  }
  EXPECT_EQ(run(), TROV_OK);
  return true;
}

// A front with a name reader: a malformed name, then a name that selects
// nothing, are refused before the closed switch of the delivery it reads;
// a good name reaches the writer with what was read, every track of the
// presentation kept from before the selection that dropped them.
TEST_F(request_front, a_name_reader_reads_once_for_the_writer)
{
  trov::request_front_t const front =
    trov::request_front_t("video/mp4", trov::read_select_check)
      .with_name_reader(whole_name_reader)
      .with_delivery(trov::playout_format_hls);
  struct case_t
  {
    char const* name;
    bool mpd_closed;
    trov_result refused; // TROV_OK: written
  };
  case_t const cases[] = {
    {"", true, TROV_400},
    {"nosuch", true, TROV_400},
    {"audio", true, TROV_MPD_FORBIDDEN},
    {"audio", false, TROV_OK},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t ism = video_and_audio();
    // The front's own format is closed too: the reader's delivery decides.
    ism.hls_playout = trov::playout_type_false;
    ism.mpd_playout = c.mpd_closed ? trov::playout_type_false : trov::playout_type_true;
    if(!written_by(front, context_, ism, c.name, c.refused))
      continue;
    EXPECT_EQ(left, std::vector<std::string>{"audio"});
    ASSERT_TRUE(written.number_.has_value());
    EXPECT_EQ(*written.number_, 7u);
    EXPECT_EQ(written.presentation_.size(), 2u);
    EXPECT_STREQ(context_.buckets_->content_type_, "video/mp4");
  }
}

// A keeping front refuses its closed switch before a name that does not
// read; a name that reads keeps the tracks it selects without its specs
// being verified, none included, and reaches the writer.
TEST_F(request_front, a_keeping_front_reads_the_name_after_the_switch)
{
  trov::request_front_t const front =
    trov::request_front_t("video/mp4", {trov::step_check_switch, trov::step_read_name,
                                        trov::step_keep_tracks})
      .with_delivery(trov::playout_format_hds)
      .with_name_reader(whole_name_reader);
  struct case_t
  {
    char const* name;
    bool hds_closed;
    trov_result refused; // TROV_OK: written
    std::vector<std::string> left;
  };
  case_t const cases[] = {
    {"", true, TROV_HDS_FORBIDDEN, {}},
    {"", false, TROV_400, {}},
    {"nosuch", false, TROV_OK, {}},
    {"audio", false, TROV_OK, {"audio"}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov::ism_t ism = video_and_audio();
    ism.hds_playout = c.hds_closed ? trov::playout_type_false : trov::playout_type_true;
    // The reader's delivery is closed: the front's own decides.
    ism.mpd_playout = trov::playout_type_false;
    if(!written_by(front, context_, ism, c.name, c.refused))
      continue;
    EXPECT_EQ(left, c.left);
    ASSERT_TRUE(written.selection_.has_value());
    EXPECT_EQ(written.selection_->track_specs_.front().name, c.name);
    EXPECT_STREQ(context_.buckets_->content_type_, "video/mp4");
  }
}

// A number step of "-<digits>": refused as "Bad number" otherwise, and
// with TROV_404 "No track" where the steps before it kept no track, for a
// number step reads the tracks the selection left.
void digits_reader(trov::ism_t const& ism, trov::request_name_t& name)
{
  if(ism.tracks_.empty())
    throw trov::exception(TROV_404, "No track");
  std::string_view const rest = name.rest_;
  if(rest.size() < 2 || rest[0] != '-' ||
     !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw trov::exception(TROV_400, "Bad number");
  name.number_.emplace(std::stoull(std::string(rest.substr(1))));
}

// The steps run in the order the front lists them, so that the same name,
// wrong in several ways, gets the refusal of the first step that fails: a
// bad number, a track no spec names, a closed switch.
TEST_F(request_front, the_order_of_the_steps_decides_the_refusal)
{
  using trov::step_check_switch;
  using trov::step_keep_tracks;
  using trov::step_read_name;
  using trov::step_read_number;
  using trov::step_select_tracks;
  struct case_t
  {
    char const* what;
    trov::front_steps_t steps;
    char const* name;
    bool mpd_closed;
    trov_result refused; // TROV_OK: written
    char const* text;
  };
  case_t const cases[] = {
    {"the switch before the number", {step_read_name, step_select_tracks, step_check_switch,
                                      step_read_number}, "audio-x", true, TROV_MPD_FORBIDDEN,
     "TROV_MPD_FORBIDDEN"},
    {"the number before the switch", {step_read_name, step_read_number, step_select_tracks,
                                      step_check_switch}, "audio-x", true, TROV_400, "Bad number"},
    {"the tracks before the switch", {step_read_name, step_select_tracks, step_check_switch,
                                      step_read_number}, "nosuch-1", true, TROV_400,
     "Invalid track_spec"},
    {"the switch before the tracks", {step_read_name, step_check_switch, step_select_tracks,
                                      step_read_number}, "nosuch-1", true, TROV_MPD_FORBIDDEN,
     "TROV_MPD_FORBIDDEN"},
    {"the number reads the tracks kept", {step_read_name, step_keep_tracks, step_read_number},
     "nosuch-x", false, TROV_404, "No track"},
    {"no switch: none is checked", {step_read_name, step_select_tracks, step_read_number},
     "audio-12", true, TROV_OK, ""},
    {"every step passes", {step_read_name, step_select_tracks, step_check_switch,
                           step_read_number}, "audio-12", false, TROV_OK, ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    trov::request_front_t const front = trov::request_front_t("video/mp4", c.steps)
                                          .with_name_reader(whole_name_reader)
                                          .with_number_reader(digits_reader);
    trov::ism_t ism = video_and_audio();
    ism.mpd_playout = c.mpd_closed ? trov::playout_type_false : trov::playout_type_true;
    std::string const name = c.name;
    auto const run = [&] {
      return trov::run_request(front, recording_writer, context_, ism, name.data(),
                               name.data() + name.size());
    };
    if(c.refused != TROV_OK)
    {
      expect_failure(run, c.refused, c.text);
      continue;
    }
    EXPECT_EQ(run(), TROV_OK);
    ASSERT_TRUE(written.number_.has_value());
    EXPECT_EQ(*written.number_, 12u);
    EXPECT_EQ(left, std::vector<std::string>{"audio"});
  }
}

// A front that lists a step without what that step needs is our fault,
// never the client's.
TEST_F(request_front, a_step_without_its_reader_is_an_internal_error)
{
  trov::request_front_t const fronts[] = {
    trov::request_front_t("video/mp4", {trov::step_read_name}),
    trov::request_front_t("video/mp4", {trov::step_read_name, trov::step_read_number})
      .with_name_reader(whole_name_reader),
  };
  for(trov::request_front_t const& front : fronts)
  {
    trov::ism_t ism = video_and_audio();
    std::string const name = "audio-1";
    EXPECT_EQ(trov_test::thrown_by([&] {
                trov::run_request_front(front, context_, ism, name.data(),
                                        name.data() + name.size());
              }).get_result(),
              TROV_500);
  }
}

} // namespace
