#ifndef QUILLON_MP4_MP4_WRITER_H
#define QUILLON_MP4_MP4_WRITER_H

// What every box writer shares: the brand record that decides which
// optional boxes are written, box framing with the size check, the
// variable-width integer writer, plain text boxes and the file-type boxes.
//
// Each box has a size function and a write function side by side. Callers
// reserve exactly the size, open a memory_writer over it and write; every
// write function checks that it wrote exactly what its size function
// promised (TROV_500 naming the size call) before it patches the box size.

#include "core/mp4_memory_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The brands of an output: written as `ftyp`/`styp`, and handed to the
/// box writers as `mp4_writer`, where the brands present (major or
/// compatible) select optional boxes.
struct ftyp_i;

struct ftyp_t
{
  ftyp_t() = default;

  /// The brands of a read ftyp or styp, as they stand.
  static ftyp_t ftyp_t_from_view(ftyp_i const& view);

  /// Sets the major brand and minor version and appends the brand to the
  /// compatible brands (without looking for a duplicate).
  void set_major_brand(uint32_t brand, uint32_t minor_version);

  /// Appends `brand` unless it is the major brand or already listed.
  void add_compatible_brand(uint32_t brand);

  /// The brand is the major brand or a compatible brand.
  bool has_brand(uint32_t brand) const;

  uint32_t major_brand_ = 0;
  uint32_t minor_version_ = 0;
  std::vector<uint32_t> compatible_brands_;
};

/// Writes a size placeholder and `type`; gives the position of the size
/// field, to be patched once the body is written.
uint64_t begin_atom(uint32_t type, memory_writer& writer);

/// begin_atom followed by the version byte and 24-bit flags of a full box.
uint64_t begin_full_atom(uint32_t type, uint8_t version, uint32_t flags,
                         memory_writer& writer);

/// Writes the 32-bit size of the box that starts at `start` (it must fit).
void patch_atom_size(memory_writer& writer, uint64_t start, uint64_t atom_size);

/// Writes the low `n` bytes of `value` big-endian for n of 0 (nothing), 1,
/// 2, 3, 4 or 8; any other width fails with a runtime error "write_bytes".
void write_uint_bytes(memory_writer& writer, unsigned n, uint64_t value);

/// A box whose payload is the bytes of `text` (no terminating zero).
uint64_t boxstring_size(std::string const& text);
uint64_t boxstring_write(uint32_t type, std::string const& text,
                         memory_writer& writer);

/// `ftyp` (16 + 4 per compatible brand); padded, with the `free` box of the
/// signature text and zero bytes up to the next multiple of 64.
uint64_t ftyp_size(ftyp_t const& ftyp, bool padded);

/// Writes `ftyp`. The padding counts from the writer's position, so a
/// padded box matches ftyp_size only when written at position 0 of its
/// writer.
uint64_t ftyp_write(ftyp_t const& ftyp, memory_writer& writer, bool padded);

/// Writes `styp` with the body of `ftyp`, always padded; its size is
/// ftyp_size(ftyp, true).
uint64_t styp_write(ftyp_t const& ftyp, memory_writer& writer);

} // namespace trov

/// Ends the box that started at `start`: the bytes written since must equal
/// `size_call` (TROV_500 naming it otherwise), then the size is patched.
/// Declares `atom_size` in the calling scope.
#define TROV_END_ATOM(writer, start, size_call)                               \
  uint64_t const atom_size = (writer).tell() - (start);                       \
  TROV_ASSERT(size_call == atom_size);                                        \
  ::trov::patch_atom_size((writer), (start), atom_size)

#endif
