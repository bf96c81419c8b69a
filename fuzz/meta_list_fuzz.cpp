// Feeds arbitrary bytes to the reader of ".meta" lists of timed ID3 tags, then
// resolves each reference as if the list had been fetched over https and as
// if it lay on this machine. Only trov::exception may leave them; the
// entries that come back must be in time order, of type "id3" and name a
// file, a resolved reference from the web list must stay on the web, and
// one from the local list inside the list's directory.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/path_scope.h"
#include "metadata/meta_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using trov::fuzz::guarded;

namespace {

// The entries are the work; a few thousand lines show every path.
constexpr std::size_t max_input = 65536;

void check_entries(std::vector<trov::meta_entry_t> const& entries)
{
  if(entries.size() > trov::max_meta_entries)
    __builtin_trap();
  for(std::size_t i = 0; i != entries.size(); ++i)
  {
    if(i != 0 && entries[i].time_ <= entries[i - 1].time_)
      __builtin_trap();
    if(entries[i].type_ != "id3" || entries[i].reference_.empty())
      __builtin_trap();
  }
}

void resolve_all(std::vector<trov::meta_entry_t> const& entries)
{
  static trov::url_t const web_list("https://cdn.example.com/a/list.meta");
  static trov::url_t const local_list("file:///nonexistent-quillon-fuzz/a/list.meta");
  mp4_process_context_t const& context = trov::fuzz::context();
  for(trov::meta_entry_t const& entry : entries)
  {
    guarded([&] {
      trov::url_t const url =
        trov::resolve_meta_reference(context, web_list, entry.reference_);
      if(!url.is_http() && !url.is_https())
        __builtin_trap();
    });
    guarded([&] {
      trov::url_t const url =
        trov::resolve_meta_reference(context, local_list, entry.reference_);
      // The system reads a run of slashes as one: so does the check.
      std::string path;
      for(char c : url.path_)
        if(c != '/' || path.empty() || path.back() != '/')
          path += c;
      if(!trov::is_path_within(path, "/nonexistent-quillon-fuzz/a"))
        __builtin_trap();
    });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  guarded([&] {
    std::vector<trov::meta_entry_t> const entries = trov::read_meta_list(data, data + size);
    check_entries(entries);
    resolve_all(entries);
  });
  return 0;
}
