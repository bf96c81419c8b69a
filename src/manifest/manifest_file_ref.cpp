#include "manifest/manifest_file_ref.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <algorithm>

namespace trov {

namespace {

[[noreturn]] void refuse(char const* option, char const* why)
{
  throw exception(TROV_400, std::string("Invalid file reference in option ") +
                              option + ": " + why);
}

// The directory part of a path, with its last '/'; empty without one.
std::string directory_of(std::string const& path)
{
  std::size_t const slash = path.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : path.substr(0, slash + 1);
}

} // namespace

url_t resolve_option_file_url(url_t const& manifest_url, char const* option,
                              std::string const& value)
{
  if(value.empty())
    refuse(option, "empty path");
  if(value.find('\\') != std::string::npos)
    refuse(option, "backslash in path");
  // Checked before reading too: reading folds ".." segments away.
  if(has_parent_segment(value))
    refuse(option, "'..' in path");
  url_t url = create_url_from_string(value);
  if(url.scheme_defined_ || url.authority_defined_)
    refuse(option, "not a relative path");
  if(url.path_.empty() || url.is_path_absolute())
    refuse(option, "not a relative path");
  // path_ is percent-decoded: an escaped ".." is caught here too.
  if(has_parent_segment(url.path_))
    refuse(option, "'..' in path");

  url.resolve(manifest_url);
  std::string const directory = directory_of(manifest_url.path_);
  if(url.scheme_ != manifest_url.scheme_ ||
     url.authority_ != manifest_url.authority_ ||
     url.path_.compare(0, directory.size(), directory) != 0)
    refuse(option, "outside the manifest's directory");
  return url;
}

} // namespace trov
