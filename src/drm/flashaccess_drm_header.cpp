/*
 * Writes the DRM header for Flash Access as a tree of nested AMF0 objects, built from the system's
 * PSSH. The metadata taken from the PSSH data becomes base64 text in the innermost object, and the
 * other fields are constants. Output goes straight to the writer in order, so each object start
 * needs its own end, innermost first.
 */
#include "drm/flashaccess_drm_header.h"

#include "codec/amf0_write.h"
#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "drm/amet_data.h"
#include "drm/cpix_drm.h"

#include <string>

namespace trov {

namespace {

// Names under which the checks below report their conditions.
constexpr uint128_t mp4_system_id_flashaccess = cpix::adobe_access_system_id;

// What the header announces: version 2 of the Flash Access header, AES in
// CBC mode with 16-byte keys.
constexpr uint32_t flashaccess_header_version = 2;
constexpr char flashaccess_algorithm[] = "AES-CBC";
constexpr uint32_t flashaccess_key_length = 16;

// Opens an object as a property of the one currently open; the caller must write the matching end.
void begin_amf0_object(bucket_writer& writer, char const* name)
{
  write_amf0_name(writer, name);
  write_amf0_object_start(writer);
}

} // namespace

std::vector<uint8_t> get_flxs_metadata(pssh_t const& pssh)
{
  // The id is checked first because PSSH data has a layout of its own for each system.
  TROV_ASSERT(pssh.system_id_ == mp4_system_id_flashaccess);
  return read_amet_data(pssh.data_.data(),
                        pssh.data_.data() + pssh.data_.size());
}

void create_flashaccess_drm_header(bucket_writer& writer, pssh_t const& pssh)
{
  // Extracted before the first write, so an exception here leaves the writer without a partial
  // header.
  std::string const metadata = base64_encode_to_string(get_flxs_metadata(pssh));

  // Written as a string value, not as a property name, because no object is open yet.
  write_amf0_string(writer, "|AdditionalHeader");
  write_amf0_object_start(writer);

  begin_amf0_object(writer, "Encryption");
  write_amf0_name(writer, "Version");
  write_amf0_number(writer, flashaccess_header_version);
  write_amf0_name(writer, "Method");
  write_amf0_string(writer, "Standard");
  write_amf0_name(writer, "Flags");
  write_amf0_number(writer, 0);

  begin_amf0_object(writer, "Params");
  write_amf0_name(writer, "Version");
  write_amf0_number(writer, 1);
  write_amf0_name(writer, "EncryptionAlgorithm");
  write_amf0_string(writer, flashaccess_algorithm);

  begin_amf0_object(writer, "EncryptionParams");
  write_amf0_name(writer, "KeyLength");
  write_amf0_number(writer, flashaccess_key_length);
  // Closing here makes KeyInfo a sibling of EncryptionParams inside Params, not its child.
  write_amf0_object_end(writer); // EncryptionParams

  begin_amf0_object(writer, "KeyInfo");
  write_amf0_name(writer, "SubType");
  write_amf0_string(writer, "FlashAccessv2");
  begin_amf0_object(writer, "Data");
  write_amf0_name(writer, "Metadata");
  write_amf0_string(writer, metadata);
  write_amf0_object_end(writer); // Data
  write_amf0_object_end(writer); // KeyInfo
  write_amf0_object_end(writer); // Params
  write_amf0_object_end(writer); // Encryption
  write_amf0_object_end(writer); // the header object
}

} // namespace trov
