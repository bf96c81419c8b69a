/*
 * Builds the payload of a Widevine pssh box from a list of key ids. The constructor fills the
 * message struct, size() adds up the encoded length, and write() emits the fields in ascending
 * field number. create_widevine_pssh_data runs the three in that order, with a buffer of exactly
 * the computed length. size() and write() must therefore test the same conditions for every
 * optional field; a field added to one has to be added to the other.
 */
#include "mp4/widevine_pssh_data.h"

#include "core/mp4_exception.h"

namespace trov {

namespace {

// Tag bytes: field number × 8 + wire type (0 varint, 2 length-delimited).
constexpr uint8_t tag_algorithm = 0x08;
// Field numbers up to 15 keep a tag below 0x80, so it fits one byte, and the size functions count
// it as 1. For example, 0x42 is field 8 with wire type 2.
constexpr uint8_t tag_key_id = 0x12;
constexpr uint8_t tag_provider = 0x1A;
constexpr uint8_t tag_content_id = 0x22;
constexpr uint8_t tag_track_type = 0x2A;
constexpr uint8_t tag_policy = 0x32;
constexpr uint8_t tag_crypto_period_index = 0x38;
constexpr uint8_t tag_grouped_license = 0x42;
constexpr uint8_t tag_protection_scheme = 0x48;
constexpr uint8_t tag_crypto_period_seconds = 0x50;

constexpr uint32_t key_id_size = 16;

uint64_t varint_size(uint32_t value)
{
  // Starts at 1 because zero still takes a byte; 127 needs one byte and 128 needs two.
  uint64_t n = 1;
  while(value >= 0x80)
  {
    value >>= 7;
    ++n;
  }
  return n;
}

void write_varint(memory_writer& writer, uint32_t value)
{
  while(value >= 0x80)
  {
    // Low seven bits go first, with the top bit saying that more follow: 300 is written as 0xAC,
    // 0x02. The cast drops the higher bits, which later rounds write.
    writer.write_u8(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  writer.write_u8(static_cast<uint8_t>(value));
}

// A length-delimited field's payload length; a payload too long for the
// 32-bit lengths the message uses is our fault, never a wrapped length.
uint32_t payload_length(std::size_t size)
{
  TROV_ASSERT(size <= UINT32_MAX);
  return static_cast<uint32_t>(size);
}

uint64_t bytes_field_size(std::size_t length)
{
  // Tag, length varint, payload: a 16-byte key id takes 1 + 1 + 16 = 18 bytes, and a 128-byte
  // payload takes 1 + 2 + 128 = 131.
  return 1 + varint_size(payload_length(length)) + length;
}

uint64_t varint_field_size(uint32_t value)
{
  return 1 + varint_size(value);
}

void write_bytes_field(memory_writer& writer, uint8_t tag,
                       uint8_t const* first, std::size_t length)
{
  writer.write_u8(tag);
  write_varint(writer, payload_length(length));
  writer.write(first, first + length);
}

void write_text_field(memory_writer& writer, uint8_t tag, std::string const& text)
{
  write_bytes_field(writer, tag, reinterpret_cast<uint8_t const*>(text.data()),
                    text.size());
}

void write_varint_field(memory_writer& writer, uint8_t tag, uint32_t value)
{
  writer.write_u8(tag);
  write_varint(writer, value);
}

} // namespace

std::string create_content_id(std::vector<uint128_t> const& kids)
{
  // The constructor calls this from its initialiser list, so an empty key list fails before a
  // message exists.
  TROV_ASSERT(!kids.empty());
  return kids.size() == 1 ? uint128_to_base64(kids.front()) : std::string();
}

widevine_pssh_data_t::widevine_pssh_data_t(std::vector<uint128_t> const& key_ids)
  : algorithm_(1),
    key_ids_(key_ids),
    content_id_(create_content_id(key_ids)),
    crypto_period_index_(0),
    protection_scheme_(0),
    crypto_period_seconds_(0)
{
  // Same condition as in create_content_id: with two or more keys both strings stay empty, and
  // write() leaves them out.
  if(key_ids_.size() == 1)
    provider_ = "kvx-cenc";
}

uint64_t size(widevine_pssh_data_t const& pssh)
{
  // With two key ids and the constructor's defaults this gives 2 + 2 × 18 + 2 + 2 = 42 bytes.
  uint64_t n = varint_field_size(pssh.algorithm_);
  n += pssh.key_ids_.size() * bytes_field_size(key_id_size);
  if(!pssh.provider_.empty())
    n += bytes_field_size(pssh.provider_.size());
  if(!pssh.content_id_.empty())
    n += bytes_field_size(pssh.content_id_.size());
  // Track type and policy count even when empty, as a tag and a zero length, because write() emits
  // them unconditionally.
  n += bytes_field_size(pssh.track_type_.size());
  n += bytes_field_size(pssh.policy_.size());
  if(pssh.crypto_period_index_ != 0)
    n += varint_field_size(pssh.crypto_period_index_);
  if(!pssh.grouped_license_.empty())
    n += bytes_field_size(pssh.grouped_license_.size());
  if(pssh.protection_scheme_ != 0)
    n += varint_field_size(pssh.protection_scheme_);
  if(pssh.crypto_period_seconds_ != 0)
    n += varint_field_size(pssh.crypto_period_seconds_);
  return n;
}

void write(memory_writer& writer, widevine_pssh_data_t const& pssh)
{
  write_varint_field(writer, tag_algorithm, pssh.algorithm_);
  for(uint128_t const& kid : pssh.key_ids_)
  {
    uint8_t bytes[key_id_size];
    // The id is copied into a local array first, since the field writer takes a byte range.
    write_uint128(bytes, kid);
    write_bytes_field(writer, tag_key_id, bytes, key_id_size);
  }
  if(!pssh.provider_.empty())
    write_text_field(writer, tag_provider, pssh.provider_);
  if(!pssh.content_id_.empty())
    write_text_field(writer, tag_content_id, pssh.content_id_);
  write_text_field(writer, tag_track_type, pssh.track_type_);
  write_text_field(writer, tag_policy, pssh.policy_);
  if(pssh.crypto_period_index_ != 0)
    write_varint_field(writer, tag_crypto_period_index, pssh.crypto_period_index_);
  if(!pssh.grouped_license_.empty())
    write_bytes_field(writer, tag_grouped_license, pssh.grouped_license_.data(),
                      pssh.grouped_license_.size());
  if(pssh.protection_scheme_ != 0)
    write_varint_field(writer, tag_protection_scheme, pssh.protection_scheme_);
  if(pssh.crypto_period_seconds_ != 0)
    write_varint_field(writer, tag_crypto_period_seconds, pssh.crypto_period_seconds_);
}

std::vector<uint8_t> create_widevine_pssh_data(std::vector<uint128_t> const& key_ids)
{
  widevine_pssh_data_t const pssh(key_ids);
  std::vector<uint8_t> bytes(size(pssh));
  memory_writer writer(bytes.data(), bytes.size());
  write(writer, pssh);
  // Catches a size() and write() that have drifted apart, such as a field that is counted but not
  // written.
  TROV_ASSERT(writer.tell() == size(pssh));
  return bytes;
}

} // namespace trov
