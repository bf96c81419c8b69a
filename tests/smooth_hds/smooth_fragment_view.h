/*
 * Flattens a moof and mdat from a byte buffer into one plain struct that tests can compare field
 * by field. The top-level box types are listed first, then the headers of one traf are read, and
 * last the trun's samples are walked. Sample sizes and first-sample flags missing from the trun
 * come from the tfhd defaults. The mdat's payload is not read, just its box size.
 */
#ifndef QUILLON_TESTS_SMOOTH_HDS_SMOOTH_FRAGMENT_VIEW_H
#define QUILLON_TESTS_SMOOTH_HDS_SMOOTH_FRAGMENT_VIEW_H

// A Smooth fragment (moof and mdat of one track) as the box views read it:
// what the fragment tests compare against the timelines and the stored
// files.

#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_views_fragment.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

// One fragment as the box views read it.
struct fragment_view_t
{
  std::vector<std::string> top_level;
  uint32_t sequence_number = 0;
  std::size_t trafs = 0;
  uint32_t track_id = 0;
  uint32_t tfhd_flags = 0;
  bool has_tfxd = false;
  bool has_tfrf = false;
  bool has_tfdt = false;
  uint64_t tfxd_time = 0;
  uint64_t tfxd_duration = 0;
  std::vector<trov::tfrf_t::entry_t> tfrf;
  uint64_t duration = 0;
  std::vector<trov::trun_i::sample_t> samples;
  uint32_t first_sample_flags = 0;
  uint64_t moof_size = 0;
  uint64_t mdat_size = 0;
  // Sum of the sizes that trun or tfhd declare, not a count of bytes found in the mdat.
  uint64_t sample_bytes = 0;
};

inline fragment_view_t read_fragment(std::vector<uint8_t> const& bytes)
{
  using namespace trov;
  fragment_view_t view;
  box_reader const top(bytes.data(), bytes.size());
  for(auto it = top.begin(); it != top.end(); ++it)
    view.top_level.push_back(fourcc_to_string((*it).type()));
  box_reader::const_iterator const moof_at = top.find(make_fourcc("moof"));
  box_reader::const_iterator const mdat_at = top.find(make_fourcc("mdat"));
  // Without both boxes, top_level is filled and the other fields keep their defaults.
  if(moof_at == top.end() || mdat_at == top.end())
    return view;
  view.moof_size = (*moof_at).size();
  view.mdat_size = (*mdat_at).size();
  moof_i const moof(*moof_at);
  // Skips the 4 bytes of version and flags that precede the sequence number.
  view.sequence_number = read_32((*moof.mfhd_).get_payload_data() + 4);
  box_reader const children((*moof_at).get_payload_data(), (*moof_at).get_payload_size());
  // Counted separately because the fields below describe the traf at moof.traf_ alone.
  for(auto it = children.begin(); it != children.end(); ++it)
    view.trafs += (*it).type() == make_fourcc("traf");
  traf_i const traf(*moof.traf_);
  tfhd_i const tfhd(*traf.tfhd_);
  view.track_id = tfhd.get_track_id();
  view.tfhd_flags = tfhd.get_flags();
  view.has_tfdt = traf.tfdt_ != traf.end();
  view.has_tfxd = traf.tfxd_ != traf.end();
  view.has_tfrf = traf.tfrf_ != traf.end();
  if(view.has_tfxd)
  {
    tfxd_i const tfxd(*traf.tfxd_);
    view.tfxd_time = tfxd.get_fragment_absolute_time();
    view.tfxd_duration = tfxd.get_fragment_duration();
  }
  if(view.has_tfrf)
    view.tfrf = tfrf_i(*traf.tfrf_).get_tfrf().entries_;
  view.duration = traf.get_duration(tfhd.get_default_sample_duration());
  trun_i const trun(*traf.trun_);
  view.first_sample_flags =
    trun.has_first_sample_flags() ? trun.get_first_sample_flags() : tfhd.get_default_sample_flags();
  for(uint32_t i = 0; i != trun.size(); ++i)
  {
    // A copy, so the default size can be filled in: three samples without sizes and a default of
    // 100 give sample_bytes 300.
    trun_i::sample_t sample = trun[i];
    if(!trun.has_sample_size())
      sample.size_ = tfhd.get_default_sample_size();
    view.sample_bytes += sample.size_;
    view.samples.push_back(sample);
  }
  return view;
}

} // namespace trov_test

#endif
