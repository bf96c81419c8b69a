#ifndef QUILLON_MANIFEST_ISM_H
#define QUILLON_MANIFEST_ISM_H

// The server manifest of a presentation: where it was read from, its track
// records, its packaging options and its DRM block, with the few values
// that several outputs derive from them.

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "manifest/ism_drm.h"
#include "manifest/ism_enums.h"
#include "manifest/ism_option_keys.h"
#include "manifest/smil_switch.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct mp4_process_context_t;
struct buckets_t;
class trov_handler_io_t;

namespace trov {

/// Expands every {name} of `url_template` through the context's variable
/// lookup (an unknown name gives nothing), reads the result as a URL, adds
/// the request's option pairs to its query and ends a non-empty path with
/// '/'.
url_t expand_url_template(mp4_process_context_t const& context,
                          std::string const& url_template);

/// The server manifest. Option fields are named after their option keys
/// (ism_options.h reads and writes them).
struct ism_t
{
  /// A manifest for `url` with every option at its default and no tracks.
  explicit ism_t(url_t const& url);

  /// Replaces the URL and derives kind_ again; returns the URL's format.
  file_format_t set_url(url_t const& url);

  /// A live publishing point (.isml).
  bool is_isml() const { return kind_ == 1; }

  /// presentation_name, else the URL's file name without its extension.
  std::string get_presentation_name() const;

  /// Past the presentation name (and one '-' after it) when [first, last)
  /// begins with it; else `first`.
  char const* skip_presentation_name(char const* first,
                                     char const* last) const;

  /// The base URL of a delivery: its base-path option expanded
  /// (expand_url_template), without query when suppress_query_parameters.
  url_t get_base_url(mp4_process_context_t const& context,
                     playout_format_t output_kind) const;

  /// The publishing point's database: database_path when set, else the
  /// manifest's path with the event id as a directory before its file name
  /// and the extension ".db3".
  url_t get_database_url() const;

  /// Where a stream's media lives, as a URL relative to the manifest: `url`
  /// (relative, its path the stream name) with the event id and a '/' in
  /// front when event_id is set, and "-<segment>" before the extension of
  /// its last path component when `segment` is not 0 (video.ismv, segment 3:
  /// video-3.ismv). The caller resolves it against url_.
  url_t make_archive_path(url_t const& url, uint32_t segment) const;

  /// The first track record that is not a caption track ('sbtl') with track
  /// id `track_id` whose source path names the stream `stream_name` (equal
  /// to it or ending in '/' and it); null when there is none.
  smil_switch_t* find_track_for_stream(uint32_t track_id,
                                       std::string const& stream_name);
  smil_switch_t const* find_track_for_stream(uint32_t track_id,
                                             std::string const& stream_name) const;

  /// The minimum-fragment-length option of a delivery (fixed_gop first
  /// for keyframe-only HLS); 0/1 for any other.
  frac32_t get_minimum_fragment_length_option(delivery_request_t output_kind) const;

  /// The option, or for a live HLS or HDS output without one twice
  /// fixed_gop (4/1 without a fixed GOP; always 4/1 for keyframe-only HLS).
  frac32_t get_minimum_fragment_length(delivery_request_t output_kind) const;

  /// mpd_segment_template, or when undefined "number" with a minimum
  /// fragment length and "time" without. "number" without a minimum
  /// fragment length throws TROV_500.
  mpd_segment_template_t get_mpd_segment_template() const;

  /// The largest of dvr_window_length, archive_segment_length and
  /// archive_length.
  uint32_t get_max_archive_length() const;

  /// Reads a SMIL document from the I/O handler (the whole resource).
  /// Failures keep their code; the text gets " (ism_t::open " + the URL +
  /// ")" appended.
  void open(mp4_process_context_t* context, trov_handler_io_t& handler_io);

  /// Reads a SMIL document held in a bucket chain; failures as open.
  void open_from_buckets(mp4_process_context_t* context,
                         buckets_t const* buckets);

  /// Reads a SMIL document held in memory; failures pass unchanged.
  void open_from_memory(mp4_process_context_t* context, char const* first,
                        char const* last);

  /// Derives, from the DRM groups of the head, the playout type of every
  /// output that the head left at "true" (ism_keys.cpp). Nothing without
  /// groups.
  void apply_drm_playout_defaults();

  // Options: ism_options.h.

  /// Sets an option from a head's meta element (every key); `value` may be
  /// null. Returns TROV_OK, or TROV_NOP for an unknown key. A value that
  /// does not parse throws TROV_400 naming the key.
  trov_result set_value(char const* name, char const* value);

  /// The same for a request's option pair: keys that only the manifest's
  /// author may set give TROV_NOP.
  trov_result set_option_pair(char const* name, char const* value);

  /// Applies option pairs in order (an empty value is passed as absent);
  /// unknown and head-only keys are skipped.
  void set_options(url_args_t const& pairs);

  url_t url_;
  uint32_t kind_ = 2;
  std::string clientManifestRelativePath;
  std::vector<smil_switch_t> tracks_;
  std::string database_path;
  uint32_t lookahead_fragments = 2;
  uint32_t dvr_window_length = 30;
  uint32_t archive_length = 0;
  uint32_t archive_segment_length = 0;
  bool archiving = false;
  bool restart_on_encoder_reconnect = false;
  frac32_t fixed_gop;
  std::string event_id;
  url_t decrypt_cpix;
  ism_drm_t drm_;
  bool allow_unencrypted = false;
  url_t cpix;

  playout_type_t iss_playout = playout_type_true;
  frac32_t iss_minimum_fragment_length;
  uint32_t iss_client_manifest_version = 20;
  std::string iss_base_path;
  url_t iss_cpix;

  playout_type_t hls_playout = playout_type_true;
  frac32_t hls_minimum_fragment_length;
  uint32_t hls_client_manifest_version = 1;
  std::string hls_base_path;
  bool hls_no_audio_only = false;
  bool hls_no_discontinuities = true;
  bool hls_optimized = false;
  bool hls_inline_drm = false;
  bool hls_no_multiplex = false;
  bool hls_pass_sei = false;
  frac32_t hls_psi;
  std::string hls_subtitles_subformat;
  bool hls_no_elementary = false;
  bool hls_trov = false;
  url_t hls_cpix;

  playout_type_t hds_playout = playout_type_true;
  frac32_t hds_minimum_fragment_length;
  uint32_t hds_client_manifest_version = 1;
  std::string hds_base_path;
  bool hds_inline_drm = false;
  bool hds_no_multiplex = false;
  bool hds_multi_level = false;
  bool hds_no_onfi = false;
  url_t hds_cpix;

  playout_type_t mpd_playout = playout_type_true;
  frac32_t mpd_minimum_fragment_length;
  std::string mpd_base_path;
  bool mpd_inline_drm = false;
  mpd_profile_t mpd_profile = mpd_profile_none;
  frac32_t mpd_min_buffer_time = frac32_t(10, 1);
  /// Microseconds since 1970.
  uint64_t mpd_availability_start_time = 0;
  frac32_t mpd_minimum_update_period;
  uint32_t mpd_period_start = 0;
  mpd_segment_template_t mpd_segment_template = mpd_segment_template_undefined;
  bool mpd_multi_period = false;
  frac64_t mpd_presentation_time_offset;
  frac64_t mpd_suggested_presentation_delay;
  bool mpd_dvb_low_latency = false;
  optional<uint64_t> mpd_dvb_target_latency;
  optional<uint64_t> mpd_dvb_maximum_latency;
  optional<uint64_t> mpd_dvb_minimum_latency;
  optional<std::string> mpd_dvb_playback_rate_max;
  optional<std::string> mpd_dvb_playback_rate_min;
  url_t mpd_cpix;

  bool progressive_playout = false;
  uint32_t time_shift = 0;
  uint32_t f4m_dvr_offset_begin = 0;
  uint32_t f4m_dvr_offset_end = 0;
  std::vector<std::string> variant_sets_;
  std::string base_location;
  std::string purchase_location;
  std::string apid;
  /// Set by the input builder, never by an option.
  bool preset_input_ = false;
  /// Set once the records have been completed from their sources
  /// (update_smil_switches): a request completes its manifest once, however
  /// many writers ask.
  bool smil_switches_updated_ = false;
  bool timed_metadata = false;
  bool splice_media = false;
  std::set<uint32_t> time_signal;
  bool suppress_query_parameters = false;
  /// Letters and digits only.
  std::string presentation_name;
  bool vod2live = false;
};

/// An option that names a key document, and the field that holds it.
struct ism_url_option_t
{
  char const* name;
  url_t const ism_t::*url;
};

/// The options that name key documents, in the order they are written back.
inline constexpr ism_url_option_t ism_key_document_options[] = {
  {option_key::cpix, &ism_t::cpix},
  {option_key::decrypt_cpix, &ism_t::decrypt_cpix},
  {option_key::mpd_cpix, &ism_t::mpd_cpix},
  {option_key::hls_cpix, &ism_t::hls_cpix},
  {option_key::iss_cpix, &ism_t::iss_cpix},
  {option_key::hds_cpix, &ism_t::hds_cpix},
};

/// Throws TROV_400 unless `event_id` may name a directory: empty (no event),
/// or letters, digits, '.', '_' and '-' only, and neither "." nor "..".
void check_event_id(std::string const& event_id);

} // namespace trov

#endif
