#ifndef QUILLON_TIMED_TEXT_CC608_EXTRACT_H
#define QUILLON_TIMED_TEXT_CC608_EXTRACT_H

// CEA-608 captions carried in AVC and HEVC video: the field-1 byte pairs
// of the ATSC A/53 cc_data in registered ITU-T T.35 SEI messages, pulled
// out of a video track's samples with their presentation times and fed in
// time order to the CEA-608 decoder.
//
// SEI comes from outside: a malformed message fails with TROV_415, and a
// registered payload that is not A/53 caption data (another country,
// provider or user data type: HDR and other metadata occur in valid
// streams) is skipped with a line on the debug stream.

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_sample_table.h"
#include "timed_text/cc608_reader.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

struct mp4_process_context_t;

namespace trov {

using cc_pairs_t = std::vector<cc_pair_t>;

/// Appends the field-1 pairs (cc_type 0, cc_valid set) of one registered
/// ITU-T T.35 payload to `pairs`, at `time`.
void user_data_registered_itu_t35(uint64_t time, uint8_t const* first,
                                  uint8_t const* last, cc_pairs_t& pairs,
                                  std::ostream& debug);

/// Appends the field-1 pairs of the SEI units of an AVC sample [first,
/// last), whose NAL units follow lengths of `nal_unit_length` bytes.
void add_avc_sei_captions(uint64_t time, uint8_t const* first, uint8_t const* last,
                          uint32_t nal_unit_length, cc_pairs_t& pairs,
                          std::ostream& debug);

/// The same for an HEVC sample (prefix and suffix SEI units).
void add_hevc_sei_captions(uint64_t time, uint8_t const* first, uint8_t const* last,
                           uint32_t nal_unit_length, cc_pairs_t& pairs,
                           std::ostream& debug);

/// The same for a sample of `entry`, by its codec under any protection
/// ('avc1'/'avc3' or 'hev1'/'hvc1'); other entries carry no captions.
void add_sample_captions(sample_entry_t const& entry, uint64_t time,
                         uint8_t const* first, uint8_t const* last,
                         cc_pairs_t& pairs, std::ostream& debug);

/// Decodes the captions of the video track `table` (consumed) and delivers
/// the cues through `reader`'s callbacks. Pairs are decoded in
/// presentation order (stable for equal times); the caption still on
/// screen at the end is delivered, ending at the end of the track. A table
/// without samples fails with TROV_500 "No samples found".
void read_cc608(cc608_reader_t& reader, mp4_process_context_t& context,
                sample_table_t table);

/// The presentation time of `sample` in microseconds (rounded down) in a
/// track of `timescale`; a time before 0 counts as 0.
uint64_t cc608_sample_time(sample_t const& sample, uint32_t timescale);

} // namespace trov

#endif
