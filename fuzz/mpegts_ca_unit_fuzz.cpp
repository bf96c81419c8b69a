// Feeds arbitrary conditional-access units of CA system 0x4B13 (header,
// records, subsample counts) to the AAC and AVC stream builders, then units
// that those records protect. Only trov::exception may leave them; every
// sample's bytes must be in the media data, and the auxiliary record of a
// protected sample must describe exactly its bytes.
//
// Layout of the input:
//   byte 0: bit 0 picks AAC (0) or AVC (1); bit 1 writes the builder's PID
//           into the unit, so that the fuzzer spends its time past that
//           check; bit 2 makes the unit system 0x4B13's, else another's;
//   bytes 1-2: length n of the CA unit (big-endian), cut to what is left;
//   n bytes: the CA unit;
//   the rest: units for the builder, each a 2-byte big-endian length and
//   its bytes (the last one cut to what is left).
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "input/mpegts_stream.h"
#include "mp4/model/sample_aux_records.h"
#include "mp4/mp4_records_protection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;
using trov::fuzz::input_buckets;

namespace {

constexpr uint32_t pid = 0x101;

// The subsamples of a protected sample's auxiliary record add up to the
// sample's size.
void check_aux(mp4_stream_t& stream, sample_t const& sample)
{
  if(sample.aux_size_ == 0)
    return;
  if(stream.sample_entry_->sinfs_.empty())
    std::abort();
  uint32_t const iv_size = get_per_sample_iv_size(stream.sample_entry_->sinfs_.front());
  uint8_t const* const first = buckets_flatten_range(stream.fragment_samples_.aux_data_.get(),
                                                     sample.aux_pos_, sample.aux_size_);
  senc_t::sample_t const record(first, first + sample.aux_size_, iv_size, true);
  uint64_t total = 0;
  for(auto const& subsample : record.subsamples_)
    total += uint64_t(subsample.clear_bytes_) + subsample.protected_bytes_;
  if(!record.subsamples_.empty() && total != sample.size_)
    std::abort();
}

// After a failure the media data may hold bytes of the unit that failed,
// so the total is checked only when every unit was taken.
void check_samples(mp4_stream_t& stream, bool complete)
{
  uint64_t total = 0;
  for(sample_t const& sample : stream.fragment_samples_)
  {
    total += sample.size_;
    check_aux(stream, sample);
  }
  if(complete && total != buckets_size(stream.fragment_samples_.data_.get()))
    std::abort();
}

uint32_t read_length(uint8_t const*& p, uint8_t const* last)
{
  if(last - p < 2)
  {
    p = last;
    return 0;
  }
  uint32_t const length = uint32_t(p[0]) << 8 | p[1];
  p += 2;
  return std::min<uint32_t>(length, static_cast<uint32_t>(last - p));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  uint8_t const mode = data[0];
  uint8_t const* p = data + 1;
  uint8_t const* const last = data + size;
  uint32_t const unit_length = read_length(p, last);
  std::vector<uint8_t> unit(p, p + unit_length);
  p += unit_length;
  if((mode & 2) != 0 && unit.size() >= 4)
  {
    unit[2] = static_cast<uint8_t>(0xe0 | pid >> 8);
    unit[3] = static_cast<uint8_t>(pid);
  }
  std::vector<std::vector<uint8_t>> units;
  while(p != last)
  {
    uint32_t const length = read_length(p, last);
    units.emplace_back(p, p + length);
    p += length;
  }

  auto stream = create_mp4_stream((mode & 1) != 0 ? 0x1B : 0x0F, sample_t(), nullptr);
  stream->trak_.tkhd_.track_id_ = pid;
  stream->trak_.mdia_.mdhd_.timescale_ = 90000;
  bool complete = false;
  guarded([&] {
    uint32_t const ca_system = (mode & 4) != 0 ? 0x4B13 : 0x0B00;
    stream->on_ca_data(ca_system, NOPTS_VALUE, 0, input_buckets(unit.data(), unit.size()).get(),
                       0, 188);
    uint64_t dts = 0;
    for(auto const& bytes : units)
    {
      stream->on_sample(dts, 0, input_buckets(bytes.data(), bytes.size()).get(), 0, 188);
      dts += 3600;
    }
    complete = true;
  });
  check_samples(*stream, complete);
  return 0;
}
