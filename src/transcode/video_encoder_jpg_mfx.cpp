#include "transcode/video_encoder_jpg_mfx.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "mp4/model/mp4_track_ops.h"
#include "transcode/checked_input.h"
#include "transcode/mfx_bitstream.h"
#include "transcode/mfx_frame_copy.h"
#include "transcode/mfx_status.h"
#include "transcode/mfx_surface.h"
#include "transcode/video_encoder_jpg_mfx_kit.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace trov {
namespace video {

namespace {

// Flags of every picture: an I picture that others may depend on, a sync
// sample, degradation priority 0x40.
constexpr uint32_t jpeg_sample_flags = 0x02400040;
// Smallest heap block that receives encoded pictures.
constexpr uint64_t jpeg_min_block_size = 65536;

mfx_session_ptr checked_jpeg_session(mfx_session_ptr session)
{
  TROV_ASSERT(session);
  return session;
}

// The encoder's picture is the frame's size in a surface rounded up to
// whole 16 x 16 blocks; 30/1 and 1:1 because neither reaches a JPEG.
mfx_video_param_t make_jpeg_param(frame_t const& frame, uint32_t quality)
{
  // Bounded before the 16-bit rounding below.
  check_frame_size(frame.width_, frame.height_);
  mfx_video_param_t par;
  par.AsyncDepth = 1;
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  par.mfx.CodecId = MFX_CODEC_JPEG;
  par.mfx.CodecProfile = MFX_PROFILE_JPEG_BASELINE;
  par.mfx.Interleaved = 1;
  par.mfx.Quality = static_cast<mfxU16>(quality & 0xFFFF);
  mfxFrameInfo& info = par.mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  info.Width = static_cast<mfxU16>((frame.width_ + 15) & 0xFFF0);
  info.Height = static_cast<mfxU16>((frame.height_ + 15) & 0xFFF0);
  info.CropX = 0;
  info.CropY = 0;
  info.CropW = static_cast<mfxU16>(frame.width_);
  info.CropH = static_cast<mfxU16>(frame.height_);
  info.FrameRateExtN = 30;
  info.FrameRateExtD = 1;
  info.AspectRatioW = 1;
  info.AspectRatioH = 1;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  return par;
}

// The encoder started for one frame size, with the kit it encodes into;
// closed before the kit goes back.
class started_jpeg_encoder_t
{
public:
  started_jpeg_encoder_t(mfx_session_ptr session, frame_t const& frame, uint32_t quality);
  ~started_jpeg_encoder_t() { session_->encode_close(); }

  started_jpeg_encoder_t(started_jpeg_encoder_t const&) = delete;
  started_jpeg_encoder_t& operator=(started_jpeg_encoder_t const&) = delete;

  bool fits(frame_t const& frame) const
  {
    return frame.width_ == width_ && frame.height_ == height_;
  }

  // The picture of `frame`, in the kit's bitstream or, for the rare
  // picture larger than its raw planes, in one with room for any.
  mfx_bitstream_t const& encode(frame_t const& frame);

private:
  mfxStatus encode_into(mfx_frame_surface1_t& surface, mfx_bitstream_t& bs);

  mfx_session_ptr session_;
  uint32_t width_;
  uint32_t height_;
  std::unique_ptr<taken_jpeg_kit_t> kit_;
  std::unique_ptr<mfx_bitstream_t> large_;
};

started_jpeg_encoder_t::started_jpeg_encoder_t(mfx_session_ptr session, frame_t const& frame,
                                               uint32_t quality)
  : session_(std::move(session)), width_(frame.width_), height_(frame.height_)
{
  mfx_video_param_t par = make_jpeg_param(frame, quality);
  // Query may adjust the parameters; they are used as adjusted.
  mfx_check_error(session_->encode_query(&par, &par),
                  "mfx_jpeg_encoder: Can't validate encoding parameters");
  mfxFrameAllocRequest request{};
  mfx_check_error(session_->encode_query_io_surf(&par, &request),
                  "mfx_jpeg_encoder: Can't query I/O surfaces for encoding");
  // AsyncDepth surfaces beyond what the runtime asks for: one per picture
  // that may be in flight.
  kit_ = std::make_unique<taken_jpeg_kit_t>(request, par.AsyncDepth, width_, height_);
  mfx_check_error(session_->encode_init(&par), "Can't initialize Media SDK video encoder");
  mfx_video_param_t actual;
  mfxStatus const got_param = session_->encode_get_video_param(&actual);
  mfxVideoParam const& wanted = par;
  mfxVideoParam const& got = actual;
  if(got_param != MFX_ERR_NONE || std::memcmp(&wanted, &got, sizeof(mfxVideoParam)) != 0)
  {
    // The destructor does not run for a constructor that throws.
    session_->encode_close();
    mfx_check_status(got_param, "mfx_jpeg_encoder: Can't get actual encoding parameters");
    throw exception(TROV_500,
      "mfx_jpeg_encoder: Actual encoding parameters don't match input parameters");
  }
}

mfxStatus started_jpeg_encoder_t::encode_into(mfx_frame_surface1_t& surface,
                                              mfx_bitstream_t& bs)
{
  mfxSyncPoint syncp = nullptr;
  mfxStatus const status = session_->encode_frame_async(nullptr, &surface, &bs, &syncp);
  if(status != MFX_ERR_NONE)
    return status;
  mfx_check_status(session_->sync_operation(syncp),
                   "mfx_jpeg_encoder: Can't synchronize operation");
  return MFX_ERR_NONE;
}

mfx_bitstream_t const& started_jpeg_encoder_t::encode(frame_t const& frame)
{
  mfx_frame_surface1_t* surface = find_free_surface(kit_->surfaces());
  try
  {
    mfx_surface_from_frame(*session_, frame, *surface);
    mfx_bitstream_t* bs = &kit_->empty_bitstream();
    mfxStatus status = encode_into(*surface, *bs);
    if(status == MFX_ERR_NOT_ENOUGH_BUFFER)
    {
      if(!large_)
        large_ = std::make_unique<mfx_bitstream_t>(jpeg_worst_capacity(width_, height_));
      large_->DataOffset = 0;
      large_->DataLength = 0;
      bs = large_.get();
      status = encode_into(*surface, *bs);
    }
    mfx_check_status(status, "mfx_jpeg_encoder: Can't encode frame");
    return *bs;
  }
  catch(...)
  {
    kit_->spoil();
    throw;
  }
}

class mfx_jpeg_encoder_t : public sample_source_t
{
public:
  mfx_jpeg_encoder_t(mfx_session_ptr session, frame_source_ptr input,
                     uint32_t width, uint32_t height,
                     std::pair<uint32_t, uint32_t> sar, uint32_t quality);

  trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override
  {
    return base_media_decode_time_;
  }
  optional_full_sample_t next_sample() override;

private:
  // The picture of the current frame, lasting until `next_pts`.
  full_sample_t encode_current(uint64_t next_pts);
  full_sample_t make_sample(uint64_t current_pts, uint64_t next_pts,
                            uint8_t const* first, uint8_t const* last);

  mfx_session_ptr session_;
  frame_source_ptr input_;
  trak_t trak_;
  uint32_t quality_;
  uint64_t sample_count_;
  frame_t current_frame_;
  uint64_t base_media_decode_time_;
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
  // Started for the first picture and kept while the frames keep its size.
  std::unique_ptr<started_jpeg_encoder_t> encoder_;
};

mfx_jpeg_encoder_t::mfx_jpeg_encoder_t(mfx_session_ptr session,
                                       frame_source_ptr input,
                                       uint32_t width, uint32_t height,
                                       std::pair<uint32_t, uint32_t> sar,
                                       uint32_t quality)
  : session_(checked_jpeg_session(std::move(session))),
    input_(checked_input(std::move(input))),
    trak_(create_jpeg_trak(width, height, frac32_t(sar.first, sar.second))),
    quality_(quality),
    sample_count_(0),
    current_frame_((*input_)()),
    base_media_decode_time_(current_frame_.pts_),
    buckets_(buckets_create()),
    writer_(buckets_.get(), jpeg_min_block_size)
{
  trak_.mdia_.mdhd_.timescale_ = current_frame_.timescale_;
  mp4_process_context_t const* context = session_->get_context();
  if(log_enabled(context, log_level_info))
    context->log_info("video_encoder_jpg_mfx: width=" + std::to_string(width) +
                      " height=" + std::to_string(height) +
                      " sar=" + std::to_string(sar.first) + "/" +
                      std::to_string(sar.second) +
                      " quality=" + std::to_string(quality));
}

optional_full_sample_t mfx_jpeg_encoder_t::next_sample()
{
  if(current_frame_.empty())
  {
    mp4_process_context_t const* context = session_->get_context();
    if(log_enabled(context, log_level_info))
      context->log_info("video_encoder_jpg_mfx: encoded " +
                        std::to_string(sample_count_) + " samples");
    // The kit goes back for the next encoder as soon as this one is done.
    encoder_.reset();
    return {};
  }
  ++sample_count_;
  frame_t next = (*input_)();

  try
  {
    full_sample_t sample = encode_current(next.pts_);
    current_frame_ = std::move(next);
    return sample;
  }
  catch(...)
  {
    // A failed picture ends the chain: its encoder is closed on the way out.
    encoder_.reset();
    throw;
  }
}

full_sample_t mfx_jpeg_encoder_t::encode_current(uint64_t next_pts)
{
  if(encoder_ && !encoder_->fits(current_frame_))
    encoder_.reset();
  if(!encoder_)
    encoder_ = std::make_unique<started_jpeg_encoder_t>(session_, current_frame_, quality_);
  mfx_bitstream_t const& picture = encoder_->encode(current_frame_);

  auto bs = [&picture]() -> mfx_bitstream_t const* { return &picture; };
  // The picture belongs to the frame just submitted and starts the buffer.
  TROV_ASSERT(bs()->DecodeTimeStamp >= 0);
  TROV_ASSERT(current_frame_.pts_ == static_cast<uint64_t>(bs()->DecodeTimeStamp));
  TROV_ASSERT(bs()->DataOffset == 0);
  TROV_ASSERT(bs()->DataLength > 0);
  uint8_t const* first = bs()->Data + bs()->DataOffset;
  return make_sample(current_frame_.pts_, next_pts, first, first + bs()->DataLength);
}

full_sample_t mfx_jpeg_encoder_t::make_sample(uint64_t current_pts,
                                              uint64_t next_pts,
                                              uint8_t const* first,
                                              uint8_t const* last)
{
  TROV_ASSERT(next_pts > current_pts);
  uint64_t const duration = next_pts - current_pts;
  TROV_ASSERT(duration <= std::numeric_limits<uint32_t>::max());
  writer_.reset();
  writer_.write_bytes(first, last);
  unique_buckets_ptr data =
    buckets_split(buckets_.get(), static_cast<uint64_t>(last - first));
  return full_sample_t(static_cast<uint32_t>(duration), 0, 1, jpeg_sample_flags,
                       {}, std::move(data), buckets_create());
}

} // namespace

unique_sample_source_ptr create_mfx_jpeg_encoder(mfx_session_ptr session,
                                                 frame_source_ptr input,
                                                 uint32_t width, uint32_t height,
                                                 std::pair<uint32_t, uint32_t> sar,
                                                 uint32_t quality)
{
  return std::make_unique<mfx_jpeg_encoder_t>(std::move(session), std::move(input),
                                              width, height, sar, quality);
}

} // namespace video
} // namespace trov
