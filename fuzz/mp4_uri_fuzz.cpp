// Feeds arbitrary texts to the URL parser and to everything built on it:
// printing, resolution against fixed bases, the relative form and the
// conversions between URLs and file paths. Only trov::exception may leave
// them, a printed URL must always read back, and a resolved one must read
// back as itself.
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
trov::url_t read_back(trov::url_t const& url)
{
  std::string const text = url.to_string();
  if(text.size() != url.string_length())
    std::abort();
  try
  {
    trov::url_t again;
    again.parse(text);
    return again;
  }
  catch(trov::exception const&)
  {
    std::abort();
  }
}

void check_reads_back(trov::url_t const& url)
{
  (void)read_back(url);
}

// Resolves `url` against `base` (which may refuse it with a
// trov::exception); the printed result reads back as the very same URL.
// Returns whether it was resolved.
bool check_resolves(trov::url_t& url, trov::url_t const& base)
{
  trov::url_t const before = url;
  bool resolved = false;
  guarded([&] {
    url.resolve(base);
    resolved = true;
  });
  if(resolved ? read_back(url) != url : url != before)
    std::abort();
  return resolved;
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
  // Bases without an authority, where a resolved path can come out looking
  // like a scheme or an authority.
  static trov::url_t const other_bases[] = { trov::url_t("c.ism"),
                                             trov::url_t("urn:dir/c") };

  guarded([&] {
    trov::url_t url;
    url.parse(text);
    check_reads_back(url);
    check_path(url);

    trov::url_t resolved = url;
    if(check_resolves(resolved, base))
    {
      trov::url_t relative = resolved;
      if(relative.make_relative(base, true))
        check_reads_back(relative);
      (void)url.compare(resolved);
    }

    trov::url_t in_files = url;
    if(check_resolves(in_files, file_base))
    {
      check_path(in_files);
      trov::url_t relative = in_files;
      if(relative.make_relative(file_base, false))
        check_reads_back(relative);
    }

    for(trov::url_t const& other : other_bases)
    {
      trov::url_t in_other = url;
      check_resolves(in_other, other);
    }
  });

  guarded([&] {
    trov::url_t const url = trov::create_url_from_string(text);
    // Only a rooted path is read as one: a relative path that came out
    // rooted would leave the directory it is resolved against.
    if(!url.scheme_defined_ && url.is_path_absolute())
      std::abort();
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
