#ifndef QUILLON_MP4_SCHEME_ID_H
#define QUILLON_MP4_SCHEME_ID_H

// Descriptors made of a scheme URI and a value: track kinds and roles, DASH
// descriptors and the schemes of event messages and event streams.

#include <string>
#include <utility>

namespace trov {

struct indent_writer_t;

/// A (scheme URI, value) descriptor. A value type, ordered by scheme URI
/// first and value second, both compared as byte strings.
struct scheme_id_value_pair_t
{
  scheme_id_value_pair_t() = default;
  scheme_id_value_pair_t(std::string scheme_id_uri, std::string value)
    : scheme_id_uri(std::move(scheme_id_uri)), value(std::move(value))
  {
  }

  /// -1, 0 or 1 as `a` orders before, equal to or after `b`.
  static int compare(scheme_id_value_pair_t const& a,
                     scheme_id_value_pair_t const& b);

  /// "scheme_id=" and the scheme URI, then " value=" and the value when the
  /// value is not empty. Nothing is quoted or escaped.
  static std::string to_string(scheme_id_value_pair_t const& pair);

  /// The scheme URI.
  std::string scheme_id_uri;
  /// The value within the scheme; empty when the scheme alone is meant.
  std::string value;
};

/// Both fields equal.
bool operator==(scheme_id_value_pair_t const& a,
                scheme_id_value_pair_t const& b);
bool operator!=(scheme_id_value_pair_t const& a,
                scheme_id_value_pair_t const& b);

/// By scheme URI, then by value.
bool operator<(scheme_id_value_pair_t const& a,
               scheme_id_value_pair_t const& b);

/// Writes the attribute "schemeIdUri" and, only when the value is not empty,
/// the attribute "value" (both escaped by the writer). The caller opens and
/// closes the element; the writer's same-line flag as the caller set it
/// applies to both attributes.
void write_scheme_id_value_attributes(indent_writer_t& writer,
                                      scheme_id_value_pair_t const& pair);

// Pairs that the whole system shares.
extern scheme_id_value_pair_t const audio_purpose_cs_2007_1;
extern scheme_id_value_pair_t const audio_purpose_cs_2007_2;
extern scheme_id_value_pair_t const html_kind_main_desc;
extern scheme_id_value_pair_t const dashif_thumbnail_tile;
extern scheme_id_value_pair_t const dashif_trickmode;

// Pairs of DASH events, roles and timed metadata.
extern scheme_id_value_pair_t const dash_event_2012_1;
extern scheme_id_value_pair_t const dash_event_2012_2;
extern scheme_id_value_pair_t const dash_event_2012_3;
extern scheme_id_value_pair_t const dash_role_2011;
extern scheme_id_value_pair_t const dvb_cpm_2014;
extern scheme_id_value_pair_t const id3_scheme;
extern scheme_id_value_pair_t const nielsen_id3_scheme;
extern scheme_id_value_pair_t const dashif_vast30;

/// The kind that marks a TTML track whose samples carry no timing of their
/// own (the subtitle readers set it; such a track may be cut anywhere).
/// This installation's own scheme URI, empty value.
extern scheme_id_value_pair_t const ttml_no_timing;

/// The URI of the 'urim' entry of a timed-metadata track whose samples are
/// whole version-1 emsg boxes (SCTE-35 sections read from a transport
/// stream); the metadata readers read every 'urim' track but ID3 as such.
/// This installation's own scheme URI.
extern std::string const emsg_samples_scheme;

// The SCTE-35 scheme URIs (plain texts, no value).
extern std::string const scte35_2013_bin;
extern std::string const scte35_2013_xml;
extern std::string const scte35_2014_xml_bin;

namespace scte {

/// Whether a scheme URI names binary SCTE-35 carriage
/// ("urn:scte:scte35:2013:bin" or "urn:scte:scte35:2014:bin").
bool is_scte35_bin(std::string const& scheme_id_uri);

/// Whether a scheme URI names SCTE-35 carriage of any form: the binary
/// schemes and "urn:scte:scte35:2013:xml", "urn:scte:scte35:2014:xml+bin".
bool is_scte35_scheme(std::string const& scheme_id_uri);

} // namespace scte

} // namespace trov

#endif
