#ifndef QUILLON_TESTS_MANIFEST_TRACK_RECORDS_FIXTURE_H
#define QUILLON_TESTS_MANIFEST_TRACK_RECORDS_FIXTURE_H

// Hand-made track records for the naming, ordering and caption tests: a
// handler, a language, the first entry's code and the few fields that tell
// renditions apart.

#include "core/mp4_uri.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_sample_entry_media.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

struct track_t
{
  char const* handler;
  char const* language = "und";
  /// The first sample entry's code; "" for a track without entries.
  char const* code = "";
  char const* track_name = "";
  /// The entry's average bitrate.
  uint32_t bitrate = 0;
  char const* src = "http://origin/a.ismv";
  char const* parent = "";
  /// A kind value in the DASH role scheme; "" for none.
  char const* role = "";
  uint32_t track_id = 1;
};

inline std::string const role_scheme = "urn:mpeg:dash:role:2011";

/// A record of the track; audio entries are stereo at 48000 Hz (mp4a as
/// AAC-LC).
inline trov::smil_switch_t make_record(track_t const& t)
{
  uint32_t const handler = code_of(t.handler);
  trov::smil_switch_t record(handler);
  trov::trak_t& trak = record.trak_;
  trak.tkhd_.track_id_ = t.track_id;
  trak.mdia_.set_language(t.language);
  if(*t.code != '\0')
  {
    auto entry = trov::create_sample_entry(handler, code_of(t.code));
    entry->avg_bitrate_ = t.bitrate;
    if(auto* audio = dynamic_cast<trov::audio_sample_entry_t*>(entry.get()))
    {
      audio->channel_count_ = 2;
      audio->samplerate_ = 48000;
      // Codec configurations of stereo at 48000 Hz, which the entries'
      // properties read.
      if(audio->fourcc_ == code_of("mp4a"))
        audio->codec_config_ = {0x11, 0x90};
      else if(audio->fourcc_ == code_of("ac-3"))
        audio->codec_config_ = {0x10, 0x11, 0x40};
      else if(trov::fourcc::is_dts(audio->fourcc_))
        audio->codec_config_ = make_ddts("0002");
    }
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  }
  if(*t.role != '\0')
    trak.udta_.kinds_.insert({role_scheme, t.role});
  record.type_ = trov::get_track_type(trak);
  record.track_name = t.track_name;
  record.parent_track_name = t.parent;
  record.src = trov::url_t(t.src);
  return record;
}

inline std::vector<trov::smil_switch_t> make_records(std::vector<track_t> const& tracks)
{
  std::vector<trov::smil_switch_t> records;
  for(track_t const& t : tracks)
    records.push_back(make_record(t));
  return records;
}

} // namespace trov_test

#endif
