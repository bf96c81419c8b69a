#ifndef QUILLON_TESTS_SMOOTH_HDS_ISMC_TEST_XML_H
#define QUILLON_TESTS_SMOOTH_HDS_ISMC_TEST_XML_H

// Reading back the parts of a Smooth Streaming client manifest that the
// tests check: elements, their attributes and the fragment list of a
// stream, expanded to one start and duration per fragment.

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace trov_test::ismc {

/// The start tag of every `name` element, in document order.
inline std::vector<std::string> start_tags(std::string const& xml,
                                           std::string const& name)
{
  std::vector<std::string> tags;
  std::regex const tag("<" + name + "[\\s>/][^>]*>");
  for(auto it = std::sregex_iterator(xml.begin(), xml.end(), tag);
      it != std::sregex_iterator(); ++it)
    tags.push_back(it->str());
  return tags;
}

/// The text of every `name` element from its start tag to its end tag.
inline std::vector<std::string> elements(std::string const& xml,
                                         std::string const& name)
{
  std::vector<std::string> found;
  std::string const open = "<" + name;
  std::string const close = "</" + name + ">";
  for(std::size_t at = xml.find(open); at != std::string::npos;
      at = xml.find(open, at + 1))
  {
    std::size_t const end = xml.find(close, at);
    if(end == std::string::npos)
      break;
    found.push_back(xml.substr(at, end + close.size() - at));
  }
  return found;
}

/// Whether a start tag has the attribute.
inline bool has_attribute(std::string const& tag, std::string const& name)
{
  return std::regex_search(tag, std::regex("\\s" + name + "=\""));
}

/// The value of an attribute of a start tag; "" when absent.
inline std::string attribute(std::string const& tag, std::string const& name)
{
  std::smatch match;
  if(!std::regex_search(tag, match, std::regex("\\s" + name + "=\"([^\"]*)\"")))
    return std::string();
  return match[1];
}

/// One fragment of a chunk list.
struct chunk_t
{
  uint64_t t;
  uint64_t d;
  bool operator==(chunk_t const& other) const { return t == other.t && d == other.d; }
};

/// The fragments of a stream's "c" elements (compressed or not): a missing
/// t continues from the end of the fragment before.
inline std::vector<chunk_t> chunks(std::string const& stream)
{
  std::vector<chunk_t> list;
  uint64_t next = 0;
  for(std::string const& tag : start_tags(stream, "c"))
  {
    std::string const t = attribute(tag, "t");
    std::string const r = attribute(tag, "r");
    uint64_t const d = std::stoull(attribute(tag, "d"));
    uint64_t start = t.empty() ? next : std::stoull(t);
    uint64_t const count = r.empty() ? 1 : std::stoull(r);
    for(uint64_t i = 0; i != count; ++i, start += d)
      list.push_back(chunk_t{start, d});
    next = start;
  }
  return list;
}

/// The stream index whose Type is `type` and, when given, Language is
/// `language` ("" for the first of its type); "" when none.
inline std::string stream_of(std::string const& xml, std::string const& type,
                             std::string const& language = "")
{
  for(std::string const& stream : elements(xml, "StreamIndex"))
  {
    std::string const tag = start_tags(stream, "StreamIndex").at(0);
    if(attribute(tag, "Type") == type &&
       (language.empty() || attribute(tag, "Language") == language))
      return stream;
  }
  return std::string();
}

} // namespace trov_test::ismc

#endif
