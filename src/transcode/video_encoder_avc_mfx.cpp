/*
 * Feeds decoded frames one by one to the media SDK's AVC encoder and hands back each coded picture
 * as a length-prefixed sample with duration, composition offset and flags. Construction starts the
 * encoder, reads back the parameter sets it wrote and fetches the first frame, whose time and
 * timescale become the track's. After that each request for a sample submits frames until enough
 * pictures are in flight, waits for the oldest and converts it. A frame goes in only once its
 * successor has been read, because the gap between the two is its duration. Durations wait in a
 * queue that pairs them with pictures in submission order, so the encoder must not reorder. When
 * the input ends, null surfaces drain what the runtime still holds.
 */
#include "transcode/video_encoder_avc_mfx.h"

#include "codec/avc_dump.h"
#include "codec/avc_parameter_sets.h"
#include "codec/avc_slice.h"
#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/checked_input.h"
#include "transcode/mfx_bitstream.h"
#include "transcode/mfx_dump.h"
#include "transcode/mfx_frame_copy.h"
#include "transcode/mfx_status.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace trov {

// The request must come from a surface query on the same parameters, since it sizes the pool. If
// the start fails, the destructor does not run, so no close is issued for an encoder that never
// started; the members release themselves.
mfx_encoder_t::mfx_encoder_t(mfx_session_ptr session, mfxVideoParam& par,
                             mfxFrameAllocRequest const& request)
  : session_(std::move(session))
{
  TROV_ASSERT(session_);
  // AsyncDepth surfaces beyond what the runtime asks for: one per picture
  // that may be in flight.
  surfaces_ = make_surface_pool(request, par.AsyncDepth);
  mfx_check_error(session_->encode_init(&par),
                  "Can't initialize Media SDK video encoder");
}

mfx_encoder_t::~mfx_encoder_t()
{
  // A failed close leaves nothing to do: the session goes on for the other
  // stages, and the status is logged by the wrapper.
  session_->encode_close();
  // Cleared only after the close, because a running encoder may still be reading from surfaces it
  // has locked.
  surfaces_.clear();
}

} // namespace trov

// ---------------------------------------------------------------------------
// The avc1 encoder

namespace trov {
namespace video {

namespace {

// ISO sample flags: depends on no other sample (2 in bits 24-25), others depend on it (1 in bits
// 22-23), non-sync bit 16 clear, degradation priority 0x40.
constexpr uint32_t avc_sync_sample_flags = 0x02400040;
// Here the sample depends on others (1 in bits 24-25), the non-sync bit 16 is set and the
// degradation priority is 0xC0. Whether others depend on it is left unknown.
constexpr uint32_t avc_non_sync_sample_flags = 0x010100C0;
// Smallest heap block that receives converted samples.
constexpr uint64_t avc_min_block_size = 65536;
// The size of each parameter-set buffer handed to GetVideoParam.
constexpr mfxU16 avc_parset_buffer_size = 256;
// A too-small output buffer grows by a fifth, and at least by this much,
// so that growth never stalls on a tiny capacity.
constexpr uint32_t avc_min_bitstream_growth = 4096;
// ... and up to four times the size the runtime asked for (at least 1 MiB):
// a runtime that keeps asking for more is refused rather than fed.
constexpr uint64_t avc_bitstream_growth_factor = 4;
constexpr uint64_t avc_min_bitstream_limit = 1 << 20;
// The SDK counts time stamps in units of 1/90000 second, whatever the track's timescale is.
constexpr uint64_t sdk_clock = 90000;

// x in timescale `from` as a time in timescale `to`, without overflow for
// times of 2^32 and beyond.
uint64_t avc_rescale_time(uint64_t x, uint64_t from, uint64_t to)
{
  // Below 2^32 the product fits 64 bits as long as `to` fits 32, so a single division at the end
  // is exact up to rounding down.
  if(x < (uint64_t{1} << 32))
    return x * to / from;
  // Whole multiples of `from` and the remainder are scaled apart to keep the products small. For x
  // = 4294967296 from 90000 to 30000: 47721 * 30000 + 77296 * 30000 / 90000 = 1431630000 + 25765 =
  // 1431655765, the same as x / 3 rounded down.
  return (x / from) * to + (x % from) * to / from;
}

// Builds the track around a target entry that must already have a size and at least one SPS. The
// timescale of 1 is only a placeholder: the encoder's constructor replaces it once the first frame
// is known.
trak_t create_avc1_trak(video_sample_entry_t const& video_sample_entry)
{
  TROV_ASSERT(video_sample_entry.fourcc_ == fourcc::avc1);
  TROV_ASSERT(video_sample_entry.width_ && video_sample_entry.height_);
  TROV_ASSERT(video_sample_entry.avcC_ != nullptr);
  TROV_ASSERT(!video_sample_entry.avcC_->sps_.empty());
  trak_t trak(0, fourcc::vide);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = 1;
  // Track header sizes are 16.16 fixed point, so 1920 becomes 0x07800000. The shift comes before
  // the aspect ratio is applied, which leaves room for a fractional result.
  uint32_t width = uint32_t{video_sample_entry.width_} << 16;
  uint32_t height = uint32_t{video_sample_entry.height_} << 16;
  video_sample_entry.apply_pixel_aspect_ratio(width, height);
  trak.tkhd_.width_ = width;
  trak.tkhd_.height_ = height;
  return trak;
}

// 25/1 unless the SPS's VUI has timing information.
frac32_t avc_frame_rate(avc::sps_t const& sps)
{
  frac32_t rate(25, 1);
  avc::vui_parameters_t const& vui = sps.vui_parameters_;
  if(sps.vui_parameters_present_flag_ && vui.timing_info_present_flag_ &&
     vui.num_units_in_tick_ != 0 && vui.time_scale_ != 0)
  {
    // An AVC tick is one field, and a frame lasts two, hence the factor 2: time_scale 50 with 1
    // unit per tick gives 50/2, reduced to 25/1. The product is formed in 64 bits so that the
    // overflow can be seen.
    uint64_t const den = 2 * uint64_t{vui.num_units_in_tick_};
    // time_scale / (2 x num_units_in_tick): halve both when 2 x n overflows.
    rate = den <= UINT32_MAX ? frac32_t(vui.time_scale_, static_cast<uint32_t>(den))
                             : frac32_t(vui.time_scale_ / 2, vui.num_units_in_tick_);
  }
  reduce_fraction_u32_u32(rate);
  return rate;
}

void fill_avc_frame_info(mfxFrameInfo& info, avc::avcC_t const& avcC)
{
  uint32_t width = 0;
  uint32_t height = 0;
  avcC.get_width_height(width, height);
  // Has to precede the casts below, which would silently cut a larger size down to 16 bits.
  check_frame_size(width, height);
  avc::sps_t const& sps = avcC.sps_.front();
  frac32_t const rate = avc_frame_rate(sps);
  frac32_t const sar = avc::get_sar(avcC);
  info.FourCC = MFX_FOURCC_NV12;
  // The surface is rounded up to whole 16 x 16 macroblocks while the crop rectangle keeps the real
  // size: 1920 x 1080 gets a 1920 x 1088 surface with a 1920 x 1080 crop.
  info.Width = static_cast<mfxU16>((width + 15) & 0xFFF0);
  info.Height = static_cast<mfxU16>((height + 15) & 0xFFF0);
  info.CropX = 0;
  info.CropY = 0;
  info.CropW = static_cast<mfxU16>(width);
  info.CropH = static_cast<mfxU16>(height);
  info.FrameRateExtN = rate.x_;
  info.FrameRateExtD = rate.y_;
  info.AspectRatioW = static_cast<mfxU16>(sar.x_);
  info.AspectRatioH = static_cast<mfxU16>(sar.y_);
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
}

// The rates are 16-bit kbps with a multiplier of 1: at most 65535 kbps.
void fill_avc_rate_control(mfxInfoMFX& mfx, video_sample_entry_t const& enc_params)
{
  // Bits per second become kbps, rounded down. Without a maximum rate the peak is a tenth above
  // the target: 2000000 gives 2000 and 2200. In that case a target above 59578 kbps already fails
  // the second assertion, as its peak passes 65535.
  uint32_t const target = enc_params.avg_bitrate_ / 1000;
  uint32_t const max = enc_params.max_bitrate_ != 0 ? enc_params.max_bitrate_ / 1000
                                                    : target * 11 / 10;
  TROV_ASSERT(target <= 0xFFFF);
  TROV_ASSERT(max <= 0xFFFF);
  mfx.RateControlMethod = MFX_RATECONTROL_VBR;
  mfx.TargetKbps = static_cast<mfxU16>(target);
  // Zero leaves both buffer values to the runtime. The buffer size it settles on is read back in
  // start_encoder, where it sets the capacity of the output bitstreams.
  mfx.InitialDelayInKB = 0;
  mfx.BufferSizeInKB = 0;
  mfx.MaxKbps = static_cast<mfxU16>(max);
}

// The coding options the target SPS asks for.
void fill_avc_coding_options(mfxExtCodingOption& co, mfxExtCodingOption2& co2,
                             avc::sps_t const& sps)
{
  co = mfxExtCodingOption{};
  co.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
  co.Header.BufferSz = sizeof co;
  // CAVLC is a requirement, not a preference: take_parameter_sets asserts that the PPS has
  // entropy_coding_mode_flag_ 0.
  co.CAVLC = MFX_CODINGOPTION_ON;
  if(sps.vui_parameters_present_flag_)
  {
    avc::vui_parameters_t const& vui = sps.vui_parameters_;
    co.MaxDecFrameBuffering = static_cast<mfxU16>(vui.max_dec_frame_buffering_);
    co.PicTimingSEI = 0;
    co.VuiVclHrdParameters = vui.vcl_hrd_parameters_present_flag_
                               ? MFX_CODINGOPTION_ON : MFX_CODINGOPTION_OFF;
    co.VuiNalHrdParameters = vui.nal_hrd_parameters_present_flag_
                               ? MFX_CODINGOPTION_ON : MFX_CODINGOPTION_OFF;
  }
  co2 = mfxExtCodingOption2{};
  co2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
  co2.Header.BufferSz = sizeof co2;
  co2.ExtBRC = MFX_CODINGOPTION_OFF;
  co2.RepeatPPS = MFX_CODINGOPTION_OFF;
  co2.BRefType = MFX_B_REF_OFF;
  co2.FixedFrameRate = MFX_CODINGOPTION_ON;
}

uint32_t avc_sample_flags(mfxU16 frame_type)
{
  if(frame_type & MFX_FRAMETYPE_I)
    return avc_sync_sample_flags;
  if(frame_type & (MFX_FRAMETYPE_P | MFX_FRAMETYPE_B))
    return avc_non_sync_sample_flags;
  throw exception(TROV_500, "video_encoder_avc_mfx: Expected I, P or B frame");
}

// The parameter sets GetVideoParam wrote.
struct avc_parsets_t
{
  avc_parsets_t()
    : sps_(avc_parset_buffer_size), pps_(avc_parset_buffer_size)
  {
    opt_.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
    opt_.Header.BufferSz = sizeof opt_;
    opt_.SPSBuffer = sps_.data();
    opt_.PPSBuffer = pps_.data();
    opt_.SPSBufSize = avc_parset_buffer_size;
    opt_.PPSBufSize = avc_parset_buffer_size;
  }
  uint8_t const* sps() const { return sps_.data(); }
  uint8_t const* pps() const { return pps_.data(); }
  // The runtime replaces the buffer size with the number of bytes it wrote. The clamp keeps
  // readers inside the allocation whatever value comes back.
  uint32_t sps_size() const { return std::min<uint32_t>(opt_.SPSBufSize, avc_parset_buffer_size); }
  uint32_t pps_size() const { return std::min<uint32_t>(opt_.PPSBufSize, avc_parset_buffer_size); }

  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  mfxExtCodingOptionSPSPPS opt_{};
};

// One picture in flight: the output buffer the runtime fills and the sync point that tells when it
// is done. The runtime keeps the address of the bitstream until then, so tasks are held by
// unique_ptr and stay put while their ownership moves.
struct avc_task_t
{
  explicit avc_task_t(uint32_t capacity) : bitstream_(capacity) {}
  mfx_bitstream_t bitstream_;
  mfxSyncPoint syncp_ = nullptr;
};

// Pulls from the frame source and is itself pulled for samples. Member order matters in one place:
// writer_ is built on buckets_, which therefore has to be declared before it.
class mfx_avc1_encoder_t : public sample_source_t
{
public:
  mfx_avc1_encoder_t(mfx_session_ptr session, frame_source_ptr input,
                     video_sample_entry_t const& enc_params);

  trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override { return base_media_decode_time_; }
  optional_full_sample_t next_sample() override;

private:
  void log_info(std::string const& text) const;
  void log_debug(std::string const& text) const;
  mfx_video_param_t make_param(video_sample_entry_t const& enc_params,
                               mfxExtCodingOption& co, mfxExtCodingOption2& co2) const;
  void start_encoder(video_sample_entry_t const& enc_params);
  void take_parameter_sets(avc_parsets_t const& parset_opt);
  void submit_next_frame();
  void submit_frame(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface);
  full_sample_t take_sample(avc_task_t& task);

  mfx_session_ptr session_;
  frame_source_ptr input_;
  trak_t trak_;
  std::shared_ptr<video_sample_entry_t> sample_entry_;
  uint32_t sample_description_index_ = 0;
  uint64_t sample_count_ = 0;
  // The next frame to submit, already read from the input. Once it is empty the input is exhausted
  // and only draining is left.
  frame_t current_frame_;
  uint64_t base_media_decode_time_ = 0;
  // Composition offset of the first picture, empty until that picture arrives; it is subtracted
  // from the offset of every picture.
  std::optional<int32_t> first_sdk_cto_;
  // Durations of frames submitted but not yet returned as samples, oldest first.
  std::deque<uint32_t> durations_;
  std::unique_ptr<mfx_encoder_t> encoder_;
  uint8_t pps_id_ = 0;
  mfxEncodeCtrl encode_ctrl_{};
  uint32_t async_depth_ = 1;
  // Submitted pictures not yet collected, oldest first, at most async_depth_ of them.
  std::deque<std::unique_ptr<avc_task_t>> pending_tasks_;
  uint32_t bitstream_capacity_ = 0;
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
};

mfx_avc1_encoder_t::mfx_avc1_encoder_t(mfx_session_ptr session, frame_source_ptr input,
                                       video_sample_entry_t const& enc_params)
  : session_(std::move(session)),
    input_(checked_input(std::move(input))),
    trak_(create_avc1_trak(enc_params)),
    buckets_(buckets_create()),
    writer_(buckets_.get(), avc_min_block_size)
{
  TROV_ASSERT(session_);
  sample_entry_.reset(enc_params.clone());
  sample_entry_->data_reference_index_ =
    trak_.mdia_.minf_.dref_.insert(dref_entry_t::dref_entry_t_self());
  sample_description_index_ =
    trak_.mdia_.minf_.stbl_.stsd_.insert(trak_.mdia_.hdlr_.handler_type_, sample_entry_);
  // Passed along with keyframes to force an IDR picture; other frames go in with a null control
  // and leave the type to the runtime.
  encode_ctrl_.FrameType = MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR;
  TROV_ASSERT(enc_params.avg_bitrate_);
  TROV_ASSERT(enc_params.avcC_);
  TROV_ASSERT(!enc_params.avcC_->sps_.empty());
  avc::avcC_t const& avcC = *enc_params.avcC_;
  log_info("video_encoder_avc_mfx: encoding to avc profile=" +
           std::to_string(avcC.profile_) + " compatibility=" +
           std::to_string(avcC.profile_compatibility_) + " level=" +
           std::to_string(avcC.level_) + " bitrate=" +
           std::to_string(enc_params.avg_bitrate_) + "/" +
           std::to_string(enc_params.max_bitrate_));
  // The encoder's settings come from the target entry alone, so it can start before any frame is
  // read, and an unusable entry fails without touching the input.
  start_encoder(enc_params);
  current_frame_ = (*input_)();
  // Decoding starts at the first presentation time. This fits take_sample, which shifts offsets so
  // that the first sample's is 0.
  base_media_decode_time_ = current_frame_.pts_;
  trak_.mdia_.mdhd_.timescale_ = current_frame_.timescale_;
}

void mfx_avc1_encoder_t::log_info(std::string const& text) const
{
  mp4_process_context_t const* context = session_->get_context();
  if(log_enabled(context, log_level_info))
    context->log_info(text);
}

void mfx_avc1_encoder_t::log_debug(std::string const& text) const
{
  mp4_process_context_t const* context = session_->get_context();
  if(log_enabled(context, log_level_debug))
    context->log_debug(text);
}

// The two option structures are attached to the result by address, so the caller provides them and
// must keep them alive for as long as the returned parameters are in use.
mfx_video_param_t mfx_avc1_encoder_t::make_param(video_sample_entry_t const& enc_params,
                                                 mfxExtCodingOption& co,
                                                 mfxExtCodingOption2& co2) const
{
  avc::sps_t const& sps = enc_params.avcC_->sps_.front();
  mfx_video_param_t par;
  par.AsyncDepth = static_cast<mfxU16>(async_depth_);
  par.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
  mfxInfoMFX& mfx = par.mfx;
  mfx.CodecId = MFX_CODEC_AVC;
  mfx.BRCParamMultiplier = 1;
  fill_avc_frame_info(mfx.FrameInfo, *enc_params.avcC_);
  bool const constrained = sps.profile_idc_ == 66 && (sps.constraint_flags_ & 0x80);
  mfx.CodecProfile = constrained ? mfxU16{MFX_PROFILE_AVC_CONSTRAINED_BASELINE}
                                 : mfxU16{sps.profile_idc_};
  mfx.CodecLevel = sps.level_idc_;
  mfx.TargetUsage = 4;
  mfx.GopPicSize = 0;
  // A distance of 1 means no B pictures, so pictures come out in input order. The pairing in
  // durations_ depends on this: with reordering, samples would get each other's durations.
  mfx.GopRefDist = 1;
  mfx.GopOptFlag = MFX_GOP_CLOSED;
  mfx.IdrInterval = 0;
  mfx.NumSlice = 0;
  mfx.NumRefFrame = static_cast<mfxU16>(sps.num_ref_frames_);
  mfx.EncodedOrder = 0;
  fill_avc_rate_control(mfx, enc_params);
  fill_avc_coding_options(co, co2, sps);
  par.add_ext_buffer(&co.Header);
  par.add_ext_buffer(&co2.Header);
  return par;
}

// The order is fixed: validate the parameters, ask how many surfaces they need, start the encoder,
// then read back what it really uses. Parameter sets and buffer size are known only after the
// start.
void mfx_avc1_encoder_t::start_encoder(video_sample_entry_t const& enc_params)
{
  mfxExtCodingOption co;
  mfxExtCodingOption2 co2;
  mfx_video_param_t par = make_param(enc_params, co, co2);
  // The runtime's adjustments are kept.
  mfx_check_error(session_->encode_query(&par, &par),
                  "video_encoder_avc: Can't validate encoding parameters");
  mfxFrameAllocRequest request{};
  mfx_check_error(session_->encode_query_io_surf(&par, &request),
                  "video_encoder_avc: Can't query I/O surfaces for encoding");
  encoder_ = std::make_unique<mfx_encoder_t>(session_, par, request);

  // Only the headers are filled in, as they tell the runtime which structures to write; the
  // contents are its output.
  mfxExtCodingOption actual_co{};
  actual_co.Header = co.Header;
  mfxExtCodingOption2 actual_co2{};
  actual_co2.Header = co2.Header;
  avc_parsets_t parset_opt;
  mfx_video_param_t actual;
  actual.add_ext_buffer(&actual_co.Header);
  actual.add_ext_buffer(&parset_opt.opt_.Header);
  actual.add_ext_buffer(&actual_co2.Header);
  mfx_check_status(session_->encode_get_video_param(&actual),
                   "video_encoder_avc: Can't get actual encoding parameters");
  take_parameter_sets(parset_opt);
  // The SDK's KB is 1000 bytes, so 500 gives 500000. The largest 16-bit value gives 65535000,
  // which still fits 32 bits.
  bitstream_capacity_ = uint32_t{actual.mfx.BufferSizeInKB} * 1000;
}

// The SPS and PPS the encoder writes become (or are found among) the output
// entry's sets; every slice is then made to refer to that PPS.
void mfx_avc1_encoder_t::take_parameter_sets(avc_parsets_t const& parset_opt)
{
  // Each set must be a four-byte start code, a NAL header byte and a payload. The low five bits of
  // the header are the NAL type, so 0x67 & 0x1f = 7 is an SPS. Parsing starts at byte 5, just past
  // the header.
  TROV_ASSERT(parset_opt.sps_size() > 4);
  TROV_ASSERT(parset_opt.sps()[0] == 0x00);
  TROV_ASSERT(parset_opt.sps()[1] == 0x00);
  TROV_ASSERT(parset_opt.sps()[2] == 0x00);
  TROV_ASSERT(parset_opt.sps()[3] == 0x01);
  TROV_ASSERT((parset_opt.sps()[4] & 0x1f) == avc::NAL_SPS);
  TROV_ASSERT(parset_opt.pps_size() > 4);
  TROV_ASSERT(parset_opt.pps()[0] == 0x00);
  TROV_ASSERT(parset_opt.pps()[1] == 0x00);
  TROV_ASSERT(parset_opt.pps()[2] == 0x00);
  TROV_ASSERT(parset_opt.pps()[3] == 0x01);
  TROV_ASSERT((parset_opt.pps()[4] & 0x1f) == avc::NAL_PPS);
  rbsp_bitstream_t sps_is(parset_opt.sps() + 5, parset_opt.sps() + parset_opt.sps_size());
  std::vector<avc::sps_t> sps_list(1, avc::read_sps(sps_is));
  rbsp_bitstream_t pps_is(parset_opt.pps() + 5, parset_opt.pps() + parset_opt.pps_size());
  avc::pps_t pps = avc::read_pps(pps_is, sps_list);
  TROV_ASSERT(pps.entropy_coding_mode_flag_ == 0);

  avc::avcC_t& avcC = *sample_entry_->avcC_;
  // The SPS id comes first: the PPS names its SPS by id, so it must refer to the entry's numbering
  // before it is looked up or added there.
  pps.seq_parameter_set_id_ = avcC.find_or_add_sps(sps_list.front());
  pps_id_ = avcC.find_or_add_pps(pps);
  pps.pic_parameter_set_id_ = pps_id_;
  mp4_process_context_t const* context = session_->get_context();
  if(log_enabled(context, log_level_debug))
  {
    std::ostringstream os;
    avc::print_avcC(os, avcC);
    context->log_debug(os.str());
  }
}

// Returns one sample per call and an empty result at the end. The loop also goes on when the
// runtime takes a frame without producing a picture, because nothing is queued then. It can leave
// the queue empty only when the input has ended.
optional_full_sample_t mfx_avc1_encoder_t::next_sample()
{
  while(!current_frame_.empty() && pending_tasks_.size() != async_depth_)
    submit_next_frame();
  if(pending_tasks_.empty())
  {
    TROV_ASSERT(current_frame_.empty());
    // A null surface asks for a picture the runtime has buffered. If none is queued after that,
    // the encoder is drained, and every submitted frame must have had its sample, so no duration
    // may be left over.
    submit_frame(nullptr, nullptr);
    if(pending_tasks_.empty())
    {
      TROV_ASSERT(durations_.empty());
      log_info("video_encoder_avc_mfx: encoded " + std::to_string(sample_count_) +
               " samples");
      return {};
    }
  }
  std::unique_ptr<avc_task_t> task = std::move(pending_tasks_.front());
  pending_tasks_.pop_front();
  // The bitstream's data and length may be read only after this wait succeeds.
  mfx_check_status(session_->sync_operation(task->syncp_),
                   "video_encoder_avc: Can't synchronize operation");
  return take_sample(*task);
}

// Submits current_frame_ and moves one frame ahead. The empty frame that ends the input still
// needs a valid time and timescale, since its time ends the last picture. With times 9009 and
// 12012 the duration is 3003; equal or falling times fail the assertion.
void mfx_avc1_encoder_t::submit_next_frame()
{
  frame_t next = (*input_)();
  TROV_ASSERT(next.timescale_ == trak_.mdia_.mdhd_.timescale_);
  TROV_ASSERT(next.pts_ > current_frame_.pts_);
  uint64_t const duration = next.pts_ - current_frame_.pts_;
  TROV_ASSERT(duration <= std::numeric_limits<uint32_t>::max());
  durations_.push_back(static_cast<uint32_t>(duration));
  mfxEncodeCtrl* ctrl = current_frame_.keyframe_ ? &encode_ctrl_ : nullptr;
  mfx_frame_surface1_t* surface = find_free_surface(encoder_->surfaces());
  mfx_surface_from_frame(*session_, current_frame_, *surface);
  // In the SDK's clock: time 1001 in timescale 30000 becomes 1001 * 90000 / 30000 = 3003.
  // take_sample converts back.
  surface->Data.TimeStamp =
    avc_rescale_time(current_frame_.pts_, current_frame_.timescale_, sdk_clock);
  submit_frame(ctrl, surface);
  current_frame_ = std::move(next);
}

// Encodes one surface, or drains when it is null, and queues a task only if a picture was started.
// The same surface is submitted again with a larger buffer for as long as the runtime finds the
// buffer too small.
void mfx_avc1_encoder_t::submit_frame(mfxEncodeCtrl* ctrl, mfxFrameSurface1* surface)
{
  auto task = std::make_unique<avc_task_t>(bitstream_capacity_);
  mfxStatus status;
  while((status = session_->encode_frame_async(ctrl, surface, &task->bitstream_,
                                               &task->syncp_)) == MFX_ERR_NOT_ENOUGH_BUFFER)
  {
    uint32_t const capacity = task->bitstream_.MaxLength;
    // From 500000 the next size is max(600000, 504096) = 600000 and the limit is 2000000; from
    // 10000 it is max(12000, 14096) = 14096 and the limit is 1048576. The growth belongs to this
    // task only: the next one starts from bitstream_capacity_ again.
    uint64_t const grown = std::max<uint64_t>(uint64_t{capacity} * 12 / 10,
                                              uint64_t{capacity} + avc_min_bitstream_growth);
    uint64_t const limit = std::max<uint64_t>(
      uint64_t{bitstream_capacity_} * avc_bitstream_growth_factor, avc_min_bitstream_limit);
    if(grown > limit)
      throw exception(TROV_500, "video_encoder_avc: a picture needs more than " +
                                std::to_string(limit) + " bytes");
    log_debug("video_encoder_avc: increasing bitstream size to " + std::to_string(grown));
    task->bitstream_.resize(static_cast<uint32_t>(grown));
  }
  // Not a failure: the runtime either kept the frame for later or, while draining, has nothing
  // left. The unused task is dropped, and next_sample sees this from the queue. Any other status
  // but success throws, warnings included.
  if(status == MFX_ERR_MORE_DATA)
    return;
  if(status != MFX_ERR_NONE)
    throw exception(TROV_500, "video_encoder_avc: failed to submit surface: " +
                              std::string(mfx_status_string(status)));
  pending_tasks_.push_back(std::move(task));
}

// Turns a finished picture into a sample. Must be called once per picture and in submission order,
// as each call takes the front entry of durations_.
full_sample_t mfx_avc1_encoder_t::take_sample(avc_task_t& task)
{
  mfx_bitstream_t const& bitstream = task.bitstream_;
  mp4_process_context_t const* context = session_->get_context();
  if(log_enabled(context, log_level_debug))
  {
    std::ostringstream os;
    os << "video_encoder_avc_mfx:" << " [" << sample_count_ << "]"
       << " sdk dts=" << bitstream.DecodeTimeStamp << " sdk pts=" << bitstream.TimeStamp
       << " size=" << bitstream.DataLength << " FrameType=";
    write_mfx_frame_type(os, bitstream.FrameType);
    context->log_debug(os.str());
  }
  ++sample_count_;
  TROV_ASSERT(!durations_.empty());
  uint32_t const duration = durations_.front();
  durations_.pop_front();

  uint64_t const timescale = trak_.mdia_.mdhd_.timescale_;
  // Presentation minus decode time, each converted to the track's timescale first. If the first
  // picture has 6000 and 3000 at timescale 30000, that is 2000 - 1000 = 1000, which is remembered;
  // it and later pictures with the same gap then get offset 0.
  int64_t const sdk_cto =
    static_cast<int64_t>(avc_rescale_time(bitstream.TimeStamp, sdk_clock, timescale)) -
    static_cast<int64_t>(avc_rescale_time(static_cast<uint64_t>(bitstream.DecodeTimeStamp),
                                      sdk_clock, timescale));
  TROV_ASSERT(sdk_cto >= std::numeric_limits<int32_t>::min());
  TROV_ASSERT(sdk_cto <= std::numeric_limits<int32_t>::max());
  if(!first_sdk_cto_)
    first_sdk_cto_ = static_cast<int32_t>(sdk_cto);
  int32_t const cto = static_cast<int32_t>(sdk_cto - *first_sdk_cto_);
  uint32_t const flags = avc_sample_flags(bitstream.FrameType);

  TROV_ASSERT(bitstream.DataOffset == 0);
  TROV_ASSERT(bitstream.DataLength > 0);
  // Starts a new count, so that written() below covers this sample alone. The split uses that
  // count and not DataLength, because replacing start codes by lengths and rewriting the PPS id
  // can change the size.
  writer_.reset();
  avc::annexb_to_length_prefixed(bitstream.Data, bitstream.Data + bitstream.DataLength,
                                 pps_id_, writer_);
  unique_buckets_ptr data = buckets_split(buckets_.get(), writer_.written());
  return full_sample_t(duration, cto, sample_description_index_, flags, {},
                       std::move(data), buckets_create());
}

} // namespace

// The constructor does real work, so a failure to start the encoder or to read the first frame is
// thrown from this call and not from the first next_sample.
unique_sample_source_ptr create_mfx_avc1_encoder(mfx_session_ptr session,
                                                 frame_source_ptr input,
                                                 video_sample_entry_t const& enc_params)
{
  return std::make_unique<mfx_avc1_encoder_t>(std::move(session), std::move(input),
                                              enc_params);
}

} // namespace video
} // namespace trov
