#ifndef QUILLON_MANIFEST_OUTPUT_ISM_H
#define QUILLON_MANIFEST_OUTPUT_ISM_H

// Writing a server manifest as the SMIL document the SMIL reader reads
// back: options that differ from their defaults as head meta elements, the
// DRM block as paramGroups, and one media element per track record with
// its description as param elements.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>
#include <string>

namespace trov {

/// Who the document is for. Content keys, IVs and DRM-system data are
/// secrets of the server: only a manifest stored by the server carries them;
/// one answered to a client carries key ids alone.
enum class ism_output_t
{
  for_client,
  for_storage
};

/// The whole document (XML declaration, generator comment, the smil
/// element, a final line feed) in a new bucket list. Failures free what
/// was written and pass on.
unique_buckets_ptr output_ism(mp4_process_context_t const& context,
                              ism_t const& ism,
                              ism_output_t form = ism_output_t::for_client);

/// The smil element and everything in it.
void output_ism_document(indent_writer_t& writer, ism_t const& ism,
                         ism_output_t form = ism_output_t::for_client);

/// A self-closing meta element with a name and a content, on one line.
/// Optional values are written only when set.
void write_meta(indent_writer_t& writer, char const* name, uint32_t value);
void write_meta(indent_writer_t& writer, char const* name, uint64_t value);
void write_meta(indent_writer_t& writer, char const* name, char const* value);
void write_meta(indent_writer_t& writer, char const* name,
                std::string const& value);
void write_meta(indent_writer_t& writer, char const* name,
                optional<uint64_t> const& value);
void write_meta(indent_writer_t& writer, char const* name,
                optional<std::string> const& value);

/// A meta element whose content is the numerator, then "/" and the
/// denominator unless that is 1.
void write_meta_fraction(indent_writer_t& writer, char const* name,
                         frac32_t const& value);
void write_meta_fraction(indent_writer_t& writer, char const* name,
                         frac64_t const& value);

/// A meta element whose content is `url` relative to the directory of
/// `manifest_url` when it lies in it or below, else `url` unchanged.
void write_meta_url(indent_writer_t& writer, char const* name,
                    url_t const& url, url_t const& manifest_url);

/// The text form of `url` relative to the directory of `manifest_url`
/// (never with parent steps), or unchanged when it lies elsewhere.
std::string get_relative_url_text(url_t const& url, url_t const& manifest_url);

/// A self-closing param element: name, value and valueType "data".
void write_param(indent_writer_t& writer, char const* name, uint32_t value);
void write_param(indent_writer_t& writer, char const* name,
                 std::string const& value);

/// The media element of one track record: its type as the element name
/// ("ref" without one), source, bitrate and language as attributes, and
/// its description as param elements.
void write_ism_media_element(indent_writer_t& writer, ism_t const& ism,
                             smil_switch_t const& track);

/// A comment naming the speakers of the bits 0 to 17 set in a WAVE
/// channel mask: 'Front Left', 'Front Right', ...
void write_channel_mask_comment(indent_writer_t& writer, uint32_t mask);

} // namespace trov

#endif
