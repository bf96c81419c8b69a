#ifndef QUILLON_TESTS_IO_MEMORY_HANDLER_IO_H
#define QUILLON_TESTS_IO_MEMORY_HANDLER_IO_H

// Test doubles of the I/O layer: an in-memory handler that records what it
// is asked to fetch, a processing context that captures its log lines, and
// a matcher-like helper for failures.

#include "support/test_util.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "io/mp4_handler_io.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace trov_test::io {

/// The bytes 0, 1, 2, ... (mod 251) so that any offset is recognisable.
inline std::vector<uint8_t> pattern(std::size_t size, uint8_t seed = 0)
{
  std::vector<uint8_t> bytes(size);
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<uint8_t>((i + seed) % 251);
  return bytes;
}

/// A cached range holding a copy of its bytes.
class memory_range_t : public trov::io_cached_range
{
public:
  memory_range_t(uint64_t offset, std::vector<uint8_t> bytes)
    : trov::io_cached_range(offset, static_cast<uint32_t>(bytes.size())),
      bytes_(std::move(bytes))
  {
  }

  uint8_t* data() override { return bytes_.data(); }

  std::vector<uint8_t> bytes_;
};

/// A resource held in memory. Each cached range copies exactly the
/// requested (resolved) range, so the fetch list shows what was asked.
class memory_handler_t : public trov_handler_io_t
{
public:
  memory_handler_t(mp4_process_context_t* context, std::string const& url,
                   std::vector<uint8_t> bytes, uint32_t flags = 0,
                   bool size_known = true)
    : trov_handler_io_t(context, trov::url_t(url), flags),
      bytes_(std::move(bytes))
  {
    if(size_known)
      size_ = bytes_.size();
  }

  void flush(trov::io_buf_ptr& buf) override
  {
    uint64_t const end = buf->offset_ + buf->size_;
    if(bytes_.size() < end)
      bytes_.resize(end);
    std::memcpy(bytes_.data() + buf->offset_, buf->data(), buf->size_);
    ++flushes_;
    buf.reset();
  }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) override
  {
    ++calls_;
    if(fail_with_ != TROV_OK)
      throw trov::exception(fail_with_, "memory handler: fetch failed");
    if(fail_with_std_)
      throw std::runtime_error("memory handler: std failure");

    // Like a remote handler, learn the size on the first fetch.
    size_ = bytes_.size();

    trov::io_cached_ranges_t result;
    for(auto range : io_ranges)
    {
      fetched_.push_back(range);
      uint64_t offset = range.offset;
      uint64_t size = range.size;
      if(offset == OFFSET_END)
        offset = bytes_.size() - size;
      else if(size == UINT32_MAX)
        size = bytes_.size() - offset;
      std::vector<uint8_t> bytes(size);
      // A write-mode range may lie beyond the current end: zero-filled.
      for(uint64_t i = 0; i != size && offset + i < bytes_.size(); ++i)
        bytes[i] = bytes_[offset + i];
      result.push_back(std::make_shared<memory_range_t>(
        range.offset == OFFSET_END ? OFFSET_END : offset, std::move(bytes)));
    }
    return result;
  }

  std::vector<uint8_t> bytes_;
  /// Every range asked of create_io_cached_ranges, in order.
  std::vector<trov::io_range_t> fetched_;
  /// Number of create_io_cached_ranges calls (also with no range).
  int calls_ = 0;
  int flushes_ = 0;
  /// Makes the next fetches fail with this code.
  trov_result fail_with_ = TROV_OK;
  /// Makes the next fetches fail with a std::runtime_error.
  bool fail_with_std_ = false;
};

/// A processing context whose log lines are collected, at trace level.
class context_t
{
public:
  context_t() { holder_.keep_log_lines(trov::log_level_trace); }

  mp4_process_context_t* get() { return &holder_.context; }

private:
  context_holder_t holder_;

public:
  std::vector<context_holder_t::line_t>& lines_ = holder_.lines;
};

/// Runs `action` and expects a trov::exception with `code` whose text
/// contains every one of `parts`.
inline void expect_failure(std::function<void()> const& action,
                           trov_result code,
                           std::vector<std::string> const& parts)
{
  std::string const text = trov_test::failure_text(action, code);
  for(auto const& part : parts)
    EXPECT_NE(text.find(part), std::string::npos)
      << "'" << part << "' not in: " << text;
}

/// Expects the assertion form with the expression and the function (or
/// short message) in its place.
inline void expect_assertion(std::function<void()> const& action,
                             std::string const& expression,
                             std::string const& where,
                             trov_result code = TROV_500)
{
  trov_test::expect_check(action, code, expression, where);
}

/// Reads every link of a chain in order (a stream link unrolls on the way).
inline std::vector<uint8_t> contents(buckets_t* buckets)
{
  std::vector<uint8_t> all;
  for(bucket_t* b = buckets->head_->next(); b != buckets->head_; b = b->next())
  {
    uint8_t const* data;
    uint64_t size;
    b->read(&data, &size);
    all.insert(all.end(), data, data + size);
  }
  return all;
}

} // namespace trov_test::io

#endif
