// Feeds arbitrary bytes to the transport-stream multiplexer where it reads
// outside data: timed-metadata event messages (whole ID3 tags whose frames
// are copied) and stored H.264 and HEVC samples (length-prefixed NAL
// units). Only trov::exception may leave it, and what it writes must be
// whole 188-byte packets.
//
// The first byte picks the input (modulo 4):
//   0: the rest is the message data of an ID3 event;
//   1: the rest is the message data of an event of another scheme;
//   2: the rest is one sample of an 'avc1' track (4-byte lengths);
//   3: the rest is one sample of an 'hvc1' track (4-byte lengths).
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_read.h"
#include "hls/mpegts_mux.h"
#include "manifest/ism.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using trov::fuzz::guarded;

namespace {

void check_output(buckets_t* buckets)
{
  if(buckets_size(buckets) % 188 != 0)
    __builtin_trap();
  buckets_clear(buckets);
}

void fuzz_event(uint8_t const* data, std::size_t size, bool id3)
{
  mp4_process_context_t& context = trov::fuzz::context();
  trov::ism_t const ism(trov::url_t("http://origin.example/fuzz.ism"));
  trov::mux_ts_t mux(context, ism);
  mux.have_timed_metadata_ = true;
  trov::emsg_t event;
  event.scheme_id_uri = id3 ? "http://www.id3.org/" : "urn:example:fuzz";
  event.timescale_ = 1000;
  event.presentation_time_ = 10000;
  event.message_data_.assign(data, data + size);
  mux.events_.push_back(event);
  guarded([&] { mux.write(); });
  check_output(context.buckets_);
}

void fuzz_sample(uint8_t const* data, std::size_t size, char const (&fourcc)[5])
{
  mp4_process_context_t& context = trov::fuzz::context();
  trov::trak_t trak(0, trov::make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = 90000;
  trak.mdia_.minf_.stbl_.stsd_.insert(
    trov::make_fourcc("vide"), std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc(fourcc)));
  trov::sample_t sample;
  sample.dts_ = 0;
  sample.duration_ = 3600;
  sample.sample_description_index_ = 1;
  sample.size_ = static_cast<uint32_t>(size);
  trov::unique_buckets_ptr bytes = trov::fuzz::input_buckets(data, size);
  trov::fragment_samples_t samples(0, {sample}, std::move(bytes), trov::buckets_create());
  auto table = std::make_shared<trov::sample_table_t>(trak, std::move(samples));
  trov::ism_t const ism(trov::url_t("http://origin.example/fuzz.ism"));
  guarded([&] { trov::mux_ts(context, ism, {table}, trov::url_t(), 0, nullptr, false); });
  check_output(context.buckets_);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > 1 << 20)
    return 0;
  switch(data[0] % 4)
  {
  case 0: fuzz_event(data + 1, size - 1, true); break;
  case 1: fuzz_event(data + 1, size - 1, false); break;
  case 2: fuzz_sample(data + 1, size - 1, "avc1"); break;
  default: fuzz_sample(data + 1, size - 1, "hvc1"); break;
  }
  return 0;
}
