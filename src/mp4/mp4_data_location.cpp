#include "mp4/mp4_data_location.h"

#include "core/mp4_exception.h"
#include "core/path_scope.h"

#include <optional>

namespace trov {

namespace {

[[noreturn]] void refuse(url_t const& location)
{
  throw exception(TROV_415, "Data reference outside the media file's directory: " +
                              location.to_string());
}

// `location` resolved against `media_url`, which it may not leave.
url_t resolve_reference(url_t const& location, url_t const& media_url)
{
  if(!media_url.is_path_absolute())
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "media_url.is_path_absolute() && \"URL must be absolute\"");
  std::optional<url_t> resolved = resolve_within_directory(location, media_url);
  if(!resolved)
    refuse(location);
  return *resolved;
}

} // namespace

url_t get_data_location(dref_t const& dref, uint32_t data_reference_index,
                        url_t const& media_url)
{
  dref_entry_t const& entry = dref[data_reference_index];
  if(entry.flags_ & dref_entry_t::self_contained_flag)
    return media_url;
  return resolve_reference(entry.location_, media_url);
}

void resolve_dref_urls(dref_t& dref, url_t const& media_url)
{
  if(media_url.is_stdin() || media_url.is_data())
    return;
  for(dref_entry_t& entry : dref.table_)
  {
    if(entry.flags_ & dref_entry_t::self_contained_flag)
    {
      if(!media_url.empty())
        entry = dref_entry_t(media_url);
    }
    else
      entry.location_ = resolve_reference(entry.location_, media_url);
  }
}

} // namespace trov
