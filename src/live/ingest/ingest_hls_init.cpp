#include "live/ingest/ingest_hls_init.h"

#include "io/db_statement.h"
#include "live/ingest_path.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace trov {

namespace {

constexpr char const init_prefix[] = "#hls-init:";
constexpr char const taken_prefix[] = "#hls-taken:";
constexpr int32_t fourcc_ftyp = 0x66747970;
constexpr int32_t fourcc_moov = 0x6d6f6f76;
// The type of a note that a stream took an init: no box has it.
constexpr int32_t taken_type = 0;

std::size_t length(char const* text) { return std::strlen(text); }

} // namespace

bool is_hls_init_path(std::string const& path)
{
  if(path.find('(') != std::string::npos || !is_safe_ingest_id(path))
    return false;
  // An init segment's names: ffmpeg's init.mp4 (init_<n>.mp4 for several
  // variants) and CMAF's header extensions. Any other path without a
  // stream is refused before anything is made for it.
  std::string name = path.substr(path.rfind('/') + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static char const* const extensions[] = { ".mp4", ".m4i", ".cmfi" };
  if(std::none_of(std::begin(extensions), std::end(extensions), [&name](char const* extension) {
       std::size_t const size = std::strlen(extension);
       return name.size() > size && name.compare(name.size() - size, size, extension) == 0;
     }))
    return false;
  // The checks a stream id gets: a path that the ingest would refuse as a
  // stream (a manifest, database, playlist or key name, a point's folder)
  // holds no init either.
  std::string event_id;
  std::string stream_id;
  // Its '/' escaped, so that the path is read as one id (its components
  // hold no '%').
  std::string as_stream = "Streams(";
  for(char c : path)
    as_stream += c == '/' ? std::string("%2F") : std::string(1, c);
  as_stream += ")";
  try
  {
    parse_ingest_path(as_stream.data(), as_stream.data() + as_stream.size(), event_id,
                      stream_id);
  }
  catch(...)
  {
    return false;
  }
  return true;
}

std::string hls_init_key(std::string const& path)
{
  // The components are [A-Za-z0-9._-]: ':' for '/' keeps the key apart
  // from every other path, and the key names no folder.
  std::string key = init_prefix + path;
  std::replace(key.begin() + static_cast<std::ptrdiff_t>(length(init_prefix)), key.end(), '/',
               ':');
  return key;
}

std::vector<std::string> stored_hls_inits(db_t& db)
{
  db_statement_t select(db, "select name from boxes where substr(name, 1, ?) = ? and type = ? "
                            "order by name");
  select << static_cast<int32_t>(length(init_prefix)) << init_prefix << fourcc_moov;
  std::vector<std::string> keys;
  while(select.step())
  {
    std::string key;
    select >> key;
    keys.push_back(key);
  }
  return keys;
}

hls_init_boxes_t read_hls_init(db_t& db, std::string const& key)
{
  hls_init_boxes_t boxes;
  db_statement_t select(db, "select type, data from boxes where name = ?");
  select << key;
  while(select.step())
  {
    int32_t type = 0;
    std::string data;
    select >> type >> data;
    if(type == fourcc_ftyp)
      boxes.ftyp = std::move(data);
    else if(type == fourcc_moov)
      boxes.moov = std::move(data);
  }
  return boxes;
}

void note_hls_init_taken(db_t& db, std::string const& stream_name, std::string const& key)
{
  db_statement_t replace(db, "insert or replace into boxes (name, type, data) values(?,?,?)");
  replace << taken_prefix + stream_name << taken_type << key;
  replace.execute();
}

std::vector<std::string> streams_of_hls_init(db_t& db, std::string const& key)
{
  db_statement_t select(db, "select name, data from boxes where substr(name, 1, ?) = ? "
                            "and type = ? order by name");
  select << static_cast<int32_t>(length(taken_prefix)) << taken_prefix << taken_type;
  std::vector<std::string> streams;
  while(select.step())
  {
    std::string name;
    std::string data;
    select >> name >> data;
    if(data == key)
      streams.push_back(name.substr(length(taken_prefix)));
  }
  return streams;
}

void forget_hls_init(db_t& db, std::string const& key)
{
  for(std::string const& stream : streams_of_hls_init(db, key))
  {
    db_statement_t remove(db, "delete from boxes where name = ? and type = ?");
    remove << taken_prefix + stream << taken_type;
    remove.execute();
  }
  db_statement_t remove(db, "delete from boxes where name = ?");
  remove << key;
  remove.execute();
}

} // namespace trov
