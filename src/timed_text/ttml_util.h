#ifndef QUILLON_TIMED_TEXT_TTML_UTIL_H
#define QUILLON_TIMED_TEXT_TTML_UTIL_H

// One TTML document in memory (TTML, DFXP, SMPTE-TT). The model is flat: the
// document element's attributes, the head, the body's attributes, the
// untimed wrappers met before the first cue and a list of cues. A cue's
// content is kept as escaped XML text and never interpreted; cue times are
// absolute ticks of the document's timescale.

#include "io/output_buckets.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trov {

/// The TTML namespace and its older 2006 form; both are read, only the
/// first is written.
constexpr char ttml_namespace[] = "http://www.w3.org/ns/ttml";
constexpr char ttml_2006_namespace[] = "http://www.w3.org/2006/10/ttaf1";
constexpr char ttml_parameter_namespace[] = "http://www.w3.org/ns/ttml#parameter";
constexpr char ttml_2006_parameter_namespace[] =
  "http://www.w3.org/2006/10/ttaf1#parameter";
constexpr char ttml_styling_namespace[] = "http://www.w3.org/ns/ttml#styling";
constexpr char ttml_metadata_namespace[] = "http://www.w3.org/ns/ttml#metadata";
constexpr char ttml_2006_metadata_namespace[] =
  "http://www.w3.org/2006/10/ttaf1#metadata";
constexpr char imsc1_parameter_namespace[] =
  "http://www.w3.org/ns/ttml/profile/imsc1#parameter";
constexpr char smptett_namespace[] =
  "http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt";

/// The timescale of microseconds: the reader's, and the unit between which
/// and a document's timescale times are converted.
constexpr uint32_t ttml_microsecond_timescale = 1000000;

struct ttml_t
{
  /// An attribute name: (namespace URI, local name). Names in no namespace
  /// and in the TTML namespaces have an empty URI.
  struct qname_t
  {
    std::string namespace_uri_;
    std::string local_name_;
  };

  /// Byte-wise by URI, then by local name: unqualified names come first.
  struct qname_less_t
  {
    bool operator()(qname_t const& a, qname_t const& b) const;
  };

  /// Attributes in the order the writer emits them; values as read
  /// (entities resolved, not escaped).
  using attributes_t = std::map<qname_t, std::string, qname_less_t>;

  /// An untimed element under body, before the first cue.
  struct element_t
  {
    /// The local name for a TTML element, else the name as the XML reader
    /// reports it ("uri|local|prefix").
    std::string name_;
    attributes_t attributes_;
  };

  /// One cue: the outermost timed element under body.
  struct cue_t
  {
    /// The value of smpte:backgroundImage; empty when there is none.
    std::string const& background_image() const;

    /// No content and no background image.
    bool empty() const;

    std::string name_;
    /// Without begin, end and dur.
    attributes_t attributes_;
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    /// The content as escaped XML, without the cue's own tags.
    std::string html_;
  };

  /// One SMPTE-TT image: attributes without encoding, and the decoded bytes.
  struct image_t
  {
    image_t();

    attributes_t attributes_;
    unique_buckets_ptr data_;
  };

  struct metadata_t
  {
    std::string title_;
    std::string copyright_;
    std::string desc_;
    attributes_t attributes_;
    attributes_t information_;
    std::vector<image_t> images_;
  };

  struct head_t
  {
    attributes_t attributes_;
    metadata_t metadata_;
    attributes_t styling_attributes_;
    std::vector<attributes_t> styles_;
    attributes_t layout_attributes_;
    std::vector<attributes_t> regions_;
    attributes_t information_;
  };

  /// How the writer expresses cue times.
  enum time_expression_t : uint32_t
  {
    /// No begin or end; every cue gets dur "indefinite".
    no_timing = 0,
    /// hh:mm:ss.mmm
    clock_time = 1,
    /// Seconds with six decimals and "s" (any other value).
    offset_time = 2
  };

  /// An empty document: the timescale, frame rate 30, nothing else.
  explicit ttml_t(uint32_t timescale);

  ttml_t(ttml_t&&) = default;
  ttml_t& operator=(ttml_t&&) = default;
  ttml_t(ttml_t const&) = delete;
  ttml_t& operator=(ttml_t const&) = delete;

  /// Rescales every cue time to `new_timescale` unless it is the current
  /// one.
  void set_timescale(uint32_t new_timescale);

  /// The entry of xml:id, else of the unqualified id, else the end.
  static attributes_t::const_iterator find_id(attributes_t const& attributes);

  uint32_t timescale_;
  uint32_t frame_rate_;
  std::string profile_;
  bool progressively_decodable_;
  std::string lang_;
  /// Namespace URI to prefix; always holds the XML namespace as "xml".
  std::map<std::string, std::string> namespaces_;
  attributes_t tt_attributes_;
  head_t head_;
  attributes_t body_attributes_;
  std::vector<element_t> body_elements_;
  std::vector<cue_t> cues_;
};

/// Equal for merging: name, attributes and content (not the times).
bool operator==(ttml_t::cue_t const& a, ttml_t::cue_t const& b);
bool operator!=(ttml_t::cue_t const& a, ttml_t::cue_t const& b);

bool operator==(ttml_t::qname_t const& a, ttml_t::qname_t const& b);

/// The first image whose xml:id (not a plain id) is `id`; the end when none
/// is. `id` must not be empty.
std::vector<ttml_t::image_t>::const_iterator
find_image(std::vector<ttml_t::image_t> const& images, std::string const& id);

/// Whether some cue's smpte:backgroundImage is "#" followed by `id`.
bool cues_reference_image(std::vector<ttml_t::cue_t> const& cues,
                          std::string const& id);

/// Whether `uri` is one of the two TTML element namespaces.
bool is_ttml_namespace(std::string const& uri);

} // namespace trov

#endif
