/*
 * Checks how make_drefs_relative rewrites a track's data references against the directory of
 * context.output_url_. Each test sets up a context and a track, makes the call, then inspects
 * either the rewritten table or the result code and text of the exception.
 */
#include "progressive/drefs_relative.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "mp4/model/mp4_track.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace trov;

// Appends the location to the track's reference table, so the tests find it at index 1, after a
// self-contained entry.
trak_t make_trak_with_reference(std::string const& location)
{
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.minf_.dref_.table_.push_back(
    dref_entry_t(create_url_from_string(location)));
  return trak;
}

TEST(drefs_relative, external_references_become_relative_to_the_output)
{
  // With output /srv/out/movie.mp4 the base is /srv/out, so /srv/out/media/a.mp4 becomes
  // media/a.mp4; the http reference stays absolute.
  struct case_t
  {
    char const* reference;
    char const* expected;
  } const cases[] = {
    { "/srv/out/media/a.mp4", "media/a.mp4" },
    { "/srv/out/a.mp4", "a.mp4" },
    { "http://cdn.example/a.mp4", "http://cdn.example/a.mp4" },
  };
  for(auto const& c : cases)
  {
    trov_test::context_holder_t holder;
    holder.context.output_url_ = "/srv/out/movie.mp4";
    trak_t trak = make_trak_with_reference(c.reference);
    make_drefs_relative(holder.context, trak);
    auto const& table = trak.mdia_.minf_.dref_.table_;
    // Stops the test here on a wrong size, since table[1] is read below.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].flags_, dref_entry_t::self_contained_flag);
    EXPECT_TRUE(table[0].location_.empty());
    EXPECT_EQ(table[1].location_.to_string(), c.expected) << c.reference;
  }
}

TEST(drefs_relative, a_reference_outside_the_output_directory_is_refused)
{
  trov_test::context_holder_t holder;
  holder.context.output_url_ = "/srv/out/movie.mp4";
  trak_t trak = make_trak_with_reference("/srv/media/a.mp4");
  try
  {
    make_drefs_relative(holder.context, trak);
    FAIL() << "no exception";
  }
  catch(exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    // The message names the output's directory, not its file, and shows both plain paths as file
    // URLs.
    EXPECT_STREQ(e.what(), "Cannot create relative path down from file:///srv/out "
                           "to file:///srv/media/a.mp4");
  }
}

TEST(drefs_relative, needs_an_output_url_only_for_external_references)
{
  trov_test::context_holder_t holder;
  trak_t self_only(0, make_fourcc("soun"));
  EXPECT_NO_THROW(make_drefs_relative(holder.context, self_only));

  // This reference lies under the directory used in the other tests, leaving the unset output URL
  // as the reason for the TROV_500.
  trak_t trak = make_trak_with_reference("/srv/out/a.mp4");
  try
  {
    make_drefs_relative(holder.context, trak);
    FAIL() << "no exception";
  }
  catch(exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    EXPECT_NE(std::string(e.what()).find("context.output_url_"),
              std::string::npos);
  }
}

} // namespace
