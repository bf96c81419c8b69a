// Transport-stream files as tracks: the demultiplexer runs over the whole
// input, and what it leaves open (sample durations, average bitrates) is
// completed here.
#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"
#include "input/mpegts_reader.h"
#include "io/bucket_writer.h"
#include "io/output_buckets_file.h"
#include "manifest/smil_switch.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/mp4_sample_entry.h"
#include "mp4/mp4_track.h"
#include "mp4/scheme_id.h"

#include <algorithm>
#include <string>
#include <utility>

namespace trov {

namespace {

class stream_reader
{
public:
  stream_reader(mp4_process_context_t& context, ism_input_t const& filter)
    : context_(context),
      filter_(filter),
      reader_(context, [this](mp4_stream_t* stream) { return on_stream(stream); })
  {
  }

  bool on_stream(mp4_stream_t* stream) const
  {
    TROV_ASSERT(stream && "mp4_stream");
    trak_t const& trak = stream->trak_;
    return (filter_.track_type_.empty() || filter_.track_type_ == get_track_type(trak)) &&
           (filter_.track_id_ == 0 || filter_.track_id_ == trak.tkhd_.track_id_);
  }

  mp4_process_context_t& context_;
  ism_input_t const& filter_;
  mpegts_reader reader_;
};

struct find_pat
{
  trov_result on_found(uint64_t offset, uint32_t size)
  {
    offset_ = offset;
    size_ = size;
    return TROV_STOP;
  }

  uint64_t offset_ = 0;
  uint32_t size_ = 0;
};

find_pat find_psi_range(buckets_t* buckets)
{
  find_pat found;
  mpegts_psi_scanner scanner(
    [&found](uint64_t offset, uint32_t size) { return found.on_found(offset, size); });
  scanner.insert(buckets_copy(buckets));
  return found;
}

// Media packets before the first PAT would reach the reader before it
// knows their PIDs; a copy of the PAT and PMT in front lets it take them.
// The media packets inside that copy are dropped there (no loader exists
// yet) and read at their own place.
void prepend_psi(unique_buckets_ptr& buckets)
{
  find_pat const psi = find_psi_range(buckets.get());
  if(psi.offset_ == 0)
    return;
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  writer.write(buckets.get(), psi.offset_, psi.size_);
  writer.write_owned_buckets(std::move(buckets));
  buckets = std::move(result);
}

// Track ticks per frame of a video track, 0 when its rate is unknown.
uint32_t get_frame_duration(trak_t const& trak)
{
  if(!is_video(trak) || trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return 0;
  frac32_t rate;
  if(get_framerate(*trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front(), rate) != TROV_OK ||
     rate.x_ == 0)
    return 0;
  return static_cast<uint32_t>(uint64_t(trak.mdia_.mdhd_.timescale_) * rate.y_ / rate.x_);
}

std::string frame_duration_text(uint64_t d, uint32_t f, uint64_t dts, uint32_t track_id)
{
  return std::to_string(d) + " != " + std::to_string(f) + " @pts=" + std::to_string(dts) +
         ", track_id=" + std::to_string(track_id);
}

// Each sample lasts until the next one starts. A frame missing from a
// video stream leaves its time to the frame before it, with a warning: a
// dropped frame must not cost the whole input.
void set_durations(mp4_process_context_t& context, mp4_stream_t& stream)
{
  uint32_t const track_id = stream.trak_.tkhd_.track_id_;
  uint32_t const f = get_frame_duration(stream.trak_);
  auto& samples = stream.fragment_samples_.samples_;
  uint32_t irregular = 0;
  for(std::size_t i = 0; i + 1 < samples.size(); ++i)
  {
    uint64_t const dts = samples[i].dts_;
    uint64_t const next = samples[i + 1].dts_;
    uint64_t const d = next - dts;
    if(next < dts || d > UINT32_MAX)
      throw exception(TROV_415, "Invalid frame duration " +
                                  frame_duration_text(static_cast<uint32_t>(d), f, dts,
                                                      track_id));
    if(f != 0 && d != f && d != uint64_t(f) + 1 && irregular++ == 0)
      context.log_warning("Frame duration " + frame_duration_text(d, f, dts, track_id) +
                          " kept");
    samples[i].duration_ = static_cast<uint32_t>(d);
  }
  if(irregular > 1)
    context.log_warning(std::to_string(irregular - 1) +
                        " more irregular frame durations, track_id=" +
                        std::to_string(track_id));
  if(!samples.empty())
    samples.back().duration_ = samples.size() > 1 ? samples[samples.size() - 2].duration_ : 0;
}

bool is_cue_track(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return is_meta(trak) && !entries.empty() && entries.front()->fourcc_ == make_fourcc("urim") &&
         static_cast<uri_meta_sample_entry_t const&>(*entries.front()).uri_ ==
           emsg_samples_scheme;
}

// The samples' data rewritten in the order of the samples (their readers
// take it in that order).
void rewrite_data(fragment_samples_t& fragment_samples)
{
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    uint64_t pos = 0;
    for(sample_t& sample : fragment_samples.samples_)
    {
      writer.write(fragment_samples.data_.get(), sample.pos_, sample.size_);
      sample.pos_ = pos;
      pos += sample.size_;
    }
  }
  fragment_samples.data_ = std::move(data);
}

// Cues of an SCTE-35 track are placed at the splice times they announce,
// which need not follow the order in which they come; one that splices at
// once, or cancels, announces none (its time is all ones) and could be
// placed nowhere. The cues are put in time order and the untimed ones left
// out with a warning, so that neither fails the whole input.
void order_cues(mp4_process_context_t& context, mp4_stream_t& stream)
{
  if(!is_cue_track(stream.trak_))
    return;
  auto& samples = stream.fragment_samples_.samples_;
  auto const before = [](sample_t const& a, sample_t const& b) { return a.dts_ < b.dts_; };
  auto const untimed = std::stable_partition(
    samples.begin(), samples.end(), [](sample_t const& s) { return s.dts_ != UINT64_MAX; });
  if(untimed == samples.end() && std::is_sorted(samples.begin(), samples.end(), before))
    return;
  if(untimed != samples.end())
    context.log_warning(std::to_string(samples.end() - untimed) +
                        " SCTE-35 section without a splice time left out, track_id=" +
                        std::to_string(stream.trak_.tkhd_.track_id_));
  samples.erase(untimed, samples.end());
  std::stable_sort(samples.begin(), samples.end(), before);
  rewrite_data(stream.fragment_samples_);
  stream.fragment_samples_.update_base_media_decode_time();
}

void set_average_bitrate(mp4_stream_t& stream)
{
  uint64_t const duration = stream.fragment_samples_.get_duration();
  if(duration == 0)
    return;
  unsigned __int128 const kbit = buckets_size(stream.fragment_samples_.data_.get()) * 8 / 1000;
  unsigned __int128 const rate =
    (kbit * stream.trak_.mdia_.mdhd_.timescale_ + duration - 1) / duration * 1000;
  uint32_t const bitrate = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
  for(auto& entry : stream.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
    if(entry->avg_bitrate_ == 0)
      entry->avg_bitrate_ = bitrate;
}

void finish_streams(stream_reader& reader)
{
  reader.reader_.end_of_stream();
  for(std::shared_ptr<mp4_stream_t> const& stream : reader.reader_.get_streams())
  {
    order_cues(reader.context_, *stream);
    if(stream->fragment_samples_.empty())
    {
      reader.context_.log_warning("No samples in fragment, track_id=" +
                                  std::to_string(stream->trak_.tkhd_.track_id_));
      continue;
    }
    set_durations(reader.context_, *stream);
    set_average_bitrate(*stream);
  }
}

void read_streams(stream_reader& reader, unique_buckets_ptr buckets)
{
  // An empty file is a damaged input, not a fault of ours.
  TROV_PARSE_ASSERT(!buckets_empty(buckets.get()));
  prepend_psi(buckets);
  reader.reader_.insert(std::move(buckets));
  finish_streams(reader);
}

} // namespace

std::vector<std::shared_ptr<sample_table_t>> load_samples_ts(mp4_process_context_t& context,
                                                             unique_buckets_ptr buckets,
                                                             ism_input_t const& input)
{
  stream_reader reader(context, input);
  read_streams(reader, std::move(buckets));
  std::vector<std::shared_ptr<sample_table_t>> tables;
  for(std::shared_ptr<mp4_stream_t> const& stream : reader.reader_.get_streams())
    if(!stream->fragment_samples_.empty())
      tables.push_back(std::make_shared<sample_table_t>(
        std::move(stream->trak_), std::move(stream->fragment_samples_)));
  return tables;
}

void ism_add_ts(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input)
{
  stream_reader reader(context, input);
  read_streams(reader,
               buckets_file_create(&context, input.attributes_.src, 0, UINT64_MAX));
  for(std::shared_ptr<mp4_stream_t> const& stream : reader.reader_.get_streams())
  {
    fragment_samples_t const& fragment_samples = stream->fragment_samples_;
    if(fragment_samples.empty())
      continue;
    smil_switch_t record = make_smil_switch(input.attributes_, stream->trak_);
    // The video loaders start every track at a frame shown when decoded.
    if(is_video(record.trak_))
      TROV_PARSE_ASSERT(fragment_samples.begin()->cto_ == 0);
    if(input.matches(record))
      ism.tracks_.push_back(std::move(record));
  }
}

} // namespace trov
