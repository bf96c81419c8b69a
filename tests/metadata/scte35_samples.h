/*
 * Holds sample sections as Base64 text and turns them into the bytes that readers and writers are
 * tested with. A test decodes one named sample with the helper, or walks the list to cover them
 * all. The strings are shared constants, while the decoded bytes belong to the caller.
 */
#ifndef QUILLON_TESTS_METADATA_SCTE35_SAMPLES_H
#define QUILLON_TESTS_METADATA_SCTE35_SAMPLES_H

// The sample sections of ANSI/SCTE 35 (section 14), as the standard prints
// them in Base64: the fixtures of the SCTE-35 tests.

#include "core/mp4_util.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace trov_test {
namespace scte35 {

// Returns a fresh vector on every call, so a test can damage its copy and leave the sample text as
// it was.
inline std::vector<uint8_t> from_base64(std::string const& text)
{
  std::vector<uint8_t> bytes;
  trov::base64_decode(text.data(), text.data() + text.size(), std::back_inserter(bytes));
  return bytes;
}

inline std::string const time_signal_placement_start =
  "/DA0AAAAAAAA///wBQb+cr0AUAAeAhxDVUVJSAAAjn/PAAGlmbAICAAAAAAsoKGKNAIAmsnRfg==";
inline std::string const splice_insert_out =
  "/DAvAAAAAAAA///wFAVIAACPf+/+c2nALv4AUsz1AAAAAAAKAAhDVUVJAAABNWLbowo=";
inline std::string const time_signal_placement_end =
  "/DAvAAAAAAAA///wBQb+dGKQoAAZAhdDVUVJSAAAjn+fCAgAAAAALKChijUCAKnMZ1g=";
inline std::string const time_signal_program_start_end =
  "/DBIAAAAAAAA///wBQb+ek2ItgAyAhdDVUVJSAAAGH+fCAgAAAAALMvDRBEAAAIXQ1VFSUgAABl/nwgIAAAAACyk26AQAACZcuND";
inline std::string const time_signal_overlap_start =
  "/DAvAAAAAAAA///wBQb+rr//ZAAZAhdDVUVJSAAACH+fCAgAAAAALKVs9RcAAJUdsKg=";
inline std::string const time_signal_blackout_override =
  "/DBIAAAAAAAA///wBQb+ky44CwAyAhdDVUVJSAAACn+fCAgAAAAALKCh4xgAAAIXQ1VFSUgAAAl/nwgIAAAAACygoYoRAAC0IX6w";
inline std::string const time_signal_program_end =
  "/DAvAAAAAAAA///wBQb+rvF8TAAZAhdDVUVJSAAAB3+fCAgAAAAALKVslxEAAMSHai4=";
inline std::string const time_signal_three_descriptors =
  "/DBhAAAAAAAA///wBQb+qM1E7QBLAhdDVUVJSAAArX+fCAgAAAAALLLXnTUCAAIXQ1VFSUgAACZ/nwgIAAAAACyy150RAAACF0NVRUlIAAAnf58ICAAAAAAsstezEAAAihiGnw==";

// Copies the strings above, so it has to stay below them: these inline variables are initialized
// in the order of their definitions, and a list placed first would copy strings not yet
// constructed.
inline std::vector<std::string> const standard_samples = {
  time_signal_placement_start, splice_insert_out, time_signal_placement_end,
  time_signal_program_start_end, time_signal_overlap_start,
  time_signal_blackout_override, time_signal_program_end,
  time_signal_three_descriptors};

} // namespace scte35
} // namespace trov_test

#endif
