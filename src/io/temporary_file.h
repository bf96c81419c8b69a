#ifndef QUILLON_IO_TEMPORARY_FILE_H
#define QUILLON_IO_TEMPORARY_FILE_H

// The new file that replaces a local file: written beside its target under a
// name no client is served (it holds ".kvx."), readable by its owner only
// while it is written, then renamed over the target. Manifests hold content
// keys, so neither a half-written copy nor one a killed writer left behind
// may ever be readable by others, and such leftovers do not pile up.

#include <chrono>
#include <string>

#include <sys/types.h>

namespace trov {

/// The marker in the name of every temporary file of a target: a target's
/// temporaries are named target + marker + pid + "." + 16 lower-case hex
/// digits.
constexpr char const temporary_file_marker[] = ".kvx.";

/// The mode of a target that did not exist before it was written.
constexpr mode_t temporary_file_new_target_mode = 0640;

/// How long a temporary file must have been left unchanged before another
/// writer may remove it as a leftover.
constexpr std::chrono::seconds temporary_file_leftover_age{ 120 };

/// Removes the leftover temporary files of `target` (an absolute path): the
/// regular files of its directory named target + temporary_file_marker + ...
/// whose writer is not running on this machine (a name without a pid, or a
/// pid that is gone) and that were not modified for
/// temporary_file_leftover_age. Files it cannot remove are left alone;
/// nothing is reported.
void remove_leftover_temporary_files(std::string const& target);

/// Removes the temporary files of `target` as remove_leftover_temporary_files
/// does, whatever their age: for a writer that holds the lock every writer
/// of `target` on this machine takes while its temporary file exists, so a
/// temporary file whose writer is not running is one a killed writer left.
void remove_dead_writers_temporary_files(std::string const& target);

/// A temporary file of a target, created when constructed and removed when
/// destroyed unless it replaced the target.
class temporary_file_t
{
public:
  /// Removes the target's leftovers, then creates a new, empty file
  /// target + ".kvx." + getpid() + "." + 16 random hex digits with mode 0600
  /// (O_CREAT | O_EXCL: never through an existing file or link). Throws the
  /// system error "Can't create temporary file " + path.
  explicit temporary_file_t(std::string const& target);

  ~temporary_file_t();
  temporary_file_t(temporary_file_t const&) = delete;
  temporary_file_t& operator=(temporary_file_t const&) = delete;

  std::string const& path() const { return path_; }

  /// Gives the file the mode of the target when the target is a regular
  /// file (its permission bits only), else temporary_file_new_target_mode,
  /// and renames it over the target, durably (rename_file). On failure it
  /// stays a temporary file, removed when this object is destroyed.
  void replace_target();

private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
  bool replaced_ = false;
};

} // namespace trov

#endif
