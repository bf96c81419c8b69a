#ifndef QUILLON_TRANSCODE_MFX_INTERNAL_H
#define QUILLON_TRANSCODE_MFX_INTERNAL_H

// The media-SDK call layer as its users see it: the session and its call
// wrappers, the status checks, surfaces, bitstreams, parameter blocks, the
// frame copies and the dumps.

#include "transcode/mfx_bitstream.h"
#include "transcode/mfx_dump.h"
#include "transcode/mfx_frame_copy.h"
#include "transcode/mfx_session.h"
#include "transcode/mfx_status.h"
#include "transcode/mfx_surface.h"

#endif
