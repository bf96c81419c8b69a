#ifndef QUILLON_MPD_MPD_CONTENT_PROTECTION_DATA_H
#define QUILLON_MPD_MPD_CONTENT_PROTECTION_DATA_H

// The children of an MPD ContentProtection descriptor, as a DRM system
// signals them to MPEG-DASH players. Part of the MPD model (a
// content_protection_t holds it); the key exchange fills it from CPIX
// documents and from its own signalling.

#include "xml/mp4_xml.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {
namespace mpd {

/// The namespaces of the children a ContentProtection element carries: the
/// Common Encryption `pssh` and the Viaccess-Orca `ro`.
inline constexpr char cenc_namespace[] = "urn:mpeg:cenc:2013";
inline constexpr char vodrm_namespace[] = "urn:viaccess-orca:vodrm";

struct content_protection_data_t
{
  /// The decoded `cenc:pssh` (or `vodrm:ro`) child: normally a whole
  /// `pssh` box.
  std::vector<uint8_t> pssh_;
  /// Every other child element as XML text, ready to be copied.
  std::string xml_;

  bool empty() const { return pssh_.empty() && xml_.empty(); }
};

/// The handler of one ContentProtection element that fills `data`.
std::unique_ptr<xml_element_parser>
read_content_protection_data(content_protection_data_t& data);

} // namespace mpd
} // namespace trov

#endif
