#ifndef QUILLON_HLS_MPEGTS_MUX_H
#define QUILLON_HLS_MPEGTS_MUX_H

// The transport-stream multiplexer of HLS segments: the sample tables of one
// segment (at most one video, one audio and one text track, and
// timed-metadata events) become one program of 188-byte packets in the
// response buckets, on a 90 kHz clock shifted by ten seconds.

#include "core/mp4_uri.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mp4_process_context_t;
struct trov_aes_encoder;

namespace trov {

struct ism_t;

/// The shift of every timestamp of a segment: ten seconds of 90 kHz ticks.
constexpr uint64_t mpegts_time_offset = 900000;

/// The input of one segment's write.
struct mux_ts_t
{
  mux_ts_t(mp4_process_context_t& context, ism_t const& ism);
  virtual ~mux_ts_t();

  /// After each video sample: its DTS and PTS, its sample flags, the output
  /// offset before its packets and the bytes they took. Nothing here.
  virtual void on_video_sample(uint64_t dts, uint64_t pts, uint32_t flags,
                               uint64_t offset, uint64_t size);

  /// Writes the whole segment into the context's buckets.
  void write();

  mp4_process_context_t& context_;
  ism_t const& ism_;
  uint64_t segment_index_ = 0;
  /// The SAMPLE-AES encoder, not owned; null when the segment is clear.
  trov_aes_encoder* encoder_ = nullptr;
  bool keyframes_only_ = false;
  std::shared_ptr<sample_table_t> audio_;
  std::shared_ptr<sample_table_t> video_;
  std::shared_ptr<sample_table_t> text_;
  url_t image_url_;
  bool have_timed_metadata_ = false;
  std::vector<emsg_t> events_;
};

/// The timing of one table for a transport stream: converted to 90 kHz,
/// shifted by `offset`, the edit list's media time taken off, decode times
/// moved earlier where a composition offset is negative (so that no
/// presentation time precedes its decode time), the base decode time reset
/// to the first sample's.
void to_mpegts_timeline(sample_table_t& table, uint64_t offset);

/// Prepares each table, registers it by handler type and writes the
/// segment. `segment_index` is the segment number minus one.
void mux_ts(mp4_process_context_t& context, ism_t const& ism,
            std::vector<std::shared_ptr<sample_table_t>> const& tables,
            url_t const& image_url, uint64_t segment_index,
            trov_aes_encoder* encoder, bool keyframes_only);

/// Refuses an HLS encryption method that transport-stream segments cannot
/// carry: SAMPLE-AES-CTR fails with TROV_400 naming it; every other method
/// passes.
void check_mpegts_encryption_method(std::string const& method);

/// Refuses, with TROV_400 naming the METHOD and the codec's four-character
/// code, a track that transport-stream or packed-audio segments would carry
/// clear under `method`: SAMPLE-AES there protects AVC, AAC, AC-3 and E-AC-3
/// only, and an operator who asked for encryption must never get clear
/// media. SAMPLE-AES-CTR fails as check_mpegts_encryption_method has it;
/// tracks other than audio and video (never encrypted) pass.
void check_mpegts_track_encryption(std::string const& method, trak_t const& trak);

} // namespace trov

#endif
