#include "input/ts_track_cache.h"

#include "core/mp4_exception.h"
#include "input/ism_add_readers.h"
#include "input/mpegts_reader.h"
#include "io/bucket_writer.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "io/source_identity.h"
#include "mp4/model/sample_timespan.h"

#include <algorithm>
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

[[noreturn]] void throw_no_track(smil_switch_t const& smil_switch)
{
  throw exception(TROV_404, "No track " + std::to_string(smil_switch.trak_.tkhd_.track_id_) +
                              " in " + redact_http_text(smil_switch.src.to_string()));
}

// The first PAT of the stream up to the end of its PMT packet, as the
// demultiplexer would put them in front of the stream (empty when they
// already start it, or are missing).
struct psi_range_t
{
  uint64_t offset_ = 0;
  uint32_t size_ = 0;
};

psi_range_t find_psi(mp4_process_context_t& context, url_t const& src)
{
  psi_range_t found;
  mpegts_psi_scanner scanner([&found](uint64_t offset, uint32_t size) {
    found.offset_ = offset;
    found.size_ = size;
    return TROV_STOP;
  });
  scanner.insert(buckets_file_create(&context, src, 0, UINT64_MAX));
  return found;
}

std::vector<uint8_t> read_bytes(mp4_process_context_t& context, url_t const& src,
                                uint64_t offset, uint32_t size)
{
  std::vector<uint8_t> bytes(size);
  if(size != 0)
  {
    unique_buckets_ptr range = buckets_file_create(&context, src, offset, size);
    buckets_flatten_to_buffer(range.get(), bytes.data());
  }
  return bytes;
}

// The samples [first, last) of `kept` over a copy of the bytes of the
// samples from `at` on of `read` (the same samples demultiplexed again),
// each sample's bytes where they lie in the copy.
fragment_samples_t copy_samples(fragment_samples_t const& kept, std::size_t first,
                                std::size_t last, fragment_samples_t const& read,
                                std::size_t at)
{
  unique_buckets_ptr data = buckets_create();
  fragment_samples_t::samples_t samples(kept.begin() + first, kept.begin() + last);
  {
    bucket_writer writer(data.get(), 0);
    uint64_t written = 0;
    for(sample_t& sample : samples)
    {
      sample_t const& from = read.samples_[at++];
      writer.write(read.data_.get(), from.pos_, from.size_);
      sample.pos_ = written;
      written += sample.size_;
    }
  }
  return fragment_samples_t(kept.samples_[first].dts_, std::move(samples), std::move(data),
                            buckets_create());
}

// Where the samples [first, last) of `kept` lie among those of `read` (a
// range of the same stream demultiplexed again), their decode times there
// less `offset`: the index of the first, or `read`'s size when they are not
// there byte for byte.
std::size_t find_kept_samples(fragment_samples_t const& read, fragment_samples_t const& kept,
                              std::size_t first, std::size_t last, uint64_t offset)
{
  std::size_t const count = last - first;
  std::size_t const none = read.samples_.size();
  uint64_t const start_dts = kept.samples_[first].dts_ + offset;
  auto const start = std::find_if(read.samples_.begin(), read.samples_.end(),
                                  [&](sample_t const& sample) {
                                    return sample.dts_ == start_dts;
                                  });
  std::size_t const at = static_cast<std::size_t>(start - read.samples_.begin());
  if(at == none || none - at < count)
    return none;
  for(std::size_t i = 0; i != count; ++i)
  {
    sample_t const& got = read.samples_[at + i];
    sample_t const& want = kept.samples_[first + i];
    if(got.dts_ != want.dts_ + offset || got.size_ != want.size_)
      return none;
  }
  return at;
}

} // namespace

ts_track_t::ts_track_t(sample_table_t table, ism_input_t input, std::vector<ts_unit_t> units,
                       std::vector<uint8_t> psi)
  : table_(table.trak_, fragment_samples_t(table.fragment_samples_.base_media_decode_time_)),
    input_(std::move(input)),
    units_(std::move(units)),
    psi_(std::move(psi))
{
  fragment_samples_t const& from = table.fragment_samples_;
  TROV_ASSERT(units_.size() == from.size());
  table_.fragment_samples_.samples_.assign(from.begin(), from.end());
}

ts_track_t::ts_track_t(sample_table_t table)
  : table_(table.trak_, fragment_samples_t(table.fragment_samples_.base_media_decode_time_)),
    input_(smil_attributes_t(url_t())),
    with_bytes_(std::make_unique<kept_sample_table_t const>(std::move(table)))
{
}

sample_table_t ts_track_t::read_units(mp4_process_context_t& context, url_t const& src,
                                      std::size_t first, std::size_t last) const
{
  // A unit may end a frame that its neighbour began: one unit more on
  // either side makes the frames at both ends whole.
  std::size_t const from_unit = first == 0 ? 0 : first - 1;
  std::size_t const to_unit = std::min(last + 1, units_.size());
  uint64_t from = UINT64_MAX;
  uint64_t to = 0;
  for(std::size_t i = from_unit; i != to_unit; ++i)
  {
    from = std::min(from, units_[i].offset_);
    to = std::max(to, units_[i].offset_ + units_[i].size_);
  }

  // One read of the range; the tables go in front when it does not start
  // the file.
  unique_buckets_ptr stream = buckets_create();
  if(from != 0 && !psi_.empty())
    buckets_insert_tail(stream.get(), bucket_t::heap_create(psi_.data(), psi_.size()));
  {
    unique_buckets_ptr range = buckets_file_create(&context, src, from, to - from);
    buckets_flatten(range.get());
    bucket_writer writer(stream.get(), 0);
    writer.write_owned_buckets(std::move(range));
  }
  std::vector<std::shared_ptr<sample_table_t>> tables =
    load_samples_ts(context, std::move(stream), input_);
  fragment_samples_t const& kept = table_.fragment_samples_;
  if(!tables.empty())
  {
    fragment_samples_t const& read = tables.front()->fragment_samples_;
    // A video stream's times start where its first unit is shown (see the
    // video loaders): the range's first unit moves them by its own offset.
    std::size_t at = read.samples_.size();
    if(!read.samples_.empty())
      at = find_kept_samples(read, kept, first, last,
                             read.samples_.front().dts_ - kept.samples_[from_unit].dts_);
    if(at == read.samples_.size())
      at = find_kept_samples(read, kept, first, last, 0);
    if(at != read.samples_.size())
      return sample_table_t(table_.trak_, copy_samples(kept, first, last, read, at));
  }
  // A stream whose units do not stand alone (a frame over many units) is
  // read whole for this request, as without the cache.
  context.log_warning("Read the whole transport stream for samples " + std::to_string(first) +
                      " to " + std::to_string(last) + " of track " +
                      std::to_string(table_.trak_.tkhd_.track_id_));
  tables = load_samples_ts(context, buckets_file_create(&context, src, 0, UINT64_MAX), input_);
  TROV_ASSERT_WHERE(TROV_500, !tables.empty() && tables.front()->fragment_samples_.size() == kept.size(),
                    "transport stream changed while read");
  return sample_table_t(table_.trak_,
                        copy_samples(kept, first, last, tables.front()->fragment_samples_, first));
}

sample_table_t ts_track_t::samples_serving(mp4_process_context_t& context, url_t const& src,
                                           time_span_t span) const
{
  fragment_samples_t const& all = table().fragment_samples_;
  const_sample_range_t const kept =
    find_samples_in_timespan(all.begin(), all.begin(), all.end(), span);
  std::size_t const first = static_cast<std::size_t>(kept.first - all.begin());
  std::size_t const last = static_cast<std::size_t>(kept.second - all.begin());
  if(first == last)
    return sample_table_t(table_.trak_,
                          fragment_samples_t(all.base_media_decode_time_,
                                             fragment_samples_t::samples_t(), buckets_create(),
                                             buckets_create()));
  if(with_bytes_)
    return with_bytes_->copy_samples(first, last);
  return read_units(context, src, first, last);
}

std::size_t ts_track_t::memory_size() const
{
  // The boundaries, kept later, hold at most one time per sample for each
  // length: counted for two lengths up front, as the cache takes a
  // record's size when it keeps it.
  std::size_t const samples = table().fragment_samples_.samples_.size();
  return sizeof(*this) + psi_.size() + units_.size() * sizeof(ts_unit_t) +
         (with_bytes_ ? with_bytes_->memory_size() : 0) +
         samples * sizeof(sample_t) + 2 * samples * sizeof(uint64_t);
}

std::shared_ptr<ts_track_t const> load_kept_ts_track(mp4_process_context_t& context,
                                                     smil_switch_t const& smil_switch)
{
  ism_input_t input = make_record_input(smil_switch);
  std::string const key = ts_track_key(get_url_identity(context, smil_switch.src), input);
  if(key.empty())
    return nullptr;
  track_index_cache_t& cache = track_index_cache_t::instance();
  if(auto found = std::dynamic_pointer_cast<ts_track_t const>(cache.find_record(key)))
    return found;

  psi_range_t const psi = find_psi(context, smil_switch.src);
  std::vector<ts_unit_positions_t> positions;
  std::vector<std::shared_ptr<sample_table_t>> tables = load_samples_ts(
    context, buckets_file_create(&context, smil_switch.src, 0, UINT64_MAX), input, positions);
  if(tables.empty())
    throw_no_track(smil_switch);
  if(is_meta(tables.front()->trak_))
  {
    auto track = std::make_shared<ts_track_t const>(std::move(*tables.front()));
    cache.keep_record(key, track);
    return track;
  }
  // The demultiplexer read the tables it put in front of a stream that
  // does not start with them first: positions past them are theirs less.
  uint64_t const shift = psi.offset_ != 0 ? psi.size_ : 0;
  std::vector<ts_unit_t> units;
  units.reserve(positions.front().size());
  for(auto const& [position, size] : positions.front())
    units.push_back({position >= shift ? position - shift : 0, size});
  if(units.size() != tables.front()->fragment_samples_.size())
    return nullptr;
  auto track = std::make_shared<ts_track_t const>(
    std::move(*tables.front()), std::move(input), std::move(units),
    read_bytes(context, smil_switch.src, psi.offset_, psi.size_));
  cache.keep_record(key, track);
  return track;
}

sample_table_t read_ts_file_track(mp4_process_context_t& context,
                                  smil_switch_t const& smil_switch)
{
  std::vector<std::shared_ptr<sample_table_t>> tables =
    load_samples_ts(context, buckets_file_create(&context, smil_switch.src, 0, UINT64_MAX),
                    make_record_input(smil_switch));
  if(tables.empty())
    throw_no_track(smil_switch);
  return std::move(*tables.front());
}

} // namespace trov
