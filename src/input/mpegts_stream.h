#ifndef QUILLON_INPUT_MPEGTS_STREAM_H
#define QUILLON_INPUT_MPEGTS_STREAM_H

// The stream builders of the MPEG-TS demultiplexer: each turns the access
// units of one elementary stream into a fragmented-MP4 track (a track model
// with one sample entry and its fragment samples).

#include "io/bucket_writer.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace trov {

/// A missing timestamp on the transport-stream path.
constexpr uint64_t NOPTS_VALUE = UINT64_MAX;

/// The clock of PES timestamps.
constexpr uint32_t mpegts_clock = 90000;

/// The CA system whose data units carry CENC sample records.
constexpr uint32_t ca_system_4b13 = 0x4B13;

/// Called with each sample added, its position in the input and its size
/// there.
using mp4_sample_callback_t =
  std::function<void(sample_t const& sample, uint64_t position, uint32_t size)>;

/// Builds the track of one elementary stream from its units.
class mp4_stream_t
{
public:
  /// An empty track of `handler_type` whose one sample entry is `fourcc`.
  mp4_stream_t(uint32_t handler_type, uint32_t fourcc, sample_t const& sample,
               mp4_sample_callback_t callback);
  virtual ~mp4_stream_t();

  mp4_stream_t(mp4_stream_t const&) = delete;
  mp4_stream_t& operator=(mp4_stream_t const&) = delete;

  /// One unit: its decode time (90 kHz; for AAC in samples of the ADTS
  /// rate), composition offset, bytes (the builder takes what it keeps),
  /// position and size in the input.
  virtual void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets,
                         uint64_t position, uint32_t size) = 0;

  /// One conditional-access data unit; only AAC and AVC streams take them
  /// (TROV_NOT_IMPLEMENTED elsewhere).
  virtual void on_ca_data(uint32_t ca_system_id, uint64_t dts, int32_t cto,
                          buckets_t* buckets, uint64_t position, uint32_t size);

  /// Appends a finished sample; the base media decode time follows the
  /// first sample.
  void add_sample(sample_t const& sample, uint64_t position, uint32_t size);

  trak_t trak_;
  /// Every new sample starts as a copy of it.
  sample_t sample_;
  mp4_sample_callback_t callback_;
  fragment_samples_t fragment_samples_;
  bucket_writer mdat_writer_;
  bucket_writer aux_writer_;
  /// Also the first entry of the track's sample descriptions.
  std::shared_ptr<sample_entry_t> sample_entry_;

protected:
  /// A sample from the template at 90 kHz times `dts` and `cto`, converted
  /// to the media timescale; description 1, its data offset at the end of
  /// the media written so far.
  sample_t new_sample(uint64_t dts, int32_t cto) const;

  /// The coded picture size of the video entry, and the track's display
  /// size: that size stretched by the entry's pixel aspect ratio.
  void set_picture_size(uint32_t width, uint32_t height);
};

/// The builder for an elementary stream_type (see the table of
/// mpegts_stream.cpp); null for a type the demultiplexer does not take.
std::shared_ptr<mp4_stream_t> create_mp4_stream(uint32_t stream_type,
                                                sample_t const& sample,
                                                mp4_sample_callback_t callback);

} // namespace trov

#endif
