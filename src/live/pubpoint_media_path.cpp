#include "live/pubpoint_media_path.h"

#include "core/mp4_platform.h"
#include "core/mp4_url_file.h"
#include "core/mp4_util.h"
#include "io/db_statement.h"

namespace trov {

namespace {

// The path, relative to the manifest's folder, of the media folder.
std::string media_folder_path(ism_t const& ism, media_layout_t layout)
{
  std::string path = ism.event_id.empty() ? std::string() : ism.event_id + "/";
  if(layout == media_layout_t::own_folder)
    path += basename(ism.url_.path_) + pubpoint_media_folder_suffix + "/";
  return path;
}

url_t resolved(std::string const& path, ism_t const& ism)
{
  url_t url;
  url.path_ = path;
  url.resolve(ism.url_);
  return url;
}

} // namespace

media_layout_t query_media_layout(db_t& db)
{
  db_statement_t select(db, "pragma user_version");
  int32_t version = 0;
  if(select.step())
    select >> version;
  return version >= pubpoint_own_folder_version ? media_layout_t::own_folder
                                                : media_layout_t::beside_manifest;
}

url_t pubpoint_media_url(ism_t const& ism, media_layout_t layout,
                         std::string const& stream_name, uint32_t segment)
{
  // The event's folder comes first, as the manifest's archive paths give
  // it; the point's own folder goes between it and the stream name.
  url_t name;
  name.path_ = stream_name;
  std::string path = ism.make_archive_path(name, segment).path_;
  std::size_t const event_prefix = ism.event_id.empty() ? 0 : ism.event_id.size() + 1;
  path.insert(event_prefix, media_folder_path(ism, layout).substr(event_prefix));
  return resolved(path, ism);
}

void make_pubpoint_media_folders(ism_t const& ism, media_layout_t layout,
                                 std::string const& stream_name)
{
  std::string path = media_folder_path(ism, layout);
  if(layout == media_layout_t::own_folder)
  {
    url_t const folder = resolved(path, ism);
    if(exists(folder) != TROV_OK)
    {
      mkdir(folder);
      // The folder's name in its parent outlives a power loss, as the
      // files that will be synced inside it must.
      std::string folder_path = create_path_from_url(folder);
      while(folder_path.size() > 1 && folder_path.back() == '/')
        folder_path.pop_back();
      sync_directory(dirname(folder_path));
    }
  }
  // The stream name's own folders, one level at a time; its components
  // were checked when the request was read.
  for(std::size_t slash = stream_name.find('/'); slash != std::string::npos;
      slash = stream_name.find('/', slash + 1))
    mkdir(resolved(path + stream_name.substr(0, slash), ism));
}

} // namespace trov
