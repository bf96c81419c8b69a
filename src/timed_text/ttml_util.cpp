/*
 * Implements the shared behaviour of the TTML document model: ordering and comparing qualified
 * names, looking up ids and images, and rescaling cue times. Attribute lookups go through keys of
 * namespace and local name, so a qualified and an unqualified attribute with the same local name
 * stay distinct.
 */
#include "timed_text/ttml_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "xml/mp4_xml.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

ttml_t::qname_t const& background_image_key()
{
  // A function-local static: built once, thread-safe.
  static ttml_t::qname_t const key{smptett_namespace, "backgroundImage"};
  return key;
}

// background_image returns a reference, so its "no image" answer needs a string that outlives the
// call.
std::string const& empty_text()
{
  static std::string const text;
  return text;
}

} // namespace

bool ttml_t::qname_less_t::operator()(qname_t const& a, qname_t const& b) const
{
  int const by_uri = a.namespace_uri_.compare(b.namespace_uri_);
  if(by_uri != 0)
    return by_uri < 0;
  return a.local_name_.compare(b.local_name_) < 0;
}

bool operator==(ttml_t::qname_t const& a, ttml_t::qname_t const& b)
{
  return a.namespace_uri_ == b.namespace_uri_ && a.local_name_ == b.local_name_;
}

std::string const& ttml_t::cue_t::background_image() const
{
  auto const iter = attributes_.find(background_image_key());
  return iter != attributes_.end() ? iter->second : empty_text();
}

bool ttml_t::cue_t::empty() const
{
  return html_.empty() && background_image().empty();
}

ttml_t::image_t::image_t() : data_(buckets_create())
{
}

ttml_t::ttml_t(uint32_t timescale)
  : timescale_(timescale), frame_rate_(30), progressively_decodable_(false)
{
}

void ttml_t::set_timescale(uint32_t new_timescale)
{
  // Moving from 1000 to 90000 turns 1500 into 135000. A coarser timescale loses precision, so
  // changing back need not restore the old times. timescale_ is updated last because the loop
  // still converts from the old value.
  if(new_timescale == timescale_)
    return;
  for(cue_t& cue : cues_)
  {
    cue.begin_ = rescale_time(cue.begin_, new_timescale, timescale_);
    cue.end_ = rescale_time(cue.end_, new_timescale, timescale_);
  }
  timescale_ = new_timescale;
}

// The xml:id attribute wins over an unqualified id when both are present; with neither, the result
// is the end of attributes.
ttml_t::attributes_t::const_iterator
ttml_t::find_id(attributes_t const& attributes)
{
  auto iter = attributes.find(qname_t{xml_namespace_uri, "id"});
  if(iter == attributes.end())
    iter = attributes.find(qname_t{std::string(), "id"});
  return iter;
}

// Begin and end are left out, so cues with the same content at different times compare equal.
bool operator==(ttml_t::cue_t const& a, ttml_t::cue_t const& b)
{
  return a.name_ == b.name_ && a.attributes_ == b.attributes_ &&
         a.html_ == b.html_;
}

bool operator!=(ttml_t::cue_t const& a, ttml_t::cue_t const& b)
{
  return !(a == b);
}

// Unlike find_id, this accepts xml:id alone. The first match wins, and the end of images means
// there is none.
std::vector<ttml_t::image_t>::const_iterator
find_image(std::vector<ttml_t::image_t> const& images, std::string const& id)
{
  TROV_ASSERT(!id.empty());
  ttml_t::qname_t const key{xml_namespace_uri, "id"};
  return std::find_if(images.begin(), images.end(),
                      [&](ttml_t::image_t const& image) {
                        auto const iter = image.attributes_.find(key);
                        return iter != image.attributes_.end() &&
                               iter->second == id;
                      });
}

bool cues_reference_image(std::vector<ttml_t::cue_t> const& cues,
                          std::string const& id)
{
  return std::any_of(cues.begin(), cues.end(), [&](ttml_t::cue_t const& cue) {
    std::string const& value = cue.background_image();
    // The comparison covers the whole rest after '#': "#a1" refers to "a1" but not to "a" or
    // "a10".
    return !value.empty() && value[0] == '#' &&
           value.compare(1, std::string::npos, id) == 0;
  });
}

bool is_ttml_namespace(std::string const& uri)
{
  return uri == ttml_namespace || uri == ttml_2006_namespace;
}

} // namespace trov
