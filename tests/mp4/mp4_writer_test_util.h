#ifndef QUILLON_TESTS_MP4_MP4_WRITER_TEST_UTIL_H
#define QUILLON_TESTS_MP4_MP4_WRITER_TEST_UTIL_H

// Helpers for the box writers' tests: writing a box into a buffer of exactly
// its size, brand records, and the mux.js inspector as an outside reader of
// what the writers produce.

#include "core/mp4_util.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_writer.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace trov_test {

/// The bytes that `write` puts into a buffer of `size` bytes; it must fill
/// the buffer exactly.
template<typename Write>
std::vector<uint8_t> written(uint64_t size, Write&& write)
{
  std::vector<uint8_t> out(size);
  trov::memory_writer writer(out.data(), out.size());
  write(writer);
  EXPECT_EQ(writer.tell(), size);
  return out;
}

/// A brand record with the first brand as major brand and every brand
/// compatible.
inline trov::ftyp_t brands(std::initializer_list<char const*> names)
{
  trov::ftyp_t ftyp;
  for(char const* name : names)
  {
    if(ftyp.compatible_brands_.empty())
      ftyp.set_major_brand(trov::fourcc_from_string(name), 0);
    else
      ftyp.add_compatible_brand(trov::fourcc_from_string(name));
  }
  return ftyp;
}

/// Why the mux.js inspector cannot run (empty when it can). With node
/// present the package must be installed: a missing setup step fails.
inline std::string muxjs_unavailable_reason()
{
  if(!have_program("node"))
    return "node is not installed";
  std::ifstream installed(std::string(QUILLON_TEST_TOOLS_DIR) +
                          "/node_modules/mux.js/package.json");
  if(!installed)
    throw std::runtime_error(
      "the mux.js npm package is not installed in " QUILLON_TEST_TOOLS_DIR
      " (run scripts/setup-node-tools)");
  return std::string();
}

/// The top-level boxes of a file as mux.js inspects them (an array of
/// objects, kept under the key "boxes").
inline ptree muxjs_inspect(std::string const& path)
{
  return parse_json("{\"boxes\":" +
                    run_command("node '" QUILLON_TEST_TOOLS_DIR
                                "/muxjs_inspect.js' '" + path + "'") +
                    "}");
}

/// The child boxes of an inspected box (its "boxes" array).
inline std::vector<ptree const*> muxjs_children(ptree const& box)
{
  std::vector<ptree const*> out;
  if(auto children = box.get_child_optional("boxes"))
    for(auto const& child : *children)
      out.push_back(&child.second);
  return out;
}

} // namespace trov_test

#endif
