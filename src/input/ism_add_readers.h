#ifndef QUILLON_INPUT_ISM_ADD_READERS_H
#define QUILLON_INPUT_ISM_ADD_READERS_H

// The readers of the input formats this area builds (HLS playlists, HDS
// manifests and MPEG transport streams) as the server manifest adds and loads its inputs,
// and the start-up step that hands them, with the timed-metadata reader, to
// the manifest (manifest/input_readers.h).

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/model/mp4_sample_table.h"

#include <memory>
#include <utility>
#include <vector>

namespace trov {

/// Appends the tracks of the HLS presentation the input names that its
/// filter accepts.
void ism_add_m3u8(mp4_process_context_t& context, ism_t& ism,
                  ism_input_t const& input);

/// Appends the audio and video tracks of every media of the F4M document the
/// input names (through set-level documents to the stream-level ones) that
/// its filter accepts and that the manifest does not hold yet.
void ism_add_f4m(mp4_process_context_t& context, ism_t& ism,
                 ism_input_t const& input);

/// The track of an HDS presentation the input names (the audio track for
/// track id 1, else the video track), every fragment of its media in order.
std::vector<std::shared_ptr<sample_table_t>> load_samples_f4m(
  mp4_process_context_t& context, unique_buckets_ptr buckets, ism_input_t const& input);

/// Appends one track per elementary stream with samples of the transport
/// stream the input names that its filter accepts.
void ism_add_ts(mp4_process_context_t& context, ism_t& ism,
                ism_input_t const& input);

/// The tracks of an MPEG transport stream that the input's filter accepts
/// and that carry samples, in PMT order (empty when none).
std::vector<std::shared_ptr<sample_table_t>> load_samples_ts(
  mp4_process_context_t& context, unique_buckets_ptr buckets, ism_input_t const& input);

/// Where in the input of load_samples_ts the unit of each sample lies: the
/// position of its first packet and the bytes up to the end of its last.
using ts_unit_positions_t = std::vector<std::pair<uint64_t, uint32_t>>;

/// load_samples_ts, with the units of each table's samples in `units` (one
/// list per table, one entry per sample, in the order of the samples).
std::vector<std::shared_ptr<sample_table_t>> load_samples_ts(
  mp4_process_context_t& context, unique_buckets_ptr buckets, ism_input_t const& input,
  std::vector<ts_unit_positions_t>& units);

/// Registers the readers above with the manifest, and the ".meta" reader of
/// the timed-metadata area. Called once at start-up, before any request.
void register_input_readers();

} // namespace trov

#endif
