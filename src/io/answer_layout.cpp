#include "io/answer_layout.h"

#include "core/mp4_exception.h"
#include "core/mp4_platform.h"
#include "core/mp4_process_context.h"
#include "io/mp4_handler_io_file.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/uio.h>
#include <unistd.h>

namespace trov {

namespace {

struct layout_file_t
{
  trov_handler_io_t const* handler_; // only while the layout is made
  std::string path_;
  std::string version_;
};

// `kept_` bytes of the kept ones, then `size_` bytes of file `file_` from
// `offset_` (none for the last piece, which may hold kept bytes only), at
// `at_` in the answer.
struct layout_piece_t
{
  uint64_t kept_;
  std::size_t file_;
  uint64_t offset_;
  uint64_t size_;
  uint64_t at_;
};

// Pieces [first_, first_ + count_) of the read order, which follow each
// other in one file: read by one call.
struct layout_read_t
{
  std::size_t first_;
  std::size_t count_;
};

// The most pieces one read fills (Linux's IOV_MAX).
constexpr std::size_t max_read_pieces = 1024;

// Reads exactly [offset, offset + size) of `fd`; false when the file holds
// fewer bytes or cannot be read.
bool read_exactly(int fd, uint8_t* out, uint64_t offset, uint64_t size)
{
  while(size != 0)
  {
    ssize_t const n = ::pread(fd, out, static_cast<std::size_t>(size),
                              static_cast<off_t>(offset));
    if(n < 0 && errno == EINTR)
      continue;
    if(n <= 0)
      return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// Reads `count` pieces that follow each other in the file into their places
// in `out`; false when the file holds fewer bytes or cannot be read.
bool read_together(int fd, uint8_t* out, layout_piece_t const* const* pieces,
                   std::size_t count)
{
  iovec parts[max_read_pieces];
  uint64_t total = 0;
  for(std::size_t i = 0; i != count; ++i)
  {
    parts[i].iov_base = out + pieces[i]->at_;
    parts[i].iov_len = static_cast<std::size_t>(pieces[i]->size_);
    total += pieces[i]->size_;
  }
  ssize_t const n = ::preadv(fd, parts, static_cast<int>(count),
                             static_cast<off_t>(pieces[0]->offset_));
  if(n >= 0 && static_cast<uint64_t>(n) == total)
    return true;
  if(n < 0 && errno != EINTR)
    return false;
  // Cut short: the rest piece by piece.
  uint64_t done = n < 0 ? 0 : static_cast<uint64_t>(n);
  for(std::size_t i = 0; i != count; ++i)
  {
    layout_piece_t const& piece = *pieces[i];
    if(done >= piece.size_)
    {
      done -= piece.size_;
      continue;
    }
    if(!read_exactly(fd, out + piece.at_ + done, piece.offset_ + done, piece.size_ - done))
      return false;
    done = 0;
  }
  return true;
}

// The descriptors of the layout's files, each still the version kept;
// closed when done.
class opened_files_t
{
public:
  opened_files_t() = default;
  opened_files_t(opened_files_t const&) = delete;
  opened_files_t& operator=(opened_files_t const&) = delete;

  ~opened_files_t()
  {
    for(int const fd : fds_)
      if(fd >= 0)
        ::close(fd);
  }

  bool open(std::vector<layout_file_t> const& files)
  {
    for(layout_file_t const& file : files)
    {
      fds_.push_back(open_file_version(file.path_.c_str(), file.version_));
      if(fds_.back() < 0)
        return false;
    }
    return true;
  }

  int operator[](std::size_t i) const { return fds_[i]; }

private:
  std::vector<int> fds_;
};

class answer_layout_t final : public segment_plan_i
{
public:
  answer_layout_t() = default;
  // The read order points into the pieces.
  answer_layout_t(answer_layout_t const&) = delete;
  answer_layout_t& operator=(answer_layout_t const&) = delete;

  // Adds `link` to the layout; false when it cannot be kept.
  bool add(bucket_t& link, uint64_t max_kept_bytes)
  {
    uint64_t const size = link.size();
    if(size == UINT64_MAX || size > max_answer_layout_size - size_)
      return false;
    size_ += size;
    file_range_t range;
    if(get_file_range(link, range))
    {
      std::size_t const file = file_of(range);
      if(file == files_.size())
        return false;
      pieces_.push_back(layout_piece_t{ pending_kept_, file, range.offset_, range.size_,
                                        size_ - range.size_ });
      pending_kept_ = 0;
      return true;
    }
    if(size > max_kept_bytes - kept_.size())
      return false;
    uint8_t const* data = nullptr;
    uint64_t available = 0;
    link.read(&data, &available);
    if(available != size)
      return false;
    kept_.insert(kept_.end(), data, data + size);
    pending_kept_ += size;
    return true;
  }

  // Ends the layout: the kept bytes after the last file range, and the
  // file ranges in the order of the files, those that follow each other
  // read together.
  void close()
  {
    if(pending_kept_ != 0)
      pieces_.push_back(layout_piece_t{ pending_kept_, 0, 0, 0, size_ });
    pending_kept_ = 0;
    kept_.shrink_to_fit();
    pieces_.shrink_to_fit();
    for(layout_file_t& file : files_)
      file.handler_ = nullptr;
    plan_reads();
  }

  uint64_t size() const { return size_; }

  bool write(mp4_process_context_t& context) const override
  {
    opened_files_t fds;
    if(!fds.open(files_))
      return false;
    bucket_t* const block = bucket_t::heap_create(nullptr, size_);
    uint8_t* out = nullptr;
    block->write(&out, nullptr);
    uint8_t const* kept = kept_.data();
    for(layout_piece_t const& piece : pieces_)
    {
      if(piece.kept_ != 0)
        std::memcpy(out + piece.at_ - piece.kept_, kept, static_cast<std::size_t>(piece.kept_));
      kept += piece.kept_;
    }
    for(layout_read_t const& read : reads_)
    {
      layout_piece_t const* const* const first = read_order_.data() + read.first_;
      if(!read_together(fds[(*first)->file_], out, first, read.count_))
      {
        delete block;
        return false;
      }
    }
    buckets_insert_tail(context.buckets_, block);
    return true;
  }

  std::size_t memory_size() const override
  {
    std::size_t size = sizeof(*this) + kept_.capacity() +
                       pieces_.capacity() * sizeof(layout_piece_t) +
                       read_order_.capacity() * sizeof(layout_piece_t const*) +
                       reads_.capacity() * sizeof(layout_read_t);
    for(layout_file_t const& file : files_)
      size += sizeof file + file.path_.capacity() + file.version_.capacity();
    return size;
  }

private:
  // The index of the range's file; files_.size() when its version cannot
  // be told.
  std::size_t file_of(file_range_t const& range)
  {
    for(std::size_t i = 0; i != files_.size(); ++i)
      if(files_[i].handler_ == range.handler_)
        return i;
    std::string version = range.handler_->as_file_handler()->stored_file()->get_version();
    if(version.empty())
      return files_.size();
    files_.push_back(layout_file_t{ range.handler_, range.path_, std::move(version) });
    return files_.size() - 1;
  }

  void plan_reads()
  {
    for(layout_piece_t const& piece : pieces_)
      if(piece.size_ != 0)
        read_order_.push_back(&piece);
    std::sort(read_order_.begin(), read_order_.end(),
              [](layout_piece_t const* a, layout_piece_t const* b) {
                return a->file_ != b->file_ ? a->file_ < b->file_ : a->offset_ < b->offset_;
              });
    for(std::size_t i = 0; i != read_order_.size(); ++i)
    {
      if(!reads_.empty())
      {
        layout_read_t& last = reads_.back();
        layout_piece_t const& before = *read_order_[i - 1];
        layout_piece_t const& piece = *read_order_[i];
        if(last.count_ != max_read_pieces && piece.file_ == before.file_ &&
           piece.offset_ == before.offset_ + before.size_)
        {
          ++last.count_;
          continue;
        }
      }
      reads_.push_back(layout_read_t{ i, 1 });
    }
  }

  std::vector<uint8_t> kept_;
  std::vector<layout_piece_t> pieces_;
  // The pieces that hold file bytes, in the order of the files.
  std::vector<layout_piece_t const*> read_order_;
  std::vector<layout_read_t> reads_;
  std::vector<layout_file_t> files_;
  uint64_t pending_kept_ = 0;
  uint64_t size_ = 0;
};

} // namespace

std::shared_ptr<segment_plan_i const> create_answer_layout(buckets_t* buckets,
                                                           uint64_t max_kept_bytes)
{
  auto layout = std::make_shared<answer_layout_t>();
  bucket_t* const head = buckets->head_;
  for(bucket_t* link = head->next(); link != head; link = link->next())
    if(!layout->add(*link, max_kept_bytes))
      return nullptr;
  layout->close();
  if(layout->size() == 0)
    return nullptr;
  return layout;
}

} // namespace trov
