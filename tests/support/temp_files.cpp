/*
 * Keeps test files below a folder that mkdtemp creates, and reads or rewrites whole files at any
 * path. The constructor sets the folder's path once, and write_file, rename_over and the
 * destructor work from it. A folder that cannot be made ends the program, while rename_over,
 * read_bytes, write_bytes and rewrite_in_place report failure by throwing.
 */
#include "support/temp_files.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace trov_test {

temp_dir_t::temp_dir_t(char const* prefix)
{
  std::string const pattern = std::filesystem::temp_directory_path().string() +
                              "/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
  // null-terminated copy of the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if(::mkdtemp(buffer.data()) == nullptr)
  {
    // Going on would write the test's files to wherever an empty path
    // leads.
    std::perror(("cannot make " + pattern).c_str());
    std::abort();
  }
  path_ = buffer.data();
}

temp_dir_t::~temp_dir_t()
{
  // Searchable first, so that what a test closed to its owner goes too.
  ::nftw(path_.c_str(),
         [](char const* p, struct stat const*, int, struct FTW*) {
           ::chmod(p, 0700);
           // FTW_DEPTH hands over a folder's entries before the folder itself, as remove needs it
           // empty; FTW_PHYS keeps the walk from following symbolic links.
           return ::remove(p);
         },
         16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_dir_t::write_file(std::string const& relative,
                                   std::string const& bytes)
{
  std::filesystem::path const file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  // Climbs from the file's parent until the path is no longer than path_. For "a/b/c.txt" it opens
  // b, then a, whatever the umask; the temporary folder itself keeps its mode.
  for(auto dir = file.parent_path(); dir.string().size() > path_.size();
      dir = dir.parent_path())
    ::chmod(dir.c_str(), 0755);
  // The unnamed stream is destroyed at the end of this statement, so the file is closed before its
  // path is returned.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(file.c_str(), 0644);
  return file.string();
}

temp_folder_t::temp_folder_t(char const* prefix) : temp_dir_t(prefix)
{
  ::chmod(path().c_str(), 0755);
}

std::string read_text_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint8_t> read_bytes(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  if(!in)
    throw std::runtime_error("cannot read " + path);
  // In blocks: tests are built without optimisation, where a byte-wise
  // stream iterator costs more than many a test's own work on big media.
  std::size_t constexpr block = 1 << 16;
  std::vector<uint8_t> bytes;
  std::size_t used = 0;
  // A 70000-byte file takes two turns, 65536 and then 4464 bytes; the short read sets the
  // end-of-file state that stops the loop, and the last resize trims 131072 bytes to 70000.
  while(in)
  {
    bytes.resize(used + block);
    in.read(reinterpret_cast<char*>(bytes.data() + used), block);
    used += static_cast<std::size_t>(in.gcount());
  }
  bytes.resize(used);
  return bytes;
}

void write_bytes(std::string const& path, std::vector<uint8_t> const& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if(!out)
    throw std::runtime_error("cannot write " + path);
}

void temp_dir_t::rename_over(std::string const& relative, std::string const& bytes)
{
  // The new file lies beside its target, because rename cannot cross file systems.
  std::string const fresh = write_file(relative + ".new", bytes);
  if(std::rename(fresh.c_str(), file(relative).c_str()) != 0)
    throw std::runtime_error("cannot rename " + fresh);
}

void rewrite_in_place(std::string const& path, std::string const& bytes, int seconds)
{
  {
    // The inner scope closes the stream before the times are set; a later flush would move the
    // modification time again.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if(!out)
      throw std::runtime_error("cannot write " + path);
  }
  struct stat st = {};
  if(::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot stat " + path);
  // Counts from the write just made and drops the fraction: 100.7 with `seconds` 2 becomes 102.0.
  // The access time stays.
  struct timespec const times[2] = {st.st_atim, {st.st_mtim.tv_sec + seconds, 0}};
  if(::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the times of " + path);
}

} // namespace trov_test
