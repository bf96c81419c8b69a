#ifndef QUILLON_CORE_CONTEXT_SETTINGS_H
#define QUILLON_CORE_CONTEXT_SETTINGS_H

// The settings that the server's configuration gives each request's
// context, one row each. The web-server glue fills the context by walking
// these rows, and the answer cache keys every kept answer on all of them:
// a setting cannot reach a request without reaching the key of its answer.

#include "core/mp4_process_context.h"

#include <cstdint>

namespace trov {

struct context_setting_t
{
  /// The directive that gives it.
  char const* directive_;
  /// The member it fills, a number (0 when the directive is not given)...
  int32_t mp4_process_context_t::*number_;
  /// ... or a text (the context's default when not given).
  char const* mp4_process_context_t::*text_;
  /// A text of "none" (in any case) is set as the empty text.
  bool none_is_empty_;
};

inline constexpr context_setting_t context_settings[] = {
  { "KvxPreferStatic", &mp4_process_context_t::prefer_static_, nullptr, false },
  { "KvxIssPassThrough", &mp4_process_context_t::iss_pass_through_, nullptr, false },
  { "KvxDynamicTimeShiftBufferDepth",
    &mp4_process_context_t::dynamic_time_shift_buffer_depth_, nullptr, false },
  { "S3SecretKey", nullptr, &mp4_process_context_t::s3_secret_key_, false },
  { "S3AccessKey", nullptr, &mp4_process_context_t::s3_access_key_, false },
  { "S3Region", nullptr, &mp4_process_context_t::s3_region_, false },
  { "S3UseHeaders", &mp4_process_context_t::s3_use_headers_, nullptr, false },
  { "TranscodeProxyPass", nullptr, &mp4_process_context_t::transcode_proxy_pass_, false },
  { "TrovSitemapStylesheet", nullptr, &mp4_process_context_t::sitemap_stylesheet_, false },
  // Null: the MPD carries the time it was made; empty: no UTCTiming.
  { "KvxUtcTimingUrl", nullptr, &mp4_process_context_t::utc_timing_url_, true },
};

} // namespace trov

#endif
