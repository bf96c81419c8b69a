// What an interleaved progressive answer reads of its stored media: long
// runs are left to go out from the file, the short pieces between them are
// fetched in groups that hold nothing else of note -- never a long run's
// bytes, never a far-away track's.
#include "progressive/mov_payload_reads.h"

#include "core/mp4_uri.h"
#include "io/bucket_writer.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "progressive/output_mov.h"

#include "support/request_context.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace trov;
using trov_test::request_context_t;
using trov_test::temp_dir_t;

struct stored_file_t
{
  stored_file_t()
  {
    for(std::size_t i = 0; i != bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 7 + i / 251);
    path = folder.write_file("stored.mp4", bytes);
    handler = &request.context.handler_io_cache_->get_handler_io(create_url_from_string(path));
  }

  // Bytes that differ from their neighbours: a piece read from elsewhere
  // shows.
  std::string bytes = std::string(8 << 20, '\0');
  temp_dir_t folder{"quillon-reads"};
  request_context_t request;
  std::string path;
  trov_handler_io_t* handler = nullptr;
};

// The unread file ranges of a chain: per implementation, the positions and
// sizes of its links, and the implementation's own range.
struct read_t
{
  uint64_t offset = 0;
  uint64_t size = 0;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
};

std::map<bucket_file_t const*, read_t> reads_of(buckets_t const* chain)
{
  std::map<bucket_file_t const*, read_t> reads;
  for(bucket_t const* link = chain->head_->next(); link != chain->head_; link = link->next())
  {
    auto const* file = dynamic_cast<bucket_file_t const*>(link->bucket_base());
    if(file == nullptr)
      continue;
    read_t& read = reads[file];
    read.offset = file->offset_;
    read.size = file->size_;
    read.pieces.push_back({file->offset_ + link->offset(), link->size()});
  }
  return reads;
}

// The reads that short pieces make span exactly those pieces, and no long
// piece (sent from the file) shares a read with short ones: reading the
// short ones takes none of its bytes.
void expect_reads_hold_only_what_is_sent(buckets_t const* chain)
{
  for(auto const& entry : reads_of(chain))
  {
    read_t const& read = entry.second;
    bool const any_short =
      std::any_of(read.pieces.begin(), read.pieces.end(),
                  [](auto const& piece) { return piece.second < mov_min_file_run; });
    if(!any_short)
      continue;
    for(auto const& piece : read.pieces)
    {
      EXPECT_LT(piece.second, mov_min_file_run) << "a long piece at " << piece.first
                                                << " is read with short ones";
    }
    uint64_t const first = read.pieces.front().first;
    uint64_t const end = read.pieces.back().first + read.pieces.back().second;
    EXPECT_EQ(read.offset, first);
    EXPECT_EQ(read.offset + read.size, end);
  }
}

TEST(mov_group_payload_reads, groups_close_short_pieces_and_leaves_long_runs)
{
  stored_file_t file;
  // (position, size) in answer order.
  std::vector<std::pair<uint64_t, uint64_t>> const pieces = {
    {1000, 500}, {1600, 500},        // close: one read
    {2200, 100000},                  // long: sent from the file
    {102300, 400}, {102800, 400},    // close again
    {200000, 300},                   // far: a read of its own
    {150000, 300},                   // behind the one before: its own
  };
  unique_buckets_ptr chain = buckets_create();
  // Each piece over one implementation of the whole file, as the loader's
  // slices of the scanned file are.
  buckets_insert_tail(chain.get(), bucket_t::file_create(file.handler, 0, 8 << 20));
  bucket_t* whole = chain->head_->next();
  for(auto const& piece : pieces)
    buckets_insert_tail(chain.get(), whole->slice_create(piece.first, piece.second));
  delete whole;

  mov_group_payload_reads(chain.get());
  std::map<bucket_file_t const*, read_t> const reads = reads_of(chain.get());
  ASSERT_EQ(reads.size(), 5u);
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for(auto const& entry : reads)
    if(entry.second.pieces.front().second < mov_min_file_run)
      spans.push_back({entry.second.offset, entry.second.size});
  std::sort(spans.begin(), spans.end());
  EXPECT_EQ(spans, (std::vector<std::pair<uint64_t, uint64_t>>{
                     {1000, 1100}, {102300, 900}, {150000, 300}, {200000, 300}}));
  expect_reads_hold_only_what_is_sent(chain.get());
}

// How pieces in answer order are cut into reads: neighbours and small gaps
// join, a gap past the limit, a step back or the span's end begins another
// read, a piece of no bytes takes nothing.
TEST(mov_group_payload_reads, cuts_reads_at_gaps_steps_back_and_the_span)
{
  using spans_t = std::vector<std::pair<uint64_t, uint64_t>>;
  uint64_t const gap = mov_max_read_gap;
  // Short pieces back to back, as many as one read holds and one more.
  uint64_t const piece = 60000;
  ASSERT_LT(piece, mov_min_file_run);
  uint64_t const per_read = mov_max_read_span / piece;
  spans_t run_across_span;
  for(uint64_t i = 0; i != per_read + 1; ++i)
    run_across_span.push_back({ 1000 + i * piece, piece });
  struct row_t
  {
    char const* name;
    spans_t pieces; // (position, size) in answer order
    spans_t reads;  // (offset, size), by offset
  };
  std::vector<row_t> const rows = {
    { "adjacent", { { 1000, 500 }, { 1500, 500 }, { 2000, 10 } }, { { 1000, 1010 } } },
    { "gap at the limit", { { 1000, 100 }, { 1100 + gap, 100 } }, { { 1000, 200 + gap } } },
    { "gap past the limit",
      { { 1000, 100 }, { 1101 + gap, 100 } },
      { { 1000, 100 }, { 1101 + gap, 100 } } },
    { "a step back", { { 5000, 100 }, { 4000, 100 } }, { { 4000, 100 }, { 5000, 100 } } },
    { "the same bytes twice", { { 5000, 100 }, { 5000, 100 } }, { { 5000, 100 }, { 5000, 100 } } },
    { "a run across the span",
      run_across_span,
      { { 1000, per_read * piece }, { 1000 + per_read * piece, piece } } },
    { "a piece of no bytes", { { 1000, 100 }, { 1100, 0 }, { 1100, 100 } }, { { 1000, 200 } } },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    stored_file_t file;
    unique_buckets_ptr chain = buckets_create();
    buckets_insert_tail(chain.get(), bucket_t::file_create(file.handler, 0, 8 << 20));
    bucket_t* whole = chain->head_->next();
    for(auto const& p : row.pieces)
      buckets_insert_tail(chain.get(), whole->slice_create(p.first, p.second));
    delete whole;

    mov_group_payload_reads(chain.get());
    spans_t reads;
    for(auto const& entry : reads_of(chain.get()))
      reads.push_back({ entry.second.offset, entry.second.size });
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, row.reads);
    expect_reads_hold_only_what_is_sent(chain.get());
    // The answer's bytes are the pieces', in order, whatever the reads.
    std::string expected;
    for(auto const& p : row.pieces)
      expected += file.bytes.substr(p.first, p.second);
    std::string sent(static_cast<std::size_t>(buckets_size(chain.get())), '\0');
    buckets_flatten_to_buffer(chain.get(), reinterpret_cast<uint8_t*>(sent.data()));
    EXPECT_TRUE(sent == expected);
  }
}

// A track taken alone from a file that interleaves it with much else: the
// answer's short samples are read in groups that leave out its long ones.
TEST(output_mov_tables, a_track_taken_alone_reads_only_what_is_sent)
{
  stored_file_t file;
  trak_t trak(0, make_fourcc("soun"));
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<audio_sample_entry_t>(make_fourcc("sowt")));
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    uint64_t position = 0;
    for(uint64_t i = 0; i != 200; ++i)
    {
      sample_t sample;
      sample.dts_ = i * 40;
      sample.duration_ = 40;
      sample.size_ = i % 50 == 0 ? 100000 : 5000;
      sample.sample_description_index_ = 1;
      sample.pos_ = position;
      samples.push_back(sample);
      writer.write_io_range(file.handler, position, sample.size_);
      // Another track's bytes lie between this one's samples.
      position += sample.size_ + 1000;
    }
  }
  std::vector<std::shared_ptr<sample_table_t>> tables = {std::make_shared<sample_table_t>(
    std::move(trak), fragment_samples_t(0, std::move(samples), std::move(data), buckets_create()))};
  ism_t const ism(create_url_from_string(file.path));
  output_mov_tables(file.request.context, ism, std::move(tables), mp4_writer_options_t());
  expect_reads_hold_only_what_is_sent(file.request.context.buckets_);
}

} // namespace
