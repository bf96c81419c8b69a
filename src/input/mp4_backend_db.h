#ifndef QUILLON_INPUT_MP4_BACKEND_DB_H
#define QUILLON_INPUT_MP4_BACKEND_DB_H

// The backends over a live publishing point's database. They pass every
// request, with the track's timescales, to the publishing-point lookups,
// which live above this area: the live area registers them at start-up
// (register_publishing_point_reader); until then the backends fail with
// TROV_NOT_IMPLEMENTED.

#include "core/delivery.h"
#include "input/mp4_backend.h"

#include <cstdint>
#include <memory>

namespace trov {

/// One open track of a publishing point; defined by the live area.
struct pubpoint_t;

/// The publishing-point lookups the database backends call.
class pubpoint_reader_i
{
public:
  virtual ~pubpoint_reader_i() = default;

  /// Opens track `track_id` of the stream named by `url`.
  virtual std::shared_ptr<pubpoint_t> open(mp4_process_context_t& context,
                                           ism_t& ism, url_t const& url,
                                           uint32_t track_id) const = 0;
  /// The fragment of number `index` on the output's grid.
  virtual sample_table_t by_index(pubpoint_t& pubpoint, uint64_t index,
                                  delivery_request_t delivery,
                                  output_track_t& track) const = 0;
  /// The fragment that starts at `time` in `timescale`.
  virtual sample_table_t by_time(pubpoint_t& pubpoint, uint64_t time,
                                 uint32_t timescale, delivery_request_t delivery,
                                 output_track_t& track) const = 0;
  /// The samples of `window` in the track's media timescale.
  virtual sample_table_t timespan(pubpoint_t& pubpoint, time_span_t const& window,
                                  delivery_request_t delivery) const = 0;
};

/// Installs the live area's lookups; called once at start-up. The reader
/// must live as long as the program. Returns the reader it replaces (null
/// at first).
pubpoint_reader_i const* register_publishing_point_reader(pubpoint_reader_i const* reader);

std::unique_ptr<fragment_backend> create_fragment_backend_db(
  delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context);

std::unique_ptr<timespan_backend> create_timespan_backend_db(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak,
  ism_t& ism, delivery_request_t delivery);

} // namespace trov

#endif
