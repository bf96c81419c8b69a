// The software runtime's H.264 encoder through the SDK's call table: the
// stream ffmpeg reads back (CAVLC, profile and level, IDR pictures exactly
// where asked), the parameter sets GetVideoParam hands out against the
// in-band ones, the parameter checks, a too-small bitstream, draining.

#include "transcode/avc_trace_test_util.h"
#include "transcode/mfx_api.h"
#include "transcode/mfx_soft_runtime.h"
#include "transcode/mfx_test_util.h"
#include "transcode/video_ffmpeg_frames.h"

#include "support/peers.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The record the encoder stage passes: NV12 in system memory, VBR.
mfxVideoParam avc_param(mfxU16 width, mfxU16 height, mfxU16 profile, mfxU16 level)
{
  mfxVideoParam par{};
  par.AsyncDepth = 1;
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  par.mfx.CodecId = MFX_CODEC_AVC;
  par.mfx.CodecProfile = profile;
  par.mfx.CodecLevel = level;
  par.mfx.TargetUsage = 4;
  par.mfx.GopRefDist = 1;
  par.mfx.GopOptFlag = MFX_GOP_CLOSED;
  par.mfx.RateControlMethod = MFX_RATECONTROL_VBR;
  par.mfx.BRCParamMultiplier = 1;
  // The query table below relies on this pair: a maximum of 100 is less than the target and is
  // expected to come back as 400.
  par.mfx.TargetKbps = 400;
  par.mfx.MaxKbps = 440;
  mfxFrameInfo& info = par.mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  // The surface is rounded up to whole 16 x 16 macroblocks while the crop keeps the real size: 180
  // + 15 = 195, masked to 192, with CropH still 180.
  info.Width = static_cast<mfxU16>((width + 15) & 0xFFF0);
  info.Height = static_cast<mfxU16>((height + 15) & 0xFFF0);
  info.CropW = width;
  info.CropH = height;
  info.FrameRateExtN = 25;
  info.FrameRateExtD = 1;
  info.AspectRatioW = info.AspectRatioH = 1;
  return par;
}

// A parameter-set buffer over the two byte arrays.
mfxExtCodingOptionSPSPPS spspps_over(std::vector<uint8_t>& sps, std::vector<uint8_t>& pps)
{
  // Holds plain pointers into both vectors, so they must outlive the result and must not be
  // resized while it is in use.
  mfxExtCodingOptionSPSPPS spspps{};
  spspps.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
  spspps.Header.BufferSz = sizeof spspps;
  spspps.SPSBuffer = sps.data();
  spspps.PPSBuffer = pps.data();
  // Going in, the sizes say how much room there is; after a successful GetVideoParam the test
  // reads them as the lengths written.
  spspps.SPSBufSize = static_cast<mfxU16>(sps.size());
  spspps.PPSBufSize = static_cast<mfxU16>(pps.size());
  return spspps;
}

// One NV12 picture of a W x H surface whose rows are W bytes apart.
struct avc_test_surface_t
{
  // Copies a tightly packed picture of the crop size into the larger surface. A 320 x 180 picture
  // gets 320 * 192 * 3 / 2 = 92160 bytes, and the rows below the crop keep the fill value 128. The
  // surface points into `buffer_`, so a copy of this object would still refer to the original's
  // memory.
  avc_test_surface_t(mfxVideoParam const& par, uint8_t const* picture)
    : buffer_(std::size_t{par.mfx.FrameInfo.Width} * par.mfx.FrameInfo.Height * 3 / 2, 128)
  {
    surface_ = mfxFrameSurface1{};
    surface_.Info = par.mfx.FrameInfo;
    mfxU16 const pitch = par.mfx.FrameInfo.Width;
    surface_.Data.Pitch = pitch;
    surface_.Data.Y = buffer_.data();
    // Chroma starts after the full surface height, at 320 * 192 = 61440, whereas in the source
    // picture it starts after the crop height, at 320 * 180 = 57600.
    surface_.Data.UV = buffer_.data() + std::size_t{pitch} * par.mfx.FrameInfo.Height;
    std::size_t const w = par.mfx.FrameInfo.CropW;
    std::size_t const h = par.mfx.FrameInfo.CropH;
    for(std::size_t y = 0; y != h; ++y)
      std::memcpy(surface_.Data.Y + y * pitch, picture + y * w, w);
    // 4:2:0 chroma has half the rows, but each row is still `w` bytes because U and V are
    // interleaved.
    for(std::size_t y = 0; y != h / 2; ++y)
      std::memcpy(surface_.Data.UV + y * pitch, picture + w * h + y * w, w);
  }

  std::vector<uint8_t> buffer_;
  mfxFrameSurface1 surface_;
};

// What came out of one encode: the Annex B stream and each picture's type
// and time, in output order.
struct avc_output_t
{
  // `types_` and `times_` grow together, one entry per picture, so an index means the same picture
  // in both.
  std::vector<uint8_t> stream_;
  std::vector<mfxU16> types_;
  std::vector<mfxU64> times_;
};

class mfx_soft_avc_encode : public trov_test::mfx_soft_session_test_t
{
protected:
  // Takes the record by value because the call wants a non-const pointer. Extension buffers are
  // still the caller's own, as only the pointer to their list is copied.
  mfxStatus init(mfxVideoParam par)
  {
    return api_.MFXVideoENCODE_Init(session_, &par);
  }

  // Submits one surface, or drains when `surface` is null, and waits for the result only if a
  // picture was produced. Other statuses go back to the caller, with no sync point to wait on.
  mfxStatus encode(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface, mfxBitstream& bs)
  {
    mfxSyncPoint syncp = nullptr;
    mfxStatus const status =
      api_.MFXVideoENCODE_EncodeFrameAsync(session_, ctrl, surface, &bs, &syncp);
    if(status == MFX_ERR_NONE)
    {
      EXPECT_EQ(api_.MFXVideoCORE_SyncOperation(session_, syncp, 1000), MFX_ERR_NONE);
    }
    return status;
  }

  // Takes one picture out of `bs` into `out`.
  static void take(mfxBitstream& bs, std::vector<uint8_t> const& buffer, avc_output_t& out)
  {
    // The copy below starts at the front of `buffer`, which is right only while the offset is
    // zero.
    EXPECT_EQ(bs.DataOffset, 0u);
    out.stream_.insert(out.stream_.end(), buffer.begin(), buffer.begin() + bs.DataLength);
    out.types_.push_back(bs.FrameType);
    out.times_.push_back(bs.TimeStamp);
    // Without B pictures the output order is the display order, so both times must agree.
    EXPECT_EQ(bs.DecodeTimeStamp, static_cast<mfxI64>(bs.TimeStamp));
    // Marks the bitstream as empty, so the next picture is written at the front again and not
    // behind this one.
    bs.DataLength = 0;
  }

  // `count` frames of testsrc2 (each at 3600 x its index, 90 kHz), IDR
  // forced at `idr_at`, then drained.
  avc_output_t encode_all(mfxVideoParam const& par, std::vector<uint8_t> const& frames,
                          uint32_t count, std::set<uint32_t> const& idr_at)
  {
    avc_output_t out;
    std::size_t const frame_size =
      std::size_t{par.mfx.FrameInfo.CropW} * par.mfx.FrameInfo.CropH * 3 / 2;
    std::vector<uint8_t> buffer(1 << 20);
    mfxBitstream bs{};
    bs.Data = buffer.data();
    bs.MaxLength = static_cast<mfxU32>(buffer.size());
    mfxEncodeCtrl idr{};
    idr.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
    for(uint32_t i = 0; i != count; ++i)
    {
      // The surface lives for one pass of the loop, so the encoder must not need its planes after
      // encode() returns.
      avc_test_surface_t surface(par, frames.data() + i * frame_size);
      surface.surface_.Data.TimeStamp = 3600ull * i;
      mfxStatus const status =
        encode(idr_at.count(i) ? &idr : nullptr, &surface.surface_, bs);
      // MFX_ERR_MORE_DATA is accepted here because an encoder may take a frame in without handing
      // a picture out yet; such pictures are collected by the drain loop.
      EXPECT_TRUE(status == MFX_ERR_NONE || status == MFX_ERR_MORE_DATA) << status;
      if(status == MFX_ERR_NONE)
        take(bs, buffer, out);
    }
    // Null surfaces ask for what the encoder still holds until it answers MFX_ERR_MORE_DATA. Any
    // other failure also ends the loop, which would otherwise repeat the failing call for ever.
    for(;;)
    {
      mfxStatus const status = encode(nullptr, nullptr, bs);
      if(status == MFX_ERR_MORE_DATA)
        break;
      EXPECT_EQ(status, MFX_ERR_NONE);
      if(status != MFX_ERR_NONE)
        break;
      take(bs, buffer, out);
    }
    return out;
  }
};

// The NAL units of an Annex B stream, start codes left out.
std::vector<std::vector<uint8_t>> annexb_units(std::vector<uint8_t> const& s)
{
  // The first pass notes the byte after each 00 00 01; the second cuts the stream between those
  // positions.
  std::vector<std::size_t> starts;
  for(std::size_t i = 0; i + 3 <= s.size(); ++i)
    if(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
    {
      starts.push_back(i + 3);
      // With the loop's own increment this steps over the whole three-byte start code.
      i += 2;
    }
  std::vector<std::vector<uint8_t>> units;
  for(std::size_t k = 0; k != starts.size(); ++k)
  {
    // Zeros before the next start code are dropped, since a NAL unit cannot end in a zero byte. In
    // 00 00 00 01 67 42 00 00 00 01 68 the units start at 4 and 10; the first end is 10 - 3 = 7,
    // trimmed to 6, which leaves 67 42 and removes the extra zero of the four-byte start code.
    std::size_t end = k + 1 != starts.size() ? starts[k + 1] - 3 : s.size();
    while(end > starts[k] && s[end - 1] == 0)
      --end;
    units.emplace_back(s.begin() + starts[k], s.begin() + end);
  }
  return units;
}

// Encodes the same frames once per profile and checks the result from three sides: the types and
// times the encoder reports, the parameter sets from GetVideoParam against those in the stream,
// and what ffmpeg decodes and traces.
TEST_F(mfx_soft_avc_encode, ffmpeg_reads_cavlc_with_idr_exactly_where_asked)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  trov_test::temp_dir_t dir;
  uint32_t const count = 60;
  std::vector<uint8_t> const frames = trov_test::testsrc2_nv12(dir, 320, 180, count);
  // 17 and 18 are neighbours, so an IDR picture directly after another is covered too. Frame 0 is
  // listed because a stream has to begin with one.
  std::set<uint32_t> const idr_at = { 0, 17, 18, 40 };
  // `profile` goes into the request and the two fields after it are what ffmpeg must read back.
  // `level` serves for both, as level_idc is ten times the level: 31 is level 3.1.
  struct row_t { mfxU16 profile; long profile_idc; long constraint_set0; mfxU16 level; };
  row_t const rows[] = {
    { MFX_PROFILE_AVC_HIGH, 100, 0, 31 },
    { MFX_PROFILE_AVC_MAIN, 77, 0, 30 },
    { MFX_PROFILE_AVC_CONSTRAINED_BASELINE, 66, 1, 21 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.profile_idc);
    mfxVideoParam const par = avc_param(320, 180, row.profile, row.level);
    ASSERT_EQ(init(par), MFX_ERR_NONE);
    avc_output_t const out = encode_all(par, frames, count, idr_at);
    // Stops here on a wrong count, because the loop below indexes `times_` and `types_` up to
    // `count`.
    ASSERT_EQ(out.types_.size(), count);
    for(uint32_t i = 0; i != count; ++i)
    {
      EXPECT_EQ(out.times_[i], 3600ull * i);
      mfxU16 const expected = idr_at.count(i)
        ? MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR
        : MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF;
      EXPECT_EQ(out.types_[i], expected) << i;
    }

    // The parameter sets handed out are the ones in the stream.
    std::vector<uint8_t> sps(256), pps(256);
    mfxExtCodingOptionSPSPPS spspps = spspps_over(sps, pps);
    // CAVLC is left at zero, so the value checked after the call must have been filled in by the
    // encoder.
    mfxExtCodingOption co{};
    co.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
    co.Header.BufferSz = sizeof co;
    mfxExtBuffer* list[] = { &co.Header, &spspps.Header };
    mfxVideoParam actual{};
    actual.ExtParam = list;
    actual.NumExtParam = 2;
    ASSERT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &actual), MFX_ERR_NONE);
    EXPECT_EQ(co.CAVLC, MFX_CODINGOPTION_ON);
    // The right side is 86400 / 1000 = 86, so the suggested buffer must be at least 87, more than
    // a whole uncompressed picture.
    EXPECT_GT(actual.mfx.BufferSizeInKB, 320u * 180 * 3 / 2 / 1000);
    EXPECT_EQ(actual.mfx.GopRefDist, 1);
    // Each set must hold more than its four-byte start code, or the ranges cut out below would be
    // empty.
    ASSERT_GT(spspps.SPSBufSize, 4);
    ASSERT_GT(spspps.PPSBufSize, 4);
    std::vector<uint8_t> const start = { 0, 0, 0, 1 };
    EXPECT_TRUE(std::equal(start.begin(), start.end(), sps.begin()));
    EXPECT_TRUE(std::equal(start.begin(), start.end(), pps.begin()));
    // Drops the start code, because annexb_units() returns units without it and the two are
    // compared byte for byte.
    std::vector<uint8_t> const sps_unit(sps.begin() + 4, sps.begin() + spspps.SPSBufSize);
    std::vector<uint8_t> const pps_unit(pps.begin() + 4, pps.begin() + spspps.PPSBufSize);
    int in_band = 0;
    for(std::vector<uint8_t> const& unit : annexb_units(out.stream_))
    {
      // The low five bits of the first byte are the NAL unit type, 7 for an SPS and 8 for a PPS:
      // 0x67 & 0x1f = 7.
      if((unit[0] & 0x1f) == 7)
      {
        EXPECT_EQ(unit, sps_unit);
        ++in_band;
      }
      if((unit[0] & 0x1f) == 8)
      {
        EXPECT_EQ(unit, pps_unit);
      }
    }
    // One SPS per IDR picture, four in all, so decoding can start at each of them.
    EXPECT_EQ(in_band, static_cast<int>(idr_at.size()));
    // The next row calls init() on the same session, which is refused while an encoder is open.
    EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);

    // ffmpeg decodes every picture without error and reads the headers.
    std::string const path = dir.file("out.h264");
    trov_test::write_bytes(path, out.stream_);
    EXPECT_EQ(trov_test::ffmpeg_decoded_pictures(path), count);
    std::string const trace = trov_test::ffmpeg_trace_headers(path);
    std::vector<long> const profile = trov_test::traced_values(trace, "profile_idc");
    // The front() calls need at least one traced SPS.
    ASSERT_FALSE(profile.empty());
    EXPECT_EQ(profile.front(), row.profile_idc);
    EXPECT_EQ(trov_test::traced_values(trace, "constraint_set0_flag").front(), row.constraint_set0);
    EXPECT_EQ(trov_test::traced_values(trace, "level_idc").front(), row.level);
    // Zero means CAVLC, and it must hold for each PPS in the stream, not just the first.
    for(long cabac : trov_test::traced_values(trace, "entropy_coding_mode_flag"))
      EXPECT_EQ(cabac, 0);
    // One slice per picture: the NAL unit types of the slices in order.
    std::vector<long> const slices = trov_test::traced_slice_types(trace);
    ASSERT_EQ(slices.size(), count);
    // NAL unit type 5 is a slice of an IDR picture and 1 a slice of any other. Equal counts of
    // slices and pictures make the index a picture number.
    for(uint32_t i = 0; i != count; ++i)
      EXPECT_EQ(slices[i], idr_at.count(i) ? 5 : 1) << i;
  }
}

// Each row edits a good record, then sends it through Query and, built afresh, through Init. Query
// may correct a value and warn, or clear it and answer unsupported; Init corrects nothing and
// refuses both kinds.
TEST_F(mfx_soft_avc_encode, query_corrects_with_a_warning_and_refuses_what_it_cannot_do)
{
  struct row_t
  {
    char const* what;
    std::function<void(mfxVideoParam&, mfxExtCodingOption&)> edit;
    mfxStatus status;
    // Applied on top of the edited record, so an empty function means that Query must leave the
    // edited values as they are.
    std::function<void(mfxVideoParam&, mfxExtCodingOption&)> expected;
  };
  using P = mfxVideoParam;
  using C = mfxExtCodingOption;
  row_t const rows[] = {
    { "as the stage asks", [](P&, C&) {}, MFX_ERR_NONE, [](P&, C&) {} },
    { "CABAC asked for", [](P&, C& c) { c.CAVLC = MFX_CODINGOPTION_OFF; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](P&, C& c) { c.CAVLC = MFX_CODINGOPTION_ON; } },
    { "B pictures", [](P& p, C&) { p.mfx.GopRefDist = 3; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](P& p, C&) { p.mfx.GopRefDist = 1; } },
    { "open GOP", [](P& p, C&) { p.mfx.GopOptFlag = MFX_GOP_STRICT; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](P& p, C&) { p.mfx.GopOptFlag = MFX_GOP_CLOSED; } },
    { "constant QP", [](P& p, C&) { p.mfx.RateControlMethod = MFX_RATECONTROL_CQP; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM,
      [](P& p, C&) { p.mfx.RateControlMethod = MFX_RATECONTROL_VBR; } },
    { "maximum below target", [](P& p, C&) { p.mfx.MaxKbps = 100; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](P& p, C&) { p.mfx.MaxKbps = 400; } },
    { "unknown profile", [](P& p, C&) { p.mfx.CodecProfile = 118; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](P& p, C&) { p.mfx.CodecProfile = 100; } },
    { "unknown level", [](P& p, C&) { p.mfx.CodecLevel = 33; },
      MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, [](P& p, C&) { p.mfx.CodecLevel = 0; } },
    { "no target rate", [](P& p, C&) { p.mfx.TargetKbps = 0; },
      MFX_ERR_UNSUPPORTED, [](P&, C&) {} },
    { "surface not whole macroblocks", [](P& p, C&) { p.mfx.FrameInfo.Width = 330; },
      MFX_ERR_UNSUPPORTED,
      [](P& p, C&) { auto& i = p.mfx.FrameInfo; i.Width = i.Height = 0;
                     // 330 is 20 macroblocks and 10 pixels. The whole geometry is cleared, not
                     // just the width at fault, while the odd crop in the next row clears only the
                     // crop.
                     i.CropX = i.CropY = i.CropW = i.CropH = 0; } },
    { "odd crop", [](P& p, C&) { p.mfx.FrameInfo.CropW = 319; },
      MFX_ERR_UNSUPPORTED,
      [](P& p, C&) { auto& i = p.mfx.FrameInfo; i.CropX = i.CropY = i.CropW = i.CropH = 0; } },
    { "no frame rate", [](P& p, C&) { p.mfx.FrameInfo.FrameRateExtD = 0; },
      MFX_ERR_UNSUPPORTED,
      [](P& p, C&) { p.mfx.FrameInfo.FrameRateExtN = p.mfx.FrameInfo.FrameRateExtD = 0; } },
    { "video memory", [](P& p, C&) { p.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY; },
      MFX_ERR_UNSUPPORTED, [](P& p, C&) { p.IOPattern = 0; } },
  };
  for(row_t const& row : rows)
  {
    mfxExtCodingOption co{};
    co.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
    co.Header.BufferSz = sizeof co;
    co.CAVLC = MFX_CODINGOPTION_ON;
    mfxExtBuffer* list[] = { &co.Header };
    mfxVideoParam par = avc_param(320, 180, MFX_PROFILE_AVC_HIGH, 31);
    par.ExtParam = list;
    par.NumExtParam = 1;
    row.edit(par, co);
    // Copied after the edit, so it also carries the same ExtParam pointer. The byte comparison
    // below covers the entire record, which means that fields no row mentions must come back
    // unchanged.
    mfxVideoParam expected = par;
    mfxExtCodingOption expected_co = co;
    row.expected(expected, expected_co);
    // In and out are one record, as the stage passes them.
    EXPECT_EQ(api_.MFXVideoENCODE_Query(session_, &par, &par), row.status) << row.what;
    EXPECT_EQ(std::memcmp(&par, &expected, sizeof par), 0) << row.what;
    EXPECT_EQ(std::memcmp(&co, &expected_co, sizeof co), 0) << row.what;
    // Init takes only what Query leaves alone.
    mfxVideoParam original = avc_param(320, 180, MFX_PROFILE_AVC_HIGH, 31);
    mfxExtCodingOption original_co{};
    original_co.Header = co.Header;
    original_co.CAVLC = MFX_CODINGOPTION_ON;
    mfxExtBuffer* original_list[] = { &original_co.Header };
    original.ExtParam = original_list;
    original.NumExtParam = 1;
    row.edit(original, original_co);
    // A warning from Query becomes an error here: a MaxKbps of 100 is raised to 400 by Query but
    // makes Init fail.
    mfxStatus const init_status =
      row.status == MFX_ERR_NONE ? MFX_ERR_NONE : MFX_ERR_INVALID_VIDEO_PARAM;
    EXPECT_EQ(init(original), init_status) << row.what;
    // Only a successful Init leaves an encoder open, and it has to be closed before the next row.
    if(init_status == MFX_ERR_NONE)
    {
      EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);
    }
  }
}

TEST_F(mfx_soft_avc_encode, unknown_extension_buffers_are_refused)
{
  mfxVideoParam par = avc_param(320, 180, MFX_PROFILE_AVC_HIGH, 31);
  // Only the header exists, although its size field names the full structure, so the buffer must
  // be refused without reading past the header.
  mfxExtBuffer quant{ MFX_EXTBUFF_JPEG_QT, sizeof(mfxExtJPEGQuantTables) };
  mfxExtBuffer* list[] = { &quant };
  par.ExtParam = list;
  par.NumExtParam = 1;
  EXPECT_EQ(api_.MFXVideoENCODE_Query(session_, &par, &par), MFX_ERR_UNSUPPORTED);
  EXPECT_EQ(init(par), MFX_ERR_INVALID_VIDEO_PARAM);
  // NumExtParam is still 1, so the list has one entry and that entry is null.
  mfxExtBuffer* missing[] = { nullptr };
  par.ExtParam = missing;
  EXPECT_EQ(init(par), MFX_ERR_INVALID_VIDEO_PARAM);
}

// Offers a 64-byte bitstream first and then a large one, to show that the encoded picture is
// neither lost nor encoded as a second picture.
TEST_F(mfx_soft_avc_encode, a_picture_too_large_for_the_bitstream_waits_for_a_larger_one)
{
  mfxVideoParam const par = avc_param(320, 180, MFX_PROFILE_AVC_HIGH, 31);
  ASSERT_EQ(init(par), MFX_ERR_NONE);
  // A noisy picture: its IDR picture is far larger than 64 bytes.
  std::vector<uint8_t> picture(320 * 180 * 3 / 2);
  // A fixed seed gives the same noise on each run. Bits 16 to 23 are used because the low bits of
  // such a generator repeat after a short period.
  uint32_t seed = 1;
  for(uint8_t& b : picture)
  {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  avc_test_surface_t surface(par, picture.data());
  surface.surface_.Data.TimeStamp = 9000;
  std::vector<uint8_t> small(64);
  mfxBitstream bs{};
  bs.Data = small.data();
  bs.MaxLength = 64;
  // The encoder may hand out the picture at once or only when drained; by either way the small
  // buffer must be reported.
  mfxStatus status = encode(nullptr, &surface.surface_, bs);
  if(status == MFX_ERR_MORE_DATA)
    status = encode(nullptr, nullptr, bs);
  ASSERT_EQ(status, MFX_ERR_NOT_ENOUGH_BUFFER);
  // Nothing may be written in part: the length stays zero, so the caller can simply swap the
  // buffer.
  EXPECT_EQ(bs.DataLength, 0u);
  // The repeated call (same surface, larger buffer) hands out that picture.
  std::vector<uint8_t> large(1 << 20);
  bs.Data = large.data();
  bs.MaxLength = static_cast<mfxU32>(large.size());
  ASSERT_EQ(encode(nullptr, &surface.surface_, bs), MFX_ERR_NONE);
  EXPECT_GT(bs.DataLength, 64u);
  EXPECT_EQ(bs.TimeStamp, 9000u);
  // No control record was passed, yet the first picture has to be an IDR picture.
  EXPECT_EQ(bs.FrameType, MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR);
  // One picture went in: nothing more comes out.
  bs.DataLength = 0;
  // If the repeated call had counted the surface as new input, a second picture would come out
  // here.
  EXPECT_EQ(encode(nullptr, nullptr, bs), MFX_ERR_MORE_DATA);
}

TEST_F(mfx_soft_avc_encode, surfaces_and_bitstreams_that_do_not_fit_are_refused)
{
  mfxVideoParam const par = avc_param(320, 180, MFX_PROFILE_AVC_HIGH, 31);
  ASSERT_EQ(init(par), MFX_ERR_NONE);
  std::vector<uint8_t> picture(320 * 180 * 3 / 2, 100);
  std::vector<uint8_t> buffer(1 << 20);
  mfxBitstream bs{};
  bs.Data = buffer.data();
  bs.MaxLength = static_cast<mfxU32>(buffer.size());
  // Its surface is 160 x 96 while the encoder was opened for 320 x 192. The constructor reads only
  // 160 * 90 * 3 / 2 = 21600 bytes of `picture`, which holds 86400.
  avc_test_surface_t other_size(avc_param(160, 90, MFX_PROFILE_AVC_HIGH, 31), picture.data());
  EXPECT_EQ(encode(nullptr, &other_size.surface_, bs), MFX_ERR_INCOMPATIBLE_VIDEO_PARAM);
  avc_test_surface_t no_planes(par, picture.data());
  no_planes.surface_.Data.UV = nullptr;
  EXPECT_EQ(encode(nullptr, &no_planes.surface_, bs), MFX_ERR_NULL_PTR);
  avc_test_surface_t narrow_pitch(par, picture.data());
  // A row of 320 bytes cannot fit into a pitch of 100.
  narrow_pitch.surface_.Data.Pitch = 100;
  EXPECT_EQ(encode(nullptr, &narrow_pitch.surface_, bs), MFX_ERR_INVALID_VIDEO_PARAM);
  bs.DataLength = static_cast<mfxU32>(buffer.size());
  // The offset plus the length is now one byte more than MaxLength, so the bitstream contradicts
  // itself. The surface is a good one, which leaves the bitstream as the only reason to refuse.
  bs.DataOffset = 1;
  avc_test_surface_t fine(par, picture.data());
  EXPECT_EQ(encode(nullptr, &fine.surface_, bs), MFX_ERR_UNDEFINED_BEHAVIOR);
}

// Walks through the life of an encoder: calls before Init, a second Init, queries while it runs,
// and calls after Close. The steps build on each other, so their order matters.
TEST_F(mfx_soft_avc_encode, calls_go_to_the_encoder_init_started)
{
  mfxVideoParam par = avc_param(320, 180, MFX_PROFILE_AVC_HIGH, 31);
  mfxVideoParam actual{};
  mfxBitstream bs{};
  mfxSyncPoint syncp = nullptr;
  EXPECT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &actual), MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(api_.MFXVideoENCODE_EncodeFrameAsync(session_, nullptr, nullptr, &bs, &syncp),
            MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NOT_INITIALIZED);
  ASSERT_EQ(init(par), MFX_ERR_NONE);
  // One encoder per session, whatever its codec.
  EXPECT_EQ(init(par), MFX_ERR_UNDEFINED_BEHAVIOR);
  // Differs from the running encoder's record only in the codec, so the refusal comes from the
  // session already being in use.
  mfxVideoParam jpeg = par;
  jpeg.mfx.CodecId = MFX_CODEC_JPEG;
  EXPECT_EQ(init(jpeg), MFX_ERR_UNDEFINED_BEHAVIOR);
  // Still the AVC settings from the first Init, so the two refused ones have not disturbed the
  // running encoder.
  ASSERT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &actual), MFX_ERR_NONE);
  EXPECT_EQ(actual.mfx.CodecId, MFX_CODEC_AVC);
  EXPECT_EQ(actual.mfx.FrameInfo.CropW, 320);
  EXPECT_EQ(actual.mfx.TargetKbps, 400);
  // A parameter-set buffer too small for the SPS.
  std::vector<uint8_t> sps(4), pps(256);
  mfxExtCodingOptionSPSPPS spspps = spspps_over(sps, pps);
  mfxExtBuffer* list[] = { &spspps.Header };
  actual.ExtParam = list;
  actual.NumExtParam = 1;
  EXPECT_EQ(api_.MFXVideoENCODE_GetVideoParam(session_, &actual), MFX_ERR_NOT_ENOUGH_BUFFER);
  // The failed query must leave the encoder open, so the first Close succeeds and the second finds
  // nothing to close.
  EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NONE);
  EXPECT_EQ(api_.MFXVideoENCODE_Close(session_), MFX_ERR_NOT_INITIALIZED);
  // Asked after Close, since the surface needs follow from the record alone. The height comes back
  // as 192, the 180 rows rounded up to whole macroblocks.
  mfxFrameAllocRequest request{};
  ASSERT_EQ(api_.MFXVideoENCODE_QueryIOSurf(session_, &par, &request), MFX_ERR_NONE);
  EXPECT_EQ(request.Info.Width, 320);
  EXPECT_EQ(request.Info.Height, 192);
  EXPECT_GE(request.NumFrameSuggested, 1);
}

} // namespace
