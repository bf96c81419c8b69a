#ifndef QUILLON_MP4_MP4_VIEWS_FRAGMENT_H
#define QUILLON_MP4_MP4_VIEWS_FRAGMENT_H

// Read views of the movie box and its movie-extends boxes, and of movie
// fragments and track fragments (headers, runs, decode times and the Smooth
// Streaming 'uuid' boxes). The views of the indexes (mfra, tfra, sidx), of
// events (emsg, prft) and of the file-level boxes (ftyp, uuid, bloc) have
// headers of their own, included here.
//
// A view checks its box when it is built and then reads fields straight from
// the box bytes; it never copies or owns them, and building one allocates
// nothing. Views that take a bucket chain need a chain that holds exactly
// one box and that stays alive and unchanged while the view is used.

#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_views_event.h"
#include "mp4/mp4_views_index.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_stsd.h"

#include <cstdint>

struct buckets_t;

namespace trov {

/// User types of the Smooth Streaming and PIFF boxes inside a track
/// fragment.
inline constexpr uint128_t mp4_uuid_senc(0xa2394f525a9b4f14ull,
                                         0xa2446c427c648df4ull);
inline constexpr uint128_t mp4_uuid_tfxd(0x6d1d9b0542d544e6ull,
                                         0x80e2141daff757b2ull);
inline constexpr uint128_t mp4_uuid_tfrf(0xd4807ef2ca394695ull,
                                         0x8e5426cb9e46a79full);

/// Sample flags as some old writers stored them, read as what they meant:
/// 0x00004001, 0x00004002 and 0x00008002 read as 0x01410000, 0x02400000 and
/// 0x02800000; every other value as it is.
uint32_t map_legacy_sample_flags(uint32_t flags);

// ---------------------------------------------------------------------------
// Movie and movie extends
// ---------------------------------------------------------------------------

struct moof_i;

/// The most tracks a movie may have.
constexpr uint32_t max_movie_tracks = 256;

/// moov. Fails with TROV_415 unless it has exactly one mvhd and from one to
/// max_movie_tracks trak boxes ("too many tracks" beyond).
struct moov_i
{
  explicit moov_i(box_reader::box_t const& box);
  explicit moov_i(buckets_t* buckets);

  /// The trak whose tkhd carries `track_id`. Every trak before it is built
  /// and checked on the way. Fails with TROV_MISSING_TRAK "TrackBox:" + the
  /// ID when there is none.
  trak_i find_trak(uint32_t track_id) const;

  /// The tkhd track ID of the first trak whose hdlr has `handler_type`;
  /// every trak before it is checked on the way. Fails with TROV_400 "No
  /// track found for handler" when there is none.
  uint32_t find_trak_by_handler(uint32_t handler_type) const;

  /// The duration of the samples of `track_id` in a movie fragment: the sum
  /// over its track fragments, with the defaults of the matching trex
  /// replaced by those of each tfhd.
  uint64_t get_fragment_duration(moof_i const& moof, uint32_t track_id) const;

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator mvhd_;
  /// The first trak.
  box_reader::const_iterator trak_;
  box_reader::const_iterator ainf_;
  box_reader::const_iterator meta_;
  box_reader::const_iterator mvex_;
  /// Where walks over the protection headers start: the first 'pssh', or
  /// the last PIFF protection-header 'uuid' box when there is one; such
  /// walks go on with the 'pssh' boxes that follow.
  box_reader::const_iterator pssh_;
};

/// mvex. Checks "has_trex >= 1 && \"Need one or more trex box\"".
struct mvex_i
{
  explicit mvex_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  /// The last mehd.
  box_reader::const_iterator mehd_;
  /// The first trep.
  box_reader::const_iterator trep_;
  /// The first trex.
  box_reader::const_iterator trex_;
};

/// trex. Checks "size >= 24 && \"Invalid trex box\"" and "track_id_ &&
/// \"Invalid track_id in trex box\"".
struct trex_i : full_box_i
{
  explicit trex_i(box_reader::box_t const& box);

  uint32_t get_track_id() const { return track_id_; }
  uint32_t get_default_sample_description_index() const
  {
    return read_32(data_ + 8);
  }
  uint32_t get_default_sample_duration() const { return read_32(data_ + 12); }
  uint32_t get_default_sample_size() const { return read_32(data_ + 16); }
  uint32_t get_default_sample_flags() const { return read_32(data_ + 20); }

  uint32_t track_id_ = 0;
};

// ---------------------------------------------------------------------------
// Movie fragments
// ---------------------------------------------------------------------------

/// moof. Checks "has_mfhd == 1 && \"Need exactly one mfhd box\"".
struct moof_i
{
  explicit moof_i(box_reader::box_t const& box);
  explicit moof_i(buckets_t* buckets);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator mfhd_;
  /// The first traf.
  box_reader::const_iterator traf_;
};

/// traf. Checks "has_tfhd == 1 && \"Need exactly one tfhd box\"" and
/// "has_meta <= 1 && \"Need exactly zero or one meta box\"". A 'uuid' or
/// 'free' child is told apart by the first 16 bytes of its payload: the PIFF
/// sample-encryption type takes the senc position (shared with 'senc', the
/// last wins), the tfxd and tfrf types take theirs, and anything else
/// (including a payload shorter than 16 bytes) is another user-type box.
struct traf_i
{
  explicit traf_i(box_reader::box_t const& box);

  /// The duration of the samples of every trun: their own durations when a
  /// run carries them, else its sample count times
  /// `default_sample_duration`.
  uint64_t get_duration(uint32_t default_sample_duration) const;

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator tfhd_;
  box_reader::const_iterator meta_;
  /// The first trun.
  box_reader::const_iterator trun_;
  box_reader::const_iterator trik_;
  box_reader::const_iterator subs_;
  box_reader::const_iterator tfdt_;
  box_reader::const_iterator sgpd_;
  box_reader::const_iterator sbgp_;
  box_reader::const_iterator sdtp_;
  /// 'senc' or the PIFF sample-encryption box.
  box_reader::const_iterator senc_;
  box_reader::const_iterator saiz_;
  box_reader::const_iterator saio_;
  box_reader::const_iterator tfxd_;
  box_reader::const_iterator tfrf_;
  /// The first other user-type box.
  box_reader::const_iterator uuid_;
};

/// tfhd. Checks "size >= 8 && \"Invalid tfhd box\"", "track_id_ && \"Invalid
/// track_id in tfhd box\"", and that the payload holds every optional field
/// its flags announce: "size >= fields_size && \"Invalid tfhd box\"".
/// An absent field reads as 0. Its fields are those of the record, flags_
/// the box's flags.
struct tfhd_i : full_box_i, tfhd_t
{
  explicit tfhd_i(box_reader::box_t const& box);

  uint32_t get_track_id() const { return track_id_; }
  uint64_t get_base_data_offset() const { return base_data_offset_; }
  /// Fails with "sample_description_index && \"Invalid
  /// sample_description_index in tfhd box\"" when it is absent or 0.
  uint32_t get_sample_description_index() const;
  uint32_t get_default_sample_duration() const
  {
    return default_sample_duration_;
  }
  uint32_t get_default_sample_size() const { return default_sample_size_; }
  /// Through map_legacy_sample_flags.
  uint32_t get_default_sample_flags() const
  {
    return map_legacy_sample_flags(default_sample_flags_);
  }
};

/// trun. Checks "size_ >= 8 && \"Invalid trun box\"", and fails with
/// TROV_415 "Invalid trun box: a sample count of <count> needs <n> bytes
/// after its header, it has <size>" when its fields do not fit: every set
/// bit of the low flag byte counts as one 4-byte field of the header and
/// every set bit of the second flag byte as one 4-byte field of each
/// sample (computed in 64 bits).
struct trun_i : full_box_i
{
  /// One sample's fields; those the run does not carry read as 0.
  struct sample_t
  {
    uint32_t duration_ = 0;
    uint32_t size_ = 0;
    uint32_t flags_ = 0;
    /// Signed for version 1, zero-extended for version 0.
    int64_t composition_offset_ = 0;
  };

  explicit trun_i(box_reader::box_t const& box);

  uint32_t size() const { return sample_count_; }

  bool has_data_offset() const { return get_flags() & 0x000001; }
  bool has_first_sample_flags() const { return get_flags() & 0x000004; }
  bool has_sample_duration() const { return get_flags() & 0x000100; }
  bool has_sample_size() const { return get_flags() & 0x000200; }
  bool has_sample_flags() const { return get_flags() & 0x000400; }
  bool has_sample_composition_time_offset() const
  {
    return get_flags() & 0x000800;
  }

  /// The data offset; 0 when absent.
  int32_t get_data_offset() const;
  /// The first sample's flags as stored; 0 when absent.
  uint32_t get_first_sample_flags() const;
  /// The sample at `index`; fails with "index < sample_count_".
  sample_t operator[](uint32_t index) const;

  uint32_t sample_count_ = 0;
  /// Bytes of each sample's fields.
  uint32_t sample_stride_ = 0;
  /// Offset of the first sample's fields.
  uint32_t samples_offset_ = 0;
};

/// tfdt. Checks "size >= 4 && \"Invalid tfdt box\"", "version < 2 &&
/// \"Unsupported tfdt version\"" and "size >= 8" (version 0) or "size >= 12"
/// (version 1) with "Invalid tfdt box".
struct tfdt_i : full_box_i
{
  explicit tfdt_i(box_reader::box_t const& box);

  uint64_t get_base_media_decode_time() const;
};

/// The Smooth Streaming fragment time, a 'uuid' box of the tfxd type.
/// Checks "size >= 16 && \"Invalid uuid box\"" (with the user type),
/// "read_128(data_) == mp4_uuid_tfxd", then after the user type "size >= 4
/// && \"Invalid tfxd box\"", "version < 2 && \"Unsupported tfxd version\""
/// and "size >= 12" (version 0) or "size >= 20" (version 1).
struct tfxd_i : full_box_i
{
  explicit tfxd_i(box_reader::box_t const& box);

  uint64_t get_fragment_absolute_time() const;
  uint64_t get_fragment_duration() const;
};

/// The Smooth Streaming announcement of following fragments, a 'uuid' box
/// of the tfrf type. Checks "size >= 16 && \"Invalid uuid box\"" (with the
/// user type), "read_128(data_) == mp4_uuid_tfrf", then after the user type
/// "size >= 5 && \"Invalid tfrf box\"", "version < 2 && \"Unsupported tfrf
/// version\"" and "size >= 5 + count * stride && \"Invalid tfrf box\"",
/// the stride being 16 (version 1) or 8 (version 0).
struct tfrf_i : full_box_i
{
  explicit tfrf_i(box_reader::box_t const& box);

  /// The number of following fragments (8-bit in the box).
  uint32_t size() const { return data_[4]; }
  /// Fragment `index`'s absolute time and duration (32-bit each for
  /// version 0); fails with "index < size()".
  tfrf_t::entry_t operator[](uint32_t index) const;
  /// Every entry as a record.
  tfrf_t get_tfrf() const;
};

} // namespace trov

#endif
