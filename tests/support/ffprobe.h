#ifndef QUILLON_TESTS_SUPPORT_FFPROBE_H
#define QUILLON_TESTS_SUPPORT_FFPROBE_H

// What ffprobe reads in a file, as a property tree: the outside reader that
// the tests of every area compare their media with.

#include "support/json.h"
#include "support/peers.h"

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace trov_test {

using ptree = boost::property_tree::ptree;

/// ffprobe's streams and format of a file.
inline ptree ffprobe(std::string const& path)
{
  return parse_json(run_command("ffprobe -v error -show_streams -show_format -of json '" +
                                path + "' 2>/dev/null"));
}

/// The streams array of ffprobe's answer, in stream order.
inline std::vector<ptree> ffprobe_streams(ptree const& probe)
{
  std::vector<ptree> streams;
  for(auto const& s : probe.get_child("streams"))
    streams.push_back(s.second);
  return streams;
}

} // namespace trov_test

#endif
