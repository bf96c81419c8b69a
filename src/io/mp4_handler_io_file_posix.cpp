#include "io/mp4_handler_io_file.h"

#include "core/mp4_util.h"

#include <memory>
#include <string>

namespace {

// The two devices that are never opened: writing to them discards, and
// there is nothing to read.
bool is_null_device(std::string const& path)
{
  return path == "/dev/null" || path == "/dev/zero";
}

// An owned copy of a range of the file. Only a buffer the caller is to fill
// starts as zeros: one to be read is filled whole by the read or dropped, so
// clearing it first would only cost a pass over every byte served.
class io_cached_range_file : public trov::io_cached_range
{
public:
  io_cached_range_file(uint64_t offset, uint32_t size, bool zeroed)
    : io_cached_range(offset, size),
      bytes_(zeroed ? new uint8_t[size]() : new uint8_t[size])
  {
  }

  uint8_t* data() override { return bytes_.get(); }

private:
  std::unique_ptr<uint8_t[]> bytes_;
};

class file_handler_t : public trov::file_handler_base_t
{
public:
  file_handler_t(mp4_process_context_t* context, trov::url_t const& url,
                 uint32_t flags)
    : file_handler_base_t(context, url, flags),
      path_(trov::create_path_from_url(url)),
      null_device_(is_null_device(path_))
  {
    if(null_device_)
    {
      size_ = 0;
      return;
    }
    trov::open_handler_file(file_, path_, flags);
    size_ = file_.size();
  }

  ~file_handler_t() override
  {
    if(!null_device_)
      file_.close();
  }

  trov::file_t const* stored_file() const override
  {
    return null_device_ ? nullptr : &file_;
  }

  trov_result stat(char const* name, std::string& value) override
  {
    trov_result const result =
      null_device_ ? TROV_NOP : trov::stat_handler_file(file_, name, value);
    return result == TROV_NOP ? trov_handler_io_t::stat(name, value) : result;
  }

  void flush(trov::io_buf_ptr& buf) override
  {
    // On failure the exception leaves the buffer with the caller.
    if(!null_device_)
      file_.write(buf->data(), buf->offset_, buf->size_);
    buf.reset();
  }

  // The caller's bytes go to the file as they lie: no zeroed buffer, no copy.
  void write(uint64_t offset, uint8_t const* data, uint32_t size) override
  {
    if(size == 0)
      return;
    if(!null_device_)
      file_.write(data, offset, size);
    ++total_writes_;
    total_written_ += size;
  }

  void sync() override
  {
    if(!null_device_)
      file_.sync_data();
  }

  void start_sync(uint64_t offset, uint64_t size) override
  {
    if(!null_device_)
      file_.start_write_back(offset, size);
  }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) override
  {
    // A write-only buffer starts as zeros for the caller to fill; a null
    // device was never opened and has nothing to read, so it reads as
    // zeros too.
    bool const to_read = !is_write_only() && !null_device_;
    return trov::make_each_cached_range(
      io_ranges, [this, to_read](trov::io_range_t const& io_range) -> trov::io_cached_range_ptr {
        auto range = std::make_shared<io_cached_range_file>(
          io_range.offset, io_range.size, !to_read);
        if(to_read)
          read_range(*range, io_range);
        return range;
      });
  }

private:
  void read_range(io_cached_range_file& range, trov::io_range_t const& io_range)
  {
    uint32_t const n = file_.read(range.data(), io_range.offset, io_range.size);
    if(n != io_range.size)
      throw trov::exception(
        TROV_IO_READ_ERROR,
        "Error reading from file " + path_ +
          " offset=" + trov::to_decimal_u64(io_range.offset) +
          " size=" + trov::to_decimal_u32(io_range.size) +
          " read=" + trov::to_decimal_u32(n));
  }

private:
  std::string path_;
  bool null_device_;
  trov::file_t file_;
};

} // namespace

std::unique_ptr<trov_handler_io_t> create_handler_io_file_posix(
  mp4_process_context_t* context, trov::url_t const& url, uint32_t flags)
{
  return std::make_unique<file_handler_t>(context, url, flags);
}
