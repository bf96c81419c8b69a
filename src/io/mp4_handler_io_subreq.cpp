/*
 * Turns each requested byte range into a call of the context's download callback and wraps the
 * bucket chain it fills as a cached range. The callback's status is mapped to a result code first,
 * then the lengths it left are checked against the bytes that arrived, and a range is built last.
 * The resource size and the modification time are state of the handler that successive downloads
 * update, so stat reports what the latest one left.
 */
#include "io/mp4_handler_io_subreq.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"

#include <string>
#include <utility>

namespace trov {

trov_result subreq_status_to_result(long status)
{
  if(status == 502)
    return TROV_502;
  return http_status_to_result(status);
}

} // namespace trov

namespace {

// A downloaded range: the bucket chain that the download filled, flattened
// into one block on first use.
class io_cached_range_http : public trov::io_cached_range
{
public:
  io_cached_range_http(uint64_t offset, uint32_t size,
                       trov::unique_buckets_ptr body)
    : trov::io_cached_range(offset, size),
      body_(std::move(body)),
      data_(nullptr)
  {
  }

  uint8_t* data() override
  {
    // The pointer is kept so that later calls do not flatten again; body_ stays owned here as long
    // as it may be handed out.
    if(data_ == nullptr)
      data_ = const_cast<uint8_t*>(trov::buckets_flatten(body_.get()));
    return data_;
  }

private:
  trov::unique_buckets_ptr body_;
  uint8_t* data_;
};

class subreq_handler_t : public trov_handler_io_t
{
public:
  subreq_handler_t(mp4_process_context_t* context, trov::url_t const& url,
                   trov::http_headers_t headers, uint32_t flags)
    : trov_handler_io_t(context, url, flags),
      last_modified_(0),
      headers_(std::move(headers))
  {
    TROV_ASSERT(context != nullptr && context->download_callback_ != nullptr);
  }

  trov_result stat(char const* name, std::string& value) override
  {
    // Null is tested first because a std::string must not be built from it; such a name goes on to
    // the base.
    if(name != nullptr && std::string(name) == "last_modified")
    {
      value = trov::to_decimal_u64(last_modified_);
      return TROV_OK;
    }
    return trov_handler_io_t::stat(name, value);
  }

  void flush(trov::io_buf_ptr& /*buf*/) override
  {
    throw trov::exception(TROV_500, "flush: not implemented for subreq");
  }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) override
  {
    trov::io_cached_ranges_t result;
    // Downloads run one after another in the order asked; when one throws, the ranges already
    // fetched are dropped with the result.
    for(auto const& range : io_ranges)
      result.push_back(create_io_cached_range(range.offset, range.size));
    return result;
  }

private:
  trov::io_cached_range_ptr create_io_cached_range(uint64_t offset,
                                                   uint32_t size)
  {
    std::string const url = url_.to_string();
    trov::unique_buckets_ptr body = trov::buckets_create();

    // An open-ended request goes out as size 0. Offset, size and total are passed by address, and
    // everything below works with the values the callback left in them.
    if(size == UINT32_MAX)
      size = 0;
    // The callback reports a total of 0 when the server gave none ('*'):
    // that must not become the resource size.
    uint64_t total = 0;
    int32_t const status = context_->download_callback_(
      context_->callback_data_, url.c_str(), &offset, &size, &total,
      body.get());

    trov_result const result = trov::subreq_status_to_result(status);
    if(result != TROV_OK)
      throw trov::exception(result, "HTTP GET " + url +
                                      " failed, status=" +
                                      std::to_string(status));

    // Set only once the status has passed, so a refused download keeps the earlier time.
    last_modified_ = body->last_modified_;

    uint64_t const received = buckets_establish_size(body.get());
    if(size == 0 && total == 0 && received != 0)
      throw trov::exception(TROV_IO_HTTP_ERROR,
                            "HTTP GET " + url +
                              " failed, the reply names no usable range");
    // A total of 0 with a size of 100 keeps the size known so far, while 0 for both means an empty
    // resource and sets 0.
    if(total != 0 || size == 0)
      size_ = total;
    if(size == UINT32_MAX)
      TROV_ASSERT(size_ <= UINT32_MAX);
    // A range's bytes are read straight from the flattened chain: the chain
    // must hold all of them.
    if(received < size)
      throw trov::exception(TROV_IO_HTTP_ERROR,
                            "HTTP GET " + url + " failed, received " +
                              trov::to_decimal_u64(received) + " of " +
                              trov::to_decimal_u32(size) + " bytes");

    // Surplus bytes are tolerated: 1200 received for a size of 1000 give a range of 1000.
    return std::make_shared<io_cached_range_http>(offset, size,
                                                  std::move(body));
  }

  uint64_t last_modified_;

public:
  /// Handed over by the factory; sub-requests carry no headers of ours.
  trov::http_headers_t headers_;
};

} // namespace

std::unique_ptr<trov_handler_io_t> create_handler_io_subreq(
  mp4_process_context_t* context, trov::url_t const& url,
  trov::http_headers_t headers, uint32_t flags)
{
  return std::make_unique<subreq_handler_t>(context, url, std::move(headers),
                                            flags);
}
