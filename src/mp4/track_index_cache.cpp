#include "mp4/track_index_cache.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"
#include "mp4/mp4_scanner.h"

#include <exception>
#include <list>
#include <unordered_map>

namespace trov {

namespace {

// What a track model holds besides its record (sample descriptions with
// their codec configuration), roughly.
constexpr std::size_t track_model_bytes = 4096;

// Per record: the maps, the list node and the key.
constexpr std::size_t record_bytes = 1024;

// Option sets kept per record: the options come with requests, and a
// record must not grow with what requests ask for.
constexpr std::size_t max_fragment_time_options = 16;
constexpr std::size_t max_span_lists = 32;

std::size_t times_bytes(stored_file_index_t::fragment_times_t const& times)
{
  std::size_t bytes = sizeof(times) + times.capacity() * sizeof(times.front());
  for(auto const& period : times)
    bytes += period.capacity() * sizeof(uint64_t);
  return bytes;
}

std::size_t loads_bytes(std::string const& spans, std::vector<span_load_t> const& loads)
{
  return sizeof(loads) + spans.capacity() + loads.capacity() * sizeof(span_load_t);
}

box_reader::box_t moov_box_of(std::vector<uint8_t> const& bytes)
{
  return box_reader::box_t(bytes.data(), bytes.size(), make_fourcc("moov"));
}

} // namespace

// ---------------------------------------------------------------------------
// stored_file_index_t

stored_file_index_t::stored_file_index_t(std::vector<uint8_t> moov_box)
  : moov_box_(std::move(moov_box)),
    moov_(moov_box_of(moov_box_)),
    memory_size_(record_bytes + moov_box_.capacity())
{
}

std::shared_ptr<stored_file_index_t::track_t const> stored_file_index_t::find_track(
  uint32_t track_id) const
{
  std::shared_ptr<track_t const> track;
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const it = tracks_.find(track_id);
    if(it != tracks_.end())
      return it->second;
    try
    {
      track = std::make_shared<track_t const>(
        track_t{trak_t(moov_.find_trak(track_id)), create_sample_table_checkpoints(moov_, track_id)});
    }
    catch(std::exception const&)
    {
      // Not kept: the caller's own read fails as it would without the
      // cache, and a record must not grow with the track numbers asked for.
      return nullptr;
    }
    tracks_.emplace(track_id, track);
    memory_size_ += sizeof(track_t) + track_model_bytes + track->checkpoints_.memory_size();
  }
  grew();
  return track;
}

std::shared_ptr<stored_file_index_t::fragment_times_t const>
stored_file_index_t::get_fragment_times(uint32_t track_id, uint64_t options, bool flattened,
                                        std::function<fragment_times_t()> const& compute) const
{
  auto const key = std::make_tuple(track_id, options, flattened);
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const it = fragment_times_.find(key);
    if(it != fragment_times_.end())
      return it->second;
  }
  // Computed without the lock: other tracks' requests need not wait.
  auto times = std::make_shared<fragment_times_t const>(compute());
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const it = fragment_times_.find(key);
    if(it != fragment_times_.end())
      return it->second;
    if(fragment_times_.size() >= max_fragment_time_options)
      return times;
    fragment_times_.emplace(key, times);
    memory_size_ += times_bytes(*times);
  }
  grew();
  return times;
}

std::shared_ptr<std::vector<span_load_t> const> stored_file_index_t::get_span_loads(
  uint32_t track_id, std::string const& spans,
  std::function<std::vector<span_load_t>()> const& compute) const
{
  auto key = std::make_pair(track_id, spans);
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const it = span_loads_.find(key);
    if(it != span_loads_.end())
      return it->second;
  }
  // Computed without the lock, as the fragment boundaries.
  auto loads = std::make_shared<std::vector<span_load_t> const>(compute());
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const it = span_loads_.find(key);
    if(it != span_loads_.end())
      return it->second;
    if(span_loads_.size() >= max_span_lists)
      return loads;
    memory_size_ += loads_bytes(spans, *loads);
    span_loads_.emplace(std::move(key), loads);
  }
  grew();
  return loads;
}

std::size_t stored_file_index_t::memory_size() const
{
  std::lock_guard<std::mutex> const lock(mutex_);
  return memory_size_;
}

void stored_file_index_t::grew() const
{
  if(on_growth_)
    on_growth_();
}

cached_record_t::~cached_record_t() = default;

// ---------------------------------------------------------------------------
// track_index_cache_t

struct track_index_cache_t::state_t
{
  struct node_t
  {
    std::string key_;
    // One of the two: a stored file's index, or another area's record.
    std::shared_ptr<stored_file_index_t> index_;
    std::shared_ptr<cached_record_t const> record_;
    // What the record held when it was last counted.
    std::size_t bytes_ = 0;
  };
  using list_t = std::list<node_t>;

  mutable std::mutex mutex_;
  std::size_t max_entries_ = 0;
  std::size_t max_bytes_ = 0;
  // Most recently used first.
  list_t lru_;
  std::unordered_map<std::string, list_t::iterator> map_;
  std::size_t bytes_ = 0;
  statistics_t statistics_;

  bool is_off() const { return max_entries_ == 0 || max_bytes_ == 0; }

  // The node of `key`, now the most recently used, counted as a hit or a
  // miss.
  node_t const* use(std::string const& key)
  {
    auto const it = map_.find(key);
    if(it == map_.end())
    {
      ++statistics_.misses_;
      return nullptr;
    }
    lru_.splice(lru_.begin(), lru_, it->second);
    ++statistics_.hits_;
    return &*it->second;
  }

  void insert(node_t node)
  {
    bytes_ += node.bytes_;
    lru_.push_front(std::move(node));
    map_.emplace(lru_.front().key_, lru_.begin());
    evict();
  }

  void erase(std::string const& key)
  {
    auto const it = map_.find(key);
    if(it == map_.end())
      return;
    bytes_ -= it->second->bytes_;
    lru_.erase(it->second);
    map_.erase(it);
  }

  void evict()
  {
    while(!lru_.empty() && (lru_.size() > max_entries_ || bytes_ > max_bytes_))
    {
      node_t const& last = lru_.back();
      bytes_ -= last.bytes_;
      map_.erase(last.key_);
      lru_.pop_back();
      ++statistics_.evictions_;
    }
  }

  // Counts a record's growth, when it is still this cache's record of `key`.
  void recount(std::string const& key, stored_file_index_t const* index)
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const it = map_.find(key);
    if(it == map_.end() || it->second->index_.get() != index)
      return;
    std::size_t const bytes = index->memory_size();
    bytes_ = bytes_ - it->second->bytes_ + bytes;
    it->second->bytes_ = bytes;
    evict();
  }
};

track_index_cache_t& track_index_cache_t::instance()
{
  // Never destroyed: worker threads may still load while the process ends.
  static track_index_cache_t* const cache = new track_index_cache_t();
  return *cache;
}

track_index_cache_t::track_index_cache_t(std::size_t max_entries, std::size_t max_bytes)
  : state_(std::make_shared<state_t>())
{
  state_->max_entries_ = max_entries;
  state_->max_bytes_ = max_bytes;
}

track_index_cache_t::~track_index_cache_t() = default;

std::shared_ptr<stored_file_index_t const> track_index_cache_t::find(
  mp4_scanner_t const& scanner)
{
  std::string const& key = scanner.source_identity_;
  if(key.empty() || scanner.moov_ == scanner.end())
    return nullptr;
  uint64_t const moov_size = scanner.moov_.end_offset() - scanner.moov_.offset();
  {
    std::lock_guard<std::mutex> const lock(state_->mutex_);
    if(state_->is_off() || moov_size > state_->max_bytes_)
      return nullptr;
    if(state_t::node_t const* const node = state_->use(key))
      return node->index_;
  }

  // Read without the lock; a failure leaves the file to the caller's own
  // read, which fails the same way.
  std::shared_ptr<stored_file_index_t> index;
  try
  {
    unique_buckets_ptr const box = scanner.read(scanner.moov_);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(moov_size));
    if(buckets_size(box.get()) != moov_size)
      return nullptr;
    buckets_flatten_to_buffer(box.get(), bytes.data());
    index = std::make_shared<stored_file_index_t>(std::move(bytes));
    index->moov_offset_ = scanner.moov_.offset();
  }
  catch(exception const&)
  {
    return nullptr;
  }

  std::lock_guard<std::mutex> const lock(state_->mutex_);
  auto const it = state_->map_.find(key);
  if(it != state_->map_.end())
    return it->second->index_;
  if(state_->is_off())
    return index;
  std::weak_ptr<state_t> const weak = state_;
  stored_file_index_t const* const raw = index.get();
  index->on_growth_ = [weak, key, raw] {
    if(std::shared_ptr<state_t> const state = weak.lock())
      state->recount(key, raw);
  };
  std::size_t const bytes = index->memory_size();
  state_->insert(state_t::node_t{key, index, nullptr, bytes});
  return index;
}

std::shared_ptr<cached_record_t const> track_index_cache_t::find_record(std::string const& key)
{
  std::lock_guard<std::mutex> const lock(state_->mutex_);
  if(state_->is_off())
    return nullptr;
  state_t::node_t const* const node = state_->use(key);
  return node != nullptr ? node->record_ : nullptr;
}

void track_index_cache_t::keep_record(std::string const& key,
                                      std::shared_ptr<cached_record_t const> record)
{
  std::size_t const bytes = record_bytes + key.capacity() + record->memory_size();
  std::lock_guard<std::mutex> const lock(state_->mutex_);
  if(state_->is_off() || bytes > state_->max_bytes_ ||
     state_->map_.find(key) != state_->map_.end())
    return;
  state_->insert(state_t::node_t{key, nullptr, std::move(record), bytes});
}

void track_index_cache_t::replace_record(std::string const& key,
                                         std::shared_ptr<cached_record_t const> record)
{
  {
    std::lock_guard<std::mutex> const lock(state_->mutex_);
    state_->erase(key);
  }
  if(record != nullptr)
    keep_record(key, std::move(record));
}

std::shared_ptr<stored_file_index_t const> track_index_cache_t::peek(
  std::string const& identity)
{
  if(identity.empty())
    return nullptr;
  std::lock_guard<std::mutex> const lock(state_->mutex_);
  auto const it = state_->map_.find(identity);
  if(it == state_->map_.end())
    return nullptr;
  return it->second->index_;
}

void track_index_cache_t::set_process_limit(std::size_t max_bytes)
{
  instance().set_limits(max_bytes == 0 ? 0 : default_max_entries, max_bytes);
}

void track_index_cache_t::set_limits(std::size_t max_entries, std::size_t max_bytes)
{
  std::lock_guard<std::mutex> const lock(state_->mutex_);
  state_->max_entries_ = max_entries;
  state_->max_bytes_ = max_bytes;
  state_->evict();
}

void track_index_cache_t::clear()
{
  std::lock_guard<std::mutex> const lock(state_->mutex_);
  state_->map_.clear();
  state_->lru_.clear();
  state_->bytes_ = 0;
  state_->statistics_ = statistics_t();
}

track_index_cache_t::statistics_t track_index_cache_t::get_statistics() const
{
  std::lock_guard<std::mutex> const lock(state_->mutex_);
  statistics_t result = state_->statistics_;
  result.entries_ = state_->lru_.size();
  result.bytes_ = state_->bytes_;
  return result;
}

} // namespace trov
