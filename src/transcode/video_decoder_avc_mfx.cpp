/*
 * Turns the H.264 samples of an MP4 track into decoded frames through the Media SDK, one frame per
 * call. The first call starts the decoder: it feeds one sample, lets the SDK read the header from
 * it, then creates the surfaces and initialises decoding. From then on the call loop submits the
 * shared bitstream and, when the SDK asks for more data, refills it with the next sample, its
 * length prefixes replaced by start codes. Once the input is used up the loop drains the SDK and
 * finally returns a frame that carries only the end time. Times travel through the SDK relative to
 * the start decode time and get it added back on the way out.
 */
#include "transcode/video_decoder_avc_mfx.h"

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "core/mp4_process_context.h"
#include "input/mp4_sample_stream.h"
#include "io/output_buckets.h"
#include "manifest/track_text.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/mfx_internal.h"

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trov {
namespace video {

namespace {

constexpr char const avc_decoder_log_prefix[] = "video_decoder_avc_mfx: ";

// Statuses a runtime answers for what the stream holds (no header, a
// profile or picture size it cannot decode, a picture larger than the one
// announced): the media is unreadable, the server is not broken.
bool is_avc_stream_status(mfxStatus status)
{
  // MFX_ERR_MORE_DATA counts here because it means that the first sample held no usable header. In
  // the decode loop the same status is an ordinary request for input and is handled before this
  // test is reached.
  return status == MFX_ERR_MORE_DATA || status == MFX_ERR_UNSUPPORTED ||
         status == MFX_ERR_INVALID_VIDEO_PARAM ||
         status == MFX_ERR_INCOMPATIBLE_VIDEO_PARAM ||
         status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
}

// strict also fails on warnings, which are statuses above MFX_ERR_NONE; error_only fails just on
// the negative ones, so that an initialisation that succeeds with a warning is accepted.
enum class avc_check_t { strict, error_only };

// The layer's checks, except that a status caused by the stream fails as
// unsupported media (TROV_415) with the same text.
void check_avc_decode_status(mfxStatus status, char const* message, avc_check_t check)
{
  // For example, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM is positive: under strict it fails and becomes
  // TROV_415, under error_only it does not count as a failure.
  bool const fails = check == avc_check_t::strict ? status != MFX_ERR_NONE
                                                  : status < MFX_ERR_NONE;
  if(fails && is_avc_stream_status(status))
    throw exception(TROV_415, std::string(message) + ": " + mfx_status_string(status));
  // What arrives here is success, a warning that is let through, or a failure that the stream did
  // not cause.
  if(check == avc_check_t::strict)
    mfx_check_status(status, message);
  else
    mfx_check_error(status, message);
}

// How often in a row the decoder may answer "busy", "more surface" or
// "nothing yet" before the transcode gives up: a runtime that never makes
// progress must not hold the request forever (1000 busy waits of 1 ms).
constexpr int max_decode_retries = 1000;

// dts + cto without wrapping below 0 or above 2^64 - 1.
std::optional<uint64_t> add_composition_offset(uint64_t dts, int32_t cto)
{
  // The negation runs in 64 bits because the smallest int32_t has no positive counterpart in 32.
  // With dts 1000, a cto of -200 gives 800 and one of -1200 gives no value.
  if(cto < 0)
  {
    uint64_t const back = uint64_t(-int64_t(cto));
    if(dts < back)
      return std::nullopt;
    return dts - back;
  }
  // The limit is tested by subtraction, since the sum itself would already have wrapped.
  if(dts > UINT64_MAX - uint64_t(cto))
    return std::nullopt;
  return dts + uint64_t(cto);
}

// The first PPS and SPS of a sample, as NAL units.
struct avc_parameter_sets_t
{
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
};

// Needed only when a sample does not bring its own parameter sets, so the avcC is demanded here
// and not for each sample.
avc::avcC_t const& avc_config_of(video_sample_entry_t const& entry)
{
  TROV_PARSE_ASSERT(entry.avcC_ != nullptr);
  return *entry.avcC_;
}

// The PPS an IDR slice names (its third ue(v) field), from the entry.
std::vector<uint8_t> pps_of_idr_slice(avc::nal_t const& slice,
                                      video_sample_entry_t const& entry)
{
  rbsp_bitstream_t is = slice.rbsp_reader();
  // ue(v) fields vary in length, so the two leading ones must be read to find where the PPS id
  // begins.
  read_ue(is); // first_mb_in_slice
  read_ue(is); // slice_type
  uint32_t const pps_id = read_ue(is);
  avc::avcC_t const& config = avc_config_of(entry);
  avc::pps_t const& pps = avc::find_pps(config.pps_, pps_id);
  // The SPS is needed to write the PPS: in H.264 the number of scaling lists in a PPS depends on
  // the chroma format, which the SPS holds.
  return avc::write_pps(pps, avc::find_sps(config.sps_, pps.seq_parameter_set_id_));
}

// The unstarted media-SDK decoder's surfaces and its Init/Close.
class mfx_avc_surfaces_t
{
public:
  mfx_avc_surfaces_t(mfx_session_ptr session, mfx_video_param_t& par,
                     mfxFrameAllocRequest const& request)
    : session_(std::move(session)),
      surfaces_(make_surface_pool(request, par.AsyncDepth))
  {
    // If this throws, the object was never complete, so the destructor does not run and
    // decode_close is not called for a decoder that failed to initialise. The pool is still freed
    // as a member.
    check_avc_decode_status(session_->decode_init(&par),
                            "Can't initialize Media SDK video decoder",
                            avc_check_t::error_only);
  }

  // The body runs before the members go, so the SDK lets go of the surfaces while they still
  // exist. The session is declared first and is therefore released last.
  ~mfx_avc_surfaces_t() { session_->decode_close(); }

  // A copy would close the same session's decoder a second time.
  mfx_avc_surfaces_t(mfx_avc_surfaces_t const&) = delete;
  mfx_avc_surfaces_t& operator=(mfx_avc_surfaces_t const&) = delete;

  mfx_frame_surface1_t* free_surface() const { return find_free_surface(surfaces_); }

  /// The pool's surface behind a surface the SDK handed out; null for one
  /// that is not the pool's.
  mfx_frame_surface1_t* own_surface(mfxFrameSurface1 const* surface) const
  {
    // Only addresses are compared, so a foreign pointer is never dereferenced.
    for(auto const& s : surfaces_)
    {
      if(s.get() == surface)
        return s.get();
    }
    return nullptr;
  }

private:
  mfx_session_ptr session_;
  mfx_surface_pool_t surfaces_;
};

class mfx_avc1_decoder_t : public frame_source_t
{
public:
  mfx_avc1_decoder_t(mfx_session_ptr session, unique_sample_source_ptr input);

  frame_t operator()() override;

private:
  void start();
  void read_input();
  void set_input_times(full_sample_t const& sample);
  void note_description_index(uint32_t index);
  video_sample_entry_t const& avc_entry(uint32_t index) const;
  avc_parameter_sets_t collect_parameter_sets(nal_iterator_t it,
                                              video_sample_entry_t const& entry) const;
  void insert_parameter_sets(avc_parameter_sets_t sets, video_sample_entry_t const& entry);
  void append_nal_unit(uint8_t const* start_code, uint32_t start_code_size,
                       uint8_t const* data, uint32_t size);
  frame_t output_frame(mfxFrameSurface1* outsurf, mfxSyncPoint sync);
  frame_t end_of_stream();
  uint64_t monotonic(uint64_t pts);
  mp4_process_context_t* context() const { return session_->get_context(); }
  uint32_t timescale() const { return sample_stream_.trak().mdia_.mdhd_.timescale_; }

  // Destroyed in reverse: the sample stream, the SDK decoder, the
  // bitstream, the session.
  mfx_session_ptr session_;
  mfx_bitstream_t bitstream_;
  // Null until start() has succeeded; operator() uses this to tell whether it still has to start.
  std::unique_ptr<mfx_avc_surfaces_t> decoder_;
  // -1 means that no PPS has been inserted yet.
  int32_t last_pps_id_ = -1;
  // The SPS and PPS units last inserted: sets that keep their ids but
  // change their content (a new encode behind the same ids) are inserted
  // again.
  std::vector<uint8_t> last_parameter_sets_;
  uint32_t frame_count_ = 0;
  sample_stream_t sample_stream_;
  // The start decode time of the input: subtracted from the times handed to the SDK and added back
  // to those it returns. It must stay declared after sample_stream_, because it is initialised
  // from it and members are initialised in order of declaration.
  uint64_t decode_offset_;
  // The description index of the current run of samples, empty before the first sample. The count
  // beside it is the length of that run.
  std::optional<uint32_t> description_index_;
  uint64_t description_index_count_ = 0;
  // The time of the last frame handed out, after any remapping; empty before the first.
  std::optional<uint64_t> last_pts_;
  // The runtime asked for more data at the end of the input without taking
  // every byte: what is left can never make a picture.
  bool draining_ = false;
};

mfx_avc1_decoder_t::mfx_avc1_decoder_t(mfx_session_ptr session,
                                       unique_sample_source_ptr input)
  : session_(std::move(session)),
    bitstream_(0),
    sample_stream_(std::move(input)),
    decode_offset_(sample_stream_.start_decode_time())
{
  TROV_ASSERT(!sample_stream_.at_end());
  // Decoding has to begin at a sync sample, as there is no earlier picture for a dependent one to
  // refer to.
  TROV_ASSERT(sample_stream_.current_sample().is_sync());
}

// Must run before bump_sample, since it takes the decode time from the stream's current position.
// With a start of 90000, a sample at dts 93000 with cto 6000 goes in as decode time 3000 and
// presentation time 9000.
void mfx_avc1_decoder_t::set_input_times(full_sample_t const& sample)
{
  uint64_t const dts = sample_stream_.decode_time();
  std::optional<uint64_t> const pts = add_composition_offset(dts, sample.cto_);
  // Both differences below are unsigned, so a time before the start would wrap to a huge value
  // instead of going negative.
  TROV_PARSE_ASSERT(dts >= decode_offset_);
  TROV_PARSE_ASSERT(pts && *pts >= decode_offset_);
  bitstream_.DecodeTimeStamp = static_cast<mfxI64>(dts - decode_offset_);
  bitstream_.TimeStamp = *pts - decode_offset_;
  if(log_enabled(context(), log_level_debug))
  {
    std::ostringstream os;
    os << avc_decoder_log_prefix << "in [" << sample_stream_.count() << "] dts=" << dts << " ("
       << bitstream_.DecodeTimeStamp << ")";
    if(sample.cto_ != 0)
      os << " pts=" << *pts << " (" << bitstream_.TimeStamp << ")";
    context()->log_debug(os.str());
  }
}

// The bookkeeping runs whether or not logging is on; only the messages depend on the log level. A
// run's length is logged when the next run begins, and that of the last run in end_of_stream().
void mfx_avc1_decoder_t::note_description_index(uint32_t index)
{
  if(description_index_ && *description_index_ == index)
  {
    ++description_index_count_;
    return;
  }
  if(log_enabled(context(), log_level_info))
  {
    std::ostringstream os;
    if(description_index_)
      context()->log_info(std::string(avc_decoder_log_prefix) + "decoded " +
                          std::to_string(description_index_count_) +
                          " samples with description index " +
                          std::to_string(*description_index_));
    sample_entry_t const& entry = sample_stream_.trak().get_sample_entry(index);
    os << avc_decoder_log_prefix << "switching to sample description index " << index << ": "
       << get_sample_entry_description(entry, sample_stream_.trak());
    auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
    if(entry.fourcc_ == fourcc::avc1 && video != nullptr && video->avcC_ != nullptr)
      os << " avc profile=" << unsigned(video->avcC_->profile_)
         << " compatibility=" << unsigned(video->avcC_->profile_compatibility_)
         << " level=" << unsigned(video->avcC_->level_);
    context()->log_info(os.str());
  }
  description_index_ = index;
  // The sample that caused the switch is the first of the new run.
  description_index_count_ = 1;
}

video_sample_entry_t const& mfx_avc1_decoder_t::avc_entry(uint32_t index) const
{
  sample_entry_t const& entry = sample_stream_.trak().get_sample_entry(index);
  uint32_t const fourcc = entry.get_original_fourcc();
  TROV_PARSE_ASSERT(fourcc == fourcc::avc1 || fourcc == fourcc::avc3);
  // The fourcc does not prove the C++ type of the entry, so the cast is checked too.
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  TROV_PARSE_ASSERT(video != nullptr);
  return *video;
}

// The iterator is a copy, so the caller can walk the same units again from the start. A sample
// with neither a PPS nor an IDR slice yields empty sets, and insert_parameter_sets then adds
// nothing.
avc_parameter_sets_t
mfx_avc1_decoder_t::collect_parameter_sets(nal_iterator_t it,
                                           video_sample_entry_t const& entry) const
{
  avc_parameter_sets_t sets;
  while(!it.at_end())
  {
    uint32_t const size = it.read_nal_size();
    uint8_t const* const data = it.nal_data();
    uint8_t const type = avc::nal_unit_type(data[0]);
    if(type == avc::NAL_SPS)
      sets.sps_.assign(data, data + size);
    else if(type == avc::NAL_PPS)
      sets.pps_.assign(data, data + size);
    else if(type == avc::NAL_IDR && sets.pps_.empty())
      sets.pps_ = pps_of_idr_slice(avc::nal_t(data, size), entry);
    it.advance(size);
  }
  return sets;
}

void mfx_avc1_decoder_t::append_nal_unit(uint8_t const* start_code, uint32_t start_code_size,
                                         uint8_t const* data, uint32_t size)
{
  bitstream_.append(start_code, start_code_size);
  bitstream_.append(data, size);
}

// The sets go in front of the sample when they differ from those inserted
// last; a PPS without its SPS in the sample takes the entry's.
void mfx_avc1_decoder_t::insert_parameter_sets(avc_parameter_sets_t sets,
                                               video_sample_entry_t const& entry)
{
  // Without a PPS there is nothing to insert, and the decoder goes on with the sets it already
  // has.
  if(sets.pps_.empty())
    return;
  rbsp_bitstream_t is = avc::nal_t(sets.pps_.data(), uint32_t(sets.pps_.size())).rbsp_reader();
  // A PPS begins with its own id, followed by the id of its SPS, so the two reads must keep this
  // order.
  uint32_t const pps_id = read_ue(is);
  uint32_t const sps_id = read_ue(is);
  if(sets.sps_.empty())
    sets.sps_ = avc::write_sps(avc::find_sps(avc_config_of(entry).sps_, sps_id));
  std::vector<uint8_t> both = sets.sps_;
  both.insert(both.end(), sets.pps_.begin(), sets.pps_.end());
  // The comparison is made in 64 bits so that the initial -1 cannot match an unsigned id. Equal
  // ids alone are not enough; the bytes must agree as well.
  if(int64_t(pps_id) == last_pps_id_ && both == last_parameter_sets_)
    return;
  // Annex B wants the longer start code, with its extra zero byte, in front of an SPS or PPS;
  // read_input gives the other units the three-byte form.
  static uint8_t const start_code[] = {0, 0, 0, 1};
  append_nal_unit(start_code, 4, sets.sps_.data(), uint32_t(sets.sps_.size()));
  append_nal_unit(start_code, 4, sets.pps_.data(), uint32_t(sets.pps_.size()));
  last_pps_id_ = static_cast<int32_t>(pps_id);
  last_parameter_sets_ = std::move(both);
}

// Adds one sample to the bitstream, or does nothing at the end of the input, in which case the
// next pass of the decode loop flushes.
void mfx_avc1_decoder_t::read_input()
{
  if(sample_stream_.at_end())
    return;
  full_sample_t const& sample = sample_stream_.current_sample();
  set_input_times(sample);
  note_description_index(sample.sample_description_index_);
  video_sample_entry_t const& entry = avc_entry(sample.sample_description_index_);
  uint32_t const length_size = entry.get_nal_unit_length_size();
  // The MP4 format for AVC has no length fields of three bytes.
  TROV_PARSE_ASSERT(length_size == 1 || length_size == 2 || length_size == 4);

  uint64_t const size = buckets_size(sample.data());
  // A unit may span several buckets, so the sample is joined into one block. An empty sample gives
  // an empty range: both walks over the units do nothing, yet the sample is still stepped over.
  uint8_t const* const first = size == 0 ? nullptr : buckets_flatten(sample.data());
  nal_iterator_t const units(first, first + size, length_size);
  // The sets must precede the slices that refer to them, so this comes before any slice is
  // appended.
  insert_parameter_sets(collect_parameter_sets(units, entry), entry);

  // Parameter sets reach the decoder only as inserted above; delimiters
  // and filler data never.
  static uint8_t const start_code[] = {0, 0, 1};
  for(nal_iterator_t it = units; !it.at_end();)
  {
    uint32_t const nal_size = it.read_nal_size();
    uint8_t const* const data = it.nal_data();
    uint8_t const type = avc::nal_unit_type(data[0]);
    if(type != avc::NAL_SPS && type != avc::NAL_PPS && type != avc::NAL_AUD &&
       type != avc::NAL_FILLER)
      append_nal_unit(start_code, 3, data, nal_size);
    it.advance(nal_size);
  }

  bitstream_.set_complete_frame();
  // Comes after everything that uses `sample` or the stream's decode time, as both belong to the
  // current position. The end is tested after the step, so the mark is set together with the last
  // sample.
  sample_stream_.bump_sample();
  if(sample_stream_.at_end())
    bitstream_.set_end_of_stream();
}

void mfx_avc1_decoder_t::start()
{
  // The SDK finds the header in the bitstream, so the first sample has to be there before
  // decode_header.
  read_input();
  mfx_video_param_t par;
  // One operation in flight is enough, because output_frame waits for each picture before
  // returning it.
  par.AsyncDepth = 1;
  par.mfx.CodecId = MFX_CODEC_AVC;
  par.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  check_avc_decode_status(session_->decode_header(&bitstream_, &par),
                          "video_decoder_avc_mfx: Can't decode AVC1 header",
                          avc_check_t::strict);
  // par is passed as both input and output: the query checks the values the header filled in and
  // writes its answer over them, for the surface request and the initialisation to use.
  check_avc_decode_status(session_->decode_query(&par, &par),
                          "video_decoder_avc_mfx: Can't validate decoding parameters",
                          avc_check_t::strict);
  mfxFrameAllocRequest request{};
  check_avc_decode_status(session_->decode_query_io_surf(&par, &request),
                          "video_decoder_avc_mfx: Can't query I/O surfaces for decoding",
                          avc_check_t::strict);
  decoder_ = std::make_unique<mfx_avc_surfaces_t>(session_, par, request);
}

// Keeps output times strictly rising, for the final frame as well. After a frame at 5000, another
// 5000 becomes 5001, and a following 4000 becomes 5002, since the mapped value is what is
// remembered.
uint64_t mfx_avc1_decoder_t::monotonic(uint64_t pts)
{
  if(last_pts_ && pts <= *last_pts_)
  {
    uint64_t const mapped = *last_pts_ + 1;
    if(log_enabled(context(), log_level_warning))
      context()->log_warning(std::string(avc_decoder_log_prefix) +
                             "output frame pts out of order: mapping " +
                             std::to_string(pts) + " to " + std::to_string(mapped));
    pts = mapped;
  }
  last_pts_ = pts;
  return pts;
}

frame_t mfx_avc1_decoder_t::output_frame(mfxFrameSurface1* outsurf, mfxSyncPoint sync)
{
  // Decoding is asynchronous: the surface's contents may be read only after this wait has
  // succeeded.
  check_avc_decode_status(session_->sync_operation(sync),
                          "video_decoder_avc_mfx: Can't synchronize operation",
                          avc_check_t::strict);
  TROV_ASSERT(outsurf != nullptr);
  TROV_ASSERT(outsurf->Data.TimeStamp != static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN));
  // The flag says that the time came from the input and was not made up by the SDK; only such a
  // time can be turned back into a track time by adding the offset.
  TROV_ASSERT((outsurf->Data.DataFlag & MFX_FRAMEDATA_ORIGINAL_TIMESTAMP) != 0);
  // Only a surface of the pool is read: its buffer's size is known.
  mfx_frame_surface1_t* const surface = decoder_->own_surface(outsurf);
  TROV_ASSERT(surface != nullptr);

  uint64_t const pts = surface->Data.TimeStamp + decode_offset_;
  if(log_enabled(context(), log_level_debug))
    context()->log_debug(std::string(avc_decoder_log_prefix) + "out [" + std::to_string(frame_count_) +
                         "] pts=" + std::to_string(pts) + " (" +
                         std::to_string(surface->Data.TimeStamp) + ")");
  // The conversion below is passed no time of its own, so the track time is stored in the surface
  // first. A relative 9000 with a start of 90000 becomes 99000.
  surface->Data.TimeStamp = pts;
  ++frame_count_;

  // NV12 frames have even sizes: a stream cropped to an odd size cannot
  // travel down the chain.
  mfxFrameInfo const& info = surface->Info;
  if(info.CropW % 2 != 0 || info.CropH % 2 != 0)
    throw exception(TROV_415, std::string(avc_decoder_log_prefix) + "decoded picture " +
                                std::to_string(info.CropW) + "x" +
                                std::to_string(info.CropH) +
                                " has an odd size, which NV12 frames cannot hold");
  frame_t frame = frame_from_mfx_surface(*session_, *surface, timescale(), false);
  frame.pts_ = monotonic(frame.pts_);
  return frame;
}

// The end time is the decode time reached plus the first sample's composition offset: 99000 and
// 6000 give 105000. The frame is built from that time and the timescale alone.
frame_t mfx_avc1_decoder_t::end_of_stream()
{
  // A decode time so small that the first offset takes it below 0 ends at
  // 0, which the monotonic rule then moves behind the last frame.
  uint64_t const end =
    add_composition_offset(sample_stream_.decode_time(), sample_stream_.first_cto()).value_or(0);
  if(log_enabled(context(), log_level_debug))
    context()->log_debug(std::string(avc_decoder_log_prefix) + "flush [" + std::to_string(frame_count_) +
                         "] pts=" + std::to_string(end));
  if(description_index_ && log_enabled(context(), log_level_info))
    context()->log_info(std::string(avc_decoder_log_prefix) + "decoded " +
                        std::to_string(description_index_count_) +
                        " samples with description index " +
                        std::to_string(*description_index_));
  frame_t frame(end, timescale());
  frame.pts_ = monotonic(frame.pts_);
  return frame;
}

frame_t mfx_avc1_decoder_t::operator()()
{
  if(!decoder_)
    start();
  for(int retries = 0;; ++retries)
  {
    // A null input tells the SDK to hand out the pictures it still holds back. That is right only
    // when no more bytes can come, from the bitstream or from the stream.
    bool const flush = draining_ || (bitstream_.empty() && sample_stream_.at_end());
    mfxBitstream* const input = flush ? nullptr : &bitstream_;
    // Chosen anew on every pass, because the SDK may have kept the surface offered before.
    mfx_frame_surface1_t* const work = decoder_->free_surface();
    mfxFrameSurface1* outsurf = nullptr;
    mfxSyncPoint sync = nullptr;
    mfxStatus const status = session_->decode_frame_async(input, work, &outsurf, &sync);
    if(status == MFX_ERR_MORE_DATA)
    {
      // More data wanted during a flush means that no pictures are left inside the SDK.
      if(input == nullptr)
        return end_of_stream();
      // Must be set before read_input: reading the last sample moves the stream to its end, and
      // testing afterwards would start the flush with that sample still undecoded.
      draining_ = sample_stream_.at_end();
      read_input();
      // The loop's increment makes this 0, so new input starts a fresh count of retries.
      retries = -1;
      continue;
    }
    // MFX_ERR_MORE_SURFACE is negative although it is no failure, hence its exception in the next
    // test. A status of success or warning without a sync point means that no picture is ready.
    bool const retry = status == MFX_ERR_MORE_SURFACE || status == MFX_WRN_DEVICE_BUSY ||
                       (status >= MFX_ERR_NONE && sync == nullptr);
    if(status < MFX_ERR_NONE && status != MFX_ERR_MORE_SURFACE)
    {
      std::string const text =
        std::string(avc_decoder_log_prefix) + "failed to decode frame: " + mfx_status_string(status);
      throw exception(is_avc_stream_status(status) ? TROV_415 : TROV_500, text);
    }
    if(!retry)
      return output_frame(outsurf, sync);
    // Counting starts at 0, so the 1001st fruitless answer in a row throws, which is the number
    // the message gives.
    if(retries == max_decode_retries)
      throw exception(TROV_500, std::string(avc_decoder_log_prefix) + "failed to decode frame: " +
                                  mfx_status_string(status) + " " +
                                  std::to_string(max_decode_retries + 1) + " times in a row");
    // Only a busy device is worth waiting for; the other cases go straight round again with a
    // newly chosen surface.
    if(status == MFX_WRN_DEVICE_BUSY)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else if(status != MFX_ERR_MORE_SURFACE)
    {
      TROV_ASSERT(outsurf == nullptr);
      if(log_enabled(context(), log_level_debug))
        context()->log_debug(std::string(avc_decoder_log_prefix) + "no frame output yet");
    }
  }
}

} // namespace

// The input must hold at least one sample and begin with a sync sample, as the constructor
// asserts. No decoding happens until the first frame is asked for.
frame_source_ptr create_mfx_avc1_decoder(mfx_session_ptr session,
                                         unique_sample_source_ptr input)
{
  return std::make_unique<mfx_avc1_decoder_t>(std::move(session), std::move(input));
}

} // namespace video
} // namespace trov
