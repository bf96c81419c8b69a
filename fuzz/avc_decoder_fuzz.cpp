// Feeds arbitrary bytes as the samples of an AVC track through the video
// decoder stage and the software media runtime behind it (libavcodec), as a
// stored or pushed track would. Only trov::exception may leave; every frame
// handed out holds exactly its NV12 bytes, and the stage ends: it never
// hands out more frames than the input could hold pictures.
//
// The first byte sets the track:
//   bit 0: avc3 (parameter sets stay in the samples) or avc1 (the SPS and
//          PPS units of every sample move into the entry's avcC, so that
//          the decoder looks them up through the IDR slices);
//   bits 1-2: NAL length 1, 2, 4 or 4.
// The rest is samples, each behind a 2-byte big-endian size (the last one
// takes whatever is left).
#include "fuzz_context.h"
#include "fuzz_samples.h"
#include "fuzz_util.h"

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/mfx_session.h"
#include "transcode/video_decoder_avc_mfx.h"
#include "transcode/video_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

using sample_bytes_t = std::vector<uint8_t>;

std::vector<sample_bytes_t> split_samples(uint8_t const* data, std::size_t size)
{
  std::vector<sample_bytes_t> samples;
  std::size_t pos = 0;
  while(pos < size)
  {
    std::size_t n = size - pos;
    if(n >= 2)
    {
      n = std::min<std::size_t>(std::size_t(data[pos]) << 8 | data[pos + 1], n - 2);
      pos += 2;
    }
    samples.emplace_back(data + pos, data + pos + n);
    pos += n;
  }
  return samples;
}

// Moves the SPS and PPS units out of one sample into the record; a sample
// whose units do not parse is left as it is.
void move_parameter_sets(sample_bytes_t& sample, avc::avcC_t& record)
{
  guarded([&] {
    sample_bytes_t kept;
    avc::avcC_t sets = record;
    nal_iterator_t it(sample.data(), sample.data() + sample.size(), record.nal_unit_length_);
    while(!it.at_end())
    {
      uint32_t const n = it.read_nal_size();
      avc::nal_t const nal(it.nal_data(), n);
      if(nal.type() == avc::NAL_SPS)
      {
        rbsp_bitstream_t is = nal.rbsp_reader();
        avc::insert_or_replace_sps(sets.sps_, avc::read_sps(is));
      }
      else if(nal.type() == avc::NAL_PPS)
      {
        rbsp_bitstream_t is = nal.rbsp_reader();
        avc::insert_or_replace_pps(sets.pps_, avc::read_pps(is, sets.sps_));
      }
      else
        kept.insert(kept.end(), it.pos_, it.nal_data() + n);
      it.advance(n);
    }
    record = std::move(sets);
    sample = std::move(kept);
  });
}

unique_sample_source_ptr make_source(std::vector<sample_bytes_t> const& samples,
                                     std::shared_ptr<video_sample_entry_t> entry)
{
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = 25;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  return trov::fuzz::samples_source(std::move(trak), samples, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  bool const avc3 = (data[0] & 1) != 0;
  static uint8_t const lengths[] = {1, 2, 4, 4};
  uint8_t const length = lengths[(data[0] >> 1) & 3];
  std::vector<sample_bytes_t> samples = split_samples(data + 1, size - 1);

  auto entry = std::make_shared<video_sample_entry_t>(avc3 ? fourcc::avc3 : fourcc::avc1);
  entry->avcC_ = std::make_unique<avc::avcC_t>();
  entry->avcC_->nal_unit_length_ = length;
  if(!avc3)
  {
    for(sample_bytes_t& sample : samples)
      move_parameter_sets(sample, *entry->avcC_);
  }

  // Every picture needs a slice of a few bytes at least.
  std::size_t const most_frames = size + 16;
  guarded([&] {
    auto session = std::make_shared<mfx_session_impl_t>(&trov::fuzz::debug_context(), 1);
    video::frame_source_ptr decoder =
      video::create_mfx_avc1_decoder(std::move(session), make_source(samples, entry));
    for(std::size_t n = 0;; ++n)
    {
      video::frame_t const frame = (*decoder)();
      if(frame.empty())
        break;
      if(n == most_frames || frame.data_.size() != video::nv12_size(frame.width_, frame.height_))
        __builtin_trap();
    }
  });
  return 0;
}
