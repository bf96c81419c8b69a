#ifndef QUILLON_DRM_SUBSAMPLE_INFO_H
#define QUILLON_DRM_SUBSAMPLE_INFO_H

// Splitting samples into the units that sub-sample encryption and the subs
// box describe (NAL units, OBUs, VP9 frames).

#include "codec/sample_records.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// A splitter of one codec family: the unit list of one sample, each unit
/// with its size (length field included), its codec-specific parameters
/// (0x20000000 when it carries payload that may be protected) and the bit
/// position at which that payload starts. A splitter keeps a copy of the
/// configuration it needs and updates it with the parameter sets it meets.
class create_subs_t
{
public:
  virtual ~create_subs_t();

  /// The units of the sample [first, last).
  virtual std::vector<subs_t::subsample_t> operator()(uint8_t const* first,
                                                      uint8_t const* last) = 0;
};

/// Length-prefixed AVC NAL units (avc1, avc3 and Dolby Vision over AVC).
std::unique_ptr<create_subs_t> create_subs_avc1(video_sample_entry_t const& entry);

/// Length-prefixed HEVC NAL units (hvc1, hev1 and Dolby Vision over HEVC).
std::unique_ptr<create_subs_t> create_subs_hvc(video_sample_entry_t const& entry);

/// VP9 frames, superframes split into their frames and their index.
std::unique_ptr<create_subs_t> create_subs_vp09(video_sample_entry_t const& entry);

/// AV1 OBUs.
std::unique_ptr<create_subs_t> create_subs_av1(video_sample_entry_t const& entry);

/// The splitter for the entry's original code; null for codecs whose
/// samples keep no unit list.
std::unique_ptr<create_subs_t> create_subs_for_entry(sample_entry_t const& entry);

/// Sets the unit list of every sample whose sample entry has a splitter
/// (AVC, HEVC, VP9, AV1); other samples keep theirs. The media data is read
/// through a clone and stays as it was.
void create_subsample_info(fragment_samples_t& fragment_samples,
                           trak_t const& trak);

} // namespace trov

#endif
