#ifndef QUILLON_MP4_MP4_VIEWS_EVENT_H
#define QUILLON_MP4_MP4_VIEWS_EVENT_H

// Read views of event messages (emsg) and producer reference times (prft),
// and the views of the file-level boxes ftyp (and styp), uuid and bloc. Same
// pattern as the other views: checked when built, never a copy, no
// allocation.

#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_movie.h"

#include <cstdint>
#include <string_view>

struct buckets_t;

namespace trov {

// ---------------------------------------------------------------------------
// Events and reference times
// ---------------------------------------------------------------------------

/// emsg. Checks "size_ >= 18 && \"Invalid emsg box\"", "version < 2 &&
/// \"Unsupported emsg version\"", for version 1 "size_ >= 24 && \"Invalid
/// emsg box\"", then "first != last && \"Invalid zero-terminated string\""
/// for the scheme URI and for the value, and for version 0 that the 16 bytes
/// of fixed fields follow the value: "fixed_end <= size_ && \"Invalid emsg
/// box\"".
struct emsg_i : full_box_i
{
  explicit emsg_i(box_reader::box_t const& box);
  explicit emsg_i(buckets_t* buckets);

  std::string_view get_scheme_id_uri() const { return scheme_id_uri_; }
  std::string_view get_value() const { return value_; }
  uint32_t get_timescale() const;
  /// Version 0 only (0 for version 1).
  uint32_t get_presentation_time_delta() const;
  /// Fails with "get_version() == 1".
  uint64_t get_presentation_time() const;
  uint32_t get_event_duration() const;
  uint32_t get_id() const;
  uint8_t const* get_message_data() const { return data_ + message_offset_; }
  uint64_t get_message_size() const { return size_ - message_offset_; }

  std::string_view scheme_id_uri_;
  std::string_view value_;
  /// Offset of the fixed fields of version 0 (after the value).
  uint64_t fixed_offset_ = 0;
  uint64_t message_offset_ = 0;

private:
  void init();
};

/// prft. Checks "size >= 4 && \"Invalid prft box\"", "version < 2 &&
/// \"Unsupported prft version\"" and "size >= 16" (version 0) or "size >=
/// 20" (version 1) with "Invalid prft box", then that the media time fits:
/// "size >= 20" (version 0) or "size >= 24" (version 1).
struct prft_i : full_box_i
{
  explicit prft_i(box_reader::box_t const& box);
  explicit prft_i(buckets_t* buckets);

  uint32_t get_reference_track_id() const { return read_32(data_ + 4); }
  uint64_t get_ntp_timestamp() const { return read_64(data_ + 8); }
  /// 32 bits widened for version 0.
  uint64_t get_media_time() const;
};

// ---------------------------------------------------------------------------
// File-level boxes
// ---------------------------------------------------------------------------

/// ftyp or styp. Checks "size_ >= 8 && \"Invalid ftyp box\"" and "size_ % 4
/// == 0 && \"Invalid ftyp box\"".
struct ftyp_i
{
  explicit ftyp_i(box_reader::box_t const& box);
  explicit ftyp_i(buckets_t* buckets);

  uint32_t get_major_brand() const { return read_32(data_); }
  uint32_t get_minor_version() const { return read_32(data_ + 4); }
  /// The number of compatible brands.
  uint32_t size() const { return static_cast<uint32_t>((size_ - 8) / 4); }
  /// Compatible brand `index`; fails with "index < size()".
  uint32_t operator[](uint32_t index) const;
  /// Whether `brand` is the major brand or a compatible one.
  bool has_brand(uint32_t brand) const;

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
};

/// uuid. Checks "size_ >= 16 && \"Invalid uuid box\"".
struct uuid_i
{
  explicit uuid_i(box_reader::box_t const& box);
  explicit uuid_i(buckets_t* buckets);

  uint128_t get_user_type() const { return read_128(data_); }
  /// The bytes after the user type.
  uint8_t const* get_data() const { return data_ + 16; }
  uint64_t get_data_size() const { return size_ - 16; }

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
};

/// bloc. Checks "size_ >= 4 + 1024 && \"Invalid bloc box\"" and "version < 1
/// && \"Unsupported bloc version\"".
struct bloc_i : full_box_i
{
  explicit bloc_i(box_reader::box_t const& box);
  explicit bloc_i(buckets_t* buckets);

  /// The bytes of the 256-byte field up to its first zero byte (all 256
  /// when there is none).
  std::string_view get_base_location() const;
  std::string_view get_purchase_location() const;
};

} // namespace trov

#endif
