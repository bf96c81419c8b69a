// Feeds arbitrary bytes to the time readers and the UUID reader. Only
// trov::exception may leave them, and what they accept must survive a round
// trip through the matching writer.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

// The largest time value with a four-digit year (9999-12-31T23:59:59.999999Z).
constexpr uint64_t last_four_digit_year = 253402300799999999ull;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  char const* first = reinterpret_cast<char const*>(data);
  char const* last = first + size;
  std::string const text(first, last);

  guarded([&] {
    uint64_t t = 0;
    trov::from_iso8601(first, last, t);
    if(t <= last_four_digit_year)
    {
      std::string const written = trov::to_iso8601(t);
      uint64_t again = 0;
      trov::from_iso8601(written.data(), written.data() + written.size(),
                         again);
      if(again != t)
        std::abort();
    }
  });

  guarded([&] { trov::from_rfc1123(first, last); });

  // The first byte picks a frame rate; the cursor must stay in range.
  guarded([&] {
    uint32_t const framerate = size != 0 ? data[0] % 61 : 0;
    char const* cursor = first;
    trov::read_time(cursor, last, framerate);
    if(cursor < first || cursor > last)
      std::abort();
  });
  guarded([&] { trov::read_time_ntbs(text.c_str()); });

  guarded([&] {
    trov::uint128_t const value = trov::uuid_to_uint128(first, last);
    std::string const uuid = trov::uint128_to_uuid(value);
    if(trov::uuid_to_uint128_ntbs(uuid.c_str()) != value)
      std::abort();
  });

  return 0;
}
