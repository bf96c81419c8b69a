#ifndef QUILLON_INPUT_M3U8_TYPES_H
#define QUILLON_INPUT_M3U8_TYPES_H

// The in-memory model of HLS playlists shared by the HLS input backend, the
// live ingest, key handling and the playlist writers. Plain value types;
// strings are byte strings as read and every list keeps the order of the
// text. Times are microseconds unless said otherwise.

#include "core/mp4_types.h"
#include "core/mp4_uri.h"
#include "metadata/scte35_daterange.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace hls {

/// (name, value) string pairs in the order of the text.
using string_pairs_t = std::vector<std::pair<std::string, std::string>>;

/// The mapping between MPEG-TS time and wall-clock time of a playlist
/// ("#KVX-X-TIMESTAMP-MAP"; also built from WebVTT headers).
struct timestamp_map_t
{
  /// MPEG-TS time in 90 kHz ticks.
  uint64_t mpegts_ = 0;
  /// Wall-clock time in microseconds since 1970 UTC; -1 = not set.
  int64_t local_ = -1;
};

/// One key tag (EXT-X-KEY, EXT-X-SESSION-KEY, X-IRDETO-KEY).
struct ext_x_key_t
{
  ext_x_key_t() = default;

  /// A key tag named `tag` (without colon), every other field default.
  explicit ext_x_key_t(std::string tag) : tag_(std::move(tag)) {}

  /// Three-way comparison: method_, uri_, iv_ (absent before present,
  /// present ones as 128-bit numbers), keyformat_, keyformatversions_,
  /// then attributes_ pair by pair. tag_ takes no part.
  int compare(ext_x_key_t const& other) const;

  /// The tag name without colon.
  std::string tag_ = "#EXT-X-KEY";
  /// METHOD as written; empty = no METHOD.
  std::string method_;
  /// URI as written, not resolved; empty by default.
  url_t uri_;
  /// IV; absent by default.
  optional<uint128_t> iv_;
  /// KEYFORMAT; empty by default.
  std::string keyformat_;
  /// KEYFORMATVERSIONS: the versions of KEYFORMAT that the key serves, in
  /// the order written ("1/2/5"); never empty.
  std::vector<uint32_t> keyformatversions_ = {1};
  /// Every other attribute in order, its value exactly as written (quotes
  /// kept).
  string_pairs_t attributes_;
};

/// compare() == 0.
bool operator==(ext_x_key_t const& lhs, ext_x_key_t const& rhs);
/// compare() != 0.
bool operator!=(ext_x_key_t const& lhs, ext_x_key_t const& rhs);
/// compare() < 0.
bool operator<(ext_x_key_t const& lhs, ext_x_key_t const& rhs);

/// A key tag with the lines that travel with it.
struct hls_signaling_data_t
{
  /// True when key_.method_ is empty and there are no extra tags.
  bool empty() const;

  ext_x_key_t key_;
  /// Further playlist lines, written verbatim one per line before the key
  /// tag.
  std::vector<std::string> extra_tags_;
};

/// The EXT-X-SESSION-KEY form of a media key tag: a copy with that tag,
/// without IV and without further attributes. No session key (empty
/// METHOD) for tags other than "#EXT-X-KEY", for METHOD "NONE", and for
/// keys delivered by Flash Access ("faxs:") or Marlin ("urn:marlin-drm"),
/// whose clients do not take session keys.
ext_x_key_t make_session_key(ext_x_key_t const& key);

/// What a rendition and a variant both tell of their media.
struct media_attributes_t
{
  /// BANDWIDTH and AVERAGE-BANDWIDTH; 0 = absent.
  uint32_t bandwidth_ = 0;
  uint32_t average_bandwidth_ = 0;
  /// CODECS.
  std::vector<std::string> codecs_;
  /// RESOLUTION; 0 = absent.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  /// FRAME-RATE; 0/1 = absent.
  frac32_t frame_rate_;
  /// VIDEO-RANGE and HDCP-LEVEL.
  std::string video_range_;
  std::string hdcp_level_;
};

/// One rendition: EXT-X-MEDIA, and the own "#KVX-X-MEDIA".
struct media_t : media_attributes_t
{
  /// TYPE (AUDIO, VIDEO, SUBTITLES, CLOSED-CAPTIONS).
  std::string type_;
  /// SUBFORMAT.
  std::string subformat_;
  /// URI.
  url_t uri_;
  /// GROUP-ID, LANGUAGE, NAME.
  std::string group_id_;
  std::string language_;
  std::string name_;
  /// DEFAULT, AUTOSELECT, FORCED.
  std::string default_ = "NO";
  std::string autoselect_ = "NO";
  std::string forced_ = "NO";
  /// INSTREAM-ID, CHARACTERISTICS, CHANNELS.
  std::string instream_id_;
  std::string characteristics_;
  std::string channels_;
};

/// One variant: EXT-X-STREAM-INF or EXT-X-I-FRAME-STREAM-INF, and the own
/// "#KVX-X-STREAM-INF" and "#KVX-X-I-FRAME-STREAM-INF" (whose BANDWIDTH is
/// never absent).
struct stream_inf_t : media_attributes_t
{
  /// True for an I-frame variant.
  bool i_frame_ = false;
  /// (attribute name, group id) for AUDIO, VIDEO, SUBTITLES and
  /// CLOSED-CAPTIONS; an empty group id stands for NONE.
  string_pairs_t groups_;
  /// The variant's URI (for EXT-X-STREAM-INF the line after the tag).
  url_t url_;
  /// When non-empty, written as a comment line before the tag.
  std::string comment_;
};

/// One media segment with the tags that precede it.
struct extinf_t
{
  /// Written as comment lines before the segment's tags.
  std::vector<std::string> comments_;
  /// The EXTINF duration in microseconds.
  uint64_t duration_ = 0;
  /// The segment URI exactly as written.
  std::string uri_;
  /// First byte of the segment's sub-range.
  uint64_t offset_ = 0;
  /// Length of the sub-range; 0 = the whole resource.
  uint64_t size_ = 0;
  /// An EXT-X-DISCONTINUITY precedes the segment.
  bool discontinuity_ = false;
  /// The key tags that precede this segment (keys are not carried over
  /// from earlier segments in the model).
  std::vector<hls_signaling_data_t> keys_;
  /// Microseconds since 1970 UTC; -1 = none.
  int64_t program_date_time_ = -1;
  /// EXT-X-GAP.
  bool gap_ = false;
  /// Date ranges written before the segment.
  std::vector<ext_x_daterange_t> dateranges_;
};

/// EXT-X-MAP.
struct ext_x_map_t
{
  /// URI as written; empty = no map.
  std::string uri_;
  /// Byte offset.
  uint64_t offset_ = 0;
  /// Length; 0 = the whole resource.
  uint64_t size_ = 0;
};

/// A media playlist.
struct media_playlist_t
{
  /// The playlist for its own URL, everything else default.
  explicit media_playlist_t(url_t url) : url_(std::move(url)) {}

  /// The playlist's URL, base of its relative references.
  url_t url_;
  /// EXT-X-VERSION (written, not read).
  uint32_t version_ = 0;
  /// EXT-X-INDEPENDENT-SEGMENTS.
  bool independent_segments_ = false;
  /// EXT-X-TARGETDURATION in seconds.
  uint32_t target_duration_ = 0;
  /// EXT-X-MEDIA-SEQUENCE.
  uint64_t media_sequence_ = 0;
  /// EXT-X-ENDLIST seen.
  bool endlist_ = false;
  /// EXT-X-PLAYLIST-TYPE (written when non-empty, not read).
  std::string playlist_type_;
  /// EXT-X-I-FRAMES-ONLY.
  bool i_frames_only_ = false;
  /// The segments.
  std::vector<extinf_t> extinfs_;
  /// Date ranges written before the first segment.
  std::vector<ext_x_daterange_t> dateranges_;
  /// Tag lines kept verbatim.
  std::vector<std::string> other_tags_;
  ext_x_map_t map_;
  timestamp_map_t timestamp_map_;
};

/// A master playlist.
struct master_playlist_t
{
  /// The playlist for its own URL, everything else default.
  explicit master_playlist_t(url_t url) : url_(std::move(url)) {}

  /// The playlist's URL.
  url_t url_;
  /// EXT-X-VERSION (written, not read).
  uint32_t version_ = 0;
  /// EXT-X-INDEPENDENT-SEGMENTS.
  bool independent_segments_ = false;
  /// The renditions (EXT-X-MEDIA).
  std::vector<media_t> medias_;
  /// The variants (EXT-X-STREAM-INF).
  std::vector<stream_inf_t> stream_infs_;
  /// The I-frame variants (EXT-X-I-FRAME-STREAM-INF).
  std::vector<stream_inf_t> i_frame_stream_infs_;
  /// EXT-X-SESSION-KEY tags.
  std::vector<hls_signaling_data_t> session_keys_;
  /// The decoded EXT-X-PLAYREADYHEADER.
  bytes_t playready_header_;
  /// Further header lines written verbatim.
  std::vector<std::string> other_tags_;
};

/// What the media-playlist reader returns: the playlist, and the variant
/// and renditions that a playlist written by this system describes of
/// itself, so that it can be used without its master playlist.
struct loaded_media_playlist_t
{
  explicit loaded_media_playlist_t(url_t url) : playlist_(std::move(url)) {}

  media_playlist_t playlist_;
  /// From "#KVX-X-STREAM-INF" lines.
  std::vector<stream_inf_t> stream_infs_;
  /// From "#KVX-X-I-FRAME-STREAM-INF" lines.
  std::vector<stream_inf_t> i_frame_stream_infs_;
  /// From "#KVX-X-MEDIA" lines.
  std::vector<media_t> medias_;
};

} // namespace hls
} // namespace trov

#endif
