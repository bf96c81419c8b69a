#include "input/ts_track_cache.h"

#include "core/mp4_exception.h"
#include "input/ism_add_readers.h"
#include "io/bucket_writer.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "io/source_identity.h"
#include "manifest/ism_input.h"
#include "mp4/sample_timespan.h"

#include <string>
#include <utility>

namespace trov {

namespace {

char const ts_track_kind[] = "\x01ts-track\n";

std::string ts_track_key(std::string const& identity, ism_input_t const& input)
{
  if(identity.empty())
    return std::string();
  return ts_track_kind + identity + '\n' + std::to_string(input.track_id_) + '\n' +
         input.track_type_;
}

sample_table_t read_ts_track(mp4_process_context_t& context, unique_buckets_ptr file,
                             smil_switch_t const& smil_switch, ism_input_t const& input)
{
  std::vector<std::shared_ptr<sample_table_t>> tables =
    load_samples_ts(context, std::move(file), input);
  if(tables.empty())
    throw exception(TROV_404, "No track " + std::to_string(smil_switch.trak_.tkhd_.track_id_) +
                                " in " + redact_http_text(smil_switch.src.to_string()));
  return std::move(*tables.front());
}

} // namespace

ts_track_t::ts_track_t(sample_table_t table)
  : table_(table.trak_, fragment_samples_t(table.fragment_samples_.base_media_decode_time_))
{
  fragment_samples_t& from = table.fragment_samples_;
  uint64_t const size = buckets_size(from.data_.get());
  bytes_.resize(size);
  if(size != 0)
    buckets_flatten_to_buffer(from.data_.get(), bytes_.data());
  offsets_.reserve(from.size() + 1);
  uint64_t offset = 0;
  for(sample_t const& sample : from)
  {
    offsets_.push_back(offset);
    offset += sample.size_;
  }
  offsets_.push_back(offset);
  TROV_ASSERT(offset == size);
  table_.fragment_samples_.samples_.assign(from.begin(), from.end());
}

sample_table_t ts_track_t::samples_serving(time_span_t span) const
{
  fragment_samples_t const& all = table_.fragment_samples_;
  const_sample_range_t const kept =
    find_samples_in_timespan(all.begin(), all.begin(), all.end(), span);
  std::size_t const first = static_cast<std::size_t>(kept.first - all.begin());
  std::size_t const last = static_cast<std::size_t>(kept.second - all.begin());
  uint64_t const base = first != last ? kept.first->dts_ : all.base_media_decode_time_;
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    writer.write_bytes(bytes_.data() + offsets_[first], bytes_.data() + offsets_[last]);
  }
  fragment_samples_t samples(base, fragment_samples_t::samples_t(kept.first, kept.second),
                             std::move(data), buckets_create());
  return sample_table_t(table_.trak_, std::move(samples));
}

std::size_t ts_track_t::memory_size() const
{
  return sizeof(*this) + bytes_.size() + offsets_.size() * sizeof(uint64_t) +
         table_.fragment_samples_.samples_.size() * sizeof(sample_t);
}

std::shared_ptr<ts_track_t const> load_kept_ts_track(mp4_process_context_t& context,
                                                     smil_switch_t const& smil_switch)
{
  unique_buckets_ptr file = buckets_file_create(&context, smil_switch.src, 0, UINT64_MAX);
  ism_input_t const input = make_record_input(smil_switch);
  std::string const key = ts_track_key(get_source_identity(file.get()), input);
  if(key.empty() || buckets_size(file.get()) > max_kept_ts_file_size)
    return nullptr;
  track_index_cache_t& cache = track_index_cache_t::instance();
  if(auto found = std::dynamic_pointer_cast<ts_track_t const>(cache.find_record(key)))
    return found;
  // One read of the whole file: the demultiplexed samples then lie in
  // memory rather than in a link per transport packet of the file.
  buckets_flatten(file.get());
  auto track = std::make_shared<ts_track_t const>(
    read_ts_track(context, std::move(file), smil_switch, input));
  cache.keep_record(key, track);
  return track;
}

sample_table_t read_ts_file_track(mp4_process_context_t& context,
                                  smil_switch_t const& smil_switch)
{
  return read_ts_track(context,
                       buckets_file_create(&context, smil_switch.src, 0, UINT64_MAX),
                       smil_switch, make_record_input(smil_switch));
}

} // namespace trov
