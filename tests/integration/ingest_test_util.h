#ifndef QUILLON_TESTS_INTEGRATION_INGEST_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_INGEST_TEST_UTIL_H

// Reading back what live ingest stored in a publishing point: its database
// through the sqlite3 shell, the fragment rows, and one track rebuilt from
// them as a file ffmpeg decodes.

#include "module_test_util.h"
#include "support/media_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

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
  return make_with_ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25"
                          " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                            std::to_string(seconds) +
                            " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                            " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k",
                          path, output);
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

/// The folder of the media files of the publishing point `point` (its
/// manifest's name without ".isml") in `folder`.
inline std::string point_media_dir(std::string const& folder, std::string const& point)
{
  return folder + "/" + point + ".isml.d";
}

/// What the sqlite3 shell did with one command.
struct sqlite_answer_t
{
  /// The shell exited with 0: the command ran without an error.
  bool ok = false;
  /// What it printed, its error text included.
  std::string output;
};

/// Runs `command` with the sqlite3 shell on the database, read-only unless
/// `read_only` is false. It waits up to 10 s for a lock that another
/// connection holds (a writer's checkpoint, another reader's recovery of
/// the log) rather than failing as "database is locked". A read-only shell
/// reads a database that a writer is using, but cannot roll back a hot
/// journal (see db_copy_t).
inline sqlite_answer_t sqlite_run(std::string const& db, std::string const& command,
                                  bool read_only = true)
{
  auto const quoted = [](std::string const& text) {
    std::string out = "'";
    for(char c : text)
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  sqlite_answer_t answer;
  answer.ok = run_capturing(std::string("sqlite3 ") + (read_only ? "-readonly " : "") +
                              "-cmd '.timeout 10000' -separator '|' " + quoted(db) + " " +
                              quoted(command),
                            answer.output);
  return answer;
}

/// What the sqlite3 shell prints for `command` on the database, read-only,
/// its error text included.
inline std::string sqlite(std::string const& db, std::string const& command)
{
  return sqlite_run(db, command).output;
}

/// An encoder's push whose one request stays open while the test writes
/// the body as it goes: curl uploads its standard input as it comes.
class open_push_t
{
public:
  /// Starts the upload to `url`; curl writes the answer's status into
  /// `status_file`.
  open_push_t(std::string const& url, std::string status_file)
    : status_file_(std::move(status_file))
  {
    std::signal(SIGPIPE, SIG_IGN);
    encoder_ = ::popen(("curl -s -o /dev/null -w '%{http_code}' -T - '" + url + "' > " +
                        status_file_)
                         .c_str(),
                       "w");
  }

  ~open_push_t()
  {
    if(encoder_ != nullptr)
      ::pclose(encoder_);
  }

  open_push_t(open_push_t const&) = delete;
  open_push_t& operator=(open_push_t const&) = delete;

  bool started() const { return encoder_ != nullptr; }

  void send(std::string const& bytes)
  {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), encoder_), bytes.size());
    std::fflush(encoder_);
  }

  /// Ends the body and waits for the answer: its status ("200"), or what
  /// went wrong.
  std::string finish()
  {
    int const exit_status = ::pclose(encoder_);
    encoder_ = nullptr;
    if(exit_status != 0)
      return "curl ended with " + std::to_string(exit_status);
    return read_text_file(status_file_);
  }

private:
  std::string status_file_;
  FILE* encoder_ = nullptr;
};

/// The fragments stored in the point database `db` once at least `count`
/// are, or those stored after 20 s.
inline int wait_for_fragments(std::string const& db, int count)
{
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rows = 0;
  while(rows < count && std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = std::atoi(sqlite(db, "select count(*) from fragments").c_str());
  }
  return rows;
}

/// A private copy of a database that a killed writer may have left: the
/// file with its rollback journal and its write-ahead log (not the index
/// of the log, which the first connection rebuilds from the log anyway).
/// The shell opens the copy for writing, so it recovers it as the next
/// writer recovers the original: it rolls back a hot journal, which a
/// read-only shell cannot ("attempt to write a readonly database"), and
/// replays the log. The original is left alone: a checker that recovered
/// it would do in the module's place what the module must do itself, and
/// leave behind files of the test's user that the server's user may not
/// be able to open. Nothing may write the database while it is copied.
class db_copy_t
{
public:
  explicit db_copy_t(std::string const& db)
  {
    for(char const* suffix : { "", "-journal", "-wal" })
    {
      std::string const file = db + suffix;
      struct stat status;
      if(::stat(file.c_str(), &status) == 0)
        write_bytes(path_ + suffix, read_bytes(file));
    }
  }

  db_copy_t(db_copy_t const&) = delete;
  db_copy_t& operator=(db_copy_t const&) = delete;

  std::string const& path() const { return path_; }

  /// `command` run by the shell on the copy, which it may write.
  sqlite_answer_t run(std::string const& command) const
  {
    return sqlite_run(path_, command, false);
  }

private:
  temp_folder_t folder_{ "quillon-db-copy" };
  std::string path_ = folder_.file("copy.db3");
};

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

namespace detail {

/// `text` as a whole unsigned decimal number; false when it is not one.
inline bool parse_count(std::string const& text, uint64_t& value)
{
  if(text.empty() || text.size() > 19 ||
     !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  value = std::stoull(text);
  return true;
}

/// What the shell said for `command`, for a message.
inline std::string said(std::string const& command, sqlite_answer_t const& answer)
{
  return "sqlite3 " + std::string(answer.ok ? "printed" : "failed") + " for \"" + command +
         "\": \"" + answer.output + "\"";
}

} // namespace detail

/// Reads the fragment rows of a database into `rows` in the order they
/// were stored, with `run` (which gives the sqlite_answer_t of a command
/// to the shell on the database). A database without tables (its file
/// made by a writer killed before its schema was committed) has no rows.
/// Returns why the rows cannot be read, with what the shell said, or empty
/// when they were: an error of the shell, a line that is not a row, or
/// some but not all of the tables (ingest makes them in one transaction).
template<class Run>
std::string read_fragment_rows_with(Run const& run, std::vector<fragment_row_t>& rows)
{
  rows.clear();
  std::string const tables_query =
    "select name from sqlite_master where type = 'table' and substr(name, 1, 7) <> 'sqlite_'"
    " order by name";
  sqlite_answer_t const tables = run(tables_query);
  if(!tables.ok)
    return detail::said(tables_query, tables);
  if(tables.output.empty())
    return "";
  if(tables.output != "boxes\nfragments\nstreams\n")
    return "not the tables of a publishing point: " + detail::said(tables_query, tables);
  std::string const rows_query =
    "select s.name, s.track_name, f.offset, f.moof_size, f.mdat_size"
    " from fragments f join streams s on s.id = f.stream_id order by f.id";
  sqlite_answer_t const answer = run(rows_query);
  if(!answer.ok)
    return detail::said(rows_query, answer);
  for(std::string const& line : lines_of(answer.output))
  {
    std::istringstream in(line);
    fragment_row_t row;
    std::string offset, moof_size, mdat_size, rest;
    std::getline(in, row.name, '|');
    std::getline(in, row.track_name, '|');
    std::getline(in, offset, '|');
    std::getline(in, moof_size, '|');
    bool const five_fields = std::getline(in, mdat_size, '|') && !std::getline(in, rest);
    if(!five_fields || !detail::parse_count(offset, row.offset) ||
       !detail::parse_count(moof_size, row.moof_size) ||
       !detail::parse_count(mdat_size, row.mdat_size))
    {
      rows.clear();
      return "not a fragment row: \"" + line + "\" in what " + detail::said(rows_query, answer);
    }
    rows.push_back(row);
  }
  return "";
}

/// read_fragment_rows of the database itself, with a read-only shell.
inline std::string read_fragment_rows(std::string const& db, std::vector<fragment_row_t>& rows)
{
  return read_fragment_rows_with(
    [&db](std::string const& command) { return sqlite_run(db, command); }, rows);
}

/// read_fragment_rows of a copy of a database (recovered by the shell).
inline std::string read_fragment_rows(db_copy_t const& copy, std::vector<fragment_row_t>& rows)
{
  return read_fragment_rows_with(
    [&copy](std::string const& command) { return copy.run(command); }, rows);
}

/// The fragment rows of the database in the order they were stored; when
/// they cannot be read, a failure of the test that says why and no rows.
inline std::vector<fragment_row_t> fragment_rows(std::string const& db)
{
  std::vector<fragment_row_t> rows;
  std::string const problem = read_fragment_rows(db, rows);
  if(!problem.empty())
    ADD_FAILURE() << db << ": " << problem;
  return rows;
}

namespace detail {

/// The size of the whole box at `at` of `file` (a 64-bit size read too),
/// its type in `type`; 0 when no whole box starts there.
inline uint64_t box_at(std::vector<uint8_t> const& file, uint64_t at, std::string& type)
{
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
}

} // namespace detail

/// Where the header the store writes first into a media file (its ftyp,
/// uuid and moov boxes) ends, never past `limit`. Not simply where the
/// first row's bytes begin: a fragment appended by a writer killed before
/// its rows were committed stays there, unused.
inline uint64_t media_header_end(std::vector<uint8_t> const& file, uint64_t limit)
{
  uint64_t at = 0;
  std::string type;
  for(uint64_t size; at < limit && (size = detail::box_at(file, at, type)) != 0 &&
                     (type == "ftyp" || type == "uuid" || type == "moov");)
    at += size;
  return std::min(at, limit);
}

/// One track as a file of its own, made of what the database indexes: the
/// media file's header and the bytes of each row of the track whose name
/// begins with `kind` (the manifest names tracks video, video_und,
/// audio...), in order. The rows of a fragment of several tracks share its
/// bytes, and unused bytes may lie between rows, so the media file itself
/// is no track's file.
inline void write_track_file(std::string const& media, std::vector<fragment_row_t> const& rows,
                             std::string const& kind, std::string const& out)
{
  std::vector<uint8_t> const bytes = trov_test::read_bytes(media);
  uint64_t first_row = bytes.size();
  for(fragment_row_t const& row : rows)
    first_row = std::min(first_row, row.offset);
  uint64_t const header = media_header_end(bytes, first_row);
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
  uint64_t const moof_end = row.offset + row.moof_size;
  uint64_t at = row.offset;
  std::string type;
  while(at < moof_end && type != "moof")
  {
    uint64_t const size = detail::box_at(file, at, type);
    if(size == 0 || (type != "prft" && type != "moof"))
      return "no prft or moof box at " + std::to_string(at);
    at += size;
  }
  if(type != "moof" || at != moof_end)
    return "the boxes before the mdat end at " + std::to_string(at) + ", not at " +
           std::to_string(moof_end);
  if(detail::box_at(file, moof_end, type) != row.mdat_size || type != "mdat")
    return "no whole mdat of " + std::to_string(row.mdat_size) + " bytes at " +
           std::to_string(moof_end);
  return "";
}

} // namespace trov_test

#endif
