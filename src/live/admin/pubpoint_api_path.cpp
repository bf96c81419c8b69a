/*
 * Decides from the request's path alone whether it names a publishing point's manifest, and
 * derives from the manifest's URL the directory that POST creates and DELETE removes.
 */
#include "live/admin/pubpoint_api_path.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_util.h"
#include "live/pubpoint_locks.h"

#include <cstring>

namespace trov {

namespace {

constexpr int path_status_ok = 200;
constexpr int path_status_unsupported_media_type = 415;

bool is_server_manifest(std::string const& path)
{
  file_format_t const format = get_format_by_extension(path);
  return format == FILE_FORMAT_ISML || format == FILE_FORMAT_ISM;
}

// N/N.isml: the file's name without its extension is its directory's name.
bool is_pubpoint_name_valid(url_t const& url)
{
  std::string const file = basename(url.path_);
  std::string const directory = basename(dirname(url.path_));
  // Two empty names would compare equal, so an empty directory name is refused first.
  return !directory.empty() && replace_extension(file, "") == directory;
}

} // namespace

int check_pubpoint_api_path(char const* filename, url_t& url)
{
  url = pubpoint_manifest_url(filename);
  if(!is_server_manifest(url.path_))
    return path_status_unsupported_media_type;
  // Reached only with a manifest extension: news/live.mp4 has already returned 415, while
  // news/live.isml throws here.
  if(!is_pubpoint_name_valid(url))
    throw exception(TROV_API_BAD_REQUEST,
                    "Publishing point path and name are not equal");
  // The raw name is searched too, so a '?' with nothing after it still counts.
  if(std::strchr(filename, '?') != nullptr || !url.args_.empty())
    throw exception(TROV_API_BAD_REQUEST, "URL cannot have arguments");
  return path_status_ok;
}

url_t pubpoint_directory_url(url_t url)
{
  std::size_t const slash = url.path_.rfind('/');
  // "/a/news/news.isml" gives "/a/news"; a bare "news.isml" gives ".", the working directory.
  url.path_ = slash == std::string::npos ? std::string(".")
                                         : url.path_.substr(0, slash);
  url.args_.clear();
  url.fragment_.clear();
  return url;
}

} // namespace trov
