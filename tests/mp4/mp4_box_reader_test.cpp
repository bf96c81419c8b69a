/*
 * Checks how a run of MP4 boxes is walked: which headers are accepted, what each step yields, and
 * with which code and text a damaged range is refused. Most tests build small byte ranges by hand
 * and pass them through reader_of, and a table drives the damaged ones. A reader over raw bytes
 * can be built even when they are damaged; the failure comes later, when a header is read, the
 * walk advances or a payload is asked for. Readers and boxes point into the caller's bytes, so the
 * vector has to outlive them. The last tests compare whole media files with what mp4box reports
 * and are skipped when ffmpeg or mp4box is not there.
 */
#include "mp4/mp4_box_reader.h"

#include "core/mp4_util.h"

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/mp4_test_media.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace trov;
using namespace trov_test;

namespace {

// The reader borrows the vector's memory, so it must not be called with a temporary whose bytes
// are needed afterwards.
box_reader reader_of(std::vector<uint8_t> const& bytes)
{
  return box_reader(bytes.data(), bytes.size());
}

// The types and offsets of a walk over the whole range.
std::vector<std::pair<std::string, uint64_t>> walk(box_reader const& reader)
{
  // Offsets count from the start of the range given to the reader, not from the start of the file.
  std::vector<std::pair<std::string, uint64_t>> out;
  for(auto it = reader.begin(); it != reader.end(); ++it)
    out.emplace_back(fourcc_to_string((*it).type()), it.offset());
  return out;
}

TEST(box_reader, empty_range_has_begin_equal_end)
{
  box_reader const reader(nullptr, 0);
  EXPECT_TRUE(reader.begin() == reader.end());
  EXPECT_TRUE(box_reader::find(reader.begin(), reader.end(), make_fourcc("moov")) ==
              reader.end());
}

TEST(box_reader, walks_each_box_once_in_order_and_ends_at_end)
{
  std::vector<uint8_t> const bytes = concat({
    make_box("ftyp", box_bytes_t().fourcc("isom").u32(512).fourcc("isom")),
    make_box("free", {}),
    make_box("moov", make_box("mvhd", std::vector<uint8_t>(100, 0))),
    make_box("mdat", {1, 2, 3}),
  });
  box_reader const reader = reader_of(bytes);
  auto const boxes = walk(reader);
  // The ftyp box is 8 + 12 = 20 bytes, free is 8, and moov is 8 + 8 + 100 = 116, which puts mdat
  // at 28 + 116 = 144.
  std::vector<std::pair<std::string, uint64_t>> const expected = {
    {"ftyp", 0}, {"free", 20}, {"moov", 28}, {"mdat", 144}};
  EXPECT_EQ(boxes, expected);

  auto moov = box_reader::find(reader.begin(), reader.end(), make_fourcc("moov"));
  ASSERT_TRUE(moov != reader.end());
  box_reader::box_t const box = *moov;
  EXPECT_EQ(box.size(), 116u);
  EXPECT_EQ(box.preamble(), 8u);
  EXPECT_EQ(box.get_payload_size(), 108u);
  // The moov box starts at 28 and its header takes 8 bytes. The payload is a pointer into the
  // original bytes, not a copy.
  EXPECT_EQ(box.get_payload_data(), bytes.data() + 36);

  // A reader made from a box covers only that box's payload, so the offsets start again: mvhd is
  // at 0 here although it lies at byte 36 of the range.
  box_reader const children(box);
  EXPECT_EQ(walk(children), (std::vector<std::pair<std::string, uint64_t>>{{"mvhd", 0}}));

  EXPECT_TRUE(reader.find(make_fourcc("trak")) == reader.end());
}

TEST(box_reader, size_zero_runs_to_the_end_of_the_range)
{
  std::vector<uint8_t> const bytes = concat({
    make_box("free", {}),
    box_bytes_t().u32(0).fourcc("mdat").u32(0xdeadbeef).get(),
  });
  box_reader const reader = reader_of(bytes);
  auto it = reader.begin();
  ++it;
  box_reader::box_t const box = *it;
  EXPECT_EQ(box.type(), make_fourcc("mdat"));
  // A stored size of 0 is replaced by the bytes left in the range, 8 for the header and 4 for the
  // payload.
  EXPECT_EQ(box.size(), 12u);
  EXPECT_EQ(box.preamble(), 8u);
  EXPECT_EQ(box.get_payload_size(), 4u);
  ++it;
  EXPECT_TRUE(it == reader.end());
}

TEST(box_reader, size_zero_over_four_to_seven_bytes_has_no_type)
{
  // Covers ranges of 4 to 7 bytes: there is room for the size field but not for a whole type. The
  // box is still handed out with type 0, and only asking for its header length fails.
  for(std::size_t tail = 0; tail != 4; ++tail)
  {
    std::vector<uint8_t> bytes = box_bytes_t().u32(0).get();
    bytes.insert(bytes.end(), tail, 'x');
    box_reader const reader = reader_of(bytes);
    box_reader::box_t const box = *reader.begin();
    EXPECT_EQ(box.size(), 4 + tail);
    EXPECT_EQ(box.type(), 0u);
    expect_failure_containing([&] { (void)box.preamble(); }, TROV_415,
                              "Invalid preamble (size=" + std::to_string(4 + tail) +
                                " type=0x00000000)");
    // Advancing works even though the header is incomplete, because the size alone is enough to
    // reach the end.
    EXPECT_TRUE(++reader.begin() == reader.end());
  }
}

TEST(box_reader, largesize_boxes)
{
  // A 64-bit box of exactly its header: empty payload.
  std::vector<uint8_t> const empty =
    box_bytes_t().u32(1).fourcc("mdat").u64(16).get();
  // The reader is a temporary and gone after this line. The box stays usable because it points at
  // the bytes of `empty`.
  box_reader::box_t const box = *reader_of(empty).begin();
  EXPECT_EQ(box.preamble(), 16u);
  EXPECT_EQ(box.get_payload_size(), 0u);
  EXPECT_EQ(box.get_payload_data(), empty.data() + 16);

  // A 64-bit box with a payload, followed by another box.
  std::vector<uint8_t> const two = concat({
    box_bytes_t().u32(1).fourcc("mdat").u64(20).u32(7).get(),
    make_box("moov", {}),
  });
  box_reader const reader = reader_of(two);
  EXPECT_EQ(walk(reader), (std::vector<std::pair<std::string, uint64_t>>{
                            {"mdat", 0}, {"moov", 20}}));
  EXPECT_EQ((*reader.begin()).get_payload_size(), 4u);
  EXPECT_EQ(read_32((*reader.begin()).get_payload_data()), 7u);
}

// Damaged and truncated ranges: what fails, where, with which code and text.
struct bad_case_t
{
  char const* name_;
  std::vector<uint8_t> bytes_;
  // Names the call that runs inside the failure check. Dereferencing and advancing are separate
  // actions because both read the header and must refuse it alike.
  enum { deref, advance, payload, preamble, walk_all } action_;
  trov_result code_;
  std::string text_;
};

TEST(box_reader, bad_input_fails_with_the_right_code_and_text)
{
  // The missing count is the declared size less the bytes left from the box's start. A size of 28
  // over 16 bytes misses 12, and the largest 64-bit size misses 2^64 - 1 - 16. In the last row a
  // box of 4 bytes comes first, so the next header is read at offset 4, where 30 declared bytes
  // meet 8 and miss 22. A size field of 5 reports type 0 even though four type bytes follow it.
  std::vector<bad_case_t> const cases = {
    {"three bytes", {0, 0, 0}, bad_case_t::deref, TROV_415,
     "offset_ + 4 <= size_ && \"Missing preamble (size)\""},
    {"three bytes on advance", {0, 0, 0}, bad_case_t::advance, TROV_415,
     "offset_ + 4 <= size_ && \"Missing preamble (size)\""},
    {"size 1 without room for largesize",
     box_bytes_t().u32(1).fourcc("mdat").u32(0).get(), bad_case_t::deref,
     TROV_415, "offset_ + 16 <= size_ && \"Missing preamble (64)\""},
    {"declared size 12 bytes past the range",
     box_bytes_t().u32(28).fourcc("moov").zeros(8).get(), bad_case_t::deref,
     TROV_PREMATURE_END_OF_BOX, "Missing 12 bytes"},
    {"declared size 12 bytes past the range on advance",
     box_bytes_t().u32(28).fourcc("moov").zeros(8).get(), bad_case_t::advance,
     TROV_PREMATURE_END_OF_BOX, "Missing 12 bytes"},
    {"largesize past the range",
     box_bytes_t().u32(1).fourcc("mdat").u64(0xffffffffffffffffULL).get(),
     bad_case_t::deref, TROV_PREMATURE_END_OF_BOX,
     "Missing 18446744073709551599 bytes"},
    {"largesize 8: payload asked", box_bytes_t().u32(1).fourcc("mdat").u64(8).zeros(8).get(),
     bad_case_t::payload, TROV_415, "Invalid preamble (size=8 type=mdat)"},
    {"largesize 8 with an unprintable type",
     box_bytes_t().u32(1).u32(0x01020304).u64(8).zeros(8).get(),
     bad_case_t::payload, TROV_415, "Invalid preamble (size=8 type=0x01020304)"},
    // A largesize of 0 would never advance the walk: it is a damaged box.
    {"largesize 0", box_bytes_t().u32(1).fourcc("mdat").u64(0).get(),
     bad_case_t::deref, TROV_415, "Invalid preamble (size=0 type=mdat)"},
    {"largesize 0 on advance", box_bytes_t().u32(1).fourcc("mdat").u64(0).get(),
     bad_case_t::advance, TROV_415, "Invalid preamble (size=0 type=mdat)"},
    {"largesize 0 after a good box",
     concat({make_box("free", {}), box_bytes_t().u32(1).fourcc("moov").u64(0).zeros(64).get()}),
     bad_case_t::walk_all, TROV_415, "Invalid preamble (size=0 type=moov)"},
    {"size field 5: preamble asked", box_bytes_t().u32(5).fourcc("abcd").get(),
     bad_case_t::preamble, TROV_415, "Invalid preamble (size=5 type=0x00000000)"},
    // The 6 reserved bytes and data reference index 1 of a sample entry
    // whose size field is 1 read as a largesize of 1.
    {"largesize 1 of a sample entry",
     box_bytes_t().u32(1).fourcc("mp4a").u32(0).u32(1).zeros(20).get(), bad_case_t::deref,
     TROV_415, "Invalid preamble (size=1 type=mp4a)"},
    {"size field 4 then a truncated box",
     box_bytes_t().u32(4).u32(30).fourcc("moov").get(), bad_case_t::walk_all,
     TROV_PREMATURE_END_OF_BOX, "Missing 22 bytes"},
  };

  for(bad_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    // Built outside the failure check, so a constructor that already refused the bytes would break
    // the test.
    box_reader const reader = reader_of(c.bytes_);
    expect_failure_containing(
      [&] {
        auto it = reader.begin();
        switch(c.action_)
        {
        case bad_case_t::deref: (void)*it; break;
        case bad_case_t::advance: ++it; break;
        case bad_case_t::payload: (void)(*it).get_payload_size(); break;
        case bad_case_t::preamble: (void)(*it).preamble(); break;
        case bad_case_t::walk_all:
          // Reads every box before stepping on, so the failure may come from any header in the
          // range and not just from the first.
          for(; it != reader.end(); ++it)
            (void)(*it).type();
          break;
        }
      },
      c.code_, c.text_);
  }
}

TEST(box_reader, failed_advance_leaves_the_iterator_unchanged)
{
  std::vector<uint8_t> const bytes =
    concat({make_box("free", {}), box_bytes_t().u32(40).fourcc("moov").get()});
  box_reader const reader = reader_of(bytes);
  auto it = reader.begin();
  ++it;
  EXPECT_EQ(it.offset(), 8u);
  // The moov header declares 40 bytes and only its own 8 are present. The check comes before the
  // offset is moved, so the caller can still tell where the damaged box starts.
  expect_failure_containing([&] { ++it; }, TROV_PREMATURE_END_OF_BOX, "Missing 32 bytes");
  EXPECT_EQ(it.offset(), 8u);
}

TEST(box_reader, small_size_fields_advance_and_end_the_walk)
{
  // Size fields 2 to 7 are handed out and advance by that much: the walk
  // always ends.
  for(uint32_t size = 2; size != 8; ++size)
  {
    std::vector<uint8_t> bytes = box_bytes_t().u32(size).fourcc("abcd").get();
    bytes.resize(size < 8 ? 8 : size);
    box_reader const reader = reader_of(bytes);
    // A cap on the steps turns a walk that does not advance into a failed test rather than an
    // endless loop.
    std::size_t steps = 0;
    // An exception is an accepted end of the walk, since the bytes after so short a box are read
    // as another header. With size 5, three bytes are left, too few for a size field.
    try
    {
      for(auto it = reader.begin(); it != reader.end() && steps < 100; ++it)
        ++steps;
    }
    catch(trov::exception const&)
    {
    }
    EXPECT_LT(steps, 100u) << size;
  }
}

TEST(box_reader, find_reads_every_header_on_the_way)
{
  // The moov box after the damaged one is intact, but find has to read the size of the first box
  // to get there, so it must fail instead of reporting the moov or the end.
  std::vector<uint8_t> const bytes =
    concat({box_bytes_t().u32(1).fourcc("free").u64(0).get(), make_box("moov", {})});
  box_reader const reader = reader_of(bytes);
  // A 64-bit size of 0 before the moov.
  expect_failure_containing([&] { reader.find(make_fourcc("moov")); }, TROV_415,
                 "Invalid preamble (size=0 type=free)");

  // A box shorter than 8 bytes has type 0 and can be found as such.
  std::vector<uint8_t> const tiny = concat({make_box("free", {}), {0, 0, 0, 6, 'a', 'b'}});
  auto const hit = reader_of(tiny).find(0);
  EXPECT_EQ(hit.offset(), 8u);
}

TEST(box_reader, stored_box_of_the_expected_type)
{
  std::vector<uint8_t> const bytes = make_box("moov", {});
  box_reader::box_t const box(bytes.data(), bytes.size(), make_fourcc("moov"));
  EXPECT_EQ(box.size(), 8u);
  // The expected type is given by the calling code, so a mismatch is reported as TROV_500, unlike
  // damaged bytes, which give TROV_415.
  expect_failure_containing(
    [&] { box_reader::box_t(bytes.data(), bytes.size(), make_fourcc("moof")); },
    TROV_500, "type() == expected_type");
}

TEST(box_reader, payload_reader_of_a_box_shorter_than_its_header_fails)
{
  std::vector<uint8_t> const bytes = box_bytes_t().u32(1).fourcc("moov").u64(12).get();
  // Making the box succeeds although its 64-bit size of 12 is less than the 16-byte header. The
  // refusal comes when a reader needs the payload, whose length would be 12 - 16.
  box_reader::box_t const box(bytes.data(), 12);
  expect_failure_containing([&] { box_reader r(box); }, TROV_415,
                 "Invalid preamble (size=12 type=moov)");
}

TEST(box_reader, box_over_a_bucket_chain)
{
  std::vector<uint8_t> const bytes =
    make_box("moov", make_box("mvhd", std::vector<uint8_t>(100, 7)));
  // Two chains, joined by reference, make a chain of two links.
  unique_buckets_ptr first = buckets_create();
  unique_buckets_ptr second = buckets_create();
  {
    bucket_writer w1(first.get(), 0);
    // The cut at byte 50 falls inside the mvhd payload, so no box border coincides with the border
    // between the two links.
    w1.write_bytes(bytes.data(), bytes.data() + 50);
    bucket_writer w2(second.get(), 0);
    w2.write_bytes(bytes.data() + 50, bytes.data() + bytes.size());
  }
  unique_buckets_ptr chain = buckets_create();
  {
    bucket_writer w(chain.get(), 0);
    w.write(first.get(), 0, 50);
    w.write(second.get(), 0, bytes.size() - 50);
  }
  box_reader::box_t const box(chain.get());
  EXPECT_EQ(box.size(), bytes.size());
  EXPECT_EQ(box.type(), make_fourcc("moov"));
  // data() gives all 116 bytes as one contiguous run although the chain stores them in two links.
  EXPECT_EQ(std::vector<uint8_t>(box.data(), box.data() + box.size()), bytes);

  unique_buckets_ptr empty = buckets_create();
  // An empty chain is not an error here: it gives a box of size 0 and type 0, which callers can
  // test for.
  box_reader::box_t const none(empty.get());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.type(), 0u);
}

// ---------------------------------------------------------------------------
// Real files against a second box parser.

// The containers whose children both parsers list.
std::set<std::string> const containers = {
  "moov", "trak", "mdia", "minf", "dinf", "stbl", "edts", "mvex",
  "moof", "traf", "mfra", "sinf", "schi", "udta"};

// Compares the children of a range with mp4box's node list, recursively.
void compare_with_mp4box(box_reader const& reader, uint8_t const* file,
                         ptree const& nodes, std::string const& where)
{
  // Collects the child nodes in document order so that they can be matched by position. Looking
  // them up by type would not tell apart several boxes of one type, such as two trak boxes.
  std::vector<ptree const*> expected;
  for(auto const& n : nodes)
    expected.push_back(&n.second);

  std::size_t i = 0;
  for(auto it = reader.begin(); it != reader.end(); ++it, ++i)
  {
    box_reader::box_t const box = *it;
    std::string const type = fourcc_to_string(box.type());
    std::string const here = where + "/" + type;
    // An ASSERT leaves only this call, so after an extra box inside one container the comparison
    // of its parent still goes on.
    ASSERT_LT(i, expected.size()) << "extra box " << here;
    ptree const& node = *expected[i];
    EXPECT_EQ(type, node.get<std::string>("type")) << here;
    // mp4box reports positions in the file, while the iterator's offsets restart in each
    // container. Subtracting the start of the file gives the same measure at each depth, which is
    // why `file` is passed down unchanged.
    EXPECT_EQ(static_cast<uint64_t>(box.data() - file), node.get<uint64_t>("start")) << here;
    EXPECT_EQ(box.size(), node.get<uint64_t>("size")) << here;
    // mp4box counts the version and flags of a full box in its header.
    uint32_t const full_box = node.get_child("fields").count("flags") ? 4 : 0;
    EXPECT_EQ(box.preamble() + full_box, node.get<uint32_t>("hdr_size")) << here;
    // Payloads of types outside the set are not read as boxes, because many of them hold plain
    // fields.
    if(containers.count(type))
      compare_with_mp4box(box_reader(box), file, node.get_child("children"), here);
  }
  // The loop can only notice extra boxes; this catches a walk that ended before mp4box's list did.
  EXPECT_EQ(i, expected.size()) << "missing boxes in " << where;
}

// Rewrites the 8-byte 'free' box that ffmpeg puts before 'mdat' and the
// mdat header into one 16-byte largesize header: no offset moves.
std::vector<uint8_t> with_largesize_mdat(std::vector<uint8_t> bytes)
{
  // Needs 16 readable bytes at each position, since both the free header and the mdat header
  // behind it are looked at.
  for(std::size_t pos = 0; pos + 16 <= bytes.size();)
  {
    uint32_t const size = read_32(&bytes[pos]);
    if(size == 8 && read_32(&bytes[pos + 4]) == make_fourcc("free") &&
       read_32(&bytes[pos + 12]) == make_fourcc("mdat"))
    {
      // The new box starts 8 bytes earlier, where free was, so it is 8 bytes longer. An mdat of
      // 108 bytes becomes one of 116 with the same end, and its samples stay where the chunk
      // offsets point.
      uint64_t const mdat_size = read_32(&bytes[pos + 8]) + 8;
      box_bytes_t header;
      header.u32(1).fourcc("mdat").u64(mdat_size);
      std::copy(header.get().begin(), header.get().end(), bytes.begin() + pos);
      return bytes;
    }
    // Sizes 0 and 1 have special meanings and smaller steps would land inside a header, so the
    // search stops and ends in the exception below.
    if(size < 8)
      break;
    pos += size;
  }
  // Throwing keeps a test from going on with unpatched bytes and passing without having seen a
  // 64-bit size.
  throw std::runtime_error("no free+mdat pair");
}

// Skips its tests when a tool they compare against is not installed, so a missing program does not
// look like a reader failure.
class box_reader_media : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media_set_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
    // An empty reason means mp4box can be used; otherwise the text becomes the skip message.
    reason_ = mp4box_unavailable_reason();
    if(!reason_.empty())
      QUILLON_SKIP_WITHOUT_PEER(reason_);
  }
  std::string reason_;
};

TEST_F(box_reader_media, every_file_walks_like_mp4box_reads_it)
{
  for(std::string const& name : media_set_t::get().names())
  {
    SCOPED_TRACE(name);
    std::string const path = media_set_t::get().path(name);
    std::vector<uint8_t> const bytes = read_bytes(path);
    ptree const tree = mp4box_tree(path);
    compare_with_mp4box(reader_of(bytes), bytes.data(), tree.get_child("boxes"), "");
  }
}

TEST_F(box_reader_media, largesize_mdat_reads_like_ffprobe_and_mp4box_read_it)
{
  temp_dir_t dir;
  std::string const path = dir.file("large.mp4");
  std::vector<uint8_t> const original = read_bytes(media_set_t::get().path("plain"));
  std::vector<uint8_t> const bytes = with_largesize_mdat(original);
  write_bytes(path, bytes);

  // ffprobe still finds every frame: the patched file is valid.
  ptree const probe = ffprobe(path);
  // The frame count of the untouched file is the reference, so the test does not depend on how
  // long the media is.
  ptree const probe_original = ffprobe(media_set_t::get().path("plain"));
  EXPECT_EQ(ffprobe_streams(probe)[0].get<std::string>("nb_frames"),
            ffprobe_streams(probe_original)[0].get<std::string>("nb_frames"));

  box_reader const reader = reader_of(bytes);
  auto const mdat = reader.find(make_fourcc("mdat"));
  ASSERT_TRUE(mdat != reader.end());
  // Makes sure the patched header is really read in its 64-bit form before the whole tree is
  // compared.
  EXPECT_EQ((*mdat).preamble(), 16u);
  ptree const tree = mp4box_tree(path);
  ptree const* node = find_node(tree.get_child("boxes"), "mdat");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->get<uint32_t>("hdr_size"), 16u);
  compare_with_mp4box(reader, bytes.data(), tree.get_child("boxes"), "");
}

TEST_F(box_reader_media, truncated_real_file_fails_with_the_missing_count)
{
  std::vector<uint8_t> bytes = read_bytes(media_set_t::get().path("fast"));
  box_reader const whole = reader_of(bytes);
  auto const moov = whole.find(make_fourcc("moov"));
  uint64_t const end_of_moov = moov.offset() + (*moov).size();
  // Cut 100 bytes off the movie box.
  box_reader const cut(bytes.data(), end_of_moov - 100);
  expect_failure_containing([&] { (void)cut.find(make_fourcc("moov")); },
                 TROV_PREMATURE_END_OF_BOX, "Missing 100 bytes");
  // Boxes before the cut stay readable. The failure appears only when the walk reaches the header
  // whose box runs past the range.
  auto it = cut.begin();
  EXPECT_EQ((*it).type(), make_fourcc("ftyp"));
  ++it;
  expect_failure_containing([&] { (void)*it; }, TROV_PREMATURE_END_OF_BOX, "Missing 100 bytes");
}

} // namespace
