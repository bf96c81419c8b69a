/*
 * Frames boxes for output and writes the file-type and text boxes. A box is begun with a zero
 * size, its body follows, and the size is patched in at the remembered start once the byte count
 * agrees with the matching size function. Size and write functions therefore have to change
 * together. The brand record keeps its major brand apart from the compatible list, and lookups
 * consult both.
 */
#include "mp4/mp4_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_views_event.h"

#include <algorithm>
#include <stdexcept>

namespace trov {

namespace {

// The payload of the `free` box that pads a file-type box.
constexpr char free_signature[] = "KVX by Brakkel";
// Leaves out the terminating zero, which gives 14 bytes.
constexpr uint64_t free_signature_size = sizeof(free_signature) - 1;

uint64_t unpadded_size(ftyp_t const& ftyp)
{
  // The 16 is 8 bytes of box header, 4 of major brand and 4 of minor version.
  return 16 + 4 * static_cast<uint64_t>(ftyp.compatible_brands_.size());
}

uint64_t round_up_64(uint64_t n)
{
  // Goes strictly past n: 46 gives 64, but 64 gives 128.
  return (n / 64 + 1) * 64;
}

uint64_t file_type_write(uint32_t type, ftyp_t const& ftyp,
                         memory_writer& writer, bool padded)
{
  uint64_t const start = begin_atom(type, writer);
  writer.write_u32(ftyp.major_brand_);
  writer.write_u32(ftyp.minor_version_);
  for(uint32_t brand : ftyp.compatible_brands_)
    writer.write_u32(brand);
  {
    // Closes the brand box alone; the padding is a box of its own with its own size.
    TROV_END_ATOM(writer, start, unpadded_size(ftyp));
  }
  if(padded)
  {
    // The zeros run to the next multiple of 64 of the writer's position;
    // the box plus signature is never a multiple itself (see round_up_64).
    uint64_t const free_start = begin_atom(make_fourcc("free"), writer);
    writer.write_chars(free_signature, free_signature + free_signature_size);
    // For two compatible brands written at position 0 this is 24 + 8 + 14 = 46 rounded to 64, so
    // 18 zeros follow.
    uint64_t const end = round_up_64(writer.tell());
    writer.fill(end - writer.tell(), 0);
    patch_atom_size(writer, free_start, writer.tell() - free_start);
  }
  return writer.tell() - start;
}

} // namespace

void ftyp_t::set_major_brand(uint32_t brand, uint32_t minor_version)
{
  major_brand_ = brand;
  minor_version_ = minor_version;
  // Appended directly, because add_compatible_brand() would return early now that the brand is the
  // major one.
  compatible_brands_.push_back(brand);
}

ftyp_t ftyp_t::ftyp_t_from_view(ftyp_i const& view)
{
  ftyp_t result;
  result.major_brand_ = view.get_major_brand();
  result.minor_version_ = view.get_minor_version();
  result.compatible_brands_.reserve(view.size());
  for(uint32_t i = 0; i != view.size(); ++i)
    result.compatible_brands_.push_back(view[i]);
  return result;
}

void ftyp_t::add_compatible_brand(uint32_t brand)
{
  if(brand == major_brand_)
    return;
  if(std::find(compatible_brands_.begin(), compatible_brands_.end(), brand) !=
     compatible_brands_.end())
    return;
  compatible_brands_.push_back(brand);
}

bool ftyp_t::has_brand(uint32_t brand) const
{
  return brand == major_brand_ ||
         std::find(compatible_brands_.begin(), compatible_brands_.end(),
                   brand) != compatible_brands_.end();
}

uint64_t begin_atom(uint32_t type, memory_writer& writer)
{
  uint64_t const start = writer.tell();
  writer.write_u32(0);
  writer.write_u32(type);
  return start;
}

uint64_t begin_full_atom(uint32_t type, uint8_t version, uint32_t flags,
                         memory_writer& writer)
{
  uint64_t const start = begin_atom(type, writer);
  writer.write_u8(version);
  writer.write_u24(flags);
  return start;
}

void patch_atom_size(memory_writer& writer, uint64_t start, uint64_t atom_size)
{
  // The size field has 32 bits, and the cast below would silently cut a larger value.
  TROV_ASSERT(atom_size <= UINT32_MAX);
  writer.write_u32_at(start, static_cast<uint32_t>(atom_size));
}

void write_uint_bytes(memory_writer& writer, unsigned n, uint64_t value)
{
  switch(n)
  {
  case 0:
    break;
  case 1:
    // The casts drop higher bytes without a check: 0x12345 with n of 2 writes 0x2345.
    writer.write_u8(static_cast<uint8_t>(value));
    break;
  case 2:
    writer.write_u16(static_cast<uint16_t>(value));
    break;
  case 3:
    writer.write_u24(static_cast<uint32_t>(value));
    break;
  case 4:
    writer.write_u32(static_cast<uint32_t>(value));
    break;
  case 8:
    writer.write_u64(value);
    break;
  default:
    throw std::runtime_error("write_bytes");
  }
}

uint64_t boxstring_size(std::string const& text)
{
  return 8 + static_cast<uint64_t>(text.size());
}

uint64_t boxstring_write(uint32_t type, std::string const& text,
                         memory_writer& writer)
{
  uint64_t const start = begin_atom(type, writer);
  writer.write_chars(text.data(), text.data() + text.size());
  // The alias puts the name boxstring into the size call that the assertion reports.
  std::string const& boxstring = text;
  TROV_END_ATOM(writer, start, boxstring_size(boxstring));
  // Declared by TROV_END_ATOM above.
  return atom_size;
}

uint64_t ftyp_size(ftyp_t const& ftyp, bool padded)
{
  uint64_t const size = unpadded_size(ftyp);
  if(!padded)
    return size;
  // The 8 is the header of the free box. The sum must mirror what file_type_write() emits.
  return round_up_64(size + 8 + free_signature_size);
}

uint64_t ftyp_write(ftyp_t const& ftyp, memory_writer& writer, bool padded)
{
  return file_type_write(make_fourcc("ftyp"), ftyp, writer, padded);
}

uint64_t styp_write(ftyp_t const& ftyp, memory_writer& writer)
{
  return file_type_write(make_fourcc("styp"), ftyp, writer, true);
}

} // namespace trov
