// Keeping a stored file's layout: when the samples' data may be sent as
// the stored span (one file, no transform, interleaved, little unused), the
// chunks that follow from the stored positions, and the memory a whole
// answer of half a million samples takes beyond its tables, counted by a
// counting allocator.
#include "progressive/mov_stored_layout.h"

#include "core/mp4_uri.h"
#include "io/bucket_writer.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/write/mp4_writer_movie.h"
#include "progressive/output_mov.h"

#include "support/request_context.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Every allocation of the test program is counted: the bytes live now and
// the most live since the last reset.
namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_allocate(std::size_t size)
{
  // The size travels in front of the block, so that delete knows it.
  void* block = std::malloc(size + 16);
  if(block == nullptr)
    throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  std::size_t const now = live_bytes += size;
  std::size_t peak = peak_bytes.load();
  while(now > peak && !peak_bytes.compare_exchange_weak(peak, now))
  {
  }
  return static_cast<char*>(block) + 16;
}

void counted_free(void* pointer)
{
  if(pointer == nullptr)
    return;
  void* const block = static_cast<char*>(pointer) - 16;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}
} // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void operator delete(void* pointer) noexcept { counted_free(pointer); }
void operator delete[](void* pointer) noexcept { counted_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_free(pointer); }

namespace {

using namespace trov;
using trov_test::request_context_t;
using trov_test::temp_dir_t;

// One stored sample: its decode time (milliseconds), file position and size.
struct stored_t
{
  uint64_t ms;
  uint64_t pos;
  uint32_t size;
};

// A sound track at 1000 ticks a second whose data are unread ranges of
// `handler` (one link per run of touching samples, as the loader makes
// them), or one heap link of as many bytes when `handler` is null.
std::shared_ptr<sample_table_t> stored_table(std::vector<stored_t> const& stored,
                                             trov_handler_io_t* handler)
{
  trak_t trak(0, make_fourcc("soun"));
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<audio_sample_entry_t>(make_fourcc("sowt")));
  fragment_samples_t::samples_t samples;
  samples.reserve(stored.size());
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    uint64_t bytes = 0;
    for(stored_t const& s : stored)
    {
      sample_t sample;
      sample.dts_ = s.ms;
      sample.duration_ = 10;
      sample.size_ = s.size;
      sample.sample_description_index_ = 1;
      sample.pos_ = s.pos;
      samples.push_back(sample);
      if(handler != nullptr && s.size != 0)
        writer.write_io_range(handler, s.pos, s.size);
      bytes += s.size;
    }
    if(handler == nullptr)
      writer.write_vector(std::vector<uint8_t>(bytes, 0));
  }
  uint64_t const first = stored.empty() ? 0 : stored.front().ms;
  return std::make_shared<sample_table_t>(
    std::move(trak),
    fragment_samples_t(first, std::move(samples), std::move(data), buckets_create()));
}

struct stored_file_t
{
  stored_file_t()
  {
    path = folder.write_file("stored.mp4", std::string(1 << 20, '\0'));
    handler = &request.context.handler_io_cache_->get_handler_io(create_url_from_string(path));
    other_path = folder.write_file("other.mp4", std::string(1 << 20, '\0'));
    other = &request.context.handler_io_cache_->get_handler_io(create_url_from_string(other_path));
  }

  temp_dir_t folder{"quillon-stored"};
  request_context_t request;
  std::string path;
  std::string other_path;
  trov_handler_io_t* handler = nullptr;
  trov_handler_io_t* other = nullptr;
};

std::vector<mov_track_t> tracks_of(std::vector<std::shared_ptr<sample_table_t>> const& tables)
{
  std::vector<mov_track_t> tracks;
  for(auto const& table : tables)
    tracks.push_back(mov_track_t{table, static_cast<uint32_t>(tracks.size() + 1)});
  return tracks;
}

TEST(mov_stored_span, says_when_the_stored_layout_can_be_sent)
{
  stored_file_t file;
  // Two tracks taking turns, 100-byte samples from byte 1000 on.
  std::vector<stored_t> a;
  std::vector<stored_t> b;
  for(uint64_t i = 0; i != 10; ++i)
  {
    a.push_back({i * 100, 1000 + 200 * i, 100});
    b.push_back({i * 100, 1100 + 200 * i, 100});
  }
  // Three seconds of a, then all of another track from its start.
  std::vector<stored_t> long_a = a;
  std::vector<stored_t> late = b;
  for(uint64_t i = 0; i != 10; ++i)
  {
    long_a[i].ms = i * 300;
    late[i] = {i * 300, 3000 + 100 * i, 100};
  }
  std::vector<stored_t> gappy = b; // 200 KB of something else in between
  for(stored_t& s : gappy)
    s.pos += 200000;
  std::vector<stored_t> overlapping = b;
  overlapping[3].pos -= 50;
  std::vector<stored_t> reordered = b;
  std::swap(reordered[2].pos, reordered[3].pos);
  std::vector<stored_t> with_empty = b;
  with_empty.insert(with_empty.begin() + 4, stored_t{350, 0, 0});

  struct case_t
  {
    char const* name;
    std::vector<std::shared_ptr<sample_table_t>> tables;
    bool kept;
    uint64_t offset;
    uint64_t size;
  } const cases[] = {
    {"interleaved", {stored_table(a, file.handler), stored_table(b, file.handler)}, true, 1000, 2000},
    {"one track", {stored_table(a, file.handler)}, true, 1000, 1900},
    {"a sample without bytes", {stored_table(a, file.handler), stored_table(with_empty, file.handler)},
     true, 1000, 2000},
    {"bytes in memory", {stored_table(a, file.handler), stored_table(b, nullptr)}, false, 0, 0},
    {"two files", {stored_table(a, file.handler), stored_table(b, file.other)}, false, 0, 0},
    {"a track stored late", {stored_table(long_a, file.handler), stored_table(late, file.handler)},
     false, 0, 0},
    {"much unused", {stored_table(a, file.handler), stored_table(gappy, file.handler)}, false, 0, 0},
    {"overlapping samples", {stored_table(a, file.handler), stored_table(overlapping, file.handler)},
     false, 0, 0},
    {"out of file order", {stored_table(a, file.handler), stored_table(reordered, file.handler)},
     false, 0, 0},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    optional<mov_stored_span_t> const span = mov_stored_span(tracks_of(c.tables));
    ASSERT_EQ(span.has_value(), c.kept) << c.name;
    if(!c.kept)
      continue;
    EXPECT_EQ(span->handler_, file.handler);
    EXPECT_EQ(span->offset_, c.offset);
    EXPECT_EQ(span->size_, c.size);
  }
}

// Chunks are the runs of a track's samples that touch in the file, cut
// where the description changes; offsets are positions in the span.
TEST(mov_keep_stored_layout, chunks_follow_the_stored_runs)
{
  stored_file_t file;
  std::vector<stored_t> const a = {{0, 1000, 10}, {10, 1010, 10}, {20, 1040, 10}, {30, 1050, 10}};
  std::vector<stored_t> const b = {{0, 1020, 20}, {20, 1060, 5}, {25, 1065, 5}};
  std::vector<std::shared_ptr<sample_table_t>> tables = {stored_table(a, file.handler),
                                                         stored_table(b, file.handler)};
  // The last sample of b is described by another entry.
  tables[1]->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<audio_sample_entry_t>(make_fourcc("sowt")));
  tables[1]->fragment_samples_.samples_.back().sample_description_index_ = 2;
  std::vector<mov_track_t> tracks = tracks_of(tables);
  optional<mov_stored_span_t> const span = mov_stored_span(tracks);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->offset_, 1000u);
  EXPECT_EQ(span->size_, 70u);

  moov_t moov(0);
  for(auto const& table : tables)
  {
    trak_t trak = normalize_trak(trak_t(table->trak_));
    trak.tkhd_.track_id_ = static_cast<uint32_t>(moov.traks_.size() + 1);
    moov.traks_.push_back(std::move(trak));
  }
  mov_keep_stored_layout(moov, tracks, *span);
  stbl_t const& first = moov.traks_[0].mdia_.minf_.stbl_;
  EXPECT_EQ(first.stco_.offsets_, (std::vector<uint64_t>{0, 40}));
  EXPECT_EQ(first.stsz_.sample_count_, 4u);
  stbl_t const& second = moov.traks_[1].mdia_.minf_.stbl_;
  EXPECT_EQ(second.stco_.offsets_, (std::vector<uint64_t>{20, 60, 65}));
  ASSERT_EQ(second.stsc_.entries_.size(), 2u);
  EXPECT_EQ(second.stsc_.entries_[1].sample_description_index_, 2u);
  // The samples and their data are let go once the tables hold them.
  EXPECT_TRUE(tables[0]->fragment_samples_.empty());
  EXPECT_TRUE(tables[1]->fragment_samples_.empty());
}

// Half a million samples, every one a chunk of its own (two tracks taking
// turns sample by sample): what the whole answer allocates beyond the
// loaded tables stays within a small multiple of its movie box; the media
// data are not read, and no record per sample or chunk outlives the tables.
TEST(output_mov_tables, half_a_million_samples_take_about_their_tables)
{
  stored_file_t file;
  std::size_t const count = 250000;
  std::vector<stored_t> a;
  std::vector<stored_t> b;
  a.reserve(count);
  b.reserve(count);
  // Sizes of 1 and 2 bytes by turns, so that every sample has a size entry.
  uint64_t payload = 0;
  for(uint64_t i = 0; i != count; ++i)
  {
    uint32_t const size = 1 + i % 2;
    a.push_back({i * 10, payload, size});
    b.push_back({i * 10, payload + size, 3 - size});
    payload += 3;
  }
  std::vector<std::shared_ptr<sample_table_t>> tables = {stored_table(a, file.handler),
                                                         stored_table(b, file.handler)};
  a = {};
  b = {};
  ism_t const ism(create_url_from_string(file.path));

  std::size_t const before = live_bytes.load();
  peak_bytes = before;
  output_mov_tables(file.request.context, ism, std::move(tables), mp4_writer_options_t());
  std::size_t const peak = peak_bytes.load() - before;

  uint64_t const answer = buckets_size(file.request.context.buckets_);
  ASSERT_GT(answer, payload);
  uint64_t const head = answer - payload;
  // The tables as written: 4 bytes a sample size, 4 a chunk offset.
  EXPECT_GT(head, 8 * 2 * count);
  EXPECT_LT(head, 9 * 2 * count);
  EXPECT_LE(peak, 3 * head) << "peak " << peak << " bytes for a head of " << head;
}

} // namespace
