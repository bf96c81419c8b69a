// The HEVC stream builder.

#include "codec/hvc_config.h"
#include "core/mp4_exception.h"
#include "input/mpegts_stream_kinds.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <memory>
#include <utility>
#include <vector>

namespace trov {
namespace mpegts {

namespace {

// Access units arrive with 4-byte NAL lengths (as the loader rewrote them).
// Parameter sets leave the samples: those of the first unit that has them
// make the hvcC. Delimiters are dropped; IRAP pictures are sync samples.
class hevc_stream_t : public mp4_stream_t
{
public:
  hevc_stream_t(sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(fourcc::vide, make_fourcc("hvc1"), sample, std::move(callback))
  {
  }

  void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                 uint32_t size) override
  {
    require_dts(dts, "hevc_stream_t::on_sample");
    TROV_ASSERT_WHERE(TROV_415, !buckets_empty(buckets), "hevc_stream_t::on_sample");
    sample_t sample = new_sample(dts, cto);
    uint64_t unit_size = 0;
    uint8_t const* const first = flatten_unit(buckets, unit_size);
    std::vector<std::vector<uint8_t>> parameter_sets;
    for_each_length_prefixed_nal(first, first + unit_size,
                                 [&](uint8_t const* nal, uint8_t const* end) {
      TROV_ASSERT_WHERE(TROV_415, end - nal >= 2, "HEVC NAL unit shorter than its header");
      uint8_t const type = hvc::nal_unit_type(nal[0]);
      if(type == hvc::NAL_VPS || type == hvc::NAL_SPS || type == hvc::NAL_PPS)
      {
        parameter_sets.emplace_back(nal, end);
        return;
      }
      if(type == hvc::NAL_AUD)
        return;
      if(hvc::is_vcl(type))
        sample.flags_ = hvc::is_irap(type) ? sync_video_flags : non_sync_video_flags;
      mdat_writer_.write_bytes(nal - 4, end);
    });
    sample.size_ = static_cast<uint32_t>(mdat_writer_.written() - sample.pos_);
    buckets_clear(buckets);
    if(!parameter_sets.empty())
      configure(parameter_sets);
    add_sample(sample, position, size);
  }

private:
  // The first parameter sets make the hvcC, the aspect ratio and the
  // track's display size.
  void configure(std::vector<std::vector<uint8_t>> const& parameter_sets)
  {
    video_sample_entry_t& entry = static_cast<video_sample_entry_t&>(*sample_entry_);
    if(entry.hvcC_)
      return;
    auto hvcC = std::make_unique<hvc::hvcC_t>(hvc::make_hvcC(parameter_sets));
    uint32_t width = 0;
    uint32_t height = 0;
    hvc::get_width_height(*hvcC, width, height);
    entry.pixel_aspect_ratio_ = hvc::get_sar(*hvcC);
    entry.hvcC_ = std::move(hvcC);
    set_picture_size(width, height);
  }
};

} // namespace

std::shared_ptr<mp4_stream_t> create_hevc_stream(sample_t const& sample,
                                                 mp4_sample_callback_t callback)
{
  return std::make_shared<hevc_stream_t>(sample, std::move(callback));
}

} // namespace mpegts
} // namespace trov
