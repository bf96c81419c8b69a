/*
 * Parses a file name as a URL and puts the working directory before it when it has no scheme,
 * authority or absolute path.
 */
#include "live/pubpoint_manifest_url.h"

#include "core/mp4_platform.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace trov {

url_t pubpoint_manifest_url(char const* filename)
{
  url_t url = create_url_from_string(filename);
  if(!url.scheme_defined_ && !url.authority_defined_ && !url.is_path_absolute())
  {
    // Given null, getcwd allocates the buffer itself, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> const cwd(::getcwd(nullptr, 0), &std::free);
    if(!cwd)
      throw_system_error("getcwd", errno);
    url = create_url_from_path(std::string(cwd.get()) + "/" + url.path_);
  }
  return url;
}

} // namespace trov
