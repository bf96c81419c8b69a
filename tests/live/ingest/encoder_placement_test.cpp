// Where a returning encoder's fragments go, from tables and without a
// database: a stored tail kept in memory, and requests played against it
// as the ingest stream plays them (the first moof decides, every moof is
// placed under the request's shift, placed fragments are stored, a kept
// shift outlives its request). Fragments are named by their encoder
// session's letter and index: "A3" is session A's fourth fragment of 2 s,
// dated 6 s by its encoder, its mdat bytes "A3"; "X@7" is one dated 7 s.

#include "live/ingest/encoder_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov::encoder_placement_t;
using trov::placement_fragment_t;
using trov::placement_options_t;
using trov::placement_t;
using trov::tail_span_t;
using trov::tail_track_t;

struct stored_t
{
  uint64_t duration = 0;
  std::string bytes;
};

/// A stream's stored tail in memory, stored as the ingest stream stores:
/// a time stored already is ignored, a fragment ending past the end moves
/// it.
class tail_t : public trov::stored_tail_i
{
public:
  void add_track(uint32_t track_id, uint32_t timescale)
  {
    tracks_[track_id] = {track_id, timescale, 0, false};
  }

  std::optional<tail_track_t> track(uint32_t track_id) override
  {
    auto const it = tracks_.find(track_id);
    if(it == tracks_.end())
      return std::nullopt;
    return it->second;
  }

  std::vector<tail_track_t> tracks() override
  {
    std::vector<tail_track_t> all;
    for(auto const& track : tracks_)
      all.push_back(track.second);
    return all;
  }

  std::optional<tail_span_t> covering(uint32_t track_id, uint64_t time) override
  {
    auto const& stored = fragments_[track_id];
    auto it = stored.upper_bound(time);
    if(it == stored.begin())
      return std::nullopt;
    --it;
    return tail_span_t{it->first, it->second.duration};
  }

  std::optional<uint64_t> next_after(uint32_t track_id, uint64_t time) override
  {
    auto const& stored = fragments_[track_id];
    auto const it = stored.upper_bound(time);
    if(it == stored.end())
      return std::nullopt;
    return it->first;
  }

  bool same_mdat(uint32_t track_id, uint64_t time, placement_fragment_t const& fragment) override
  {
    auto const& stored = fragments_[track_id];
    auto const it = stored.find(time);
    return it != stored.end() &&
           it->second.bytes == std::string(fragment.mdat_first_, fragment.mdat_last_);
  }

  std::map<uint32_t, uint64_t> kept_shift() override { return kept_; }

  /// The store's own rules: a stopped track takes a fragment only with
  /// the option and at or after its end. "" when stored (or ignored).
  std::string store(placement_fragment_t const& fragment, bool option)
  {
    tail_track_t& track = tracks_.at(fragment.track_id_);
    if(track.stopped_ && !option)
      return "Stream is closed (";
    if(track.stopped_ && fragment.time_ < track.end_)
      return "Stream is closed, cannot restart (";
    track.stopped_ = false;
    auto& stored = fragments_[fragment.track_id_];
    if(stored.count(fragment.time_) != 0)
      return "";
    stored[fragment.time_] = {fragment.duration_,
                              std::string(fragment.mdat_first_, fragment.mdat_last_)};
    if(fragment.time_ >= track.end_ || fragment.time_ + fragment.duration_ > track.end_)
      track.end_ = fragment.time_ + fragment.duration_;
    return "";
  }

  void stop()
  {
    for(auto& track : tracks_)
      track.second.stopped_ = true;
  }

  /// "<time>:<bytes> ..." of track `track_id`, times in `unit` ticks.
  std::string layout(uint32_t track_id, uint64_t unit) const
  {
    std::string text;
    auto const it = fragments_.find(track_id);
    if(it == fragments_.end())
      return text;
    for(auto const& fragment : it->second)
    {
      text += text.empty() ? "" : " ";
      text += std::to_string(fragment.first / unit);
      if(fragment.first % unit != 0)
        text += "+" + std::to_string(fragment.first % unit);
      text += ":" + fragment.second.bytes;
    }
    return text;
  }

  std::map<uint32_t, tail_track_t> tracks_;
  std::map<uint32_t, std::map<uint64_t, stored_t>> fragments_;
  std::map<uint32_t, uint64_t> kept_;
};

/// A fragment as an encoder sends it. Its bytes live as long as the fragment.
struct sent_t
{
  uint32_t track_id = 1;
  int64_t time = 0; // before 0: a primed fragment
  uint64_t duration = 0;
  std::string bytes;
};

using moof_t = std::vector<sent_t>;
using request_t = std::vector<moof_t>;

/// The trafs of `moof` as ingest reads them once moved by `shift` in 64
/// bits, as the moof holds them: a time still before 0 (or carried past
/// 2^63) is taken from 0, shortened by as much.
std::vector<placement_fragment_t> read(moof_t const& moof,
                                       std::map<uint32_t, uint64_t> const& shift)
{
  std::vector<placement_fragment_t> fragments;
  for(sent_t const& sent : moof)
  {
    auto const ticks = shift.find(sent.track_id);
    uint64_t const time =
      uint64_t(sent.time) + (ticks == shift.end() ? 0 : ticks->second);
    bool const negative = time >= uint64_t(1) << 63;
    placement_fragment_t fragment;
    fragment.track_id_ = sent.track_id;
    fragment.time_ = negative ? 0 : time;
    fragment.before_zero_ = negative ? 0 - time : 0;
    fragment.duration_ =
      sent.duration > fragment.before_zero_ ? sent.duration - fragment.before_zero_ : 0;
    fragment.mdat_first_ = reinterpret_cast<uint8_t const*>(sent.bytes.data());
    fragment.mdat_last_ = fragment.mdat_first_ + sent.bytes.size();
    fragments.push_back(fragment);
  }
  return fragments;
}

struct outcome_t
{
  /// "" when the request was taken, else the text it was refused with.
  std::string refused;
  std::vector<std::string> warnings;
};

void apply(placement_t const& placement, tail_t& tail, outcome_t& outcome)
{
  if(!placement.warning_.empty())
    outcome.warnings.push_back(placement.warning_);
  if(placement.kind_ == placement_t::kind_t::refusal)
    outcome.refused = placement.text_;
  else if(placement.kept_ == placement_t::kept_t::keep)
    tail.kept_ = placement.shift_;
  else if(placement.kept_ == placement_t::kept_t::forget)
    tail.kept_.clear();
}

/// One request played against `tail` as the ingest stream plays it.
outcome_t post(tail_t& tail, request_t const& request, bool option)
{
  placement_options_t options;
  options.restart_on_encoder_reconnect_ = option;
  encoder_placement_t placement("cam", options);
  outcome_t outcome;
  for(moof_t const& moof : request)
  {
    if(!placement.decided())
    {
      apply(placement.decide(read(moof, {}), tail), tail, outcome);
      if(!outcome.refused.empty())
        return outcome;
    }
    std::vector<placement_fragment_t> moved;
    for(int round = 0; round != 10; ++round)
    {
      moved = read(moof, placement.shift());
      placement_t const placed = placement.place(moved, tail);
      apply(placed, tail, outcome);
      if(!outcome.refused.empty())
        return outcome;
      if(placed.kind_ != placement_t::kind_t::shift)
        break;
      EXPECT_LT(round, 9) << "the shift never settles";
    }
    for(placement_fragment_t const& fragment : moved)
    {
      outcome.refused = tail.store(fragment, option);
      if(!outcome.refused.empty())
        return outcome;
    }
  }
  return outcome;
}

constexpr uint64_t ms = 1000; // track 1: a timescale of 1000

/// "A3": one moof of track 1, session A's fragment 3 (at 6 s, 2 s long);
/// "X@7": bytes "X@7" at 7 s.
moof_t fragment(std::string const& name)
{
  std::size_t const at = name.find('@');
  uint64_t const seconds =
    at == std::string::npos ? 2 * std::stoull(name.substr(1)) : std::stoull(name.substr(at + 1));
  return {{1, static_cast<int64_t>(seconds * ms), 2 * ms, name}};
}

/// "A0 A1 A2": one request of those fragments, in that order.
request_t body(std::string const& names)
{
  request_t request;
  std::istringstream in(names);
  std::string name;
  while(in >> name)
    request.push_back(fragment(name));
  return request;
}

/// Each fragment of `names` in a request of its own.
std::vector<std::string> each(std::string const& names)
{
  std::vector<std::string> requests;
  std::istringstream in(names);
  std::string name;
  while(in >> name)
    requests.push_back(name);
  return requests;
}

std::vector<std::string> operator+(std::vector<std::string> first,
                                   std::vector<std::string> const& then)
{
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct case_t
{
  char const* name;
  bool option;
  /// The requests, in order: each the fragments of its body.
  std::vector<std::string> requests;
  /// What track 1 holds at the end ("<seconds>:<bytes> ...").
  char const* stored;
  /// The first request refused (every later one is too) and a piece of
  /// their text; -1: none.
  int refused_request = -1;
  char const* refused = "";
};

// Fragments of 2 s, one POST each unless a request names several.
case_t const cases[] = {
  // A retried upload or a reconnecting encoder's resend is taken once, at
  // its own time; a late fragment fills its hole and moves nothing after
  // it.
  {"resent_from_the_second_fragment", true, each("A0 A1 A2 A3 A4 A1 A2 A3 A4 A5"),
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:A5"},
  {"resent_in_one_body", true, each("A0 A1 A2 A3 A4") + std::vector<std::string>{"A2 A3 A4 A5"},
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:A5"},
  {"first_fragment_late", true, each("A1 A2 A3 A4 A0 A5 A6"),
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:A5 12:A6"},
  {"second_fragment_late", true, each("A0 A2 A3 A4 A1 A5 A6"),
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:A5 12:A6"},
  {"late_fragment_without_the_option", false, each("A0 A2 A3 A1 A4"),
   "0:A0 2:A1 4:A2 6:A3 8:A4"},
  {"first_fragment_resent_early", true, each("A0 A1 A0 A2"), "0:A0 2:A1 4:A2"},
  {"same_body_again_without_the_option", false,
   {"A0 A1 A2 A3 A4", "A0 A1 A2 A3 A4"}, "0:A0 2:A1 4:A2 6:A3 8:A4"},

  // An encoder restarted from zero with other bytes goes after the
  // stream, in one body or one fragment per request alike; without the
  // option it is refused and nothing of it stored.
  {"restart_in_one_body", true, {"A0 A1 A2 A3 A4", "B0 B1 B2"},
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1 14:B2"},
  {"restart_fragment_by_fragment", true, {"A0 A1 A2 A3 A4", "B0", "B1", "B2"},
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1 14:B2"},
  {"restart_refused_without_the_option", false, {"A0 A1 A2 A3 A4", "B0 B1"},
   "0:A0 2:A1 4:A2 6:A3 8:A4", 1, "differs from what is stored there"},
  {"restart_refused_fragment_by_fragment", false, {"A0 A1 A2 A3 A4", "B0", "B1"},
   "0:A0 2:A1 4:A2 6:A3 8:A4", 1, "refused without restart_on_encoder_reconnect"},

  // A playout pushed again from the stream's start, with the same bytes,
  // is a new session; so is a third push from zero.
  {"same_file_again_from_the_start", true, {"A0 A1 A2 A3 A4", "A0 A1 A2"},
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:A0 12:A1 14:A2"},
  {"third_push_from_zero", true, {"A0 A1 A2", "B0 B1 B2", "B0 B1"},
   "0:A0 2:A1 4:A2 6:B0 8:B1 10:B2 12:B0 14:B1"},
  {"third_push_of_the_first_file", true, {"A0 A1 A2", "B0 B1 B2", "A0 A1"},
   "0:A0 2:A1 4:A2 6:B0 8:B1 10:B2 12:A0 14:A1"},

  // Within a moved session (its shift kept): its fragments resent or late
  // go to their place under the shift, and a late one of the session
  // before keeps its own time and leaves the shift alone.
  {"moved_session_resends_its_first", true, {"A0 A1 A2 A3 A4", "B0", "B0", "B1"},
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1"},
  {"moved_session_fragment_late", true, each("A0 A1 A2 A3 A4 B0 B2 B1 B3"),
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1 14:B2 16:B3"},
  {"earlier_session_fragment_late", true, each("A0 A1 A3 A4 B0 B1 B2 B3 A2 B4"),
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1 14:B2 16:B3 18:B4"},
  {"earlier_session_fragment_late_right_after_the_restart", true,
   each("A0 A1 A3 A4 B0 A2 B1"), "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1"},
  {"moved_session_lost_a_fragment", true, each("A0 A1 A2 A3 A4 B0 B2 B3"),
   "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 14:B2 16:B3"},
  {"moved_session_goes_on_in_one_body", true, {"A0 A1 A2", "B0", "B1 B2 B3"},
   "0:A0 2:A1 4:A2 6:B0 8:B1 10:B2 12:B3"},

  // Past the stream's end a fragment keeps its own time, and the moved
  // session is over.
  {"past_the_end_keeps_its_time", true, {"A0 A1", "A5 A6"}, "0:A0 2:A1 10:A5 12:A6"},
  {"past_the_end_ends_the_moved_session", true, {"A0 A1 A2", "B0", "C@20", "D0"},
   "0:A0 2:A1 4:A2 6:B0 20:C@20 22:D0"},

  // Overlaps: refused without the option; a new session with it.
  {"overlap_refused", false, {"A0 A1 A2", "X@5"}, "0:A0 2:A1 4:A2", 1,
   "differs from what is stored there"},
  {"overlap_moved", true, {"A0 A1 A2", "X@5"}, "0:A0 2:A1 4:A2 6:X@5"},
  {"overlap_within_a_body_refused", true, {"A0 A1 A2 A3", "A4 X@7"},
   "0:A0 2:A1 4:A2 6:A3 8:A4", 1, "overlaps a stored fragment"},
};

class encoder_placement_case : public testing::TestWithParam<case_t>
{
};

TEST_P(encoder_placement_case, stores_what_the_table_says)
{
  case_t const& c = GetParam();
  tail_t tail;
  tail.add_track(1, ms);
  for(std::size_t i = 0; i != c.requests.size(); ++i)
  {
    SCOPED_TRACE("request " + std::to_string(i) + ": " + c.requests[i]);
    outcome_t const outcome = post(tail, body(c.requests[i]), c.option);
    if(c.refused_request >= 0 && int(i) >= c.refused_request)
    {
      EXPECT_NE(outcome.refused.find(c.refused), std::string::npos) << outcome.refused;
      EXPECT_NE(outcome.refused.find("stream time="), std::string::npos) << outcome.refused;
    }
    else
      EXPECT_EQ(outcome.refused, "");
  }
  EXPECT_EQ(tail.layout(1, ms), c.stored);
}

INSTANTIATE_TEST_SUITE_P(rows, encoder_placement_case, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<case_t> const& info) {
                           return std::string(info.param.name);
                         });

// The shift outlives its request, and only a new session replaces it.
TEST(encoder_placement, a_late_fragment_neither_moves_nor_forgets_the_kept_shift)
{
  tail_t tail;
  tail.add_track(1, ms);
  for(std::string const& name : each("A0 A1 A3 A4 B0"))
    ASSERT_EQ(post(tail, body(name), true).refused, "");
  std::map<uint32_t, uint64_t> const kept = tail.kept_;
  ASSERT_EQ(kept.at(1), 10 * ms);
  ASSERT_EQ(post(tail, body("A2"), true).refused, "");
  EXPECT_EQ(tail.kept_, kept);
  ASSERT_EQ(post(tail, body("B1"), true).refused, "");
  EXPECT_EQ(tail.layout(1, ms), "0:A0 2:A1 4:A2 6:A3 8:A4 10:B0 12:B1");
  ASSERT_EQ(post(tail, body("C0"), true).refused, "");
  EXPECT_EQ(tail.kept_.at(1), 14 * ms);
}

// A stopped stream: past its end it goes on with the option, else the
// store refuses it as closed; a restart from zero goes after its end.
TEST(encoder_placement, a_stopped_stream_restarts_only_forward_and_with_the_option)
{
  struct stopped_case_t
  {
    bool option;
    char const* request;
    char const* refused;
    char const* stored;
  } const cases[] = {
    {false, "A3", "Stream is closed (", "0:A0 2:A1 4:A2"},
    {false, "B0", "overlaps a stored fragment", "0:A0 2:A1 4:A2"},
    {true, "A1", "Stream is closed, cannot restart (", "0:A0 2:A1 4:A2"},
    {true, "A3", "", "0:A0 2:A1 4:A2 6:A3"},
    {true, "A5", "", "0:A0 2:A1 4:A2 10:A5"},
    {true, "B0 B1", "", "0:A0 2:A1 4:A2 6:B0 8:B1"},
    {true, "X@5", "", "0:A0 2:A1 4:A2 6:X@5"},
  };
  for(stopped_case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.request) + (c.option ? " with the option" : ""));
    tail_t tail;
    tail.add_track(1, ms);
    ASSERT_EQ(post(tail, body("A0 A1 A2"), c.option).refused, "");
    tail.stop();
    std::string const refused = post(tail, body(c.request), c.option).refused;
    if(*c.refused == '\0')
      EXPECT_EQ(refused, "");
    else
      EXPECT_NE(refused.find(c.refused), std::string::npos) << refused;
    EXPECT_EQ(tail.layout(1, ms), c.stored);
  }
}

// A restarted encoder's tracks move together, from the latest end among
// them; audio that the encoder dates before its zero (its priming) would
// reach back into the stored audio: that track alone starts at its end.
TEST(encoder_placement, a_restart_moves_every_track_and_its_primed_audio_to_its_end)
{
  constexpr uint32_t video = 1;
  constexpr uint32_t audio = 2;
  constexpr uint64_t hz = 48000;
  // 2 s of video at 1000, audio at 48 kHz primed by 1024 samples, each
  // track's fragments in moofs of their own, as live Smooth encoders send.
  auto session = [&](char const* letter, bool audio_first) {
    request_t request;
    for(int i = 0; i != 3; ++i)
    {
      std::string const name = letter + std::to_string(i);
      moof_t const v = {{video, int64_t(2 * ms * i), 2 * ms, "v" + name}};
      moof_t const a = {{audio, int64_t(2 * hz * i) - (i == 0 ? 1024 : 0),
                         2 * hz + (i == 0 ? 1024 : 0), "a" + name}};
      request.push_back(audio_first ? a : v);
      request.push_back(audio_first ? v : a);
    }
    return request;
  };
  for(bool const audio_first : {false, true})
  {
    SCOPED_TRACE(audio_first ? "audio first" : "video first");
    tail_t tail;
    tail.add_track(video, ms);
    tail.add_track(audio, hz);
    ASSERT_EQ(post(tail, session("A", audio_first), true).refused, "");
    outcome_t const restart = post(tail, session("B", audio_first), true);
    ASSERT_EQ(restart.refused, "");
    // Audio first, the shift puts its first sample (before 0) at the end:
    // the video, with it, a little after its end. Video first, the audio
    // goes on from its end, 1024 samples later against its video than the
    // encoder had it. Neither track overlaps.
    std::string const v = audio_first ? "+22:vB" : ":vB";
    EXPECT_EQ(tail.layout(video, ms),
              "0:vA0 2:vA1 4:vA2 6" + v + "0 8" + v + "1 10" + v + "2");
    EXPECT_EQ(tail.layout(audio, hz), "0:aA0 2:aA1 4:aA2 6:aB0 8+1024:aB1 10+1024:aB2");
    ASSERT_FALSE(restart.warnings.empty());
    EXPECT_NE(restart.warnings.front().find("stored after the stream"), std::string::npos)
      << restart.warnings.front();
    // The kept shift holds both tracks: the next request of the session
    // goes on where the body left it.
    moof_t const next_video = {{video, int64_t(6 * ms), 2 * ms, "vB3"}};
    moof_t const next_audio = {{audio, int64_t(6 * hz), 2 * hz, "aB3"}};
    ASSERT_EQ(post(tail, {next_video, next_audio}, true).refused, "");
    EXPECT_EQ(tail.layout(video, ms),
              "0:vA0 2:vA1 4:vA2 6" + v + "0 8" + v + "1 10" + v + "2 12" + v + "3");
    EXPECT_EQ(tail.layout(audio, hz),
              "0:aA0 2:aA1 4:aA2 6:aB0 8+1024:aB1 10+1024:aB2 12+1024:aB3");
  }
}

// A shift that would carry a track's times beyond what can be stored is
// the sender's fault (a stream near the end of the range), not a loop.
TEST(encoder_placement, a_shift_beyond_the_stored_range_is_refused)
{
  tail_t tail;
  tail.add_track(1, ms);
  tail.add_track(2, 10000000);
  moof_t const far = {{1, int64_t(INT64_MAX / 2), 2 * ms, "far"}};
  ASSERT_EQ(post(tail, {fragment("A0"), far}, true).refused, "");
  outcome_t const outcome = post(tail, body("B0"), true);
  EXPECT_NE(outcome.refused.find("beyond the stored range"), std::string::npos)
    << outcome.refused;
  EXPECT_TRUE(tail.kept_.empty());
}

// A shift fits the range, but the times it moves must too: a new shift
// or the kept one carrying a time past 2^63 (where the moof would hold it
// as one before 0) is refused, in the first moof or a later one, and
// nothing of it stored. Track 2 of the encoder counts near the top of its
// range: the 6 s that move track 1 past the stream move it past the range.
TEST(encoder_placement, a_time_moved_beyond_the_stored_range_is_refused)
{
  constexpr int64_t top = INT64_MAX;
  moof_t const near_top = {{2, top - 3 * int64_t(ms), 2 * ms, "bTop"}};
  moof_t const b0_and_near_top = {fragment("B0")[0], near_top[0]};
  moof_t const b1_and_near_top = {fragment("B1")[0], near_top[0]};
  struct range_case_t
  {
    char const* name;
    std::vector<request_t> requests;
    /// What track 1 holds at the end.
    char const* stored;
  } const cases[] = {
    {"by_a_new_shift_in_its_first_moof", {{b0_and_near_top}}, "0:A0 2:A1 4:A2"},
    {"by_the_kept_shift_in_its_first_moof",
     {{fragment("B0")}, {b1_and_near_top}},
     "0:A0 2:A1 4:A2 6:B0"},
    {"by_the_kept_shift_in_a_later_moof",
     {{fragment("B0")}, {fragment("B1"), near_top}},
     "0:A0 2:A1 4:A2 6:B0 8:B1"},
  };
  for(range_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    tail_t tail;
    tail.add_track(1, ms);
    tail.add_track(2, ms);
    ASSERT_EQ(post(tail, body("A0 A1 A2"), true).refused, "");
    for(std::size_t i = 0; i + 1 < c.requests.size(); ++i)
      ASSERT_EQ(post(tail, c.requests[i], true).refused, "");
    std::map<uint32_t, uint64_t> const kept = tail.kept_;
    outcome_t const outcome = post(tail, c.requests.back(), true);
    EXPECT_NE(outcome.refused.find("times moved beyond the stored range"), std::string::npos)
      << outcome.refused;
    EXPECT_EQ(tail.kept_, kept);
    EXPECT_EQ(tail.layout(1, ms), c.stored);
    EXPECT_EQ(tail.layout(2, ms), "");
  }
}

// Under the kept shift a moof's video is a retransmission while its audio
// meets other bytes: the moof is refused rather than its video stored
// again after the stream (or its audio moved apart from it for the rest
// of the session).
TEST(encoder_placement, a_retransmission_whose_other_track_differs_is_refused)
{
  auto pair = [](char const* name, int seconds, char const* audio_bytes) {
    return moof_t{{1, int64_t(seconds * ms), 2 * ms, std::string("v") + name},
                  {2, int64_t(seconds * ms), 2 * ms, audio_bytes}};
  };
  tail_t tail;
  tail.add_track(1, ms);
  tail.add_track(2, ms);
  ASSERT_EQ(post(tail, {pair("A0", 0, "aA0"), pair("A1", 2, "aA1"), pair("A2", 4, "aA2")}, true)
              .refused,
            "");
  ASSERT_EQ(post(tail, {pair("B0", 0, "aB0"), pair("B1", 2, "aB1")}, true).refused, "");
  std::map<uint32_t, uint64_t> const kept = tail.kept_;
  ASSERT_EQ(kept.at(1), 6 * ms);
  outcome_t const outcome = post(tail, {pair("B1", 2, "aX")}, true);
  EXPECT_NE(outcome.refused.find("overlaps a stored fragment"), std::string::npos)
    << outcome.refused;
  EXPECT_EQ(tail.kept_, kept);
  EXPECT_EQ(tail.layout(1, ms), "0:vA0 2:vA1 4:vA2 6:vB0 8:vB1");
  EXPECT_EQ(tail.layout(2, ms), "0:aA0 2:aA1 4:aA2 6:aB0 8:aB1");
  // The session goes on under its shift.
  ASSERT_EQ(post(tail, {pair("B2", 4, "aB2")}, true).refused, "");
  EXPECT_EQ(tail.layout(1, ms), "0:vA0 2:vA1 4:vA2 6:vB0 8:vB1 10:vB2");
  EXPECT_EQ(tail.layout(2, ms), "0:aA0 2:aA1 4:aA2 6:aB0 8:aB1 10:aB2");
}

// A fragment begun within the 1-ms rounding before the end ends the stream
// at its own end: the next one of the session goes after it, and one
// overlapping it is not taken as past the end.
TEST(encoder_placement, a_fragment_begun_just_before_the_end_moves_the_end)
{
  tail_t tail;
  tail.add_track(1, ms);
  ASSERT_EQ(post(tail, body("A0"), false).refused, "");
  moof_t const rounded = {{1, int64_t(2 * ms - 1), 2 * ms, "R"}};
  ASSERT_EQ(post(tail, {rounded}, false).refused, "");
  EXPECT_EQ(tail.tracks_.at(1).end_, 4 * ms - 1);
  EXPECT_NE(post(tail, {{{1, int64_t(2 * ms), 2 * ms, "X"}}}, false).refused, "");
  EXPECT_EQ(tail.layout(1, ms), "0:A0 1+999:R");
}

} // namespace
