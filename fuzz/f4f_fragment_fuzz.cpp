// Reads arbitrary bytes as an F4F fragment (the samples of the audio and
// the video track), as the FLV tags of an `mdat` payload (their sample
// entries) and as a bootstrap made into a fragment timeline. Only
// trov::exception may leave them; any out-of-bounds read is caught by the
// sanitizers, and every sample must lie inside the media data it points to.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "input/f4f_fragment_reader.h"
#include "input/f4m_timeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace trov;
using trov::fuzz::guarded;

namespace {

void check_samples(sample_table_t const& table)
{
  uint64_t const size = buckets_size(table.fragment_samples_.data_.get());
  for(sample_t const& sample : table.fragment_samples_)
    if(sample.pos_ > size || sample.size_ > size - sample.pos_)
      std::abort();
}

void timeline_of(abst_t const& abst, uint32_t first, uint32_t limit)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = abst.fragment_run_tables_.empty()
                          ? 1000
                          : abst.fragment_run_tables_.front().timescale_;
  create_timeline_from_abst(fuzz::context(), abst, timeline, first, limit);
  if(timeline.size() > 1048576)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  for(uint32_t track_id : {1u, 2u})
  {
    guarded([&] {
      unique_buckets_ptr buckets = fuzz::input_buckets(data, size);
      check_samples(load_samples_flv(fuzz::context(), buckets.get(), track_id));
    });
  }
  guarded([&] {
    flv_sample_entries_t entries;
    read_flv_sample_entries(data, data + size, entries);
  });
  guarded([&] {
    abst_t const abst = abst_read(data, data + size);
    uint32_t const first = abst.fragment_run_tables_.empty()
                             ? 1
                             : abst.fragment_run_tables_.front().first_fragment();
    timeline_of(abst, first, 0);
    timeline_of(abst, first + 2, 3);
  });
  return 0;
}
