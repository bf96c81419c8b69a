#ifndef QUILLON_CORE_MP4_FILE_FORMAT_H
#define QUILLON_CORE_MP4_FILE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace trov {

/// What a request or an input is, decided by the extension of its file name.
/// The numbers are fixed: other code stores and compares them.
enum file_format_t : uint32_t
{
  FILE_FORMAT_UNKNOWN = 0,    ///< no known extension
  FILE_FORMAT_264 = 1,        ///< .264 H.264 elementary stream
  FILE_FORMAT_AAC = 2,        ///< .aac AAC audio (ADTS)
  FILE_FORMAT_AC3 = 3,        ///< .ac3 AC-3 audio
  FILE_FORMAT_BOOTSTRAP = 4,  ///< .bootstrap HDS bootstrap
  FILE_FORMAT_CSM = 5,        ///< .csm
  FILE_FORMAT_CMFA = 6,       ///< .cmfa CMAF audio track
  FILE_FORMAT_CMFM = 7,       ///< .cmfm CMAF metadata track
  FILE_FORMAT_CMFV = 8,       ///< .cmfv CMAF video track
  FILE_FORMAT_CMFT = 9,       ///< .cmft CMAF text track
  FILE_FORMAT_CPIX = 10,      ///< .cpix CPIX document
  FILE_FORMAT_DASH = 11,      ///< .dash MPEG-DASH segment
  FILE_FORMAT_DRMFAXS = 12,   ///< .drmfaxs HDS DRM data
  FILE_FORMAT_DRMMETA = 13,   ///< .drmmeta HDS DRM metadata
  FILE_FORMAT_EC3 = 14,       ///< .ec3 E-AC-3 audio
  FILE_FORMAT_F4F = 15,       ///< .f4f HDS fragment
  FILE_FORMAT_F4M = 16,       ///< .f4m HDS manifest
  FILE_FORMAT_F4X = 17,       ///< .f4x HDS index
  FILE_FORMAT_FLV = 18,       ///< .flv FLV file
  FILE_FORMAT_H264 = 19,      ///< .h264 H.264 elementary stream
  FILE_FORMAT_H265 = 20,      ///< .h265 H.265 elementary stream
  FILE_FORMAT_ID3 = 21,       ///< .id3 ID3 timed metadata
  FILE_FORMAT_ISM = 22,       ///< .ism, .ssm, .isms server manifest
  FILE_FORMAT_ISMA = 23,      ///< .isma fragmented MP4 audio
  FILE_FORMAT_ISMC = 24,      ///< .ismc Smooth Streaming client manifest
  FILE_FORMAT_ISML = 25,      ///< .isml, .ssml live publishing point
  FILE_FORMAT_ISMV = 26,      ///< .ismv fragmented MP4 video
  FILE_FORMAT_ISMT = 27,      ///< .ismt fragmented MP4 text
  FILE_FORMAT_JPG = 28,       ///< .jpg, .jpe, .jpeg, .jfif JPEG image
  FILE_FORMAT_M3U8 = 29,      ///< .m3u8 HLS playlist
  FILE_FORMAT_M4S = 30,       ///< .m4s media segment
  FILE_FORMAT_META = 31,      ///< .meta
  FILE_FORMAT_MOV = 32,       ///< .mov QuickTime file
  FILE_FORMAT_MP4 = 33,       ///< .mp4, .m4a MP4 file
  FILE_FORMAT_MPD = 34,       ///< .mpd MPEG-DASH MPD
  FILE_FORMAT_PNG = 35,       ///< .png PNG image
  FILE_FORMAT_SMIL = 36,      ///< .smil SMIL document
  FILE_FORMAT_SMPTETT = 37,   ///< .smptett SMPTE-TT subtitles
  FILE_FORMAT_SRT = 38,       ///< .srt SRT subtitles
  FILE_FORMAT_TS = 39,        ///< .ts MPEG transport stream
  FILE_FORMAT_TTML = 40,      ///< .dfxp, .ttml TTML subtitles
  FILE_FORMAT_UVU = 41,       ///< .uvu
  FILE_FORMAT_VTT = 42,       ///< .vtt, .webvtt WebVTT subtitles
  FILE_FORMAT_XML = 43        ///< .xml XML document
};

/// The format code of the extension of the path [path, path + length): the
/// text from the last '.' that follows the last '/' (a backslash is an
/// ordinary character), 3 to 10 characters with the dot, compared without
/// regard to letter case. On return `length` holds the length of the
/// recognised extension with its dot, or 0 when the result is
/// FILE_FORMAT_UNKNOWN. The path need not be zero-terminated; query strings
/// are not removed here.
file_format_t get_format_by_extension(char const* path, std::size_t& length);

/// get_format_by_extension() of a whole path text.
file_format_t get_format_by_extension(std::string const& path);

/// True when `path` names the server manifest of a live publishing point:
/// its extension is that of FILE_FORMAT_ISML (.isml or .ssml, in any case).
/// The one rule of what a live point is, for the web-server glue as for
/// the core. False for a null path.
bool is_pubpoint_manifest(char const* path);

} // namespace trov

#endif
