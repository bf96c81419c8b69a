// Feeds purge requests to the query parser and the purge's time arithmetic.
// The input is a line "<longest stream seconds> <timescale> <segment
// seconds>" (any of them may be missing or garbage) and then the query.
// Only the purge's refusals (TROV_INVALID_TIME, TROV_404) may leave the
// range; an accepted range never ends before it begins nor beyond the
// longest stream for a begin alone; tick conversion never wraps past the
// largest stored time and keeps the range's order; the ingest purge's end
// is a whole segment that leaves the archive it keeps and the segment
// being written.
#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "live/admin/purge_range.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t max_input = 4096;
constexpr uint64_t largest_stored_time = std::numeric_limits<int64_t>::max();

struct numbers_t
{
  std::optional<uint64_t> longest;
  uint32_t timescale = 1000;
  uint32_t segment = 0;
};

numbers_t read_numbers(std::string const& line)
{
  numbers_t numbers;
  std::istringstream in(line);
  uint64_t value = 0;
  if(in >> value)
    numbers.longest = value;
  if(in >> value)
    numbers.timescale = static_cast<uint32_t>(value);
  if(in >> value)
    numbers.segment = static_cast<uint32_t>(value);
  return numbers;
}

void check_ticks(trov::purge_range_t const& range, uint32_t timescale)
{
  uint64_t const begin = trov::purge_ticks(range.begin_, timescale);
  if(begin > largest_stored_time)
    std::abort();
  if(range.end_ == trov::purge_time_unset)
    return;
  uint64_t const end = trov::purge_ticks(range.end_, timescale);
  if(end > largest_stored_time || end < begin)
    std::abort();
}

void check_range(mp4_options_t const& options, numbers_t const& numbers)
{
  bool asked = false;
  trov::purge_range_t range;
  try
  {
    range = trov::purge_request_range(options.begin, options.end, [&] {
      asked = true;
      return numbers.longest;
    });
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_INVALID_TIME && e.get_result() != TROV_404)
      std::abort();
    return;
  }
  if(range.end_ != trov::purge_time_unset && range.end_ < range.begin_)
    std::abort();
  if(asked && (range.begin_ != 0 || range.end_ == trov::purge_time_unset))
    std::abort();
  if(asked && *numbers.longest < trov::purge_time_unset / 1000000 &&
     range.end_ > *numbers.longest * 1000000)
    std::abort();
  check_ticks(range, numbers.timescale);
}

void check_archive_end(numbers_t const& numbers, uint32_t keep)
{
  uint64_t const length = numbers.longest.value_or(0);
  uint32_t const writing = trov::purge_segment_of(length * numbers.timescale, numbers.timescale,
                                                  numbers.segment);
  std::optional<uint64_t> const end =
    trov::purge_archive_end(length, keep, numbers.segment, writing);
  if(!end)
    return;
  uint64_t const seconds = *end / 1000000;
  if(numbers.segment == 0 || *end == 0 || *end % 1000000 != 0 ||
     seconds % numbers.segment != 0 || seconds + keep > length ||
     seconds > uint64_t(writing) * numbers.segment)
  {
    // The largest microsecond time stands for a length beyond it.
    if(*end != trov::purge_time_unset - 1)
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  std::string const text(reinterpret_cast<char const*>(data), size);
  std::size_t const newline = text.find('\n');
  numbers_t const numbers =
    read_numbers(newline == std::string::npos ? std::string() : text.substr(0, newline));
  std::string const query = newline == std::string::npos ? text : text.substr(newline + 1);

  mp4_options_t options;
  if(options.parse(query.data(), query.size()))
    check_range(options, numbers);
  check_archive_end(numbers, numbers.timescale % 1000);
  return 0;
}
