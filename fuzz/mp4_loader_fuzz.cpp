// Scans arbitrary bytes as a stored MP4 and loads every track: whole (the
// movie-box and fragment loaders through the loading entry), and again for
// a span in the middle so that the random access index and the segment
// index choose ranges. Only trov::exception may leave them; any
// out-of-bounds access is caught by the sanitizers. The source URL is empty,
// so a data reference outside the file is refused and nothing else is
// opened.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_writer_options.h"

#include <cstddef>
#include <cstdint>

using namespace trov;
using trov::fuzz::context;
using trov::fuzz::guarded;
using trov::fuzz::input_buckets;

namespace {

// Every top-level box read whole, and the brand query.
void walk_scanner(mp4_scanner_t const& scanner)
{
  int boxes = 0;
  for(auto it = scanner.begin(); it != scanner.end() && boxes != 64; ++it, ++boxes)
    (void)buckets_size(scanner.read(it).get());
  (void)scanner.has_brand(make_fourcc("cmfc"));
}

// Each track for a span in its middle (the span is taken from the input's
// last bytes, so the fuzzer can move it).
void load_spans(mp4_scanner_t const& scanner, uint8_t const* data, std::size_t size)
{
  uint64_t start = size >= 2 ? uint64_t(data[size - 2]) * 1024 : 0;
  uint64_t end = size >= 1 ? start + 1 + uint64_t(data[size - 1]) * 512 : UINT64_MAX;
  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  moov_i const moov(moov_box.get());
  for(auto it = moov.reader_.begin(); it != moov.reader_.end(); ++it)
  {
    if((*it).type() != make_fourcc("trak"))
      continue;
    guarded([&] {
      uint32_t const track_id = tkhd_i(*trak_i(*it).tkhd_).get_track_id();
      sample_table_t const table =
        load_track_samples(context(), scanner, track_id, url_t(), {start, end});
      (void)table.fragment_samples_.size();
    });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  guarded([&] {
    auto const tables = load_samples_mp4(context(), input_buckets(data, size), url_t(), nullptr,
                                         mp4_writer_options_t());
    for(auto const& table : tables)
      (void)buckets_size(table->fragment_samples_.data_.get());
  });
  guarded([&] {
    mp4_scanner_t const scanner(context(), input_buckets(data, size));
    walk_scanner(scanner);
    load_spans(scanner, data, size);
  });
  return 0;
}
