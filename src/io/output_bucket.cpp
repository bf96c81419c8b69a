/*
 * Keeps links in circular chains and passes their reads, writes and splits on to the counted
 * implementation behind them. A factory hands the first reference to its new link, a slice adds
 * one, and the link's destructor gives it back. The memory of dropped links is recycled through a
 * list per thread. For bytes that still lie unread in a local file, get_file_range finds their
 * place and open_file_range_source reopens that file. The C functions at the end wrap the same
 * operations and turn exceptions into result codes or null.
 */
#include "io/output_bucket.h"

#include "core/mp4_platform.h"
#include "io/mp4_handler_io_file.h"

#include <cerrno>
#include <exception>
#include <new>

#include <fcntl.h>
#include <unistd.h>

xfrm_func_t::~xfrm_func_t() = default;

bucket_stream_reader_t::~bucket_stream_reader_t() = default;

bucket_t::bucket_t()
  : prev_(this), next_(this), offset_(0), size_(0), data_(nullptr)
{
}

bucket_t::bucket_t(uint64_t offset, uint64_t size, trov::bucket_base_t* data)
  : prev_(this), next_(this), offset_(offset), size_(size), data_(data)
{
}

bucket_t::~bucket_t()
{
  if(data_ != nullptr)
    data_->release();
  // Destroying a head does not free the links after it; they stay chained to one another.
  remove();
}

bucket_t* bucket_t::heap_create(void const* source, uint64_t size)
{
  // The smart pointer owns the implementation until the link exists, so nothing leaks if creating
  // the link throws. The other factories follow the same order.
  std::unique_ptr<trov::bucket_heap_t> heap(
    new trov::bucket_heap_t(source, size));
  bucket_t* bucket = new bucket_t(0, size, heap.get());
  heap.release();
  return bucket;
}

bucket_t* bucket_t::file_create(trov_handler_io_t* handler, uint64_t offset,
                                uint64_t size)
{
  std::unique_ptr<trov::bucket_file_t> file(
    new trov::bucket_file_t(handler, offset, size));
  // The link's offset counts from the start of the range, not of the resource: link offset 100
  // over a range at 1000 is byte 1100.
  bucket_t* bucket = new bucket_t(0, size, file.get());
  file.release();
  return bucket;
}

bucket_t* bucket_t::stream_create(
  std::unique_ptr<bucket_stream_reader_t> reader)
{
  std::unique_ptr<trov::bucket_stream_t> stream(
    new trov::bucket_stream_t(std::move(reader)));
  bucket_t* bucket = new bucket_t(0, UINT64_MAX, stream.get());
  stream.release();
  return bucket;
}

bucket_t* bucket_t::xfrm_create(uint64_t offset, uint64_t size,
                                std::shared_ptr<xfrm_func_t> xfrm_func)
{
  TROV_ASSERT(xfrm_func.get() != nullptr);
  std::unique_ptr<trov::bucket_xfrm_t> xfrm(
    new trov::bucket_xfrm_t(std::move(xfrm_func)));
  bucket_t* bucket = new bucket_t(offset, size, xfrm.get());
  xfrm.release();
  return bucket;
}

bucket_t* bucket_t::slice_create(uint64_t offset, uint64_t size) const
{
  // The offset counts from the start of the implementation, not of this link: the third byte of a
  // link at offset 50 is at 52. The reference is added after the allocation, so a throw leaves the
  // count right.
  bucket_t* bucket = new bucket_t(offset, size, data_);
  if(data_ != nullptr)
    data_->add_ref();
  return bucket;
}

void bucket_t::read(uint8_t const** data, uint64_t* size)
{
  *data = nullptr;
  *size = 0;
  trov::bucket_base_t* bucket_base = data_;
  TROV_ASSERT(bucket_base);
  // The link itself is passed along because a read may change it, as when a stream link becomes a
  // heap link.
  bucket_base->read(this, data, size);
}

void bucket_t::write(uint8_t** data, uint64_t* capacity)
{
  TROV_ASSERT(data_ != nullptr);
  data_->write(this, data, capacity);
}

void bucket_t::split(uint64_t size)
{
  TROV_ASSERT(data_ != nullptr);
  uint64_t const bucket_size = size_;
  // A link of unknown size, such as a fresh stream link, cannot be split.
  TROV_ASSERT(bucket_size != UINT64_MAX);
  TROV_ASSERT(size <= bucket_size);
  data_->split(this, size);
}

uint64_t bucket_t::establish_size()
{
  if(size_ != UINT64_MAX)
    return size_;
  uint8_t const* data;
  uint64_t result;
  // For a stream link this is the size of the next chunk, at most 65536, and not the length of the
  // stream.
  read(&data, &result);
  TROV_ASSERT(result != UINT64_MAX);
  return result;
}

uint32_t bucket_t::kind() const
{
  return data_ != nullptr ? data_->kind() : 0;
}

void bucket_t::remove()
{
  // On a link that points to itself these steps change nothing, so removing twice is harmless.
  prev_->next_ = next_;
  next_->prev_ = prev_;
  prev_ = this;
  next_ = this;
}

void bucket_t::link_before(bucket_t* position)
{
  // Must come before position->prev_ is read: if the link already stood there, it would end up
  // pointing to itself.
  remove();
  prev_ = position->prev_;
  next_ = position;
  position->prev_->next_ = this;
  position->prev_ = this;
}

void bucket_t::link_after(bucket_t* position)
{
  link_before(position->next_);
}

void bucket_t::set_bucket_base(trov::bucket_base_t* data)
{
  // The link is switched over before the release, which may delete the old implementation.
  trov::bucket_base_t* old = data_;
  data_ = data;
  if(old != nullptr)
    old->release();
}

namespace {

// The links a thread dropped, kept for the next ones it makes. Trivially
// destructible, so that a link dropped while the thread's other objects go
// away still finds it; `closed_` then sends it to the allocator.
struct free_links_t
{
  // Each free block holds the pointer to the next one in its own first bytes, so the list needs no
  // extra memory.
  void* first_;
  std::size_t count_;
  bool closed_;
};

// Enough for the links of a few answers made afresh at once.
constexpr std::size_t max_free_links = 4096;

// A link dropped on another thread than the one that made it joins the dropping thread's list;
// that works because the blocks all come from the global operator new.
thread_local free_links_t free_links{ nullptr, 0, false };

// Gives the thread's free links back to the allocator when it ends.
struct free_links_drain_t
{
  // The value is never read. Writing it makes the thread construct the object, and so run its
  // destructor at the end.
  bool registered_ = false;
  ~free_links_drain_t()
  {
    free_links.closed_ = true;
    while(free_links.first_ != nullptr)
    {
      void* const link = free_links.first_;
      free_links.first_ = *static_cast<void**>(link);
      ::operator delete(link);
    }
    free_links.count_ = 0;
  }
};

thread_local free_links_drain_t free_links_drain;

} // namespace

void* bucket_t::operator new(std::size_t size)
{
  free_links_t& links = free_links;
  // Only blocks of exactly this size are on the list; other sizes, and an empty list, go to the
  // global allocator.
  if(size == sizeof(bucket_t) && links.first_ != nullptr)
  {
    void* const link = links.first_;
    links.first_ = *static_cast<void**>(link);
    --links.count_;
    return link;
  }
  return ::operator new(size);
}

void bucket_t::operator delete(void* link, std::size_t size) noexcept
{
  if(link == nullptr)
    return;
  free_links_t& links = free_links;
  if(size != sizeof(bucket_t) || links.closed_ || links.count_ == max_free_links)
  {
    ::operator delete(link);
    return;
  }
  // The drain must exist before the first link is kept for it to give
  // back; the list is empty then, so only an empty list need make sure.
  if(links.first_ == nullptr)
    free_links_drain.registered_ = true;
  *static_cast<void**>(link) = links.first_;
  links.first_ = link;
  ++links.count_;
}

void bucket_t::move_list_to_tail(bucket_t* source_head, bucket_t* end,
                                 bucket_t* destination_head)
{
  // With source A, B, C, end at C and destination X, the source keeps C and the destination
  // becomes X, A, B. The cost does not depend on the number of links. Without the early return, an
  // empty selection would splice the source head into the destination.
  bucket_t* first = source_head->next_;
  if(first == end)
    return;
  // Taken before end->prev_ is overwritten below, as it is the only way to the last moved link.
  bucket_t* last = end->prev_;

  source_head->next_ = end;
  end->prev_ = source_head;

  bucket_t* tail = destination_head->prev_;
  tail->next_ = first;
  first->prev_ = tail;
  last->next_ = destination_head;
  destination_head->prev_ = last;
}

namespace trov {

bool get_file_range(bucket_t const& link, file_range_t& range)
{
  if(link.kind() != bucket_kind_file)
    return false;
  // Every link of the file kind is a bucket_file_t (bucket_file_t::kind).
  auto const* file = static_cast<bucket_file_t const*>(link.bucket_base());
  // After the first read the bytes come from the fetched buffer, so the file is no longer their
  // source.
  if(!file->is_unread() || file->handler_io_ == nullptr)
    return false;
  file_handler_base_t const* const handler = file->handler_io_->as_file_handler();
  if(handler == nullptr || handler->mode() != io_mode_read)
    return false;
  file_t const* stored = handler->stored_file();
  if(stored == nullptr || !stored->is_read_only())
    return false;

  // Only bytes that were there when the handler opened the file: reading
  // past them fails through the link, and so it must here.
  uint64_t const stored_size = stored->size();
  uint64_t const size = link.size();
  // Comparing by subtraction avoids overflow. With 1000 bytes stored and a range at 400, link
  // offsets up to 600 pass; at link offset 100 the bytes start at 500, and a size of 500 passes
  // while 501 fails.
  if(size == 0 || file->offset_ > stored_size ||
     link.offset() > stored_size - file->offset_)
    return false;
  uint64_t const offset = file->offset_ + link.offset();
  if(size > stored_size - offset)
    return false;

  range.handler_ = handler;
  range.path_ = stored->path().c_str();
  range.offset_ = offset;
  range.size_ = size;
  return true;
}

int open_file_range_source(file_range_t const& range)
{
  file_handler_base_t const* const handler = range.handler_->as_file_handler();
  TROV_ASSERT(handler != nullptr && handler->stored_file() != nullptr);
  return open_file_version(range.path_, handler->stored_file()->get_version());
}

int open_file_version(char const* path, std::string const& version)
{
  if(version.empty())
    return -1;

  // Non-blocking only for the open itself, as the handler opened it, so
  // that a FIFO put in the file's place cannot hang it.
  int fd;
  do
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while(fd < 0 && errno == EINTR);
  if(fd < 0)
    return -1;
  int const flags = ::fcntl(fd, F_GETFL);
  // The version is read from the descriptor, not the path, so the file checked is the one returned
  // even if the path is replaced meanwhile.
  if(get_file_version(fd) != version || flags < 0 ||
     ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
  {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace trov

extern "C" {

bucket_t* bucket_next(bucket_t* bucket)
{
  return bucket->next();
}

uint64_t bucket_size(bucket_t const* bucket)
{
  return bucket->size();
}

trov_result bucket_read(bucket_t* bucket, uint8_t const** data,
                        uint64_t* size)
{
  try
  {
    bucket->read(data, size);
    return TROV_OK;
  }
  catch(trov::exception const& e)
  {
    return e.get_result();
  }
  catch(std::exception const&)
  {
    return TROV_500;
  }
}

void bucket_remove(bucket_t* bucket)
{
  // The link is not destroyed, so the caller still has to pass it to bucket_free.
  bucket->remove();
}

void bucket_free(bucket_t* bucket)
{
  // The destructor unlinks, so no bucket_remove is needed first, but a loop over a chain must
  // fetch bucket_next before this call.
  delete bucket;
}

bucket_t* bucket_heap_create(void const* data, uint64_t size)
{
  try
  {
    return bucket_t::heap_create(data, size);
  }
  catch(std::exception const&)
  {
    return nullptr;
  }
}

} // extern "C"
