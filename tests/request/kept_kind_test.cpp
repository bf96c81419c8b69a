#include "request/kept_kind.h"

#include "support/request_context.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using trov::kept_sending_t;

// Three kinds that answer as the case says and tell what was asked of them.
struct fake_kind_t
{
  std::string key;
  kept_sending_t sending = kept_sending_t::missing;
  bool asked = false;
  bool kept = false;
  // What the noting pointed at when the kind kept the answer.
  trov::answer_sources_t const* kept_sources = nullptr;
};

std::array<fake_kind_t, 3> fakes;

template<std::size_t I>
std::string fake_key(mp4_process_context_t const&)
{
  return fakes[I].key;
}

template<std::size_t I>
kept_sending_t fake_send(mp4_process_context_t&, std::string const& key)
{
  EXPECT_EQ(key, fakes[I].key);
  fakes[I].asked = true;
  return fakes[I].sending;
}

template<std::size_t I>
void fake_keep(mp4_process_context_t const&, std::string const& key,
               trov::made_answer_t const& made)
{
  EXPECT_EQ(key, fakes[I].key);
  fakes[I].kept = true;
  fakes[I].kept_sources = &made.sources_;
}

// The last kind keeps a writer's plan.
trov::kept_kind_t const fake_kinds[] = {
  { &fake_key<0>, &fake_send<0>, &fake_keep<0>, false },
  { &fake_key<1>, &fake_send<1>, &fake_keep<1>, false },
  { &fake_key<2>, &fake_send<2>, &fake_keep<2>, true },
};
trov::kept_kind_t const* const fake_road[] = { &fake_kinds[0], &fake_kinds[1], &fake_kinds[2] };

constexpr kept_sending_t sent = kept_sending_t::sent;
constexpr kept_sending_t afresh = kept_sending_t::afresh;
constexpr kept_sending_t missing = kept_sending_t::missing;

// The kinds are asked in order, each only with a key; the first that has
// its answer sends it. The answer is made afresh, with nothing noted, only
// when no kind misses one: without a key, or where each says so. The
// making notes its sources when any kind has a key and the writer's plan
// only for a kind that keeps one, and each kind with a key keeps what was
// noted.
TEST(kept_kind, a_road_asks_its_kinds_in_order)
{
  struct case_t
  {
    char const* name;
    std::array<char const*, 3> keys;
    std::array<kept_sending_t, 3> sendings;
    kept_sending_t found;
    std::array<bool, 3> asked;
    bool notes_plan;
  };
  case_t const cases[] = {
    { "the first that has one sends it", { "a", "b", "c" }, { missing, sent, sent }, sent,
      { true, true, false }, true },
    { "none has one", { "a", "b", "c" }, { missing, missing, missing }, missing,
      { true, true, true }, true },
    { "a kind without a key is not asked", { "", "b", "" }, { sent, missing, sent }, missing,
      { false, true, false }, false },
    { "no key at all", { "", "", "" }, { sent, sent, sent }, afresh, { false, false, false },
      false },
    { "made afresh where each says so", { "a", "", "c" }, { afresh, sent, afresh }, afresh,
      { true, false, true }, true },
    { "one missing wins over made afresh", { "a", "b", "" }, { afresh, missing, sent }, missing,
      { true, true, false }, false },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    for(std::size_t i = 0; i != fakes.size(); ++i)
      fakes[i] = fake_kind_t{ c.keys[i], c.sendings[i] };
    trov_test::request_context_t request;
    mp4_process_context_t& context = request.context;
    {
      trov::kept_answers_t kept(context, fake_road);
      EXPECT_EQ(kept.send(), c.found);
      for(std::size_t i = 0; i != fakes.size(); ++i)
        EXPECT_EQ(fakes[i].asked, c.asked[i]) << i;
      if(c.found == sent)
        continue;

      bool const any_key = c.keys[0][0] != '\0' || c.keys[1][0] != '\0' || c.keys[2][0] != '\0';
      kept.start_noting();
      EXPECT_EQ(context.answer_sources_ != nullptr, any_key);
      EXPECT_EQ(context.segment_plan_ != nullptr, c.notes_plan);
      trov::answer_sources_t const* const noted = context.answer_sources_;
      kept.stop_noting();
      EXPECT_EQ(context.answer_sources_, nullptr);
      EXPECT_EQ(context.segment_plan_, nullptr);
      kept.keep();
      for(std::size_t i = 0; i != fakes.size(); ++i)
      {
        bool const keyed = c.keys[i][0] != '\0';
        EXPECT_EQ(fakes[i].kept, keyed) << i;
        if(keyed)
        {
          EXPECT_EQ(fakes[i].kept_sources, noted) << i;
        }
      }
      // Noting again, then leaving the road on a failure, stops it.
      kept.start_noting();
    }
    EXPECT_EQ(context.answer_sources_, nullptr);
    EXPECT_EQ(context.segment_plan_, nullptr);
  }
}

} // namespace
