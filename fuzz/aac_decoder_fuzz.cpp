// Feeds an arbitrary AudioSpecificConfig and arbitrary access units through
// the AAC decoder stage and the project's AAC library behind it
// (libquillon_aac.so beside this program, over libavcodec). Only
// trov::exception may leave; every buffer has the channel count asked for
// and the stage ends: it never hands out more than an access unit's worth
// of frames (HE-AAC: 2048) per access unit.
//
// Layout: byte 0 picks the channel count asked for (1 + byte % 8) and, in
// its top bit, an edit list starting at 1024; byte 1 is the length of the
// configuration that follows; the rest is access units, each behind a
// 1-byte size (the last one takes whatever is left).
#include "fuzz_context.h"
#include "fuzz_samples.h"
#include "fuzz_util.h"

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/aac_library_api.h"
#include "transcode/audio_decoder_aac.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <dlfcn.h>

using namespace trov;
using trov::fuzz::guarded;

namespace {

using unit_bytes_t = std::vector<uint8_t>;

std::vector<unit_bytes_t> split_access_units(uint8_t const* data, std::size_t size)
{
  std::vector<unit_bytes_t> units;
  std::size_t pos = 0;
  while(pos < size)
  {
    std::size_t const n = std::min<std::size_t>(data[pos], size - pos - 1);
    units.emplace_back(data + pos + 1, data + pos + 1 + n);
    pos += 1 + n;
  }
  return units;
}

unique_sample_source_ptr make_aac_source(std::vector<unit_bytes_t> const& units,
                                         std::vector<uint8_t> config, bool primed)
{
  trak_t trak(0, fourcc::soun);
  trak.mdia_.mdhd_.timescale_ = 48000;
  if(primed)
  {
    edit_t edit;
    edit.media_time_ = 1024;
    trak.edts_.edits_.push_back(edit);
  }
  auto entry = std::make_shared<audio_sample_entry_t>(fourcc::mp4a);
  entry->codec_config_ = std::move(config);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  return trov::fuzz::samples_source(std::move(trak), units, 1024);
}

} // namespace

// The library's coverage counters must stay mapped while the fuzzer reads
// them: one load that is never undone keeps every later load of the stage
// on the same mapping.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  if(dlopen(aac_library_path().c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr)
    __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 2)
    return 0;
  uint32_t const channels = 1 + data[0] % 8;
  bool const primed = (data[0] & 0x80) != 0;
  std::size_t const config_size = std::min<std::size_t>(data[1], size - 2);
  std::vector<uint8_t> config(data + 2, data + 2 + config_size);
  std::vector<unit_bytes_t> const units =
    split_access_units(data + 2 + config_size, size - 2 - config_size);

  guarded([&] {
    auto session = std::make_shared<audio::session_impl_t>(&trov::fuzz::debug_context());
    audio::unique_filter_ptr decoder =
      audio::create_aac_decoder(std::move(session), make_aac_source(units, config, primed), channels);
    std::size_t frames = 0;
    for(;;)
    {
      audio::buffer_t const buffer = decoder->next();
      if(buffer.num_channels_ != channels)
        __builtin_trap();
      if(buffer.num_samples_ == 0)
        break;
      frames += buffer.num_samples_;
      if(frames > units.size() * 2048)
        __builtin_trap();
    }
  });
  return 0;
}
