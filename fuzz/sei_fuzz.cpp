// Feeds arbitrary bytes to the SEI readers: one SEI NAL unit walked message
// by message and described, or a length-prefixed sample probed for
// captions. Only trov::exception may leave them, every message must lie
// within its unit, and the probe must agree with the walk.
//
// The first byte picks the reader (modulo 3):
//   0: the rest is an AVC SEI NAL unit (header byte included);
//   1: the rest is an HEVC SEI NAL unit (2-byte header included);
//   2: the rest is a sample of NAL units behind 2-byte lengths, probed as
//      'avc1' and as 'hvc1'.
#include "fuzz_util.h"

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "codec/sei_util.h"
#include "core/mp4_read.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using trov::fuzz::guarded;

namespace {

// The outcome of a reader: it failed, or it found captions or none.
enum class outcome_t { failed, none, captions };

// Walks the messages, checks that none claims more bytes than the unit
// holds, and describes each one.
outcome_t walk(trov::rbsp_bitstream_t is, std::size_t unit_size, bool hevc)
{
  outcome_t result = outcome_t::failed;
  guarded([&] {
    bool captions = false;
    std::vector<trov::sei_message_t> const messages =
      trov::read_sei_messages(is);
    for(trov::sei_message_t const& sei : messages)
    {
      if(sei.payload_.size() > unit_size)
        __builtin_trap();
      trov::rbsp_bitstream_t payload(sei.payload_.data(),
                                     sei.payload_.data() + sei.payload_.size());
      captions |= sei.payload_type_ == 4 &&
                  trov::is_atsc_cc_data(
                    payload, static_cast<uint32_t>(sei.payload_.size()));
      guarded([&] {
        if(hevc)
          trov::hvc::to_string(sei);
        else if(sei.payload_type_ < 48)
          trov::to_string(sei);
      });
    }
    result = captions ? outcome_t::captions : outcome_t::none;
  });
  return result;
}

// The caption probe of a sample made of the one unit [data, data + size).
outcome_t probe(uint32_t fourcc, uint8_t const* data, std::size_t size)
{
  std::vector<uint8_t> sample = {static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size)};
  sample.insert(sample.end(), data, data + size);
  outcome_t result = outcome_t::failed;
  guarded([&] {
    result = trov::sample_has_captions(fourcc, 2, sample.data(),
                                       sample.data() + sample.size())
               ? outcome_t::captions
               : outcome_t::none;
  });
  return result;
}

void fuzz_avc(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > 0xffff)
    return;
  trov::avc::nal_t const nal(data, static_cast<uint32_t>(size));
  outcome_t const walked = walk(nal.rbsp_reader(), size, false);
  if(nal.type() == trov::avc::NAL_SEI &&
     walked != probe(trov::make_fourcc("avc1"), data, size))
    __builtin_trap();
}

void fuzz_hevc(uint8_t const* data, std::size_t size)
{
  if(size < 2 || size > 0xffff)
    return;
  trov::hvc::nal_t const nal(data, size);
  outcome_t const walked = walk(nal.rbsp_reader(), size, true);
  uint8_t const type = nal.type();
  if((type == trov::hvc::NAL_PREFIX_SEI || type == trov::hvc::NAL_SUFFIX_SEI) &&
     walked != probe(trov::make_fourcc("hvc1"), data, size))
    __builtin_trap();
}

void fuzz_sample(uint8_t const* data, std::size_t size)
{
  guarded([&] {
    trov::sample_has_captions(trov::make_fourcc("avc1"), 2, data, data + size);
  });
  guarded([&] {
    trov::sample_has_captions(trov::make_fourcc("hvc1"), 2, data, data + size);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  using reader_t = void (*)(uint8_t const*, std::size_t);
  static reader_t const readers[] = {fuzz_avc, fuzz_hevc, fuzz_sample};
  if(size != 0)
    readers[data[0] % 3](data + 1, size - 1);
  return 0;
}
