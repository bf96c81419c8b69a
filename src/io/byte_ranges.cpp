/*
 * Collects the ranges that file and HTTP links read, joins close ones per I/O handler and points
 * the links at the joined runs. add fills ranges_, coalesce builds the sorted bucket_files_ from
 * them, and merge looks each link up there, so merging before coalescing fails an assertion. A
 * link keeps its size and its bytes of the resource; only its implementation and the offset within
 * that change.
 */
#include "io/byte_ranges.h"

#include "io/bucket_writer.h"

#include <algorithm>

namespace trov {

namespace {

// Links of both kinds hold a bucket_file_t, so this test must come before the casts in add and
// merge.
bool is_file_kind(uint32_t kind)
{
  return kind == bucket_kind_file || kind == bucket_kind_http;
}

// The end of [offset, offset + size); UINT64_MAX for a range open to the end
// of the resource (and instead of wrapping past 2^64).
uint64_t end_of(uint64_t offset, uint64_t size)
{
  return size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
}

uint64_t run_end(bucket_file_t const* run)
{
  return end_of(run->offset_, run->size_);
}

} // namespace

byte_ranges_t::byte_ranges_t(mp4_process_context_t* context,
                             trov_handler_io_t* handler_io)
  : context_(context), handler_io_(handler_io)
{
}

byte_ranges_t::~byte_ranges_t()
{
  for(bucket_file_t* bucket_file : bucket_files_)
    bucket_file->release();
}

void byte_ranges_t::coalesce()
{
  // ranges_ is kept, so a repeated call rebuilds every run and must first drop the references to
  // the earlier ones.
  for(bucket_file_t* bucket_file : bucket_files_)
    bucket_file->release();
  bucket_files_.clear();

  // With the ranges sorted by begin, then end, only the last run can take the next range.
  std::sort(ranges_.begin(), ranges_.end());

  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for(auto const& range : ranges_)
  {
    if(!runs.empty())
    {
      auto& run = runs.back();
      // A run (0, 1000) reaches 9192 with the gap, so (9000, 10000) joins it and makes (0, 10000).
      // The sum saturates, so an open run does not wrap and contains whatever follows.
      if(end_of(run.second, bucket_writer::max_join_gap) >= range.first)
      {
        if(run.second >= range.second)
          continue; // contained
        if(range.second - run.first <= bucket_writer::max_join_span)
        {
          run.second = range.second;
          continue;
        }
      }
    }
    // A range that would stretch the run too far starts its own, so runs may overlap or even share
    // a begin, the shorter one first.
    runs.push_back(range);
  }

  bucket_files_.reserve(runs.size());
  for(auto const& run : runs)
  {
    // An open run keeps the UINT64_MAX marker, which merge tests to skip the upper bound check.
    uint64_t const size =
      run.second == UINT64_MAX ? UINT64_MAX : run.second - run.first;
    bucket_files_.push_back(new bucket_file_t(handler_io_, run.first, size));
  }
}

void byte_ranges_t::merge(bucket_t* bucket)
{
  auto const* old = static_cast<bucket_file_t const*>(bucket->bucket_base());
  uint64_t const begin = old->offset_ + bucket->offset_;
  uint64_t const end = end_of(begin, bucket->size_);

  // The first run with an offset above begin, or at begin and reaching end.
  auto iter = std::partition_point(
    bucket_files_.begin(), bucket_files_.end(),
    [begin, end](bucket_file_t const* run) {
      // With runs (0, 100) and (0, 0x500000), a link for [0, 200) passes over the first.
      return run->offset_ < begin ||
             (run->offset_ == begin && run_end(run) < end);
    });
  if(iter == bucket_files_.end() || (*iter)->offset_ != begin)
  {
    TROV_ASSERT(iter != bucket_files_.begin());
    --iter;
  }

  bucket_file_t* bucket_file = *iter;
  TROV_ASSERT_WHERE(TROV_500, begin >= bucket_file->offset_,
                    "Invalid merged map offset");
  if(bucket_file->size_ != UINT64_MAX)
    TROV_ASSERT_WHERE(TROV_500,
                      end <= bucket_file->offset_ + bucket_file->size_,
                      "Invalid merged map range");

  // bucket_files_ keeps its own reference, so the link needs another to hold the run after this
  // object is gone.
  bucket_file->add_ref();
  bucket->set_bucket_base(bucket_file);
  // A link beginning at 9000 in a run from 4096 gets offset 4904.
  bucket->offset_ = begin - bucket_file->offset_;
}

void byte_ranges_map_deleter_t::operator()(byte_ranges_map_t* map) const
{
  byte_ranges_map_t::destroy(map);
}

byte_ranges_map_t::byte_ranges_map_t(mp4_process_context_t* context)
  : context_(context)
{
}

byte_ranges_map_ptr byte_ranges_map_t::create(mp4_process_context_t* context)
{
  return byte_ranges_map_ptr(new byte_ranges_map_t(context));
}

void byte_ranges_map_t::destroy(byte_ranges_map_t* map)
{
  delete map;
}

void byte_ranges_map_t::add(buckets_t const* buckets)
{
  bucket_t const* head = buckets->head_;
  for(bucket_t const* bucket = head->next(); bucket != head;
      bucket = bucket->next())
  {
    if(!is_file_kind(bucket->kind()))
      continue;
    auto const* file = static_cast<bucket_file_t const*>(bucket->bucket_base());
    std::unique_ptr<byte_ranges_t>& entry = map_[file->handler_io_];
    if(!entry)
      entry.reset(new byte_ranges_t(context_, file->handler_io_));
    uint64_t const begin = file->offset_ + bucket->offset_;
    uint64_t const end =
      bucket->size_ == UINT64_MAX ? UINT64_MAX : begin + bucket->size_;
    entry->ranges_.emplace_back(begin, end);
  }
}

void byte_ranges_map_t::coalesce()
{
  for(auto& entry : map_)
    entry.second->coalesce();
}

void byte_ranges_map_t::merge(buckets_t* buckets)
{
  bucket_t* head = buckets->head_;
  for(bucket_t* bucket = head->next(); bucket != head; bucket = bucket->next())
  {
    if(!is_file_kind(bucket->kind()))
      continue;
    auto const* file = static_cast<bucket_file_t const*>(bucket->bucket_base());
    // A link whose handler add never saw stays unchanged.
    auto found = map_.find(file->handler_io_);
    if(found != map_.end())
      found->second->merge(bucket);
  }
}

} // namespace trov
