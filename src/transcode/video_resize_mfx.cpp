#include "transcode/video_resize_mfx.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "transcode/mfx_frame_copy.h"
#include "transcode/mfx_status.h"
#include "transcode/mfx_surface.h"
#include "transcode/video_frame.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace video {

namespace {

char const resize_constructor_where[] = "mfx_resize_filter_t::mfx_resize_filter_t";
char const resize_make_frame_where[] = "mfx_resize_filter_t::make_frame";

// The processor's picture sizes are multiples of 16; the sizes rounded here
// are at most max_frame_dimension, so the 16-bit fields cannot wrap.
mfxU16 resize_align16(uint32_t size)
{
  return static_cast<mfxU16>((size + 15) / 16 * 16);
}

std::string resize_size_text(uint64_t width, uint64_t height)
{
  return std::to_string(width) + "x" + std::to_string(height);
}

// Where the picture lies in one plane of an output frame, in bytes and
// rows: the rest of the plane is black.
struct resize_plane_t
{
  uint64_t above_;
  uint64_t rows_;
  uint64_t left_;
  uint64_t bytes_;
  uint64_t right_;
  uint64_t below_;
};

// Appends one plane of a `width`-byte-wide frame: black rows above, then
// each picture row (black bytes left, the plane's bytes at the same
// position, black bytes right), then black rows below.
void append_resize_plane(std::vector<uint8_t>& data, uint8_t const* plane, uint64_t pitch,
                         uint64_t width, resize_plane_t const& at, uint8_t black)
{
  data.insert(data.end(), at.above_ * width, black);
  for(uint64_t r = 0; r != at.rows_; ++r)
  {
    uint8_t const* row = plane + (at.above_ + r) * pitch + at.left_;
    data.insert(data.end(), at.left_, black);
    data.insert(data.end(), row, row + at.bytes_);
    data.insert(data.end(), at.right_, black);
  }
  data.insert(data.end(), at.below_ * width, black);
}

// The running video processor and its surfaces, made for one input size.
class vpp_t
{
public:
  vpp_t(mfx_session_ptr session, mfx_surface_pool_t in_pool, mfx_surface_pool_t out_pool)
    : session_(std::move(session)), in_pool_(std::move(in_pool)),
      out_pool_(std::move(out_pool))
  {
  }

  // Closes the SDK's processor before its surfaces go; its status is only
  // logged (the wrapper does that).
  ~vpp_t() { session_->vpp_close(); }

  vpp_t(vpp_t const&) = delete;
  vpp_t& operator=(vpp_t const&) = delete;

  mfx_surface_pool_t const& in_pool() const { return in_pool_; }
  mfx_surface_pool_t const& out_pool() const { return out_pool_; }

private:
  mfx_session_ptr session_;
  mfx_surface_pool_t in_pool_;
  mfx_surface_pool_t out_pool_;
};

class mfx_resize_filter_t : public frame_source_t
{
public:
  mfx_resize_filter_t(mfx_session_ptr session, frame_source_ptr input,
                      uint32_t width, uint32_t height, uint32_t crop_x, uint32_t crop_y,
                      uint32_t crop_width, uint32_t crop_height)
    : session_(std::move(session)),
      dst_width_(width), dst_height_(height), crop_x_(crop_x), crop_y_(crop_y),
      crop_width_(crop_width != 0 ? crop_width : width),
      crop_height_(crop_height != 0 ? crop_height : height)
  {
    TROV_ASSERT_WHERE(TROV_500, input != nullptr, resize_constructor_where);
    TROV_ASSERT_WHERE(TROV_500, dst_width_ > 0 && "Output width must be larger than 0",
                      resize_constructor_where);
    TROV_ASSERT_WHERE(TROV_500, dst_height_ > 0 && "Output height must be larger than 0",
                      resize_constructor_where);
    TROV_ASSERT_WHERE(TROV_500, session_ != nullptr, resize_constructor_where);
    check_geometry();
    input_ = std::move(input);
  }

  frame_t operator()() override
  {
    frame_t frame = (*input_)();
    if(frame.empty())
      return frame;
    if(!vpp_ || frame.width_ != src_width_ || frame.height_ != src_height_)
      set_up(frame);
    mfx_frame_surface1_t* in = find_free_surface(vpp_->in_pool());
    mfx_surface_from_frame(*session_, frame, *in);
    mfx_frame_surface1_t* out = find_free_surface(vpp_->out_pool());
    mfxSyncPoint syncp = nullptr;
    mfx_check_status(session_->vpp_run_frame_async(in, out, nullptr, &syncp),
                     "video_resize_mfx: Can't process frame for resizing");
    mfx_check_status(session_->sync_operation(syncp),
                     "video_resize_mfx: Can't synchronize operation");
    return make_frame(out, dst_width_, dst_height_, frame.timescale_, frame.keyframe_);
  }

private:
  // The output size and rectangle come from a filter configuration, which
  // may come from a request: what no frame could be made of is refused
  // here, before any arithmetic on the sizes (a size above 8192 would wrap
  // the processor's 16-bit fields; an odd size never makes a frame; a
  // rectangle outside the output could not be placed).
  void check_geometry() const
  {
    std::string const output = resize_size_text(dst_width_, dst_height_);
    if(dst_width_ > max_frame_dimension || dst_height_ > max_frame_dimension ||
       dst_width_ % 2 != 0 || dst_height_ % 2 != 0)
      throw exception(TROV_400,
        "video_resize_mfx: output size " + output + " is not supported (width and height "
        "must be even and at most " + std::to_string(max_frame_dimension) + ")");
    if(uint64_t(crop_x_) + crop_width_ > dst_width_ ||
       uint64_t(crop_y_) + crop_height_ > dst_height_)
      throw exception(TROV_400,
        "video_resize_mfx: rectangle " + resize_size_text(crop_width_, crop_height_) +
        " at " + std::to_string(crop_x_) + "," + std::to_string(crop_y_) +
        " does not fit the output " + output);
  }

  void set_up(frame_t const& frame)
  {
    vpp_.reset();
    src_width_ = frame.width_;
    src_height_ = frame.height_;
    mp4_process_context_t const* context = session_->get_context();
    if(log_enabled(context, log_level_debug))
      context->log_debug(
        "video_resize_mfx: resize from [" + std::to_string(src_width_) + "," +
        std::to_string(src_height_) + "] to [" + std::to_string(dst_width_) + "," +
        std::to_string(dst_height_) + "], crop [" + std::to_string(crop_width_) + "x" +
        std::to_string(crop_height_) + "], @[" + std::to_string(crop_x_) + "," +
        std::to_string(crop_y_) + "]");

    mfx_video_param_t par = vpp_param();
    mfx_check_status(session_->vpp_query(&par, &par),
                     "video_resize_mfx: Can't validate processing parameters");
    mfxFrameAllocRequest request[2] = {};
    mfx_check_status(session_->vpp_query_io_surf(&par, request),
                     "video_resize_mfx: Can't query I/O surfaces for processing");
    mfx_surface_pool_t in_pool = make_surface_pool(request[0], par.AsyncDepth);
    mfx_surface_pool_t out_pool = make_surface_pool(request[1], par.AsyncDepth);
    // A processor that did not start is not closed: the pools go with this
    // scope and vpp_ stays empty, so the next frame sets up again.
    mfx_check_status(session_->vpp_init(&par), "Can't initialize Media SDK video processor");
    vpp_ = std::make_unique<vpp_t>(session_, std::move(in_pool), std::move(out_pool));
  }

  mfx_video_param_t vpp_param() const
  {
    mfx_video_param_t par;
    par.AsyncDepth = 1;
    par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    for(mfxFrameInfo* info : {&par.vpp.In, &par.vpp.Out})
    {
      info->FourCC = MFX_FOURCC_NV12;
      info->FrameRateExtN = 25;
      info->FrameRateExtD = 1;
      info->AspectRatioW = 1;
      info->AspectRatioH = 1;
      info->PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
      info->ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    }
    par.vpp.In.Width = resize_align16(src_width_);
    par.vpp.In.Height = resize_align16(src_height_);
    par.vpp.In.CropW = static_cast<mfxU16>(src_width_);
    par.vpp.In.CropH = static_cast<mfxU16>(src_height_);
    par.vpp.Out.Width = resize_align16(dst_width_);
    par.vpp.Out.Height = resize_align16(dst_height_);
    // The processor places an even width. An odd one grows by a column on
    // the right, or on the left where the right is the output's edge.
    uint32_t x = crop_x_;
    uint32_t w = crop_width_;
    if(w % 2 != 0)
    {
      if(x + w == dst_width_)
        --x;
      ++w;
    }
    par.vpp.Out.CropX = static_cast<mfxU16>(x);
    par.vpp.Out.CropY = static_cast<mfxU16>(crop_y_);
    par.vpp.Out.CropW = static_cast<mfxU16>(w);
    par.vpp.Out.CropH = static_cast<mfxU16>(crop_height_);
    return par;
  }

  // The output frame: the surface's crop rectangle where the processor put
  // the picture, black everywhere else (whatever the processor left there).
  frame_t make_frame(mfx_frame_surface1_t const* surf, uint32_t width, uint32_t height,
                     uint32_t timescale, bool keyframe) const
  {
    TROV_ASSERT_WHERE(TROV_500, width <= surf->Info.Width, resize_make_frame_where);
    TROV_ASSERT_WHERE(TROV_500, height <= surf->Info.Height, resize_make_frame_where);
    // The rectangle is read through Data, which the runtime could have
    // rewritten: it must still describe the surface's own buffer, and the
    // rectangle must lie inside the output and that buffer.
    check_surface_planes(*surf);
    uint64_t const w = width;
    uint64_t const h = height;
    uint64_t const x0 = surf->Info.CropX;
    uint64_t const y0 = surf->Info.CropY;
    uint64_t const cw = surf->Info.CropW;
    uint64_t const ch = surf->Info.CropH;
    TROV_ASSERT_WHERE(TROV_500, x0 + cw <= w && y0 + ch <= h, resize_make_frame_where);
    TROV_ASSERT_WHERE(TROV_500, w <= surf->pitch() && h <= surf->plane_height(),
                      resize_make_frame_where);
    uint64_t const right = w - x0 - cw;
    uint64_t const bottom = h - y0 - ch;

    std::vector<uint8_t> data;
    data.reserve(nv12_size(w, h));
    resize_plane_t const luma = {y0, ch, x0, cw, right, bottom};
    append_resize_plane(data, surf->Data.Y, surf->Data.Pitch, w, luma, black_luma);
    TROV_ASSERT_WHERE(TROV_500, data.size() == height * width, resize_make_frame_where);

    // Chroma: black rows above (y0 / 2) and below ((bottom + 1) / 2), black
    // pairs left (x0 rounded down to even bytes) and right (rounded up);
    // the picture's chroma fills what lies between, read from the chroma
    // pair holding x0. An odd y0 with an odd height needs one chroma row
    // more than ch / 2, an odd x0 starts one byte before it (from x0 itself
    // U and V would swap).
    resize_plane_t chroma;
    chroma.above_ = y0 / 2;
    chroma.below_ = (bottom + 1) / 2;
    chroma.left_ = x0 / 2 * 2;
    chroma.right_ = (right + 1) / 2 * 2;
    chroma.rows_ = h / 2 - chroma.above_ - chroma.below_;
    chroma.bytes_ = w - chroma.left_ - chroma.right_;
    append_resize_plane(data, surf->Data.UV, surf->Data.Pitch, w, chroma, black_chroma);
    TROV_ASSERT_WHERE(TROV_500, data.size() == width * height * 3 / 2,
                      resize_make_frame_where);
    return frame_t(width, height, surf->Data.TimeStamp, timescale, std::move(data), keyframe);
  }

  mfx_session_ptr session_;
  frame_source_ptr input_;
  uint32_t dst_width_;
  uint32_t dst_height_;
  uint32_t crop_x_;
  uint32_t crop_y_;
  uint32_t crop_width_;
  uint32_t crop_height_;
  uint32_t src_width_ = 0;
  uint32_t src_height_ = 0;
  std::unique_ptr<vpp_t> vpp_;
};

} // namespace

frame_source_ptr create_resize_filter(mfx_session_ptr session, frame_source_ptr input,
                                      uint32_t width, uint32_t height,
                                      uint32_t crop_x, uint32_t crop_y,
                                      uint32_t crop_width, uint32_t crop_height)
{
  return std::make_unique<mfx_resize_filter_t>(std::move(session), std::move(input),
                                               width, height, crop_x, crop_y,
                                               crop_width, crop_height);
}

} // namespace video
} // namespace trov
