#ifndef QUILLON_FUZZ_FUZZ_FOLDER_H
#define QUILLON_FUZZ_FUZZ_FOLDER_H

// What the targets that read and write real files share: a scratch folder
// per input (in memory where /dev/shm exists, so that an input costs no
// disk), removed with everything in it after the input, and the input cut
// into named files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trov {
namespace fuzz {

inline int remove_entry(char const* path, struct stat const*, int, struct FTW*)
{
  return ::remove(path);
}

/// Removes `path` and everything below it.
inline void remove_tree(std::string const& path)
{
  ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/// The process's own folder, made once below /dev/shm (or the temporary
/// folder where there is none) and removed when the process exits.
inline std::string const& scratch_root()
{
  static std::string const root = [] {
    struct stat st = {};
    std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
                           ::access("/dev/shm", W_OK) == 0
                         ? "/dev/shm"
                         : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = base + "/quillon-fuzz-XXXXXX";
    if(::mkdtemp(&pattern[0]) == nullptr)
      std::abort();
    return pattern;
  }();
  static bool const removed_at_exit = [] {
    std::atexit([] { remove_tree(scratch_root()); });
    return true;
  }();
  (void)removed_at_exit;
  return root;
}

/// A fresh folder for one input, gone with everything in it afterwards.
class scratch_dir_t
{
public:
  scratch_dir_t() : path_(scratch_root() + "/input")
  {
    // A previous input that crashed out of its destructor leaves its files.
    remove_tree(path_);
    if(::mkdir(path_.c_str(), 0700) != 0)
      std::abort();
    // The named mutexes of the publishing points lie in the folder too.
    ::setenv("QUILLON_LOCK_DIR", file("locks").c_str(), 1);
  }
  ~scratch_dir_t() { remove_tree(path_); }
  scratch_dir_t(scratch_dir_t const&) = delete;
  scratch_dir_t& operator=(scratch_dir_t const&) = delete;

  std::string const& path() const { return path_; }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

  /// Writes `size` bytes as the file `name` in the folder.
  void write(std::string const& name, uint8_t const* data, std::size_t size) const
  {
    int const fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if(fd < 0)
      std::abort();
    for(std::size_t done = 0; done != size;)
    {
      ssize_t const n = ::write(fd, data + done, size - done);
      if(n <= 0)
        std::abort();
      done += std::size_t(n);
    }
    ::close(fd);
  }

private:
  std::string path_;
};

/// One file of a split input.
struct named_file_t
{
  std::string name_;
  uint8_t const* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Where an input's next file begins: the marker, the file's name and a
/// line feed.
constexpr char file_marker[] = "\n=====";

/// Keeps a file name only when it is a plain name of [A-Za-z0-9._-] that
/// does not begin with a dot, so no input writes outside its folder.
inline bool is_plain_file_name(std::string const& name)
{
  if(name.empty() || name.size() > 64 || name[0] == '.')
    return false;
  for(char c : name)
    if(!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

/// The input cut at each file_marker: the first piece is `first_name`, each
/// later one is named by the line after its marker (pieces with a name
/// that is not plain are dropped), at most `max_files` in all.
inline std::vector<named_file_t> split_files(uint8_t const* data, std::size_t size,
                                             std::string const& first_name,
                                             std::size_t max_files = 8)
{
  std::string const marker(file_marker);
  std::string const text(reinterpret_cast<char const*>(data), size);
  std::vector<named_file_t> files;
  std::string name = first_name;
  std::size_t begin = 0;
  while(files.size() != max_files)
  {
    std::size_t const end = std::min(text.find(marker, begin), size);
    if(is_plain_file_name(name))
      files.push_back({name, data + begin, end - begin});
    if(end == size)
      break;
    std::size_t const name_begin = end + marker.size();
    std::size_t name_end = text.find('\n', name_begin);
    if(name_end == std::string::npos)
      break;
    name = text.substr(name_begin, name_end - name_begin);
    begin = name_end + 1;
  }
  return files;
}

} // namespace fuzz
} // namespace trov

#endif
