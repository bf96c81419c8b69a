/*
 * Appends bytes and ranges to the tail of a bucket chain with as few links as it can. Bytes made
 * in memory go into a pending heap block that is itself not in the chain; the chain gets slices of
 * it, and a slice that follows the last one just lengthens that link. File ranges go through
 * write_io_range, which widens a recent range of the same handler where possible. written_ follows
 * the chain's size, so each path must count its bytes exactly once. bucket_reader takes bytes off
 * the front of a chain.
 */
#include "io/bucket_writer.h"

#include "core/mp4_util.h"

#include <algorithm>
#include <cstring>

namespace trov {

namespace {

// A file bucket that has fetched its bytes reports the kind of its buffer instead, so it fails
// this test: its range can no longer be widened, and it is sliced like any other bucket.
bool is_file_kind(uint32_t kind)
{
  return kind == bucket_kind_file || kind == bucket_kind_http;
}

} // namespace

// Keeps the chain's head, so the chain must outlive the writer. Bytes already in the chain count
// as written.
bucket_writer::bucket_writer(buckets_t* buckets, uint64_t min_block_size)
  : head_(buckets->head_),
    min_block_size_(min_block_size),
    written_(buckets_size(buckets)),
    pending_(nullptr)
{
}

bucket_writer::~bucket_writer()
{
  delete pending_;
}

void bucket_writer::reset()
{
  // The chain must have been emptied first. The pending block is kept, and its remaining room
  // serves the next writes.
  TROV_ASSERT(head_ == head_->next());
  written_ = 0;
}

void bucket_writer::new_block(uint64_t size)
{
  bucket_t* block =
    bucket_t::heap_create(nullptr, std::max(size, min_block_size_));
  // The size of the pending link counts the bytes used so far, not the block's capacity, so it
  // starts at zero.
  block->size_ = 0;
  // Drops only the writer's own link: slices in the chain keep the old block alive, while its
  // unused rest is given up.
  delete pending_;
  pending_ = block;
  pending_->write(&block_data_, &block_capacity_);
}

uint8_t* bucket_writer::block() const
{
  uint8_t* data;
  pending_->write(&data, nullptr);
  return data;
}

uint64_t bucket_writer::room() const
{
  if(pending_ == nullptr)
    return 0;
  uint8_t* data;
  uint64_t capacity;
  pending_->write(&data, &capacity);
  return capacity - pending_->size_;
}

void bucket_writer::copy_bytes(uint8_t const* data, uint64_t size)
{
  while(size != 0)
  {
    // Fills what is left before taking a new block, so the data may be spread over two: with 30
    // bytes of room, 100 bytes become 30 here and 70 in a new block.
    if(room() == 0)
      new_block(size);
    uint64_t const n = std::min(size, room());
    std::memcpy(block() + pending_->size_, data, n);
    // Must come before the size grows, as the old size is the slice's offset. append_slice also
    // counts the bytes.
    append_slice(pending_, pending_->size_, n);
    pending_->size_ += n;
    data += n;
    size -= n;
  }
}

// Gives one contiguous stretch, already linked into the chain, which the caller must fill. Unlike
// copy_bytes it never straddles blocks: with 4090 of 4096 bytes used, a request for 10 leaves 6
// unused and starts a new block.
uint8_t* bucket_writer::allocate(uint64_t size)
{
  if(pending_ == nullptr || block_capacity_ - pending_->size_ < size)
    new_block(size);
  uint8_t* result = block_data_ + pending_->size_;
  // written_ is raised here only when the link was extended, because append_slice does its own
  // counting.
  if(extend_last_link(pending_, pending_->size_, size))
    written_ += size;
  else
    append_slice(pending_, pending_->size_, size);
  pending_->size_ += size;
  return result;
}

void bucket_writer::write_u8(uint8_t value)
{
  *allocate(1) = value;
}

void bucket_writer::write_hex(uint8_t const* first, uint8_t const* last)
{
  uint64_t const size = static_cast<uint64_t>(last - first);
  char* out = reinterpret_cast<char*>(allocate(2 * size));
  encode_into(first, last, 0, out);
}

void bucket_writer::write_base64(uint8_t const* first, uint8_t const* last)
{
  std::size_t const size = static_cast<std::size_t>(last - first);
  char* out = reinterpret_cast<char*>(allocate(base64_encoded_size(size)));
  base64_encode(first, last, out);
}

void bucket_writer::append_slice(bucket_t const* bucket, uint64_t offset,
                                 uint64_t size)
{
  uint32_t const kind = bucket->kind();
  if(is_file_kind(kind))
  {
    auto const* file = static_cast<bucket_file_t const*>(bucket->bucket_base());
    // The three offsets add up to a place in the resource: a range at 1000, a link at 200 in it
    // and a piece at 50 give 1250. write_io_range counts the bytes, hence the return.
    write_io_range(file->handler_io_, file->offset_ + bucket->offset_ + offset,
                   size);
    return;
  }

  if(kind != bucket_kind_heap || !extend_last_link(bucket, offset, size))
    bucket->slice_create(bucket->offset_ + offset, size)->link_before(head_);
  written_ += size;
}

bool bucket_writer::extend_last_link(bucket_t const* bucket, uint64_t offset,
                                     uint64_t size)
{
  // Joins only when the last link shares the block and ends where the piece starts: a link at 0 of
  // size 20 takes a piece at 20 of size 5 and becomes 25 long. The caller adjusts written_.
  bucket_t* const last = head_->prev();
  if(last == head_ || last->bucket_base() != bucket->bucket_base() ||
     bucket->offset_ + offset != last->offset_ + last->size_)
    return false;
  // The piece follows the last link in the same block.
  last->size_ += size;
  return true;
}

void bucket_writer::write_io_range(trov_handler_io_t* handler, uint64_t offset,
                                   uint64_t size)
{
  if(size == 0)
    return;
  written_ += size;

  bucket_t* const last = head_->prev();
  bucket_t* candidate = last;
  // Looks back over two links at most, so a range can still join its file when one other link was
  // written in between.
  for(int looked = 0; looked != 2 && candidate != head_;
      ++looked, candidate = candidate->prev())
  {
    if(!is_file_kind(candidate->kind()))
      continue;
    auto* file = static_cast<bucket_file_t*>(candidate->bucket_base());
    // Ranges grow at their end only. Moving the start would shift existing links, whose offsets
    // count from it.
    if(file->handler_io_ != handler || offset < file->offset_)
      continue;
    // A range open to the end of the resource has no end to join to.
    if(file->size_ == UINT64_MAX || candidate->size_ == UINT64_MAX)
      continue;
    if(file->offset_ + file->size_ + max_join_gap < offset)
      continue;
    // For a range at 1000 of size 500, a piece at 1600 of size 100 gives a span of 700. If the
    // limits allow it, the range grows to 700 and the piece becomes a link at 600; the gap of 100
    // is fetched but not selected.
    uint64_t const span = offset + size - file->offset_;
    if(span > max_join_span)
      break;

    // Widen the shared range so that one mapping or fetch covers both.
    file->size_ = std::max(file->size_, span);
    // Only the last link may grow, and only without a gap; otherwise the output would gain foreign
    // bytes or change order. A new link over the shared range goes to the tail instead.
    if(candidate == last &&
       offset == file->offset_ + candidate->offset_ + candidate->size_)
      candidate->size_ += size;
    else
      candidate->slice_create(offset - file->offset_, size)->link_before(head_);
    return;
  }

  bucket_t::file_create(handler, offset, size)->link_before(head_);
}

// Leaves the source chain as it is. With links of 10, 20 and 30 bytes, offset 15 and size 30, the
// first is passed over, the second gives its last 15 bytes and the third its first 15.
void bucket_writer::write(buckets_t const* buckets, uint64_t offset,
                          uint64_t size)
{
  bucket_t const* head = buckets->head_;
  bucket_t const* bucket = head->next();

  // Pass over the links that lie wholly before the offset.
  while(bucket != head)
  {
    uint64_t const bucket_size = bucket->size();
    bool const before = bucket_size != 0 ? bucket_size <= offset : offset > 0;
    if(!before)
      break;
    offset -= bucket_size;
    bucket = bucket->next();
  }
  TROV_ASSERT(bucket != head || !size);
  if(bucket == head)
    return;

  if(offset != 0)
  {
    uint64_t const length = std::min(size, bucket->size() - offset);
    append_slice(bucket, offset, length);
    size -= length;
    bucket = bucket->next();
  }

  while(size != 0)
  {
    TROV_ASSERT(bucket != head);
    if(size < bucket->size())
    {
      append_slice(bucket, 0, size);
      break;
    }
    append_slice(bucket, 0, bucket->size());
    size -= bucket->size();
    bucket = bucket->next();
  }
}

void bucket_writer::write_bucket(bucket_t* bucket)
{
  bucket->link_before(head_);
  written_ += bucket->size();
}

void bucket_writer::write_all_buckets(buckets_t* buckets)
{
  // Measured before the move, which empties the source chain.
  uint64_t const size = buckets_size(buckets);
  bucket_t::move_list_to_tail(buckets->head_, buckets->head_, head_);
  written_ += size;
}

void bucket_writer::write_buckets_prefix(buckets_t* buckets, uint64_t size)
{
  buckets_move(buckets->head_, size, head_);
  // Counts the size asked for, not what was moved, so the source must hold at least that many
  // bytes.
  written_ += size;
}

void bucket_writer::write_owned_buckets(unique_buckets_ptr buckets)
{
  write_all_buckets(buckets.get());
}

void bucket_reader::read(uint8_t* destination, uint64_t size)
{
  while(size > 0)
  {
    TROV_ASSERT(!buckets_empty(buckets_) && "Unexpected EOF");
    bucket_t* bucket = buckets_->head_->next();
    uint8_t const* data;
    uint64_t available;
    bucket->read(&data, &available);
    // A stream that has ended yields an empty chunk; its link is dropped so that the loop goes on
    // to the next one.
    if(available == 0)
    {
      delete bucket;
      continue;
    }
    uint64_t const n = std::min(available, size);
    std::memcpy(destination, data, n);
    // Skipping comes after the copy, since data belongs to the link being consumed. Reading 100
    // bytes from links of 60 and 80 takes 60, then 40, and leaves 40 in the chain.
    buckets_skip(buckets_, n);
    destination += n;
    size -= n;
  }
}

void bucket_reader::skip(uint64_t size)
{
  buckets_skip(buckets_, size);
}

} // namespace trov
