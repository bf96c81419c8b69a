#include "mp4/mp4_data_location.h"

#include "core/mp4_exception.h"
#include "core/path_scope.h"
#include "core/reference_scope.h"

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

// A local `resolved` (the entry `location` of the file at `media_url`)
// where the file system leads it: a link inside the media file's
// directory may point anywhere. The text names the entry as the file
// wrote it, never where a link led.
void confine_on_disk(mp4_process_context_t const& context, url_t const& location,
                     url_t const& resolved, url_t const& media_url)
{
  switch(check_local_reference(context, media_url, resolved))
  {
  case local_path_check_t::inside:
    return;
  case local_path_check_t::outside:
    throw exception(TROV_403, "Data reference outside the media file's directory: " +
                                location.to_string());
  case local_path_check_t::link_refused:
    throw exception(TROV_403,
                    "Data reference through a symbolic link the server does not "
                    "follow: " + location.to_string());
  case local_path_check_t::pubpoint_store:
    throw exception(TROV_403, "Data reference to a publishing point's stored file: " +
                                location.to_string());
  }
}

} // namespace

url_t get_data_location(mp4_process_context_t const& context, dref_t const& dref,
                        uint32_t data_reference_index, url_t const& media_url)
{
  dref_entry_t const& entry = dref[data_reference_index];
  if(entry.flags_ & dref_entry_t::self_contained_flag)
    return media_url;
  url_t const resolved = resolve_reference(entry.location_, media_url);
  confine_on_disk(context, entry.location_, resolved, media_url);
  return resolved;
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
