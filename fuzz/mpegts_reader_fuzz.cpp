// Feeds arbitrary bytes to the MPEG-TS demultiplexer: packets, PAT and PMT
// with their descriptors, PES headers and the unit loaders of every stream
// type, then the PSI scanner over the same bytes. Only trov::exception may
// leave them, and every stream's samples must add up to its media bytes.
//
// The first byte picks the form (modulo 2):
//   0: the rest as it is;
//   1: the rest cut into packets, each with its sync byte forced, so that
//      the fuzzer spends its time past the packet header.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "input/mpegts_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace trov;
using trov::fuzz::context;
using trov::fuzz::guarded;
using trov::fuzz::input_buckets;

namespace {

void check_samples(mp4_stream_t const& stream)
{
  uint64_t total = 0;
  for(sample_t const& sample : stream.fragment_samples_)
    total += sample.size_;
  if(total != buckets_size(stream.fragment_samples_.data_.get()))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if(data[0] % 2 == 1)
  {
    bytes.resize((bytes.size() + 187) / 188 * 188, 0xff);
    for(std::size_t i = 0; i < bytes.size(); i += 188)
      bytes[i] = 0x47;
  }
  guarded([&] {
    mpegts_reader reader(context(), [](mp4_stream_t*) { return true; });
    reader.insert(input_buckets(bytes.data(), bytes.size()));
    reader.end_of_stream();
    for(auto const& stream : reader.get_streams())
      check_samples(*stream);
  });
  guarded([&] {
    mpegts_psi_scanner scanner([](uint64_t, uint32_t) { return TROV_OK; });
    scanner.insert(input_buckets(bytes.data(), bytes.size()));
  });
  return 0;
}
