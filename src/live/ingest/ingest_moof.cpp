#include "live/ingest/ingest_moof.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_fragment.h"

namespace trov {

namespace {

constexpr uint32_t ingest_fourcc_traf = make_fourcc("traf");
constexpr uint32_t ingest_fourcc_tfhd = make_fourcc("tfhd");
constexpr uint64_t ingest_box_header_size = 8;
// Times from here up are negative times stored in 64 bits.
constexpr uint64_t ingest_negative_time = uint64_t(1) << 63;

// An encoder that counts from its first, primed timestamp writes the first
// audio fragment's tfxd time below 0. Read as unsigned it would lie some
// 29000 years (at 10 MHz) after every other fragment; its part from 0 on
// is what the timeline can hold.
void start_at_zero(ingest_traf_t& traf)
{
  if(traf.time_ < ingest_negative_time)
    return;
  uint64_t const before_zero = 0 - traf.time_;
  traf.duration_ = traf.duration_ > before_zero ? traf.duration_ - before_zero : 0;
  traf.time_ = 0;
  traf.before_zero_ = before_zero;
}

ingest_traf_t read_ingest_traf(box_reader::box_t const& box)
{
  // The traf view would fail with its own check; ingest names the box.
  box_reader const children(box);
  if(children.find(ingest_fourcc_tfhd) == children.end())
    throw exception(TROV_415, "Missing tfhd box");
  traf_i const traf(box);
  tfhd_i const tfhd(*traf.tfhd_);

  ingest_traf_t result;
  result.track_id_ = tfhd.get_track_id();
  if(traf.tfxd_ != traf.end())
  {
    tfxd_i const tfxd(*traf.tfxd_);
    result.time_ = tfxd.get_fragment_absolute_time();
    result.duration_ = tfxd.get_fragment_duration();
  }
  else if(traf.tfdt_ != traf.end())
  {
    tfdt_i const tfdt(*traf.tfdt_);
    result.time_ = tfdt.get_base_media_decode_time();
    // An absent default reads as 0.
    result.duration_ = traf.get_duration(tfhd.get_default_sample_duration());
  }
  else
    throw exception(TROV_415, "Missing tfxd or tfdt box");
  start_at_zero(result);
  return result;
}

} // namespace

std::vector<ingest_traf_t> read_ingest_trafs(uint8_t const* first, uint8_t const* last)
{
  uint64_t const size = static_cast<uint64_t>(last - first);
  if(size < ingest_box_header_size)
    throw exception(TROV_415, "Invalid moof box");
  moof_i const moof(box_reader::box_t(first, size));
  std::vector<ingest_traf_t> trafs;
  for(box_reader::const_iterator it = moof.traf_; it != moof.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() == ingest_fourcc_traf)
      trafs.push_back(read_ingest_traf(box));
  }
  return trafs;
}

} // namespace trov
