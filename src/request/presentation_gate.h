#ifndef QUILLON_REQUEST_PRESENTATION_GATE_H
#define QUILLON_REQUEST_PRESENTATION_GATE_H

// The first requests of a long presentation read its whole sample tables
// (tens of megabytes for two hours) before the process keeps what they
// give. Many players starting at once would each read them, all at the
// same time, and the allocator keeps the peak of all those reads. While
// one request reads a presentation that is not kept yet, the others for it
// wait for that one to end, then take what it kept.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

#include <string>

namespace trov {

/// Held for the making of one answer from the presentation at `url`.
class presentation_gate_t
{
public:
  /// Waits while another request reads the presentation; takes the gate
  /// when this request is to read it itself (it is not kept yet).
  presentation_gate_t(mp4_process_context_t& context, url_t const& url);

  /// Lets the waiting requests go on.
  ~presentation_gate_t();

  presentation_gate_t(presentation_gate_t const&) = delete;
  presentation_gate_t& operator=(presentation_gate_t const&) = delete;

private:
  std::string name_;
  bool reading_ = false;
};

} // namespace trov

#endif
