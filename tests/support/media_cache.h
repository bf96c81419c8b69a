#ifndef QUILLON_TESTS_SUPPORT_MEDIA_CACHE_H
#define QUILLON_TESTS_SUPPORT_MEDIA_CACHE_H

// Media that ffmpeg makes for the tests, made once per build and shared by
// every test program that asks for the same: ffmpeg gives the same bytes
// for the same arguments, and many suites ask for the same clips. A made
// file is kept in the build tree under a hash of its whole command line
// (the output path replaced by its extension alone) and of ffmpeg's
// version text, so that another ffmpeg makes them afresh. It is written
// under a name of its own and renamed into place, so that programs running
// side by side never read half a file, and two that make the same file at
// once both finish with a whole one. A test gets its own copy, which it may
// change at will.

#include <functional>
#include <string>

namespace trov_test {

/// A folder of made files, each under its key's hash.
class media_cache_t
{
public:
  /// Makes the file at the path it is given; false, with why in the
  /// output, when it could not.
  using maker_t = std::function<bool(std::string const& path, std::string& output)>;

  /// `dir` is made when missing; `version` is part of every key.
  media_cache_t(std::string dir, std::string version);

  /// The file name that `key` is kept under: its hash, then `extension`
  /// (".mp4"), which ffmpeg reads the output format from.
  std::string name(std::string const& key, std::string const& extension) const;

  /// The kept file of `key`, made by `maker` when there is none yet; ""
  /// (with the maker's words in `output`) when the maker failed, and then
  /// nothing is kept.
  std::string get(std::string const& key, std::string const& extension,
                  maker_t const& maker, std::string& output) const;

  std::string const& dir() const { return dir_; }
  std::string const& version() const { return version_; }

private:
  std::string dir_;
  std::string version_;
};

/// The cache of this build's test media, keyed with the version of the
/// ffmpeg on the PATH (empty when it could not be asked).
media_cache_t const& build_media_cache();

/// Whether ffmpeg makes the same bytes each time from `options`, and so
/// whether a file made from them may be kept under them. Not when they read
/// a file of a temporary folder (its name is new each run, its content
/// unknown), nor when ffmpeg draws random numbers (an encryption's IVs),
/// stamps the wall clock, or lets x264's threads race for a bit budget
/// (a bit-rate cap or buffer).
bool makes_same_bytes(std::string const& options);

/// Makes `path` as "ffmpeg -nostdin -hide_banner -loglevel error -y
/// <options> '<path>'" would, copying it from the build's cache (which
/// ffmpeg fills the first time). True when the file is there; false with
/// ffmpeg's words in `output`. Options that do not make the same bytes
/// each time are run as they are, uncached, as is everything when ffmpeg's
/// version is unknown.
bool make_with_ffmpeg(std::string const& options, std::string const& path,
                      std::string& output);

} // namespace trov_test

#endif
