/*
 * Stateless helpers shared by the encoders: they describe the one input surface, join its split
 * pitch and turn away an output bitstream without a usable buffer.
 */
#include "transcode/mfx_soft_encode_util.h"

namespace trov {
namespace mfx_soft {

mfxFrameAllocRequest one_surface_encode_request(mfxFrameInfo const& info)
{
  mfxFrameAllocRequest request{};
  request.Info = info;
  request.Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE |
                 MFX_MEMTYPE_SYSTEM_MEMORY;
  request.NumFrameMin = 1;
  request.NumFrameSuggested = 1;
  return request;
}

mfxU64 surface_pitch(mfxFrameData const& data)
{
  return (mfxU64{data.PitchHigh} << 16) | data.PitchLow;
}

mfxStatus check_encode_bitstream(mfxBitstream const& bs)
{
  if(bs.Data == nullptr)
    return MFX_ERR_NULL_PTR;
  // Summed in 64 bits: offset 0xFFFFFFFF plus length 2 would wrap to 1 in 32 bits and pass.
  if(uint64_t{bs.DataOffset} + bs.DataLength > bs.MaxLength)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  return MFX_ERR_NONE;
}

} // namespace mfx_soft
} // namespace trov
