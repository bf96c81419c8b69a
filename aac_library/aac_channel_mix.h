#ifndef QUILLON_AAC_CHANNEL_MIX_H
#define QUILLON_AAC_CHANNEL_MIX_H

// Decoded planar float audio to interleaved 16-bit PCM of the channel count
// asked for, mixing where the counts differ:
// - fewer channels: a stereo mix first, L = FL + 0.7071 FC + 0.7071 SL/BL
//   (and R likewise; back centre 0.5 to both; LFE dropped), then for one
//   channel (L + R) / 2; any further channels asked for stay silent;
// - more channels: the decoded ones in order, a mono signal in both of the
//   first two, the rest silent;
// - the same count: channel for channel.
// Values are rounded to the nearest and saturated.

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quillon_aac {

/// Interleaves `samples` frames of `planes` (one per channel of `layout`)
/// into `out_channels` channels at `out`.
void mix_to_pcm(float const* const* planes, AVChannelLayout const& layout, int samples,
                int out_channels, int16_t* out);

} // namespace quillon_aac

#endif
