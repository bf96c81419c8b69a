#ifndef QUILLON_HLS_OUTPUT_TS_H
#define QUILLON_HLS_OUTPUT_TS_H

// HLS MPEG-TS media segments.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// Writes one transport-stream segment of what hls::ts_segment_front read
/// from its name, once that front has run (the dispatcher's row runs it). A segment that cannot be loaded is answered with its HLS
/// fragment code, without a body; returns 0 otherwise.
trov_result output_ts(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const& name);

namespace hls {
class encoding_context_t;
}

/// Writes segment `n` (counted from 1) of `tables` into the context's
/// buckets: SAMPLE-AES inside the stream, or the whole segment encrypted
/// afterwards, as `encoding` (null for a clear segment) says.
/// SAMPLE-AES-CTR is refused (TROV_400 naming it).
void write_ts_segment(mp4_process_context_t& context, ism_t const& ism,
                      std::vector<std::shared_ptr<sample_table_t>> const& tables,
                      url_t const& image_url, uint64_t n,
                      hls::encoding_context_t* encoding, bool keyframes_only);

} // namespace trov

#endif
