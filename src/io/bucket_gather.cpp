/*
 * Presents chosen pieces of one source link as a single run of bytes, put off until somebody needs
 * them joined. Until then the object owns the source and read_source gives out its whole range;
 * the first read or split calls materialise, which copies the pieces into a heap block and drops
 * the source. From then on each operation on the link is passed to that block.
 */
#include "io/bucket_gather.h"

#include <cstring>

namespace trov {

namespace {

uint64_t joined(gather_piece_t const* pieces, std::size_t count)
{
  uint64_t size = 0;
  for(std::size_t i = 0; i != count; ++i)
    size += pieces[i].size_;
  return size;
}

} // namespace

// The sum uses the member pieces_, as the parameter has been moved from; pieces_ must therefore
// stay declared before joined_size_.
bucket_gather_t::bucket_gather_t(bucket_t* source, std::shared_ptr<gather_piece_t const> pieces,
                                 std::size_t count)
  : source_(source),
    pieces_(std::move(pieces)),
    count_(count),
    joined_size_(joined(pieces_.get(), count))
{
  TROV_ASSERT(source_ != nullptr);
}

bucket_gather_t::~bucket_gather_t()
{
  delete source_;
}

uint32_t bucket_gather_t::kind() const
{
  return heap_ ? bucket_kind_heap : bucket_kind_gthr;
}

void bucket_gather_t::read_source(uint8_t const** data, uint64_t* size)
{
  if(source_data_ == nullptr)
  {
    // materialise clears source_, so this may be called only while the pieces are apart.
    TROV_ASSERT(source_ != nullptr);
    source_->read(&source_data_, &source_size_);
  }
  *data = source_data_;
  *size = source_size_;
}

void bucket_gather_t::materialise()
{
  if(heap_)
    return;
  uint8_t const* data = nullptr;
  uint64_t size = 0;
  read_source(&data, &size);
  std::unique_ptr<bucket_heap_t> heap(new bucket_heap_t(nullptr, joined_size_));
  uint8_t* at = heap->data_;
  for(std::size_t i = 0; i != count_; ++i)
  {
    gather_piece_t const& piece = pieces_.get()[i];
    // Subtracting after the first test avoids a sum that could wrap. With a source of 100 bytes, a
    // piece at 90 of size 20 fails, since 20 > 10. Throwing here leaves heap_ unset and the source
    // in place.
    if(piece.offset_ > size || piece.size_ > size - piece.offset_)
      throw exception(TROV_500, "bucket_gather: a piece lies beyond its source");
    if(piece.size_ != 0)
      std::memcpy(at, data + piece.offset_, static_cast<std::size_t>(piece.size_));
    at += piece.size_;
  }
  heap_ = std::move(heap);
  // Only now may the source go: data pointed into its bytes during the copying.
  delete source_;
  source_ = nullptr;
  source_data_ = nullptr;
  source_size_ = 0;
}

void bucket_gather_t::read(bucket_t* bucket, uint8_t const** data, uint64_t* size)
{
  materialise();
  heap_->read(bucket, data, size);
}

void bucket_gather_t::write(bucket_t* bucket, uint8_t** data, uint64_t* capacity)
{
  if(!heap_)
    throw exception(TROV_400, "bucket_gather_write: not implemented");
  heap_->write(bucket, data, capacity);
}

bucket_base_t* bucket_gather_t::clone() const
{
  if(heap_)
    return heap_->clone();
  // The copy gets its own source link but shares the piece table. The link starts without a base
  // so that it can be deleted if cloning the base throws.
  bucket_t* const source = new bucket_t(source_->offset_, source_->size_, nullptr);
  try
  {
    source->set_bucket_base(source_->bucket_base()->clone());
    return new bucket_gather_t(source, pieces_, count_);
  }
  catch(...)
  {
    delete source;
    throw;
  }
}

void bucket_gather_t::split(bucket_t* bucket, uint64_t size)
{
  // Offsets of the two halves count in the joined bytes, so the block must exist before the link
  // is cut.
  materialise();
  bucket_base_t::split(bucket, size);
}

bucket_t* create_gather_link(bucket_t* source, std::shared_ptr<gather_piece_t const> pieces,
                             std::size_t count)
{
  std::unique_ptr<bucket_t> owned(source);
  std::unique_ptr<bucket_gather_t> gather(new bucket_gather_t(owned.get(), std::move(pieces), count));
  // The constructor has succeeded and gather owns the source now; releasing earlier would leak it
  // on a throw, later would delete it twice.
  owned.release();
  bucket_t* const link = new bucket_t(0, gather->joined_size(), gather.get());
  gather.release();
  return link;
}

} // namespace trov
