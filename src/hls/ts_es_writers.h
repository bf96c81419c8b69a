#ifndef QUILLON_HLS_TS_ES_WRITERS_H
#define QUILLON_HLS_TS_ES_WRITERS_H

// The elementary-stream writers of a transport-stream segment: per codec,
// the PMT stream type and descriptors and the conversion of stored samples
// (length-prefixed NAL units, raw AAC frames, Dolby and DTS frames) into
// the byte stream a demultiplexer expects, with HLS sample encryption when
// the segment asks for it; and the timed-metadata stream of ID3 tags.

#include "hls/ts_packetiser.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

struct sample_entry_t;
struct sample_table_t;

/// PES payload limits of a timed-metadata tag: the first PES (with a PTS)
/// and every following one (without).
constexpr uint32_t id3_pes_first_payload = 65527;
constexpr uint32_t id3_pes_next_payload = 65532;

/// The stream of a video track, by the code of its first sample entry.
std::unique_ptr<mpegts_stream_t> create_video_stream(mpegts_muxer_t& muxer,
                                                     sample_table_t& track,
                                                     buckets_t* buckets);

/// The stream of an audio track, by the Smooth code of its first sample
/// entry; `first_sample` (may be empty) gives the AC-3 setup bytes.
std::unique_ptr<mpegts_stream_t> create_audio_stream(
  mpegts_muxer_t& muxer, sample_table_t& track, buckets_t* buckets,
  std::vector<uint8_t> const& first_sample);

/// The timed-metadata stream: ID3 tags collected frame by frame and
/// written as PES packets of their own.
class metadata_stream_t : public mpegts_stream_t
{
public:
  explicit metadata_stream_t(mpegts_muxer_t& muxer);

  uint8_t get_stream_type() const override;
  uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const override;

  /// Sets the tag time, writing a pending tag of another time first.
  void set_tag_time(uint64_t time);

  /// Writes the pending tag (nothing when it is empty) as PES packets at
  /// the tag time; the last PES is ended with `pad`.
  void write_tag(bool pad);

  bool tag_empty() const;

  unique_buckets_ptr pending_;
  std::unique_ptr<bucket_writer> pending_writer_;
  uint64_t tag_time_ = ts_no_time;
};

/// The audio setup information of an audio entry with its setup data:
/// audio_type, priming 0, version 1, setup_data_length, setup data. A setup
/// longer than 255 bytes fails (TROV_500 naming setup_data_length).
std::vector<uint8_t> write_audio_setup_information(
  sample_entry_t const& entry, std::vector<uint8_t> const& setup);

/// Its size for a setup of `setup_size` bytes.
inline uint32_t audio_setup_information_size(uint32_t setup_size)
{
  return 8 + setup_size;
}

/// HLS sample encryption of one audio frame in place: 16 clear bytes, then
/// whole 16-byte blocks chained in CBC, the partial tail clear; the
/// encoder's IV is restored afterwards.
void sample_aes_encrypt_frame(trov_aes_encoder& encoder, uint8_t* first,
                              uint8_t* last);

/// HLS sample encryption of one video NAL unit (as stored, emulation
/// prevention included) in place: 32 clear bytes, then one encrypted block and up
/// to 144 clear bytes in turn while more than 16 bytes remain; the IV is
/// restored afterwards. Units under 49 bytes stay clear.
void sample_aes_encrypt_nal(trov_aes_encoder& encoder, uint8_t* first,
                            uint8_t* last);

} // namespace trov

#endif
