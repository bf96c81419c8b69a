#include "mp4/mp4_box_reader.h"

#include "core/mp4_util.h"
#include "io/output_buckets.h"

#include <string>

namespace trov {

namespace detail {

namespace {

// The place that the box reader's header checks name in their messages.
char const* const iterator_function = "trov::box_reader::const_iterator::operator*";

} // namespace

void throw_missing_bytes(uint64_t missing)
{
  throw exception(TROV_PREMATURE_END_OF_BOX,
                  "Missing " + to_decimal_u64(missing) + " bytes");
}

void throw_invalid_preamble(uint64_t size, uint32_t type)
{
  throw exception(TROV_415, "Invalid preamble (size=" + to_decimal_u64(size) +
                              " type=" + fourcc_to_string(type) + ")");
}

// A range that ends inside a box header is damaged media, not a fault of
// ours: 415, with the check that failed as its text.
void throw_missing_preamble_size(char const* file, int line)
{
  throw_assertion_where(TROV_415, file, line, iterator_function,
                        "offset_ + 4 <= size_ && \"Missing preamble (size)\"");
}

void throw_missing_preamble_64(char const* file, int line)
{
  throw_assertion_where(TROV_415, file, line, iterator_function,
                        "offset_ + 16 <= size_ && \"Missing preamble (64)\"");
}

} // namespace detail

box_reader::box_t::box_t(uint8_t const* data, uint64_t size,
                         uint32_t expected_type)
  : data_(data), size_(size)
{
  TROV_ASSERT(type() == expected_type);
}

box_reader::box_t::box_t(buckets_t* buckets)
{
  data_ = buckets_flatten(buckets);
  size_ = data_ == nullptr ? 0 : buckets_size(buckets);
}

} // namespace trov
