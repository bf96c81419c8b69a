#ifndef QUILLON_MP4_MP4_SAMPLE_ENTRY_CODES_H
#define QUILLON_MP4_MP4_SAMPLE_ENTRY_CODES_H

// The four-character codes on which the sample-entry code decides, shared by
// the entry classes and their property accessors.

#include "core/mp4_read.h"

#include <cstdint>

namespace trov {
namespace fourcc {

// Handler types and box types that many components test.
constexpr uint32_t soun = make_fourcc("soun");
constexpr uint32_t vide = make_fourcc("vide");
constexpr uint32_t text = make_fourcc("text");
constexpr uint32_t subt = make_fourcc("subt");
constexpr uint32_t sbtl = make_fourcc("sbtl");
constexpr uint32_t meta = make_fourcc("meta");
constexpr uint32_t data = make_fourcc("data");
constexpr uint32_t hint = make_fourcc("hint");
constexpr uint32_t uuid = make_fourcc("uuid");
constexpr uint32_t stpp = make_fourcc("stpp");

constexpr uint32_t ac_3 = make_fourcc("ac-3");
constexpr uint32_t ec_3 = make_fourcc("ec-3");
constexpr uint32_t dtsx = make_fourcc("dtsx");
constexpr uint32_t dts_plus = make_fourcc("dts+");
constexpr uint32_t dts_minus = make_fourcc("dts-");
constexpr uint32_t dtsc = make_fourcc("dtsc");
constexpr uint32_t dtse = make_fourcc("dtse");
constexpr uint32_t dtsh = make_fourcc("dtsh");
constexpr uint32_t dtsl = make_fourcc("dtsl");
constexpr uint32_t mp4a = make_fourcc("mp4a");
constexpr uint32_t wma = make_fourcc("wma ");

constexpr uint32_t av01 = make_fourcc("av01");
constexpr uint32_t avc1 = make_fourcc("avc1");
constexpr uint32_t avc3 = make_fourcc("avc3");
constexpr uint32_t dva1 = make_fourcc("dva1");
constexpr uint32_t dvav = make_fourcc("dvav");
constexpr uint32_t dvh1 = make_fourcc("dvh1");
constexpr uint32_t dvhe = make_fourcc("dvhe");
constexpr uint32_t hev1 = make_fourcc("hev1");
constexpr uint32_t hvc1 = make_fourcc("hvc1");
constexpr uint32_t mp4v = make_fourcc("mp4v");
constexpr uint32_t vc_1 = make_fourcc("vc-1");
constexpr uint32_t ovc1 = make_fourcc("ovc1");
constexpr uint32_t vp08 = make_fourcc("vp08");
constexpr uint32_t vp09 = make_fourcc("vp09");
constexpr uint32_t vp10 = make_fourcc("vp10");

/// The codes of DTS entries configured by a ddts box (DTS-UHD, 'dtsx', has
/// its own udts box).
inline bool is_dts(uint32_t code)
{
  return code == dts_plus || code == dts_minus || code == dtsc ||
         code == dtse || code == dtsh || code == dtsl;
}

/// AVC and Dolby Vision over AVC: their NAL units are sized by the avcC.
inline bool is_avc_family(uint32_t code)
{
  return code == avc1 || code == avc3 || code == dva1 || code == dvav;
}

/// HEVC and Dolby Vision over HEVC: their NAL units are sized by the hvcC.
inline bool is_hevc_family(uint32_t code)
{
  return code == hev1 || code == hvc1 || code == dvh1 || code == dvhe;
}

} // namespace fourcc
} // namespace trov

#endif
