#ifndef QUILLON_MP4_MP4_VIEWS_MOVIE_H
#define QUILLON_MP4_MP4_VIEWS_MOVIE_H

// Read views of the movie header, the track box and its header, track
// references, the media box with its header, handler and extended language,
// the media information box with its data references, the edit list and the
// user-data boxes cprt and kind.
//
// A view checks its box when it is built and then reads fields straight from
// the box bytes; it never copies or owns them. Container views remember the
// position of each child of interest (the reader's end when it is absent);
// unless stated, the last child of a type wins.

#include "core/mp4_uri.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_table_view.h"
#include "mp4/scheme_id.h"

#include <cstdint>
#include <string>

namespace trov {

/// A unknown 32-bit duration widened to 64 bits.
constexpr uint64_t unknown_duration = UINT64_MAX;

/// mvhd. Checks "size_ >= 100 && \"Invalid mvhd box\"" and, for any version
/// but 0, "size_ >= 112 && \"Invalid mvhd box\"" (the 64-bit layout).
struct mvhd_i : full_box_i
{
  explicit mvhd_i(box_reader::box_t const& box);

  uint64_t get_creation_time() const;
  uint64_t get_modification_time() const;
  /// Fails with "timescale && \"Invalid mvhd.timescale\"" when it is 0.
  uint32_t timescale() const;
  /// The duration as stored (0xFFFFFFFF of version 0 reads as
  /// unknown_duration).
  uint64_t get_duration() const;
  /// 16.16 fixed point.
  uint32_t get_rate() const;
  /// 8.8 fixed point.
  uint16_t get_volume() const;
  /// Element i (0..8) of the 3x3 matrix.
  uint32_t get_matrix(uint32_t i) const;
  uint32_t get_next_track_id() const;

private:
  // The offset of the fields after the duration.
  uint32_t tail() const { return get_version() == 0 ? 20 : 32; }
};

/// tkhd. Checks "size_ >= 84 && \"Invalid tkhd box\"", "version <= 1 &&
/// \"Unsupported tkhd version\"" and, for version 1, "size_ >= 96 &&
/// \"Invalid tkhd box\"".
struct tkhd_i : full_box_i
{
  explicit tkhd_i(box_reader::box_t const& box);

  uint64_t get_creation_time() const;
  uint64_t get_modification_time() const;
  uint32_t get_track_id() const { return track_id_; }
  /// The duration as stored (32 bits zero-extended for version 0).
  uint64_t get_duration() const;
  uint16_t get_layer() const;
  uint16_t get_alternate_group() const;
  uint16_t get_volume() const;
  /// Element i (0..8) of the 3x3 matrix.
  uint32_t get_matrix(uint32_t i) const;
  /// 16.16 fixed point.
  uint32_t get_width() const;
  /// 16.16 fixed point.
  uint32_t get_height() const;

  uint32_t track_id_ = 0;

private:
  // The offset of the fields after the duration (reserved, layer, ...).
  uint32_t tail() const { return get_version() == 0 ? 24 : 36; }
};

/// trak. Checks "has_tkhd == 1 && \"Need exactly one tkhd box\"" and
/// "has_mdia == 1 && \"Need exactly one mdia box\"".
struct trak_i
{
  explicit trak_i(box_reader::box_t const& box);

  /// The average bitrate of the track in bits per second from its media
  /// header duration and sample sizes; 0 when the duration is 0 or unknown
  /// or there is no stsz.
  uint32_t get_average_bitrate() const;

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator tkhd_;
  box_reader::const_iterator mdia_;
  box_reader::const_iterator tref_;
  box_reader::const_iterator edts_;
  box_reader::const_iterator udta_;
};

/// tref: its children are the track-reference type boxes. Checks for each
/// child "box.get_payload_size() % 4 == 0 && \"Invalid tref box\"".
struct tref_i
{
  explicit tref_i(box_reader::box_t const& box);

  box_reader::const_iterator begin() const { return reader_.begin(); }
  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  /// The last child of type 'lyra', or end().
  box_reader::const_iterator lyra_;
};

/// One track-reference type box (a child of tref, of any type). Checks
/// "size_ % 4 == 0 && \"Invalid lyra box\"".
struct lyra_i
{
  explicit lyra_i(box_reader::box_t const& box);

  /// The reference type: the box type.
  uint32_t get_reference_type() const { return type_; }
  /// The referenced track IDs, in order.
  table_i<be32_entry> get_track_ids() const;
  /// The number of track IDs.
  uint32_t size() const { return static_cast<uint32_t>(size_ / 4); }

  uint8_t const* data_ = nullptr;
  uint64_t size_ = 0;
  uint32_t type_ = 0;
};

/// mdia. Checks "has_hdlr == 1 && \"Need exactly one hdlr box\"",
/// "has_mdhd == 1 && \"Need exactly one mdhd box\"" and "has_minf == 1 &&
/// \"Need exactly one minf box\"".
struct mdia_i
{
  explicit mdia_i(box_reader::box_t const& box);

  /// Whether the track carries SCTE-35 XML samples: handler type 'priv', or
  /// 'text' with the handler name exactly "c35x Handler".
  bool is_c35x_track() const;

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator hdlr_;
  box_reader::const_iterator mdhd_;
  box_reader::const_iterator minf_;
  box_reader::const_iterator elng_;
};

/// mdhd. Checks "size >= 24 && \"Invalid mdhd box\"", "version <= 1 &&
/// \"Unsupported mdhd version\"", for version 1 "size >= 36 && \"Invalid
/// mdhd box\"", and "timescale_ && \"Invalid mdhd.timescale\"".
struct mdhd_i : full_box_i
{
  explicit mdhd_i(box_reader::box_t const& box);

  uint64_t get_creation_time() const;
  uint64_t get_modification_time() const;
  /// Never 0.
  uint32_t get_timescale() const { return timescale_; }
  /// The duration; 0xFFFFFFFF of version 0 reads as unknown_duration.
  uint64_t get_duration() const;
  /// The packed ISO-639-2/T code.
  uint16_t get_language_code() const;
  /// The three-letter language; "und" for 0 and 0x7FFF.
  std::string get_language() const;

  uint32_t timescale_ = 0;
};

/// hdlr. Checks "size_ >= 24 && \"Invalid hdlr box\"".
struct hdlr_i : full_box_i
{
  explicit hdlr_i(box_reader::box_t const& box);

  /// The handler type ('vide', 'soun', ...).
  uint32_t get_handler_type() const { return read_32(data_ + 8); }
  /// The name from payload byte 24: empty when there is none; the bytes up
  /// to a final zero byte when the payload ends in one; otherwise a counted
  /// name (length byte first), cut to what the payload holds.
  std::string get_name() const;
};

/// elng. Checks "size_ >= 5 && \"Invalid elng box\"".
struct elng_i : full_box_i
{
  explicit elng_i(box_reader::box_t const& box);

  /// The extended language tag (a zero-terminated text).
  std::string get_extended_language() const;
};

/// minf. Checks "has_dinf == 1 && \"Need exactly one dinf box\"" and
/// "has_stbl == 1 && \"Need exactly one stbl box\"".
struct minf_i
{
  explicit minf_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator dinf_;
  box_reader::const_iterator stbl_;
  box_reader::const_iterator vmhd_;
  box_reader::const_iterator smhd_;
  box_reader::const_iterator sthd_;
  box_reader::const_iterator hmhd_;
  box_reader::const_iterator nmhd_;
};

/// dinf. Checks "has_dref == 1 && \"Need exactly one dref box\"".
struct dinf_i
{
  explicit dinf_i(box_reader::box_t const& box);

  box_reader reader_;
  box_reader::const_iterator dref_;
};

/// One data-reference entry (a child of dref). Fails with TROV_415 "At least
/// one urn or url shall be present" for an external entry that is neither
/// 'urn ' nor 'url ', and with the zero-terminated string assertion when a
/// name or location lacks its terminator.
struct dref_entry_i : full_box_i
{
  explicit dref_entry_i(box_reader::box_t const& box);

  /// Flag 1: the media data is in the same file (no name, no location).
  bool is_self_contained() const { return self_contained_; }
  /// 1 for a self-contained entry, else 0.
  uint32_t get_entry_flags() const { return self_contained_ ? 1 : 0; }
  /// The name of a 'urn ' entry; empty otherwise.
  std::string get_name() const;
  /// The location text; empty for a self-contained entry.
  std::string get_location() const;
  /// The location parsed as a URL.
  url_t get_url() const;

  uint32_t type_ = 0;
  bool self_contained_ = false;
  uint8_t const* name_ = nullptr;
  uint8_t const* name_end_ = nullptr;
  uint8_t const* location_ = nullptr;
  uint8_t const* location_end_ = nullptr;
};

/// dref. Checks "size_ >= 8 && \"Invalid dref box\"" and "size_ >= 8 +
/// entries_ * 8 && \"Invalid dref box\"" (in 64 bits), then walks the
/// entries by their 32-bit sizes: an entry shorter than 12 bytes or past the
/// payload fails with "entry_size >= 12 && entry_size <= left && \"Invalid
/// dref entry\"".
struct dref_i : full_box_i
{
  explicit dref_i(box_reader::box_t const& box);

  /// The entry count.
  uint32_t size() const { return static_cast<uint32_t>(entries_); }

  /// Cursor over the entries (exactly size() of them).
  class const_iterator
  {
  public:
    const_iterator(uint8_t const* p, uint32_t index) : p_(p), index_(index) {}
    /// The entry, read and checked.
    dref_entry_i operator*() const;
    const_iterator& operator++();
    bool operator==(const_iterator const& o) const { return index_ == o.index_; }
    bool operator!=(const_iterator const& o) const { return index_ != o.index_; }

  private:
    uint8_t const* p_;
    uint32_t index_;
  };

  const_iterator begin() const { return const_iterator(data_ + 8, 0); }
  const_iterator end() const { return const_iterator(nullptr, size()); }

  uint64_t entries_ = 0;
};

/// edts. Checks "has_elst <= 1 && \"Zero or one elst box\"".
struct edts_i
{
  explicit edts_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  /// The elst, or end().
  box_reader::const_iterator elst_;
};

/// One edit: segment duration, media time (-1 for an empty edit), rate.
struct elst_entry_t
{
  uint64_t segment_duration_;
  int64_t media_time_;
  int16_t media_rate_integer_;
  int16_t media_rate_fraction_;
};

/// Reads an edit in the layout of its box version.
struct elst_entry
{
  using value_type = elst_entry_t;
  static value_type read(uint8_t const* p, uint8_t version);
};

/// elst. Checks "size_ >= 8 && \"Invalid elst box\"" and "size_ >= 8 +
/// size() * stride() && \"Invalid elst box\"" (in 64 bits).
struct elst_i : full_box_i
{
  explicit elst_i(box_reader::box_t const& box);

  /// The entry count.
  uint32_t size() const { return read_32(data_ + 4); }
  /// 20 bytes per entry when the version byte is not 0, else 12.
  uint64_t stride() const { return get_version() != 0 ? 20 : 12; }
  /// The edits in file order.
  table_i<elst_entry> entries() const;

  /// The delay that an empty first edit puts before the media, in
  /// `target_timescale`; 0 when the first edit is not empty or there is
  /// none. `movie_timescale` must not be 0.
  uint64_t get_initial_delay(uint32_t target_timescale,
                             uint32_t movie_timescale) const;
};

/// cprt. Checks "size_ >= 7 && \"Invalid cprt box\"".
struct cprt_i : full_box_i
{
  explicit cprt_i(box_reader::box_t const& box);

  /// The three-letter language; "und" for 0 and 0x7FFF.
  std::string get_language() const;
  /// The notice (a zero-terminated text).
  std::string get_notice() const;
};

/// kind. Checks "size_ >= 6 && \"Invalid kind box\"".
struct kind_i : full_box_i
{
  explicit kind_i(box_reader::box_t const& box);

  /// (scheme URI, value), both zero-terminated texts. Fails with "data !=
  /// last && \"Invalid kind box\"" when the scheme URI has no terminator.
  scheme_id_value_pair_t get_value() const;
};

} // namespace trov

#endif
