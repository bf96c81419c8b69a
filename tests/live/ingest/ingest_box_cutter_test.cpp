// The box cutter of an ingest body: ffmpeg's fragmented MP4 and Smooth
// Streaming bodies cut at every chunk size give the boxes the file holds,
// large-size headers across chunk ends, the 32 MiB limit at its edge, and
// the refusals of sizes a box cannot have.

#include "live/ingest/ingest_box_cutter.h"

#include "core/mp4_read.h"
#include "live/ingest_test_boxes.h"
#include "live/ingest_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ingest_box_cutter_t;
using trov_test::ingest_media_t;

struct cut_box_t
{
  std::string type_;
  std::vector<uint8_t> bytes_;
  bool operator==(cut_box_t const& other) const
  {
    return type_ == other.type_ && bytes_ == other.bytes_;
  }
};

// Keeps every box; takes a moof's buffer away, as the ingest stream does
// while it waits for the mdat, so the cutter must allocate again.
class recording_sink_t : public trov::ingest_box_sink_i
{
public:
  void on_box(uint32_t type, std::vector<uint8_t>& box) override
  {
    char const name[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    if(type == trov::make_fourcc("moof"))
    {
      std::vector<uint8_t> taken = std::move(box);
      boxes_.push_back({std::string(name, 4), std::move(taken)});
    }
    else
      boxes_.push_back({std::string(name, 4), box});
  }

  std::vector<cut_box_t> boxes_;
};

std::vector<cut_box_t> boxes_of_file(std::vector<uint8_t> const& file)
{
  std::vector<cut_box_t> boxes;
  for(trov_test::top_box_t const& box : trov_test::top_boxes(file))
    boxes.push_back({box.type_, std::vector<uint8_t>(file.begin() + box.offset_,
                                                     file.begin() + box.offset_ + box.size_)});
  return boxes;
}

// Feeds `body` in chunks of the sizes `next_size` gives.
template<class NextSize>
std::vector<cut_box_t> cut(std::vector<uint8_t> const& body, NextSize next_size)
{
  ingest_box_cutter_t cutter;
  recording_sink_t sink;
  std::size_t offset = 0;
  while(offset != body.size())
  {
    std::size_t const n = std::min<std::size_t>(next_size(), body.size() - offset);
    cutter.insert(body.data() + offset, body.data() + offset + n, sink);
    offset += n;
    // The empty piece that ends a body changes nothing.
    cutter.insert(body.data() + offset, body.data() + offset, sink);
  }
  return sink.boxes_;
}

std::vector<cut_box_t> cut_in(std::vector<uint8_t> const& body, std::size_t size)
{
  return cut(body, [size] { return size; });
}

// A box of `payload` bytes of filler.
std::vector<uint8_t> box_of(std::string const& type, std::size_t payload, bool large = false)
{
  trov_test::ingest_bytes_t filler(payload);
  for(std::size_t i = 0; i != payload; ++i)
    filler[i] = static_cast<uint8_t>(i * 7);
  return large ? trov_test::make_large_box(type, filler) : trov_test::make_box(type, filler);
}

std::vector<uint8_t> joined(std::vector<std::vector<uint8_t>> const& parts)
{
  std::vector<uint8_t> out;
  for(auto const& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ingest_box_cutter, encoder_bodies_cut_anywhere_give_the_files_boxes)
{
  QUILLON_NEED_INGEST_MEDIA();
  for(std::string const name : {"fmp4", "ismv"})
  {
    SCOPED_TRACE(name);
    std::vector<uint8_t> const body = ingest_media_t::get().bytes(name);
    std::vector<cut_box_t> const expected = boxes_of_file(body);
    ASSERT_GT(expected.size(), 6u);
    EXPECT_EQ(cut_in(body, body.size()), expected);
    for(std::size_t size = 1; size <= 64; ++size)
      ASSERT_EQ(cut_in(body, size), expected) << "chunks of " << size;
    // The glue's pieces, and pieces that end inside every header position.
    for(std::size_t size : {4093u, 8191u, 8192u})
      ASSERT_EQ(cut_in(body, size), expected) << "chunks of " << size;
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::size_t> spread(1, 20000);
    for(int run = 0; run != 20; ++run)
      ASSERT_EQ(cut(body, [&] { return spread(random); }), expected) << "run " << run;
  }
}

TEST(ingest_box_cutter, large_size_headers_below_the_limit_are_taken)
{
  std::vector<uint8_t> const body =
    joined({box_of("ftyp", 12), box_of("free", 100, true), box_of("mfra", 0, true),
            box_of("mfra", 0), box_of("mdat", 3, true)});
  std::vector<cut_box_t> const expected = boxes_of_file(body);
  ASSERT_EQ(expected.size(), 5u);
  for(std::size_t size = 1; size <= 20; ++size)
    ASSERT_EQ(cut_in(body, size), expected) << "chunks of " << size;
}

TEST(ingest_box_cutter, the_largest_box_taken_is_one_byte_below_32_mib)
{
  for(bool large : {false, true})
  {
    SCOPED_TRACE(large ? "large size" : "32-bit size");
    std::size_t const header = large ? 16 : 8;
    std::vector<uint8_t> const body = joined(
      {box_of("mdat", trov::ingest_box_size_limit - 1 - header, large), box_of("mfra", 0)});
    std::vector<cut_box_t> const expected = boxes_of_file(body);
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[0].bytes_.size(), trov::ingest_box_size_limit - 1);
    for(std::size_t size : {8192u, 32u << 20})
      ASSERT_EQ(cut_in(body, size), expected) << "chunks of " << size;
    // A first piece that ends inside the header, then the glue's pieces.
    bool first = true;
    ASSERT_EQ(cut(body, [&first] { return std::exchange(first, false) ? 12u : 8192u; }), expected);
  }
}

struct refusal_t
{
  char const* what_;
  std::vector<uint8_t> header_;
  char const* text_;
};

std::vector<uint8_t> header_of(uint32_t size, std::string const& type, uint64_t large = 0)
{
  std::vector<uint8_t> header = trov_test::be32(size);
  header.insert(header.end(), type.begin(), type.end());
  if(size == 1)
    trov_test::put_be(header, large, 8);
  return header;
}

TEST(ingest_box_cutter, impossible_and_oversized_boxes_are_refused_at_their_header)
{
  char const corrupt[] = "Detected corrupt box in stream (invalid preamble)";
  std::vector<refusal_t> const cases = {
    {"size 0 (to the end of a file)", header_of(0, "mdat"), corrupt},
    {"shorter than its header", header_of(7, "moof"), corrupt},
    {"large size 15", header_of(1, "mdat", 15), corrupt},
    {"large size 8", header_of(1, "mdat", 8), corrupt},
    {"large size 0", header_of(1, "mdat", 0), corrupt},
    {"32 MiB", header_of(0x2000000, "mdat"), "Box in stream too large (type=mdat size=33554432)"},
    {"all ones", header_of(0xffffffff, "moof"), "Box in stream too large (type=moof size=4294967295)"},
    {"large 2^63", header_of(1, "mdat", uint64_t(1) << 63),
     "Box in stream too large (type=mdat size=9223372036854775808)"},
    {"unprintable type", {0x02, 0, 0, 0, 0x01, 0x02, 0x03, 0x04},
     "Box in stream too large (type=0x01020304 size=33554432)"},
  };
  for(refusal_t const& c : cases)
  {
    SCOPED_TRACE(c.what_);
    // A good box first: the refusal comes with the bad header's last byte,
    // before any body byte and without reserving the claimed size.
    std::vector<uint8_t> const body = joined({box_of("ftyp", 4), c.header_});
    for(std::size_t size : {std::size_t(1), body.size()})
    {
      ingest_box_cutter_t cutter;
      recording_sink_t sink;
      std::size_t offset = 0;
      for(; offset + size < body.size(); offset += size)
        cutter.insert(body.data() + offset, body.data() + offset + size, sink);
      trov_test::expect_failure(
        [&] { cutter.insert(body.data() + offset, body.data() + body.size(), sink); },
        TROV_415, c.text_);
      ASSERT_EQ(sink.boxes_.size(), 1u);
      EXPECT_EQ(sink.boxes_[0].type_, "ftyp");
    }
  }
}

TEST(ingest_box_cutter, a_body_that_ends_inside_a_box_hands_out_nothing_of_it)
{
  std::vector<uint8_t> body = joined({box_of("ftyp", 4), box_of("moov", 40)});
  body.resize(body.size() - 1);
  EXPECT_EQ(cut_in(body, 1).size(), 1u);
  EXPECT_EQ(cut_in(body, body.size()).size(), 1u);
}

} // namespace
