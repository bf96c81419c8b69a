// The TTML document model: rescaling cue times, the background image and
// emptiness of cues, ids of attribute maps and images.

#include "timed_text/ttml_util.h"

#include "core/mp4_exception.h"
#include "xml/mp4_xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov::ttml_t;

constexpr char smpte[] = "http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt";

// The cue has a name and times but no attributes or content, so a test adds just what it is about.
ttml_t::cue_t cue_at(uint64_t begin, uint64_t end)
{
  ttml_t::cue_t cue;
  cue.name_ = "p";
  cue.begin_ = begin;
  cue.end_ = end;
  return cue;
}

TEST(ttml_util, a_new_document_is_empty)
{
  // The caller gives only the timescale. The frame rate starts at 30, the value TTML prescribes
  // when a document has no ttp:frameRate.
  ttml_t const ttml(90000);
  EXPECT_EQ(ttml.timescale_, 90000u);
  EXPECT_EQ(ttml.frame_rate_, 30u);
  EXPECT_TRUE(ttml.profile_.empty());
  EXPECT_TRUE(ttml.lang_.empty());
  EXPECT_FALSE(ttml.progressively_decodable_);
  EXPECT_TRUE(ttml.namespaces_.empty());
  EXPECT_TRUE(ttml.cues_.empty());
}

TEST(ttml_util, set_timescale_rescales_cue_times)
{
  struct row_t
  {
    uint64_t ticks;
    uint32_t from;
    uint32_t to;
    uint64_t expected;
  };
  // Results are cut, not rounded: 1999 ticks of 1000 are 1.999 s and give 1 at timescale 1. The
  // larger rows go past 32 bits, in the ticks or in the product. In the last, 4294968295 * 3 /
  // 1000 is 12884904 with 885 left over, so the remainder has to be scaled along with the whole
  // seconds and then dropped.
  row_t const rows[] = {
    {10000000, 10000000, 1000, 1000},
    {uint64_t(1) << 40, 1000, 90000, (uint64_t(1) << 40) * 90},
    {1999, 1000, 1, 1},
    {4294967295u, 1000, 90000, uint64_t(4294967295u) * 90},
    {4294967296u + 999, 1000, 3, (4294967296u + 999) * 3 / 1000},
  };
  for(row_t const& row : rows)
  {
    ttml_t ttml(row.from);
    ttml.cues_.push_back(cue_at(row.ticks, row.ticks));
    ttml.set_timescale(row.to);
    EXPECT_EQ(ttml.timescale_, row.to);
    EXPECT_EQ(ttml.cues_[0].begin_, row.expected) << row.ticks;
    EXPECT_EQ(ttml.cues_[0].end_, row.expected) << row.ticks;
  }
  // The same timescale leaves times a round trip would change untouched.
  ttml_t same(1000);
  same.cues_.push_back(cue_at(1, 3));
  same.set_timescale(1000);
  EXPECT_EQ(same.cues_[0].begin_, 1u);
  EXPECT_EQ(same.cues_[0].end_, 3u);
}

TEST(ttml_util, a_document_moves_whole)
{
  ttml_t source(1000);
  source.frame_rate_ = 25;
  source.cues_.push_back(cue_at(1, 2));
  source.head_.metadata_.images_.emplace_back();
  ttml_t moved(std::move(source));
  EXPECT_EQ(moved.timescale_, 1000u);
  EXPECT_EQ(moved.frame_rate_, 25u);
  EXPECT_EQ(moved.cues_.size(), 1u);
  // Starts from timescale 1 so that the 1000 checked below can come only from the move. The image
  // added above was default-made, yet its data_ must be non-null after two moves.
  ttml_t assigned(1);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.timescale_, 1000u);
  EXPECT_NE(assigned.head_.metadata_.images_.at(0).data_, nullptr);
}

TEST(ttml_util, background_images_and_empty_cues)
{
  ttml_t::cue_t picture = cue_at(0, 1);
  picture.attributes_[{smpte, "backgroundImage"}] = "#ABC";
  EXPECT_EQ(picture.background_image(), "#ABC");
  // The cue has no html_, so the image alone keeps it from being empty.
  EXPECT_FALSE(picture.empty());

  ttml_t::cue_t blank = cue_at(0, 1);
  // The key is a pair of namespace and local name. Without the SMPTE-TT namespace the attribute is
  // not a background image, and the cue still counts as empty although it has an attribute.
  blank.attributes_[{"", "backgroundImage"}] = "#ABC";
  EXPECT_EQ(blank.background_image(), "");
  EXPECT_TRUE(blank.empty());
  blank.html_ = "x";
  EXPECT_FALSE(blank.empty());

  // The cue without an image comes first, so the search has to go on past it. A cue refers to an
  // image by "#" and the whole id: "#ABC" matches "ABC" but not its beginning "AB".
  std::vector<ttml_t::cue_t> const cues = {blank, picture};
  EXPECT_TRUE(trov::cues_reference_image(cues, "ABC"));
  EXPECT_FALSE(trov::cues_reference_image(cues, "AB"));
  EXPECT_FALSE(trov::cues_reference_image({}, "ABC"));
  ttml_t::cue_t bare = cue_at(0, 1);
  // A value without the leading "#" is no reference, even if it equals the id.
  bare.attributes_[{smpte, "backgroundImage"}] = "ABC";
  EXPECT_FALSE(trov::cues_reference_image({bare}, "ABC"));
}

TEST(ttml_util, cues_are_equal_by_name_attributes_and_content)
{
  ttml_t::cue_t a = cue_at(0, 1);
  // The times differ on purpose: equality leaves them out, so whoever needs equal times must
  // compare begin_ and end_ separately.
  ttml_t::cue_t b = cue_at(5, 9);
  EXPECT_EQ(a, b);
  b.attributes_[{"", "region"}] = "r";
  EXPECT_NE(a, b);
  a.attributes_[{"", "region"}] = "r";
  a.html_ = "x";
  EXPECT_NE(a, b);
  b.html_ = "x";
  b.name_ = "div";
  EXPECT_NE(a, b);
}

TEST(ttml_util, ids_of_attribute_maps_and_images)
{
  ttml_t::attributes_t both;
  both[{"", "id"}] = "plain";
  both[{trov::xml_namespace_uri, "id"}] = "xml";
  // When both are present, xml:id wins over the plain id, which serves only as a fallback.
  EXPECT_EQ(ttml_t::find_id(both)->second, "xml");
  ttml_t::attributes_t plain;
  plain[{"", "id"}] = "plain";
  EXPECT_EQ(ttml_t::find_id(plain)->second, "plain");
  ttml_t::attributes_t none;
  none[{"", "region"}] = "r";
  EXPECT_EQ(ttml_t::find_id(none), none.end());

  // Unlike find_id, find_image passes over a plain id: image 0 is skipped. Of the two images with
  // the same xml:id the first is returned.
  std::vector<ttml_t::image_t> images(3);
  images[0].attributes_[{"", "id"}] = "a";
  images[1].attributes_[{trov::xml_namespace_uri, "id"}] = "a";
  images[2].attributes_[{trov::xml_namespace_uri, "id"}] = "a";
  EXPECT_EQ(trov::find_image(images, "a"), images.begin() + 1);
  EXPECT_EQ(trov::find_image(images, "b"), images.end());
  // An empty id is a broken precondition, not a miss that returns end(). The result code and the
  // failed condition in the message are both checked, hence the explicit try.
  try
  {
    trov::find_image(images, "");
    FAIL() << "an empty id was looked up";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    EXPECT_NE(std::string(e.what()).find("!id.empty()"), std::string::npos);
  }
}

TEST(ttml_util, attributes_are_ordered_unqualified_first)
{
  ttml_t::attributes_t attributes;
  attributes[{"http://www.w3.org/ns/ttml#styling", "color"}] = "1";
  attributes[{"", "region"}] = "2";
  attributes[{"", "begin"}] = "3";
  attributes[{trov::xml_namespace_uri, "id"}] = "4";
  std::vector<std::string> order;
  for(auto const& entry : attributes)
    order.push_back(entry.second);
  // Byte-wise: ".../XML/..." sorts before ".../ns/...".
  EXPECT_EQ(order, (std::vector<std::string>{"3", "2", "4", "1"}));
}

} // namespace
