// Feeds arbitrary request file paths, below a location's folder as httpd
// hands them on, to the checks of the publishing-point REST interface. Only
// the checks' own refusals may leave them, and a path they accept names a
// manifest N.isml or N.ism inside a folder N, with no query, whose
// publishing-point folder is a real folder below the file-system root.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "live/admin/pubpoint_api_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr char location_folder[] = "/srv/live/";

bool is_refusal(trov_result code)
{
  return code == TROV_API_BAD_REQUEST || code == TROV_400 || code == TROV_415;
}

void check_accepted(std::string const& filename, trov::url_t const& url)
{
  if(filename.find('?') != std::string::npos || !url.args_.empty())
    std::abort();
  trov::file_format_t const format = trov::get_format_by_extension(url.path_);
  if(format != trov::FILE_FORMAT_ISML && format != trov::FILE_FORMAT_ISM)
    std::abort();
  trov::url_t const directory = trov::pubpoint_directory_url(url);
  std::string const name = trov::basename(directory.path_);
  if(directory.path_.empty() || directory.path_ == "/" || name.empty() ||
     directory.path_[0] != '/')
    std::abort();
  if(trov::replace_extension(trov::basename(url.path_), "") != name)
    std::abort();
  if(directory.path_ + "/" + trov::basename(url.path_) != url.path_)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  std::string const filename =
    location_folder + std::string(reinterpret_cast<char const*>(data), size);
  if(filename.find('\0') != std::string::npos)
    return 0;
  trov::url_t url;
  int status = 0;
  try
  {
    status = trov::check_pubpoint_api_path(filename.c_str(), url);
  }
  catch(trov::exception const& e)
  {
    if(!is_refusal(e.get_result()))
      std::abort();
    return 0;
  }
  if(status == 415)
    return 0;
  if(status != 200)
    std::abort();
  check_accepted(filename, url);
  return 0;
}
