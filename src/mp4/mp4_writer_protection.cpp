#include "mp4/mp4_writer_protection.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_stsd.h"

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
  uint64_t size = 20;
  if(!schm.scheme_uri_.empty())
    size += schm.scheme_uri_.size() + 1;
  return size;
}

uint64_t schm_write(ftyp_t const& mp4_writer, schm_t const& schm,
                    memory_writer& writer)
{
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
  return 8 + 16 + 4 + tenc_body_size(tenc);
}

uint64_t piff_tenc_write(tenc_t const& tenc, memory_writer& writer)
{
  TROV_ASSERT(tenc.version_ == 0);
  uint64_t const start = begin_atom(make_fourcc("uuid"), writer);
  write_uuid(mp4_uuid_tenc, writer);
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
  return 8 + frma_size(mp4_writer, sinf.original_format_) +
         schm_size(mp4_writer, sinf.schm_) + schi_size(mp4_writer, sinf.schi_);
}

uint64_t sinf_write(ftyp_t const& mp4_writer, sinf_t const& sinf,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("sinf"), writer);
  frma_write(mp4_writer, sinf.original_format_, writer);
  schm_write(mp4_writer, sinf.schm_, writer);
  schi_write(mp4_writer, sinf.schi_, writer);
  TROV_END_ATOM(writer, start, sinf_size(mp4_writer, sinf));
  return atom_size;
}

} // namespace trov
