// The MPD model's defaults and its few queries.
#include "mpd/mpd_model.h"

#include <gtest/gtest.h>

#include <string>

using namespace trov;
using namespace trov::mpd;

namespace {

TEST(mpd_model, defaults)
{
  mpd_t const mpd(url_t("http://origin.test/a.mpd"));
  EXPECT_EQ(mpd.url_.to_string(), "http://origin.test/a.mpd");
  EXPECT_EQ(mpd.type_, "static");
  // Durations in the model are in microseconds, so these defaults are 2 and 30 seconds.
  EXPECT_EQ(mpd.minimum_update_period_, 2000000u);
  EXPECT_EQ(mpd.time_shift_buffer_depth_, 30000000u);
  EXPECT_EQ(mpd.availability_start_time_, 0);
  EXPECT_EQ(mpd.publish_time_, 0);
  EXPECT_EQ(mpd.media_presentation_duration_, 0u);
  EXPECT_TRUE(mpd.profiles_.empty());
  EXPECT_TRUE(mpd.periods_.empty());
  EXPECT_TRUE(mpd.url_query_info_.empty());

  std::shared_ptr<segment_template_t> const t = create_segment_template();
  EXPECT_EQ(t->timescale_, 1u);
  EXPECT_EQ(t->start_number_, 1u);
  EXPECT_EQ(t->end_number_, 0u);
  EXPECT_EQ(t->segment_timeline_, nullptr);
  EXPECT_TRUE(t->media_.empty());
  EXPECT_TRUE(t->index_.empty());
  EXPECT_TRUE(t->initialization_.empty());
  EXPECT_TRUE(t->bitstream_switching_.empty());

  content_protection_t const cp("urn:mpeg:dash:mp4protection:2011", "cenc");
  EXPECT_EQ(cp.default_kid_, uint128_t());
  EXPECT_TRUE(cp.data_.empty());

  event_stream_t const stream;
  EXPECT_EQ(stream.timescale_, 1u);
  // The default is the largest value, not zero; adding it to a start time other than zero would
  // wrap around.
  EXPECT_EQ(event_t().duration_, UINT64_MAX);
}

TEST(mpd_model, url_query_info_empty)
{
  // The info is reset between the steps, so each of the three fields is shown to make it non-empty
  // by itself.
  url_query_info_t info;
  EXPECT_TRUE(info.empty());
  info.use_mpd_url_query_ = true;
  EXPECT_FALSE(info.empty());
  info = url_query_info_t();
  info.query_template_ = "$querypart$";
  EXPECT_FALSE(info.empty());
  info = url_query_info_t();
  info.query_string_ = "a=1";
  EXPECT_FALSE(info.empty());
}

TEST(mpd_model, descriptor_equality)
{
  // The id is optional and takes part in the comparison: an absent id differs from "1", and "1"
  // differs from "2".
  descriptor_t a;
  a.scheme_id_uri_ = "urn:mpeg:dash:role:2011";
  a.value_ = "main";
  descriptor_t b = a;
  EXPECT_TRUE(a == b);
  b.id_.emplace("1");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  a.id_.emplace("1");
  EXPECT_TRUE(a == b);
  a.id_.emplace("2");
  EXPECT_FALSE(a == b);
  // The copy takes the id along, which leaves the value as the only difference.
  descriptor_t c = b;
  c.value_ = "alternate";
  EXPECT_FALSE(b == c);
}

TEST(mpd_model, label_order)
{
  // The id decides first, then the language, then the text. Ids must be compared as unsigned
  // numbers: the difference of 0xFFFFFFFF and 1, taken as a signed int, would be -2 and give the
  // wrong order.
  struct case_t
  {
    label_t a;
    label_t b;
    int sign;
  };
  for(case_t const& c : std::vector<case_t>{
        {{1, "en", "x"}, {1, "en", "x"}, 0},
        {{1, "zz", "z"}, {2, "aa", "a"}, -1},
        {{0xFFFFFFFFu, "", ""}, {1, "", ""}, 1},
        {{1, "de", "z"}, {1, "en", "a"}, -1},
        {{1, "en", "b"}, {1, "en", "a"}, 1}})
  {
    int const r = c.a.compare(c.b);
    // Reduces the result to -1, 0 or 1, since only the sign of compare() matters.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.id_ << c.a.lang_ << c.a.text_;
    EXPECT_EQ(c.a < c.b, c.sign < 0);
    EXPECT_EQ(c.a == c.b, c.sign == 0);
  }
}

TEST(mpd_model, effective_codecs_and_scantype)
{
  // The representation's own value wins, the set's value fills in for an empty one, and without a
  // set the result is empty.
  common_attributes_t representation;
  common_attributes_t set;
  set.codecs_ = "avc1.64001F";
  set.scantype_ = "progressive";
  EXPECT_EQ(effective_codecs(representation, &set), "avc1.64001F");
  EXPECT_EQ(effective_codecs(representation, nullptr), "");
  EXPECT_EQ(effective_scantype(representation, &set), "progressive");
  representation.codecs_ = "avc1.4D401F";
  representation.scantype_ = "interlaced";
  EXPECT_EQ(effective_codecs(representation, &set), "avc1.4D401F");
  EXPECT_EQ(effective_scantype(representation, &set), "interlaced");
  // The result refers to the field itself and is not a copy, so it must not be used after the
  // attributes are gone.
  EXPECT_EQ(&effective_codecs(representation, &set), &representation.codecs_);
}

} // namespace
