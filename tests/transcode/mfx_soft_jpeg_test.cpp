// The software runtime's JPEG encoder through the SDK's call table: the
// pictures libjpeg reads back, the parameter checks, the bitstream rules.

#include "transcode/mfx_api.h"
#include "transcode/mfx_soft_runtime.h"
#include "transcode/mfx_soft_session.h"
#include "transcode/mfx_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using trov::mfx_api_t;

// An NV12 surface with its own buffer: Width x Height samples, rows `pitch`
// bytes apart, a smooth pattern with detail so that quality shows.
struct test_surface_t
{
  // The chroma rows are rounded up for an odd height: 317 x 179 with a pitch of 320 has 179 + 90
  // rows, 86080 bytes. The pitch must cover the width rounded up to even, because the last Cb/Cr
  // pair takes two bytes even when it stands for one column.
  test_surface_t(mfxU16 width, mfxU16 height, mfxU16 pitch)
    : buffer_(std::size_t{pitch} * (height + (height + 1) / 2))
  {
    surface_ = mfxFrameSurface1{};
    mfxFrameInfo& info = surface_.Info;
    info.FourCC = MFX_FOURCC_NV12;
    info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    info.Width = width;
    info.Height = height;
    info.CropW = width;
    info.CropH = height;
    surface_.Data.Pitch = pitch;
    surface_.Data.Y = buffer_.data();
    surface_.Data.UV = buffer_.data() + std::size_t{pitch} * height;
    // The sum lies between 16 and 16 + 199 + 12 = 227, so the cast loses nothing. At x = 10, y = 5
    // it is 16 + 40 + 12 = 68. The last term puts an edge at every seventh column.
    for(std::size_t y = 0; y != height; ++y)
      for(std::size_t x = 0; x != width; ++x)
        luma(x, y) = static_cast<uint8_t>(16 + (x * 3 + y * 2) % 200 + (x / 7 % 2) * 12);
    for(std::size_t y = 0; y != (height + 1u) / 2; ++y)
      for(std::size_t x = 0; x != (width + 1u) / 2; ++x)
      {
        // Cb changes along x and Cr along y, within 64 to 190 and 65 to 192, so swapped components
        // or swapped axes would spoil the comparison.
        cb(x, y) = static_cast<uint8_t>(64 + (x * 2) % 128);
        cr(x, y) = static_cast<uint8_t>(192 - (y * 3) % 128);
      }
  }

  // The three accessors take coordinates from the surface's corner, not the crop's. Cb and Cr
  // count in chroma samples, half the luma position, and share one row of pairs: with a pitch of
  // 384, cb(3, 2) is byte 774 of the chroma plane and cr(3, 2) byte 775.
  uint8_t& luma(std::size_t x, std::size_t y) { return surface_.Data.Y[y * surface_.Data.Pitch + x]; }
  uint8_t& cb(std::size_t x, std::size_t y) { return surface_.Data.UV[y * surface_.Data.Pitch + 2 * x]; }
  uint8_t& cr(std::size_t x, std::size_t y) { return surface_.Data.UV[y * surface_.Data.Pitch + 2 * x + 1]; }

  std::vector<uint8_t> buffer_;
  mfxFrameSurface1 surface_;
};

// What libjpeg's decoder reads from a picture: the header and the planes
// at full size (chroma repeated, not interpolated).
struct decoded_jpeg_t
{
  // Set as the very last step of a decode, so true means that the whole picture was read.
  // Otherwise error_ holds libjpeg's message and the other fields may be partly filled.
  bool ok_ = false;
  std::string error_;
  unsigned width_ = 0;
  unsigned height_ = 0;
  int components_ = 0;
  J_COLOR_SPACE color_space_ = JCS_UNKNOWN;
  int samp_[3][2] = {};
  unsigned restart_interval_ = 0;
  bool progressive_ = false;
  // First entry of quantisation table 0, the step for the luma DC coefficient. It shows which
  // quality the encoder really applied.
  int luma_dc_quant_ = 0;
  // Y, Cb and Cr bytes in turn for each pixel, rows without padding.
  std::vector<uint8_t> ycc_;
};

// mgr_ has to stay the first member: libjpeg gives the handler a pointer to it, which is cast back
// to the whole struct to reach jump_.
struct test_jpeg_error_t
{
  jpeg_error_mgr mgr_;
  std::jmp_buf jump_;
};

// The default handler of libjpeg ends the process, and a replacement must not return to the
// library. The jump goes back to the setjmp in test_jpeg_decode and turns a bad picture into a
// failed test.
void test_jpeg_error_exit(j_common_ptr cinfo)
{
  std::longjmp(reinterpret_cast<test_jpeg_error_t*>(cinfo->err)->jump_, 1);
}

// The result is filled through a reference owned by decode_jpeg. longjmp leaves this function's
// frame without running destructors and makes changed locals unreliable, so no object that owns
// memory is declared here.
void test_jpeg_decode(uint8_t const* bytes, std::size_t size, decoded_jpeg_t& out)
{
  // Zeroed so that the destroy call in the error branch finds no memory manager to release if the
  // failure comes before one was created.
  jpeg_decompress_struct cinfo{};
  test_jpeg_error_t error{};
  cinfo.err = jpeg_std_error(&error.mgr_);
  error.mgr_.error_exit = test_jpeg_error_exit;
  // Must come before the first libjpeg call that can fail, because the handler jumps to whatever
  // jump_ holds.
  if(setjmp(error.jump_) != 0)
  {
    char text[JMSG_LENGTH_MAX];
    error.mgr_.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
    out.error_ = text;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  out.width_ = cinfo.image_width;
  out.height_ = cinfo.image_height;
  out.components_ = cinfo.num_components;
  out.color_space_ = cinfo.jpeg_color_space;
  // Stops at three components or at the picture's own count, so a greyscale picture fills one row
  // and leaves the others 0.
  for(int c = 0; c != 3 && c != cinfo.num_components; ++c)
  {
    out.samp_[c][0] = cinfo.comp_info[c].h_samp_factor;
    out.samp_[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  out.restart_interval_ = cinfo.restart_interval;
  out.progressive_ = cinfo.progressive_mode;
  out.luma_dc_quant_ = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[0] : 0;
  // Both settings must stand between the header, which sets their defaults, and the start, which
  // reads them. YCbCr output skips the conversion to RGB, so the samples can be compared directly
  // with what the encoder was given.
  cinfo.out_color_space = JCS_YCbCr;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  // The output size is settled by jpeg_start_decompress, so the buffer cannot be sized earlier.
  out.ycc_.resize(std::size_t{cinfo.output_width} * cinfo.output_height * 3);
  while(cinfo.output_scanline < cinfo.output_height)
  {
    // libjpeg advances output_scanline with each row read, so the target address follows from it
    // and no counter of our own is needed.
    JSAMPROW row = out.ycc_.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok_ = true;
}

decoded_jpeg_t decode_jpeg(uint8_t const* bytes, std::size_t size)
{
  decoded_jpeg_t out;
  test_jpeg_decode(bytes, size, out);
  return out;
}

double psnr(double sum_squares, std::size_t count)
{
  double const mse = sum_squares / double(count);
  // Identical samples would divide by zero and get 99 dB instead. The other way round, 38 dB
  // stands for a mean squared error of about 10.3 and 35 dB for about 20.6.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// PSNR of the decoded luma and of each chroma component against the crop
// rectangle of the surface.
struct picture_psnr_t { double y_, cb_, cr_; };

// Runs over the decoded size and adds the crop origin on the surface side, so a picture taken from
// the wrong place scores badly. The decoded size must not exceed the crop. The source is not const
// because its accessors return writable references.
picture_psnr_t compare(decoded_jpeg_t const& decoded, test_surface_t& source)
{
  mfxFrameInfo const& info = source.surface_.Info;
  double sy = 0, scb = 0, scr = 0;
  for(std::size_t y = 0; y != decoded.height_; ++y)
    for(std::size_t x = 0; x != decoded.width_; ++x)
    {
      uint8_t const* p = &decoded.ycc_[(y * decoded.width_ + x) * 3];
      double const dy = p[0] - source.luma(info.CropX + x, info.CropY + y);
      sy += dy * dy;
      // The decoder repeats each chroma sample over a 2 x 2 block. Reading the top left pixel of
      // each block counts every sample once, and halving the position works out because the crop
      // origin is even.
      if(x % 2 == 0 && y % 2 == 0)
      {
        double const dcb = p[1] - source.cb((info.CropX + x) / 2, (info.CropY + y) / 2);
        double const dcr = p[2] - source.cr((info.CropX + x) / 2, (info.CropY + y) / 2);
        scb += dcb * dcb;
        scr += dcr * dcr;
      }
    }
  std::size_t const n = std::size_t{decoded.width_} * decoded.height_;
  // Rounded up like the loop above: for 317 x 179 the even positions number 159 x 90 = 14310.
  std::size_t const nc = std::size_t{(decoded.width_ + 1) / 2} * ((decoded.height_ + 1) / 2);
  return { psnr(sy, n), psnr(scb, nc), psnr(scr, nc) };
}

// Parameters as the JPEG encoder stage sets them.
mfxVideoParam jpeg_param(mfxU16 width, mfxU16 height, mfxU16 quality)
{
  mfxVideoParam par{};
  par.AsyncDepth = 1;
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  par.mfx.CodecId = MFX_CODEC_JPEG;
  par.mfx.CodecProfile = MFX_PROFILE_JPEG_BASELINE;
  par.mfx.Interleaved = 1;
  par.mfx.Quality = quality;
  mfxFrameInfo& info = par.mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  // Rounds up to a multiple of 16: 318 + 15 = 333, masked to 320, and 180 becomes 192, while 8192
  // stays as it is. The crop keeps the true picture size.
  info.Width = static_cast<mfxU16>((width + 15) & 0xFFF0);
  info.Height = static_cast<mfxU16>((height + 15) & 0xFFF0);
  info.CropW = width;
  info.CropH = height;
  info.FrameRateExtN = 30;
  info.FrameRateExtD = 1;
  info.AspectRatioW = 1;
  info.AspectRatioH = 1;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  return par;
}

// A software session opened through the table.
class mfx_soft_jpeg : public trov_test::mfx_soft_session_test_t
{
protected:

  // par is a copy that is gone when this returns. A later GetVideoParam can therefore succeed only
  // from what the encoder kept for itself.
  mfxStatus init(mfxVideoParam par)
  {
    return api_.MFXVideoENCODE_Init(session_, &par);
  }

  // Encodes without a control record. On success the sync point must be the session's shared
  // done_sync_point() and must be accepted by SyncOperation; on failure the status alone is handed
  // back.
  mfxStatus encode(test_surface_t& surface, mfxBitstream& bs)
  {
    mfxSyncPoint syncp = nullptr;
    mfxStatus status = api_.MFXVideoENCODE_EncodeFrameAsync(session_, nullptr,
                                                            &surface.surface_, &bs, &syncp);
    if(status == MFX_ERR_NONE)
    {
      EXPECT_EQ(syncp, trov::mfx_soft::done_sync_point());
      EXPECT_EQ(api_.MFXVideoCORE_SyncOperation(session_, syncp, 1000), MFX_ERR_NONE);
    }
    return status;
  }

};

// max_length is given apart from the buffer's size, so a test can declare less room than it owns
// and look at the bytes beyond it. The time stamps start as unknown, which shows later whether a
// call wrote them. The buffer must outlive the record and not be resized.
mfxBitstream bitstream_over(std::vector<uint8_t>& buffer, mfxU32 max_length)
{
  mfxBitstream bs{};
  bs.Data = buffer.data();
  bs.MaxLength = max_length;
  bs.TimeStamp = static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN);
  bs.DecodeTimeStamp = MFX_TIMESTAMP_UNKNOWN;
  return bs;
}

TEST_F(mfx_soft_jpeg, encodes_the_crop_rectangle_behind_the_held_bytes)
{
  // A 318 x 180 picture at (2, 4) inside a 336 x 192 surface with a wider
  // pitch: only the crop rectangle is coded.
  test_surface_t surface(336, 192, 384);
  surface.surface_.Info.CropX = 2;
  surface.surface_.Info.CropY = 4;
  surface.surface_.Info.CropW = 318;
  surface.surface_.Info.CropH = 180;
  surface.surface_.Data.TimeStamp = 90000 * 7;
  ASSERT_EQ(init(jpeg_param(318, 180, 92)), MFX_ERR_NONE);

  std::vector<uint8_t> buffer(1 << 20, 0xA5);
  mfxBitstream bs = bitstream_over(buffer, 1 << 20);
  // Bytes 10 to 14 count as held from earlier output, so the new picture has to start at 10 + 5 =
  // 15 and the offset has to stay.
  bs.DataOffset = 10;
  bs.DataLength = 5;
  ASSERT_EQ(encode(surface, bs), MFX_ERR_NONE);

  EXPECT_EQ(bs.DataOffset, 10u);
  // An ASSERT, because the size taken below is DataLength - 5 and would wrap for a shorter length.
  ASSERT_GT(bs.DataLength, 5u + 600);
  EXPECT_EQ(bs.TimeStamp, 630000u);
  EXPECT_EQ(bs.DecodeTimeStamp, 630000);
  EXPECT_EQ(bs.FrameType & MFX_FRAMETYPE_I, MFX_FRAMETYPE_I);
  for(std::size_t i = 0; i != 15; ++i)
    EXPECT_EQ(buffer[i], 0xA5) << "held byte " << i;
  // The byte straight behind the picture still has the fill value, so DataLength covers everything
  // that was written.
  EXPECT_EQ(buffer[bs.DataOffset + bs.DataLength], 0xA5);

  uint8_t const* picture = buffer.data() + 15;
  std::size_t const size = bs.DataLength - 5;
  // FF D8 opens a JPEG picture and FF D9 closes it. Finding both at the ends shows that the length
  // has neither cut the picture short nor added to it.
  EXPECT_EQ(picture[0], 0xFF);
  EXPECT_EQ(picture[1], 0xD8);
  EXPECT_EQ(picture[size - 2], 0xFF);
  EXPECT_EQ(picture[size - 1], 0xD9);
  decoded_jpeg_t decoded = decode_jpeg(picture, size);
  ASSERT_TRUE(decoded.ok_) << decoded.error_;
  EXPECT_EQ(decoded.width_, 318u);
  EXPECT_EQ(decoded.height_, 180u);
  EXPECT_EQ(decoded.components_, 3);
  EXPECT_EQ(decoded.color_space_, JCS_YCbCr);
  EXPECT_FALSE(decoded.progressive_);
  // Luma sampled 2 x 2 against 1 x 1 for both chroma components is how a JPEG header states 4:2:0.
  int const samp[3][2] = { { 2, 2 }, { 1, 1 }, { 1, 1 } };
  for(int c = 0; c != 3; ++c)
  {
    EXPECT_EQ(decoded.samp_[c][0], samp[c][0]) << c;
    EXPECT_EQ(decoded.samp_[c][1], samp[c][1]) << c;
  }
  picture_psnr_t const quality = compare(decoded, surface);
  EXPECT_GT(quality.y_, 38.0);
  EXPECT_GT(quality.cb_, 38.0);
  EXPECT_GT(quality.cr_, 38.0);
}

TEST_F(mfx_soft_jpeg, odd_and_extreme_sizes_keep_their_size)
{
  struct row_t { mfxU16 width, height, pitch; };
  // 8192 is tried once in each direction because it is the largest size allowed. The 1 x 1 picture
  // has a pitch of 2, since even a single column needs a full chroma pair.
  row_t const rows[] = {
    { 317, 179, 320 }, // odd: the last chroma pair covers one column
    { 1, 1, 2 },
    { 8192, 16, 8192 },
    { 16, 8192, 16 },
  };
  for(row_t const& row : rows)
  {
    test_surface_t surface(row.width, row.height, row.pitch);
    // jpeg_param rounds the frame up to 16, so the encoder is told 16 x 16 for the 1 x 1 surface.
    // The surface has to contain its crop rectangle, not the rounded frame.
    ASSERT_EQ(init(jpeg_param(row.width, row.height, 85)), MFX_ERR_NONE);
    std::vector<uint8_t> buffer(4 << 20);
    mfxBitstream bs = bitstream_over(buffer, 4 << 20);
    ASSERT_EQ(encode(surface, bs), MFX_ERR_NONE) << row.width << "x" << row.height;
    decoded_jpeg_t decoded = decode_jpeg(buffer.data(), bs.DataLength);
    ASSERT_TRUE(decoded.ok_) << decoded.error_;
    EXPECT_EQ(decoded.width_, row.width);
    EXPECT_EQ(decoded.height_, row.height);
    EXPECT_GT(compare(decoded, surface).y_, 35.0) << row.width << "x" << row.height;
    // Each row starts the encoder for a new size, and an Init without this Close would be refused.
    EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);
  }
}

TEST_F(mfx_soft_jpeg, quality_and_restart_interval_reach_the_picture)
{
  // The IJG scale of the standard luminance table, whose DC entry is 16:
  // 50 keeps it, 100 makes every entry 1, 10 multiplies by five.
  struct row_t { mfxU16 quality; int dc; };
  // Quality 1 asks for fifty times the standard entry, 16 x 50 = 800, which is capped at 255
  // because baseline tables hold 8-bit entries.
  row_t const rows[] = { { 50, 16 }, { 100, 1 }, { 10, 80 }, { 1, 255 } };
  std::size_t previous_size = 0;
  for(row_t const& row : rows)
  {
    test_surface_t surface(64, 48, 64);
    mfxVideoParam par = jpeg_param(64, 48, row.quality);
    // Counted in MCUs, which are 16 x 16 samples here. A 64 x 48 picture has 4 x 3 = 12 of them,
    // enough for the interval to take effect inside the picture.
    par.mfx.RestartInterval = 2;
    ASSERT_EQ(init(par), MFX_ERR_NONE);
    std::vector<uint8_t> buffer(1 << 16);
    mfxBitstream bs = bitstream_over(buffer, 1 << 16);
    ASSERT_EQ(encode(surface, bs), MFX_ERR_NONE);
    decoded_jpeg_t decoded = decode_jpeg(buffer.data(), bs.DataLength);
    ASSERT_TRUE(decoded.ok_) << decoded.error_;
    EXPECT_EQ(decoded.luma_dc_quant_, row.dc) << row.quality;
    EXPECT_EQ(decoded.restart_interval_, 2u);
    // The row for 10 follows the one for 100, so this compares the same picture at both qualities.
    // Moving the rows would change what previous_size holds.
    if(row.quality == 10)
    {
      EXPECT_LT(bs.DataLength, previous_size);
    }
    previous_size = bs.DataLength;
    EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);
  }
}

TEST_F(mfx_soft_jpeg, a_picture_that_does_not_fit_leaves_the_bitstream_alone)
{
  test_surface_t surface(128, 96, 128);
  ASSERT_EQ(init(jpeg_param(128, 96, 90)), MFX_ERR_NONE);
  std::vector<uint8_t> buffer(1 << 16, 0x5A);
  mfxBitstream bs = bitstream_over(buffer, 1 << 16);
  ASSERT_EQ(encode(surface, bs), MFX_ERR_NONE);
  // The loop encodes the same surface with the same settings again and counts on getting exactly
  // this many bytes.
  mfxU32 const size = bs.DataLength;

  // Room for exactly the picture fits; one byte less does not, and nothing
  // past the buffer's end is written.
  for(mfxU32 room : { size, size - 1, 0u })
  {
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    bs = bitstream_over(buffer, 100 + room);
    bs.DataOffset = 60;
    bs.DataLength = 40;
    mfxStatus const expected = room == size ? MFX_ERR_NONE : MFX_ERR_NOT_ENOUGH_BUFFER;
    EXPECT_EQ(encode(surface, bs), expected) << room;
    EXPECT_EQ(bs.DataOffset, 60u);
    EXPECT_EQ(bs.DataLength, expected == MFX_ERR_NONE ? 40 + size : 40u) << room;
    EXPECT_EQ(buffer[100 + room], 0x5A) << room;
    if(expected != MFX_ERR_NONE)
    {
      // A refused picture must not leave its time stamp on the record either, or the held bytes
      // would seem to belong to it.
      EXPECT_EQ(bs.TimeStamp, static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN));
    }
  }
}

TEST_F(mfx_soft_jpeg, query_corrects_what_it_can_and_refuses_the_rest)
{
  using edit_t = void (*)(mfxVideoParam&);
  // edit spoils a good record before the call, and expected is applied on top of the spoiled one
  // to give the record Query should leave behind.
  struct row_t { char const* what; edit_t edit; mfxStatus status; edit_t expected; };
  // Values that can be corrected come back as the nearest usable ones: 65535 must give quality
  // 100, where reading it as a signed number would give 1. Refusals clear whole groups: a bad size
  // clears size and crop, a bad crop clears its four fields. The odd origin row narrows the crop
  // to 300 so that 1 + 300 still fits and oddness is the one fault.
  row_t const rows[] = {
    { "as the stage sets it", [](mfxVideoParam&) {}, MFX_ERR_NONE, [](mfxVideoParam&) {} },
    { "quality 0", [](mfxVideoParam& p) { p.mfx.Quality = 0; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](mfxVideoParam& p) { p.mfx.Quality = 1; } },
    { "quality 101", [](mfxVideoParam& p) { p.mfx.Quality = 101; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](mfxVideoParam& p) { p.mfx.Quality = 100; } },
    { "quality 65535", [](mfxVideoParam& p) { p.mfx.Quality = 65535; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](mfxVideoParam& p) { p.mfx.Quality = 100; } },
    { "not interleaved", [](mfxVideoParam& p) { p.mfx.Interleaved = 0; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](mfxVideoParam& p) { p.mfx.Interleaved = 1; } },
    { "another profile", [](mfxVideoParam& p) { p.mfx.CodecProfile = 2; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](mfxVideoParam& p) { p.mfx.CodecProfile = 1; } },
    { "4:4:4", [](mfxVideoParam& p) { p.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV444; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM,
      [](mfxVideoParam& p) { p.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420; } },
    { "fields", [](mfxVideoParam& p) { p.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_FIELD_TFF; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM,
      [](mfxVideoParam& p) { p.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE; } },
    { "YV12", [](mfxVideoParam& p) { p.mfx.FrameInfo.FourCC = MFX_FOURCC_YV12; },
      MFX_ERR_UNSUPPORTED, [](mfxVideoParam& p) { p.mfx.FrameInfo.FourCC = 0; } },
    { "video memory", [](mfxVideoParam& p) { p.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY; },
      MFX_ERR_UNSUPPORTED, [](mfxVideoParam& p) { p.IOPattern = 0; } },
    { "width 0", [](mfxVideoParam& p) { p.mfx.FrameInfo.Width = 0; },
      MFX_ERR_UNSUPPORTED,
      [](mfxVideoParam& p) { p.mfx.FrameInfo.Width = p.mfx.FrameInfo.Height = 0;
                             // CropX and CropY need no clearing here because jpeg_param leaves
                             // them at 0.
                             auto& i = p.mfx.FrameInfo; i.CropW = i.CropH = 0; } },
    { "height 8193", [](mfxVideoParam& p) { p.mfx.FrameInfo.Height = 8193; },
      MFX_ERR_UNSUPPORTED,
      [](mfxVideoParam& p) { p.mfx.FrameInfo.Width = p.mfx.FrameInfo.Height = 0;
                             auto& i = p.mfx.FrameInfo; i.CropW = i.CropH = 0; } },
    { "crop beyond the width", [](mfxVideoParam& p) { p.mfx.FrameInfo.CropX = 4; },
      MFX_ERR_UNSUPPORTED,
      [](mfxVideoParam& p) { auto& i = p.mfx.FrameInfo; i.CropX = i.CropY = i.CropW = i.CropH = 0; } },
    { "crop of no height", [](mfxVideoParam& p) { p.mfx.FrameInfo.CropH = 0; },
      MFX_ERR_UNSUPPORTED,
      [](mfxVideoParam& p) { auto& i = p.mfx.FrameInfo; i.CropX = i.CropY = i.CropW = i.CropH = 0; } },
    { "odd crop origin", [](mfxVideoParam& p) { auto& i = p.mfx.FrameInfo; i.CropX = 1; i.CropW = 300; },
      MFX_ERR_UNSUPPORTED,
      [](mfxVideoParam& p) { auto& i = p.mfx.FrameInfo; i.CropX = i.CropY = i.CropW = i.CropH = 0; } },
    { "10-bit", [](mfxVideoParam& p) { p.mfx.FrameInfo.BitDepthLuma = 10; },
      MFX_ERR_UNSUPPORTED, [](mfxVideoParam& p) { p.mfx.FrameInfo.BitDepthLuma = 0; } },
    { "HEVC", [](mfxVideoParam& p) { p.mfx.CodecId = MFX_CODEC_HEVC; },
      MFX_ERR_UNSUPPORTED, [](mfxVideoParam&) {} },
  };
  for(row_t const& row : rows)
  {
    mfxVideoParam par = jpeg_param(318, 180, 90);
    row.edit(par);
    // Copied before the call, because Query writes its answer over par.
    mfxVideoParam expected = par;
    row.expected(expected);
    // In and out are one record, as the stage passes them.
    // Corrected fields hold their corrections, refused ones are zero.
    EXPECT_EQ(api_.MFXVideoENCODE_Query(session_, &par, &par), row.status) << row.what;
    // Comparing the whole record also catches a change to a field that the row does not mention,
    // reserved ones included.
    EXPECT_EQ(std::memcmp(&par, &expected, sizeof par), 0) << row.what;
    // Init never corrects: what Query would change, Init refuses.
    mfxVideoParam original = jpeg_param(318, 180, 90);
    // The edit is applied to a new record, since par now holds the corrected values and Init has
    // to see the faulty ones.
    row.edit(original);
    // A record that Query leaves alone starts the encoder, another codec is unsupported, and
    // everything else is invalid. Quality 0, for example, is a warning from Query but
    // MFX_ERR_INVALID_VIDEO_PARAM from Init.
    mfxStatus const init_status = row.status == MFX_ERR_NONE ? MFX_ERR_NONE
                                : original.mfx.CodecId == MFX_CODEC_JPEG
                                  ? MFX_ERR_INVALID_VIDEO_PARAM : MFX_ERR_UNSUPPORTED;
    EXPECT_EQ(init(original), init_status) << row.what;
    // Close is called just for the row that started an encoder; left running, it would make the
    // Init of the next rows fail for the wrong reason.
    if(init_status == MFX_ERR_NONE)
    {
      EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);
    }
  }
}

TEST_F(mfx_soft_jpeg, query_refuses_extension_buffers_and_marks_fields_without_input)
{
  mfxVideoParam par = jpeg_param(64, 64, 90);
  // The list carries just the common buffer header, enough to name the kind of extension that is
  // refused.
  mfxExtBuffer quant{ MFX_EXTBUFF_JPEG_QT, sizeof(mfxExtJPEGQuantTables) };
  mfxExtBuffer* list[] = { &quant };
  par.ExtParam = list;
  par.NumExtParam = 1;
  // A separate output record, so that par still has its extension list when Init is tried with it.
  mfxVideoParam out{};
  EXPECT_EQ(api_.MFXVideoENCODE_Query(session_, &par, &out), MFX_ERR_UNSUPPORTED);
  EXPECT_EQ(out.ExtParam, nullptr);
  EXPECT_EQ(init(par), MFX_ERR_INVALID_VIDEO_PARAM);

  // With no input record the output marks the settable fields with 1; these are marks and not
  // usable values.
  EXPECT_EQ(api_.MFXVideoENCODE_Query(session_, nullptr, &out), MFX_ERR_NONE);
  EXPECT_EQ(out.mfx.Quality, 1);
  EXPECT_EQ(out.mfx.FrameInfo.CropW, 1);
  EXPECT_EQ(out.IOPattern, 1);
  EXPECT_EQ(api_.MFXVideoENCODE_Query(session_, &par, nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(mfx_soft_jpeg, get_video_param_returns_what_init_got_byte_for_byte)
{
  mfxVideoParam par = jpeg_param(318, 180, 77);
  // Fields the encoder does not read still come back as they went in.
  par.AllocId = 0x12345678;
  par.mfx.FrameInfo.FrameRateExtN = 24000;
  par.mfx.FrameInfo.FrameRateExtD = 1001;
  par.mfx.RestartInterval = 3;
  // A reserved field is set too, so the comparison fails if the encoder rebuilds the record from
  // the fields it knows instead of keeping all of it.
  par.mfx.reserved5[4] = 0xBEEF;
  ASSERT_EQ(init(par), MFX_ERR_NONE);
  mfxVideoParam actual{};
  ASSERT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &actual), MFX_ERR_NONE);
  EXPECT_EQ(std::memcmp(&actual, &par, sizeof par), 0);
  // The caller may also ask for extension buffers to be filled in. The encoder has none to give
  // and says so instead of ignoring the list.
  mfxExtBuffer* list[1] = {};
  actual.ExtParam = list;
  actual.NumExtParam = 1;
  EXPECT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &actual), MFX_ERR_UNSUPPORTED);
  EXPECT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, nullptr), MFX_ERR_NULL_PTR);
  // A second Init without Close is the caller's mistake.
  EXPECT_EQ(init(par), MFX_ERR_UNDEFINED_BEHAVIOR);
}

TEST_F(mfx_soft_jpeg, query_io_surf_asks_for_one_surface_of_the_frame_info)
{
  mfxVideoParam par = jpeg_param(318, 180, 90);
  mfxFrameAllocRequest request{};
  ASSERT_EQ(api_.MFXVideoENCODE_QueryIOSurf(session_, &par, &request), MFX_ERR_NONE);
  // The request repeats the frame info as given, crop and rate included, so the surface allocated
  // from it has the rounded size of 320 x 192.
  EXPECT_EQ(std::memcmp(&request.Info, &par.mfx.FrameInfo, sizeof request.Info), 0);
  EXPECT_EQ(request.Info.Width, 320);
  EXPECT_EQ(request.Info.Height, 192);
  EXPECT_EQ(request.NumFrameMin, 1);
  EXPECT_EQ(request.NumFrameSuggested, 1);
  EXPECT_NE(request.Type & MFX_MEMTYPE_SYSTEM_MEMORY, 0);
  EXPECT_NE(request.Type & MFX_MEMTYPE_FROM_ENCODE, 0);
  // Query would correct this quality to 1 with a warning. Here, as with Init, the same record is
  // refused.
  par.mfx.Quality = 0;
  EXPECT_EQ(api_.MFXVideoENCODE_QueryIOSurf(session_, &par, &request),
            MFX_ERR_INVALID_VIDEO_PARAM);
  EXPECT_EQ(api_.MFXVideoENCODE_QueryIOSurf(session_, &par, nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(mfx_soft_jpeg, calls_before_init_and_after_close_are_refused)
{
  test_surface_t surface(64, 64, 64);
  std::vector<uint8_t> buffer(1 << 16);
  mfxBitstream bs = bitstream_over(buffer, 1 << 16);
  // The state before Init and the state after Close must look alike to the caller, so the encode
  // call is made in both and has to give the same answer.
  mfxVideoParam par{};
  EXPECT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &par), MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(encode(surface, bs), MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NOT_INITIALIZED);
  ASSERT_EQ(init(jpeg_param(64, 64, 90)), MFX_ERR_NONE);
  EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);
  EXPECT_EQ(encode(surface, bs), MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(api_.MFXVideoENCODE_Init(session_, nullptr), MFX_ERR_NULL_PTR);
}

TEST_F(mfx_soft_jpeg, frame_calls_check_every_record)
{
  // The encoder is started once for all rows, so a refused frame must leave it able to judge the
  // next one.
  ASSERT_EQ(init(jpeg_param(64, 48, 90)), MFX_ERR_NONE);
  using edit_t = void (*)(mfxFrameSurface1&, mfxBitstream&);
  struct row_t { char const* what; edit_t edit; mfxStatus status; };
  // "crop outside" has 2 + 48 = 50 lines in a surface of 48. In the last row 0xFFFFFFF0 + 0x20
  // wraps to 16 in 32 bits and would seem to fit the buffer, so the check must not rely on the
  // plain sum.
  row_t const rows[] = {
    { "no luma plane", [](mfxFrameSurface1& s, mfxBitstream&) { s.Data.Y = nullptr; },
      MFX_ERR_NULL_PTR },
    { "no chroma plane", [](mfxFrameSurface1& s, mfxBitstream&) { s.Data.UV = nullptr; },
      MFX_ERR_NULL_PTR },
    { "not NV12", [](mfxFrameSurface1& s, mfxBitstream&) { s.Info.FourCC = MFX_FOURCC_YV12; },
      MFX_ERR_INVALID_VIDEO_PARAM },
    { "crop outside", [](mfxFrameSurface1& s, mfxBitstream&) { s.Info.CropY = 2; },
      MFX_ERR_INVALID_VIDEO_PARAM },
    { "odd crop origin", [](mfxFrameSurface1& s, mfxBitstream&) { s.Info.CropX = 1; s.Info.CropW = 40; },
      MFX_ERR_INVALID_VIDEO_PARAM },
    { "pitch below the width", [](mfxFrameSurface1& s, mfxBitstream&) { s.Data.Pitch = 32; },
      MFX_ERR_INVALID_VIDEO_PARAM },
    { "size above 8192", [](mfxFrameSurface1& s, mfxBitstream&) { s.Info.Width = 8194; },
      MFX_ERR_INVALID_VIDEO_PARAM },
    { "larger than the encoder's picture",
      [](mfxFrameSurface1& s, mfxBitstream&) { s.Info.Height = s.Info.CropH = 64; },
      MFX_ERR_INCOMPATIBLE_VIDEO_PARAM },
    { "no bitstream buffer", [](mfxFrameSurface1&, mfxBitstream& b) { b.Data = nullptr; },
      MFX_ERR_NULL_PTR },
    { "held bytes beyond the buffer",
      [](mfxFrameSurface1&, mfxBitstream& b) { b.DataOffset = 0xFFFFFFF0u; b.DataLength = 0x20; },
      MFX_ERR_UNDEFINED_BEHAVIOR },
  };
  for(row_t const& row : rows)
  {
    // The buffer is made for 64 lines and then declared as 48, the size the encoder was started
    // with. The row that raises the height to 64 again therefore still describes memory that
    // exists.
    test_surface_t surface(64, 64, 64);
    surface.surface_.Info.Height = 48;
    surface.surface_.Info.CropH = 48;
    std::vector<uint8_t> buffer(1 << 16, 0x33);
    mfxBitstream bs = bitstream_over(buffer, 1 << 16);
    row.edit(surface.surface_, bs);
    EXPECT_EQ(encode(surface, bs), row.status) << row.what;
    // The first byte of the bitstream buffer must keep its fill value, as nothing may be written
    // for a refused frame.
    EXPECT_EQ(buffer[0], 0x33) << row.what;
  }

  test_surface_t surface(64, 48, 64);
  std::vector<uint8_t> buffer(1 << 16);
  mfxBitstream bs = bitstream_over(buffer, 1 << 16);
  mfxSyncPoint syncp = nullptr;
  // Nothing is held back, so a drain call has nothing to give.
  EXPECT_EQ(api_.MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, nullptr, &bs, &syncp),
            MFX_ERR_MORE_DATA);
  EXPECT_EQ(api_.MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surface.surface_, nullptr, &syncp),
            MFX_ERR_NULL_PTR);
  EXPECT_EQ(api_.MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, &surface.surface_, &bs, nullptr),
            MFX_ERR_NULL_PTR);
  // An extension buffer on a single frame is refused like one at Init. The list holds a null
  // pointer, so the refusal has to come without looking into the entry.
  mfxEncodeCtrl ctrl{};
  mfxExtBuffer* list[1] = {};
  ctrl.ExtParam = list;
  ctrl.NumExtParam = 1;
  EXPECT_EQ(api_.MFXVideoENCODE_EncodeFrameAsync(session_, &ctrl, &surface.surface_, &bs, &syncp),
            MFX_ERR_INVALID_VIDEO_PARAM);
  // None of the refused calls may keep the surface locked, or the caller could not use it again.
  EXPECT_EQ(surface.surface_.Data.Locked, 0);
}

} // namespace
