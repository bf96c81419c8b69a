#ifndef QUILLON_MANIFEST_SMIL_READER_H
#define QUILLON_MANIFEST_SMIL_READER_H

// The element parsers that read a server-manifest document (SMIL in form
// only: names compared exactly, no namespaces, no timing) into a manifest:
// head options and DRM elements, and one track record per media element.

#include "xml/mp4_xml.h"

#include <cstdint>
#include <memory>

struct mp4_process_context_t;

namespace trov {

struct ism_t;

/// The root parser: accepts the document element `smil` (anything else
/// throws TROV_400 "Expected smil as root element (<name>)").
std::unique_ptr<xml_element_parser>
create_smil_root_parser(mp4_process_context_t* context, ism_t& ism);

/// The parser of the `paramGroup` with id "drm" (PSSH data and keys).
std::unique_ptr<xml_element_parser> create_smil_drm_parser(ism_t& ism);

/// The parser of a `paramGroup` whose id names a DRM type.
std::unique_ptr<xml_element_parser>
create_smil_drm_on_the_fly_parser(mp4_process_context_t* context, ism_t& ism,
                                  char const* group_id);

/// The parser of a media element; `type` is its track type text.
std::unique_ptr<xml_element_parser>
create_smil_media_parser(ism_t& ism, char const* type, char const** atts);

/// The `name` and `content` (or other `value_name`) attributes of a meta
/// or param element, the last occurrence of each; a missing one throws
/// TROV_400 "<name> not found in meta tag".
void get_name_value(char const** atts, char const* value_name,
                    char const*& name, char const*& value);

/// Rethrows the exception in flight with its code, naming the element
/// (" in element <name>") so that an operator finds it in the manifest.
[[noreturn]] void rethrow_in_element(char const* element);

} // namespace trov

#endif
