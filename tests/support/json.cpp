/*
 * Parses JSON text by feeding it through a string stream to Boost's property tree reader.
 */
#include "support/json.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace trov_test {

boost::property_tree::ptree parse_json(std::string const& text)
{
  boost::property_tree::ptree tree;
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
  return tree;
}

} // namespace trov_test
