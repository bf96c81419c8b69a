/*
 * Writes the media SDK's parameter records as indented text to a stream the caller supplies. Each
 * dump wraps that stream in a small line writer, which pads labels into a column, and walks its
 * record in a fixed order. A video parameter dump goes through one half of the record's union,
 * picked by the view argument alone, and then through the attached extension buffers. The frame
 * info dump serves the codec, VPP and allocation request paths alike. Records are only read, and
 * nothing is kept between calls.
 */
#include "transcode/mfx_dump.h"

#include "core/mp4_util.h"

#include <iomanip>
#include <type_traits>

namespace trov {

namespace {

// Fits the longest labels written at this width exactly: " SliceGroupsPresent" and "
// BRCParamMultiplier" are 19 characters with their leading blank. A longer label is not cut; its
// colon just moves out of the column.
constexpr int dump_label_width = 19;
// The coding-option buffers and a composite's input streams have longer
// field names.
constexpr int dump_wide_label_width = 24;

// Writes "label" padded to the width, ": " and the value. Labels carry
// their depth as leading blanks. 8-bit fields are written as numbers.
class dump_fields_t
{
public:
  dump_fields_t(std::ostream& os, int width) : os_(os), width_(width) {}

  template<typename T>
  void field(char const* label, T value)
  {
    // The width set for the label is used up by the label, so the value itself is written
    // unpadded.
    pad(label) << ": ";
    // Without the cast an 8-bit 10 would go out as a line break instead of "10". The choice is
    // made at compile time because strings and pointers also come through here, and the cast would
    // not compile for them.
    if constexpr(std::is_integral_v<T> && sizeof(T) == 1)
      os_ << static_cast<unsigned>(value);
    else
      os_ << value;
    os_ << '\n';
  }

  // Taking void const* matters: a byte pointer such as SPSBuffer given straight to field() would
  // be printed as a NUL-terminated string, reading the buffer's contents.
  void address(char const* label, void const* value) { field(label, value); }

  // Pads like a field, so the colon of a heading lines up with the colons of the values around it.
  void heading(char const* label) { pad(label) << ":\n"; }

  // Lets a nested dump that makes its own writer continue on the same stream, which keeps the
  // lines in order.
  std::ostream& os() { return os_; }

private:
  std::ostream& pad(char const* label)
  {
    // setw lasts for one output only, but left adjustment would stick, so it is switched back at
    // once. The stream is therefore right-adjusted afterwards, whatever it was before.
    os_ << std::left << std::setw(width_) << label << std::right;
    return os_;
  }

  // Borrowed, not owned: the stream must outlive the writer.
  std::ostream& os_;
  int width_;
};

// The four bytes of a FourCC as they lie in memory; a byte that is no
// printable character is written as '.', so no control byte or NUL reaches
// the log.
std::string fourcc_bytes(mfxU32 fourcc)
{
  std::string text(4, '.');
  // The lowest byte comes first: 0x3231564E gives 4E, 56, 31, 32, which reads "NV12". A value of 0
  // stays "....".
  for(unsigned i = 0; i != 4; ++i)
  {
    char const c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
    // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned
    // (they exceed 0x7e).
    if(c >= 0x20 && c <= 0x7e)
      text[i] = c;
  }
  return text;
}

// In the SDK's record the decoder, encoder and JPEG fields share storage, so only the group that
// matches both direction and CodecId has meaning. Any other codec adds no lines here and shows
// just the common fields of dump_codec_view.
void dump_codec_decode(dump_fields_t& out, mfxInfoMFX const& mfx)
{
  if(mfx.CodecId == MFX_CODEC_AVC)
  {
    out.field(" DecodedOrder", mfx.DecodedOrder);
    out.field(" ExtendedPicStruct", mfx.ExtendedPicStruct);
    out.field(" TimeStampCalc", mfx.TimeStampCalc);
    out.field(" SliceGroupsPresent", mfx.SliceGroupsPresent);
  }
  else if(mfx.CodecId == MFX_CODEC_JPEG)
  {
    out.field(" JPEGChromaFormat", mfx.JPEGChromaFormat);
    out.field(" Rotation", mfx.Rotation);
    out.field(" JPEGColorFormat", mfx.JPEGColorFormat);
    out.field(" InterleavedDec", mfx.InterleavedDec);
  }
}

// The encoder's counterpart of dump_codec_decode, with the same rule: codecs other than AVC and
// JPEG add nothing.
void dump_codec_encode(dump_fields_t& out, mfxInfoMFX const& mfx)
{
  if(mfx.CodecId == MFX_CODEC_AVC)
  {
    out.field(" TargetUsage", mfx.TargetUsage);
    out.field(" GopPicSize", mfx.GopPicSize);
    out.field(" GopRefDist", mfx.GopRefDist);
    out.field(" GopOptFlag", mfx.GopOptFlag);
    out.field(" IdrInterval", mfx.IdrInterval);
    out.field(" RateControlMethod", mfx.RateControlMethod);
    // These names hold for bitrate-based rate control. With constant QP the SDK keeps QPI, QPP and
    // QPB in the storage of InitialDelayInKB, TargetKbps and MaxKbps, so read those lines together
    // with RateControlMethod.
    out.field(" InitialDelayInKB", mfx.InitialDelayInKB);
    out.field(" BufferSizeInKB", mfx.BufferSizeInKB);
    out.field(" TargetKbps", mfx.TargetKbps);
    out.field(" MaxKbps", mfx.MaxKbps);
    out.field(" NumSlice", mfx.NumSlice);
    out.field(" NumRefFrame", mfx.NumRefFrame);
    out.field(" EncodedOrder", mfx.EncodedOrder);
  }
  else if(mfx.CodecId == MFX_CODEC_JPEG)
  {
    out.field(" Interleaved", mfx.Interleaved);
    out.field(" Quality", mfx.Quality);
    out.field(" RestartInterval", mfx.RestartInterval);
  }
}

void dump_codec_view(dump_fields_t& out, mfxInfoMFX const& mfx,
                     mfx_param_direction_t direction)
{
  out.heading("mfx");
  out.field(" LowPower", mfx.LowPower);
  // Needed to read the encoder's rates further down, which are printed unscaled: a TargetKbps of
  // 5000 with a multiplier of 2 stands for 10000.
  out.field(" BRCParamMultiplier", mfx.BRCParamMultiplier);
  out.heading(" FrameInfo");
  // The nested dump uses its own fixed label depth, so its lines look the same under every caller.
  dump_mfx_frame_info(out.os(), mfx.FrameInfo);
  out.field(" CodecId", fourcc_to_string(mfx.CodecId));
  out.field(" CodecProfile", mfx.CodecProfile);
  out.field(" CodecLevel", mfx.CodecLevel);
  out.field(" NumThread", mfx.NumThread);
  if(direction == mfx_param_direction_t::decode)
    dump_codec_decode(out, mfx);
  else
    dump_codec_encode(out, mfx);
}

// Both blocks come from the same frame info dump, so only the In and Out headings tell them apart.
void dump_vpp_view(dump_fields_t& out, mfxInfoVPP const& vpp)
{
  out.heading("vpp");
  out.heading(" In");
  dump_mfx_frame_info(out.os(), vpp.In);
  out.heading(" Out");
  dump_mfx_frame_info(out.os(), vpp.Out);
}

// Options are printed as the SDK's raw numbers. MFX_CODINGOPTION_ON shows as 16 and
// MFX_CODINGOPTION_OFF as 32, so a nonzero value does not by itself mean that an option is on.
void dump_coding_option(std::ostream& os, mfxExtCodingOption const& co)
{
  os << "  mfxExtCodingOption:\n";
  dump_fields_t out(os, dump_wide_label_width);
  out.field("   RateDistortionOpt", co.RateDistortionOpt);
  out.field("   MECostType", co.MECostType);
  out.field("   MESearchType", co.MESearchType);
  // The pair is joined into one value to keep one line per field: x 16 and y 8 give "{16,8}".
  out.field("   MVSearchWindow", "{" + std::to_string(co.MVSearchWindow.x) + "," +
                                 std::to_string(co.MVSearchWindow.y) + "}");
  out.field("   EndOfSequence", co.EndOfSequence);
  out.field("   FramePicture", co.FramePicture);
  out.field("   CAVLC", co.CAVLC);
  out.field("   RecoveryPointSEI", co.RecoveryPointSEI);
  out.field("   ViewOutput", co.ViewOutput);
  out.field("   NalHrdConformance", co.NalHrdConformance);
  out.field("   SingleSeiNalUnit", co.SingleSeiNalUnit);
  out.field("   VuiVclHrdParameters", co.VuiVclHrdParameters);
  out.field("   RefPicListReordering", co.RefPicListReordering);
  out.field("   ResetRefList", co.ResetRefList);
  out.field("   RefPicMarkRep", co.RefPicMarkRep);
  out.field("   FieldOutput", co.FieldOutput);
  out.field("   IntraPredBlockSize", co.IntraPredBlockSize);
  out.field("   InterPredBlockSize", co.InterPredBlockSize);
  out.field("   MVPrecision", co.MVPrecision);
  out.field("   MaxDecFrameBuffering", co.MaxDecFrameBuffering);
  out.field("   AUDelimiter", co.AUDelimiter);
  out.field("   EndOfStream", co.EndOfStream);
  out.field("   PicTimingSEI", co.PicTimingSEI);
  out.field("   VuiNalHrdParameters", co.VuiNalHrdParameters);
}

// Uses the same raw numbers as dump_coding_option: switches such as RepeatPPS show 16 or 32, while
// sizes and depths are plain values.
void dump_coding_option2(std::ostream& os, mfxExtCodingOption2 const& co)
{
  os << "  mfxExtCodingOption2:\n";
  dump_fields_t out(os, dump_wide_label_width);
  out.field("   IntRefType", co.IntRefType);
  out.field("   IntRefCycleSize", co.IntRefCycleSize);
  out.field("   IntRefQPDelta", co.IntRefQPDelta);
  out.field("   MaxFrameSize", co.MaxFrameSize);
  out.field("   MaxSliceSize", co.MaxSliceSize);
  out.field("   BitrateLimit", co.BitrateLimit);
  out.field("   MBBRC", co.MBBRC);
  out.field("   ExtBRC", co.ExtBRC);
  out.field("   LookAheadDepth", co.LookAheadDepth);
  out.field("   Trellis", co.Trellis);
  out.field("   RepeatPPS", co.RepeatPPS);
  out.field("   BRefType", co.BRefType);
  out.field("   AdaptiveI", co.AdaptiveI);
  out.field("   AdaptiveB", co.AdaptiveB);
  out.field("   LookAheadDS", co.LookAheadDS);
  out.field("   NumMbPerSlice", co.NumMbPerSlice);
  out.field("   SkipFrame", co.SkipFrame);
  // The six QP limits are 8-bit in the SDK's record and rely on field() to widen them: 26 would
  // otherwise reach the log as a control byte.
  out.field("   MinQPI", co.MinQPI);
  out.field("   MaxQPI", co.MaxQPI);
  out.field("   MinQPP", co.MinQPP);
  out.field("   MaxQPP", co.MaxQPP);
  out.field("   MinQPB", co.MinQPB);
  out.field("   MaxQPB", co.MaxQPB);
  out.field("   FixedFrameRate", co.FixedFrameRate);
  out.field("   DisableDeblockingIdc", co.DisableDeblockingIdc);
}

// Shows where the parameter sets lie and how long they are, without following either pointer, so
// null buffers need no check.
void dump_sps_pps(std::ostream& os, mfxExtCodingOptionSPSPPS const& sp)
{
  os << "  mfxExtCodingOptionSPSPPS:\n";
  dump_fields_t out(os, dump_label_width);
  out.address("    SPSBuffer", sp.SPSBuffer);
  out.address("    PPSBuffer", sp.PPSBuffer);
  out.field("    SPSBufSize", sp.SPSBufSize);
  out.field("    PPSBufSize", sp.PPSBufSize);
  out.field("    SPSId", sp.SPSId);
  out.field("    PPSId", sp.PPSId);
}

void dump_composite(std::ostream& os, mfxExtVPPComposite const& comp)
{
  os << "  mfxExtVPPComposite:\n";
  dump_fields_t out(os, dump_label_width);
  out.field("    Y", comp.Y);
  out.field("    U", comp.U);
  out.field("    V", comp.V);
  out.field("    NumInputStream", comp.NumInputStream);
  // Without an array the dump ends after the count, even if NumInputStream is not 0.
  if(comp.InputStream == nullptr)
    return;
  dump_fields_t stream_out(os, dump_wide_label_width);
  // NumInputStream is taken at its word: the array must hold at least that many entries.
  for(unsigned i = 0; i != comp.NumInputStream; ++i)
  {
    mfxVPPCompInputStream const& s = comp.InputStream[i];
    os << "    InputStream[" << i << "]:\n";
    stream_out.field("      DstX", s.DstX);
    stream_out.field("      DstY", s.DstY);
    stream_out.field("      DstW", s.DstW);
    stream_out.field("      DstH", s.DstH);
    stream_out.field("      LumaKeyEnable", s.LumaKeyEnable);
    stream_out.field("      LumaKeyMin", s.LumaKeyMin);
    stream_out.field("      LumaKeyMax", s.LumaKeyMax);
    stream_out.field("      GlobalAlphaEnable", s.GlobalAlphaEnable);
    stream_out.field("      GlobalAlpha", s.GlobalAlpha);
    stream_out.field("      PixelAlphaEnable", s.PixelAlphaEnable);
  }
}

// A buffer is read as its record only when it declares at least the
// record's size: a shorter one is dumped as unknown rather than read past.
template<typename T>
T const* ext_buffer_as(mfxExtBuffer const& buffer, mfxU32 id)
{
  // BufferSz is what the buffer declares about itself; nothing here measures the real allocation.
  if(buffer.BufferId != id || buffer.BufferSz < sizeof(T))
    return nullptr;
  // The SDK's extension records begin with their mfxExtBuffer header, so the header's address is
  // also the record's. The cast cannot check the type, so each caller must pair T with the right
  // id.
  return reinterpret_cast<T const*>(&buffer);
}

// Tries the known records in turn; a null from ext_buffer_as moves on to the next. A known id with
// too small a BufferSz therefore ends in the unknown line as well. Another record type needs its
// own branch before the final else.
void dump_ext_buffer_body(std::ostream& os, mfxExtBuffer const& buffer)
{
  if(auto const* co = ext_buffer_as<mfxExtCodingOption>(buffer, MFX_EXTBUFF_CODING_OPTION))
    dump_coding_option(os, *co);
  else if(auto const* co2 =
            ext_buffer_as<mfxExtCodingOption2>(buffer, MFX_EXTBUFF_CODING_OPTION2))
    dump_coding_option2(os, *co2);
  else if(auto const* sp = ext_buffer_as<mfxExtCodingOptionSPSPPS>(
            buffer, MFX_EXTBUFF_CODING_OPTION_SPSPPS))
    dump_sps_pps(os, *sp);
  else if(auto const* comp =
            ext_buffer_as<mfxExtVPPComposite>(buffer, MFX_EXTBUFF_VPP_COMPOSITE))
    dump_composite(os, *comp);
  else
    os << "   (unknown BufferId, cannot dump)\n";
}

void dump_ext_buffers(std::ostream& os, mfxVideoParam const& par)
{
  // A null array prints nothing more, whatever NumExtParam says.
  if(par.ExtParam == nullptr)
    return;
  dump_fields_t out(os, dump_label_width);
  for(unsigned i = 0; i != par.NumExtParam; ++i)
  {
    mfxExtBuffer const* buffer = par.ExtParam[i];
    os << " mfxExtParam object at " << static_cast<void const*>(buffer) << ":\n";
    // A null entry keeps its address line in the log and is skipped before its header would be
    // read.
    if(buffer == nullptr)
      continue;
    // Id and size go out before the body, so they are in the log even for a buffer that cannot be
    // dumped. The id appears as a decimal number, not as FourCC text.
    out.field("  BufferId", buffer->BufferId);
    out.field("  BufferSz", buffer->BufferSz);
    dump_ext_buffer_body(os, *buffer);
  }
}

} // namespace

// Makes its own line writer, so it works both alone and nested inside the other dumps.
void dump_mfx_frame_info(std::ostream& os, mfxFrameInfo const& info)
{
  dump_fields_t out(os, dump_label_width);
  out.heading(" mfxFrameInfo");
  out.field("  BitDepthLuma", info.BitDepthLuma);
  out.field("  BitDepthChroma", info.BitDepthChroma);
  out.field("  Shift", info.Shift);
  out.heading("  mfxFrameId");
  out.field("   TemporalId", info.FrameId.TemporalId);
  out.field("   PriorityId", info.FrameId.PriorityId);
  out.field("   DependencyId", info.FrameId.DependencyId);
  out.field("   QualityId", info.FrameId.QualityId);
  out.field("  FourCC", fourcc_bytes(info.FourCC));
  out.field("  Width", info.Width);
  out.field("  Height", info.Height);
  out.field("  CropX", info.CropX);
  out.field("  CropY", info.CropY);
  out.field("  CropW", info.CropW);
  out.field("  CropH", info.CropH);
  // The rate is a fraction left undivided: 30000 over 1001 means about 29.97 frames per second.
  out.field("  FrameRateExtN", info.FrameRateExtN);
  out.field("  FrameRateExtD", info.FrameRateExtD);
  out.field("  AspectRatioW", info.AspectRatioW);
  out.field("  AspectRatioH", info.AspectRatioH);
  out.field("  PicStruct", info.PicStruct);
  out.field("  ChromaFormat", info.ChromaFormat);
}

void dump_mfx_frame_alloc_request(std::ostream& os, mfxFrameAllocRequest const& request)
{
  os << "Dump of mfxFrameAllocRequest object at "
     << static_cast<void const*>(&request) << ":\n";
  dump_fields_t out(os, dump_label_width);
  out.field("AllocId", request.AllocId);
  out.heading("Info");
  dump_mfx_frame_info(os, request.Info);
  // A set of memory type bits, printed as one decimal number.
  out.field("Type", request.Type);
  out.field("NumFrameMin", request.NumFrameMin);
  out.field("NumFrameSuggested", request.NumFrameSuggested);
}

void dump_mfx_video_param(std::ostream& os, mfxVideoParam const& par,
                          mfx_param_view_t view, mfx_param_direction_t direction)
{
  os << "Dump of mfxVideoParam object at " << static_cast<void const*>(&par) << ":\n";
  dump_fields_t out(os, dump_label_width);
  out.field("AllocId", par.AllocId);
  out.field("AsyncDepth", par.AsyncDepth);
  // Both halves occupy the same storage. A view that does not match how the record was filled
  // raises no error; it prints the other half's bytes under the wrong labels.
  if(view == mfx_param_view_t::codec)
    dump_codec_view(out, par.mfx, direction);
  else
    dump_vpp_view(out, par.vpp);
  out.field("Protected", par.Protected);
  out.field("IOPattern", par.IOPattern);
  // The address of the pointer array itself; dump_ext_buffers then prints the address of each
  // entry.
  out.address("ExtParam", par.ExtParam);
  out.field("NumExtParam", par.NumExtParam);
  dump_ext_buffers(os, par);
}

void write_mfx_frame_type(std::ostream& os, uint16_t frame_type)
{
  struct frame_type_word_t { uint16_t flag; char const* word; };
  // Table order is output order, not the order of any bits in the value. I, REF and IDR set
  // together give "I REF IDR ". Each word carries its own trailing blank, so callers can write on
  // directly.
  static constexpr frame_type_word_t words[] = {
    { MFX_FRAMETYPE_I, "I " }, { MFX_FRAMETYPE_P, "P " },
    { MFX_FRAMETYPE_B, "B " }, { MFX_FRAMETYPE_S, "S " },
    { MFX_FRAMETYPE_REF, "REF " }, { MFX_FRAMETYPE_IDR, "IDR " },
    { MFX_FRAMETYPE_xI, "xI " }, { MFX_FRAMETYPE_xP, "xP " },
    { MFX_FRAMETYPE_xB, "xB " }, { MFX_FRAMETYPE_xS, "xS " },
    { MFX_FRAMETYPE_xREF, "xREF " }, { MFX_FRAMETYPE_xIDR, "xIDR " },
  };
  // Zero matches no table entry, so this is its whole output. A nonzero value with none of the
  // listed flags writes nothing.
  if(frame_type == 0)
    os << "unknown ";
  for(frame_type_word_t const& w : words)
    if(frame_type & w.flag)
      os << w.word;
}

} // namespace trov
