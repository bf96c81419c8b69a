// Feeds documents to the F4M manifest reader and the same bytes to the
// stand-alone DRM header reader: only trov::exception may leave them. A
// manifest that reads is written and read again: the writer's document
// must read back with the same records and numbers.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "manifest/f4m_manifest.h"
#include "xml/mp4_xml_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using trov::fuzz::guarded;

namespace {

// Manifests are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

trov::f4m::manifest_t read(buckets_t* buckets)
{
  trov::f4m::manifest_t manifest{trov::url_t("http://origin/vod/fuzz.f4m")};
  trov::f4m::read_manifest(manifest, trov::fuzz::context(), buckets);
  return manifest;
}

void check_round_trip(trov::f4m::manifest_t const& manifest)
{
  trov::xml_text_builder_t builder;
  trov::f4m::write_manifest(builder.writer_, manifest);
  trov::f4m::manifest_t again{trov::url_t()};
  try
  {
    again = read(builder.buckets_.get());
  }
  catch(trov::exception const&)
  {
    std::abort();
  }
  if(again.media_.size() != manifest.media_.size() ||
     again.bootstrap_infos_.size() != manifest.bootstrap_infos_.size() ||
     again.drm_additional_headers_.size() !=
       manifest.drm_additional_headers_.size())
    std::abort();
  for(std::size_t i = 0; i != again.media_.size(); ++i)
  {
    trov::f4m::media_t const& a = again.media_[i];
    trov::f4m::media_t const& b = manifest.media_[i];
    if(a.bitrate_ != b.bitrate_ || a.metadata_ != b.metadata_)
      std::abort();
  }
  for(std::size_t i = 0; i != again.bootstrap_infos_.size(); ++i)
    if(again.bootstrap_infos_[i].data_ != manifest.bootstrap_infos_[i].data_)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;

  guarded([&] {
    check_round_trip(read(trov::fuzz::input_buckets(data, size).get()));
  });

  guarded([&] {
    (void)trov::f4m::read_drm_additional_header(
      trov::fuzz::context(), reinterpret_cast<char const*>(data), size);
  });
  return 0;
}
