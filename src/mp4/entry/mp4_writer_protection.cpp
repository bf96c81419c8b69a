/*
 * Serialises track-encryption defaults, protection schemes and per-sample encryption data into a
 * memory_writer, in the Common Encryption form and the uuid form. A box writer opens its box,
 * emits the body and closes it with TROV_END_ATOM, which is given the result of the matching size
 * function, so a field added to one must be added to the other. to_bin joins such a pair into a
 * byte vector, used for schi payloads and pssh data. The saio writer also depends on its
 * surroundings: its offset is right when the senc comes next in the same buffer.
 */
#include "mp4/entry/mp4_writer_protection.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_system_ids.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_stsd.h"

#include <utility>

namespace trov {

namespace {

// The constant IV follows the key id only for a protected track whose
// samples carry no IV of their own.
bool has_constant_iv(tenc_t const& tenc)
{
  return tenc.is_protected_ != 0 && tenc.per_sample_iv_size_ == 0;
}

uint64_t tenc_body_size(tenc_t const& tenc)
{
  // Four single bytes (reserved, pattern, protected flag, IV size) and the 16-byte key id. A
  // 16-byte constant IV adds its length byte and itself: 20 + 1 + 16 = 37.
  uint64_t size = 4 + 16;
  if(has_constant_iv(tenc))
    size += 1 + static_cast<uint64_t>(tenc.constant_iv_size_);
  return size;
}

// The tenc fields after version and flags. Shared by the PIFF box, whose
// body from its version on is the version-0 tenc body byte for byte (its
// 24-bit algorithm id is the two reserved bytes and the protected flag).
void tenc_body_write(tenc_t const& tenc, memory_writer& writer)
{
  writer.write_u8(0);
  // Version 0 keeps this byte at zero. Later versions pack the pattern into it, crypt blocks in
  // the high four bits and skip blocks in the low four: 1 and 9 give 0x19.
  writer.write_u8(tenc.version_ == 0
                    ? 0
                    : static_cast<uint8_t>((tenc.crypt_byte_block_ << 4) |
                                           (tenc.skip_byte_block_ & 0x0f)));
  writer.write_u8(tenc.is_protected_);
  writer.write_u8(tenc.per_sample_iv_size_);
  uint8_t kid[16];
  write_uint128(kid, tenc.default_kid_);
  writer.write(kid, kid + 16);
  if(has_constant_iv(tenc))
  {
    // The length byte comes from constant_iv_size_ but the bytes from the vector. The two must
    // agree, as the size function counts constant_iv_size_ alone and the check at the end of the
    // box compares against it.
    writer.write_u8(tenc.constant_iv_size_);
    writer.write_vector(tenc.constant_iv_);
  }
}

void write_uuid(uint128_t const& user_type, memory_writer& writer)
{
  uint8_t bytes[16];
  write_uint128(bytes, user_type);
  writer.write(bytes, bytes + 16);
}

// `size` runs first because the buffer is allocated to exactly that length. The writer holds a raw
// pointer into `out`, so the vector must not be resized while `write` runs.
template<typename Size, typename Write>
std::vector<uint8_t> to_bin(Size&& size, Write&& write)
{
  std::vector<uint8_t> out(size());
  memory_writer writer(out.data(), out.size());
  write(writer);
  return out;
}

uint64_t frma_size(ftyp_t const& /* mp4_writer */, uint32_t /* frma */)
{
  return 12;
}

uint64_t frma_write(ftyp_t const& mp4_writer, uint32_t frma,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("frma"), writer);
  writer.write_u32(frma);
  TROV_END_ATOM(writer, start, frma_size(mp4_writer, frma));
  return atom_size;
}

uint64_t schm_size(ftyp_t const& /* mp4_writer */, schm_t const& schm)
{
  // The 12-byte header with version and flags, the scheme type (4) and two 16-bit version numbers.
  // A URI of 10 characters adds 11 with its terminating zero, giving 31.
  uint64_t size = 20;
  if(!schm.scheme_uri_.empty())
    size += schm.scheme_uri_.size() + 1;
  return size;
}

uint64_t schm_write(ftyp_t const& mp4_writer, schm_t const& schm,
                    memory_writer& writer)
{
  // Flag 1 tells a reader that a URI follows, so it has to rest on the same test as the URI itself
  // and as schm_size.
  bool const has_uri = !schm.scheme_uri_.empty();
  uint64_t const start =
    begin_full_atom(make_fourcc("schm"), 0, has_uri ? 1 : 0, writer);
  writer.write_u32(schm.scheme_type_);
  writer.write_u16(schm.major_version_);
  writer.write_u16(schm.minor_version_);
  if(has_uri)
    writer.write_str(schm.scheme_uri_);
  TROV_END_ATOM(writer, start, schm_size(mp4_writer, schm));
  return atom_size;
}

uint64_t schi_size(ftyp_t const& /* mp4_writer */,
                   std::vector<uint8_t> const& schi)
{
  // The payload is counted and copied as it is, so it must already consist of complete boxes with
  // their own headers.
  return 8 + static_cast<uint64_t>(schi.size());
}

uint64_t schi_write(ftyp_t const& mp4_writer, std::vector<uint8_t> const& schi,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("schi"), writer);
  writer.write_vector(schi);
  TROV_END_ATOM(writer, start, schi_size(mp4_writer, schi));
  return atom_size;
}

uint64_t aux_bytes(sample_aux_info_t const& senc)
{
  uint64_t total = 0;
  for(auto const& sample : senc.samples_)
    total += sample.size();
  return total;
}

// Both sample-encryption forms: they differ only in their header, a box of
// its own or a uuid box (`user_type`) naming it.
uint64_t senc_atom_write(uint32_t type, uint128_t const* user_type, uint64_t size,
                         sample_aux_info_t const& senc, memory_writer& writer)
{
  TROV_ASSERT(senc.samples_.size() <= UINT32_MAX);
  uint64_t const start = begin_atom(type, writer);
  if(user_type != nullptr)
    write_uuid(*user_type, writer);
  // This one word carries the version in its top byte and the flags below, which is why the box is
  // opened with begin_atom. The flags must describe the sample bytes that follow: with 0x2 set
  // they need sub-sample tables, and nothing here checks that.
  writer.write_u32(senc.senc_version_flags_);
  writer.write_u32(static_cast<uint32_t>(senc.samples_.size()));
  for(auto const& sample : senc.samples_)
    writer.write_vector(sample);
  TROV_END_ATOM(writer, start, size);
  return atom_size;
}

// The common length of every sample's auxiliary information, or 0 when
// they differ. No sample at all gives 0 too, with no size table to follow.
uint8_t default_sample_info_size(sample_aux_info_t const& senc)
{
  // Lengths 16, 16, 16 give 16; lengths 16, 16, 22 give 0, which makes saiz_write emit a table.
  // The loop goes on after a mismatch so that the 255-byte limit is checked for every sample.
  if(senc.samples_.empty())
    return 0;
  std::size_t const first = senc.samples_.front().size();
  bool all_equal = true;
  for(auto const& sample : senc.samples_)
  {
    // saiz holds sizes in one byte: a longer entry cannot be described.
    TROV_ASSERT(sample.size() <= 255 &&
                "Sample auxiliary information too long for saiz");
    all_equal = all_equal && sample.size() == first;
  }
  return all_equal ? static_cast<uint8_t>(first) : 0;
}

// Bytes from the end of the saio's offset field to the first auxiliary
// byte: the header of the senc that follows it, with its version, flags and
// sample count (and the extended type of the PIFF form).
uint64_t senc_lead(ftyp_t const& mp4_writer)
{
  // Size and type (8), version and flags (4) and sample count (4) make 16; the extended type adds
  // another 16. A change to the header in senc_atom_write must be repeated here, or saio points at
  // the wrong byte.
  return mp4_writer.has_brand(make_fourcc("iso6")) ? 16 : 32;
}

struct drm_system_t
{
  uint128_t id_;
  char const* name_;
};

// The table is built once, on the first call, and that is thread-safe by the language rules.
// Callers can keep the reference, as the vector is static.
std::vector<drm_system_t> const& drm_systems()
{
  static std::vector<drm_system_t> const systems = {
    { clearkey_system_id, "ClearKey" },
    { playready_system_id, "PlayReady" },
    { adobe_access_system_id, "AdobeAccess" },
    { marlin_system_id, "Marlin" },
    { viewright_system_id, "ViewRight Web/DASH" },
    { widevine_system_id, "Widevine" },
    { irdeto_system_id, "Irdeto" },
    { latens_system_id, "Latens" },
    { viaccess_orca_system_id, "ViaccessOrca" },
    { aes_128_system_id, "AES-128" },
    { fairplay_system_id, "FairPlay" },
  };
  return systems;
}

} // namespace

uint64_t dash_tenc_size(tenc_t const& tenc)
{
  return 12 + tenc_body_size(tenc);
}

uint64_t dash_tenc_write(tenc_t const& tenc, memory_writer& writer)
{
  uint64_t const start =
    begin_full_atom(make_fourcc("tenc"), tenc.version_, 0, writer);
  tenc_body_write(tenc, writer);
  TROV_END_ATOM(writer, start, dash_tenc_size(tenc));
  return atom_size;
}

uint64_t piff_tenc_size(tenc_t const& tenc)
{
  // Box header, extended type, version and flags, then the shared body: 48 bytes without a
  // constant IV.
  return 8 + 16 + 4 + tenc_body_size(tenc);
}

uint64_t piff_tenc_write(tenc_t const& tenc, memory_writer& writer)
{
  // Another version would put the pattern byte into the middle of what this box defines as its
  // 24-bit algorithm id.
  TROV_ASSERT(tenc.version_ == 0);
  uint64_t const start = begin_atom(make_fourcc("uuid"), writer);
  write_uuid(mp4_uuid_tenc, writer);
  // Version and flags are written by hand because the extended type has to stand between the box
  // type and them; begin_full_atom would put them before it.
  writer.write_u8(0);
  writer.write_u24(0);
  tenc_body_write(tenc, writer);
  TROV_END_ATOM(writer, start, piff_tenc_size(tenc));
  return atom_size;
}

std::vector<uint8_t> dash_tenc_to_bin(tenc_t const& tenc)
{
  return to_bin([&] { return dash_tenc_size(tenc); },
                [&](memory_writer& w) { dash_tenc_write(tenc, w); });
}

std::vector<uint8_t> piff_tenc_to_bin(tenc_t const& tenc)
{
  TROV_ASSERT(tenc.version_ == 0);
  return to_bin([&] { return piff_tenc_size(tenc); },
                [&](memory_writer& w) { piff_tenc_write(tenc, w); });
}

uint64_t sinf_size(ftyp_t const& mp4_writer, sinf_t const& sinf)
{
  // With no URI and an empty payload this is 8 + 12 + 20 + 8 = 48; a 32-byte tenc as payload makes
  // it 80.
  return 8 + frma_size(mp4_writer, sinf.original_format_) +
         schm_size(mp4_writer, sinf.schm_) + schi_size(mp4_writer, sinf.schi_);
}

uint64_t sinf_write(ftyp_t const& mp4_writer, sinf_t const& sinf,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("sinf"), writer);
  // The three children close their own boxes before sinf is closed, so its final check covers
  // their sizes as well.
  frma_write(mp4_writer, sinf.original_format_, writer);
  schm_write(mp4_writer, sinf.schm_, writer);
  schi_write(mp4_writer, sinf.schi_, writer);
  TROV_END_ATOM(writer, start, sinf_size(mp4_writer, sinf));
  return atom_size;
}

uint64_t dash_senc_size(ftyp_t const& /* mp4_writer */,
                        sample_aux_info_t const& senc)
{
  return 16 + aux_bytes(senc);
}

uint64_t dash_senc_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                         memory_writer& writer)
{
  return senc_atom_write(make_fourcc("senc"), nullptr,
                         dash_senc_size(mp4_writer, senc), senc, writer);
}

uint64_t piff_senc_size(ftyp_t const& /* mp4_writer */,
                        sample_aux_info_t const& senc)
{
  return 32 + aux_bytes(senc);
}

uint64_t piff_senc_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                         memory_writer& writer)
{
  // The non-null user type makes the shared writer emit the extended type, the 16 bytes by which
  // this size exceeds the Common Encryption one.
  return senc_atom_write(make_fourcc("uuid"), &mp4_uuid_senc,
                         piff_senc_size(mp4_writer, senc), senc, writer);
}

uint64_t saiz_size(ftyp_t const& /* mp4_writer */, sample_aux_info_t const& senc)
{
  // 17 is the full box header (12), the default size (1) and the sample count (4). Lengths 16, 16,
  // 22 need a table of three bytes, so 20.
  if(senc.samples_.empty() || default_sample_info_size(senc) != 0)
    return 17;
  return 17 + static_cast<uint64_t>(senc.samples_.size());
}

uint64_t saiz_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                    memory_writer& writer)
{
  TROV_ASSERT(senc.samples_.size() <= UINT32_MAX);
  uint8_t const default_size = default_sample_info_size(senc);
  uint64_t const start = begin_full_atom(make_fourcc("saiz"), 0, 0, writer);
  writer.write_u8(default_size);
  writer.write_u32(static_cast<uint32_t>(senc.samples_.size()));
  // A default of 0 announces a size table. Without samples the table is empty, and the cast loses
  // nothing because default_sample_info_size has already limited the lengths to 255.
  if(default_size == 0)
    for(auto const& sample : senc.samples_)
      writer.write_u8(static_cast<uint8_t>(sample.size()));
  TROV_END_ATOM(writer, start, saiz_size(mp4_writer, senc));
  return atom_size;
}

uint64_t saio_size(ftyp_t const& /* mp4_writer */,
                   sample_aux_info_t const& /* senc */)
{
  return 20;
}

uint64_t saio_write(ftyp_t const& mp4_writer, sample_aux_info_t const& senc,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("saio"), 0, 0, writer);
  writer.write_u32(1);
  // tell() stands at the offset field itself, so 4 skips that field and senc_lead the header of
  // the next box. A saio starting at 100 has its field at 116 and ends at 120, giving 136 with the
  // `iso6` brand and 152 without.
  uint64_t const offset = writer.tell() + 4 + senc_lead(mp4_writer);
  // Version 0 holds 32 bits; a wrapped offset would point at other bytes.
  TROV_ASSERT(offset <= UINT32_MAX);
  writer.write_u32(static_cast<uint32_t>(offset));
  TROV_END_ATOM(writer, start, saio_size(mp4_writer, senc));
  return atom_size;
}

uint64_t amet_size(ftyp_t const& /* mp4_writer */, amet_t const& amet)
{
  // Full box header and key count, then the ids: two ids and 10 bytes of metadata give 16 + 32 + 4
  // + 10 = 62.
  uint64_t size = 16 + 16 * static_cast<uint64_t>(amet.kids_.size());
  if(!amet.metadata_.empty())
    size += 4 + static_cast<uint64_t>(amet.metadata_.size());
  return size;
}

uint64_t amet_write(ftyp_t const& mp4_writer, amet_t const& amet,
                    memory_writer& writer)
{
  bool const has_metadata = !amet.metadata_.empty();
  TROV_ASSERT(amet.kids_.size() <= UINT32_MAX);
  TROV_ASSERT(amet.metadata_.size() <= UINT32_MAX);
  uint64_t const start = begin_full_atom(make_fourcc("amet"), 0,
                                         has_metadata ? 0x000002 : 0, writer);
  writer.write_u32(static_cast<uint32_t>(amet.kids_.size()));
  for(auto const& kid : amet.kids_)
    write_uuid(kid, writer);
  if(has_metadata)
  {
    writer.write_u32(static_cast<uint32_t>(amet.metadata_.size()));
    writer.write_vector(amet.metadata_);
  }
  TROV_END_ATOM(writer, start, amet_size(mp4_writer, amet));
  return atom_size;
}

pssh_t create_adobe_access_pssh(std::vector<uint128_t> const& kids,
                                std::vector<uint8_t> const& metadata)
{
  // A default ftyp is enough, since the amet functions pass it along without reading its brands.
  ftyp_t const mp4_writer;
  amet_t const amet{ kids, metadata };
  return pssh_t(adobe_access_system_id, {},
                to_bin([&] { return amet_size(mp4_writer, amet); },
                       [&](memory_writer& w) { amet_write(mp4_writer, amet, w); }));
}

uint64_t cenc_sample_auxiliary_data_format_t::size(uint32_t iv_size,
                                                   uint32_t senc_flags) const
{
  // An 8-byte IV with three sub-samples and flag 0x2 takes 8 + 2 + 18 = 28 bytes.
  uint64_t size = iv_size;
  if(senc_flags & 0x2)
    size += 2 + 6 * static_cast<uint64_t>(subsamples_.size());
  return size;
}

uint64_t cenc_sample_auxiliary_data_format_t::write(memory_writer& writer,
                                                    uint32_t iv_size,
                                                    uint32_t senc_flags) const
{
  // This also bounds the copy from the 16-byte buffer below; an IV size of 0 writes no IV at all.
  TROV_ASSERT(iv_size == 0 || iv_size == 8 || iv_size == 16);
  bool const has_subsamples = (senc_flags & 0x2) != 0;
  TROV_ASSERT(!has_subsamples || subsamples_.size() <= UINT16_MAX);
  uint64_t const start = writer.tell();
  uint8_t iv[16];
  write_uint128(iv, iv_);
  writer.write(iv, iv + iv_size);
  if(has_subsamples)
  {
    // With the flag set the count is written even when it is 0, matching the 2 bytes that size()
    // adds.
    writer.write_u16(static_cast<uint16_t>(subsamples_.size()));
    for(auto const& subsample : subsamples_)
    {
      writer.write_u16(subsample.clear_bytes_);
      writer.write_u32(subsample.protected_bytes_);
    }
  }
  return writer.tell() - start;
}

int get_encryption_mode(uint32_t scheme_type)
{
  // As case labels these need make_fourcc to stay constexpr, and two equal codes would not
  // compile.
  switch(scheme_type)
  {
  case make_fourcc("cenc"):
  case make_fourcc("cens"):
  case make_fourcc("piff"):
    return 1;
  case make_fourcc("cbc1"):
  case make_fourcc("cbcs"):
  case make_fourcc("adkm"):
    return 2;
  default:
    return 0;
  }
}

std::string get_drm_system_name(uint128_t const& system_id)
{
  for(auto const& system : drm_systems())
    if(system.id_ == system_id)
      return system.name_;
  return std::string();
}

bool is_cenc_system_id(uint128_t const& system_id)
{
  // This does not consult drm_systems(): an id added to that table counts as a Common Encryption
  // system unless it is excluded here too.
  return system_id != aes_128_system_id && system_id != fairplay_system_id;
}

} // namespace trov
