#include "io/subreq_answer.h"

#include "core/mp4_util.h"

#include <cstring>
#include <string_view>

namespace trov {

namespace {

bool read_decimal(char const*& p, char const* end, uint64_t& value)
{
  char const* start = p;
  value = 0;
  while(p != end && *p >= '0' && *p <= '9')
  {
    uint64_t const digit = static_cast<uint64_t>(*p - '0');
    if(value > (UINT64_MAX - digit) / 10)
      return false;
    value = value * 10 + digit;
    ++p;
  }
  return p != start;
}

uint32_t capped(uint64_t size)
{
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

} // namespace

int parse_subreq_content_range(char const* value, uint64_t& first,
                               uint64_t& last, uint64_t& total)
{
  if(value == nullptr)
    return 0;
  char const* p = value;
  char const* end = value + std::strlen(value);
  if(end - p < 6 || !iequals(std::string_view(p, 6), "bytes "))
    return -1;
  p += 6;
  if(!read_decimal(p, end, first) || p == end || *p != '-')
    return -1;
  ++p;
  if(!read_decimal(p, end, last) || last < first || p == end || *p != '/')
    return -1;
  ++p;
  // The callback's contract: a total of 0 is none given. Reporting the
  // range's end instead would make the resource end there.
  if(p != end && *p == '*' && p + 1 == end)
  {
    total = 0;
    return 1;
  }
  if(!read_decimal(p, end, total) || p != end || total <= last)
    return -1;
  return 1;
}

subreq_answer_range_t subreq_answer_range(char const* content_range,
                                          uint64_t body_size)
{
  subreq_answer_range_t answer;
  uint64_t first = 0, last = 0, total = 0;
  answer.has_range_ = parse_subreq_content_range(content_range, first, last, total);
  if(answer.has_range_ == 1)
  {
    answer.offset_ = first;
    // The range's length is last - first + 1, which for the whole 64-bit
    // span does not fit in 64 bits.
    answer.size_ = last - first >= UINT32_MAX ? UINT32_MAX
                                              : static_cast<uint32_t>(last - first + 1);
    answer.total_ = total;
  }
  else if(answer.has_range_ == 0)
  {
    answer.size_ = capped(body_size);
    answer.total_ = body_size;
  }
  return answer;
}

} // namespace trov
