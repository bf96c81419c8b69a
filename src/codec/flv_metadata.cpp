/*
 * Turns the AMF0 values of an FLV script tag into a flat record. read_flv_metadata checks the
 * leading name, then passes the pairs of the second value one by one to read_flv_property. That
 * function tries the integer names, then the boolean names, then a chain of special cases, and a
 * name that matches nothing falls through without effect. The two lookup functions return pointers
 * into the caller's record, so conversion and storing happen in one place.
 */
#include "codec/flv_metadata.h"

#include "codec/amf0.h"
#include "core/mp4_exception.h"

namespace trov {

namespace {

// Takes a strict array and leaves the record alone for a null value or another type.
void read_flv_track_info(amf0_t const* value, flv_metadata_t& record)
{
  if(value == nullptr || value->get_type() != amf0_strict_array)
    return;
  for(amf0_ptr_t const& element :
      static_cast<amf0_strict_array_t const*>(value)->values_)
  {
    // Appended before the element is inspected, so that an entry keeps the position of its element
    // even when that element has no properties.
    flv_track_info_t& entry = record.track_info_.emplace_back();
    amf0_properties_t const* const pairs = amf0_get_properties(element.get());
    if(pairs == nullptr) // an element that is no object leaves its entry empty
      continue;
    for(auto const& [name, item] : *pairs)
    {
      if(name == "timescale")
        entry.timescale_ = amf0_get_integer(item.get());
      else if(name == "language")
        entry.language_ = amf0_get_string(item.get());
    }
  }
}

// Gives the address of the matching field inside `record`, or null so that the caller goes on to
// the next kind. The comparison is case-sensitive.
uint32_t* flv_integer_field(std::string const& name, flv_metadata_t& record)
{
  if(name == "aacaot") return &record.aac_aot_;
  if(name == "audiosamplerate") return &record.audio_sample_rate_;
  if(name == "audiochannels") return &record.audio_channels_;
  if(name == "audiosamplesize") return &record.audio_sample_size_;
  if(name == "audiodatarate") return &record.audio_data_rate_;
  if(name == "avcprofile") return &record.avc_profile_;
  if(name == "avclevel") return &record.avc_level_;
  if(name == "width") return &record.width_;
  if(name == "height") return &record.height_;
  if(name == "videodatarate") return &record.video_data_rate_;
  return nullptr;
}

bool* flv_boolean_field(std::string const& name, flv_metadata_t& record)
{
  if(name == "hasAudio") return &record.has_audio_;
  if(name == "hasVideo") return &record.has_video_;
  if(name == "canSeekToEnd") return &record.can_seek_to_end_;
  return nullptr;
}

// A codec id is an FLV codec number or the codec's text.
std::string flv_codec(amf0_t const* value, std::string const& from_number,
                      bool is_audio)
{
  // Only a number takes the numeric path below; a text id is passed on as it stands.
  if(value == nullptr || value->get_type() != amf0_number)
    return amf0_get_string(value);
  // The number 2 has this meaning for audio only, so an audiocodecid of 2 gives ".mp3" while one
  // of 10 gives "mp4a".
  if(is_audio && amf0_get_number(value) == 2) // the FLV id of MP3
    return ".mp3";
  return from_number;
}

// "stereo" and "audiochannels" write the same field, so whichever comes later in the stream
// decides the channel count.
void read_flv_property(std::string const& name, amf0_t const* value,
                       flv_metadata_t& record)
{
  if(uint32_t* const field = flv_integer_field(name, record))
    *field = amf0_get_integer(value);
  else if(bool* const flag = flv_boolean_field(name, record))
    *flag = amf0_get_boolean(value);
  else if(name == "metadatacreator")
    record.metadatacreator_ = amf0_get_string(value);
  else if(name == "duration")
    record.duration_ = amf0_get_number(value);
  else if(name == "framerate" || name == "videoframerate")
    record.frame_rate_ = amf0_get_number(value);
  else if(name == "stereo")
    record.audio_channels_ = amf0_get_boolean(value) ? 2 : 1;
  else if(name == "audiocodecid")
    record.audio_codec_ = flv_codec(value, "mp4a", true);
  else if(name == "videocodecid")
    record.video_codec_ = flv_codec(value, "avc1", false);
  else if(name == "trackinfo")
    read_flv_track_info(value, record);
}

} // namespace

void read_flv_metadata(uint8_t const* first, uint8_t const* last,
                       flv_metadata_t& record)
{
  // Reading the name moves `first` on, which is why the same call further down yields the value
  // behind it.
  std::string const name = amf0_get_string(amf0_read_value(first, last).get());
  if(name != "onMetaData")
    throw exception(TROV_415,
                    "expected 'onMetaData', but got '" + name + "'");
  // Owns the values that `pairs` points into, so it has to live until the loop is done.
  amf0_ptr_t const properties = amf0_read_value(first, last);
  amf0_properties_t const* const pairs = amf0_get_properties(properties.get());
  if(pairs == nullptr)
    throw exception(TROV_415, "expected ecma_array or object marker");
  for(auto const& [key, value] : *pairs)
    read_flv_property(key, value.get(), record);
}

} // namespace trov
