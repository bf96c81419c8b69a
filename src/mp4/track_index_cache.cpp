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

// Option sets kept per track: the options come with requests, and a record
// must not grow with what requests ask for.
constexpr std::size_t max_fragment_time_options = 16;

std::size_t times_bytes(stored_file_index_t::fragment_times_t const& times)
{
  std::size_t bytes = sizeof(times) + times.capacity() * sizeof(times.front());
  for(auto const& period : times)
    bytes += period.capacity() * sizeof(uint64_t);
  return bytes;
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

// ---------------------------------------------------------------------------
// track_index_cache_t

struct track_index_cache_t::state_t
{
  struct node_t
  {
    std::string key_;
    std::shared_ptr<stored_file_index_t> index_;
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
    auto const it = state_->map_.find(key);
    if(it != state_->map_.end())
    {
      state_->lru_.splice(state_->lru_.begin(), state_->lru_, it->second);
      ++state_->statistics_.hits_;
      return it->second->index_;
    }
    ++state_->statistics_.misses_;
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
  state_->lru_.push_front(state_t::node_t{key, index, bytes});
  state_->map_.emplace(key, state_->lru_.begin());
  state_->bytes_ += bytes;
  state_->evict();
  return index;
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
