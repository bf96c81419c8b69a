// Feeds arbitrary texts to the URL parser and to everything built on it:
// printing, resolution against a fixed base, the relative form and the
// conversions between URLs and file paths. Only trov::exception may leave
// them, and a printed URL must always read back.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

// Every byte of a printed URL is either kept or a complete escape, so
// reading it back can never fail.
void check_reads_back(trov::url_t const& url)
{
  std::string const text = url.to_string();
  if(text.size() != url.string_length())
    std::abort();
  try
  {
    trov::url_t again;
    again.parse(text);
  }
  catch(trov::exception const&)
  {
    std::abort();
  }
}

// A path that the conversion hands to the file system never holds a NUL.
void check_path(trov::url_t const& url)
{
  guarded([&] {
    std::string const path = trov::create_path_from_url(url);
    if(path.find('\0') != std::string::npos)
      std::abort();
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  std::string const text(reinterpret_cast<char const*>(data), size);
  static trov::url_t const base("http://h/media/dir/c.ism?k=v");
  static trov::url_t const file_base("file:///var/media/");

  guarded([&] {
    trov::url_t url;
    url.parse(text);
    check_reads_back(url);
    check_path(url);

    trov::url_t resolved = url;
    resolved.resolve(base);
    check_reads_back(resolved);

    trov::url_t in_files = url;
    in_files.resolve(file_base);
    check_reads_back(in_files);
    check_path(in_files);

    trov::url_t relative = resolved;
    if(relative.make_relative(base, true))
      check_reads_back(relative);
    relative = in_files;
    if(relative.make_relative(file_base, false))
      check_reads_back(relative);

    (void)url.compare(resolved);
  });

  guarded([&] {
    trov::url_t const url = trov::create_url_from_string(text);
    check_reads_back(url);
    check_path(url);
  });

  guarded([&] {
    trov::url_args_t args =
      trov::parse_query_args(text.data(), text.data() + text.size(), ',');
    if(!args.empty())
      trov::extract_query_arg(args, args.back().first);
  });

  guarded([&] {
    std::string decoded = text;
    trov::percent_decode(decoded, true);
  });

  return 0;
}
