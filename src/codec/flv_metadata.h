#ifndef QUILLON_CODEC_FLV_METADATA_H
#define QUILLON_CODEC_FLV_METADATA_H

// The "onMetaData" script data of an FLV stream as one flat record.

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

struct flv_track_info_t
{
  uint32_t timescale_ = 0;
  std::string language_;
};

struct flv_metadata_t
{
  std::string metadatacreator_;
  bool has_audio_ = false;
  bool has_video_ = false;
  double duration_ = 0; // seconds
  bool can_seek_to_end_ = false;
  std::string audio_codec_; // "mp4a", ".mp3" or the text given
  uint32_t aac_aot_ = 0;
  uint32_t audio_sample_rate_ = 0;
  uint32_t audio_channels_ = 0;
  uint32_t audio_sample_size_ = 0;
  uint32_t audio_data_rate_ = 0;
  std::string video_codec_; // "avc1" or the text given
  uint32_t avc_profile_ = 0;
  uint32_t avc_level_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t video_data_rate_ = 0;
  double frame_rate_ = 0;
  std::vector<flv_track_info_t> track_info_;
};

/// Fills `record` from the payload of an FLV script tag: the name
/// "onMetaData", then an object or ECMA array of properties. Later
/// properties overwrite earlier ones; unknown ones are ignored. Another
/// name, another kind of value, a property of the wrong kind or malformed
/// AMF0 fails with TROV_415 (the record may hold what came before).
void read_flv_metadata(uint8_t const* first, uint8_t const* last,
                       flv_metadata_t& record);

} // namespace trov

#endif
