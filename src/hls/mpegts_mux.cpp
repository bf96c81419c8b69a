#include "hls/mpegts_mux.h"

#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "hls/ts_es_writers.h"
#include "hls/ts_packetiser.h"
#include "hls/ts_psi.h"
#include "io/mp4_handler_io.h"
#include "io/output_bucket.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/smooth_description.h"
#include "manifest/track_type.h"
#include "metadata/id3_writer.h"
#include "metadata/load_metadata.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/reorder_delay.h"
#include "mp4/model/xfrm_timescale.h"
#include "mp4/scheme_id.h"
#include "timed_text/mux_ttml.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace trov {

namespace {

constexpr uint32_t mpegts_timescale = 90000;
constexpr uint64_t no_item = UINT64_MAX;

// An event's presentation time in 90 kHz ticks.
uint64_t event_time(emsg_t const& event)
{
  uint64_t t = event.presentation_time_;
  uint32_t const timescale = event.timescale_;
  TROV_ASSERT(timescale != 0);
  if(timescale == mpegts_timescale)
    return t;
  if(timescale > mpegts_timescale)
    ++t;
  return t / timescale * mpegts_timescale + t % timescale * mpegts_timescale / timescale;
}

// The samples of one track, consumed in order with their bytes.
struct cursor_t
{
  explicit cursor_t(sample_table_t* table) : table_(table)
  {
    if(table_ != nullptr)
    {
      it_ = table_->fragment_samples_.begin();
      end_ = table_->fragment_samples_.end();
    }
  }

  bool done() const { return table_ == nullptr || it_ == end_; }
  uint64_t time() const { return done() ? no_item : it_->dts_; }

  sample_table_t* table_;
  fragment_samples_t::iterator it_;
  fragment_samples_t::iterator end_;
};

// The most a run of samples that is not cached yet reads ahead of it.
constexpr uint64_t read_window = 256 * 1024;

// The file offset of a link over an unread file range.
uint64_t file_offset(bucket_t const* link)
{
  return static_cast<bucket_file_t const*>(link->bucket_base())->offset_ + link->offset();
}

// Reads a track's samples in windows that stay in the cache until they are
// packetised. The links of a segment's samples share one range of the
// file (runs of samples joined for one read: a segment's worth of video
// and audio at once), which their first read would fetch whole into a
// buffer larger than the cache. The front link instead gets a range of its
// own: just its bytes when an earlier window holds them (the other track's
// read), else a window of up to read_window bytes from its start, shared by
// the links behind it that lie within it.
void read_in_windows(buckets_t* chain)
{
  bucket_t* const link = chain->head_->next();
  if(link->kind() != bucket_kind_file || link->size() > UINT32_MAX)
    return;
  auto const* file = static_cast<bucket_file_t const*>(link->bucket_base());
  if(file->size_ == UINT64_MAX || (link->offset() == 0 && link->size() == file->size_))
    return;
  trov_handler_io_t* const handler = file->handler_io_;
  uint64_t const start = file_offset(link);
  uint64_t end = start + link->size();
  if(!handler->find_cached_range(start, static_cast<uint32_t>(link->size())))
    end = std::max(end, std::min(file->offset_ + file->size_, start + read_window));

  // The shared range stays alive, and its address unique, while the links
  // behind are compared with it.
  std::unique_ptr<bucket_t> const shared(link->slice_create(link->offset(), 0));
  link->set_bucket_base(new bucket_file_t(handler, start, end - start));
  link->offset_ = 0;
  bucket_t* next = link->next();
  while(next != chain->head_ && next->bucket_base() == shared->bucket_base())
  {
    uint64_t const at = file_offset(next);
    if(at < start || at + next->size() > end)
      break;
    bucket_t* const piece = link->slice_create(at - start, next->size());
    piece->link_before(next);
    bucket_t* const after = next->next();
    delete next;
    next = after;
  }
}

// A window of a stored file that samples are read from in place: the
// cached range of the handler that holds the last samples read, kept alive
// (and so kept in the handler's cache) while the segment is written.
class sample_window_t
{
public:
  // The bytes [start, start + size) of the handler's resource when the
  // window holds them; null otherwise.
  uint8_t const* find(trov_handler_io_t const* handler, uint64_t start,
                      uint64_t size) const
  {
    if(handler != handler_ || !range_ || range_->offset_ == trov_handler_io_t::OFFSET_END ||
       start < range_->offset_)
      return nullptr;
    uint64_t const skip = start - range_->offset_;
    if(skip > range_->size_ || size > range_->size_ - skip)
      return nullptr;
    return range_->data() + skip;
  }

  // Makes the handler's cached range that holds [start, start + size) the
  // window, else reads one of up to read_window bytes from `start` (not
  // beyond `limit`, the end of the range the track's samples lie in);
  // returns the bytes, or null when the resource holds fewer.
  uint8_t const* read(trov_handler_io_t* handler, uint64_t start, uint64_t size,
                      uint64_t limit)
  {
    handler_ = handler;
    range_ = handler->find_cached_range(start, static_cast<uint32_t>(size));
    if(!range_)
    {
      uint64_t const end = std::max(start + size, std::min(limit, start + read_window));
      range_ = handler->get_io_buf(start, end - start)->range_;
    }
    return find(handler, start, size);
  }

private:
  trov_handler_io_t const* handler_ = nullptr;
  io_cached_range_ptr range_;
};

// The bytes of the next sample of a track's data. A sample of a stored file
// (the common case: the front link is an unread range of it) is read in
// place from a window of the file, so that a sample costs no allocation and
// no copy before it is packetised; any other is read through the links, in
// place when the front link holds it whole, else copied into a buffer the
// segment reuses.
class sample_bytes_t
{
public:
  // Points at the next `size` bytes of `buckets`; valid until release().
  void take(buckets_t* buckets, uint32_t size)
  {
    TROV_ASSERT(!buckets_empty(buckets) || size == 0);
    buckets_ = buckets;
    size_ = size;
    in_place_ = false;
    if(size == 0)
    {
      first_ = scratch_.data();
      return;
    }
    if(take_from_window(buckets->head_->next()))
      return;
    read_in_windows(buckets);
    bucket_t* const front = buckets->head_->next();
    uint8_t const* data = nullptr;
    uint64_t available = 0;
    front->read(&data, &available);
    if(available >= size)
    {
      first_ = data;
      in_place_ = true;
      return;
    }
    if(scratch_.size() < size)
      scratch_.resize(size);
    unique_buckets_ptr sample = buckets_split(buckets, size);
    buckets_flatten_to_buffer(sample.get(), scratch_.data());
    first_ = scratch_.data();
  }

  // Drops the bytes from the front of the track's data.
  void release()
  {
    if(in_place_)
      buckets_skip(buckets_, size_);
    in_place_ = false;
  }

  uint8_t const* first() const { return first_; }
  uint8_t const* last() const { return first_ + size_; }

private:
  // Points at the sample in a window of the file when `front`, an unread
  // range of a file, holds it whole.
  bool take_from_window(bucket_t const* front)
  {
    if(front->kind() != bucket_kind_file || front->size() < size_)
      return false;
    auto const* file = static_cast<bucket_file_t const*>(front->bucket_base());
    if(file->size_ == UINT64_MAX)
      return false;
    uint64_t const start = file_offset(front);
    uint8_t const* data = window_.find(file->handler_io_, start, size_);
    if(data == nullptr)
      data = window_.read(file->handler_io_, start, size_, file->offset_ + file->size_);
    if(data == nullptr)
      return false;
    first_ = data;
    in_place_ = true;
    return true;
  }

  std::vector<uint8_t> scratch_;
  sample_window_t window_;
  buckets_t* buckets_ = nullptr;
  uint8_t const* first_ = nullptr;
  uint32_t size_ = 0;
  bool in_place_ = false;
};

bool is_id3_event(emsg_t const& event)
{
  return (event.scheme_id_uri == id3_scheme.scheme_id_uri && event.value.empty()) ||
         (event.scheme_id_uri == nielsen_id3_scheme.scheme_id_uri &&
          event.value == nielsen_id3_scheme.value);
}

// Copies the frames of an event's ID3v2.4 tag into the pending tag.
void copy_id3_frames(bucket_writer& tag, std::vector<uint8_t> const& data)
{
  id3::tag_i const event_tag(data.data(), data.size());
  for(auto frame = event_tag.begin(); frame != event_tag.end(); ++frame)
    id3::write_frame_copy(tag, frame);
}

// The first bytes of the first audio sample, for the streams that
// announce them: at most 10, fewer when the track's data is shorter.
std::vector<uint8_t> first_audio_sample_bytes(fragment_samples_t& samples)
{
  std::vector<uint8_t> first_sample;
  if(!samples.empty() && !buckets_empty(samples.data_.get()))
  {
    uint32_t const size = samples.begin()->size_;
    uint64_t const available = buckets_size(samples.data_.get());
    uint32_t const n = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint32_t>(size, 10), available));
    first_sample.resize(n);
    if(n != 0)
      std::memcpy(first_sample.data(),
                  buckets_flatten_range(samples.data_.get(), 0, n), n);
  }
  return first_sample;
}

// The next item of each kind the segment still has to write.
struct ts_mux_cursors_t
{
  cursor_t audio_;
  cursor_t video_;
  cursor_t text_;
  std::size_t event_ = 0;
};

enum class ts_item_kind_t { event, text, audio, video };

// The item written next and its time.
struct ts_next_item_t
{
  ts_item_kind_t kind_ = ts_item_kind_t::video;
  uint64_t time_ = 0;
};

// The bytes of the segment's packets, a little more than they come to: the
// samples' bytes with what their elementary streams add, in whole packets,
// one more per sample for the stuffed end of a PES, and room for the
// tables. The packets are taken from one block of that size, up to
// max_segment_block (a segment of one key frame takes the least).
constexpr uint64_t max_segment_block = 4 * 1024 * 1024;
constexpr uint64_t sample_stream_overhead = 40;

uint64_t segment_block_size(mux_ts_t const& input)
{
  if(input.keyframes_only_)
    return 0;
  uint64_t bytes = 0;
  uint64_t samples = 0;
  for(sample_table_t const* table : {input.audio_.get(), input.video_.get(), input.text_.get()})
  {
    if(table == nullptr)
      continue;
    uint64_t const size = buckets_size(table->fragment_samples_.data_.get());
    if(size == UINT64_MAX)
      return 0;
    bytes += size;
    samples += table->fragment_samples_.size();
  }
  uint64_t const payload = bytes + samples * sample_stream_overhead;
  uint64_t const packets = payload / (ts_packet_size - 4) + samples + 16;
  return std::min(packets * ts_packet_size, max_segment_block);
}

class muxer_run_t
{
public:
  muxer_run_t(mux_ts_t& input, ts_mux_options_t const& options)
    : input_(input),
      muxer_(input.context_, input.context_.buckets_, options, input.encoder_,
             segment_block_size(input))
  {
  }

  void run();

private:
  void write_psi()
  {
    write_pat(muxer_);
    write_pmt(muxer_);
  }
  metadata_stream_t* metadata()
  {
    return static_cast<metadata_stream_t*>(muxer_.metadata_stream_.get());
  }
  void create_streams();
  void choose_pcr_pid();
  uint64_t psi_interval_ticks() const;
  bool next_item(ts_mux_cursors_t const& at, ts_next_item_t& item) const;
  void write_audio_item(ts_mux_cursors_t& at);
  void write_video_item(ts_mux_cursors_t& at);
  void write_text_item(ts_mux_cursors_t& at);
  void write_event_item(ts_mux_cursors_t& at, uint64_t time);
  void write_trailer(uint64_t last_time);

  // Splits the sample's bytes off the stream's data and writes them;
  // returns the PTS. A sample of size 0 (which the file format allows)
  // is written as an empty access unit, also when it ends the data.
  uint64_t write_sample(mpegts_stream_t& stream, sample_t const& sample)
  {
    bytes_.take(stream.buckets_, sample.size_);
    uint64_t const pts = sample.dts_ + static_cast<uint64_t>(int64_t(sample.cto_));
    stream.write(sample, bytes_.first(), bytes_.last(), sample.dts_, pts);
    bytes_.release();
    return pts;
  }

  mux_ts_t& input_;
  mpegts_muxer_t muxer_;
  sample_bytes_t bytes_;
};

void muxer_run_t::run()
{
  ts_mux_options_t const& options = muxer_.options_;
  create_streams();
  choose_pcr_pid();
  uint64_t const psi_ticks = psi_interval_ticks();
  bool const psi_interval = options.psi_.x_ != 0;

  std::stable_sort(input_.events_.begin(), input_.events_.end(),
                   [](emsg_t const& a, emsg_t const& b) {
                     return event_time(a) < event_time(b);
                   });

  ts_mux_cursors_t at{cursor_t(input_.audio_.get()), cursor_t(input_.video_.get()),
                      cursor_t(input_.text_.get()), 0};
  bool first_item = true;
  uint64_t next_psi = 0;
  uint64_t last_time = 0;
  ts_next_item_t item;
  while(next_item(at, item))
  {
    last_time = item.time_;
    if(first_item || (psi_interval && item.time_ >= next_psi))
    {
      write_psi();
      first_item = false;
      if(psi_interval)
        next_psi = item.time_ + psi_ticks;
    }

    switch(item.kind_)
    {
    case ts_item_kind_t::audio:
      write_audio_item(at);
      break;
    case ts_item_kind_t::video:
      write_video_item(at);
      break;
    case ts_item_kind_t::text:
      write_text_item(at);
      break;
    case ts_item_kind_t::event:
      write_event_item(at, item.time_);
      break;
    }

    if(metadata_stream_t* meta = metadata())
      meta->write_tag(false);
  }
  write_trailer(last_time);
}

void muxer_run_t::create_streams()
{
  if(input_.video_)
    muxer_.video_stream_ =
      create_video_stream(muxer_, *input_.video_, input_.video_->fragment_samples_.data_.get());
  if(input_.audio_)
  {
    // Only encrypted AC-3 announces its first bytes: reading them costs a
    // read of their own.
    fragment_samples_t& samples = input_.audio_->fragment_samples_;
    muxer_.audio_stream_ = create_audio_stream(
      muxer_, *input_.audio_, samples.data_.get(),
      muxer_.encoder_ != nullptr ? first_audio_sample_bytes(samples) : std::vector<uint8_t>());
  }
  if(input_.text_ || !input_.image_url_.empty() ||
     (input_.video_ && muxer_.options_.pass_sei_) || input_.have_timed_metadata_)
    muxer_.metadata_stream_ = std::make_unique<metadata_stream_t>(muxer_);
}

// The continuity counters of the tables start where the segment's place
// in the stream puts them, unless the tables repeat at an interval; the
// clock goes with the first stream of video, audio and metadata.
void muxer_run_t::choose_pcr_pid()
{
  bool const psi_interval = muxer_.options_.psi_.x_ != 0;
  muxer_.pat_cc_ = psi_interval ? 0 : static_cast<uint32_t>(input_.segment_index_ % 16);
  muxer_.pmt_cc_ = muxer_.pat_cc_;
  if(muxer_.video_stream_)
    muxer_.pcr_pid_ = ts_video_pid;
  else if(muxer_.audio_stream_)
    muxer_.pcr_pid_ = ts_audio_pid;
  else if(muxer_.metadata_stream_)
    muxer_.pcr_pid_ = ts_metadata_pid;
  else
    throw exception(TROV_404, "Missing PCR PID");
}

// The interval between repeated tables in 90 kHz ticks; 0 when they are
// written once.
uint64_t muxer_run_t::psi_interval_ticks() const
{
  ts_mux_options_t const& options = muxer_.options_;
  if(options.psi_.x_ == 0)
    return 0;
  uint64_t const r = uint64_t(options.psi_.x_) * mpegts_timescale / options.psi_.y_;
  TROV_ASSERT(r <= std::numeric_limits<uint32_t>::max());
  return r;
}

// The earliest item left; at equal times an event goes first, then text,
// audio and video. False when every item is written.
bool muxer_run_t::next_item(ts_mux_cursors_t const& at, ts_next_item_t& item) const
{
  std::size_t const events = input_.events_.size();
  uint64_t const ta = at.audio_.time();
  uint64_t const tv = at.video_.time();
  uint64_t const tt = at.text_.time();
  uint64_t const te = at.event_ < events ? event_time(input_.events_[at.event_]) : no_item;
  if(at.audio_.done() && at.video_.done() && at.text_.done() && at.event_ == events)
    return false;

  if(at.event_ < events && te < ta && te < tv && te < tt)
    item = ts_next_item_t{ts_item_kind_t::event, te};
  else if(!at.text_.done() && tt < ta && tt < tv)
    item = ts_next_item_t{ts_item_kind_t::text, tt};
  else if(!at.audio_.done() && ta < tv)
    item = ts_next_item_t{ts_item_kind_t::audio, ta};
  else
    item = ts_next_item_t{ts_item_kind_t::video, tv};
  return true;
}

// An audio sample; the cover image, when there is one, goes with the
// first.
void muxer_run_t::write_audio_item(ts_mux_cursors_t& at)
{
  sample_t const& sample = *at.audio_.it_;
  write_sample(*muxer_.audio_stream_, sample);
  ++at.audio_.it_;
  if(!input_.image_url_.empty())
  {
    metadata_stream_t* meta = metadata();
    meta->set_tag_time(sample.dts_);
    id3::write_apic(*meta->pending_writer_, input_.image_url_, input_.context_);
    meta->write_tag(muxer_.options_.no_discontinuities_);
    input_.image_url_ = url_t();
  }
}

// A video sample, in a PES packet of its own unless optimized output lets
// it share one with its neighbours; a segment of keyframes ends after the
// first.
void muxer_run_t::write_video_item(ts_mux_cursors_t& at)
{
  ts_mux_options_t const& options = muxer_.options_;
  sample_t const& sample = *at.video_.it_;
  mpegts_stream_t& stream = *muxer_.video_stream_;
  uint64_t const offset = muxer_.writer_.written();
  uint64_t const pts = write_sample(stream, sample);
  ++at.video_.it_;
  // The last sample of the segment (in a segment of keyframes, the first)
  // ends the stream's counter where the next segment starts it.
  if(at.video_.done() || input_.keyframes_only_)
    stream.payload_.end_pes(options.no_discontinuities_);
  else if(!(options.optimized_ && !is_sync_sample(sample) &&
            !is_sync_sample(*at.video_.it_)))
    stream.payload_.end_pes(false);
  input_.on_video_sample(sample.dts_, pts, sample.flags_, offset,
                         muxer_.writer_.written() - offset);
  if(input_.keyframes_only_)
  {
    at.video_.it_ = at.video_.end_;
    at.audio_.it_ = at.audio_.end_;
    at.text_.it_ = at.text_.end_;
    at.event_ = input_.events_.size();
  }
}

// A text sample, as a text frame of the pending ID3 tag.
void muxer_run_t::write_text_item(ts_mux_cursors_t& at)
{
  sample_t const& sample = *at.text_.it_;
  trak_t const& trak = input_.text_->trak_;
  bytes_.take(input_.text_->fragment_samples_.data_.get(), sample.size_);
  metadata_stream_t* meta = metadata();
  meta->set_tag_time(sample.dts_);
  id3::write_txxx_track(*meta->pending_writer_,
                        id3::track_frame_t(get_default_track_name(trak),
                                           trak.mdia_.mdhd_.language_,
                                           bytes_.first(), bytes_.last()));
  bytes_.release();
  ++at.text_.it_;
}

// An event into the pending ID3 tag: an ID3 event's own frames, any other
// as a private frame named by its scheme and value.
void muxer_run_t::write_event_item(ts_mux_cursors_t& at, uint64_t time)
{
  emsg_t const& e = input_.events_[at.event_];
  metadata_stream_t* meta = metadata();
  meta->set_tag_time(time);
  if(is_id3_event(e))
    copy_id3_frames(*meta->pending_writer_, e.message_data_);
  else
    id3::write_priv(*meta->pending_writer_,
                    id3::priv_frame_t{e.scheme_id_uri + "@" + e.value,
                                      e.message_data_.data(),
                                      e.message_data_.data() + e.message_data_.size()});
  ++at.event_;
}

void muxer_run_t::write_trailer(uint64_t last_time)
{
  ts_mux_options_t const& options = muxer_.options_;
  if(metadata_stream_t* meta = metadata())
  {
    if(options.no_discontinuities_ && meta->cc_ != 0)
    {
      uint64_t const time = last_time == meta->tag_time_ ? last_time + 1 : last_time;
      meta->set_tag_time(time);
      id3::write_comm(*meta->pending_writer_, "KVX-PAD", "Padding");
      meta->write_tag(true);
    }
  }
  if(options.psi_.x_ != 0)
  {
    do
      write_psi();
    while(muxer_.pat_cc_ != 0);
  }
  if(muxer_.audio_stream_)
    muxer_.audio_stream_->payload_.end_pes(options.no_discontinuities_);
  TROV_ASSERT(!muxer_.video_stream_ || !muxer_.video_stream_->payload_.pes_packet_);
}

} // namespace

mux_ts_t::mux_ts_t(mp4_process_context_t& context, ism_t const& ism)
  : context_(context), ism_(ism)
{
}

mux_ts_t::~mux_ts_t() = default;

void mux_ts_t::on_video_sample(uint64_t, uint64_t, uint32_t, uint64_t, uint64_t)
{
}

void mux_ts_t::write()
{
  ts_mux_options_t options;
  options.no_discontinuities_ = ism_.hls_no_discontinuities;
  options.optimized_ = ism_.hls_optimized;
  options.pass_sei_ = ism_.hls_pass_sei;
  options.psi_ = ism_.hls_psi;
  muxer_run_t run(*this, options);
  run.run();
}

void to_mpegts_timeline(sample_table_t& table, uint64_t offset)
{
  if(table.trak_.mdia_.mdhd_.timescale_ != mpegts_timescale)
    xfrm_timescale(table, mpegts_timescale);
  uint64_t const media_time = table.trak_.edts_.get_media_time();
  // An edit list folded into the composition offsets leaves those of
  // reordered frames negative; a transport stream cannot present a frame
  // before it is decoded. Such a table decodes earlier, its presentation
  // times unchanged, by the reorder depth its parameter sets announce (the
  // same for every segment, so decode times and PCR run on across
  // segments), and at least by the largest deficit.
  int64_t deficit = 0;
  for(sample_t const& sample : table.fragment_samples_)
    deficit = std::max<int64_t>(deficit, -int64_t(sample.cto_));
  if(!table.fragment_samples_.empty())
    deficit = std::max<int64_t>(deficit, int64_t(reorder_frames(table.trak_)) *
                                           table.fragment_samples_.begin()->duration_);
  // Below 0 the times wrap, as 33-bit timestamps do.
  for(sample_t& sample : table.fragment_samples_)
  {
    sample.dts_ = sample.dts_ + offset - media_time - uint64_t(deficit);
    sample.cto_ += static_cast<int32_t>(deficit);
  }
  table.fragment_samples_.update_base_media_decode_time();
}

void check_mpegts_encryption_method(std::string const& method)
{
  if(method == "SAMPLE-AES-CTR")
    throw exception(TROV_400, "METHOD=" + method +
                                " is not supported for MPEG-TS segments");
}

void check_mpegts_track_encryption(std::string const& method, trak_t const& trak)
{
  check_mpegts_encryption_method(method);
  if(method != "SAMPLE-AES" || !(is_audio(trak) || is_video(trak)))
    return;
  sample_entry_t const& entry = trak.get_sample_entry(1);
  // The streams that the multiplexer writes encrypted (by their Smooth
  // code, which tells AAC from other MPEG audio in an mp4a entry).
  static constexpr uint32_t encrypted[] = {
    make_fourcc("AVC1"), make_fourcc("avc3"), make_fourcc("AACL"),
    make_fourcc("AACH"), make_fourcc("AACP"), make_fourcc("ac-3"),
    make_fourcc("AC-3"), make_fourcc("EC-3")};
  uint32_t const code = get_smooth_fourcc(entry);
  if(std::find(std::begin(encrypted), std::end(encrypted), code) != std::end(encrypted))
    return;
  throw exception(TROV_400, "METHOD=" + method + " is not supported for " +
                              fourcc_to_string(entry.get_original_fourcc()) +
                              " in MPEG-TS segments");
}

void mux_ts(mp4_process_context_t& context, ism_t const& ism,
            std::vector<std::shared_ptr<sample_table_t>> const& tables,
            url_t const& image_url, uint64_t segment_index,
            trov_aes_encoder* encoder, bool keyframes_only)
{
  mux_ts_t mux(context, ism);
  mux.segment_index_ = segment_index;
  mux.encoder_ = encoder;
  mux.keyframes_only_ = keyframes_only;
  for(std::shared_ptr<sample_table_t> const& table : tables)
  {
    to_mpegts_timeline(*table, mpegts_time_offset);
    trak_t const& trak = table->trak_;
    if(is_meta(trak))
    {
      if(ism.timed_metadata)
      {
        mux.have_timed_metadata_ = true;
        load_metadata(context, mux.events_, *table);
      }
    }
    else if(is_text(trak))
    {
      if(has_kind_scheme_id(trak, ttml_no_timing.scheme_id_uri))
        mux.text_ = std::make_shared<sample_table_t>(
          mux_ttml(context, std::move(*table), ttml_clock_time));
      else
        mux.text_ = table;
    }
    else if(is_audio(trak))
      mux.audio_ = table;
    else if(has_video_handler(trak))
      mux.video_ = table;
  }
  if(!image_url.empty())
    mux.image_url_ = image_url;
  mux.write();
}

} // namespace trov
