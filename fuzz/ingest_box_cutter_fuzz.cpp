// Feeds an ingest body to the box cutter in chunks whose sizes the input
// draws, and once whole: both must hand out the same boxes and fail alike,
// wherever the chunks end. Every moof handed out is read as ingest reads it.
// Only trov::exception may leave them; any out-of-bounds read is caught by
// the sanitizers.
//
// Input: one byte n, then (n % 16) + 1 chunk sizes (each byte + 1, used in
// turn), then the body.
#include "fuzz_util.h"

#include "core/mp4_read.h"
#include "live/ingest/ingest_box_cutter.h"
#include "live/ingest/ingest_moof.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

constexpr uint32_t fuzz_fourcc_moof = make_fourcc("moof");

class checking_sink_t : public ingest_box_sink_i
{
public:
  void on_box(uint32_t type, std::vector<uint8_t>& box) override
  {
    if(box.size() < 8 || read_32(box.data() + 4) != type)
      std::abort();
    if(type == fuzz_fourcc_moof)
    {
      guarded([&] { (void)read_ingest_trafs(box.data(), box.data() + box.size()); });
      // As the ingest stream does: the moof keeps its buffer.
      std::vector<uint8_t> kept = std::move(box);
      boxes_.push_back(std::move(kept));
    }
    else
      boxes_.push_back(box);
  }

  std::vector<std::vector<uint8_t>> boxes_;
};

struct outcome_t
{
  std::vector<std::vector<uint8_t>> boxes_;
  bool failed_ = false;
};

outcome_t cut(uint8_t const* body, std::size_t size, std::vector<std::size_t> const& chunks)
{
  ingest_box_cutter_t cutter;
  checking_sink_t sink;
  outcome_t outcome;
  std::size_t offset = 0;
  try
  {
    for(std::size_t i = 0; offset != size; ++i)
    {
      std::size_t const n = std::min(chunks[i % chunks.size()], size - offset);
      cutter.insert(body + offset, body + offset + n, sink);
      offset += n;
    }
  }
  catch(trov::exception const&)
  {
    outcome.failed_ = true;
  }
  outcome.boxes_ = std::move(sink.boxes_);
  return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  std::size_t const count = (data[0] % 16u) + 1;
  if(size < 1 + count)
    return 0;
  std::vector<std::size_t> chunks;
  for(std::size_t i = 0; i != count; ++i)
    chunks.push_back(std::size_t(data[1 + i]) + 1);
  uint8_t const* body = data + 1 + count;
  std::size_t const body_size = size - 1 - count;

  outcome_t const chunked = cut(body, body_size, chunks);
  outcome_t const whole = cut(body, body_size, {body_size == 0 ? 1 : body_size});
  if(chunked.failed_ != whole.failed_ || chunked.boxes_ != whole.boxes_)
    std::abort();
  return 0;
}
