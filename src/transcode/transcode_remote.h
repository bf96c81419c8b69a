#ifndef QUILLON_TRANSCODE_TRANSCODE_REMOTE_H
#define QUILLON_TRANSCODE_TRANSCODE_REMOTE_H

// The remote transcoder's client with its bounds made explicit: the reply
// size and transfer time that a remote transcode may take, and the trust
// store of an https transcoder. The transcode driver uses the product's
// bounds (transcode_process.h); tests and tools choose their own.

#include "core/mp4_uri.h"
#include "input/mp4_sample_source.h"
#include "io/output_bucket.h"
#include "transcode/pipeline_config.h"
#include "transcode/transcode_process.h"

#include <cstdint>
#include <memory>
#include <string>

struct mp4_process_context_t;

namespace trov {

/// The bounds and transport of one remote transcode.
struct remote_transcoder_options_t
{
  /// Bytes that the whole reply may hold; one more fails the transfer.
  uint64_t max_reply_size_ = max_transcoder_reply_size;
  /// Seconds that the whole transfer may take.
  long max_seconds_ = max_transcoder_seconds;
  /// A PEM file of CA certificates for an https transcoder; empty: the file
  /// that QUILLON_CA_FILE names, else the system's trust store.
  std::string ca_file_;
};

/// transcode_remote with the given bounds and transport.
unique_sample_source_ptr transcode_remote(mp4_process_context_t& context,
                                          unique_sample_source_ptr input,
                                          pipeline_config_t const& pipeline_config,
                                          remote_transcoder_options_t const& options);

/// The raw reply of a transcoder at `url` to a POST of `input` (moved in,
/// its data references resolved by the caller) as fragmented MP4, as a pull
/// stream: the transfer runs only while the stream is read, and bytes are
/// handed out in batches of at least 65536 bytes (fewer only at the end).
/// Every failure of the transfer (libcurl, a status other than 200, the
/// bounds) is TROV_502 naming the transcoder with its credentials masked,
/// thrown by the read that meets it and by every read after it. A failure
/// of `input` itself passes through with its own code.
std::unique_ptr<bucket_stream_reader_t>
create_transcoder_reply_reader(mp4_process_context_t& context, url_t const& url,
                               unique_sample_source_ptr input,
                               remote_transcoder_options_t const& options);

} // namespace trov

#endif
