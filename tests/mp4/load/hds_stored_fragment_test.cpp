// Stored HDS fragments found through their index: ffmpeg's HDS fragments
// stored back to back come out byte for byte; damaged indexes and data
// files are refused as unsupported media naming the file.
#include "mp4/load/hds_stored_fragment.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/hds_stored_media.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_records.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using trov::afra_global_entry_t;
using trov_test::stored_hds_box;
using trov_test::stored_hds_index;

// A context of its own for each look-up: a fresh handler cache sees the
// files as they are now.
using stored_context_t = trov_test::context_holder_t;

// A stored segment in a folder: `stem`.f4f and `stem`.f4x.
struct stored_files_t
{
  stored_files_t(std::string const& data, std::string const& index, char const* stem = "movieSeg1")
    : data_path(dir.write_file(std::string(stem) + ".f4f", data)),
      index_path(dir.write_file(std::string(stem) + ".f4x", index))
  {
  }

  trov_test::temp_dir_t dir{"quillon-f4x"};
  std::string data_path;
  std::string index_path;
};

// The bytes the look-up of (segment, fragment) hands on, with the URL given
// as the index file's (the writer's road).
std::string stored_fragment_bytes(std::string const& index_path, uint32_t segment,
                                  uint32_t fragment)
{
  stored_context_t c;
  trov::url_t url = trov::create_url_from_path(index_path);
  trov::dref_t dref;
  trov::iloc_t iloc;
  trov::read_adobe_frag(c.context, url, segment, fragment, dref, iloc);
  trov::unique_buckets_ptr body = trov::read_iloc_items(c.context, dref, iloc, url);
  uint64_t const size = buckets_size(body.get());
  if(size == 0)
    return std::string();
  return std::string(reinterpret_cast<char const*>(trov::buckets_flatten(body.get())), size);
}

class hds_stored_fragment : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::have_program("ffmpeg"))
    {
      error_ = "no ffmpeg";
      return;
    }
    media_ = std::make_unique<trov_test::temp_dir_t>("quillon-hds-frag");
    fragments_ = trov_test::make_hds_fragments(media_->file("hds"), error_);
  }

  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override
  {
    if(!error_.empty())
      QUILLON_SKIP_WITHOUT_PEER(error_);
  }

  static inline std::unique_ptr<trov_test::temp_dir_t> media_;
  static inline std::vector<std::string> fragments_;
  static inline std::string error_;
};

TEST_F(hds_stored_fragment, entries_in_file_order_give_each_fragment_exactly)
{
  trov_test::stored_hds_segment_t const segment =
    trov_test::make_stored_hds_segment(fragments_, 2, 15);
  stored_files_t const files(segment.data_, stored_hds_index(trov_test::stored_hds_entries(segment)),
                             "movieSeg2");
  // The last one ends at its mdat box, before the free box behind it.
  for(trov_test::stored_hds_fragment_t const& f : segment.fragments_)
  {
    SCOPED_TRACE(f.fragment_);
    std::string const bytes = stored_fragment_bytes(files.index_path, 2, f.fragment_);
    EXPECT_EQ(bytes.size(), f.bytes_.size());
    EXPECT_TRUE(bytes == f.bytes_);
    EXPECT_EQ(segment.data_.compare(f.offset_, f.bytes_.size(), bytes), 0);
  }
}

// Finding a fragment reads nothing of the data file but, for the last one
// (no next entry to end it), the headers of its boxes: the fragment's bytes
// are read once, when they are served.
TEST_F(hds_stored_fragment, finding_a_fragment_reads_only_the_box_headers_it_needs)
{
  trov_test::stored_hds_segment_t const segment =
    trov_test::make_stored_hds_segment(fragments_, 2, 15);
  stored_files_t const files(segment.data_, stored_hds_index(trov_test::stored_hds_entries(segment)),
                             "movieSeg2");
  struct row_t { char const* what; std::size_t index; uint64_t most; };
  row_t const rows[] = {
    {"a fragment the next entry ends", 1, 0},
    {"the last fragment", segment.fragments_.size() - 1, 1024},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    stored_context_t c;
    trov::url_t url = trov::create_url_from_path(files.index_path);
    trov::dref_t dref;
    trov::iloc_t iloc;
    trov::read_adobe_frag(c.context, url, 2, segment.fragments_[row.index].fragment_, dref, iloc);
    std::string read;
    ASSERT_EQ(c.context.handler_io_cache_->get_handler_io(url).stat("total_read", read), TROV_OK);
    EXPECT_LE(std::stoull(read), row.most);
    ASSERT_EQ(iloc.items_.size(), 1u);
    EXPECT_EQ(iloc.items_.front().extents_.front().length_,
              segment.fragments_[row.index].bytes_.size());
  }
}

TEST_F(hds_stored_fragment, names_the_data_file_and_reuses_its_reference)
{
  trov_test::stored_hds_segment_t const segment =
    trov_test::make_stored_hds_segment(fragments_, 1, 1);
  stored_files_t const files(segment.data_, stored_hds_index(trov_test::stored_hds_entries(segment)));
  stored_context_t c;
  trov::url_t url = trov::create_url_from_path(files.index_path);
  trov::dref_t dref;
  trov::iloc_t iloc;
  trov::read_adobe_frag(c.context, url, 1, 3, dref, iloc);
  trov::read_adobe_frag(c.context, url, 1, 2, dref, iloc);

  EXPECT_EQ(url.path_, files.data_path);
  ASSERT_EQ(dref.table_.size(), 2u);
  EXPECT_EQ(dref.table_[1].location_.path_, files.data_path);
  ASSERT_EQ(iloc.items_.size(), 2u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    trov_test::stored_hds_fragment_t const& f = segment.fragments_[2 - i];
    EXPECT_EQ(iloc.items_[i].data_reference_index_, 2u);
    ASSERT_EQ(iloc.items_[i].extents_.size(), 1u);
    EXPECT_EQ(iloc.items_[i].extents_[0].offset_, f.offset_);
    EXPECT_EQ(iloc.items_[i].extents_[0].length_, f.bytes_.size());
  }
}

// An entry that shares its offset with the next one cannot take its length
// from the difference: the walk over its boxes gives it.
TEST_F(hds_stored_fragment, duplicate_offsets_take_the_length_from_the_boxes)
{
  trov_test::stored_hds_segment_t const segment =
    trov_test::make_stored_hds_segment(fragments_, 1, 1);
  std::vector<afra_global_entry_t> entries = trov_test::stored_hds_entries(segment);
  afra_global_entry_t twin = entries[0];
  twin.fragment_ = 40;
  entries.insert(entries.begin() + 1, twin);
  stored_files_t const files(segment.data_, stored_hds_index(entries));

  struct case_t
  {
    uint32_t fragment;
    std::size_t stored_as;
  };
  for(case_t const c : {case_t{1, 0}, case_t{40, 0}, case_t{2, 1}, case_t{3, 2}})
  {
    SCOPED_TRACE(c.fragment);
    EXPECT_TRUE(stored_fragment_bytes(files.index_path, 1, c.fragment) ==
                segment.fragments_[c.stored_as].bytes_);
  }
}

// An index listed back to front: a next entry at a lower offset gives no
// length (its difference would wrap), so every fragment is walked.
TEST_F(hds_stored_fragment, index_out_of_file_order_walks_the_boxes)
{
  trov_test::stored_hds_segment_t const segment =
    trov_test::make_stored_hds_segment(fragments_, 1, 1);
  std::vector<afra_global_entry_t> entries = trov_test::stored_hds_entries(segment);
  std::reverse(entries.begin(), entries.end());
  stored_files_t const files(segment.data_, stored_hds_index(entries));
  for(trov_test::stored_hds_fragment_t const& f : segment.fragments_)
  {
    SCOPED_TRACE(f.fragment_);
    EXPECT_TRUE(stored_fragment_bytes(files.index_path, 1, f.fragment_) == f.bytes_);
  }
}

TEST_F(hds_stored_fragment, missing_entry_is_not_found)
{
  trov_test::stored_hds_segment_t const segment =
    trov_test::make_stored_hds_segment(fragments_, 1, 1);
  stored_files_t const files(segment.data_, stored_hds_index(trov_test::stored_hds_entries(segment)));
  trov_test::expect_failure([&] { stored_fragment_bytes(files.index_path, 1, 99); }, TROV_404,
                            "Missing segment 1 fragment 99");
  trov_test::expect_failure([&] { stored_fragment_bytes(files.index_path, 2, 1); }, TROV_404,
                            "Missing segment 2 fragment 1");
}

// The box walk of a last fragment reads the two size forms that have no
// size in the 32-bit field: 1 (a 64-bit size follows) and 0 (to the end).
TEST(hds_stored_fragment_boxes, large_and_open_ended_sizes)
{
  std::string large_box("\0\0\0\1skip\0\0\0\0\0\0\0\x14" "abcd", 20);
  std::string const open_mdat = std::string("\0\0\0\0mdat", 8) + "flv tags";
  std::string const data = stored_hds_box("free", "xx") + large_box + open_mdat;
  stored_files_t const files(data, stored_hds_index({{0, 1, 1, 10, 0}}));
  EXPECT_TRUE(stored_fragment_bytes(files.index_path, 1, 1) == data.substr(10));
}

// Index and data files that cannot be served: all unsupported media naming
// the file, never an assertion, a wrapped length or a walk past the file.
TEST(hds_stored_fragment_boxes, damaged_files_are_refused)
{
  std::string const data = stored_hds_box("mdat", "one") + stored_hds_box("mdat", "two");
  std::string const good_index = stored_hds_index({{0, 1, 1, 0, 0}, {0, 1, 2, 11, 0}});
  struct case_t
  {
    char const* name;
    std::string index;
    std::string data;
    uint32_t fragment;
    // After "Invalid HDS index <path>: " or "Invalid HDS fragment data <path>: ".
    bool names_index;
    std::string why;
  };
  case_t const cases[] = {
    {"empty index", "", data, 1, true, "Missing afra box"},
    {"not afra", stored_hds_box("free", std::string(30, '\0')), data, 1, true,
     "Expected afra box"},
    {"short header", std::string("\0\0\0\x10" "afr", 7), data, 1, true, "Expected afra box"},
    {"truncated afra", good_index.substr(0, good_index.size() - 5), data, 1, true,
     "Truncated afra box"},
    {"large size below its header", std::string("\0\0\0\1afra\0\0\0\0\0\0\0\x08", 16), data,
     1, true, "Truncated afra box"},
    {"index larger than 16 MiB", good_index + std::string(16 << 20, '\0'), data, 1, true,
     "larger than 16 MiB"},
    {"entries past the box", stored_hds_box("afra", good_index.substr(8, 30)), data, 1, true,
     "Damaged afra box"},
    {"offset past the data", stored_hds_index({{0, 1, 1, 100, 0}, {0, 1, 2, 200, 0}}), data, 1,
     true, "fragment at offset 100 of 100 bytes runs past the end of the data file"},
    {"length past the data", stored_hds_index({{0, 1, 1, 0, 0}, {0, 1, 2, 23, 0}}), data, 1,
     true, "fragment at offset 0 of 23 bytes runs past the end of the data file"},
    {"last at the end of the data", good_index, data.substr(0, 11), 2, false,
     "no boxes after the fragment offset"},
    {"last past the end of the data", stored_hds_index({{0, 1, 1, 4000000000, 0}}), data, 1,
     false, "no boxes after the fragment offset"},
    {"box below its header", good_index, data.substr(0, 11) + std::string("\0\0\0\4mdat", 8), 2,
     false, "box of 4 bytes"},
    {"large box below its header", good_index,
     data.substr(0, 11) + std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x0f", 16), 2, false,
     "box of 15 bytes"},
    {"box past the file", good_index, data.substr(0, 11) + std::string("\0\0\0\x30mdat", 8), 2,
     false, "box runs past the end of the file"},
    {"cut header", good_index, data.substr(0, 11) + std::string("\0\0\0\x30", 4), 2, false,
     "truncated box header"},
    {"cut large header", good_index, data.substr(0, 11) + std::string("\0\0\0\1mdat\0\0", 10), 2,
     false, "truncated box header"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    stored_files_t const files(c.data, c.index);
    std::string const prefix = c.names_index ? "Invalid HDS index file://" + files.index_path + ": "
                                             : "Invalid HDS fragment data file://" + files.data_path + ": ";
    trov_test::expect_failure([&] { stored_fragment_bytes(files.index_path, 1, c.fragment); },
                              TROV_415, prefix + c.why);
  }
}

} // namespace
