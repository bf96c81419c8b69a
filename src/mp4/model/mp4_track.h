#ifndef QUILLON_MP4_MODEL_MP4_TRACK_H
#define QUILLON_MP4_MODEL_MP4_TRACK_H

// The owning, mutable model of one track (trak) and of its parts: the track
// header, references, edit list, user data, media (mdia) with its header and
// handler, media information (minf) with media headers and data references,
// and the sample table (stbl) with its sample descriptions and tables.
//
// Models are plain values. Copying a track clones its sample entries (so
// copies never share an entry) and shares its media-header records.
// Building a model from a view applies the checks of the views; the sample
// tables of a file are read by the sample loaders, not here.

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_edits.h"
#include "mp4/mp4_records.h"
#include "mp4/scheme_id.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace trov {

struct trak_i;
struct mdia_i;
struct minf_i;
struct stbl_i;
struct dinf_i;

/// The identity matrix of a movie or track header (16.16 and 2.30 fixed
/// point).
using matrix_t = std::array<int32_t, 9>;
constexpr matrix_t identity_matrix = {0x00010000, 0, 0, 0, 0x00010000,
                                      0,          0, 0, 0x40000000};

// ---------------------------------------------------------------------------
// Media headers (their values are never read from a box)

struct vmhd_t
{
  uint16_t graphicsmode_ = 0;
  uint16_t opcolor_[3] = {0, 0, 0};
};

struct smhd_t
{
  /// 8.8 fixed point.
  int16_t balance_ = 0;
};

struct sthd_t
{
};

struct hmhd_t
{
  uint16_t max_pdu_size_ = 0;
  uint16_t avg_pdu_size_ = 0;
  uint32_t max_bitrate_ = 0;
  uint32_t avg_bitrate_ = 0;
};

// ---------------------------------------------------------------------------
// Sample tables

/// Time-to-sample runs.
struct stts_t
{
  struct entry_t
  {
    uint32_t sample_count_ = 0;
    uint32_t sample_delta_ = 0;
  };

  /// Grows the last run when it has this delta, else starts a run.
  void add_sample(uint32_t duration);

  std::vector<entry_t> entries_;
};

/// Sync samples (0-based indexes).
struct stss_t
{
  /// Counts the sample; the first non-sync sample lists every earlier
  /// sample, and from then on each sync sample is listed.
  void add_sample(uint32_t sample_flags);

  std::vector<uint32_t> entries_;
  uint32_t sample_count_ = 0;
  /// While set and `entries_` is empty every sample is a sync sample and
  /// the box is not written.
  bool all_sync_ = true;
};

/// Sample-to-chunk runs.
struct stsc_t
{
  struct entry_t
  {
    /// 0-based.
    uint32_t first_chunk_ = 0;
    uint32_t samples_per_chunk_ = 0;
    uint32_t sample_description_index_ = 0;
  };

  /// Starts a run at `first_chunk` unless the last run has the same samples
  /// per chunk and description index; returns `first_chunk`.
  uint32_t add_chunk(uint32_t first_chunk, uint32_t samples_per_chunk,
                     uint32_t sample_description_index);

  std::vector<entry_t> entries_;
};

/// Sample sizes: a constant size, or one per sample when it is 0.
struct stsz_t
{
  /// Keeps the constant size while every size equals it; the first size
  /// that differs lists the sizes so far and every later one.
  void add_sample(uint32_t size);

  uint32_t sample_size_ = 0;
  uint32_t sample_count_ = 0;
  std::vector<uint32_t> entries_;
};

/// Chunk offsets and the box they are written as ('stco' or 'co64').
struct stco_t
{
  uint32_t type_ = make_fourcc("stco");
  std::vector<uint64_t> offsets_;
};

/// Composition offsets.
struct ctts_t
{
  struct entry_t
  {
    uint32_t sample_count_ = 0;
    int32_t sample_offset_ = 0;
  };

  /// Grows the last run when it has this offset, else starts a run; a
  /// negative offset makes the version 1 and lowers the smallest offset.
  void add_sample(int32_t offset);

  /// Version 1 becomes version 0 by subtracting the smallest offset from
  /// every run, so that all offsets are >= 0.
  void normalize();

  uint32_t version_ = 0;
  std::vector<entry_t> entries_;
  /// The smallest negative offset seen; 0 when none.
  int64_t min_offset_ = 0;
};

/// The sample descriptions of a track. Copies clone every entry.
struct stsd_t
{
  stsd_t() = default;
  stsd_t(stsd_t const& other);
  stsd_t& operator=(stsd_t const& other);
  stsd_t(stsd_t&&) noexcept = default;
  stsd_t& operator=(stsd_t&&) noexcept = default;
  ~stsd_t() = default;

  /// The entry of a 1-based sample description index. Fails with TROV_415
  /// "Invalid sample_description_index" for 0 or an index past the table
  /// (the index comes from the file).
  sample_entry_t const& operator[](uint32_t sample_description_index) const;
  sample_entry_t& operator[](uint32_t sample_description_index);

  /// The index of an existing entry that compares equal (by the handler's
  /// comparison), else appends `entry` and returns the new count.
  uint32_t insert(uint32_t handler_type, std::shared_ptr<sample_entry_t> entry);

  /// Merges `entry` into the first existing entry that accepts it (a clone
  /// replaces the entry) and returns its index; else appends `entry` and
  /// returns the new count.
  uint32_t merge(uint32_t handler_type, std::shared_ptr<sample_entry_t> entry);

  std::vector<std::shared_ptr<sample_entry_t>> sample_entries_;
};

/// The sample table of a track in box form.
struct stbl_t
{
  /// Every table empty.
  stbl_t() = default;

  /// The sample descriptions of the stbl view, parsed for `handler_type`;
  /// every table empty except that an AC-3 or E-AC-3 entry sets the
  /// constant sample size to its packet size.
  stbl_t(stbl_i const& stbl, uint32_t handler_type);

  stsd_t stsd_;
  stts_t stts_;
  stss_t stss_;
  stsc_t stsc_;
  stsz_t stsz_;
  stco_t stco_;
  ctts_t ctts_;
  subs_t subs_;
  sample_aux_info_t aux_info_;
};

// ---------------------------------------------------------------------------
// Media, media information

/// Media information.
struct minf_t
{
  /// The media header of the handler (vmhd for 'vide', smhd for 'soun',
  /// sthd for 'subt', hmhd for 'hint', none else), the default data
  /// references and an empty sample table.
  explicit minf_t(uint32_t handler_type);

  /// From a minf view: a zeroed record per media header present, the data
  /// references and the sample table.
  minf_t(minf_i const& minf, uint32_t handler_type);

  std::shared_ptr<vmhd_t> vmhd_;
  std::shared_ptr<smhd_t> smhd_;
  std::shared_ptr<sthd_t> sthd_;
  std::shared_ptr<hmhd_t> hmhd_;
  dref_t dref_;
  stbl_t stbl_;
};

/// The data references of a dinf view, one entry per dref entry.
dref_t make_dref(dinf_i const& dinf);

struct mdhd_t
{
  uint64_t creation_time_ = 0;
  uint64_t modification_time_ = 0;
  uint32_t timescale_ = 10000000;
  /// UINT64_MAX when unknown.
  uint64_t duration_ = 0;
  /// ISO 639-2/T.
  std::string language_ = "und";
};

/// The media of a track.
struct mdia_t
{
  /// Creation time `creation_time`, timescale 10000000, language "und",
  /// the handler with its default name and the media information for it.
  mdia_t(uint64_t creation_time, uint32_t handler_type);

  /// From an mdia view: times 0, the handler's default name.
  explicit mdia_t(mdia_i const& mdia);

  /// The extended language when set, else the media-header language, as a
  /// normalised tag.
  std::string get_language() const;

  /// The media-header language from the tag; the extended language too
  /// when the tag has more than one subtag.
  void set_language(std::string const& tag);

  mdhd_t mdhd_;
  hdlr_t hdlr_;
  /// elng; empty when absent.
  std::string extended_language_;
  minf_t minf_;
};

// ---------------------------------------------------------------------------
// Track

struct tkhd_t
{
  uint32_t flags_ = 7;
  uint64_t creation_time_ = 0;
  uint64_t modification_time_ = 0;
  uint32_t track_id_ = 0;
  uint64_t duration_ = 0;
  uint16_t layer_ = 0;
  uint16_t alternate_group_ = 0;
  /// 8.8 fixed point.
  int16_t volume_ = 0;
  matrix_t matrix_ = identity_matrix;
  /// 16.16 fixed point.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

/// One child of tref: its type and the referenced track IDs.
struct track_reference_t
{
  uint32_t reference_type_ = 0;
  std::vector<uint32_t> track_ids_;
};

/// A copyright notice (cprt).
struct cprt_t
{
  std::string language_;
  std::string notice_;
};

/// The kinds of a track, ordered, without duplicates.
using kinds_t = std::set<scheme_id_value_pair_t>;

/// User data of a track.
struct udta_t
{
  std::vector<cprt_t> cprts_;
  kinds_t kinds_;
};

/// A track.
struct trak_t
{
  /// The default track for a handler type: flags 7, times
  /// `creation_time`, volume 1.0 for sound, media timescale 10000000,
  /// language "und" and the media information for the handler.
  trak_t(uint64_t creation_time, uint32_t handler_type);

  /// From a trak view (see the track-model construction rules).
  explicit trak_t(trak_i const& trak);

  /// The entry of a 1-based sample description index.
  sample_entry_t const& get_sample_entry(uint32_t sample_description_index) const;
  sample_entry_t& get_sample_entry(uint32_t sample_description_index);

  /// Whether the data reference of the description names the track's file.
  bool is_self_contained(uint32_t sample_description_index) const;

  /// Track order: -1, 0 or 1.
  int compare(trak_t const& other) const;

  tkhd_t tkhd_;
  std::vector<track_reference_t> trefs_;
  mdia_t mdia_;
  edts_t edts_;
  udta_t udta_;
};

// ---------------------------------------------------------------------------
// Track kinds
//
// The handler type says what a track carries. A 'vide' track is either
// video (moving pictures) or an image track: one whose first sample entry
// is a JPEG or PNG still (thumbnails and their tiles), which no output
// plays as video. So "video" means the former only, and
// has_video_handler asks for the handler alone.

/// The track's first sample entry; null without one.
sample_entry_t const* get_first_sample_entry(trak_t const& trak);

/// The original code of the track's first sample entry; 0 without one.
uint32_t get_first_fourcc(trak_t const& trak);

/// Handler 'soun'.
bool is_audio(trak_t const& trak);
/// Handler 'vide': video and image tracks alike.
bool has_video_handler(trak_t const& trak);
/// Handler 'vide' and a first entry that is not a JPEG or PNG still.
bool is_video(trak_t const& trak);
/// Handler 'vide' and a JPEG or PNG first entry.
bool is_image(trak_t const& trak);
/// Handler 'data'.
bool is_data(trak_t const& trak);
/// Handler 'meta'.
bool is_meta(trak_t const& trak);
/// Handler 'text' or 'subt'.
bool is_subtitle(trak_t const& trak);
/// Handler 'text', 'subt' or 'sbtl'.
bool is_text(trak_t const& trak);
/// Handler 'sbtl'.
bool is_caption_track(trak_t const& trak);

/// Some sample entry of the track carries protection scheme information
/// (a sinf record): its samples are encrypted as stored.
bool is_protected(trak_t const& trak);

/// Turns the SCTE-35 XML entries ('mp4s', 'dfxp') of a 'priv' or 'text'
/// track into XML metadata entries ('metx') in the CableLabs namespaces,
/// and makes the track a 'meta' track.
void xfrm_fourcc_c35x_to_metx(trak_t& trak);

} // namespace trov

#endif
