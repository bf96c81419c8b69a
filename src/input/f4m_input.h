#ifndef QUILLON_INPUT_F4M_INPUT_H
#define QUILLON_INPUT_F4M_INPUT_H

// Reading an HDS presentation as an input: its F4M manifest, the bootstrap
// of a media and the fragments the bootstrap describes. The manifest is
// outside text: what it names is held to where it lives (see
// input/input_reference.h), whatever its "baseURL" says.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "input/f4f_fragment_reader.h"
#include "io/output_buckets.h"
#include "manifest/f4m_manifest.h"
#include "mp4/hds_bootstrap.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <string>

namespace trov {

/// An F4M document and where it was read from.
struct f4m_input_t
{
  /// The document's own URL (its base URL may differ).
  url_t url_;
  f4m::manifest_t manifest_;
  /// The version of the document that the process keeps what it gives
  /// under (input/f4m_kept_input.h); empty when nothing is kept.
  std::string validator_;
};

/// The F4M document at `url`, already read into `buckets`. One without
/// media fails with TROV_404 "load_manifest: no media".
f4m_input_t read_f4m_manifest(mp4_process_context_t& context, url_t const& url,
                              buckets_t* buckets);

/// The F4M document at `url`, kept by its version (input/f4m_kept_input.h).
/// One without media fails with TROV_404 "load_manifest: no media".
f4m_input_t load_f4m_manifest(mp4_process_context_t& context, url_t const& url);

/// The media of a track: the only one, the first for audio, else the one
/// whose bitrate (kbit/s) is the track's largest average sample-entry
/// bitrate (TROV_404 when none is).
f4m::media_t const& select_f4m_media(f4m::manifest_t const& manifest, trak_t const& trak);

/// A URL the document names, resolved against its base URL and checked
/// (check_input_reference).
url_t resolve_f4m_reference(mp4_process_context_t const& context, f4m_input_t const& input,
                            url_t reference);

/// The bootstrap of `media`: inline, or fetched from its URL (kept by its
/// version, input/f4m_kept_input.h). Fails with
/// TROV_404 when the manifest has no bootstrap of the media's id, or when
/// the bootstrap has no segment or fragment runs.
abst_t load_f4m_bootstrap(mp4_process_context_t& context, f4m_input_t const& input,
                          f4m::media_t const& media);

/// The bytes of fragment `fragment` of `media`: with a bootstrap of at
/// least one segment and fragment run, TROV_FRAGMENT_NOT_FOUND for a
/// number before the first, TROV_FRAGMENT_NOT_AVAILABLE after the last.
/// A stored segment (a local manifest) is read through its ".f4x" index,
/// a remote fragment is fetched whole.
unique_buckets_ptr load_f4m_fragment(mp4_process_context_t& context,
                                     f4m_input_t const& input, f4m::media_t const& media,
                                     abst_t const& abst, uint32_t fragment);

/// Fills `entries` from the sequence headers of the media's last fragment
/// (kept with the manifest's version, input/f4m_kept_input.h). Returns 0, or the failure code of the fragment's look-up or fetch
/// (TROV_404 and TROV_503 among them) instead of throwing it.
trov_result f4m_scan_last_fragment(mp4_process_context_t& context,
                                   f4m_input_t const& input, f4m::media_t const& media,
                                   flv_sample_entries_t& entries);

} // namespace trov

#endif
