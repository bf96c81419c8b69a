#ifndef QUILLON_IO_BYTE_RANGES_H
#define QUILLON_IO_BYTE_RANGES_H

// Coalescing the resource ranges of a finished response: the file and HTTP
// links of its chains are re-pointed to few large ranges per I/O handler,
// so that each is mapped or fetched once when its first link is read.

#include "io/output_buckets.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The ranges of one I/O handler.
class byte_ranges_t
{
public:
  byte_ranges_t(mp4_process_context_t* context, trov_handler_io_t* handler_io);

  /// Releases the references to the coalesced implementations.
  ~byte_ranges_t();

  byte_ranges_t(byte_ranges_t const&) = delete;
  byte_ranges_t& operator=(byte_ranges_t const&) = delete;

  /// Joins the collected ranges into runs (gap at most 8192 bytes, span at
  /// most 0x400000 bytes) and makes one implementation per run.
  void coalesce();

  /// Re-points a link of this handler to the run that contains its range.
  void merge(bucket_t* bucket);

  mp4_process_context_t* context_;
  trov_handler_io_t* handler_io_;
  /// (begin, end) positions in the resource; end UINT64_MAX when open.
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
  /// One reference each, in increasing offset order.
  std::vector<bucket_file_t*> bucket_files_;
};

class byte_ranges_map_t;

/// Releases a map with byte_ranges_map_t::destroy.
struct byte_ranges_map_deleter_t
{
  void operator()(byte_ranges_map_t* map) const;
};

using byte_ranges_map_ptr =
  std::unique_ptr<byte_ranges_map_t, byte_ranges_map_deleter_t>;

/// The byte ranges of one response, per I/O handler. Used in this order:
/// create, add every chain, coalesce, merge every chain, destroy.
class byte_ranges_map_t
{
public:
  /// An empty map for the context.
  static byte_ranges_map_ptr create(mp4_process_context_t* context);

  /// Releases the map with every entry; the run implementations live on
  /// through the links that refer to them.
  static void destroy(byte_ranges_map_t* map);

  /// Collects the ranges of the chain's FILE and HTTP links.
  void add(buckets_t const* buckets);

  /// Coalesces the ranges of every handler.
  void coalesce();

  /// Re-points the chain's FILE and HTTP links to the coalesced runs.
  void merge(buckets_t* buckets);

  mp4_process_context_t* context_;
  std::map<trov_handler_io_t*, std::unique_ptr<byte_ranges_t>> map_;

private:
  explicit byte_ranges_map_t(mp4_process_context_t* context);
};

} // namespace trov

#endif
