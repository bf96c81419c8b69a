// Feeds arbitrary bytes to the HEVC readers: the hvcC record with what is
// derived from it, and the VPS/SPS/PPS and slice segment header readers.
// Only trov::exception may leave them.
//
// The first byte chooses the form of the rest:
//  - even: an hvcC box payload;
//  - odd:  a sample of NAL units, each behind a 2-byte big-endian length,
//          walked in order against one parameter-set context (so that the
//          SPS and PPS units of the sample govern its slices).
#include "fuzz_util.h"

#include "codec/hvc_parameter_sets.h"
#include "codec/hvc_slice.h"
#include "codec/hvc_util.h"
#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>

using trov::fuzz::guarded;

namespace {

// The reader of one unit's type, run on its own.
void read_unit(uint8_t const* data, std::size_t size)
{
  trov::hvc::nal_t const nal(data, size);
  trov::rbsp_bitstream_t is = nal.rbsp_reader();
  switch(nal.type())
  {
  case trov::hvc::NAL_VPS:
    trov::hvc::read_video_parameter_set(is);
    break;
  case trov::hvc::NAL_SPS:
    trov::hvc::read_seq_parameter_set(is);
    break;
  case trov::hvc::NAL_PPS:
    trov::hvc::read_pic_parameter_set(is);
    break;
  default:
    break;
  }
}

void fuzz_hvcC(uint8_t const* data, std::size_t size)
{
  trov::hvc::hvcC_t hvcC;
  guarded([&] { trov::hvc::hvcC_read(hvcC, data, size); });
  // Whatever was read so far is a record the other operations must take.
  trov::hvc::output_video_codec_format(hvcC);
  guarded([&] {
    trov::frac32_t framerate;
    if(hvcC.get_framerate(framerate) == TROV_OK && framerate.y_ == 0)
      __builtin_trap();
  });
  guarded([&] {
    trov::frac32_t const sar = trov::hvc::get_sar(hvcC);
    if(sar.x_ == 0 || sar.y_ == 0)
      __builtin_trap();
  });
  guarded([&] { trov::hvc::get_colr(hvcC); });
  guarded([&] {
    bool progressive = false;
    hvcC.is_progressive(progressive);
  });
  guarded([&] { trov::hvc::parse_hvcC_parameter_sets(hvcC); });
  if(hvcC.compare(hvcC) != 0)
    __builtin_trap();
}

void fuzz_sample(uint8_t const* data, std::size_t size)
{
  trov::hvc::parameter_sets_t ps;
  std::size_t p = 0;
  while(size - p >= 2)
  {
    std::size_t const nal_size = std::size_t(data[p]) << 8 | data[p + 1];
    p += 2;
    if(nal_size > size - p)
      break;
    uint8_t const* unit = data + p;
    p += nal_size;
    guarded([&] { read_unit(unit, nal_size); });
    guarded([&] {
      trov::subs_t::subsample_t const sub = trov::hvc::get_slice_header_size(
        ps, unit, static_cast<uint32_t>(nal_size), 2);
      // The slice data never starts past the unit.
      if(sub.slice_data_offset_ > 8 * nal_size || sub.size_ != nal_size + 2)
        __builtin_trap();
    });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  if((data[0] & 1) == 0)
    fuzz_hvcC(data + 1, size - 1);
  else
    fuzz_sample(data + 1, size - 1);
  return 0;
}
