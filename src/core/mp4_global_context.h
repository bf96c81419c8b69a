#ifndef QUILLON_CORE_MP4_GLOBAL_CONTEXT_H
#define QUILLON_CORE_MP4_GLOBAL_CONTEXT_H

#include <string>

/// The one process-wide context: created once per server start
/// (mp4_global_context_create), read-only afterwards and shared by every
/// request.
struct mp4_global_context_t
{
  /// The product name that generated documents carry ("Kavex").
  std::string const& product_text() const { return product_text_; }

  std::string product_text_;
};

#endif
