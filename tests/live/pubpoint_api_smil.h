#ifndef QUILLON_TESTS_LIVE_PUBPOINT_API_SMIL_H
#define QUILLON_TESTS_LIVE_PUBPOINT_API_SMIL_H

// SMIL bodies for the publishing-point REST interface's tests: a server
// manifest with the given head options and no tracks.

#include <string>

namespace trov_test {

/// A server manifest whose head holds `metas` (smil_meta lines).
inline std::string smil_with_head(std::string const& metas)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n"
         "  <head>\n" + metas + "  </head>\n"
         "  <body>\n    <switch>\n    </switch>\n  </body>\n</smil>\n";
}

/// One option as a head's meta element.
inline std::string smil_meta(std::string const& name, std::string const& content)
{
  return "    <meta name=\"" + name + "\" content=\"" + content + "\" />\n";
}

} // namespace trov_test

#endif
