#ifndef QUILLON_HLS_HLS_KEY_TAGS_H
#define QUILLON_HLS_HLS_KEY_TAGS_H

// Key tags between the segments of a media playlist: the deduplicator
// that writes a segment's key tags only when they differ from the ones in
// force.

#include "input/m3u8_types.h"

#include <map>
#include <string>
#include <vector>

namespace trov {
namespace hls {

/// Drives the key tags of one media playlist segment by segment:
/// set_signalings (or reset) before each segment, then next.
class drm_deduplicator_t
{
public:
  /// Current and previous key tags: one tag with METHOD "NONE".
  drm_deduplicator_t();

  /// The signalings of the next segment; an empty list fails with
  /// TROV_500 "!signalings.empty()".
  void set_signalings(std::vector<hls_signaling_data_t> signalings);

  /// The next segment is clear: one tag with METHOD "NONE".
  void reset();

  /// What to write before the next segment: nothing when its key tags equal
  /// the ones in force and no extra line changed; else its signalings, each
  /// with only the extra lines ("name:value") whose value changed.
  std::vector<hls_signaling_data_t> next();

private:
  std::vector<hls_signaling_data_t> signalings_;
  std::map<std::string, std::string> attributes_;
  std::vector<ext_x_key_t> previous_;
};

} // namespace hls
} // namespace trov

#endif
