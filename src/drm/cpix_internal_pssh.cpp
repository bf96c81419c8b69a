// The PSSH record each configured DRM type contributes for a content key:
// a box the operator supplied, or one generated for the type.

#include "drm/cpix_internal.h"

#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_uri.h"
#include "core/mp4_utf.h"
#include "core/mp4_util.h"
#include "codec/amf0.h"
#include "drm/cpix_drm.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/playready_header.h"
#include "mp4/widevine_pssh_data.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

namespace trov {
namespace cpix {
namespace detail {

namespace {

constexpr uint32_t FOURCC_pssh = make_fourcc("pssh");
constexpr uint32_t FOURCC_amet = make_fourcc("amet");

// The PlayReady header's record type of the rights-management header.
constexpr uint16_t playready_rights_management_header = 1;

// The AMF0 string value "|AdditionalHeader": marker, 16-bit length, text.
constexpr char faxs_additional_header[] = "\x02\x00\x11|AdditionalHeader";
constexpr std::size_t faxs_additional_header_size =
  sizeof(faxs_additional_header) - 1;
constexpr char faxs_metadata_name[] = "Metadata";

// The key id as the PlayReady header stores it: a GUID, whose first three
// fields are little-endian.
std::array<uint8_t, 16> kid_guid_bytes(uint128_t const& kid)
{
  std::array<uint8_t, 16> bytes;
  write_uint128(bytes.data(), guid_byte_order(kid));
  return bytes;
}

// The record of the pssh box at the start of [data, data + size); the box's
// own size field decides where it ends, and one that claims more than the
// bytes hold fails in the reader.
pssh_t read_pssh_box(uint8_t const* data, std::size_t size)
{
  box_reader const reader(data, size);
  return pssh_t::pssh_t_from_box(pssh_i(*reader.begin()));
}

bool has_type_at_4(std::vector<uint8_t> const& data, uint32_t type)
{
  return data.size() >= 8 && read_32(data.data() + 4) == type;
}

} // namespace

optional<pssh_t> create_drm_pssh(content_key_t const& key, drm_type_t drm_type,
                                 ism_drm_group_t const& settings)
{
  optional<pssh_t> given = pssh_from_drm_specific_data(key, drm_type, settings);
  if(given)
    return given;

  switch(drm_type)
  {
  case drm_type_clearkey:
    return pssh_t(clearkey_system_id, {key.kid_}, {});
  case drm_type_dxdrm:
  case drm_type_irdeto_playready:
  case drm_type_iss:
    return create_playready_pssh(key, drm_type, settings);
  case drm_type_hds:
    return create_faxs_pssh(key, settings);
  case drm_type_irdeto_cenc:
    return pssh_t(irdeto_system_id, {}, settings.drm_specific_data);
  case drm_type_latens:
    throw exception(TROV_500,
                    std::string("No PSSH box found in DRM-specific data for ") +
                      get_drm_type_name(drm_type_latens));
  case drm_type_verimatrix_hls:
    return create_verimatrix_pssh(key, settings);
  case drm_type_widevine:
    return create_widevine_pssh(key, settings.drm_specific_data);
  default: // cenc, conax, hls, irdeto, marlin, vodrm
    return optional<pssh_t>();
  }
}

optional<pssh_t> pssh_from_drm_specific_data(content_key_t const& key,
                                             drm_type_t drm_type,
                                             ism_drm_group_t const& settings)
{
  std::vector<uint8_t> const& data = settings.drm_specific_data;
  // A PIFF 'uuid' box is no pssh box here: it is plain data of the type.
  if(!has_type_at_4(data, FOURCC_pssh))
    return optional<pssh_t>();

  pssh_t pssh = read_pssh_box(data.data(), data.size());

  if(!pssh.kids_.empty() &&
     std::find(pssh.kids_.begin(), pssh.kids_.end(), key.kid_) ==
       pssh.kids_.end())
  {
    throw exception(TROV_500, std::string("Provided PSSH box for ") +
                                get_drm_type_name(drm_type) +
                                " has no KID that points to content key");
  }
  return pssh;
}

pssh_t create_playready_pssh(content_key_t const& key, drm_type_t drm_type,
                             ism_drm_group_t const& settings)
{
  pssh_t pssh(playready_system_id, {}, settings.drm_specific_data);
  // The operator supplied the PlayReady object itself.
  if(!pssh.data_.empty())
    return pssh;

  // The header's checksum needs the key: the manifest that names a key id
  // alone is at fault, as everywhere a content key is missing.
  if(!key.cek_)
  {
    throw exception(TROV_400,
                    std::string("No content encryption key specified for DRM "
                                "type ") +
                      get_drm_type_name(drm_type) + " and KID " +
                      uint128_to_uuid(key.kid_));
  }
  std::string const checksum = playready_checksum(key, *key.cek_);
  pssh.data_ = create_playready_header_object(
    create_wrmheader(key, checksum, settings.license_server_url));
  return pssh;
}

std::string playready_checksum(content_key_t const& key, uint128_t const& cek)
{
  std::array<uint8_t, 16> const kid = kid_guid_bytes(key.kid_);
  std::array<uint8_t, 16> encrypted;
  create_aes_encoder(aes_mode_ecb, cek)->code(kid.data(), encrypted.data(),
                                              kid.size());
  return base64_encode_to_string(encrypted.data(), encrypted.data() + 8);
}

std::vector<uint8_t> create_wrmheader(content_key_t const& key,
                                      std::string const& checksum,
                                      std::string const& license_server_url)
{
  std::array<uint8_t, 16> const kid = kid_guid_bytes(key.kid_);

  std::ostringstream xml;
  xml << "<WRMHEADER"
         " xmlns=\"http://schemas.microsoft.com/DRM/2007/03/PlayReadyHeader\""
         " version=\"4.0.0.0\">"
         "<DATA><PROTECTINFO><KEYLEN>16</KEYLEN><ALGID>AESCTR</ALGID>"
         "</PROTECTINFO>"
      << "<KID>" << base64_encode_to_string(kid.data(), kid.data() + kid.size())
      << "</KID>";
  if(!checksum.empty())
    xml << "<CHECKSUM>" << checksum << "</CHECKSUM>";
  if(!license_server_url.empty())
  {
    xml << "<LA_URL>";
    write_xml_escaped(xml, license_server_url);
    xml << "</LA_URL>";
  }
  xml << "</DATA></WRMHEADER>";

  std::string const text = xml.str();
  return utf8_to_utf16le(text.data(), text.data() + text.size());
}

std::vector<uint8_t> create_playready_header_object(
  std::vector<uint8_t> const& header)
{
  playready_header_object_t object;
  object.records_.push_back(
    playready_record_t{playready_rights_management_header, header});

  std::vector<uint8_t> bytes(playready_header_object_size(object));
  memory_writer writer(bytes.data(), bytes.size());
  playready_header_object_write(object, writer);
  return bytes;
}

pssh_t create_verimatrix_pssh(content_key_t const& /* key */,
                              ism_drm_group_t const& settings)
{
  url_t url(settings.license_server_url);
  std::string const p = extract_query_arg(url.args_, "p").value_or("");
  // The license server finds its "p" argument last, even after nothing.
  std::string const text = url.to_string() + "&p=" + p;
  TROV_ASSERT(text.size() <= UINT32_MAX);

  std::vector<uint8_t> data(4 + text.size());
  write_32(data.data(), static_cast<uint32_t>(text.size()));
  std::memcpy(data.data() + 4, text.data(), text.size());
  return pssh_t(viewright_system_id, {}, std::move(data));
}

pssh_t create_widevine_pssh(content_key_t const& key,
                            std::vector<uint8_t> const& data)
{
  return pssh_t(widevine_system_id, {},
                data.empty() ? create_widevine_pssh_data({key.kid_}) : data);
}

optional<pssh_t> create_faxs_pssh(content_key_t const& key,
                                  ism_drm_group_t const& settings)
{
  if(settings.drm_specific_data.empty())
    return optional<pssh_t>();
  return create_faxs_pssh_data(settings.drm_specific_data, {key.kid_});
}

pssh_t create_faxs_pssh_data(std::vector<uint8_t> const& drm_specific_data,
                             std::vector<uint128_t> const& kids)
{
  TROV_ASSERT_WHERE(TROV_500, kids.size() == 1, "FAXS requires single key");
  TROV_ASSERT_WHERE(TROV_500, !drm_specific_data.empty(),
                    "FAXS requires pssh data");

  uint8_t const* const data = drm_specific_data.data();
  uint8_t const* const last = data + drm_specific_data.size();
  std::size_t const size = drm_specific_data.size();

  if(size >= faxs_additional_header_size &&
     std::memcmp(data, faxs_additional_header, faxs_additional_header_size) ==
       0)
  {
    char const* const name = faxs_metadata_name;
    uint8_t const* p =
      std::search(data, last, name, name + std::strlen(faxs_metadata_name));
    if(p == last)
      throw exception(TROV_404, "Metadata not found in drm specific config");
    p += std::strlen(faxs_metadata_name);
    std::string const text = amf0_get_string(amf0_read_value(p, last).get());
    std::vector<uint8_t> metadata;
    base64_decode_to_vector(text, metadata);
    return create_adobe_access_pssh(kids, metadata);
  }

  TROV_ASSERT(size >= 8);
  if(read_32(data + 4) == FOURCC_amet)
    return pssh_t(adobe_access_system_id, {}, drm_specific_data);
  TROV_ASSERT(read_32(data + 4) == FOURCC_pssh);
  // create_drm_pssh takes a pssh box before it gets here; a direct caller
  // gets the box's own record.
  return read_pssh_box(data, size);
}

} // namespace detail
} // namespace cpix
} // namespace trov
