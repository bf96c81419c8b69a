#include "input/input_reference.h"

#include "core/mp4_exception.h"
#include "core/path_scope.h"

#include <string>
#include <string_view>

namespace trov {

namespace {

bool is_remote(url_t const& url) { return url.is_http() || url.is_https(); }

bool is_within_directory(url_t const& resolved, url_t const& document_url)
{
  std::string_view const directory(document_url.path_.data(),
                                   document_url.path_.rfind('/') + 1);
  return resolved.scheme_ == document_url.scheme_ &&
         resolved.authority_ == document_url.authority_ &&
         resolved.is_path_absolute() == document_url.is_path_absolute() &&
         is_path_within(resolved.path_, directory);
}

} // namespace

void check_input_reference(url_t const& resolved, url_t const& document_url,
                           char const* document)
{
  bool const allowed = is_remote(document_url) ? is_remote(resolved)
                                               : is_within_directory(resolved, document_url);
  if(!allowed)
    throw exception(TROV_415, "Reference outside the " + std::string(document) +
                                "'s location: " + resolved.to_string());
}

} // namespace trov
