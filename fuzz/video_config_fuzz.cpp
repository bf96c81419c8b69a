// Feeds arbitrary bytes to the video configuration readers: the vpcC, dvc1
// and dvcC payload readers (with the VC-1 sequence header behind dvc1), the
// MPEG-2 sequence header and extension, and the VP9 uncompressed header.
// Bad input must fail with TROV_415 and nothing else; a vpcC record that
// reads must write and read back equal.
#include "fuzz_util.h"

#include "codec/dvc_util.h"
#include "codec/mp2_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Runs `fn`; a failure other than bad input (TROV_415) is a finding.
template<typename Fn>
void bad_input_only(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_415)
      __builtin_trap();
  }
}

void vpcC(std::vector<uint8_t> const& bytes)
{
  trov::vpc::vpcC_t r;
  trov::vpc::vpcC_read(r, bytes.data(), bytes.size());
  trov::vpc::get_colr(r);
  if(r.profile_ < 100 && r.level_ < 100 && r.bit_depth_ < 100 &&
     r.chroma_subsampling_ < 100 && r.colour_primaries_ < 100 &&
     r.transfer_characteristics_ < 100 && r.matrix_coefficients_ < 100)
    trov::vpc::output_video_codec_format(r);

  std::vector<uint8_t> const box = trov::vpc::vpcC_write(r);
  std::vector<uint8_t> buffer(box.size());
  trov::memory_writer writer(buffer.data(), buffer.size());
  if(trov::vpc::vpcC_write_to_writer(r, writer) != box.size() || buffer != box)
    __builtin_trap();
  // The box holds 4 bits of bit depth and 3 of chroma subsampling (a
  // version-0 record may have 4 bits there).
  if(r.chroma_subsampling_ < 8)
  {
    trov::vpc::vpcC_t back;
    trov::vpc::vpcC_read(back, box.data() + 8, box.size() - 8);
    if(back != r)
      __builtin_trap();
  }
}

void dvc1(std::vector<uint8_t> const& bytes)
{
  trov::vc1::dvc1_t d;
  trov::vc1::dvc1_read(d, bytes.data(), bytes.size());
  trov::vc1::get_sar(d);
  bad_input_only([&] {
    trov::frac32_t rate;
    trov::vc1::get_framerate(d, rate);
  });
  bad_input_only([&] {
    bool progressive;
    trov::vc1::is_progressive(d, progressive);
  });
}

void sequence_layer(std::vector<uint8_t> const& bytes)
{
  trov::vc1::sequence_layer_t sl;
  trov::vc1::get_sl(bytes, sl);
}

void dvcC(std::vector<uint8_t> const& bytes)
{
  trov::dvc::dvcC_t r;
  trov::dvc::dvcC_read(r, bytes.data(), bytes.size());
  if(r.dv_profile_ < 100 && r.dv_level_ < 100)
    trov::dvc::output_video_codec_format(r);
}

// The input as a sequence-header unit, and when it holds an extension
// start code, as header unit and extension unit.
void mpeg2(std::vector<uint8_t> const& bytes)
{
  uint8_t const* first = bytes.data();
  uint8_t const* last = first + bytes.size();
  static uint8_t const extension[] = {0x00, 0x00, 0x01, 0xb5};
  uint8_t const* split =
    bytes.size() < 4 ? last : std::search(first + 4, last, extension, extension + 4);
  trov::mp2::sequence_header_t header;
  bad_input_only([&] {
    trov::bitstream_t is(first, last);
    trov::mp2::read(header, is);
  });
  bad_input_only([&] {
    trov::bitstream_t is(first, split);
    trov::mp2::read(header, is);
  });
  bad_input_only([&] {
    trov::bitstream_t is(split, last);
    trov::mp2::sequence_extension_t ext;
    trov::mp2::read_sequence_extension(ext, is, header);
  });
}

void vp9(std::vector<uint8_t> const& bytes)
{
  // Twice with one carried header: the second read sees the reference
  // slots the first one filled.
  trov::vp9::frame_header_t header;
  for(int i = 0; i != 2; ++i)
  {
    bad_input_only([&] {
      trov::subs_t::subsample_t const e =
        trov::vp9::read(header, bytes.data(), bytes.data() + bytes.size());
      if(e.size_ != bytes.size() || e.slice_data_offset_ > bytes.size() * 8 ||
         e.slice_data_offset_ % 8 != 0)
        __builtin_trap();
    });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  // An exact-size copy, so that a read past the end is caught.
  std::vector<uint8_t> const bytes(data, data + size);

  bad_input_only([&] { vpcC(bytes); });
  bad_input_only([&] { dvc1(bytes); });
  bad_input_only([&] { sequence_layer(bytes); });
  bad_input_only([&] { dvcC(bytes); });
  mpeg2(bytes);
  vp9(bytes);
  return 0;
}
