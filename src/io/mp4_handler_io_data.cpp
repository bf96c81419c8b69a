#include "io/mp4_handler_io_data.h"

#include "core/mp4_exception.h"
#include "io/corebuf.h"
#include "io/mp4_data_url.h"

#include <memory>
#include <utility>

namespace {

// The whole payload as one cached range; it shares the buffer, so the
// bytes live as long as any range or io_buf over them.
class io_cached_range_data : public trov::io_cached_range
{
public:
  io_cached_range_data(std::shared_ptr<trov::corebuf> payload, uint32_t size)
    : io_cached_range(0, size), payload_(std::move(payload))
  {
  }

  uint8_t* data() override
  {
    // Read-only handler: nothing writes through this pointer.
    return reinterpret_cast<uint8_t*>(const_cast<char*>(payload_->data()));
  }

private:
  std::shared_ptr<trov::corebuf> payload_;
};

// The short form of the data URL (trov::data_url_fingerprint) from the
// payload already decoded.
trov::url_t fingerprint(trov::corebuf const& payload)
{
  uint8_t const* const first = reinterpret_cast<uint8_t const*>(payload.data());
  return trov::data_url_fingerprint(first, first + payload.size());
}

class data_handler_t : public trov_handler_io_t
{
public:
  data_handler_t(mp4_process_context_t* context, uint32_t flags,
                 std::shared_ptr<trov::corebuf> payload)
    : trov_handler_io_t(context, fingerprint(*payload), flags),
      payload_(std::move(payload))
  {
    size_ = payload_->size();
  }

  void flush(trov::io_buf_ptr& /*buf*/) override
  {
    throw trov::exception(TROV_500, "data_handler: flush() not implemented");
  }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) override
  {
    // The base asks with an empty list when everything is cached already;
    // a range then would only count as another read.
    if(io_ranges.empty())
      return {};
    // Whatever was asked for, the one block covers it.
    return { std::make_shared<io_cached_range_data>(
      payload_, static_cast<uint32_t>(payload_->size())) };
  }

private:
  std::shared_ptr<trov::corebuf> payload_;
};

} // namespace

std::unique_ptr<trov_handler_io_t> create_handler_io_data(
  mp4_process_context_t* context, trov::url_t const& url, uint32_t flags)
{
  auto payload = std::make_shared<trov::corebuf>();
  trov::data_url_extract(url, payload.get());
  // A cached range counts its bytes in 32 bits.
  TROV_ASSERT(payload->size() <= UINT32_MAX);

  std::unique_ptr<trov_handler_io_t> handler(
    new data_handler_t(context, flags, std::move(payload)));
  if((flags & trov::io_mode_mask) != trov::io_mode_read)
    throw trov::exception(TROV_400, "data_handler: resource is read only");
  return handler;
}
