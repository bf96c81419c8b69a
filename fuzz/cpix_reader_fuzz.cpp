// Feeds documents to the content-protection document reader, and the same
// bytes to the readers of its embedded documents (an HDS DRM header and the
// children of a ContentProtection element). Only trov::exception may leave
// them; a PSSH that the reader keeps belongs to its DRM system and lists
// its key when it lists any.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "drm/cpix_reader.h"
#include "manifest/f4m_manifest.h"
#include "mpd/mpd_content_protection_data.h"
#include "xml/mp4_xml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using trov::fuzz::guarded;

namespace {

// Documents are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

// The document element is read as one ContentProtection element.
struct content_protection_root : trov::xml_element_parser
{
  explicit content_protection_root(trov::mpd::content_protection_data_t& data)
    : data_(data)
  {
  }

  std::unique_ptr<trov::xml_element_parser>
  on_child_element(char const*, uint32_t, char const**) override
  {
    return trov::mpd::read_content_protection_data(data_);
  }

  trov::mpd::content_protection_data_t& data_;
};

void check(trov::cpix::cpix_t const& document)
{
  for(auto const& system : document.drm_systems_)
  {
    if(!system.pssh_)
      continue;
    if(system.pssh_->system_id_ != system.system_id_)
      std::abort();
    auto const& kids = system.pssh_->kids_;
    if(!kids.empty() &&
       std::find(kids.begin(), kids.end(), system.kid_) == kids.end())
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  char const* first = reinterpret_cast<char const*>(data);

  guarded([&] {
    check(trov::cpix::read_cpix(trov::fuzz::context(),
                                *trov::fuzz::input_buckets(data, size)));
  });

  guarded([&] {
    (void)trov::f4m::read_drm_additional_header(trov::fuzz::context(), first,
                                                size);
  });

  guarded([&] {
    trov::mpd::content_protection_data_t protection;
    trov::xml_parser_t parser(
      nullptr, std::make_unique<content_protection_root>(protection), true);
    parser(first, first + size, true);
  });
  return 0;
}
