#ifndef QUILLON_MANIFEST_ISM_OPTION_KEYS_H
#define QUILLON_MANIFEST_ISM_OPTION_KEYS_H

// The keys of a server manifest's options, spelled once. The option table
// (ism_options.cpp) that reads and checks them and the writer that puts a
// manifest back as SMIL (output_ism.cpp) take their names from here, so a
// key written back is always one the reader takes; the user reference is
// checked against the table (get_option_keys).

#include <vector>

// One X(key) per option key, in the option table's order.
#define QUILLON_ISM_OPTION_KEYS(X) \
  X(clientManifestRelativePath) \
  X(database_path) \
  X(lookahead_fragments) \
  X(dvr_window_length) \
  X(archive_length) \
  X(archive_segment_length) \
  X(archiving) \
  X(restart_on_encoder_reconnect) \
  X(fixed_gop) \
  X(event_id) \
  X(decrypt_cpix) \
  X(allow_unencrypted) \
  X(cpix) \
  X(iss_playout) \
  X(iss_disable) \
  X(iss_minimum_fragment_length) \
  X(iss_client_manifest_version) \
  X(iss_base_path) \
  X(iss_cpix) \
  X(hls_playout) \
  X(hls_disable) \
  X(hls_minimum_fragment_length) \
  X(hls_trov) \
  X(hls_client_manifest_version) \
  X(hls_base_path) \
  X(hls_no_audio_only) \
  X(hls_no_discontinuities) \
  X(hls_optimized) \
  X(hls_inline_drm) \
  X(hls_no_multiplex) \
  X(hls_pass_sei) \
  X(hls_psi) \
  X(hls_subtitles_subformat) \
  X(hls_no_elementary) \
  X(hls_cpix) \
  X(hds_playout) \
  X(hds_disable) \
  X(hds_minimum_fragment_length) \
  X(hds_client_manifest_version) \
  X(hds_base_path) \
  X(hds_inline_drm) \
  X(hds_no_multiplex) \
  X(hds_multi_level) \
  X(hds_no_onfi) \
  X(hds_cpix) \
  X(mpd_playout) \
  X(mpd_disable) \
  X(mpd_minimum_fragment_length) \
  X(mpd_base_path) \
  X(mpd_inline_drm) \
  X(mpd_profile) \
  X(mpd_min_buffer_time) \
  X(mpd_availability_start_time) \
  X(mpd_minimum_update_period) \
  X(mpd_period_start) \
  X(mpd_segment_template) \
  X(mpd_multi_period) \
  X(mpd_presentation_time_offset) \
  X(mpd_suggested_presentation_delay) \
  X(mpd_dvb_low_latency) \
  X(mpd_dvb_target_latency) \
  X(mpd_dvb_maximum_latency) \
  X(mpd_dvb_minimum_latency) \
  X(mpd_dvb_playback_rate_max) \
  X(mpd_dvb_playback_rate_min) \
  X(mpd_cpix) \
  X(progressive_playout) \
  X(time_shift) \
  X(f4m_dvr_offset_begin) \
  X(f4m_dvr_offset_end) \
  X(base_location) \
  X(purchase_location) \
  X(apid) \
  X(timed_metadata) \
  X(splice_media) \
  X(no_splice_media) \
  X(time_signal) \
  X(suppress_query_parameters) \
  X(presentation_name) \
  X(vod2live) \
  X(creator) \

namespace trov {
namespace option_key {

#define QUILLON_OPTION_KEY_NAME(key) inline constexpr char const key[] = #key;
QUILLON_ISM_OPTION_KEYS(QUILLON_OPTION_KEY_NAME)
#undef QUILLON_OPTION_KEY_NAME

} // namespace option_key

/// Every key the option table takes, in its order.
std::vector<char const*> get_option_keys();

} // namespace trov

#endif
