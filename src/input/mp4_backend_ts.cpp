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
#include "io/source_identity.h"
#include "manifest/presentation_cache.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <memory>
#include <string>
#include <utility>

namespace trov {

namespace {

// Runs the demultiplexer with the input's filter and can note the position and size of the units
// behind each stream's samples. The demultiplexer's callback holds `this`, so an object has to
// stay where it was constructed.
class stream_reader
{
public:
  stream_reader(mp4_process_context_t& context, ism_input_t const& filter,
                std::vector<ts_unit_positions_t>* units = nullptr)
    : context_(context),
      filter_(filter),
      units_(units),
      reader_(context, [this](mp4_stream_t* stream) { return on_stream(stream); })
  {
  }

  // The result tells the demultiplexer whether to keep the stream. An empty type and a zero track
  // id each match anything, so a filter with only track id 257 set accepts that stream whatever
  // its type.
  bool on_stream(mp4_stream_t* stream) const
  {
    TROV_ASSERT(stream && "mp4_stream");
    trak_t const& trak = stream->trak_;
    bool const accepted =
      (filter_.track_type_.empty() || filter_.track_type_ == get_track_type(trak)) &&
      (filter_.track_id_ == 0 || filter_.track_id_ == trak.tkhd_.track_id_);
    if(accepted && units_ != nullptr)
    {
      // One list per accepted stream, in the order the reader keeps them.
      units_->emplace_back();
      // The callback holds an index and not the list's address, because adding a list for a later
      // stream can reallocate the outer vector. The local copy of the pointer keeps `this` out of
      // the capture.
      std::size_t const index = units_->size() - 1;
      std::vector<ts_unit_positions_t>* const units = units_;
      stream->callback_ = [units, index](sample_t const&, uint64_t position, uint32_t size) {
        (*units)[index].emplace_back(position, size);
      };
    }
    return accepted;
  }

  mp4_process_context_t& context_;
  ism_input_t const& filter_;
  std::vector<ts_unit_positions_t>* units_;
  // Declared last so that the filter and the unit lists, which its callback uses, are initialised
  // before it.
  mpegts_reader reader_;
};

// To be called once, after all input was inserted. Cues are ordered before durations are set, and
// the average bitrate comes last because it rests on those durations.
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
      // The empty stream stays in the reader's list, so whoever walks that list afterwards has to
      // skip it again.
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
  // The reader takes the whole chain in one insert, so whatever goes in front must be there before
  // it.
  prepend_psi(buckets);
  reader.reader_.insert(std::move(buckets));
  finish_streams(reader);
}

// The records that a transport stream gives a manifest, kept per version
// of the file and input: learning its tracks reads the whole stream.
char const ts_records_kind[] = "\x01ts-records\n";

// Holds track records without samples. A kept object is shared as const, so a reader copies a
// record before changing it.
struct ts_records_t : cached_record_t
{
  std::vector<smil_switch_t> records_;

  std::size_t memory_size() const override
  {
    // A track model and its entries' configurations, roughly.
    std::size_t bytes = sizeof(*this);
    for(smil_switch_t const& record : records_)
    {
      // Each record counts as its own size plus a flat 4096 bytes, and each codec configuration
      // adds its capacity: two records with one configuration of 50 bytes each add 2 *
      // (sizeof(record) + 4096) + 100.
      bytes += sizeof(record) + 4096;
      for(auto const& entry : record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_)
        bytes += entry->codec_config_.capacity();
    }
    return bytes;
  }
};

// An empty key means that the records are neither looked up nor kept; inputs with options and
// sources without an identity get one. The input's key is part of it because the same file gives
// different records to different inputs.
std::string ts_records_key(mp4_process_context_t& context, ism_input_t const& input)
{
  if(!input.options_.empty())
    return std::string();
  std::string const identity = get_url_identity(context, input.attributes_.src);
  if(identity.empty())
    return std::string();
  return ts_records_kind + identity + '\n' + get_input_key(input);
}

} // namespace

std::vector<std::shared_ptr<sample_table_t>> load_samples_ts(mp4_process_context_t& context,
                                                             unique_buckets_ptr buckets,
                                                             ism_input_t const& input)
{
  // The lists are filled as for the other overload and dropped on return.
  std::vector<ts_unit_positions_t> units;
  return load_samples_ts(context, std::move(buckets), input, units);
}

// `units` must come in empty, because list i is taken to belong to stream i. On return it runs
// parallel to the tables: if the second of three streams has no samples, both results hold the
// first and third, and units[1] belongs to the third.
std::vector<std::shared_ptr<sample_table_t>> load_samples_ts(
  mp4_process_context_t& context, unique_buckets_ptr buckets, ism_input_t const& input,
  std::vector<ts_unit_positions_t>& units)
{
  stream_reader reader(context, input, &units);
  read_streams(reader, std::move(buckets));
  std::vector<std::shared_ptr<sample_table_t>> tables;
  std::vector<ts_unit_positions_t> kept_units;
  std::vector<std::shared_ptr<mp4_stream_t>> const& streams = reader.reader_.get_streams();
  for(std::size_t i = 0; i != streams.size(); ++i)
    if(!streams[i]->fragment_samples_.empty())
    {
      tables.push_back(std::make_shared<sample_table_t>(
        std::move(streams[i]->trak_), std::move(streams[i]->fragment_samples_)));
      kept_units.push_back(std::move(units[i]));
    }
  units = std::move(kept_units);
  return tables;
}

void ism_add_ts(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input)
{
  url_t const& src = input.attributes_.src;
  std::string const key = ts_records_key(context, input);
  track_index_cache_t& cache = track_index_cache_t::instance();
  // A record of another type makes the cast null, and the file is then read as if nothing had been
  // found.
  if(!key.empty())
    if(auto const kept = std::dynamic_pointer_cast<ts_records_t const>(cache.find_record(key)))
    {
      // The kept records name the file as the request that read it did.
      for(smil_switch_t record : kept->records_)
      {
        record.src = src;
        ism.tracks_.push_back(std::move(record));
      }
      return;
    }

  stream_reader reader(context, input);
  read_streams(reader, buckets_file_create(&context, src, 0, UINT64_MAX));
  auto records = std::make_shared<ts_records_t>();
  for(std::shared_ptr<mp4_stream_t> const& stream : reader.reader_.get_streams())
  {
    fragment_samples_t const& fragment_samples = stream->fragment_samples_;
    if(fragment_samples.empty())
      continue;
    smil_switch_t record = make_smil_switch(input.attributes_, stream->trak_);
    // The video loaders start every track at a frame shown when decoded.
    if(is_video(record.trak_))
      TROV_PARSE_ASSERT(fragment_samples.begin()->cto_ == 0);
    // The demultiplexer's filter saw only track type and id; here the complete record, with the
    // input's attributes, is tested.
    if(input.matches(record))
      records->records_.push_back(std::move(record));
  }
  // The manifest gets copies first, because the list itself is then moved into the cache. A failed
  // check above ends the call earlier, so no partial list reaches either.
  ism.tracks_.insert(ism.tracks_.end(), records->records_.begin(), records->records_.end());
  if(!key.empty())
    cache.keep_record(key, std::move(records));
}

} // namespace trov
