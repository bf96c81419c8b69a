#ifndef QUILLON_SMOOTH_HDS_FLV_SCRIPT_DATA_H
#define QUILLON_SMOOTH_HDS_FLV_SCRIPT_DATA_H

// The AMF0 script data of HDS: the "onFI" value that gives a fragment's
// wall-clock time of day, and the "onMetaData" value that an F4M manifest
// carries as the media metadata of its tracks.

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// Writes the "onFI" value of `time_us` (microseconds since 1970, UTC): an
/// ECMA array with "sd" (day-month-year) and "st" (hh:mm:ss.mmm), or empty
/// for a time in 1970.
void write_onfi(bucket_writer& writer, uint64_t time_us);

/// Collects the properties of the tracks of a presentation and writes them
/// as one "onMetaData" value.
class onmetadata_writer_t
{
public:
  /// Every caller passes "video/f4f".
  explicit onmetadata_writer_t(std::string mime_type);

  onmetadata_writer_t(onmetadata_writer_t const&) = delete;
  onmetadata_writer_t& operator=(onmetadata_writer_t const&) = delete;

  /// Appends the properties of an audio or a video track (its first
  /// sample entry); other tracks add nothing. An audio track needs an
  /// AudioSpecificConfig (TROV_415 "Missing AudioSpecificConfig").
  void add_track(trak_t const& trak);

  /// The duration in microseconds, kept as hundredths of a second rounded
  /// to nearest, in a 32-bit float; 0 means none.
  void set_duration(uint64_t microseconds);

  /// The "onMetaData" script data. The collected properties move into the
  /// result: a second call fails the check (TROV_500).
  std::vector<uint8_t> get_bytes();

  std::string const& get_mime_type() const { return mime_type_; }
  float get_duration() const { return duration_; }

private:
  void add_audio_track(trak_t const& trak);
  void add_video_track(trak_t const& trak);

  std::string mime_type_;
  unique_buckets_ptr properties_;
  bucket_writer writer_;
  bool taken_ = false;
  bool has_audio_ = false;
  bool has_video_ = false;
  float duration_ = 0;
};

} // namespace trov

#endif
