// Feeds documents to the server-manifest reader through the XML reader:
// only trov::exception may leave it, whatever the document holds. Key files
// are never reached: the manifest's URL has no readable directory. The
// same bytes also go through language-tag normalisation, which the reader
// applies to systemLanguage.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"
#include "manifest/ism_keys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using trov::fuzz::guarded;

namespace {

// Manifests are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  char const* first = reinterpret_cast<char const*>(data);
  char const* last = first + size;

  guarded([&] {
    trov::ism_t ism{trov::url_t("http://origin/vod/fuzz.ism")};
    ism.open_from_memory(nullptr, first, last);
    for(auto const& record : ism.tracks_)
      if(record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
        std::abort();
  });

  std::string const text(first, last);
  guarded([&] { (void)trov::normalize_language_tag(text); });
  guarded([&] { (void)trov::parse_key_pair(first, last); });
  return 0;
}
