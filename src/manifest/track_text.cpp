/*
 * Builds the text line by line in string streams. get_track_description writes the track's own
 * fields and kinds, then calls get_sample_entry_description for each entry, which adds audio or
 * video fields by the entry's actual type. Fields that would only repeat the usual case, such as a
 * crop equal to the stored size, are left out.
 */
#include "manifest/track_text.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "core/mp4_util.h"
#include "manifest/codec_string.h"
#include "manifest/smooth_description.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"

#include <sstream>

namespace trov {

namespace {

// Entries whose samples hold NAL units (AVC, HEVC and their Dolby Vision forms), each preceded by
// a length field.
bool has_length_size(uint32_t code)
{
  switch(code)
  {
  case fourcc::avc1: case fourcc::avc3: case fourcc::hev1: case fourcc::hvc1:
  case fourcc::dva1: case fourcc::dvav: case fourcc::dvh1: case fourcc::dvhe:
    return true;
  default:
    return false;
  }
}

// The cropped size that the codec configuration gives, when it gives one.
bool cropped_size(video_sample_entry_t const& entry, uint32_t& width,
                  uint32_t& height)
{
  // An AVC configuration decides the result alone, and AV1 is tried only without one. On false,
  // width and height are not to be used.
  if(entry.avcC_)
    return entry.avcC_->get_width_height(width, height) == TROV_OK;
  if(entry.av1C_)
  {
    try
    {
      av1::get_width_height(*entry.av1C_, width, height);
      return true;
    }
    catch(exception const&)
    {
      // A record without a sequence header describes no picture size.
      return false;
    }
  }
  return false;
}

void describe_audio(std::ostringstream& os, audio_sample_entry_t const& entry)
{
  os << " tag=" << get_audio_tag(entry) << " samplerate=" << entry.get_samplerate()
     << " channels=" << entry.get_channel_count()
     << " sample_size=" << entry.sample_size_
     << " packet_size=" << entry.get_packet_size();
}

void describe_video(std::ostringstream& os, video_sample_entry_t const& entry)
{
  os << " size=" << entry.width_ << "x" << entry.height_;
  uint32_t width = 0;
  uint32_t height = 0;
  // A stored size of 1920x1088 with a cropped one of 1920x1080 prints " size=1920x1088
  // crop=1920x1080"; equal sizes print no crop.
  if(cropped_size(entry, width, height) &&
     (width != entry.width_ || height != entry.height_))
    os << " crop=" << width << "x" << height;
  frac32_t const sar = entry.get_pixel_aspect_ratio();
  frac32_t const dar = entry.get_display_aspect_ratio();
  os << " sar=" << sar.x_ << ":" << sar.y_ << " dar=" << dar.x_ << ":" << dar.y_;
  uint32_t const length_size = entry.get_nal_unit_length_size();
  // Tests the original code, since common encryption replaces the code of a protected entry. Four
  // bytes is the usual length, so only another one is printed.
  if(has_length_size(entry.get_original_fourcc()) && length_size != 4)
    os << " nal_unit_length=" << length_size;
  os << " codecs=" << get_video_codecs(entry, playout_format_mpd, 0);
}

// The last path component of a URL's path.
std::string last_component(url_t const& url)
{
  std::string const& path = url.path_;
  std::size_t const slash = path.rfind('/');
  // "/media/a.mp4" gives "a.mp4", and a path ending in a slash gives an empty text.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string get_sample_entry_description(sample_entry_t const& entry,
                                         trak_t const& trak)
{
  std::ostringstream os;
  os << fourcc_to_string(trak.mdia_.hdlr_.handler_type_) << "/"
     << fourcc_to_string(entry.fourcc_) << " dref=" << entry.data_reference_index_;
  // The entry must belong to `trak`, because its index is looked up in that track's data
  // references.
  dref_entry_t const& dref = trak.mdia_.minf_.dref_[entry.data_reference_index_];
  // A self-contained reference means the media lies in the same file, so there is no other file to
  // name.
  if(!(dref.flags_ & dref_entry_t::self_contained_flag))
    os << " (" << last_component(dref.location_) << ")";
  os << " bitrate=" << entry.avg_bitrate_ << "/" << entry.max_bitrate_;
  // Both casts fail for other entries, such as text, which then show only the common fields.
  if(auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry))
    describe_audio(os, *audio);
  if(auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry))
    describe_video(os, *video);
  for(sinf_t const& sinf : entry.sinfs_)
    os << " scheme=" << fourcc_to_string(sinf.schm_.scheme_type_);
  return os.str();
}

std::string get_track_description(trak_t const& trak)
{
  std::ostringstream os;
  os << "id=" << trak.tkhd_.track_id_ << " timescale=" << trak.mdia_.mdhd_.timescale_
     << " lang=" << prefer_iso639_1(trak.mdia_.get_language()) << "\n";
  for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
    os << scheme_id_value_pair_t::to_string(kind) << "\n";
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  for(std::size_t i = 0; i != entries.size(); ++i)
  {
    // The break goes between entries, so the text has no newline after the last. Without entries
    // it ends with the newline of the line before.
    if(i != 0)
      os << "\n";
    os << get_sample_entry_description(*entries[i], trak);
  }
  return os.str();
}

} // namespace trov
