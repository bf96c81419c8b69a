#ifndef QUILLON_MP4_MP4_VIEWS_STSD_H
#define QUILLON_MP4_MP4_VIEWS_STSD_H

// Read views of the sample table and its sample descriptions, the child
// boxes of one sample entry, text-format string boxes, the protection-scheme
// boxes (sinf, frma, schm, schi), the track-encryption and protection-system
// header boxes (also in their PIFF 'uuid' forms) and the sample-size box.
// Same pattern as the movie views: checked at construction, never a copy.

#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_table_view.h"

#include <cstdint>
#include <vector>

namespace trov {

/// PIFF 1.1 user type of the track encryption box.
constexpr uint128_t mp4_uuid_tenc(0x8974dbce7be74c51ULL, 0x84f97148f9882554ULL);

/// PIFF 1.1 user type of the protection system specific header box.
constexpr uint128_t mp4_uuid_pssh(0xd08a4f1810f34a82ULL, 0xb6c832d8aba183d3ULL);

/// Whether a 'uuid' box's payload holds at least 16 bytes that begin with
/// `user_type` (false for any other box type).
bool is_uuid_box_of(box_reader::box_t const& box, uint128_t const& user_type);

/// stbl. Checks "has_stsd == 1 && \"Need exactly one stsd box\"". For every
/// other child type the last one wins; stco and co64 share one position.
struct stbl_i
{
  explicit stbl_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator stsd_;
  box_reader::const_iterator stts_;
  box_reader::const_iterator ctts_;
  box_reader::const_iterator stss_;
  box_reader::const_iterator stsc_;
  box_reader::const_iterator stsz_;
  /// stco or co64, whichever comes last.
  box_reader::const_iterator stco_;
  box_reader::const_iterator subs_;
  box_reader::const_iterator saiz_;
  box_reader::const_iterator saio_;
};

/// stsd. Checks "size_ >= 8 && \"Invalid stsd box\"" and "get_version() < 2
/// && \"Unsupported stsd version\"". The entries are every box after the
/// 8-byte header, whatever the entry count says; 'skip' boxes are passed over.
struct stsd_i : full_box_i
{
  explicit stsd_i(box_reader::box_t const& box);

  /// The entry count as stored (not necessarily the number of entries).
  uint32_t get_entry_count() const { return read_32(data_ + 4); }

  /// Cursor over the entry boxes that skips 'skip' boxes.
  class const_iterator
  {
  public:
    const_iterator(box_reader::const_iterator it, box_reader::const_iterator end);
    box_reader::box_t operator*() const { return *it_; }
    const_iterator& operator++();
    bool operator==(const_iterator const& o) const { return it_ == o.it_; }
    bool operator!=(const_iterator const& o) const { return it_ != o.it_; }

  private:
    void skip();
    box_reader::const_iterator it_;
    box_reader::const_iterator end_;
  };

  const_iterator begin() const;
  const_iterator end() const;

  /// The reader over the bytes after the header.
  box_reader entries_;
};

/// The child boxes of one sample entry, over the bytes after the entry's
/// fixed fields. Remembers the position of each known codec or property
/// box (the first sinf and colr, which are walked onwards from there; the
/// last of the other types) and keeps a copy of every other child of at
/// least 8 bytes, whole and in file order, so that it can be written back.
struct sample_description_i
{
  sample_description_i(uint8_t const* first, uint8_t const* last);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator av1C_;
  box_reader::const_iterator avcC_;
  box_reader::const_iterator btrt_;
  box_reader::const_iterator clap_;
  box_reader::const_iterator colr_;
  box_reader::const_iterator dac3_;
  box_reader::const_iterator ddts_;
  box_reader::const_iterator dec3_;
  box_reader::const_iterator dvc1_;
  box_reader::const_iterator dvcC_;
  box_reader::const_iterator esds_;
  box_reader::const_iterator hvcC_;
  box_reader::const_iterator mime_;
  box_reader::const_iterator pasp_;
  box_reader::const_iterator sinf_;
  box_reader::const_iterator srat_;
  box_reader::const_iterator udts_;
  box_reader::const_iterator uri_;
  box_reader::const_iterator vpcC_;
  box_reader::const_iterator vttC_;
  box_reader::const_iterator wave_;
  box_reader::const_iterator wfex_;
  /// The unrecognised children, headers included.
  std::vector<uint8_t> unknown_boxes_;
};

/// A box whose payload is a text without a terminating zero (vttC, vtta,
/// sttg, iden, payl). Checks the type ("!\"Unknown boxstring type\"", and
/// "!\"Unsupported boxstring type\"" for ctim and vlab), an empty payload
/// (with a message per type) and "last_char != '\\0' && \"boxstring should
/// not be null-terminated\"".
struct boxstring_i
{
  explicit boxstring_i(box_reader::box_t const& box);

  /// The text.
  std::string get_string() const;

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
  uint32_t type_ = 0;
};

/// sinf. Checks "has_frma == 1 && \"Need exactly one frma box\"" and
/// "has_schm == has_schi && \"Need exactly schm/schi pair\"".
struct sinf_i
{
  explicit sinf_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator frma_;
  box_reader::const_iterator schm_;
  box_reader::const_iterator schi_;
};

/// frma. Checks "size_ >= 4 && \"Invalid frma box\"".
struct frma_i
{
  explicit frma_i(box_reader::box_t const& box);

  /// The original format; 'ovc1' reads as 'vc-1' and 'owma' as 'wma '.
  uint32_t get_original_format() const;

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
};

/// schm. Checks "size_ >= 12 && \"Invalid schm box\"". The scheme URI is
/// not read.
struct schm_i : full_box_i
{
  explicit schm_i(box_reader::box_t const& box);

  uint32_t get_scheme_type() const { return read_32(data_ + 4); }
  uint32_t get_scheme_version() const { return read_32(data_ + 8); }
  uint16_t get_major_version() const { return read_16(data_ + 8); }
  uint16_t get_minor_version() const { return read_16(data_ + 10); }
};

/// schi. Checks "has_adkm <= 1 && \"Need exactly zero or one adkm box\""
/// and "has_tenc <= 1 && \"Need exactly zero or one tenc box\"" (tenc and
/// PIFF track-encryption 'uuid' boxes counted together).
struct schi_i
{
  explicit schi_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator adkm_;
  /// The tenc or its PIFF 'uuid' form, or end().
  box_reader::const_iterator tenc_;
};

/// tenc, or 'uuid' with the PIFF track-encryption user type. Checks ('uuid'
/// only) "size_ >= 16 && \"Invalid uuid box\"" and "is_uuid() && \"Invalid
/// tenc box\"", then "size_ >= 24 && \"Invalid tenc box\"" and "version < 2
/// && \"Unsupported tenc version\"" on the payload after the user type.
struct tenc_i : full_box_i
{
  explicit tenc_i(box_reader::box_t const& box);

  /// Whether the box was the PIFF 'uuid' form.
  bool is_uuid() const { return uuid_; }
  /// Upper 4 bits of byte 5; asserts "get_version() >= 1".
  uint8_t crypt_byte_block() const;
  /// Lower 4 bits of byte 5; asserts "get_version() >= 1".
  uint8_t skip_byte_block() const;
  /// Byte 6.
  uint8_t is_protected() const { return data_[6]; }
  /// Byte 7: 0, 8 or 16, else "(per_sample_iv_size == 0 ||
  /// per_sample_iv_size == 8 || per_sample_iv_size == 16) && \"Invalid IV
  /// size in tenc box\"".
  uint8_t per_sample_iv_size() const;
  /// Bytes 8 to 23.
  uint128_t default_kid() const { return read_128(data_ + 8); }
  /// Byte 24, for a protected box without per-sample IVs ("is_protected()
  /// && per_sample_iv_size() == 0"): 8 or 16, else "(constant_iv_size == 8
  /// || constant_iv_size == 16) && \"Invalid IV size in tenc box\"". Byte
  /// 24 and the IV after it must lie in the payload: "size_ >= 25u +
  /// constant_iv_size && \"Invalid tenc box\"".
  uint8_t constant_iv_size() const;
  /// The constant_iv_size() bytes from byte 25 (same checks).
  uint8_t const* constant_iv() const;

  bool uuid_ = false;
};

/// pssh, or 'uuid' with the PIFF protection-system-header user type. Checks
/// ('uuid' only) "size_ >= 16 && \"Invalid uuid box\"" and "is_uuid() &&
/// \"Invalid pssh box\"", then "size_ >= 24 && \"Invalid pssh box\"" and
/// "version <= 1 && \"Unsupported pssh version\"".
struct pssh_i : full_box_i
{
  explicit pssh_i(box_reader::box_t const& box);

  /// Whether the box was the PIFF 'uuid' form.
  bool is_uuid() const { return uuid_; }
  /// The system ID (bytes 4 to 19).
  uint128_t get_system_id() const { return read_128(data_ + 4); }
  /// The number of key identifiers (0 for version 0); "kid_count * stride
  /// <= size_ - 24 && \"Invalid pssh box\"" (TROV_415) when they do not
  /// fit.
  uint32_t size() const;
  /// The key identifiers (same check).
  table_i<be128_entry> get_kids() const;

  /// The system data: its first byte and its size. Fails with "data_size <=
  /// size_ - 24 && \"Invalid pssh box\"" (TROV_415) when the size field or
  /// the data would lie past the payload.
  struct system_data_t
  {
    uint8_t const* data_;
    uint32_t size_;
  };
  system_data_t get_system_data() const;

  bool uuid_ = false;
};

/// stsz. Checks "size_ >= 12 && \"Invalid stsz box\"" and, when the fixed
/// sample size is 0, "size_ >= 12 + static_cast<uint64_t>(sample_count_) *
/// 4 && \"Invalid stsz box\"".
struct stsz_i : full_box_i
{
  explicit stsz_i(box_reader::box_t const& box);

  /// The fixed sample size; 0 when each sample has its own.
  uint32_t get_sample_size() const { return sample_size_; }
  /// The sample count.
  uint32_t size() const { return sample_count_; }
  /// The per-sample sizes (empty when the size is fixed).
  table_i<be32_entry> entries() const;
  /// The size of sample `index` (0-based), whether fixed or not.
  uint32_t get_size(uint32_t index) const;

  uint32_t sample_size_ = 0;
  uint32_t sample_count_ = 0;
};

} // namespace trov

#endif
