// The grammar of HDS fragment names: the presentation name skipped, the
// track specs up to "-Seg", the number after "-Frag", "alternate" as a
// directory; every malformed form a bad request with its own text.
#include "smooth_hds/hds_fragment_name.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace trov;

hds_fragment_name_t parse(std::string const& name)
{
  static ism_t const ism(url_t("http://origin/vod/movie.ism"));
  return parse_hds_fragment_name(ism, name.data(), name.data() + name.size());
}

TEST(hds_fragment_name, accepted_names)
{
  struct row_t
  {
    std::string name;
    bool alternate;
    std::string specs; // name=bitrate, joined by ','
    uint64_t fragment;
  };
  row_t const rows[] = {
    {"movie-video=400000-Seg1-Frag3", false, "video=400000", 3},
    {"movie-audio=64000-video=400000-Seg7-Frag12", false, "audio=64000,video=400000", 12},
    // The presentation name is optional; a track name may hold '-'.
    {"audio-eng=64000-Seg1-Frag1", false, "audio-eng=64000", 1},
    {"alternate/movie-audio_fra=64000-Seg1-Frag2", true, "audio_fra=64000", 2},
    {"a/alternate/b/movie-audio=1-Seg1-Frag2", true, "audio=1", 2},
    // Only a whole directory component counts.
    {"alternates/movie-audio=1-Seg1-Frag2", false, "audio=1", 2},
    {"x/movie-alternate=1-Seg1-Frag2", false, "alternate=1", 2},
    // The first "-Seg" ends the specs; the segment number is not read.
    {"movie-video=1-Segxyz-Frag18446744073709551615", false, "video=1",
     18446744073709551615ull},
    {"movie-video=1-Seg1-Frag0", false, "video=1", 0},
  };
  for(row_t const& row : rows)
  {
    hds_fragment_name_t const name = parse(row.name);
    EXPECT_EQ(name.alternate_, row.alternate) << row.name;
    std::string specs;
    for(track_spec_t const& spec : name.track_specs_)
      specs += (specs.empty() ? "" : ",") + spec.name + "=" + std::to_string(spec.bitrate);
    EXPECT_EQ(specs, row.specs) << row.name;
    EXPECT_EQ(name.fragment_, row.fragment) << row.name;
  }
}

TEST(hds_fragment_name, malformed_names_are_bad_requests)
{
  struct row_t
  {
    std::string name;
    std::string text; // empty: any text
  };
  row_t const rows[] = {
    {"movie-video=1-seg1-Frag1", "Missing -Seg specifier"},
    {"movie-video=1-Frag1", "Missing -Seg specifier"},
    {"movie-video=1-Seg1-frag1", "Missing -Frag specifier"},
    // "-Frag" before "-Seg" is not looked for.
    {"movie-video=1-Frag1-Seg1", "Missing -Frag specifier"},
    {"movie-video=1-Seg1-Frag", ""},
    {"movie-video=1-Seg1-Frag1x", ""},
    {"movie-video=1-Seg1-Frag-1", ""},
    {"movie-video=1-Seg1-Frag18446744073709551616", ""},
    {"movie-Seg1-Frag1", ""},
    {"movie-video-Seg1-Frag1", ""},
    {"movie-video=x-Seg1-Frag1", ""},
  };
  for(row_t const& row : rows)
  {
    try
    {
      parse(row.name);
      ADD_FAILURE() << row.name << " was accepted";
    }
    catch(exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_400) << row.name << ": " << e.what();
      if(!row.text.empty())
      {
        EXPECT_STREQ(e.what(), row.text.c_str()) << row.name;
      }
    }
  }
}

} // namespace
