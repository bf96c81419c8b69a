#include "transcode/mfx_soft_decode.h"

#include "transcode/mfx_soft_avc_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstring>
#include <map>
#include <memory>

namespace trov {
namespace mfx_soft {

namespace {

struct decode_codec_free_t
{
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct decode_packet_free_t
{
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct decode_picture_free_t
{
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct decode_sws_free_t
{
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};

// Time stamps wait here between the packet that brought them and the
// picture that carries them out; the packet's pts is the key. libavcodec
// holds at most a few pictures back, so an entry older than this many
// packets belongs to data that never made a picture.
constexpr std::size_t max_pending_decode_time_stamps = 64;

// Added to the level of every message of the codec context: from fatal (8)
// to trace (56) they land above every level libavutil prints at, and stay
// below 256, where the bits for colours begin.
constexpr int decode_quiet_log_offset = 190;

} // namespace

struct decoder_t
{
  mfxVideoParam par_{};
  std::unique_ptr<AVCodecContext, decode_codec_free_t> codec_;
  std::unique_ptr<AVPacket, decode_packet_free_t> packet_;
  std::unique_ptr<AVFrame, decode_picture_free_t> picture_;
  std::unique_ptr<SwsContext, decode_sws_free_t> converter_;
  std::map<int64_t, mfxU64> time_stamps_;
  int64_t next_key_ = 0;
  // libavcodec has been told that no more packets come.
  bool draining_ = false;
  mfxU32 frame_order_ = 0;
};

void decoder_deleter_t::operator()(decoder_t* p) const
{
  delete p;
}

namespace {

bool decode_frame_info_acceptable(mfxFrameInfo const& info)
{
  return info.FourCC == MFX_FOURCC_NV12 && info.Width != 0 && info.Height != 0 &&
         info.Width <= max_picture_size && info.Height <= max_picture_size &&
         uint32_t(info.CropX) + info.CropW <= info.Width &&
         uint32_t(info.CropY) + info.CropH <= info.Height;
}

// Checks `in` and writes what the runtime will honour to `out` (the same
// record may be both). Returns MFX_ERR_NONE, the warning for a corrected
// field, or `error` for a field it cannot honour.
mfxStatus check_decode_param(mfxVideoParam const& in, mfxVideoParam& out, mfxStatus error)
{
  if(&in != &out)
    out = in;
  if(in.mfx.CodecId != MFX_CODEC_AVC || in.IOPattern != MFX_IOPATTERN_OUT_SYSTEM_MEMORY ||
     in.Protected != 0 || in.NumExtParam != 0 ||
     !decode_frame_info_acceptable(in.mfx.FrameInfo))
    return error;
  bool corrected = false;
  mfxFrameInfo& info = out.mfx.FrameInfo;
  // The runtime hands out 8-bit 4:2:0 whatever the stream holds, in
  // display order.
  if(info.ChromaFormat != MFX_CHROMAFORMAT_YUV420)
  {
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    corrected = true;
  }
  if((info.BitDepthLuma != 0 && info.BitDepthLuma != 8) ||
     (info.BitDepthChroma != 0 && info.BitDepthChroma != 8) || info.Shift != 0)
  {
    info.BitDepthLuma = 8;
    info.BitDepthChroma = 8;
    info.Shift = 0;
    corrected = true;
  }
  if(out.mfx.DecodedOrder != 0)
  {
    out.mfx.DecodedOrder = 0;
    corrected = true;
  }
  return corrected ? MFX_WRN_INCOMPATIBLE_VIDEO_PARAM : MFX_ERR_NONE;
}

// The bitstream record describes bytes that exist.
mfxStatus check_decode_bitstream(mfxBitstream const& bs)
{
  if(uint64_t(bs.DataOffset) + bs.DataLength > bs.MaxLength)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  if(bs.Data == nullptr && bs.DataLength != 0)
    return MFX_ERR_NULL_PTR;
  return MFX_ERR_NONE;
}

mfxStatus open_avc_codec(decoder_t& d)
{
  AVCodec const* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if(codec == nullptr)
    return MFX_ERR_UNSUPPORTED;
  d.codec_.reset(avcodec_alloc_context3(codec));
  d.packet_.reset(av_packet_alloc());
  d.picture_.reset(av_frame_alloc());
  if(!d.codec_ || !d.packet_ || !d.picture_)
    return MFX_ERR_MEMORY_ALLOC;
  // The runtime starts no thread; the whole coded picture is written out
  // with the crop rectangle beside it, as the SDK's surfaces carry it.
  d.codec_->thread_count = 1;
  d.codec_->apply_cropping = 0;
  // The runtime logs nothing: every message of libavcodec falls below
  // any level it would print at.
  d.codec_->log_level_offset = decode_quiet_log_offset;
  if(avcodec_open2(d.codec_.get(), codec, nullptr) < 0)
    return MFX_ERR_UNSUPPORTED;
  return MFX_ERR_NONE;
}

mfxStatus decode_status_of_av_error(int error)
{
  return error == AVERROR(ENOMEM) ? MFX_ERR_MEMORY_ALLOC : MFX_ERR_UNKNOWN;
}

// The held bytes as one packet, its pts the key of the time stamp they
// came with. The bytes are consumed whether libavcodec takes them or finds
// them undecodable: such an access unit is dropped, as a decoder of damaged
// streams does.
mfxStatus send_access_unit(decoder_t& d, mfxBitstream& bs)
{
  if(bs.DataLength > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return MFX_ERR_UNSUPPORTED;
  AVPacket& packet = *d.packet_;
  av_packet_unref(&packet);
  if(av_new_packet(&packet, static_cast<int>(bs.DataLength)) < 0)
    return MFX_ERR_MEMORY_ALLOC;
  std::memcpy(packet.data, bs.Data + bs.DataOffset, bs.DataLength);
  int64_t const key = d.next_key_++;
  packet.pts = key;
  int const sent = avcodec_send_packet(d.codec_.get(), &packet);
  av_packet_unref(&packet);
  if(sent == AVERROR(EAGAIN))
    return MFX_ERR_MORE_SURFACE;
  if(sent < 0 && sent != AVERROR_INVALIDDATA)
    return decode_status_of_av_error(sent);
  d.time_stamps_[key] = bs.TimeStamp;
  if(d.time_stamps_.size() > max_pending_decode_time_stamps)
    d.time_stamps_.erase(d.time_stamps_.begin());
  bs.DataOffset += bs.DataLength;
  bs.DataLength = 0;
  return MFX_ERR_NONE;
}

// The time stamp that came in with the picture's packet.
mfxU64 take_decode_time_stamp(decoder_t& d, int64_t key)
{
  auto it = d.time_stamps_.find(key);
  if(it == d.time_stamps_.end())
    return static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN);
  mfxU64 const time_stamp = it->second;
  d.time_stamps_.erase(it);
  return time_stamp;
}

// Planar 4:2:0 (and its full-range twin) interleaves by hand: exactly the
// bytes a conversion to NV12 gives.
void decode_copy_yuv420p(AVFrame const& picture, mfxFrameData& data, uint32_t pitch)
{
  uint32_t const width = static_cast<uint32_t>(picture.width);
  uint32_t const height = static_cast<uint32_t>(picture.height);
  for(uint32_t r = 0; r != height; ++r)
    std::memcpy(data.Y + std::size_t(r) * pitch,
                picture.data[0] + std::ptrdiff_t(r) * picture.linesize[0], width);
  uint32_t const chroma_width = (width + 1) / 2;
  for(uint32_t r = 0; r != (height + 1) / 2; ++r)
  {
    uint8_t const* u = picture.data[1] + std::ptrdiff_t(r) * picture.linesize[1];
    uint8_t const* v = picture.data[2] + std::ptrdiff_t(r) * picture.linesize[2];
    uint8_t* uv = data.UV + std::size_t(r) * pitch;
    for(uint32_t x = 0; x != chroma_width; ++x)
    {
      uv[2 * x] = u[x];
      uv[2 * x + 1] = v[x];
    }
  }
}

// Any other format (4:2:2, 4:4:4, monochrome, more than 8 bits) goes
// through libswscale, with the filter ffmpeg's own format conversion uses.
// Only the crop rectangle is converted (to the surface's origin): chroma
// filtered across the crop edge would differ from the picture's own.
mfxStatus decode_convert_to_nv12(decoder_t& d, AVFrame& picture, mfxFrameData& data,
                          uint32_t pitch)
{
  if(av_frame_apply_cropping(&picture, AV_FRAME_CROP_UNALIGNED) < 0)
    return MFX_ERR_UNSUPPORTED;
  d.converter_.reset(sws_getCachedContext(
    d.converter_.release(), picture.width, picture.height,
    static_cast<AVPixelFormat>(picture.format), picture.width, picture.height,
    AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if(!d.converter_)
    return MFX_ERR_UNSUPPORTED;
  uint8_t* const planes[4] = {data.Y, data.UV, nullptr, nullptr};
  int const strides[4] = {static_cast<int>(pitch), static_cast<int>(pitch), 0, 0};
  sws_scale(d.converter_.get(), picture.data, picture.linesize, 0, picture.height,
            planes, strides);
  return MFX_ERR_NONE;
}

// The caller's surface holds a picture of Info.Width x Info.Height at the
// pitch; a picture that does not fit is refused before a byte is written.
bool decoded_picture_fits(AVFrame const& picture, mfxFrameSurface1 const& surface,
                          uint32_t pitch)
{
  uint64_t const width = static_cast<uint64_t>(picture.width);
  uint64_t const height = static_cast<uint64_t>(picture.height);
  // Chroma rows hold whole U, V pairs: an odd width writes one byte more.
  uint64_t const chroma_row = (width + 1) / 2 * 2;
  return picture.width > 0 && picture.height > 0 && width <= surface.Info.Width &&
         chroma_row <= pitch && height <= surface.Info.Height &&
         (height + 1) / 2 <= surface.Info.Height / 2u;
}

// The picture libavcodec handed out, written to the work surface with its
// crop rectangle and time stamp.
mfxStatus decode_output_picture(decoder_t& d, AVFrame& picture, mfxFrameSurface1& work)
{
  uint32_t const pitch = (uint32_t(work.Data.PitchHigh) << 16) | work.Data.PitchLow;
  if(!decoded_picture_fits(picture, work, pitch))
    return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
  auto const format = static_cast<AVPixelFormat>(picture.format);
  if(format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P)
    decode_copy_yuv420p(picture, work.Data, pitch);
  else if(mfxStatus const converted = decode_convert_to_nv12(d, picture, work.Data, pitch);
          converted != MFX_ERR_NONE)
    return converted;
  mfxFrameInfo& info = work.Info;
  info.CropX = static_cast<mfxU16>(picture.crop_left);
  info.CropY = static_cast<mfxU16>(picture.crop_top);
  info.CropW = static_cast<mfxU16>(uint64_t(picture.width) - picture.crop_left -
                                   picture.crop_right);
  info.CropH = static_cast<mfxU16>(uint64_t(picture.height) - picture.crop_top -
                                   picture.crop_bottom);
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  work.Data.TimeStamp = take_decode_time_stamp(d, picture.pts);
  work.Data.DataFlag = work.Data.TimeStamp == static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN)
                         ? mfxU16(0)
                         : mfxU16(MFX_FRAMEDATA_ORIGINAL_TIMESTAMP);
  work.Data.Corrupted = (picture.flags & AV_FRAME_FLAG_CORRUPT) != 0
                          ? mfxU16(MFX_CORRUPTION_MAJOR)
                          : mfxU16(0);
  work.Data.FrameOrder = d.frame_order_++;
  work.Data.Locked = 0;
  return MFX_ERR_NONE;
}

// The next picture libavcodec has ready, if any: MFX_ERR_NONE with the
// surface filled, MFX_ERR_MORE_DATA when it needs more input (or, draining,
// has nothing left).
mfxStatus decode_receive_picture(decoder_t& d, mfxFrameSurface1& work)
{
  AVFrame& picture = *d.picture_;
  int const received = avcodec_receive_frame(d.codec_.get(), &picture);
  if(received == AVERROR(EAGAIN) || received == AVERROR_EOF)
    return MFX_ERR_MORE_DATA;
  if(received == AVERROR_INVALIDDATA)
    return MFX_ERR_MORE_DATA;
  if(received < 0)
    return decode_status_of_av_error(received);
  mfxStatus const status = decode_output_picture(d, picture, work);
  av_frame_unref(&picture);
  return status;
}

mfxStatus check_decode_work_surface(decoder_t const& d, mfxFrameSurface1 const& work)
{
  if(work.Data.Y == nullptr || work.Data.UV == nullptr)
    return MFX_ERR_NULL_PTR;
  if(work.Info.FourCC != MFX_FOURCC_NV12)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  mfxFrameInfo const& wanted = d.par_.mfx.FrameInfo;
  if(work.Info.Width < wanted.Width || work.Info.Height < wanted.Height)
    return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
  if(work.Data.Locked != 0)
    return MFX_ERR_MORE_SURFACE;
  return MFX_ERR_NONE;
}

// Draining: libavcodec is told once that the stream has ended and then
// hands out what it holds. A bitstream after a drain starts afresh.
mfxStatus feed_avc_decoder(decoder_t& d, mfxBitstream* bs)
{
  if(bs == nullptr)
  {
    if(!d.draining_)
    {
      d.draining_ = true;
      int const sent = avcodec_send_packet(d.codec_.get(), nullptr);
      if(sent < 0 && sent != AVERROR_EOF)
        return decode_status_of_av_error(sent);
    }
    return MFX_ERR_NONE;
  }
  if(d.draining_)
  {
    avcodec_flush_buffers(d.codec_.get());
    d.time_stamps_.clear();
    d.draining_ = false;
  }
  if(bs->DataLength == 0)
    return MFX_ERR_NONE;
  return send_access_unit(d, *bs);
}

// The fields a caller may set: the codec, the picture and the memory
// pattern.
void mark_decode_configurable(mfxVideoParam& out)
{
  mfxVideoParam ones{};
  ones.AsyncDepth = 1;
  ones.IOPattern = 1;
  ones.mfx.CodecId = 1;
  mfxFrameInfo& info = ones.mfx.FrameInfo;
  info.FourCC = info.ChromaFormat = 1;
  info.Width = info.Height = info.CropX = info.CropY = info.CropW = info.CropH = 1;
  info.FrameRateExtN = info.FrameRateExtD = 1;
  info.AspectRatioW = info.AspectRatioH = info.PicStruct = 1;
  out = ones;
}

} // namespace

mfxStatus decode_header(session_t&, mfxBitstream* bs, mfxVideoParam* par)
{
  if(bs == nullptr || par == nullptr)
    return MFX_ERR_NULL_PTR;
  if(mfxStatus const status = check_decode_bitstream(*bs); status != MFX_ERR_NONE)
    return status;
  if(par->mfx.CodecId != MFX_CODEC_AVC)
    return MFX_ERR_UNSUPPORTED;
  if(bs->DataLength == 0)
    return MFX_ERR_MORE_DATA;
  uint8_t const* first = bs->Data + bs->DataOffset;
  return read_avc_header(first, first + bs->DataLength, *par);
}

mfxStatus decode_query(session_t&, mfxVideoParam* in, mfxVideoParam* out)
{
  if(in == nullptr || out == nullptr)
    return answer_without_input(out, mark_decode_configurable);
  return check_decode_param(*in, *out, MFX_ERR_UNSUPPORTED);
}

mfxStatus decode_query_io_surf(session_t&, mfxVideoParam* par,
                               mfxFrameAllocRequest* request)
{
  if(par == nullptr || request == nullptr)
    return MFX_ERR_NULL_PTR;
  mfxVideoParam checked;
  mfxStatus const status = check_decode_param(*par, checked, MFX_ERR_INVALID_VIDEO_PARAM);
  if(status < MFX_ERR_NONE)
    return status;
  // Pictures are copied out as they are decoded, so one work surface is
  // all the runtime ever needs; libavcodec keeps its references itself.
  *request = mfxFrameAllocRequest{};
  request->Info = checked.mfx.FrameInfo;
  request->Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_DECODE |
                  MFX_MEMTYPE_EXTERNAL_FRAME;
  request->NumFrameMin = 1;
  request->NumFrameSuggested = 1;
  return status;
}

mfxStatus decode_init(session_t& s, mfxVideoParam* par)
{
  if(mfxStatus const checked = check_init(par, s.decoder_); checked != MFX_ERR_NONE)
    return checked;
  auto d = std::unique_ptr<decoder_t, decoder_deleter_t>(new decoder_t());
  mfxStatus const status = check_decode_param(*par, d->par_, MFX_ERR_INVALID_VIDEO_PARAM);
  if(status < MFX_ERR_NONE)
    return status;
  if(mfxStatus const opened = open_avc_codec(*d); opened != MFX_ERR_NONE)
    return opened;
  s.decoder_ = std::move(d);
  return status;
}

mfxStatus decode_close(session_t& s)
{
  return close_component(s.decoder_);
}

mfxStatus decode_frame_async(session_t& s, mfxBitstream* bs, mfxFrameSurface1* work,
                             mfxFrameSurface1** out, mfxSyncPoint* syncp)
{
  if(!s.decoder_)
    return MFX_ERR_NOT_INITIALIZED;
  if(work == nullptr || out == nullptr || syncp == nullptr)
    return MFX_ERR_NULL_PTR;
  *out = nullptr;
  *syncp = nullptr;
  if(bs != nullptr)
  {
    if(mfxStatus const status = check_decode_bitstream(*bs); status != MFX_ERR_NONE)
      return status;
  }
  decoder_t& d = *s.decoder_;
  if(mfxStatus const status = check_decode_work_surface(d, *work); status != MFX_ERR_NONE)
    return status;
  mfxStatus const fed = feed_avc_decoder(d, bs);
  if(fed == MFX_ERR_MORE_SURFACE)
  {
    // libavcodec wants a picture taken before it takes the bytes: hand it
    // out and leave the bytes for the next call.
  }
  else if(fed != MFX_ERR_NONE)
    return fed;
  mfxStatus const received = decode_receive_picture(d, *work);
  if(received != MFX_ERR_NONE)
    return received;
  *out = work;
  *syncp = done_sync_point();
  return MFX_ERR_NONE;
}

} // namespace mfx_soft
} // namespace trov
