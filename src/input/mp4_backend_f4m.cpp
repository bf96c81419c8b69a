#include "input/mp4_backend_client_manifest.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "input/f4f_fragment_reader.h"
#include "input/f4m_input.h"
#include "input/f4m_timeline.h"
#include "manifest/track_description.h"
#include "mp4/load/timespan_convert.h"

#include <utility>

namespace trov {

namespace {

// `value` (a time in `from` ticks) in `to` ticks; a time that does not fit
// lies past every fragment.
uint64_t rescale_or_not_found(unsigned __int128 value, uint32_t to, uint32_t from)
{
  TROV_ASSERT(from != 0);
  unsigned __int128 const result = value * to / from;
  if(result > UINT64_MAX)
    throw exception(TROV_FRAGMENT_NOT_FOUND);
  return static_cast<uint64_t>(result);
}

// The number of the fragment that covers `time`, in the ticks of the first
// fragment-run table.
uint32_t find_fragment(abst_t const& abst, uint64_t time)
{
  uint32_t fragment = 0;
  trov_result const result = abst.fragment_run_tables_.front().find_fragment(time, fragment);
  if(result != TROV_OK)
    throw exception(result);
  return fragment;
}

// The manifest, the media and the bootstrap of a track, as both backends
// read them at construction.
struct f4m_track_t
{
  f4m_track_t(mp4_process_context_t& context, url_t const& url, trak_t const& trak)
    : input_(load_f4m_manifest(context, url)),
      media_(select_f4m_media(input_.manifest_, trak)),
      abst_(load_f4m_bootstrap(context, input_, media_))
  {
  }

  // `media_` refers into `input_`.
  f4m_track_t(f4m_track_t const&) = delete;
  f4m_track_t& operator=(f4m_track_t const&) = delete;

  uint32_t afrt_timescale() const { return abst_.fragment_run_tables_.front().timescale_; }

  // The samples of fragment number `fragment`. A fragment the bootstrap
  // lists but the server does not have is missing, not a fault.
  sample_table_t load(mp4_process_context_t& context, uint32_t fragment,
                      uint32_t track_id) const
  {
    unique_buckets_ptr bytes;
    try
    {
      bytes = load_f4m_fragment(context, input_, media_, abst_, fragment);
    }
    catch(exception const& e)
    {
      if(e.get_result() != TROV_404)
        throw;
      throw exception(TROV_FRAGMENT_MISSING, e.what());
    }
    return load_samples_flv(context, bytes.get(), track_id);
  }

  f4m_input_t input_;
  f4m::media_t const& media_;
  abst_t abst_;
};

class backend_f4m : public fragment_backend
{
public:
  backend_f4m(delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
              mp4_process_context_t& context)
    : delivery_(delivery), ism_(ism), trak_(trak), context_(context),
      track_(context, url, trak)
  {
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    frac32_t const length = ism_.get_minimum_fragment_length(delivery_);
    uint64_t fragment = index + 1;
    if(length.x_ != 0)
    {
      unsigned __int128 const time = (unsigned __int128)index * length.x_;
      fragment = find_fragment(track_.abst_,
                               rescale_or_not_found(time, track_.afrt_timescale(), length.y_));
    }
    if(index == UINT64_MAX || fragment > UINT32_MAX)
      throw exception(TROV_FRAGMENT_NOT_FOUND);
    track.fragment_index_ = index;
    return serve(track, static_cast<uint32_t>(fragment));
  }

  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override
  {
    uint32_t const output_timescale = get_output_timescale(trak_, delivery_.format_);
    frac32_t const option = ism_.get_minimum_fragment_length_option(delivery_);
    if(option.x_ != 0)
      return fragment_by_index(track, time_to_sequence(frac64_t(time, output_timescale),
                                                       option));
    uint32_t const fragment = find_fragment(
      track_.abst_, rescale_or_not_found(time, track_.afrt_timescale(), output_timescale));
    track.fragment_index_ = fragment;
    return serve(track, fragment);
  }

private:
  // The timeline starts at the fragment served (never before fragment 1)
  // and looks as far ahead as a live manifest may.
  sample_table_t serve(output_track_t& track, uint32_t fragment)
  {
    fragment_timeline_t& timeline = track.fragment_timeline_;
    timeline = fragment_timeline_t();
    timeline.timescale_ = trak_.mdia_.mdhd_.timescale_;
    create_timeline_from_abst(context_, track_.abst_, timeline, fragment,
                              ism_.lookahead_fragments + 1);
    sample_table_t table = track_.load(context_, fragment, trak_.tkhd_.track_id_);
    uint64_t const end = uint64_t(track_.abst_.fragment_run_tables_.front().first_fragment()) +
                         track_.abst_.fragment_count();
    track.is_last_fragment_ = !track_.abst_.live_ && uint64_t(fragment) + 1 == end;
    return table;
  }

  delivery_request_t delivery_;
  ism_t& ism_;
  trak_t const& trak_;
  mp4_process_context_t& context_;
  f4m_track_t track_;
};

// The samples of the fragment in which a span starts, whole.
class timespan_backend_f4m : public timespan_backend
{
public:
  timespan_backend_f4m(mp4_process_context_t& context, url_t const& url, trak_t const& trak)
    : context_(context), trak_(trak), track_(context, url, trak)
  {
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    uint32_t const track_timescale = trak_.mdia_.mdhd_.timescale_;
    timespan = convert_timescale(timespan, timescale, track_timescale);
    uint32_t const fragment = find_fragment(
      track_.abst_,
      rescale_or_not_found(timespan.first, track_.afrt_timescale(), track_timescale));
    return track_.load(context_, fragment, trak_.tkhd_.track_id_);
  }

private:
  mp4_process_context_t& context_;
  trak_t const& trak_;
  f4m_track_t track_;
};

} // namespace

std::unique_ptr<fragment_backend> create_fragment_backend_f4m(
  delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context)
{
  return std::make_unique<backend_f4m>(delivery, ism, url, trak, context);
}

std::unique_ptr<timespan_backend> create_timespan_backend_f4m(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak)
{
  return std::make_unique<timespan_backend_f4m>(context, url, trak);
}

} // namespace trov
