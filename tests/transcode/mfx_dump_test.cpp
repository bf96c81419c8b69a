// The debug dumps of the SDK's parameter records: labels indented by depth
// and padded to 19 (24 for the coding options and composite streams),
// numbers in decimal, every field its own value so that a swapped field
// shows.

#include "transcode/mfx_dump.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

using trov::mfx_param_direction_t;
using trov::mfx_param_view_t;

// Addresses differ from run to run.
std::string without_addresses(std::string const& text)
{
  // A null pointer is written as a plain 0 with no 0x prefix, so it survives this replacement.
  // That is why the expected texts can tell "ExtParam           : @" from "ExtParam           :
  // 0".
  return std::regex_replace(text, std::regex("0x[0-9a-f]+"), "@");
}

// True only when `line` is a whole line of `text`, leading spaces included. The newline put before
// the text lets its first line match as well, and the one after `line` keeps a value of 1 from
// matching 10. A last line without a closing newline is not found.
bool has_line(std::string const& text, std::string const& line)
{
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Fills the record with consecutive values counted from `base`, base + 1 to base + 16, so each
// numbered field can be told from its neighbours. Callers use bases a hundred apart, which keeps
// two records in one dump from sharing a numbered value. The codes and the frame rate are the same
// for every base.
mfxFrameInfo numbered_info(mfxU16 base)
{
  mfxFrameInfo info{};
  info.BitDepthLuma = base + 1;
  info.BitDepthChroma = base + 2;
  info.Shift = base + 3;
  info.FrameId.TemporalId = base + 4;
  info.FrameId.PriorityId = base + 5;
  info.FrameId.DependencyId = base + 6;
  info.FrameId.QualityId = base + 7;
  info.FourCC = MFX_FOURCC_NV12;
  info.Width = base + 8;
  info.Height = base + 9;
  info.CropX = base + 10;
  info.CropY = base + 11;
  info.CropW = base + 12;
  info.CropH = base + 13;
  info.FrameRateExtN = 30000;
  info.FrameRateExtD = 1001;
  info.AspectRatioW = base + 14;
  info.AspectRatioH = base + 15;
  info.PicStruct = base + 16;
  // The largest 16-bit value, expected back as 65535; a dump that went through a signed type would
  // show -1.
  info.ChromaFormat = 65535;
  return info;
}

// Expected text for a record nested in a larger dump. The frame_info test pins this text literally
// for base 100, so the other tests can reuse the function instead of repeating the lines. The
// block keeps its own one-space indent whether the label above it stands at the margin, as in the
// allocation request, or one level in, as in the video parameters.
std::string frame_info_dump(mfxU16 base)
{
  std::ostringstream os;
  trov::dump_mfx_frame_info(os, numbered_info(base));
  return os.str();
}

// The literal reference for the nested block: the heading is indented by one space, its fields by
// two, and the members of mfxFrameId by three. The padding shrinks as the indent grows, so the
// colons stay in one column.
TEST(mfx_dump, frame_info)
{
  EXPECT_EQ(frame_info_dump(100),
    " mfxFrameInfo      :\n"
    "  BitDepthLuma     : 101\n"
    "  BitDepthChroma   : 102\n"
    "  Shift            : 103\n"
    "  mfxFrameId       :\n"
    "   TemporalId      : 104\n"
    "   PriorityId      : 105\n"
    "   DependencyId    : 106\n"
    "   QualityId       : 107\n"
    "  FourCC           : NV12\n"
    "  Width            : 108\n"
    "  Height           : 109\n"
    "  CropX            : 110\n"
    "  CropY            : 111\n"
    "  CropW            : 112\n"
    "  CropH            : 113\n"
    "  FrameRateExtN    : 30000\n"
    "  FrameRateExtD    : 1001\n"
    "  AspectRatioW     : 114\n"
    "  AspectRatioH     : 115\n"
    "  PicStruct        : 116\n"
    "  ChromaFormat     : 65535\n");
}

// The code is written from its lowest byte up, and a byte that is no printable character becomes a
// dot, so the text keeps its four characters.
TEST(mfx_dump, fourcc_in_memory_order_without_control_bytes)
{
  mfxFrameInfo info{};
  info.FourCC = MFX_FOURCC_YV12;
  std::ostringstream os;
  trov::dump_mfx_frame_info(os, info);
  EXPECT_TRUE(has_line(os.str(), "  FourCC           : YV12")) << os.str();
  // The letters read the same both ways, so it is the place of the dot that shows the order:
  // lowest byte first gives "A1A.", the reverse would give ".A1A".
  info.FourCC = 0x00413141;  // "A1A" and a NUL
  // A fresh stream, so that the second check cannot be answered by lines left from the first dump.
  std::ostringstream zero;
  trov::dump_mfx_frame_info(zero, info);
  EXPECT_TRUE(has_line(zero.str(), "  FourCC           : A1A.")) << zero.str();
}

TEST(mfx_dump, frame_alloc_request)
{
  mfxFrameAllocRequest request{};
  request.AllocId = 7;
  request.Info = numbered_info(0);
  // The flags are 0x0040 and 0x0200, together 0x0240, which the dump shows as the decimal 576 and
  // not as names.
  request.Type = MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_DECODE;
  request.NumFrameMin = 3;
  request.NumFrameSuggested = 5;
  std::ostringstream os;
  trov::dump_mfx_frame_alloc_request(os, request);
  // The heading holds the address of the local request, so the text is masked before it is
  // compared. The frame info block in the expected text holds no address and goes in as it is.
  EXPECT_EQ(without_addresses(os.str()),
    "Dump of mfxFrameAllocRequest object at @:\n"
    "AllocId            : 7\n"
    "Info               :\n" + frame_info_dump(0) +
    "Type               : 576\n"
    "NumFrameMin        : 3\n"
    "NumFrameSuggested  : 5\n");
}

// Compares the whole encoder dump as one text, so the order of the fields and the place of the
// extension buffers after NumExtParam are checked along with the values.
TEST(mfx_dump, encoder_parameters_with_coding_options)
{
  mfxVideoParam par{};
  par.AllocId = 9;
  par.AsyncDepth = 4;
  par.mfx.LowPower = MFX_CODINGOPTION_OFF;
  // A multiplier other than 1 shows that the dump writes the stored numbers: TargetKbps is
  // expected as 3000, not as 6000.
  par.mfx.BRCParamMultiplier = 2;
  par.mfx.FrameInfo = numbered_info(200);
  // Unlike the FourCC in the frame info, this code is expected with its highest byte first: 'A',
  // 'V', 'C' and a space come out as " CVA", which after the usual space behind the colon gives
  // two spaces.
  par.mfx.CodecId = MFX_CODEC_AVC;
  par.mfx.CodecProfile = MFX_PROFILE_AVC_HIGH;
  par.mfx.CodecLevel = MFX_LEVEL_AVC_41;
  par.mfx.NumThread = 1;
  par.mfx.TargetUsage = 4;
  par.mfx.GopPicSize = 250;
  par.mfx.GopRefDist = 3;
  par.mfx.GopOptFlag = MFX_GOP_CLOSED;
  par.mfx.IdrInterval = 6;
  par.mfx.RateControlMethod = MFX_RATECONTROL_VBR;
  par.mfx.InitialDelayInKB = 100;
  par.mfx.BufferSizeInKB = 200;
  par.mfx.TargetKbps = 3000;
  par.mfx.MaxKbps = 4000;
  par.mfx.NumSlice = 2;
  par.mfx.NumRefFrame = 5;
  par.mfx.EncodedOrder = 0;
  par.Protected = 0;
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;

  mfxExtCodingOption co{};
  // The id tells the dump which structure lies behind the header, and the size tells it how many
  // bytes are there. Both are printed too: 64 bytes here and 68 for the second option.
  co.Header = { MFX_EXTBUFF_CODING_OPTION, sizeof co };
  co.RateDistortionOpt = 1;
  co.MECostType = 2;
  co.MESearchType = 3;
  // The two halves are signed, so the negative one must come out as -3 and not as 65533.
  co.MVSearchWindow = { -3, 4 };
  co.EndOfSequence = 5;
  co.FramePicture = 6;
  co.CAVLC = 7;
  co.RecoveryPointSEI = 8;
  co.ViewOutput = 9;
  co.NalHrdConformance = 10;
  co.SingleSeiNalUnit = 11;
  co.VuiVclHrdParameters = 12;
  co.RefPicListReordering = 13;
  co.ResetRefList = 14;
  co.RefPicMarkRep = 15;
  co.FieldOutput = 16;
  co.IntraPredBlockSize = 17;
  co.InterPredBlockSize = 18;
  co.MVPrecision = 19;
  co.MaxDecFrameBuffering = 20;
  co.AUDelimiter = 21;
  co.EndOfStream = 22;
  co.PicTimingSEI = 23;
  co.VuiNalHrdParameters = 65535;

  mfxExtCodingOption2 co2{};
  co2.Header = { MFX_EXTBUFF_CODING_OPTION2, sizeof co2 };
  co2.IntRefType = 1;
  co2.IntRefCycleSize = 2;
  // A signed field among unsigned ones; the minus sign must survive in the dump.
  co2.IntRefQPDelta = -3;
  // Too large for 16 bits: cut to that width it would show as 34464.
  co2.MaxFrameSize = 100000;
  co2.MaxSliceSize = 5000;
  co2.BitrateLimit = 4;
  co2.MBBRC = 5;
  co2.ExtBRC = 6;
  co2.LookAheadDepth = 7;
  co2.Trellis = 8;
  co2.RepeatPPS = 9;
  co2.BRefType = 10;
  co2.AdaptiveI = 11;
  co2.AdaptiveB = 12;
  co2.LookAheadDS = 13;
  co2.NumMbPerSlice = 14;
  co2.SkipFrame = 15;
  // The QP limits are single bytes, which a stream would write as characters: 51 would appear as
  // "3". The expected text wants them as numbers, up to 255 for MaxQPB.
  co2.MinQPI = 16;
  co2.MaxQPI = 51;
  co2.MinQPP = 17;
  co2.MaxQPP = 50;
  co2.MinQPB = 18;
  co2.MaxQPB = 255;
  co2.FixedFrameRate = 19;
  co2.DisableDeblockingIdc = 20;

  // The header is the first member of each option, so its address is also that of the whole
  // structure. The dump follows the order of this array. The parameters hold only pointers, so the
  // options and the array must outlive the dump call.
  mfxExtBuffer* ext[] = { &co.Header, &co2.Header };
  par.ExtParam = ext;
  par.NumExtParam = 2;
  std::ostringstream os;
  trov::dump_mfx_video_param(os, par, mfx_param_view_t::codec, mfx_param_direction_t::encode);
  EXPECT_EQ(without_addresses(os.str()),
    "Dump of mfxVideoParam object at @:\n"
    "AllocId            : 9\n"
    "AsyncDepth         : 4\n"
    "mfx                :\n"
    " LowPower          : 32\n"
    " BRCParamMultiplier: 2\n"
    " FrameInfo         :\n" + frame_info_dump(200) +
    // The codec's FourCC, through the system's four-character-code text.
    " CodecId           :  CVA\n"
    " CodecProfile      : 100\n"
    " CodecLevel        : 41\n"
    " NumThread         : 1\n"
    " TargetUsage       : 4\n"
    " GopPicSize        : 250\n"
    " GopRefDist        : 3\n"
    " GopOptFlag        : 1\n"
    " IdrInterval       : 6\n"
    " RateControlMethod : 2\n"
    " InitialDelayInKB  : 100\n"
    " BufferSizeInKB    : 200\n"
    " TargetKbps        : 3000\n"
    " MaxKbps           : 4000\n"
    " NumSlice          : 2\n"
    " NumRefFrame       : 5\n"
    " EncodedOrder      : 0\n"
    "Protected          : 0\n"
    "IOPattern          : 2\n"
    "ExtParam           : @\n"
    "NumExtParam        : 2\n"
    " mfxExtParam object at @:\n"
    "  BufferId         : 1347372099\n"
    "  BufferSz         : 64\n"
    "  mfxExtCodingOption:\n"
    "   RateDistortionOpt    : 1\n"
    "   MECostType           : 2\n"
    "   MESearchType         : 3\n"
    "   MVSearchWindow       : {-3,4}\n"
    "   EndOfSequence        : 5\n"
    "   FramePicture         : 6\n"
    "   CAVLC                : 7\n"
    "   RecoveryPointSEI     : 8\n"
    "   ViewOutput           : 9\n"
    "   NalHrdConformance    : 10\n"
    "   SingleSeiNalUnit     : 11\n"
    "   VuiVclHrdParameters  : 12\n"
    "   RefPicListReordering : 13\n"
    "   ResetRefList         : 14\n"
    "   RefPicMarkRep        : 15\n"
    "   FieldOutput          : 16\n"
    "   IntraPredBlockSize   : 17\n"
    "   InterPredBlockSize   : 18\n"
    "   MVPrecision          : 19\n"
    "   MaxDecFrameBuffering : 20\n"
    "   AUDelimiter          : 21\n"
    "   EndOfStream          : 22\n"
    "   PicTimingSEI         : 23\n"
    "   VuiNalHrdParameters  : 65535\n"
    " mfxExtParam object at @:\n"
    "  BufferId         : 844055619\n"
    "  BufferSz         : 68\n"
    "  mfxExtCodingOption2:\n"
    "   IntRefType           : 1\n"
    "   IntRefCycleSize      : 2\n"
    "   IntRefQPDelta        : -3\n"
    "   MaxFrameSize         : 100000\n"
    "   MaxSliceSize         : 5000\n"
    "   BitrateLimit         : 4\n"
    "   MBBRC                : 5\n"
    "   ExtBRC               : 6\n"
    "   LookAheadDepth       : 7\n"
    "   Trellis              : 8\n"
    "   RepeatPPS            : 9\n"
    "   BRefType             : 10\n"
    "   AdaptiveI            : 11\n"
    "   AdaptiveB            : 12\n"
    "   LookAheadDS          : 13\n"
    "   NumMbPerSlice        : 14\n"
    "   SkipFrame            : 15\n"
    "   MinQPI               : 16\n"
    "   MaxQPI               : 51\n"
    "   MinQPP               : 17\n"
    "   MaxQPP               : 50\n"
    "   MinQPB               : 18\n"
    "   MaxQPB               : 255\n"
    "   FixedFrameRate       : 19\n"
    "   DisableDeblockingIdc : 20\n");
}

// Dumps one fixed set of values under the chosen codec and direction. Only the labels can change,
// since the numbers 1 to 4 stay in the same four slots: slot 1 is DecodedOrder for AVC decoding,
// JPEGChromaFormat for JPEG decoding, Interleaved for JPEG encoding and TargetUsage for AVC
// encoding.
std::string codec_dump(mfxU32 codec, mfx_param_direction_t direction)
{
  mfxVideoParam par{};
  par.mfx.CodecId = codec;
  par.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
  // Union members share these slots: each view names its own fields.
  par.mfx.DecodedOrder = 1;
  par.mfx.ExtendedPicStruct = 2;
  par.mfx.TimeStampCalc = 3;
  par.mfx.SliceGroupsPresent = 4;
  std::ostringstream os;
  trov::dump_mfx_video_param(os, par, mfx_param_view_t::codec, direction);
  return os.str();
}

TEST(mfx_dump, codec_fields_by_codec_and_direction)
{
  // One case: the lines that must appear whole and the lines that must not. An absent line has to
  // carry the value its slot really holds, such as TargetUsage with 1; with another number it
  // would never match, and the check would pass even if the wrong label were printed.
  struct row_t
  {
    mfxU32 codec;
    mfx_param_direction_t direction;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  row_t const rows[] = {
    { MFX_CODEC_AVC, mfx_param_direction_t::decode,
      { " DecodedOrder      : 1", " ExtendedPicStruct : 2", " TimeStampCalc     : 3",
        " SliceGroupsPresent: 4" },
      { " TargetUsage       : 1", " JPEGChromaFormat  : 1", " Interleaved       : 1" } },
    { MFX_CODEC_JPEG, mfx_param_direction_t::decode,
      { " JPEGChromaFormat  : 1", " Rotation          : 2", " JPEGColorFormat   : 3",
        " InterleavedDec    : 4" },
      { " DecodedOrder      : 1", " Interleaved       : 1" } },
    { MFX_CODEC_JPEG, mfx_param_direction_t::encode,
      { " Interleaved       : 1", " Quality           : 2", " RestartInterval   : 3" },
      { " JPEGChromaFormat  : 1", " TargetUsage       : 1" } },
    { MFX_CODEC_AVC, mfx_param_direction_t::encode,
      { " TargetUsage       : 1", " GopPicSize        : 2", " GopRefDist        : 3",
        " GopOptFlag        : 4" },
      { " DecodedOrder      : 1" } },
    // Other codecs show only the common fields.
    { MFX_CODEC_HEVC, mfx_param_direction_t::decode, { " NumThread         : 0" },
      { " DecodedOrder      : 1", " JPEGChromaFormat  : 1" } },
    { MFX_CODEC_HEVC, mfx_param_direction_t::encode, { " NumThread         : 0" },
      { " TargetUsage       : 1", " Interleaved       : 1" } },
  };
  for(row_t const& row : rows)
  {
    std::string const text = codec_dump(row.codec, row.direction);
    for(std::string const& line : row.present)
      EXPECT_TRUE(has_line(text, line)) << line << " in\n" << text;
    for(std::string const& line : row.absent)
      EXPECT_FALSE(has_line(text, line)) << line << " in\n" << text;
    // The count closes the dump when there are no extension buffers, so finding it shows that the
    // common tail is written whichever codec fields came before.
    EXPECT_TRUE(has_line(text, "NumExtParam        : 0")) << text;
  }
}

// The vpp part shares its storage with the mfx part, so the view argument alone decides how the
// bytes are read. The input holds 301 to 316 and the output 401 to 416, which would expose a swap
// of the two.
TEST(mfx_dump, vpp_view)
{
  mfxVideoParam par{};
  par.vpp.In = numbered_info(300);
  par.vpp.Out = numbered_info(400);
  // The flags 0x02 and 0x20 add up to 0x22, shown as the decimal 34.
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  std::ostringstream os;
  trov::dump_mfx_video_param(os, par, mfx_param_view_t::vpp, mfx_param_direction_t::decode);
  EXPECT_EQ(without_addresses(os.str()),
    "Dump of mfxVideoParam object at @:\n"
    "AllocId            : 0\n"
    "AsyncDepth         : 0\n"
    "vpp                :\n"
    " In                :\n" + frame_info_dump(300) +
    " Out               :\n" + frame_info_dump(400) +
    "Protected          : 0\n"
    "IOPattern          : 34\n"
    "ExtParam           : 0\n"
    "NumExtParam        : 0\n");
}

// Runs the buffers that are not plain coding options through one dump: two known structures, one
// id the dump does not know, one header too short for its id, and a null entry. A buffer that
// cannot be read must not stop the ones after it.
TEST(mfx_dump, other_extension_buffers)
{
  uint8_t sps[4] = {};
  uint8_t pps[2] = {};
  mfxExtCodingOptionSPSPPS sp{};
  sp.Header = { MFX_EXTBUFF_CODING_OPTION_SPSPPS, sizeof sp };
  // The dump shows where the parameter sets lie, not their bytes. Streaming a byte pointer
  // directly would print it as a C string, so an address is expected here, masked to @.
  sp.SPSBuffer = sps;
  sp.PPSBuffer = pps;
  sp.SPSBufSize = 4;
  sp.PPSBufSize = 2;
  sp.SPSId = 1;
  sp.PPSId = 3;

  // The first stream stays all zero and the second is numbered, so the dump must step through the
  // array and not repeat one element.
  mfxVPPCompInputStream streams[2] = {};
  streams[1].DstX = 10;
  streams[1].DstY = 20;
  streams[1].DstW = 30;
  streams[1].DstH = 40;
  streams[1].LumaKeyEnable = 1;
  streams[1].LumaKeyMin = 2;
  streams[1].LumaKeyMax = 3;
  streams[1].GlobalAlphaEnable = 4;
  streams[1].GlobalAlpha = 5;
  streams[1].PixelAlphaEnable = 6;
  mfxExtVPPComposite comp{};
  comp.Header = { MFX_EXTBUFF_VPP_COMPOSITE, sizeof comp };
  comp.Y = 16;
  comp.U = 128;
  comp.V = 129;
  // The count is what bounds the walk over InputStream, so it has to agree with the length of the
  // array.
  comp.NumInputStream = 2;
  comp.InputStream = streams;

  // Only a header of 8 bytes, with an id the dump has no layout for. Its id and size are still
  // printed, followed by the note that it cannot be dumped.
  mfxExtBuffer unknown = { MFX_EXTBUFF_VPP_DENOISE, sizeof(mfxExtBuffer) };
  // Says it is a coding option but is only a header: not read as one.
  mfxExtBuffer short_option = { MFX_EXTBUFF_CODING_OPTION, sizeof(mfxExtBuffer) };

  // The null entry stands last and is counted in NumExtParam, so the dump must reach it. It gets
  // its heading with address 0 and no id or size, as there is no header to read.
  mfxExtBuffer* ext[] = { &sp.Header, &comp.Header, &unknown, &short_option, nullptr };
  mfxVideoParam par{};
  par.ExtParam = ext;
  par.NumExtParam = 5;
  std::ostringstream os;
  trov::dump_mfx_video_param(os, par, mfx_param_view_t::vpp, mfx_param_direction_t::decode);
  std::string const text = without_addresses(os.str());
  // Drops the zeroed frame infos that the vpp test already covers. Should the label be missing,
  // `find` gives npos and `substr` throws, which fails the test.
  std::string const tail = text.substr(text.find("NumExtParam"));
  EXPECT_EQ(tail,
    "NumExtParam        : 5\n"
    " mfxExtParam object at @:\n"
    "  BufferId         : " + std::to_string(MFX_EXTBUFF_CODING_OPTION_SPSPPS) + "\n"
    "  BufferSz         : " + std::to_string(sizeof sp) + "\n"
    "  mfxExtCodingOptionSPSPPS:\n"
    "    SPSBuffer      : @\n"
    "    PPSBuffer      : @\n"
    "    SPSBufSize     : 4\n"
    "    PPSBufSize     : 2\n"
    "    SPSId          : 1\n"
    "    PPSId          : 3\n"
    " mfxExtParam object at @:\n"
    "  BufferId         : " + std::to_string(MFX_EXTBUFF_VPP_COMPOSITE) + "\n"
    "  BufferSz         : " + std::to_string(sizeof comp) + "\n"
    "  mfxExtVPPComposite:\n"
    "    Y              : 16\n"
    "    U              : 128\n"
    "    V              : 129\n"
    "    NumInputStream : 2\n"
    "    InputStream[0]:\n"
    "      DstX              : 0\n"
    "      DstY              : 0\n"
    "      DstW              : 0\n"
    "      DstH              : 0\n"
    "      LumaKeyEnable     : 0\n"
    "      LumaKeyMin        : 0\n"
    "      LumaKeyMax        : 0\n"
    "      GlobalAlphaEnable : 0\n"
    "      GlobalAlpha       : 0\n"
    "      PixelAlphaEnable  : 0\n"
    "    InputStream[1]:\n"
    "      DstX              : 10\n"
    "      DstY              : 20\n"
    "      DstW              : 30\n"
    "      DstH              : 40\n"
    "      LumaKeyEnable     : 1\n"
    "      LumaKeyMin        : 2\n"
    "      LumaKeyMax        : 3\n"
    "      GlobalAlphaEnable : 4\n"
    "      GlobalAlpha       : 5\n"
    "      PixelAlphaEnable  : 6\n"
    " mfxExtParam object at @:\n"
    "  BufferId         : " + std::to_string(MFX_EXTBUFF_VPP_DENOISE) + "\n"
    "  BufferSz         : 8\n"
    "   (unknown BufferId, cannot dump)\n"
    " mfxExtParam object at @:\n"
    "  BufferId         : " + std::to_string(MFX_EXTBUFF_CODING_OPTION) + "\n"
    "  BufferSz         : 8\n"
    "   (unknown BufferId, cannot dump)\n"
    " mfxExtParam object at 0:\n");
}

// Each set flag adds its word and a trailing space, from the lowest bit up, whatever order the
// flags were combined in.
TEST(mfx_dump, frame_type_words)
{
  struct row_t { uint16_t type; char const* text; };
  // "unknown " is kept for a type of zero. 0x00C1 is 0x01 for I, 0x40 for REF and 0x80 for IDR.
  // 0xFFFF sets every bit and so lists all the words in their order, with nothing added for the
  // bits that have no name.
  row_t const rows[] = {
    { 0, "unknown " },
    { 0x00C1, "I REF IDR " },
    { MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF, "P REF " },
    { MFX_FRAMETYPE_B, "B " },
    { MFX_FRAMETYPE_xP | MFX_FRAMETYPE_xIDR, "xP xIDR " },
    { 0xFFFF, "I P B S REF IDR xI xP xB xS xREF xIDR " },
    // Bits that name no frame type write nothing.
    { 0x0030, "" },
  };
  for(row_t const& row : rows)
  {
    std::ostringstream os;
    trov::write_mfx_frame_type(os, row.type);
    EXPECT_EQ(os.str(), row.text) << row.type;
  }
}

} // namespace
