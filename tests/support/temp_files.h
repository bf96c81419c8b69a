#ifndef QUILLON_TESTS_SUPPORT_TEMP_FILES_H
#define QUILLON_TESTS_SUPPORT_TEMP_FILES_H

// Temporary folders of tests, each removed with everything in it (even
// what a test made unreadable), and whole files read and written at once.

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// A fresh private folder below the system's temporary folder, named
/// "<prefix>-XXXXXX" by mkdtemp; removed with everything in it at
/// destruction. A test that cannot make one stops the test program.
class temp_dir_t
{
public:
  explicit temp_dir_t(char const* prefix = "quillon-test");
  ~temp_dir_t();

  temp_dir_t(temp_dir_t const&) = delete;
  temp_dir_t& operator=(temp_dir_t const&) = delete;

  std::string const& path() const { return path_; }

  /// The path of `name` below the folder (nothing is made).
  std::string file(std::string const& name) const { return path_ + "/" + name; }

  /// Writes `bytes` to `relative` below the folder (parent folders made,
  /// everything readable by all) and returns the full path.
  std::string write_file(std::string const& relative, std::string const& bytes);

  /// Replaces `relative` with a new file of `bytes` renamed over it (another
  /// inode, as an atomic update does). Throws std::runtime_error when it
  /// cannot.
  void rename_over(std::string const& relative, std::string const& bytes);

private:
  std::string path_;
};

/// A temporary folder that all users may enter and read (an httpd's
/// workers run as www-data).
class temp_folder_t : public temp_dir_t
{
public:
  explicit temp_folder_t(char const* prefix = "quillon-test");
};

/// The whole content of a file; empty when it cannot be read.
std::string read_text_file(std::string const& path);

/// The whole file as bytes; throws std::runtime_error when it cannot be
/// read.
std::vector<uint8_t> read_bytes(std::string const& path);

/// Writes `bytes` as the whole file; throws std::runtime_error when it
/// cannot.
void write_bytes(std::string const& path, std::vector<uint8_t> const& bytes);

/// Rewrites the file in place with `bytes`: the same inode, its
/// modification time moved on by `seconds` so that the change shows even on
/// a clock of whole seconds. Throws std::runtime_error when it cannot.
void rewrite_in_place(std::string const& path, std::string const& bytes, int seconds);

} // namespace trov_test

#endif
