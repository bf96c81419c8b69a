#ifndef QUILLON_INPUT_F4F_FRAGMENT_READER_H
#define QUILLON_INPUT_F4F_FRAGMENT_READER_H

// An F4F fragment of an HDS input: ISO-BMFF boxes whose `mdat` holds FLV
// tags back to back. Audio tags (type 8) make the samples of track id 1,
// video tags (type 9) those of every other id; both in milliseconds.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <memory>

namespace trov {

/// The audio and the video sample entry the FLV sequence headers give;
/// either may stay empty.
struct flv_sample_entries_t
{
  std::shared_ptr<sample_entry_t> audio_;
  std::shared_ptr<sample_entry_t> video_;
};

/// The samples of the fragment's first `mdat` for `track_id`, with the
/// track model its sequence headers give (timescale 1000). A fragment
/// without `mdat` fails with TROV_415; so does a tag whose sizes leave the
/// `mdat`.
sample_table_t load_samples_flv(mp4_process_context_t& context, buckets_t* fragment,
                                 uint32_t track_id);

/// Fills the empty slots of `entries` from the sequence headers of the FLV
/// tags in the payload [first, last) of an `mdat` box: AAC or MP3 audio, AVC
/// video. Stops once both are filled.
void read_flv_sample_entries(uint8_t const* first, uint8_t const* last,
                             flv_sample_entries_t& entries);

} // namespace trov

#endif
