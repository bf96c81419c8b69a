#ifndef QUILLON_TRANSCODE_TRANSCODE_PROCESS_H
#define QUILLON_TRANSCODE_TRANSCODE_PROCESS_H

// The transcode driver: one input track in, one transcoded track out, as a
// pull source. In process it chains the decoder, the configured filters and
// the encoder (nothing runs until the result is read); with a remote
// transcoder configured (TranscodeProxyPass) it posts the input track as
// fragmented MP4 to that service, the pipeline's text form in the URL, and
// reads the service's fragmented MP4 reply back as the result.

#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "input/mp4_sample_source.h"
#include "transcode/pipeline_config.h"

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

/// The transcoded track of `input` (moved in) as `pipeline_config` says:
/// in process when the context has no transcoder URL or exactly
/// "http://localhost/", else through the remote transcoder at that URL.
unique_sample_source_ptr transcode(mp4_process_context_t& context,
                                   unique_sample_source_ptr input,
                                   pipeline_config_t const& pipeline_config);

/// The in-process chain. Fails (TROV_500) without an input, and when the
/// decoder configuration names another track than the input's.
unique_sample_source_ptr transcode_local(mp4_process_context_t& context,
                                         unique_sample_source_ptr input,
                                         pipeline_config_t const& pipeline_config);

/// The remote path. The transfer starts here (the reply's init segment is
/// read before this returns). A transfer that fails, answers a status other
/// than 200, outgrows the reply bound or outlasts the time bound fails with
/// TROV_502 and a text naming the transcoder (credentials masked).
unique_sample_source_ptr transcode_remote(mp4_process_context_t& context,
                                          unique_sample_source_ptr input,
                                          pipeline_config_t const& pipeline_config);

/// The transcoder URL of a request: the configured URL with its path ending
/// in "/", then the pipeline text and ".mp4" as one path segment, then the
/// configured URL's own query arguments followed by the request's
/// arguments whose names begin with "transcode_" (in query order).
url_t make_transcoder_url(mp4_process_context_t const& context,
                          pipeline_config_t const& pipeline_config);

/// The upper bounds of a remote transcode: the whole reply in bytes and
/// the whole transfer in seconds.
constexpr uint64_t max_transcoder_reply_size = uint64_t(1) << 30;
constexpr long max_transcoder_seconds = 300;

} // namespace trov

#endif
