#include "drm/flashaccess_drm_header.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "drm/amet_data.h"
#include "drm/cpix_drm.h"

#include <cstring>
#include <limits>
#include <string>

namespace trov {

namespace {

// Names under which the checks below report their conditions.
constexpr uint128_t mp4_system_id_flashaccess = cpix::adobe_access_system_id;

// AMF0 value markers.
constexpr uint8_t amf0_number = 0x00;
constexpr uint8_t amf0_string = 0x02;
constexpr uint8_t amf0_object = 0x03;
constexpr uint8_t amf0_null = 0x05;
constexpr uint8_t amf0_long_string = 0x0c;
// An empty property name followed by the object-end marker.
constexpr uint8_t amf0_object_end[] = {0x00, 0x00, 0x09};

// What the header announces: version 2 of the Flash Access header, AES in
// CBC mode with 16-byte keys.
constexpr uint32_t flashaccess_header_version = 2;
constexpr char flashaccess_algorithm[] = "AES-CBC";
constexpr uint32_t flashaccess_key_length = 16;

void write_u16(bucket_writer& writer, uint16_t value)
{
  writer.write_u8(static_cast<uint8_t>(value >> 8));
  writer.write_u8(static_cast<uint8_t>(value));
}

void write_u32(bucket_writer& writer, uint32_t value)
{
  write_u16(writer, static_cast<uint16_t>(value >> 16));
  write_u16(writer, static_cast<uint16_t>(value));
}

// A property name: 16-bit length and the bytes (our names are short).
void write_amf0_name(bucket_writer& writer, char const* name)
{
  std::size_t const size = std::strlen(name);
  write_u16(writer, static_cast<uint16_t>(size));
  writer.write_chars(name, size);
}

void write_amf0_number(bucket_writer& writer, double value)
{
  uint64_t bits;
  static_assert(sizeof bits == sizeof value, "IEEE double");
  std::memcpy(&bits, &value, sizeof bits);
  writer.write_u8(amf0_number);
  write_u32(writer, static_cast<uint32_t>(bits >> 32));
  write_u32(writer, static_cast<uint32_t>(bits));
}

// An empty text is null, a text beyond 16-bit lengths a long string.
void write_amf0_string(bucket_writer& writer, std::string const& text)
{
  if(text.empty())
  {
    writer.write_u8(amf0_null);
    return;
  }
  if(text.size() > std::numeric_limits<uint16_t>::max())
  {
    TROV_ASSERT(text.size() <= std::numeric_limits<uint32_t>::max());
    writer.write_u8(amf0_long_string);
    write_u32(writer, static_cast<uint32_t>(text.size()));
  }
  else
  {
    writer.write_u8(amf0_string);
    write_u16(writer, static_cast<uint16_t>(text.size()));
  }
  writer.write_string(text);
}

void begin_amf0_object(bucket_writer& writer, char const* name)
{
  write_amf0_name(writer, name);
  writer.write_u8(amf0_object);
}

void end_amf0_object(bucket_writer& writer)
{
  writer.write_bytes(amf0_object_end, amf0_object_end + sizeof amf0_object_end);
}

} // namespace

std::vector<uint8_t> get_flxs_metadata(pssh_t const& pssh)
{
  TROV_ASSERT(pssh.system_id_ == mp4_system_id_flashaccess);
  return read_amet_data(pssh.data_.data(),
                        pssh.data_.data() + pssh.data_.size());
}

void create_flashaccess_drm_header(bucket_writer& writer, pssh_t const& pssh)
{
  std::string const metadata = base64_encode_to_string(get_flxs_metadata(pssh));

  write_amf0_string(writer, "|AdditionalHeader");
  writer.write_u8(amf0_object);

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
  end_amf0_object(writer); // EncryptionParams

  begin_amf0_object(writer, "KeyInfo");
  write_amf0_name(writer, "SubType");
  write_amf0_string(writer, "FlashAccessv2");
  begin_amf0_object(writer, "Data");
  write_amf0_name(writer, "Metadata");
  write_amf0_string(writer, metadata);
  end_amf0_object(writer); // Data
  end_amf0_object(writer); // KeyInfo
  end_amf0_object(writer); // Params
  end_amf0_object(writer); // Encryption
  end_amf0_object(writer); // the header object
}

} // namespace trov
