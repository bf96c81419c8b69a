/*
 * Keeps files made by a maker callback in a folder under hashed names, and on top of that serves
 * ffmpeg's results to the tests. make_with_ffmpeg first decides whether the options may be cached,
 * then has the shared cache look up or make the file, and copies it to the path the caller asked
 * for. The version that goes into each hash comes from a second, unversioned cache over the same
 * folder, which must have its answer before the shared cache is constructed. Uncacheable options
 * and an unknown version lead to a direct run of ffmpeg.
 */
#include "support/media_cache.h"

#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace trov_test {

namespace {

std::string sha256_hex(std::string const& text)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_of_bytes(digest, size);
}

// A name no other maker uses, in this program or another: the program's
// id and a count.
std::string private_part()
{
  // Atomic, so two threads of one program draw different counts; the process id separates programs
  // running side by side. Process 4711 yields "4711-0", then "4711-1".
  static std::atomic<unsigned> count{0};
  return std::to_string(::getpid()) + "-" + std::to_string(count++);
}

bool is_file(std::string const& path)
{
  // With the error_code overload a missing or unreadable path gives false instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The file that runs as `name`: the first on the PATH; "" when none does.
std::string program_on_path(std::string const& name)
{
  char const* const path = std::getenv("PATH");
  std::stringstream dirs(path == nullptr ? "" : path);
  // An empty entry in PATH means the current folder: "/a::/b" is read as "/a", "" and "/b", and
  // the middle one is searched as ".".
  for(std::string dir; std::getline(dirs, dir, ':');)
  {
    std::string const file = (dir.empty() ? "." : dir) + "/" + name;
    // X_OK also succeeds for a folder that may be searched, hence the check for a regular file.
    if(::access(file.c_str(), X_OK) == 0 && is_file(file))
      return file;
  }
  return std::string();
}

// ffmpeg's version text. Asking ffmpeg costs every test program a start of
// it, so the answer is kept beside the media under the identity of the
// installed program, which another ffmpeg replaces.
std::string ffmpeg_version(std::string const& dir)
{
  std::string const binary = program_on_path("ffmpeg");
  struct stat file = {};
  if(binary.empty() || ::stat(binary.c_str(), &file) != 0)
    return std::string();
  // Path, device, inode, size and modification time to the nanosecond: when an upgrade changes one
  // of them, the key changes and ffmpeg is asked again.
  std::string const identity =
    binary + " " + std::to_string(file.st_dev) + " " + std::to_string(file.st_ino) + " " +
    std::to_string(file.st_size) + " " + std::to_string(file.st_mtim.tv_sec) + "." +
    std::to_string(file.st_mtim.tv_nsec);
  auto const ask = [&binary](std::string const& path, std::string& output) {
    std::string version;
    if(!run_capturing("'" + binary + "' -version", version))
      return false;
    std::ofstream out(path, std::ios::binary);
    out << version;
    output = version;
    return static_cast<bool>(out);
  };
  std::string output;
  // The version is empty here because it is what is being looked up. Calling build_media_cache()
  // instead would re-enter the initialization of its static, which is waiting for this very
  // result.
  std::string const kept = media_cache_t(dir, "").get(identity, ".txt", ask, output);
  return kept.empty() ? std::string() : read_text_file(kept);
}

} // namespace

media_cache_t::media_cache_t(std::string dir, std::string version)
  : dir_(std::move(dir)), version_(std::move(version))
{
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
}

std::string media_cache_t::name(std::string const& key, std::string const& extension) const
{
  // The line breaks keep the parts apart: without them version "v1" with key "2" would hash like
  // version "v" with key "12".
  return sha256_hex(version_ + '\n' + key + '\n' + extension) + extension;
}

std::string media_cache_t::get(std::string const& key, std::string const& extension,
                               maker_t const& maker, std::string& output) const
{
  std::string const kept = dir_ + "/" + name(key, extension);
  if(is_file(kept))
    return kept;
  // Made under its own name, then renamed: whoever renames last replaces
  // a whole file with another whole one of the same bytes.
  std::string const made = kept + "." + private_part() + ".part" + extension;
  // The maker's word is not enough: a true without a regular file at `made` counts as a failure
  // too.
  bool const ok = maker(made, output) && is_file(made);
  // Both names lie in the same folder, so the rename stays within one file system and replaces an
  // existing `kept` in one step.
  if(ok && std::rename(made.c_str(), kept.c_str()) == 0)
    return kept;
  if(ok)
    output = "could not keep " + made + " as " + kept;
  else if(output.empty())
    output = "nothing was made at " + made;
  // Clears away what a failed maker left half written. When there is nothing to remove the call
  // fails, and its result is ignored.
  std::remove(made.c_str());
  return std::string();
}

media_cache_t const& build_media_cache()
{
  // Initialized on the first call and once per program, even with several threads calling, so the
  // version is looked up at most once in each.
  static media_cache_t const cache(QUILLON_MEDIA_CACHE_DIR,
                                   ffmpeg_version(QUILLON_MEDIA_CACHE_DIR));
  return cache;
}

bool makes_same_bytes(std::string const& options)
{
  std::error_code error;
  // On an error the path is empty, and an empty string is found in every text; without the check
  // below for that, no options would ever be cached.
  std::string const temp = std::filesystem::temp_directory_path(error).string();
  if(!temp.empty() && options.find(temp) != std::string::npos)
    return false;
  // Plain substring matches anywhere in the options. A chance match, say in a file name, costs
  // only a fresh run of ffmpeg.
  for(char const* varies : {"-encryption_", "wallclock", "-maxrate", "-bufsize", "nal-hrd"})
  {
    if(options.find(varies) != std::string::npos)
      return false;
  }
  return true;
}

bool make_with_ffmpeg(std::string const& options, std::string const& path,
                      std::string& output)
{
  auto const run = [&options](std::string const& to, std::string& words) {
    return run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y " + options +
                           " '" + to + "'",
                         words);
  };
  // The options are tested first, so a command that cannot be cached does not set up the cache or
  // ask for the version.
  if(!makes_same_bytes(options) || build_media_cache().version().empty())
    return run(path, output);
  std::string const kept = build_media_cache().get(
    options, std::filesystem::path(path).extension().string(), run, output);
  if(kept.empty())
    return false;
  std::error_code error;
  // Overwrites an existing file, as ffmpeg's -y does on the direct path. A copy rather than a link
  // keeps a test's later changes out of the cache.
  std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing,
                             error);
  if(error)
    output = "could not copy " + kept + " to " + path + ": " + error.message();
  return !error;
}

} // namespace trov_test
