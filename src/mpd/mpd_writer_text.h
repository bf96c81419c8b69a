#ifndef QUILLON_MPD_MPD_WRITER_TEXT_H
#define QUILLON_MPD_MPD_WRITER_TEXT_H

// The text forms of MPD attribute values that more than one element uses:
// durations, rates, byte ranges and the attributes of a descriptor.

#include "mpd/mpd_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trov {

struct indent_writer_t;

namespace mpd {

/// name = `value`, unless the value is empty (an attribute left out).
void write_text_attribute(indent_writer_t& writer, std::string_view name,
                          std::string const& value);

/// name = `value` in decimal, unless it is 0 (an attribute left out).
void write_number_attribute(indent_writer_t& writer, std::string_view name,
                            uint32_t value);

/// name = the xs:duration text of `microseconds`.
void write_duration_attribute(indent_writer_t& writer, std::string_view name,
                              uint64_t microseconds);

/// name = "x" (denominator 1) or "x/y".
void write_rate_attribute(indent_writer_t& writer, std::string_view name,
                          frac32_t const& rate);

/// name = first byte "-" last byte of the range.
void write_byte_range_attribute(indent_writer_t& writer, std::string_view name,
                                url_range_t const& range);

/// schemeIdUri, value when not empty, id when present; each on the
/// element's line when `same_line`.
void write_descriptor_attributes(indent_writer_t& writer,
                                 descriptor_t const& descriptor,
                                 bool same_line = false);

/// An empty element `name` with the descriptor's attributes.
void write_descriptor(indent_writer_t& writer, std::string_view name,
                      descriptor_t const& descriptor, bool same_line = false);

/// One element `name` per descriptor of `descriptors`, in their order, as
/// write_descriptor writes it.
void write_descriptors(indent_writer_t& writer, std::string_view name,
                       std::vector<descriptor_t> const& descriptors, bool same_line = false);

} // namespace mpd
} // namespace trov

#endif
