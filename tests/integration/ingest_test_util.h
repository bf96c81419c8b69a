#ifndef QUILLON_TESTS_INTEGRATION_INGEST_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_INGEST_TEST_UTIL_H

// Reading back what live ingest stored in a publishing point: its database
// through the sqlite3 shell, the fragment rows, and one track rebuilt from
// them as a file ffmpeg decodes.

#include "module_test_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

/// Makes with ffmpeg what the tests' encoder pushes, `seconds` long at
/// `path`: a test picture at 320x180 and 25 frames a second in H.264 with
/// 2-second groups of pictures and B-frames, and a tone in AAC. False, with
/// ffmpeg's words in `output`, when it cannot.
inline bool make_pushed_media(std::string const& path, int seconds, std::string& output)
{
  return run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                       " -f lavfi -i testsrc2=size=320x180:rate=25"
                       " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                         std::to_string(seconds) +
                         " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                         " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k '" + path + "'",
                       output);
}

/// A private httpd, not started yet, that loads the module and has at /live
/// the location for publishing points that the packaged configuration
/// offers; the server's user may write in that folder and in each of
/// `folders` (below the document root) as well.
inline httpd_fixture_t* new_live_httpd(std::vector<std::string> const& folders = {})
{
  auto* httpd = new httpd_fixture_t;
  std::vector<std::string> writable = { "live" };
  writable.insert(writable.end(), folders.begin(), folders.end());
  // Writing a document opens the folders above it to reading only: every
  // folder is made before any is opened to writing.
  for(std::string const& folder : writable)
    httpd->write_document(folder + "/.keep", "");
  for(std::string const& folder : writable)
    ::chmod((httpd->document_root() + "/" + folder).c_str(), 0777);
  httpd->add_module("authz_host_module", "mod_authz_host.so");
  httpd->load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd->add_config(packaged_live_location());
  return httpd;
}

/// What the sqlite3 shell prints for `command` on the database, read-only.
inline std::string sqlite(std::string const& db, std::string const& command)
{
  std::string output;
  // A database left by a killed writer is recovered by the first reader,
  // which others wait for rather than fail with "database is locked".
  run_capturing("sqlite3 -readonly -cmd '.timeout 10000' -separator '|' '" + db + "' '" +
                  command + "'",
                output);
  return output;
}

/// One row of the fragments table with the name and track name of its
/// stream.
struct fragment_row_t
{
  std::string name;
  std::string track_name;
  uint64_t offset = 0;
  uint64_t moof_size = 0;
  uint64_t mdat_size = 0;
};

/// The fragment rows of the database in the order they were stored.
inline std::vector<fragment_row_t> fragment_rows(std::string const& db)
{
  std::vector<fragment_row_t> rows;
  for(std::string const& line :
      lines_of(sqlite(db, "select s.name, s.track_name, f.offset, f.moof_size, f.mdat_size"
                          " from fragments f"
                          " join streams s on s.id = f.stream_id order by f.id")))
  {
    std::istringstream in(line);
    fragment_row_t row;
    std::string field;
    std::getline(in, row.name, '|');
    std::getline(in, row.track_name, '|');
    std::getline(in, field, '|');
    row.offset = std::stoull(field);
    std::getline(in, field, '|');
    row.moof_size = std::stoull(field);
    std::getline(in, field, '|');
    row.mdat_size = std::stoull(field);
    rows.push_back(row);
  }
  return rows;
}

/// One track as a file of its own, made of what the database indexes: the
/// media file's header (everything before its first fragment) and the
/// bytes of each row of the track whose name begins with `kind` (the
/// manifest names tracks video, video_und, audio...), in order. The rows of
/// a fragment of several tracks share its bytes, so the media file itself
/// is no track's file.
inline void write_track_file(std::string const& media, std::vector<fragment_row_t> const& rows,
                             std::string const& kind, std::string const& out)
{
  std::vector<uint8_t> const bytes = trov_test::read_bytes(media);
  uint64_t header = bytes.size();
  for(fragment_row_t const& row : rows)
    header = std::min(header, row.offset);
  std::vector<uint8_t> track(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
  for(fragment_row_t const& row : rows)
  {
    uint64_t const end = row.offset + row.moof_size + row.mdat_size;
    if(row.track_name.rfind(kind, 0) != 0 || end > bytes.size())
      continue;
    track.insert(track.end(), bytes.begin() + static_cast<std::ptrdiff_t>(row.offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  trov_test::write_bytes(out, track);
}

/// Why the bytes of a media file at a row are not [prft...]moof of
/// moof_size bytes followed by an mdat of mdat_size bytes, read by box
/// headers alone; empty when they are.
inline std::string whole_fragment_problem(std::vector<uint8_t> const& file,
                                          fragment_row_t const& row)
{
  auto box_at = [&file](uint64_t at, std::string& type) -> uint64_t {
    if(at > file.size() || file.size() - at < 8)
      return 0;
    uint8_t const* p = file.data() + at;
    uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
    type.assign(reinterpret_cast<char const*>(p + 4), 4);
    if(size == 1 && file.size() - at >= 16)
    {
      size = 0;
      for(int i = 8; i != 16; ++i)
        size = (size << 8) | p[i];
    }
    return size >= 8 && size <= file.size() - at ? size : 0;
  };
  uint64_t const moof_end = row.offset + row.moof_size;
  uint64_t at = row.offset;
  std::string type;
  while(at < moof_end && type != "moof")
  {
    uint64_t const size = box_at(at, type);
    if(size == 0 || (type != "prft" && type != "moof"))
      return "no prft or moof box at " + std::to_string(at);
    at += size;
  }
  if(type != "moof" || at != moof_end)
    return "the boxes before the mdat end at " + std::to_string(at) + ", not at " +
           std::to_string(moof_end);
  if(box_at(moof_end, type) != row.mdat_size || type != "mdat")
    return "no whole mdat of " + std::to_string(row.mdat_size) + " bytes at " +
           std::to_string(moof_end);
  return "";
}

} // namespace trov_test

#endif
