/*
 * Adapts the fragment and timespan interfaces to the one registered publishing-point reader.
 * Building a backend opens the track through the reader and keeps the handle; each later request
 * gives that handle back to the reader, with the time in the form its lookup takes. Because the
 * constructor does the opening, a reader must be registered before either factory is called.
 */
#include "input/mp4_backend_db.h"

#include "core/mp4_exception.h"
#include "core/registration_point.h"
#include "manifest/track_description.h"
#include "mp4/load/timespan_convert.h"

namespace trov {

namespace {

registration_point_t<pubpoint_reader_i const*> registered_reader(
  "no publishing-point reader registered");

// Fetched anew on each call, so the reader must not be replaced while a backend still holds a
// handle the old one opened.
pubpoint_reader_i const& reader()
{
  return *registered_reader.get();
}

// A live track's fragments: every request goes to the publishing-point
// lookups with the output kind and the track's timescales.
class backend_db : public fragment_backend
{
public:
  backend_db(delivery_request_t delivery, ism_t& ism, trak_t const& trak,
             mp4_process_context_t& context, url_t const& url)
    : delivery_(delivery), trak_(trak),
      pubpoint_(reader().open(context, ism, url, trak.tkhd_.track_id_))
  {
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    // Set before the lookup, which receives the same track and can still change it.
    track.fragment_index_ = index;
    return reader().by_index(*pubpoint_, index, delivery_, track);
  }

  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override
  {
    // The time is passed on unconverted, together with the output timescale that gives its ticks
    // their meaning.
    uint32_t const timescale = get_output_timescale(trak_, delivery_.format_);
    return reader().by_time(*pubpoint_, time, timescale, delivery_, track);
  }

private:
  delivery_request_t delivery_;
  // Only a reference, so the caller's track record has to outlive the backend.
  trak_t const& trak_;
  std::shared_ptr<pubpoint_t> pubpoint_;
};

// A live track's samples over a span, in its media timescale.
class timespan_backend_db : public timespan_backend
{
public:
  timespan_backend_db(mp4_process_context_t& context, trak_t const& trak,
                      delivery_request_t delivery, ism_t& ism, url_t const& url)
    : trak_(trak), delivery_(delivery),
      pubpoint_(reader().open(context, ism, url, trak.tkhd_.track_id_))
  {
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    // The reader's timespan lookup takes no timescale, so the span is converted first: 2 to 4 in a
    // timescale of 1 becomes 180000 to 360000 at 90000.
    timespan = convert_timescale(timespan, timescale, trak_.mdia_.mdhd_.timescale_);
    return reader().timespan(*pubpoint_, timespan, delivery_);
  }

private:
  trak_t const& trak_;
  delivery_request_t delivery_;
  std::shared_ptr<pubpoint_t> pubpoint_;
};

} // namespace

pubpoint_reader_i const* register_publishing_point_reader(pubpoint_reader_i const* reader)
{
  return registered_reader.install(reader);
}

std::unique_ptr<fragment_backend> create_fragment_backend_db(
  delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context)
{
  return std::make_unique<backend_db>(delivery, ism, trak, context, url);
}

std::unique_ptr<timespan_backend> create_timespan_backend_db(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak,
  ism_t& ism, delivery_request_t delivery)
{
  return std::make_unique<timespan_backend_db>(context, trak, delivery, ism, url);
}

} // namespace trov
