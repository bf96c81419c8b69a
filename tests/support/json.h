#ifndef QUILLON_TESTS_SUPPORT_JSON_H
#define QUILLON_TESTS_SUPPORT_JSON_H

// JSON that outside tools print (ffprobe, node helpers) as a property tree.

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace trov_test {

/// The tree of the JSON `text`; throws boost's json_parser_error (which
/// fails the test, naming the line) when it is not JSON. A top-level array
/// becomes children with empty keys.
boost::property_tree::ptree parse_json(std::string const& text);

} // namespace trov_test

#endif
