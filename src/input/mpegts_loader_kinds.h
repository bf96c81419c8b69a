#ifndef QUILLON_INPUT_MPEGTS_LOADER_KINDS_H
#define QUILLON_INPUT_MPEGTS_LOADER_KINDS_H

// The unit loaders by codec family, for create_pid_loader.

#include "input/mpegts_pid_loader.h"

namespace trov {
namespace mpegts {

/// Units of one PES each (AC-3, E-AC-3, ID3, SCTE-35 sections); `name`
/// names the loader in its end-of-stream check.
std::unique_ptr<pid_loader> create_whole_pes_loader(mp4_process_context_t& context,
                                                    uint32_t pid, char const* name);
std::unique_ptr<pid_loader> create_mp2_loader(mp4_process_context_t& context,
                                              uint32_t pid);
std::unique_ptr<pid_loader> create_avc_loader(mp4_process_context_t& context,
                                              uint32_t pid);
std::unique_ptr<pid_loader> create_hevc_loader(mp4_process_context_t& context,
                                               uint32_t pid);
std::unique_ptr<pid_loader> create_aac_loader(mp4_process_context_t& context,
                                              uint32_t pid);
std::unique_ptr<pid_loader> create_mpg_audio_loader(mp4_process_context_t& context,
                                                    uint32_t pid);

} // namespace mpegts
} // namespace trov

#endif
