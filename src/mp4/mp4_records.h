#ifndef QUILLON_MP4_MP4_RECORDS_H
#define QUILLON_MP4_MP4_RECORDS_H

// Owning in-memory records of boxes that tracks, movies and fragments share
// (handlers, data references, meta boxes, item locations and base
// location), and the models of movie fragments and of the random-access and
// segment indexes. The protection and event records live in their own
// headers, included here so that one include gives every record.
//
// All records are plain values (copyable and movable). Times are in the
// timescale of their box; lists are in file order.

#include "codec/sample_records.h"
#include "core/mp4_uri.h"
#include "mp4/mp4_records_event.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trov {

// ---------------------------------------------------------------------------
// Handlers, data references, meta and item locations
// ---------------------------------------------------------------------------

/// A handler (hdlr): its type and name.
struct hdlr_t
{
  /// The handler type with the default name of that type ("KVX Video
  /// Handler" for 'vide', ...; empty for an unknown type).
  explicit hdlr_t(uint32_t handler_type);

  /// The default name given to new handlers of `handler_type`.
  static char const* default_name(uint32_t handler_type);

  bool is_video() const { return handler_type_ == make_fourcc("vide"); }
  bool is_audio() const { return handler_type_ == make_fourcc("soun"); }
  bool is_meta() const { return handler_type_ == make_fourcc("meta"); }
  /// 'text', 'subt' or 'sbtl'.
  bool is_text() const;

  /// The handler type with its last character replaced by 0, or by 1 for
  /// the text kinds 'text', 'subt' and 'sbtl': tracks of one group.
  uint32_t get_group() const;

  uint32_t handler_type_;
  std::string name_;
};

/// One data-reference entry.
struct dref_entry_t
{
  /// Flag of an entry whose media data is in the same file.
  static constexpr uint32_t self_contained_flag = 1;

  /// An external entry for a URL: flags 0, empty name.
  explicit dref_entry_t(url_t location);

  /// Any entry, as read from a box.
  dref_entry_t(uint32_t flags, std::string name, url_t location);

  /// The self-contained entry: flags 1, empty name and location.
  static dref_entry_t dref_entry_t_self();

  uint32_t flags_;
  /// The name of a 'urn ' entry; empty otherwise.
  std::string name_;
  url_t location_;
};

/// A data-reference table (dref).
struct dref_t
{
  /// Exactly one self-contained entry.
  dref_t();

  /// The entry of a 1-based data reference index. Fails with TROV_415
  /// "Invalid data_reference_index" for 0 or an index past the table (the
  /// index comes from the file).
  dref_entry_t const& operator[](uint32_t data_reference_index) const;
  dref_entry_t& operator[](uint32_t data_reference_index);

  /// The 1-based index of an entry with equal flags, name and location;
  /// else appends `entry` and returns the new count.
  uint32_t insert(dref_entry_t const& entry);

  std::vector<dref_entry_t> table_;
};

/// Item locations (iloc).
struct iloc_t
{
  struct extent_t
  {
    uint64_t index_ = 0;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
  };

  struct item_t
  {
    /// The empty item: every field 0, no extents.
    item_t() = default;

    /// Item ID 0, construction method 0, base offset 0 and one extent
    /// (index 0, `offset`, `length`) in data reference `data_reference_index`.
    item_t(uint16_t data_reference_index, uint64_t offset, uint64_t length);

    uint32_t item_id_ = 0;
    uint16_t construction_method_ = 0;
    uint16_t data_reference_index_ = 0;
    uint64_t base_offset_ = 0;
    std::vector<extent_t> extents_;
  };

  uint8_t version_ = 0;
  /// Field widths in bytes.
  uint8_t offset_size_ = 0;
  uint8_t length_size_ = 0;
  uint8_t base_offset_size_ = 0;
  uint8_t index_size_ = 0;
  std::vector<item_t> items_;

  /// Appends `item`, first widening the offset, length and base-offset
  /// sizes to 4 bytes for a non-zero value, 8 for one of 2^32 or more.
  void add_item(item_t item);
};

/// A meta box.
struct meta_t
{
  /// Handler of `handler_type` with its default name, the default
  /// data-reference table, an empty iloc and no XML.
  explicit meta_t(uint32_t handler_type);

  hdlr_t hdlr_;
  dref_t dref_;
  iloc_t iloc_;
  /// Written as an xml box when not empty.
  std::string xml_;
};

// ---------------------------------------------------------------------------
// Sample-entry and movie extras
// ---------------------------------------------------------------------------

/// Base location (bloc).
struct bloc_t
{
  /// Number of reserved bytes that follow the two locations.
  static constexpr std::size_t reserved_size = 512;

  /// Empty locations and 512 zero bytes.
  bloc_t();

  /// Each written zero-padded to 256 bytes.
  std::string base_location_;
  std::string purchase_location_;
  std::vector<uint8_t> reserved_;
};

// ---------------------------------------------------------------------------
// Movie fragments
// ---------------------------------------------------------------------------

/// tfhd flags.
constexpr uint32_t tfhd_base_data_offset_present = 0x000001;
constexpr uint32_t tfhd_sample_description_index_present = 0x000002;
constexpr uint32_t tfhd_default_sample_duration_present = 0x000008;
constexpr uint32_t tfhd_default_sample_size_present = 0x000010;
constexpr uint32_t tfhd_default_sample_flags_present = 0x000020;
constexpr uint32_t tfhd_duration_is_empty = 0x010000;
constexpr uint32_t tfhd_default_base_is_moof = 0x020000;

/// trun flags.
constexpr uint32_t trun_data_offset_present = 0x000001;
constexpr uint32_t trun_first_sample_flags_present = 0x000004;
constexpr uint32_t trun_sample_duration_present = 0x000100;
constexpr uint32_t trun_sample_size_present = 0x000200;
constexpr uint32_t trun_sample_flags_present = 0x000400;
constexpr uint32_t trun_sample_composition_time_offsets_present = 0x000800;

/// The track-fragment header part of a traf. A field is meaningful when its
/// flag is set.
struct tfhd_t
{
  uint32_t flags_ = 0;
  uint32_t track_id_ = 0;
  uint64_t base_data_offset_ = 0;
  uint32_t sample_description_index_ = 0;
  uint32_t default_sample_duration_ = 0;
  uint32_t default_sample_size_ = 0;
  uint32_t default_sample_flags_ = 0;
};

/// The Smooth Streaming fragment time (tfxd).
struct tfxd_t
{
  uint64_t fragment_absolute_time_ = 0;
  uint64_t fragment_duration_ = 0;
};

/// The decode time of a track fragment (tfdt).
struct tfdt_t
{
  /// UINT64_MAX: the fragment has no decode time of its own.
  uint64_t base_media_decode_time_ = UINT64_MAX;
};

/// The Smooth Streaming announcement of following fragments (tfrf).
struct tfrf_t
{
  struct entry_t
  {
    uint64_t time_ = 0;
    uint64_t duration_ = 0;
  };

  std::vector<entry_t> entries_;
};

/// The auxiliary encryption information of a run of samples: what saiz,
/// saio and senc are written from.
struct sample_aux_info_t
{
  /// The senc version (top 8 bits) and flags (low 24 bits).
  uint32_t senc_version_flags_ = 0;
  /// Per sample, its IV followed by its sub-sample table, as in senc.
  std::vector<std::vector<uint8_t>> samples_;
};

/// A track run (trun).
struct trun_t
{
  struct sample_t
  {
    uint32_t duration_ = 0;
    uint32_t size_ = 0;
    uint32_t flags_ = 0;
    int32_t composition_offset_ = 0;
  };

  /// Data offset 0, first sample flags 0, no samples.
  trun_t(uint32_t version, uint32_t flags);

  /// Appends a sample; a non-zero offset sets the composition-offsets flag
  /// and a negative one makes the version 1.
  void add_sample(uint32_t duration, uint32_t size, uint32_t flags,
                  int32_t composition_offset);

  /// The sum of the sample sizes.
  uint64_t get_data_size() const;

  uint32_t version_;
  uint32_t flags_;
  int32_t data_offset_ = 0;
  uint32_t first_sample_flags_ = 0;
  std::vector<sample_t> samples_;
};

/// A track fragment (traf).
struct traf_t
{
  /// A track fragment of `track_id` with no decode time, no runs and every
  /// other field empty or 0.
  explicit traf_t(uint32_t track_id);

  /// The sum of the sample durations, the tfhd default standing in for runs
  /// without their own durations.
  uint64_t get_duration() const;

  tfhd_t tfhd_;
  optional<tfxd_t> opt_tfxd_;
  tfdt_t tfdt_;
  optional<tfrf_t> opt_tfrf_;
  /// The payload of a 'trik' box (written only for brand 'ccff').
  std::vector<uint8_t> trik_;
  subs_t subs_;
  sample_aux_info_t aux_info_;
  optional<meta_t> opt_meta_;
  std::vector<trun_t> truns_;
};

/// A movie fragment (moof). Owns its track fragments.
struct moof_t
{
  /// Sequence number 0, no track fragments.
  moof_t() = default;

  /// Copies every track fragment.
  moof_t(moof_t const& other);
  moof_t& operator=(moof_t const& other);
  moof_t(moof_t&&) noexcept = default;
  moof_t& operator=(moof_t&&) noexcept = default;
  ~moof_t() = default;

  /// Appends a default track fragment for the track whose tfhd carries
  /// `sample_description_index` (with its flag) and returns it.
  traf_t& add_traf(uint32_t track_id, uint32_t sample_description_index);

  uint32_t sequence_number_ = 0;
  std::vector<std::unique_ptr<traf_t>> trafs_;
};

// ---------------------------------------------------------------------------
// Random-access and segment indexes
// ---------------------------------------------------------------------------

/// The random-access table of one track (tfra).
struct tfra_t
{
  struct entry_t
  {
    uint64_t time_ = 0;
    uint64_t moof_offset_ = 0;
    /// 0-based, as the view gives them.
    uint32_t traf_number_ = 0;
    uint32_t trun_number_ = 0;
    uint32_t sample_number_ = 0;
  };

  /// Number sizes of 1 byte each, no entries.
  explicit tfra_t(uint32_t track_id);

  uint32_t track_id_;
  /// Byte sizes (1 to 4) of the traf, trun and sample numbers.
  uint32_t traf_number_size_ = 1;
  uint32_t trun_number_size_ = 1;
  uint32_t sample_number_size_ = 1;
  std::vector<entry_t> entries_;
};

/// The random-access tables of a file (mfra), one per track, in ascending
/// track id order.
struct mfra_t
{
  /// Appends `entry` to the table of `track_id` (made when missing) and
  /// widens its number sizes to what the entry needs.
  void add_entry(uint32_t track_id, tfra_t::entry_t const& entry);

  std::vector<tfra_t> tfras_;
};

/// A segment index (sidx). Shared by the fragments that use it (through a
/// shared pointer) and not changed once shared.
struct sidx_t
{
  struct reference_t
  {
    /// 1 bit: 1 when the reference points at another sidx.
    uint8_t reference_type_ = 0;
    /// 31 bits.
    uint32_t referenced_size_ = 0;
    uint32_t subsegment_duration_ = 0;
    /// 1 bit.
    uint8_t starts_with_sap_ = 0;
    /// 3 bits.
    uint8_t sap_type_ = 0;
    /// 28 bits.
    uint32_t sap_delta_time_ = 0;
  };

  /// No references; the creator sets the header fields.
  sidx_t() = default;

  uint32_t reference_id_ = 0;
  uint32_t timescale_ = 0;
  uint64_t earliest_presentation_time_ = 0;
  uint64_t first_offset_ = 0;
  std::vector<reference_t> references_;
};

} // namespace trov

#endif
