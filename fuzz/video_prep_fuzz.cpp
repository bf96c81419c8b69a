// Feeds arbitrary samples to the video-track preparation: AVC or HEVC
// samples of a one-entry track walked unit by unit, SEI units parsed and
// coded again, parameter sets parsed into the entry, the NAL description
// built at debug level. Only trov::exception may leave it, and the output
// must never hold more bytes than the input plus what SEI coding can add.
//
// The first byte sets the track:
//   bit 0: AVC (avc1/avc3 by bit 1) or HEVC (hvc1/hev1 by bit 1);
//   bit 2: output code swapped (avc3/avc1, hev1/hvc1) by the options;
//   bit 3: sync samples only;
//   bits 4-5: NAL length 1, 2, 4 or 4.
// The second byte splits the rest into two samples.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "io/bucket_writer.h"
#include "io/process_context_life.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/video_prep.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 2)
    return 0;
  uint8_t const mode = data[0];
  bool const avc = (mode & 1) == 0;
  bool const second = (mode & 2) != 0;
  uint32_t const code = avc ? (second ? make_fourcc("avc3") : make_fourcc("avc1"))
                            : (second ? make_fourcc("hev1") : make_fourcc("hvc1"));
  uint32_t const swapped = avc ? (second ? make_fourcc("avc1") : make_fourcc("avc3"))
                               : (second ? make_fourcc("hvc1") : make_fourcc("hev1"));
  static uint8_t const lengths[] = {1, 2, 4, 4};
  uint8_t const length = lengths[(mode >> 4) & 3];

  auto entry = std::make_shared<video_sample_entry_t>(code);
  if(avc)
  {
    entry->avcC_ = std::make_unique<avc::avcC_t>();
    entry->avcC_->nal_unit_length_ = length;
  }
  else
  {
    entry->hvcC_ = std::make_unique<hvc::hvcC_t>();
    entry->hvcC_->length_size_minus_one_ = static_cast<uint8_t>(length - 1);
  }

  uint8_t const* const first = data + 2;
  std::size_t const rest = size - 2;
  std::size_t const split = data[1] * rest / 256;

  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  unique_buckets_ptr bytes = buckets_create();
  std::vector<sample_t> samples;
  {
    bucket_writer writer(bytes.get(), 0);
    for(std::size_t const n : {split, rest - split})
    {
      sample_t s;
      s.sample_description_index_ = 1;
      s.pos_ = writer.written();
      s.size_ = static_cast<uint32_t>(n);
      s.flags_ = samples.empty() ? 0 : sample_non_sync_flag;
      writer.write_bytes(first + s.pos_, first + s.pos_ + n);
      samples.push_back(s);
    }
  }

  mp4_writer_options_t options{};
  options.video_fourcc_ = (mode & 4) != 0 ? swapped : 0;
  options.sync_samples_only_ = (mode & 8) != 0;

  guarded([&] {
    sample_table_t out = preprocess_video_samples(
      trov::fuzz::debug_context(),
      sample_table_t(std::move(trak),
                     fragment_samples_t::fragment_samples_t_from_samples(
                       0, std::move(samples), std::move(bytes), buckets_create())),
      options);
    // SEI coding may add emulation-prevention bytes, a few per unit.
    if(buckets_size(out.fragment_samples_.data_.get()) > 2 * rest + 64)
      __builtin_trap();
    uint64_t end = 0;
    for(sample_t const& s : out.fragment_samples_)
    {
      if(s.pos_ != end)
        __builtin_trap();
      end += s.size_;
    }
    if(end != buckets_size(out.fragment_samples_.data_.get()))
      __builtin_trap();
  });
  return 0;
}
