/*
 * Defines the comparisons, inheritance lookups, factories and constructors of the MPD records. The
 * label operators both rest on label_t::compare, so equality and order agree. The lookups fall
 * back from a representation to its adaptation set.
 */
#include "mpd/mpd_model.h"

#include <utility>

namespace trov {
namespace mpd {

bool operator==(descriptor_t const& a, descriptor_t const& b)
{
  if(a.scheme_id_uri_ != b.scheme_id_uri_ || a.value_ != b.value_)
    return false;
  // Once both sides are known to agree on having an id, testing one of them is enough before both
  // are dereferenced.
  if(a.id_.has_value() != b.id_.has_value())
    return false;
  return !a.id_.has_value() || *a.id_ == *b.id_;
}

bool operator!=(descriptor_t const& a, descriptor_t const& b)
{
  return !(a == b);
}

bool url_query_info_t::empty() const
{
  return query_template_.empty() && !use_mpd_url_query_ &&
         query_string_.empty();
}

int label_t::compare(label_t const& other) const
{
  // Compared rather than subtracted, since the ids are unsigned: 1 - 2 would wrap to a large
  // positive number, where this gives -1.
  if(id_ != other.id_)
    return id_ < other.id_ ? -1 : 1;
  if(int const c = lang_.compare(other.lang_))
    return c;
  return text_.compare(other.text_);
}

bool operator==(label_t const& a, label_t const& b)
{
  return a.compare(b) == 0;
}

bool operator<(label_t const& a, label_t const& b)
{
  return a.compare(b) < 0;
}

content_protection_t::content_protection_t(std::string scheme_id_uri,
                                           std::string value)
  : scheme_id_uri_(std::move(scheme_id_uri)), value_(std::move(value))
{
}

// Returns a reference into one of the arguments, so the result is valid only as long as that
// record lives and its text is unchanged. With a null set the representation's text is returned
// even when empty.
std::string const& effective_codecs(common_attributes_t const& representation,
                                    common_attributes_t const* set)
{
  if(!representation.codecs_.empty() || set == nullptr)
    return representation.codecs_;
  return set->codecs_;
}

std::string const& effective_scantype(common_attributes_t const& representation,
                                      common_attributes_t const* set)
{
  if(!representation.scantype_.empty() || set == nullptr)
    return representation.scantype_;
  return set->scantype_;
}

std::shared_ptr<segment_timeline_t> create_segment_timeline()
{
  return std::make_shared<segment_timeline_t>();
}

multiple_segment_base_t::multiple_segment_base_t() = default;

segment_template_t::segment_template_t() = default;

std::shared_ptr<segment_template_t> create_segment_template()
{
  return std::make_shared<segment_template_t>();
}

representation_t::representation_t() = default;

adaptation_set_t::adaptation_set_t() = default;

bool is_audio_or_video(adaptation_set_t const& set)
{
  // An exact match on the content type, so a set whose type is still empty counts as neither.
  return set.content_type_ == "audio" || set.content_type_ == "video";
}

period_t::period_t() = default;

mpd_t::mpd_t(url_t url) : url_(std::move(url))
{
}

} // namespace mpd
} // namespace trov
