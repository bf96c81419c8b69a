/*
 * Walks a payload chain once and makes neighbouring short pieces of one file share a single range,
 * so that they are fetched together. mov_stored_piece tells which links are unread file ranges and
 * where they lie, mov_read_joins decides whether a piece fits the open group, and read_group_t
 * collects links until close re-points them. The order and the bytes of the chain stay the same;
 * only the ranges behind the links change.
 */
#include "progressive/mov_payload_reads.h"

#include "io/output_bucket.h"

#include <vector>

namespace trov {

namespace {

// Short pieces of one file read together.
class read_group_t
{
public:
  // Whether the piece at `position` of `handler` joins the group.
  bool takes(trov_handler_io_t* handler, uint64_t position, uint64_t size) const
  {
    return !links_.empty() && handler == handler_ && mov_read_joins(start_, end_, position, size);
  }

  void add(bucket_t* link, trov_handler_io_t* handler, uint64_t position)
  {
    if(links_.empty())
    {
      handler_ = handler;
      start_ = position;
    }
    links_.push_back({link, position});
    end_ = position + link->size();
  }

  // Re-points the links to one range of the group's span; a single piece
  // gets a range of its own size, so that reading it takes nothing more.
  void close()
  {
    if(!links_.empty())
    {
      auto* const range = new bucket_file_t(handler_, start_, end_ - start_);
      for(std::size_t i = 0; i != links_.size(); ++i)
      {
        // The first link takes over the reference the new range starts with; each further link
        // needs one of its own.
        if(i != 0)
          range->add_ref();
        links_[i].link_->set_bucket_base(range);
        // Link offsets count from the range's start: pieces at 1000 (200 bytes) and 1500 (300
        // bytes) share the range [1000, 1800) with offsets 0 and 500.
        links_[i].link_->offset_ = links_[i].position_ - start_;
      }
    }
    links_.clear();
  }

private:
  struct piece_t
  {
    bucket_t* link_;
    uint64_t position_;
  };

  trov_handler_io_t* handler_ = nullptr;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  std::vector<piece_t> links_;
};

} // namespace

bool mov_read_joins(uint64_t start, uint64_t end, uint64_t position, uint64_t size)
{
  // The first test keeps the unsigned subtraction after it from wrapping. With a group ending at
  // 1000, a piece at 9192 is within the gap limit and one at 9193 is not.
  return position >= end && position - end <= mov_max_read_gap &&
         position + size - start <= mov_max_read_span;
}

bool mov_stored_piece(bucket_t const* link, trov_handler_io_t*& handler, uint64_t& position)
{
  if(link->kind() != bucket_kind_file || link->size() == UINT64_MAX)
    return false;
  auto const* file = dynamic_cast<bucket_file_t const*>(link->bucket_base());
  if(file == nullptr || !file->is_unread())
    return false;
  handler = file->handler_io_;
  position = file->offset_ + link->offset();
  return true;
}

bool mov_all_stored(buckets_t const* buckets)
{
  for(bucket_t const* link = buckets->head_->next(); link != buckets->head_;
      link = link->next())
  {
    trov_handler_io_t* handler = nullptr;
    uint64_t position = 0;
    if(!mov_stored_piece(link, handler, position))
      return false;
  }
  return true;
}

void mov_group_payload_reads(buckets_t* payload)
{
  read_group_t group;
  for(bucket_t* link = payload->head_->next(); link != payload->head_; link = link->next())
  {
    trov_handler_io_t* handler = nullptr;
    uint64_t position = 0;
    if(!mov_stored_piece(link, handler, position) || link->size() >= mov_min_file_run)
    {
      group.close();
      continue;
    }
    // An empty group takes nothing either; close then does nothing and add starts the group with
    // this piece.
    if(!group.takes(handler, position, link->size()))
      group.close();
    group.add(link, handler, position);
  }
  // No link follows the last group to end it, so it is closed here.
  group.close();
}

} // namespace trov
