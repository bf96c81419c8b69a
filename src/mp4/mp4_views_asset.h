#ifndef QUILLON_MP4_MP4_VIEWS_ASSET_H
#define QUILLON_MP4_MP4_VIEWS_ASSET_H

// Read views of the boxes that describe a stored asset rather than its
// media: the server manifest that a live encoder embeds in a file (a 'uuid'
// box), the asset information of the movie (ainf), and the key-management
// boxes of the Adobe DRM scheme (adkm and the boxes down to the base64
// metadata text in flxs). Same pattern as the other views: checked when
// built, never a copy.

#include "core/mp4_types.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_movie.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace trov {

/// The user type of the embedded server manifest box,
/// a5d40b30-e814-11dd-ba2f-0800200c9a66.
inline constexpr uint128_t mp4_uuid_lsmb(0xa5d40b30e81411ddull,
                                         0xba2f0800200c9a66ull);

/// The embedded server manifest: a 'uuid' box of the user type above whose
/// payload after the user type holds version and flags (4 bytes) and then
/// the SMIL text. Checks the 'uuid' view's "size_ >= 16 && \"Invalid uuid
/// box\"", then "size_ >= 4 && \"Invalid lsmb box\"" on the bytes after the
/// user type.
struct lsmb_i : full_box_i
{
  explicit lsmb_i(box_reader::box_t const& box);

  /// The SMIL text: the bytes after version and flags, up to a zero byte
  /// when there is one.
  std::string_view get_manifest() const;
};

/// ainf. Checks "size_ >= 9 && \"Invalid ainf box\"" and "version < 1 &&
/// \"Unsupported ainf version\"".
struct ainf_i : full_box_i
{
  explicit ainf_i(box_reader::box_t const& box);

  uint32_t get_profile_version() const { return read_32(data_ + 4); }
  /// The zero-terminated asset identifier from payload offset 8; fails with
  /// the zero-terminated string assertion when it has no terminator.
  std::string get_apid() const;
};

/// adkm (a full box). Checks "size_ >= 4 && \"Invalid adkm box\"",
/// "has_ahdr == 1 && \"Need exactly one ahdr box\"" and "has_adaf == 1 &&
/// \"Need exactly one adaf box\"".
struct adkm_i : full_box_i
{
  explicit adkm_i(box_reader::box_t const& box);

  box_reader reader_;
  box_reader::const_iterator ahdr_;
  box_reader::const_iterator adaf_;
};

/// ahdr (a full box). Checks "size_ >= 4 && \"Invalid ahdr box\"" and
/// "has_aprm == 1 && \"Need exactly one aprm box\"".
struct ahdr_i : full_box_i
{
  explicit ahdr_i(box_reader::box_t const& box);

  box_reader reader_;
  box_reader::const_iterator aprm_;
};

/// aprm (a full box). Checks "size_ >= 4 && \"Invalid aprm box\"",
/// "has_aeib == 1 && \"Need exactly one aeib box\"" and "has_akey == 1 &&
/// \"Need exactly one akey box\"".
struct aprm_i : full_box_i
{
  explicit aprm_i(box_reader::box_t const& box);

  box_reader reader_;
  box_reader::const_iterator aeib_;
  box_reader::const_iterator akey_;
};

/// akey (a full box). Checks "size_ >= 4 && \"Invalid akey box\"" and
/// "has_flxs == 1 && \"Need exactly one flxs box\"".
struct akey_i : full_box_i
{
  explicit akey_i(box_reader::box_t const& box);

  box_reader reader_;
  box_reader::const_iterator flxs_;
};

/// flxs: a zero-terminated base64 text. Checks "size_ >= 1 && \"Invalid
/// flxs box\"" and "data_[size_ - 1] == 0x00 && \"Invalid flxs box\"".
struct flxs_i
{
  explicit flxs_i(box_reader::box_t const& box);

  /// The text before the final zero byte.
  std::string_view get_text() const;

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
};

} // namespace trov

#endif
