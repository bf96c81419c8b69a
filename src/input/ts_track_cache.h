#ifndef QUILLON_INPUT_TS_TRACK_CACHE_H
#define QUILLON_INPUT_TS_TRACK_CACHE_H

// The demultiplexed tracks of transport-stream files, kept in the process's
// cache (mp4/track_index_cache.h) under the identity of the file's version:
// a stream has no index, so without it every segment request would read
// the whole file once per track it serves.
//
// A kept track is never changed and holds its media bytes as one plain
// buffer: a request copies out the bytes of the samples it serves into
// buckets of its own, so no bucket is ever shared between threads.

#include "core/mp4_process_context.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_boundaries.h"
#include "mp4/mp4_sample_table.h"
#include "mp4/track_index_cache.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// One elementary stream of one version of a transport-stream file.
class ts_track_t : public cached_record_t
{
public:
  /// Takes the samples of `table`, its bytes copied into one buffer.
  explicit ts_track_t(sample_table_t table);

  /// The track and its samples, without bytes: for the boundaries.
  sample_table_t const& table() const { return table_; }

  /// The samples that serve `span` (track timescale; see
  /// find_samples_in_timespan), with a copy of their bytes.
  sample_table_t samples_serving(time_span_t span) const;

  std::size_t memory_size() const override;

private:
  sample_table_t table_;
  /// The offset of each sample's bytes in `bytes_`, then the end.
  std::vector<uint64_t> offsets_;
  std::vector<uint8_t> bytes_;
};

/// Files up to this size are kept: a kept track holds its bytes, and the
/// first request for a file pays for copying them.
constexpr uint64_t max_kept_ts_file_size = uint64_t(64) << 20;

/// The track of the record's elementary stream (its track id is the PID):
/// the kept one, else read from the whole file and kept. Null when the file
/// is not kept (it has no identity, or is larger than
/// max_kept_ts_file_size): read_ts_file_track then. No such stream in the
/// file: TROV_404.
std::shared_ptr<ts_track_t const> load_kept_ts_track(mp4_process_context_t& context,
                                                     smil_switch_t const& smil_switch);

/// The track of the record's elementary stream, read from the whole file
/// for this request only; its bytes stay in the file. No such stream in the
/// file: TROV_404.
sample_table_t read_ts_file_track(mp4_process_context_t& context,
                                  smil_switch_t const& smil_switch);

} // namespace trov

#endif
