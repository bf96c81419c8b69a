#ifndef QUILLON_INPUT_TS_TRACK_CACHE_H
#define QUILLON_INPUT_TS_TRACK_CACHE_H

// The demultiplexed tracks of transport-stream files, kept in the process's
// cache (mp4/cache/track_index_cache.h) under the identity of the file's version:
// a stream has no index, so without it every segment request would read
// the whole file once per track it serves.
//
// A kept track holds no media bytes: its samples, where in the file the
// unit of each lies, the file's first PAT and PMT, and the boundaries it
// has been cut on. A request reads the file range that holds the units of
// the samples it serves and demultiplexes only that range, so that it costs
// what its segment costs however long the file. What a request gets is its
// own: no bucket is ever shared between threads.

#include "core/mp4_process_context.h"
#include "input/kept_fragment_times.h"
#include "input/kept_sample_table.h"
#include "manifest/ism_input.h"
#include "manifest/smil_switch.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace trov {

/// Where the unit that a sample came from lies in the file: the transport
/// packets from `offset_` on, `size_` bytes.
struct ts_unit_t
{
  uint64_t offset_ = 0;
  uint32_t size_ = 0;
};

/// One elementary stream of one version of a transport-stream file.
class ts_track_t : public track_with_fragment_times_t
{
public:
  /// `table` without its bytes; `units` one per sample; `psi` the bytes of
  /// the file's first PAT up to the end of its PMT, which a range read
  /// from the middle of the file starts with.
  ts_track_t(sample_table_t table, ism_input_t input, std::vector<ts_unit_t> units,
             std::vector<uint8_t> psi);

  /// `table` with a copy of its bytes: for a track whose samples are not
  /// in the order of their units (cues put in the order of their splice
  /// times), small enough to keep.
  explicit ts_track_t(sample_table_t table);

  /// The track and its samples, without bytes: for the boundaries.
  sample_table_t const& table() const
  {
    return with_bytes_ ? with_bytes_->table() : table_;
  }

  /// The samples that serve `span` (track timescale; see
  /// find_samples_in_timespan), with a copy of their bytes read from the
  /// file at `src` (this version of it) for this request.
  sample_table_t samples_serving(mp4_process_context_t& context, url_t const& src,
                                 time_span_t span) const;

  std::size_t memory_size() const override;

private:
  sample_table_t read_units(mp4_process_context_t& context, url_t const& src,
                            std::size_t first, std::size_t last) const;

  sample_table_t table_;
  ism_input_t input_;
  std::vector<ts_unit_t> units_;
  std::vector<uint8_t> psi_;
  /// A track kept with its bytes; null for one read from the file.
  std::unique_ptr<kept_sample_table_t const> with_bytes_;
};

/// The track of the record's elementary stream (its track id is the PID):
/// the kept one, else read from the whole file (without keeping its bytes)
/// and kept. Null when the file has no identity (read_ts_file_track then);
/// the file is not read to learn that. No such stream in the file:
/// TROV_404.
std::shared_ptr<ts_track_t const> load_kept_ts_track(mp4_process_context_t& context,
                                                     smil_switch_t const& smil_switch);

/// The track of the record's elementary stream, read from the whole file
/// for this request only; its bytes stay in the file. No such stream in the
/// file: TROV_404.
sample_table_t read_ts_file_track(mp4_process_context_t& context,
                                  smil_switch_t const& smil_switch);

} // namespace trov

#endif
