#include "mp4/cache/track_index_cache.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"

#include <atomic>
#include <exception>
#include <iterator>
#include <list>
#include <shared_mutex>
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

// One cache is shared by every worker thread of a process, and every
// answer looks into it several times. A worker preempted while it held an
// exclusive lock there made every other worker that looked in sleep until
// it ran again (tens of milliseconds on a busy core): lookups therefore
// share the lock, and what they change is kept small enough not to need it
// exclusively. A hit moves its entry to the front of the order of use when
// no other lookup is doing so at that moment; otherwise it marks the entry
// as used, and eviction, which holds the lock exclusively, moves a marked
// entry to the front instead of dropping it. What eviction drops is
// destroyed after the lock is released: a record of megabytes is not freed
// with the cache held.
struct track_index_cache_t::state_t
{
  struct node_t
  {
    node_t(std::string key, std::shared_ptr<stored_file_index_t> index,
           std::shared_ptr<cached_record_t const> record, std::size_t bytes)
      : key_(std::move(key)), index_(std::move(index)), record_(std::move(record)), bytes_(bytes)
    {
    }

    std::string key_;
    // One of the two: a stored file's index, or another area's record.
    std::shared_ptr<stored_file_index_t> index_;
    std::shared_ptr<cached_record_t const> record_;
    // What the record held when it was last counted.
    std::size_t bytes_ = 0;
    // Used since it was last placed in the order of use.
    std::atomic<bool> used_{ false };
  };
  using list_t = std::list<node_t>;

  // What eviction took out of the cache, destroyed once the lock is free.
  struct dropped_t
  {
    std::vector<std::shared_ptr<stored_file_index_t>> indexes_;
    std::vector<std::shared_ptr<cached_record_t const>> records_;
  };

  mutable std::shared_mutex mutex_;
  // Held, under the shared lock, to move an entry in the order of use.
  std::mutex order_mutex_;
  std::size_t max_entries_ = 0;
  std::size_t max_bytes_ = 0;
  // Most recently used first, but for the entries marked as used.
  list_t lru_;
  std::unordered_map<std::string, list_t::iterator> map_;
  std::size_t bytes_ = 0;
  std::atomic<uint64_t> hits_{ 0 };
  std::atomic<uint64_t> misses_{ 0 };
  uint64_t evictions_ = 0;

  bool is_off() const { return max_entries_ == 0 || max_bytes_ == 0; }

  // The node of `key`, now used, counted as a hit or a miss. Under the
  // shared lock.
  node_t const* use(std::string const& key)
  {
    auto const it = map_.find(key);
    if(it == map_.end())
    {
      misses_.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    hits_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> order(order_mutex_, std::try_to_lock);
    if(order.owns_lock())
    {
      lru_.splice(lru_.begin(), lru_, it->second);
      it->second->used_.store(false, std::memory_order_relaxed);
    }
    else
      it->second->used_.store(true, std::memory_order_relaxed);
    return &*it->second;
  }

  // Under the exclusive lock, as the rest.
  void insert(node_t&& node, dropped_t& dropped)
  {
    bytes_ += node.bytes_;
    lru_.emplace_front(std::move(node.key_), std::move(node.index_), std::move(node.record_),
                       node.bytes_);
    map_.emplace(lru_.front().key_, lru_.begin());
    evict(dropped);
  }

  void erase(std::string const& key, dropped_t& dropped)
  {
    auto const it = map_.find(key);
    if(it == map_.end())
      return;
    bytes_ -= it->second->bytes_;
    drop(it->second, dropped);
    map_.erase(it);
  }

  void evict(dropped_t& dropped)
  {
    while(!lru_.empty() && (lru_.size() > max_entries_ || bytes_ > max_bytes_))
    {
      auto const last = std::prev(lru_.end());
      if(last->used_.exchange(false, std::memory_order_relaxed))
      {
        lru_.splice(lru_.begin(), lru_, last);
        continue;
      }
      bytes_ -= last->bytes_;
      map_.erase(last->key_);
      drop(last, dropped);
      ++evictions_;
    }
  }

  void drop(list_t::iterator node, dropped_t& dropped)
  {
    if(node->index_ != nullptr)
      dropped.indexes_.push_back(std::move(node->index_));
    if(node->record_ != nullptr)
      dropped.records_.push_back(std::move(node->record_));
    lru_.erase(node);
  }

  // Counts a record's growth, when it is still this cache's record of `key`.
  void recount(std::string const& key, stored_file_index_t const* index)
  {
    dropped_t dropped;
    std::unique_lock<std::shared_mutex> const lock(mutex_);
    auto const it = map_.find(key);
    if(it == map_.end() || it->second->index_.get() != index)
      return;
    std::size_t const bytes = index->memory_size();
    bytes_ = bytes_ - it->second->bytes_ + bytes;
    it->second->bytes_ = bytes;
    evict(dropped);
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
  std::string const& key, uint64_t moov_offset, uint64_t moov_size,
  std::function<unique_buckets_ptr()> const& read_moov)
{
  if(key.empty())
    return nullptr;
  {
    std::shared_lock<std::shared_mutex> const lock(state_->mutex_);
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
    unique_buckets_ptr const box = read_moov();
    std::vector<uint8_t> bytes(static_cast<std::size_t>(moov_size));
    if(buckets_size(box.get()) != moov_size)
      return nullptr;
    buckets_flatten_to_buffer(box.get(), bytes.data());
    index = std::make_shared<stored_file_index_t>(std::move(bytes));
    index->moov_offset_ = moov_offset;
  }
  catch(exception const&)
  {
    return nullptr;
  }

  state_t::dropped_t dropped;
  std::unique_lock<std::shared_mutex> const lock(state_->mutex_);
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
  state_->insert(state_t::node_t(key, index, nullptr, bytes), dropped);
  return index;
}

std::shared_ptr<cached_record_t const> track_index_cache_t::find_record(std::string const& key)
{
  std::shared_lock<std::shared_mutex> const lock(state_->mutex_);
  if(state_->is_off())
    return nullptr;
  state_t::node_t const* const node = state_->use(key);
  return node != nullptr ? node->record_ : nullptr;
}

void track_index_cache_t::keep_record(std::string const& key,
                                      std::shared_ptr<cached_record_t const> record)
{
  std::size_t const bytes = record_bytes + key.capacity() + record->memory_size();
  state_t::dropped_t dropped;
  std::unique_lock<std::shared_mutex> const lock(state_->mutex_);
  if(state_->is_off() || bytes > state_->max_bytes_ ||
     state_->map_.find(key) != state_->map_.end())
    return;
  state_->insert(state_t::node_t(key, nullptr, std::move(record), bytes), dropped);
}

void track_index_cache_t::replace_record(std::string const& key,
                                         std::shared_ptr<cached_record_t const> record)
{
  {
    state_t::dropped_t dropped;
    std::unique_lock<std::shared_mutex> const lock(state_->mutex_);
    state_->erase(key, dropped);
  }
  if(record != nullptr)
    keep_record(key, std::move(record));
}

std::shared_ptr<stored_file_index_t const> track_index_cache_t::peek(
  std::string const& identity)
{
  if(identity.empty())
    return nullptr;
  std::shared_lock<std::shared_mutex> const lock(state_->mutex_);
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
  state_t::dropped_t dropped;
  std::unique_lock<std::shared_mutex> const lock(state_->mutex_);
  state_->max_entries_ = max_entries;
  state_->max_bytes_ = max_bytes;
  state_->evict(dropped);
}

void track_index_cache_t::clear()
{
  // Destroyed once the lock is free, as what eviction drops.
  state_t::list_t entries;
  std::unique_lock<std::shared_mutex> const lock(state_->mutex_);
  state_->map_.clear();
  entries.splice(entries.begin(), state_->lru_);
  state_->bytes_ = 0;
  state_->hits_ = 0;
  state_->misses_ = 0;
  state_->evictions_ = 0;
}

track_index_cache_t::statistics_t track_index_cache_t::get_statistics() const
{
  std::shared_lock<std::shared_mutex> const lock(state_->mutex_);
  statistics_t result;
  result.entries_ = state_->lru_.size();
  result.bytes_ = state_->bytes_;
  result.hits_ = state_->hits_.load(std::memory_order_relaxed);
  result.misses_ = state_->misses_.load(std::memory_order_relaxed);
  result.evictions_ = state_->evictions_;
  return result;
}

} // namespace trov
