#ifndef QUILLON_INPUT_MP4_BACKEND_DB_H
#define QUILLON_INPUT_MP4_BACKEND_DB_H

// The backends over a live publishing point's database.

#include "input/mp4_backend.h"

namespace trov {

std::unique_ptr<fragment_backend> create_fragment_backend_db(
  uint32_t output_kind, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context);

std::unique_ptr<timespan_backend> create_timespan_backend_db(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak,
  ism_t& ism, uint32_t output_kind);

} // namespace trov

#endif
