#ifndef QUILLON_TESTS_INTEGRATION_CPIX_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_CPIX_TEST_UTIL_H

// CPIX documents for the tests that key a presentation with one content key
// and list its DRM systems: the key, the DRM system ids the tests name, and
// the document built from DRMSystem elements.

#include <string>

namespace trov_test {

namespace cpix_test {

inline constexpr char kid_hex[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kid_uuid[] = "01234567-89ab-cdef-0123-456789abcdef";
inline constexpr char key_hex[] = "00112233445566778899aabbccddeeff";
inline constexpr char key_base64[] = "ABEiM0RVZneImaq7zN3u/w==";

inline constexpr char clearkey_id[] = "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b";
inline constexpr char dashif_clearkey_id[] = "e2719d58-a985-b3c9-781a-b030af78d30e";
inline constexpr char widevine_id[] = "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
inline constexpr char fairplay_id[] = "94ce86fb-07ff-4f43-adb8-93d2fa968ca2";
inline constexpr char aes_128_id[] = "81376844-f976-481e-a84e-cc25d39b0b33";

/// A Widevine PSSH box (version 0) whose data names the key id alone.
inline constexpr char widevine_pssh[] =
  "AAAAMnBzc2gAAAAA7e+LqXnWSs6jyCfc1R0h7QAAABISEAEjRWeJq83vASNFZ4mrze8=";

/// One DRMSystem of the key, its children as given.
inline std::string drm_system(char const* system_id, std::string const& children)
{
  return std::string("<cpix:DRMSystem kid=\"") + kid_uuid + "\" systemId=\"" + system_id +
         "\">" + children + "</cpix:DRMSystem>";
}

/// A document with the key under `scheme` (none: the key names no scheme)
/// and the DRMSystem elements `systems`.
inline std::string document(char const* scheme, std::string const& systems)
{
  std::string const scheme_attribute =
    scheme == nullptr ? std::string() : std::string(" commonEncryptionScheme=\"") + scheme + "\"";
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
                     " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">"
                     "<cpix:ContentKeyList><cpix:ContentKey kid=\"") +
         kid_uuid + "\"" + scheme_attribute + ">"
         "<cpix:Data><pskc:Secret><pskc:PlainValue>" + key_base64 +
         "</pskc:PlainValue></pskc:Secret></cpix:Data></cpix:ContentKey>"
         "</cpix:ContentKeyList><cpix:DRMSystemList>" + systems +
         "</cpix:DRMSystemList></cpix:CPIX>\n";
}

} // namespace cpix_test

} // namespace trov_test

#endif
