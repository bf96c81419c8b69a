#ifndef QUILLON_DRM_CPIX_H
#define QUILLON_DRM_CPIX_H

// A content-protection document: the content keys that protect a
// presentation, the DRM systems that signal them, the key periods of key
// rotation and the usage rules that say which key applies to which track
// and time. Readers and builders fill it; key providers hand out copies.

#include "core/cpix_content_key.h"
#include "core/mp4_types.h"
#include "core/polymorphic_wrapper.h"
#include "drm/cpix_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace cpix {

/// A named time range for key rotation, in microseconds since 1970. The
/// model allows an end before the start; the evaluator refuses it.
struct content_key_period_t
{
  std::string id_;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

/// `VideoFilter`: every bound optional; frame rates reduced.
struct video_filter_t
{
  optional<uint32_t> min_pixels_;
  optional<uint32_t> max_pixels_;
  optional<bool> hdr_;
  optional<bool> wcg_;
  optional<frac32_t> min_fps_;
  optional<frac32_t> max_fps_;
};

/// `AudioFilter`.
struct audio_filter_t
{
  optional<uint32_t> min_channels_;
  optional<uint32_t> max_channels_;
};

/// `BitrateFilter`, in millions of bits per second.
struct bitrate_filter_t
{
  optional<uint32_t> min_bitrate_;
  optional<uint32_t> max_bitrate_;
};

/// `KeyPeriodFilter`.
struct period_filter_t
{
  std::string period_id_;
};

/// The operations over the filter types.
struct filter_visitor_t
{
  virtual void visit(bitrate_filter_t const& filter) = 0;
  virtual void visit(audio_filter_t const& filter) = 0;
  virtual void visit(video_filter_t const& filter) = 0;
  virtual void visit(period_filter_t const& filter) = 0;
  virtual ~filter_visitor_t() = default;
};

/// One filter of a usage rule; copies share the value.
using filter_t = polymorphic_wrapper_t<filter_visitor_t>;

/// Which tracks and times the key `kid_` applies to.
struct usage_rule_t
{
  uint128_t kid_;
  std::vector<filter_t> filters_;
};

/// A document; every list in document order, all may be empty.
struct cpix_t
{
  content_keys_t content_keys_;
  std::vector<drm_system_t> drm_systems_;
  std::vector<content_key_period_t> content_key_periods_;
  std::vector<usage_rule_t> usage_rules_;
};

} // namespace cpix
} // namespace trov

#endif
