#ifndef QUILLON_INPUT_MP4_BACKEND_F4M_H
#define QUILLON_INPUT_MP4_BACKEND_F4M_H

// The backends over an HDS manifest and its bootstrap.

#include "core/delivery.h"
#include "input/mp4_backend.h"

namespace trov {

std::unique_ptr<fragment_backend> create_fragment_backend_f4m(
  delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context);

std::unique_ptr<timespan_backend> create_timespan_backend_f4m(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak);

} // namespace trov

#endif
