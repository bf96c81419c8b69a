#ifndef QUILLON_MANIFEST_PLAYOUT_SWITCH_H
#define QUILLON_MANIFEST_PLAYOUT_SWITCH_H

// The playout switches of a server manifest (hls_playout, iss_playout, ...):
// which option turns a delivery off and the code its refusal carries.

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "manifest/ism_enums.h"

#include <cstdint>

namespace trov {

/// The option of one delivery and the code that refuses it.
struct playout_switch_t
{
  playout_type_t ism_t::*option_;
  trov_result forbidden_;
};

/// The switch of a playout format (playout_format_t); null for
/// playout_format_none and for any value outside the table.
playout_switch_t const* find_playout_switch(playout_format_t playout_format);

/// Throws the format's forbidden code (TROV_HLS_FORBIDDEN, ...) when the
/// manifest's option for it is "false"; `text` is the exception's text
/// (null: the code's name). A format without a switch passes.
void check_playout(ism_t const& ism, playout_format_t playout_format,
                   char const* text = nullptr);

} // namespace trov

#endif
