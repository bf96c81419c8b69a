#include "transcode/mfx_soft_jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// After <cstdio>: libjpeg's header names FILE.
#include <jerror.h>
#include <jpeglib.h>

namespace trov {
namespace mfx_soft {

namespace {

// 4:2:0: an MCU is 16 x 16 luma samples and 8 x 8 samples of each chroma
// component; libjpeg takes raw planes one MCU row at a time.
constexpr unsigned jpeg_mcu_size = 16;
constexpr unsigned jpeg_chroma_mcu_size = jpeg_mcu_size / 2;

// libjpeg reports errors through its error manager and expects it not to
// return; we jump back to the call that started the picture. The C
// library's frames are unwound by longjmp, never by an exception.
struct jpeg_soft_failure_t
{
  jpeg_error_mgr mgr_; // first: libjpeg sees only this part
  std::jmp_buf jump_;
  mfxStatus status_;
};

[[noreturn]] void jpeg_soft_fail(j_common_ptr cinfo, mfxStatus status)
{
  auto* failure = reinterpret_cast<jpeg_soft_failure_t*>(cinfo->err);
  failure->status_ = status;
  std::longjmp(failure->jump_, 1);
}

void jpeg_soft_error_exit(j_common_ptr cinfo)
{
  jpeg_soft_fail(cinfo, cinfo->err->msg_code == JERR_OUT_OF_MEMORY
                          ? MFX_ERR_MEMORY_ALLOC : MFX_ERR_UNKNOWN);
}

// The runtime writes nothing to stderr: libjpeg's warnings are dropped.
void jpeg_soft_output_message(j_common_ptr)
{
}

// The destination is the caller's buffer and never grows. libjpeg asks for
// a new buffer as soon as one is full, before it knows whether another
// byte follows, so the first request is answered with a small spill area:
// a picture that fits exactly leaves it empty. A start with no room at all
// begins in the spill area (libjpeg counts the free bytes down before it
// looks at them).
struct jpeg_soft_destination_t
{
  jpeg_destination_mgr mgr_; // first: libjpeg sees only this part
  uint8_t* out_;
  uint64_t room_;
  bool spilled_;
  JOCTET spill_[16];
};

jpeg_soft_destination_t& jpeg_soft_destination_of(j_compress_ptr cinfo)
{
  return *reinterpret_cast<jpeg_soft_destination_t*>(cinfo->dest);
}

void jpeg_soft_spill(jpeg_soft_destination_t& destination)
{
  destination.spilled_ = true;
  destination.mgr_.next_output_byte = destination.spill_;
  destination.mgr_.free_in_buffer = sizeof destination.spill_;
}

void jpeg_soft_init_destination(j_compress_ptr cinfo)
{
  jpeg_soft_destination_t& destination = jpeg_soft_destination_of(cinfo);
  if(destination.room_ == 0)
  {
    jpeg_soft_spill(destination);
    return;
  }
  destination.mgr_.next_output_byte = destination.out_;
  destination.mgr_.free_in_buffer = destination.room_;
}

boolean jpeg_soft_buffer_full(j_compress_ptr cinfo)
{
  jpeg_soft_destination_t& destination = jpeg_soft_destination_of(cinfo);
  if(destination.spilled_)
    jpeg_soft_fail(reinterpret_cast<j_common_ptr>(cinfo), MFX_ERR_NOT_ENOUGH_BUFFER);
  jpeg_soft_spill(destination);
  return TRUE;
}

void jpeg_soft_term_destination(j_compress_ptr)
{
}

// The bytes of the finished picture; none when part of it had to go to
// the spill area.
bool jpeg_soft_picture_fits(jpeg_soft_destination_t const& destination,
                            uint64_t* written)
{
  if(!destination.spilled_)
  {
    *written = destination.room_ - destination.mgr_.free_in_buffer;
    return true;
  }
  *written = destination.room_;
  return destination.mgr_.free_in_buffer == sizeof destination.spill_;
}

// One MCU row of the picture as libjpeg takes raw data: 16 luma rows and 8
// rows of each chroma component, padded to whole MCUs by repeating the
// last column and the last row (cheaper to code than any constant).
struct jpeg_soft_rows_t
{
  explicit jpeg_soft_rows_t(uint32_t width)
    : luma_width_((width + jpeg_mcu_size - 1) / jpeg_mcu_size * jpeg_mcu_size),
      chroma_width_(luma_width_ / 2),
      y_(std::size_t{luma_width_} * jpeg_mcu_size),
      cb_(std::size_t{chroma_width_} * jpeg_chroma_mcu_size),
      cr_(cb_.size())
  {
    for(unsigned i = 0; i != jpeg_mcu_size; ++i)
      y_rows_[i] = y_.data() + std::size_t{i} * luma_width_;
    for(unsigned i = 0; i != jpeg_chroma_mcu_size; ++i)
    {
      cb_rows_[i] = cb_.data() + std::size_t{i} * chroma_width_;
      cr_rows_[i] = cr_.data() + std::size_t{i} * chroma_width_;
    }
    planes_[0] = y_rows_;
    planes_[1] = cb_rows_;
    planes_[2] = cr_rows_;
  }

  uint32_t luma_width_;
  uint32_t chroma_width_;
  std::vector<JSAMPLE> y_;
  std::vector<JSAMPLE> cb_;
  std::vector<JSAMPLE> cr_;
  JSAMPROW y_rows_[jpeg_mcu_size];
  JSAMPROW cb_rows_[jpeg_chroma_mcu_size];
  JSAMPROW cr_rows_[jpeg_chroma_mcu_size];
  JSAMPARRAY planes_[3];
};

// Fills the rows of the MCU row that starts at luma row `top`.
void jpeg_soft_fill_rows(jpeg_nv12_picture_t const& picture, uint32_t top,
                         jpeg_soft_rows_t& rows)
{
  uint32_t const width = picture.width_;
  for(unsigned i = 0; i != jpeg_mcu_size; ++i)
  {
    uint64_t const src = std::min<uint64_t>(uint64_t{top} + i, picture.height_ - 1);
    JSAMPROW row = rows.y_rows_[i];
    std::memcpy(row, picture.y_ + src * picture.pitch_, width);
    std::fill(row + width, row + rows.luma_width_, row[width - 1]);
  }
  uint32_t const chroma_width = (width + 1) / 2;
  uint32_t const chroma_height = (picture.height_ + 1) / 2;
  for(unsigned i = 0; i != jpeg_chroma_mcu_size; ++i)
  {
    uint64_t const src = std::min<uint64_t>(uint64_t{top / 2} + i, chroma_height - 1);
    uint8_t const* pairs = picture.uv_ + src * picture.pitch_;
    JSAMPROW cb = rows.cb_rows_[i];
    JSAMPROW cr = rows.cr_rows_[i];
    for(uint32_t x = 0; x != chroma_width; ++x)
    {
      cb[x] = pairs[2 * x];
      cr[x] = pairs[2 * x + 1];
    }
    std::fill(cb + chroma_width, cb + rows.chroma_width_, cb[chroma_width - 1]);
    std::fill(cr + chroma_width, cr + rows.chroma_width_, cr[chroma_width - 1]);
  }
}

void jpeg_soft_set_parameters(jpeg_compress_struct& cinfo,
                              jpeg_nv12_picture_t const& picture, int quality,
                              unsigned restart_interval)
{
  cinfo.image_width = picture.width_;
  cinfo.image_height = picture.height_;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  cinfo.raw_data_in = TRUE;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for(int c = 1; c != 3; ++c)
  {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.restart_interval = restart_interval;
  cinfo.dct_method = JDCT_ISLOW;
}

void jpeg_soft_write_rows(jpeg_compress_struct& cinfo,
                          jpeg_nv12_picture_t const& picture, jpeg_soft_rows_t& rows)
{
  for(uint32_t top = 0; top < picture.height_; top += jpeg_mcu_size)
  {
    jpeg_soft_fill_rows(picture, top, rows);
    jpeg_write_raw_data(&cinfo, rows.planes_, jpeg_mcu_size);
  }
}

// Everything between setjmp and a possible longjmp is C data or lives in
// the caller's frame, so the jump skips no destructor.
mfxStatus jpeg_soft_compress(jpeg_nv12_picture_t const& picture, int quality,
                             unsigned restart_interval, jpeg_soft_rows_t& rows,
                             uint8_t* out, uint64_t room, uint64_t* written)
{
  jpeg_compress_struct cinfo{};
  jpeg_soft_failure_t failure{};
  jpeg_soft_destination_t destination{};
  cinfo.err = jpeg_std_error(&failure.mgr_);
  failure.mgr_.error_exit = jpeg_soft_error_exit;
  failure.mgr_.output_message = jpeg_soft_output_message;
  destination.out_ = out;
  destination.room_ = room;
  destination.mgr_.init_destination = jpeg_soft_init_destination;
  destination.mgr_.empty_output_buffer = jpeg_soft_buffer_full;
  destination.mgr_.term_destination = jpeg_soft_term_destination;
  if(setjmp(failure.jump_) != 0)
  {
    jpeg_destroy_compress(&cinfo);
    return failure.status_;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &destination.mgr_;
  jpeg_soft_set_parameters(cinfo, picture, quality, restart_interval);
  jpeg_start_compress(&cinfo, TRUE);
  jpeg_soft_write_rows(cinfo, picture, rows);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return jpeg_soft_picture_fits(destination, written) ? MFX_ERR_NONE
                                                      : MFX_ERR_NOT_ENOUGH_BUFFER;
}

} // namespace

mfxStatus write_baseline_jpeg(jpeg_nv12_picture_t const& picture, int quality,
                              unsigned restart_interval, uint8_t* out,
                              uint64_t room, uint64_t* written)
{
  if(picture.width_ == 0 || picture.height_ == 0 ||
     picture.width_ > JPEG_MAX_DIMENSION || picture.height_ > JPEG_MAX_DIMENSION)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  try
  {
    jpeg_soft_rows_t rows(picture.width_);
    return jpeg_soft_compress(picture, quality, restart_interval, rows, out,
                              room, written);
  }
  catch(std::bad_alloc const&)
  {
    return MFX_ERR_MEMORY_ALLOC;
  }
}

} // namespace mfx_soft
} // namespace trov
