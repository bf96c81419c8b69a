/*
 * Keeps the files that a manifest or request names inside permitted places, in two separate
 * stages. resolve_option_file_url judges one option value by its text and returns the resolved URL
 * or throws TROV_400. The confine functions judge URLs by the outcome of check_local_reference and
 * throw TROV_403. confine_manifest_references runs that second stage over a filled manifest and
 * stops at the first reference that fails.
 */
#include "manifest/manifest_file_ref.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "core/path_scope.h"
#include "core/reference_scope.h"
#include "manifest/ism.h"

#include <optional>
#include <string>

namespace trov {

namespace {

[[noreturn]] void refuse(char const* option, char const* why)
{
  throw exception(TROV_400, std::string("Invalid file reference in option ") +
                              option + ": " + why);
}

// A file that an option names, resolved against the manifest as its reader
// resolves it.
void confine_option_file(mp4_process_context_t const& context,
                         ism_t const& ism, url_t url)
{
  // url is a copy, so resolving it below leaves the manifest's own option as it was written. Unset
  // options are empty and leave before that.
  if(url.empty())
    return;
  url.resolve(ism.url_);
  confine_manifest_reference(context, ism.url_, url);
}

} // namespace

url_t resolve_option_file_url(url_t const& manifest_url, char const* option,
                              std::string const& value)
{
  if(value.empty())
    refuse(option, "empty path");
  // Refused wherever it stands, since some platforms take a backslash as a path separator.
  if(value.find('\\') != std::string::npos)
    refuse(option, "backslash in path");
  // Checked before reading too: reading folds ".." segments away.
  if(has_parent_segment(value))
    refuse(option, "'..' in path");
  url_t url = create_url_from_string(value);
  // A value such as "//host/key" has no scheme but does have an authority, so both are tested.
  if(url.scheme_defined_ || url.authority_defined_)
    refuse(option, "not a relative path");
  if(url.path_.empty() || url.is_path_absolute())
    refuse(option, "not a relative path");
  // path_ is percent-decoded: an escaped ".." is caught here too.
  if(has_parent_segment(url.path_))
    refuse(option, "'..' in path");

  std::optional<url_t> resolved = resolve_within_directory(url, manifest_url);
  if(!resolved)
    refuse(option, "outside the manifest's directory");
  return *resolved;
}

void confine_manifest_reference(mp4_process_context_t const& context,
                                url_t const& manifest_url,
                                url_t const& reference)
{
  // The text names what the manifest wrote, never where a link led.
  switch(check_local_reference(context, manifest_url, reference))
  {
  // A new enumerator needs its own case: a value without one leaves the switch and is accepted
  // like inside.
  case local_path_check_t::inside:
    return;
  case local_path_check_t::outside:
    throw exception(TROV_403, "Reference outside the manifest's directory: " +
                                reference.to_string());
  case local_path_check_t::link_refused:
    throw exception(TROV_403,
                    "Reference through a symbolic link the server does not "
                    "follow: " + reference.to_string());
  case local_path_check_t::pubpoint_store:
    throw exception(TROV_403, "Reference to a publishing point's stored file: " +
                                reference.to_string());
  }
}

void confine_manifest_references(mp4_process_context_t const& context,
                                 ism_t const& ism, std::size_t first_track)
{
  // Track sources are passed as they are, so they must be resolved already; the options below are
  // resolved on the way. A first_track at or past the end skips the tracks but not the options.
  for(std::size_t i = first_track; i < ism.tracks_.size(); ++i)
    confine_manifest_reference(context, ism.url_, ism.tracks_[i].src);
  for(ism_url_option_t const& option : ism_key_document_options)
    confine_option_file(context, ism, ism.*option.url);
  if(!ism.clientManifestRelativePath.empty())
    confine_option_file(context, ism,
                        create_url_from_path(ism.clientManifestRelativePath));
  if(!ism.database_path.empty())
    confine_manifest_reference(context, ism.url_, ism.get_database_url());
}

} // namespace trov
