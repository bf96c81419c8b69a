#ifndef QUILLON_TESTS_DRM_DRM_MANIFEST_TEXT_H
#define QUILLON_TESTS_DRM_DRM_MANIFEST_TEXT_H

// Server manifests for the key-exchange tests, read by the manifest reader
// from SMIL text as operators write it: head options and DRM paramGroups,
// no media.

#include "core/mp4_exception.h"
#include "manifest/ism.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace trov_test {

inline std::string meta(std::string const& name, std::string const& value)
{
  return "<meta name=\"" + name + "\" content=\"" + value + "\"/>";
}

/// A paramGroup of `metas`.
inline std::string group(std::string const& id, std::string const& metas = "")
{
  return "<paramGroup id=\"" + id + "\">" + metas + "</paramGroup>";
}

using options_t = std::vector<std::pair<char const*, char const*>>;

/// The manifest of SMIL text whose head holds `head`; then `options` set
/// on it afterwards, over the playout defaults that the reader derives
/// from the DRM groups.
inline trov::ism_t manifest(std::string const& head,
                            options_t const& options = {})
{
  std::string const text =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" +
    head + "</head><body></body></smil>\n";
  trov::ism_t ism{trov::url_t("http://origin/vod/movie.ism")};
  ism.open_from_memory(nullptr, text.data(), text.data() + text.size());
  for(auto const& option : options)
    EXPECT_EQ(ism.set_value(option.first, option.second), TROV_OK)
      << option.first;
  return ism;
}

} // namespace trov_test

#endif
