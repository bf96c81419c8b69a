#ifndef QUILLON_TESTS_LIVE_PUBPOINT_STATUS_DOCUMENT_H
#define QUILLON_TESTS_LIVE_PUBPOINT_STATUS_DOCUMENT_H

// Reading the status documents of a publishing point as a monitoring
// client does (a generic XML parser), and the archive ranges the stored
// fragments must give: fragments that meet joined, ticks rounded to the
// nearest microsecond in 128 bits, independently of the writer's split.

#include "core/mp4_time.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace trov_test {

/// One range of the archive: ISO 8601 start and end.
using archive_range_t = std::pair<std::string, std::string>;

/// Track id -> its ranges.
using archive_t = std::map<uint32_t, std::vector<archive_range_t>>;

inline boost::property_tree::ptree parse_status_document(std::string const& body)
{
  boost::property_tree::ptree tree;
  std::istringstream in(body);
  boost::property_tree::read_xml(in, tree);
  return tree;
}

/// The `c` ranges of each track element of an archive document, by the
/// value of its trackID param.
inline archive_t archive_ranges(std::string const& body)
{
  archive_t tracks;
  boost::property_tree::ptree const document = parse_status_document(body);
  for(auto const& element : document.get_child("smil.body"))
  {
    uint32_t track_id = 0;
    std::vector<archive_range_t> ranges;
    for(auto const& child : element.second)
    {
      if(child.first == "param" && child.second.get<std::string>("<xmlattr>.name") == "trackID")
        track_id = child.second.get<uint32_t>("<xmlattr>.value");
      if(child.first == "c")
        ranges.emplace_back(child.second.get<std::string>("<xmlattr>.start"),
                            child.second.get<std::string>("<xmlattr>.end"));
    }
    tracks[track_id] = ranges;
  }
  return tracks;
}

/// Ticks to microseconds, rounded to the nearest, in 128 bits.
inline uint64_t reference_microseconds(uint64_t ticks, uint64_t timescale)
{
  unsigned __int128 const scaled = static_cast<unsigned __int128>(ticks) * 1000000u + timescale / 2;
  return static_cast<uint64_t>(scaled / timescale);
}

/// The ranges of fragments (start, duration; in time order) of one track:
/// a fragment starting where the previous one ends continues its range.
inline std::vector<archive_range_t>
expected_ranges(std::vector<std::pair<uint64_t, uint64_t>> const& fragments, uint64_t timescale)
{
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for(auto const& fragment : fragments)
  {
    if(!spans.empty() && spans.back().second == fragment.first)
      spans.back().second = fragment.first + fragment.second;
    else
      spans.emplace_back(fragment.first, fragment.first + fragment.second);
  }
  std::vector<archive_range_t> ranges;
  for(auto const& span : spans)
    ranges.emplace_back(trov::to_iso8601(reference_microseconds(span.first, timescale)),
                        trov::to_iso8601(reference_microseconds(span.second, timescale)));
  return ranges;
}

} // namespace trov_test

#endif
