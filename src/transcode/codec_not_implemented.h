#ifndef QUILLON_TRANSCODE_CODEC_NOT_IMPLEMENTED_H
#define QUILLON_TRANSCODE_CODEC_NOT_IMPLEMENTED_H

// The refusal the codec factories give for a code they have no stage for.

#include <cstdint>

namespace trov {

/// Throws TROV_NOT_IMPLEMENTED with `role`, "=\"", the printable text of
/// `fourcc` (fourcc_to_string), "\" not implemented": `role` is
/// "input_codec" for a decoder, "output_codec" for an encoder.
[[noreturn]] void throw_codec_not_implemented(char const* role, uint32_t fourcc);

} // namespace trov

#endif
