// The implementation kinds behind bucket links.

#include "io/output_bucket.h"

#include <cstring>
#include <new>
#include <string_view>

namespace trov {

namespace {

constexpr std::align_val_t heap_alignment{ 16 };

} // namespace

// ---------------------------------------------------------------------------
// Base

bucket_base_t::bucket_base_t() : refcount_(1)
{
}

bucket_base_t::~bucket_base_t() = default;

void bucket_base_t::release()
{
  if(--refcount_ == 0)
    delete this;
}

void bucket_base_t::split(bucket_t* bucket, uint64_t size)
{
  if(size > bucket->size_)
    return;
  bucket_t* rest =
    bucket->slice_create(bucket->offset_ + size, bucket->size_ - size);
  rest->link_after(bucket);
  bucket->size_ = size;
}

// ---------------------------------------------------------------------------
// HEAP

bucket_heap_t::bucket_heap_t(void const* source, uint64_t size)
  : size_(size),
    data_(static_cast<uint8_t*>(
      ::operator new(static_cast<std::size_t>(size), heap_alignment)))
{
  if(source != nullptr && size != 0)
    std::memcpy(data_, source, static_cast<std::size_t>(size));
}

bucket_heap_t::~bucket_heap_t()
{
  ::operator delete(data_, heap_alignment);
}

uint32_t bucket_heap_t::kind() const
{
  return bucket_kind_heap;
}

void bucket_heap_t::read(bucket_t* bucket, uint8_t const** data,
                         uint64_t* size)
{
  // A link never reads past its block, whatever offset it was given.
  TROV_ASSERT(bucket->offset_ <= size_ &&
              bucket->size_ <= size_ - bucket->offset_);
  *data = data_ + bucket->offset_;
  *size = bucket->size_;
}

void bucket_heap_t::write(bucket_t* /*bucket*/, uint8_t** data,
                          uint64_t* capacity)
{
  *data = data_;
  if(capacity != nullptr)
    *capacity = size_;
}

bucket_base_t* bucket_heap_t::clone() const
{
  return new bucket_heap_t(data_, size_);
}

// ---------------------------------------------------------------------------
// IOBF

bucket_iobf_t::bucket_iobf_t(io_buf_ptr io_buf) : io_buf_(std::move(io_buf))
{
}

uint32_t bucket_iobf_t::kind() const
{
  return bucket_kind_iobf;
}

void bucket_iobf_t::read(bucket_t* bucket, uint8_t const** data,
                         uint64_t* size)
{
  // The handler may deliver less than was asked for (a resource shorter
  // than the range): never hand out bytes beyond its buffer.
  TROV_ASSERT(bucket->offset_ <= io_buf_->size_ &&
              bucket->size_ <= io_buf_->size_ - bucket->offset_);
  *data = io_buf_->data() + bucket->offset_;
  *size = bucket->size_;
}

void bucket_iobf_t::write(bucket_t* /*bucket*/, uint8_t** /*data*/,
                          uint64_t* /*capacity*/)
{
  throw exception(TROV_400, "bucket_iobf_write: not implemented");
}

bucket_base_t* bucket_iobf_t::clone() const
{
  return new bucket_iobf_t(io_buf_);
}

// ---------------------------------------------------------------------------
// FILE, HTTP, STRM over a standard stream

namespace {

// A link is made for each stored run of samples an answer reads: the
// scheme is compared in place rather than through the string's out-of-line
// compare.
bool scheme_is(url_t const& url, std::string_view scheme)
{
  return std::string_view(url.scheme_) == scheme;
}

uint32_t file_kind_of(trov_handler_io_t const* handler_io)
{
  TROV_ASSERT(handler_io != nullptr);
  url_t const& url = handler_io->url();
  if(url.scheme_.empty() || scheme_is(url, "file"))
    return bucket_kind_file;
  if(scheme_is(url, "stdin") || scheme_is(url, "stdout"))
    return bucket_kind_strm;
  if(scheme_is(url, "http") || scheme_is(url, "https"))
    return bucket_kind_http;
  return bucket_kind_file;
}

} // namespace

bucket_file_t::bucket_file_t(trov_handler_io_t* handler_io, uint64_t offset,
                             uint64_t size)
  : handler_io_(handler_io),
    offset_(offset),
    size_(size),
    kind_(file_kind_of(handler_io))
{
}

uint32_t bucket_file_t::kind() const
{
  return iobf_ ? iobf_->kind() : kind_;
}

void bucket_file_t::read(bucket_t* bucket, uint8_t const** data,
                         uint64_t* size)
{
  if(!iobf_)
  {
    // An empty link selects nothing: there is nothing to fetch, and a
    // range of no byte is not a valid request for the handler.
    if(bucket->size_ == 0)
      return;

    if(bucket_iobf_t* const held = held_range_holding(*bucket))
    {
      // The handler already holds the bytes: the link becomes a view of
      // them. This may release the last reference to this object and
      // delete it.
      bucket->offset_ = offset_ + bucket->offset_ - held->io_buf_->offset_;
      held->add_ref();
      bucket->set_bucket_base(held);
      held->read(bucket, data, size);
      return;
    }

    if(unique())
    {
      // Only this link needs bytes: fetch just its range.
      offset_ += bucket->offset_;
      bucket->offset_ = 0;
      size_ = bucket->size_;
    }
    else
    {
      TROV_ASSERT(bucket->size_ != UINT64_MAX);
    }

    io_buf_ptr io_buf = handler_io_->get_io_buf(offset_, size_);
    std::unique_ptr<bucket_iobf_t> iobf(new bucket_iobf_t(std::move(io_buf)));
    if(bucket->size_ == UINT64_MAX)
      bucket->size_ = iobf->io_buf_->size_ - bucket->offset_;
    iobf_ = std::move(iobf);
    hold_fetched_range(bucket->size_);
  }
  iobf_->read(bucket, data, size);
}

bucket_iobf_t* bucket_file_t::held_range_holding(bucket_t const& bucket) const
{
  bucket_iobf_t* const held = handler_io_->held_range();
  if(held == nullptr || bucket.size_ == UINT64_MAX || offset_ > UINT64_MAX - bucket.offset_)
    return nullptr;
  uint64_t const position = offset_ + bucket.offset_;
  io_buf const& view = *held->io_buf_;
  if(position < view.offset_)
    return nullptr;
  uint64_t const within = position - view.offset_;
  return within <= view.size_ && bucket.size_ <= view.size_ - within ? held : nullptr;
}

void bucket_file_t::hold_fetched_range(uint64_t link_size)
{
  // Only a resource that is not written to keeps its bytes as fetched; a
  // range counted from an end not yet known has no place to look it up by.
  if(handler_io_->mode() != io_mode_read)
    return;
  io_cached_range_ptr const& range = iobf_->io_buf_->range_;
  if(range->offset_ == io_range_t::OFFSET_END || range->size_ <= link_size)
    return;
  bucket_iobf_t const* const held = handler_io_->held_range();
  if(held != nullptr &&
     (held->io_buf_->range_ == range || held->io_buf_->size_ > range->size_))
    return;
  handler_io_->hold_range(
    new bucket_iobf_t(std::make_shared<io_buf>(range, range->offset_, range->size_)));
}

void bucket_file_t::write(bucket_t* bucket, uint8_t** data,
                          uint64_t* capacity)
{
  if(!iobf_)
    throw exception(TROV_400, "bucket_file_write: not implemented");
  iobf_->write(bucket, data, capacity);
}

bucket_base_t* bucket_file_t::clone() const
{
  if(iobf_)
    return iobf_->clone();
  return new bucket_file_t(handler_io_, offset_, size_);
}

// ---------------------------------------------------------------------------
// STRM over a pull reader

bucket_stream_t::bucket_stream_t(std::unique_ptr<bucket_stream_reader_t> reader)
{
  TROV_ASSERT(reader);
  reader_ = std::move(reader);
  buffer_.reset(new uint8_t[bucket_stream_buffer_size]);
}

bucket_stream_t::~bucket_stream_t() = default;

uint32_t bucket_stream_t::kind() const
{
  return bucket_kind_strm;
}

void bucket_stream_t::read(bucket_t* bucket, uint8_t const** data,
                           uint64_t* size)
{
  TROV_ASSERT(this->unique());

  uint32_t const n = reader_->read(buffer_.get(), bucket_stream_buffer_size);
  TROV_ASSERT(n <= bucket_stream_buffer_size);

  std::unique_ptr<bucket_heap_t> heap(new bucket_heap_t(buffer_.get(), n));
  std::unique_ptr<bucket_t> rest;
  if(n != 0)
    rest.reset(bucket->slice_create(bucket->offset_, bucket->size_));

  // Nothing below throws. The link becomes the chunk just read; the new
  // link behind it stands for the rest of the stream. When the stream has
  // ended this releases the last reference and deletes this object.
  if(rest)
    rest.release()->link_after(bucket);
  bucket->offset_ = 0;
  bucket->size_ = n;
  bucket->set_bucket_base(heap.release());

  bucket->data_->read(bucket, data, size);
}

void bucket_stream_t::write(bucket_t* /*bucket*/, uint8_t** /*data*/,
                            uint64_t* /*capacity*/)
{
  throw exception(TROV_400, "bucket_stream_t::write(): not implemented");
}

bucket_base_t* bucket_stream_t::clone() const
{
  throw exception(TROV_400, "bucket_stream_t_t::clone(): not implemented");
}

// ---------------------------------------------------------------------------
// XFRM

bucket_xfrm_t::bucket_xfrm_t(std::shared_ptr<xfrm_func_t> xfrm_func)
  : xfrm_func_(std::move(xfrm_func))
{
}

uint32_t bucket_xfrm_t::kind() const
{
  return heap_ ? bucket_kind_heap : bucket_kind_xfrm;
}

void bucket_xfrm_t::materialise()
{
  if(heap_)
    return;
  uint64_t const size = xfrm_func_->size();
  std::unique_ptr<bucket_heap_t> heap(new bucket_heap_t(nullptr, size));
  trov_result const rc = xfrm_func_->read(heap->data_);
  if(rc != TROV_OK)
    throw exception(rc);
  heap_ = std::move(heap);
  xfrm_func_.reset();
}

void bucket_xfrm_t::read(bucket_t* bucket, uint8_t const** data,
                         uint64_t* size)
{
  materialise();
  heap_->read(bucket, data, size);
}

void bucket_xfrm_t::write(bucket_t* bucket, uint8_t** data,
                          uint64_t* capacity)
{
  if(!heap_)
    throw exception(TROV_400, "bucket_xfrm_write: not implemented");
  heap_->write(bucket, data, capacity);
}

bucket_base_t* bucket_xfrm_t::clone() const
{
  if(heap_)
    return heap_->clone();
  return new bucket_xfrm_t(xfrm_func_);
}

void bucket_xfrm_t::split(bucket_t* bucket, uint64_t size)
{
  materialise();
  bucket_base_t::split(bucket, size);
}

} // namespace trov
