// Reads arbitrary bytes as the signalling a content-protection document
// carries: HLS signalling text, and system data of the PSSHs that the HLS
// generators read (PlayReady header objects, amet boxes). Only
// trov::exception may escape; what is read never exceeds the input.
#include "core/mp4_exception.h"
#include "drm/amet_data.h"
#include "drm/hls_signaling.h"
#include "fuzz_util.h"
#include "mp4/entry/mp4_protection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  namespace detail = trov::cpix::detail;

  trov::fuzz::guarded([&] {
    std::string const text(reinterpret_cast<char const*>(data), size);
    trov::hls::hls_signaling_data_t const signaling =
      detail::parse_hls_signaling_data(text);
    std::size_t total = 0;
    for(std::string const& line : signaling.extra_tags_)
      total += line.size();
    if(total > size)
      std::abort();
  });

  trov::fuzz::guarded([&] {
    std::vector<uint8_t> const metadata = trov::read_amet_data(data, data + size);
    if(metadata.size() > size)
      std::abort();
  });

  std::vector<uint8_t> const bytes(data, data + size);
  trov::uint128_t const kid(1, 2);
  trov::pssh_t const playready(trov::playready_system_id, {}, bytes);
  trov::fuzz::guarded([&] { detail::get_wrmheader(playready); });
  trov::fuzz::guarded([&] {
    detail::hls_signaling_irdeto_playready(kid, trov::uint128_t(3, 4), playready);
  });
  return 0;
}
