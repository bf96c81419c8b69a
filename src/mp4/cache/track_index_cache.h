#ifndef QUILLON_MP4_CACHE_TRACK_INDEX_CACHE_H
#define QUILLON_MP4_CACHE_TRACK_INDEX_CACHE_H

// A per-process cache of what the loaders derive from a stored file's index
// that is the same for every request: the movie box's bytes, the track
// models, checkpoints into each track's sample tables, the fragment
// boundaries of a track and what a track puts into each of a list of spans
// (the figures of a playlist's bit rates). A request for one segment of a
// long file then costs what the segment costs, not what the file's index
// costs. Areas above keep their own records of a resource's version under
// the same bound (cached_record_t), so that one limit holds for all.
//
// Entries are keyed by the identity of the stored resource (URL, size,
// modification; see io/source_identity.h): a changed file is a new key and
// is read again, never served from the old entry. Resources without such an
// identity are not cached. Only what was read without failure is kept: a
// damaged file is read (and fails) afresh on every request, as without the
// cache. The cache holds at most a number of entries and of bytes, and
// drops the least recently used entries first (of hits at the same moment
// in several threads, all but one are ordered when an eviction comes to
// them). It is shared by the threads of the process, whose lookups do not
// wait for each other; what it hands out is never changed afterwards.

#include "io/output_buckets.h"
#include "mp4/cache/sample_table_checkpoints.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_views_fragment.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace trov {


/// What a track's samples within one span add up to.
struct span_load_t
{
  uint64_t bytes_ = 0;
  uint64_t samples_ = 0;
  uint64_t sync_samples_ = 0;
};

/// A record that an area above keeps in the process's cache, beside the
/// stored files' indexes: derived from one version of a resource only, and
/// never changed once kept.
class cached_record_t
{
public:
  virtual ~cached_record_t();

  /// The bytes held, roughly.
  virtual std::size_t memory_size() const = 0;
};

/// One version of a stored file's index. Built by the cache.
class stored_file_index_t
{
public:
  /// A track of the movie box as every load starts from it.
  struct track_t
  {
    /// trak_t of the track's trak view.
    trak_t trak_;
    sample_table_checkpoints_t checkpoints_;
  };

  /// Fragment boundaries, one list per period.
  using fragment_times_t = std::vector<std::vector<uint64_t>>;

  /// Over a copy of `moov_box` (the whole movie box, header included).
  /// Throws what moov_i throws for it.
  explicit stored_file_index_t(std::vector<uint8_t> moov_box);

  stored_file_index_t(stored_file_index_t const&) = delete;
  stored_file_index_t& operator=(stored_file_index_t const&) = delete;

  /// The movie box, over bytes that live as long as this record.
  moov_i const& moov() const { return moov_; }

  /// Whether the movie box lies at `offset` of the file with `size` bytes.
  bool is_moov_at(uint64_t offset, uint64_t size) const
  {
    return offset == moov_offset_ && size == moov_box_.size();
  }

  /// Track `track_id`, built on first use; null when it cannot be built
  /// (no such track, a damaged trak): the caller then reads the file as
  /// without the cache, and fails as it would.
  std::shared_ptr<track_t const> find_track(uint32_t track_id) const;

  /// The boundaries of track `track_id` computed with `options` (what
  /// besides the file decides them), from `compute` on first use; those
  /// `flattened` into one period are kept apart. A failure of `compute`
  /// propagates and nothing is kept.
  std::shared_ptr<fragment_times_t const> get_fragment_times(
    uint32_t track_id, uint64_t options, bool flattened,
    std::function<fragment_times_t()> const& compute) const;

  /// What track `track_id` puts into each of a list of spans, `spans`
  /// naming the list and its time scale (what besides the file decides
  /// them, as the caller writes it), from `compute` on first use. A failure
  /// of `compute` propagates and nothing is kept.
  std::shared_ptr<std::vector<span_load_t> const> get_span_loads(
    uint32_t track_id, std::string const& spans,
    std::function<std::vector<span_load_t>()> const& compute) const;

  /// The bytes held, roughly.
  std::size_t memory_size() const;

private:
  friend class track_index_cache_t;

  // Tells the owning cache that the record has grown.
  void grew() const;

  std::vector<uint8_t> moov_box_;
  moov_i moov_;
  uint64_t moov_offset_ = 0;

  mutable std::mutex mutex_;
  // Null for a track that could not be built.
  mutable std::map<uint32_t, std::shared_ptr<track_t const>> tracks_;
  mutable std::map<std::tuple<uint32_t, uint64_t, bool>, std::shared_ptr<fragment_times_t const>>
    fragment_times_;
  mutable std::map<std::pair<uint32_t, std::string>, std::shared_ptr<std::vector<span_load_t> const>>
    span_loads_;
  mutable std::size_t memory_size_ = 0;
  // Set by the cache that holds the record.
  std::function<void()> on_growth_;
};

/// The cache. One per process (instance()); others for tests.
class track_index_cache_t
{
public:
  /// At most 4096 entries and 256 MiB.
  static constexpr std::size_t default_max_entries = 4096;
  static constexpr std::size_t default_max_bytes = std::size_t(256) << 20;

  /// The process's cache, which the loaders use.
  static track_index_cache_t& instance();

  track_index_cache_t(std::size_t max_entries = default_max_entries,
                      std::size_t max_bytes = default_max_bytes);
  ~track_index_cache_t();

  track_index_cache_t(track_index_cache_t const&) = delete;
  track_index_cache_t& operator=(track_index_cache_t const&) = delete;

  /// The index of the file of `identity` whose movie box lies at
  /// [moov_offset, moov_offset + moov_size): the cached one, or the box
  /// `read_moov` returns now, kept. Null when the file has no identity, the
  /// cache is off (a limit of 0) or its movie box cannot be read: the caller
  /// reads the file itself then (mp4_scanner_t::find_cached_index).
  std::shared_ptr<stored_file_index_t const> find(
    std::string const& identity, uint64_t moov_offset, uint64_t moov_size,
    std::function<unique_buckets_ptr()> const& read_moov);

  /// The cached index of the resource of `identity` (see
  /// mp4_scanner_t::source_identity_), or null; never reads.
  std::shared_ptr<stored_file_index_t const> peek(std::string const& identity);

  /// The record kept under `key` (a text that starts with the kind of
  /// record, then the identity of the resource it derives from), or null.
  std::shared_ptr<cached_record_t const> find_record(std::string const& key);

  /// Keeps `record` under `key`, unless the cache is off or the record
  /// alone exceeds the bound; an existing record of the key stays.
  void keep_record(std::string const& key, std::shared_ptr<cached_record_t const> record);

  /// Keeps `record` under `key` in place of the one kept there, if any
  /// (which is dropped even when the new one is not kept, or is null).
  void replace_record(std::string const& key, std::shared_ptr<cached_record_t const> record);

  /// New limits; entries beyond them are dropped now. 0 switches the cache
  /// off (and empties it).
  void set_limits(std::size_t max_entries, std::size_t max_bytes);

  /// The process's caches held within `max_bytes` together (0 switches
  /// them off), as the server's configuration sets it.
  static void set_process_limit(std::size_t max_bytes);

  /// Drops every entry (records in use stay valid for their users) and
  /// zeroes the statistics.
  void clear();

  struct statistics_t
  {
    std::size_t entries_ = 0;
    std::size_t bytes_ = 0;
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
    uint64_t evictions_ = 0;
  };
  statistics_t get_statistics() const;

private:
  struct state_t;
  std::shared_ptr<state_t> state_;
};

} // namespace trov

#endif
