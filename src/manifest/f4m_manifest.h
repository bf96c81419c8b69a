#ifndef QUILLON_MANIFEST_F4M_MANIFEST_H
#define QUILLON_MANIFEST_F4M_MANIFEST_H

// The F4M manifest, the client manifest of HTTP Dynamic Streaming: the
// in-memory model, its reader and its writer. The HDS output fills a model
// and writes it; the HDS input and the server-manifest builder read F4M
// documents into it; the key exchange reads and writes its DRM additional
// headers. The model keeps only what these users need, so the reader skips
// several elements the writer produces (id, duration, MIME type, DVR info).

#include "core/mp4_uri.h"
#include "io/output_buckets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

struct indent_writer_t;

namespace f4m {

/// A `drmAdditionalHeader`: the DRM header of the media that name it.
struct drm_additional_header_t
{
  std::string id_;
  url_t url_;
  /// The decoded base64 text.
  std::vector<uint8_t> data_;

  bool empty() const { return id_.empty() && url_.empty() && data_.empty(); }
};

/// A `bootstrapInfo`: the bootstrap box inline, or the URL to fetch it from.
struct bootstrap_info_t
{
  /// Written as an XML comment in front of the element (a space goes
  /// between two hyphens, which a comment may not hold); never read.
  std::string comment_;
  std::string id_;
  url_t url_;
  /// The `abst` box when given inline.
  std::vector<uint8_t> data_;
};

/// A `media` element: one stream (or, with `href_`, another F4M document).
struct media_t
{
  /// The stream's base URL; fragments are named by appending
  /// "Seg<n>-Frag<m>" to it.
  url_t url_;
  /// kbit/s.
  int32_t bitrate_ = 0;
  std::string bootstrap_info_id_;
  std::string drm_additional_header_id_;
  /// The decoded onMetaData script data.
  std::vector<uint8_t> metadata_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::string type_;
  /// Set by the attribute's presence, whatever its value.
  bool alternate_ = false;
  std::string label_;
  std::string lang_;
  /// Another F4M document (multi-level manifests).
  url_t href_;
};

/// One F4M document.
struct manifest_t
{
  /// A version-1 manifest, everything else empty, against `base_url`.
  explicit manifest_t(url_t const& base_url);

  /// The first bootstrap info with `id`; TROV_404 "bootstrap id <id> not
  /// found" otherwise.
  bootstrap_info_t const& find_bootstrap_info(std::string const& id) const;

  /// The first media of `bitrate`; TROV_404 "Media for bitrate <bitrate>
  /// not found" otherwise.
  media_t const& find_media_by_bitrate(int32_t bitrate) const;

  /// Resolves `url` in place against the base URL; returns what
  /// url_t::resolve returns.
  bool resolve_url(url_t& url) const;

  /// Against which the document's relative URLs resolve: the document's
  /// own URL, replaced by a "baseURL" element.
  url_t base_url_;
  /// Chooses the namespace written and whether the 2.0 media attributes
  /// are written.
  uint32_t version_ = 1;
  std::string id_;
  /// Microseconds; 0: none.
  uint64_t duration_ = 0;
  std::string mime_type_;
  /// "live" or "recorded" when the output builds it.
  std::string stream_type_;
  /// Seconds; 0: no "dvrInfo"; negative: unlimited.
  int32_t dvr_window_ = 0;
  std::vector<drm_additional_header_t> drm_additional_headers_;
  std::vector<bootstrap_info_t> bootstrap_infos_;
  std::vector<media_t> media_;
};

/// Reads the F4M document held in `buckets` into `manifest`, whose base URL
/// the caller has set to the document's URL. A root other than "manifest"
/// in an F4M namespace fails with TROV_400; bad numbers (a bitrate too
/// large for int32_t among them) and bad base64 with TROV_415; malformed XML
/// as the XML reader reports it. An empty number reads as 0, as the writer
/// writes a bitrate of 0.
void read_manifest(manifest_t& manifest, mp4_process_context_t& context,
                   buckets_t* buckets);

/// Parses a stand-alone "drmAdditionalHeader" document of `size` bytes.
drm_additional_header_t read_drm_additional_header(
  mp4_process_context_t& context, char const* text, std::size_t size);

/// Writes the "manifest" element and everything in it (the caller writes
/// the XML declaration).
void write_manifest(indent_writer_t& writer, manifest_t const& manifest);

/// Writes one "media" element of a manifest of `version`.
void write_media(indent_writer_t& writer, media_t const& media, uint32_t version);

} // namespace f4m
} // namespace trov

#endif
