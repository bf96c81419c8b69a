#include "input/input_reference.h"

#include "core/mp4_exception.h"
#include "core/path_scope.h"
#include "core/reference_scope.h"

#include <string>
#include <string_view>

namespace trov {

namespace {

bool is_remote(url_t const& url) { return url.is_http() || url.is_https(); }

std::string_view directory_of(url_t const& document_url)
{
  return std::string_view(document_url.path_.data(),
                          document_url.path_.rfind('/') + 1);
}

bool is_within_directory(url_t const& resolved, url_t const& document_url)
{
  return resolved.scheme_ == document_url.scheme_ &&
         resolved.authority_ == document_url.authority_ &&
         resolved.is_path_absolute() == document_url.is_path_absolute() &&
         is_path_within(resolved.path_, directory_of(document_url));
}

// `resolved`, within the document's directory by its text, as the document
// wrote it: below that directory. Never where a link led.
std::string shown_below(url_t const& resolved, url_t const& document_url)
{
  std::string_view const directory = directory_of(document_url);
  std::string_view const path(resolved.path_);
  return std::string(path.substr(std::min(directory.size(), path.size())));
}

// Where the file system leads a local reference that its text keeps in
// the document's directory.
void confine_on_disk(mp4_process_context_t const& context, url_t const& resolved,
                     url_t const& document_url, char const* document)
{
  switch(check_local_reference(context, document_url, resolved))
  {
  case local_path_check_t::inside:
    return;
  case local_path_check_t::outside:
    throw exception(TROV_403, "Reference outside the " + std::string(document) +
                                "'s location: " + shown_below(resolved, document_url));
  case local_path_check_t::link_refused:
    throw exception(TROV_403,
                    "Reference through a symbolic link the server does not follow: " +
                      shown_below(resolved, document_url));
  case local_path_check_t::pubpoint_store:
    throw exception(TROV_403, "Reference to a publishing point's stored file: " +
                                shown_below(resolved, document_url));
  }
}

} // namespace

void check_input_reference(mp4_process_context_t const& context,
                           url_t const& resolved, url_t const& document_url,
                           char const* document)
{
  bool const remote = is_remote(document_url);
  bool const allowed = remote ? is_remote(resolved)
                              : is_within_directory(resolved, document_url);
  if(!allowed)
    throw exception(TROV_415, "Reference outside the " + std::string(document) +
                                "'s location: " + resolved.to_string());
  if(!remote)
    confine_on_disk(context, resolved, document_url, document);
}

} // namespace trov
