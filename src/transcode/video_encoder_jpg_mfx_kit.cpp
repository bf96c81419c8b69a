#include "transcode/video_encoder_jpg_mfx_kit.h"

#include "core/mp4_exception.h"
#include "mp4/cache/track_index_cache.h"

#include <atomic>
#include <limits>
#include <string>

namespace trov {
namespace video {

namespace {

char const kit_kind[] = "\x01jpeg-encoder-kit\n";

// Kits kept per picture size: as many encoders of one size at once in a
// process find one each; more make their own and drop it.
constexpr unsigned kept_kits_per_size = 4;

// Headers, tables and markers besides the coded picture.
constexpr uint64_t jpeg_header_room = 4096;

} // namespace

// Mutable behind the cache's const records: in_use_ makes it one taker's
// alone, and only that taker touches the surface and the bitstream.
class jpeg_encoder_kit_t : public cached_record_t
{
public:
  jpeg_encoder_kit_t(mfxFrameAllocRequest const& request, uint16_t extra, uint32_t width,
                     uint32_t height)
    : surfaces_(make_surface_pool(request, extra)),
      bitstream_(jpeg_usual_capacity(width, height))
  {
  }

  std::size_t memory_size() const override
  {
    std::size_t bytes = sizeof(*this) + bitstream_.capacity();
    for(auto const& surface : surfaces_)
      bytes += std::size_t(surface->pitch()) * surface->plane_height() * 3 / 2;
    return bytes;
  }

  bool try_take() const { return !in_use_.exchange(true, std::memory_order_acquire); }
  void give_back() const { in_use_.store(false, std::memory_order_release); }

  mfx_surface_pool_t const surfaces_;
  mutable mfx_bitstream_t bitstream_;

private:
  mutable std::atomic<bool> in_use_{false};
};

uint32_t jpeg_usual_capacity(uint32_t width, uint32_t height)
{
  // A 4:2:0 picture coded at any sensible quality is smaller than its raw
  // planes.
  uint64_t const capacity = uint64_t{width} * height * 3 / 2 + jpeg_header_room;
  TROV_ASSERT(capacity <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(capacity);
}

uint32_t jpeg_worst_capacity(uint32_t width, uint32_t height)
{
  // W and H are at most 8192, so it stays below 4 GiB.
  uint64_t const capacity = (uint64_t{width} * height + 32) * 32;
  TROV_ASSERT(capacity <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(capacity);
}

taken_jpeg_kit_t::taken_jpeg_kit_t(mfxFrameAllocRequest const& request, uint16_t extra,
                                   uint32_t width, uint32_t height)
{
  track_index_cache_t& cache = track_index_cache_t::instance();
  // The surface's own size and pitch follow from the frame's, and the
  // frame is always copied to its top left corner: one size, one kit.
  std::string const size = std::to_string(width) + 'x' + std::to_string(height) + '\n' +
                           std::to_string(request.NumFrameSuggested + extra) + '\n';
  for(unsigned slot = 0; slot != kept_kits_per_size; ++slot)
  {
    std::string const key = kit_kind + size + std::to_string(slot);
    auto kept = std::dynamic_pointer_cast<jpeg_encoder_kit_t const>(cache.find_record(key));
    if(kept != nullptr)
    {
      if(kept->try_take())
      {
        kit_ = std::move(kept);
        key_ = key;
        return;
      }
      continue;
    }
    auto made = std::make_shared<jpeg_encoder_kit_t const>(request, extra, width, height);
    made->try_take();
    cache.keep_record(key, made);
    kit_ = std::move(made);
    key_ = key;
    return;
  }
  auto made = std::make_shared<jpeg_encoder_kit_t const>(request, extra, width, height);
  made->try_take();
  kit_ = std::move(made);
}

taken_jpeg_kit_t::~taken_jpeg_kit_t()
{
  if(spoilt_ && !key_.empty())
  {
    // Whoever takes this slot next makes a kit of its own. If the slot
    // already holds another's kit (this one was dropped for room and the
    // slot filled again), that one goes too: harmless, its taker keeps it.
    track_index_cache_t::instance().replace_record(key_, nullptr);
    return;
  }
  kit_->give_back();
}

mfx_surface_pool_t const& taken_jpeg_kit_t::surfaces() const
{
  return kit_->surfaces_;
}

mfx_bitstream_t& taken_jpeg_kit_t::empty_bitstream() const
{
  mfx_bitstream_t& bitstream = kit_->bitstream_;
  bitstream.DataOffset = 0;
  bitstream.DataLength = 0;
  bitstream.DataFlag = 0;
  return bitstream;
}

} // namespace video
} // namespace trov
