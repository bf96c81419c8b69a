// Transport-stream files as tracks: the demultiplexer runs over the whole
// input, and what it leaves open (sample durations, average bitrates) is
// completed here.
#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"
#include "input/mpegts_cue_order.h"
#include "input/mpegts_psi_first.h"
#include "input/mpegts_reader.h"
#include "input/mpegts_stream_times.h"
#include "io/output_buckets_file.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"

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
