#include "input/vod2live_loop.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "input/mp4_backend_mp4.h"
#include "io/output_buckets_file.h"
#include "mp4/mp4_scanner.h"
#include "mp4/mp4_track.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string>

namespace trov {

namespace {

constexpr uint32_t fourcc_trak = make_fourcc("trak");

// The end of every track of the scanned file but timed metadata.
void add_track_ends(mp4_process_context_t& context, ism_t const& ism, uint32_t output_kind,
                    mp4_scanner_t const& scanner,
                    std::vector<std::pair<uint64_t, uint32_t>>& ends)
{
  TROV_ASSERT(scanner.moov_ != scanner.end());
  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  moov_i const moov(moov_box.get());
  for(box_reader::const_iterator it = moov.trak_; it != moov.end(); ++it)
  {
    if((*it).type() != fourcc_trak)
      continue;
    trak_t const trak{trak_i(*it)};
    if(is_meta(trak))
      continue;
    std::vector<segment_times_t> const periods = read_fragment_times(
      context, scanner, trak.tkhd_.track_id_,
      ism.get_minimum_fragment_length_option(output_kind), {}, false, {});
    uint64_t end = 0;
    for(segment_times_t const& times : periods)
      if(!times.empty())
        end = std::max(end, times.back());
    if(end != 0)
      ends.emplace_back(end, trak.mdia_.mdhd_.timescale_);
  }
}

} // namespace

uint64_t vod2live_loop_t::in_timescale(uint32_t timescale) const
{
  TROV_ASSERT(unit_rate_ != 0 && timescale % unit_rate_ == 0);
  uint64_t const per_unit = timescale / unit_rate_;
  TROV_ASSERT(units_ <= UINT64_MAX / per_unit);
  return units_ * per_unit;
}

vod2live_loop_t make_vod2live_loop(std::vector<std::pair<uint64_t, uint32_t>> const& ends)
{
  TROV_ASSERT(!ends.empty());
  vod2live_loop_t loop;
  loop.unit_rate_ = 0;
  for(auto const& end : ends)
  {
    TROV_ASSERT(end.second != 0);
    loop.unit_rate_ = std::gcd(loop.unit_rate_, end.second);
  }
  // Each end rounded up to whole units; the longest wins.
  for(auto const& end : ends)
  {
    uint64_t const per_unit = end.second / loop.unit_rate_;
    loop.units_ = std::max(loop.units_, end.first / per_unit + (end.first % per_unit != 0));
  }
  return loop;
}

vod2live_loop_t get_vod2live_loop(mp4_process_context_t& context, ism_t const& ism,
                                  uint32_t output_kind, url_t const& source)
{
  std::vector<url_t> sources{source};
  for(smil_switch_t const& record : ism.tracks_)
    sources.push_back(record.src);
  std::vector<std::pair<uint64_t, uint32_t>> ends;
  std::set<std::string> seen;
  for(url_t const& url : sources)
  {
    uint32_t const format = get_format_by_extension(url.path_);
    if(format == FILE_FORMAT_M3U8 || format == FILE_FORMAT_F4M)
      continue;
    if(!seen.insert(url.to_string()).second)
      continue;
    mp4_scanner_t const scanner(context, buckets_file_create(&context, url, 0, UINT64_MAX));
    add_track_ends(context, ism, output_kind, scanner, ends);
  }
  if(ends.empty())
    throw exception(TROV_FRAGMENT_NOT_FOUND, "vod2live: no track has samples");
  return make_vod2live_loop(ends);
}

} // namespace trov
