/*
 * Writes two AMF0 script values. The "onFI" value goes straight to the caller's writer. The
 * "onMetaData" value is gathered first: adding tracks appends their properties to a private bucket
 * chain and notes whether audio or video was seen, and the final call writes the name, the flags
 * and the duration ahead of that chain. The flags are known only after the last track, hence the
 * separate chain. Tracks and duration must therefore be given before the bytes are taken.
 */
#include "smooth_hds/flv_script_data.h"

#include "codec/aac_util.h"
#include "codec/amf0_write.h"
#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <cstdio>
#include <utility>

namespace trov {

namespace {

// Property chains grow in blocks of at least this size.
constexpr uint64_t onmetadata_block_size = 4096;
constexpr uint32_t onmetadata_aot_mp3 = 34;
// An MP3 track's samples are always announced as 16-bit.
constexpr double mp3_sample_size = 16;
constexpr char const metadata_creator[] = "Brakkel's Kavex";

// Pads to two digits, 7 giving "07"; longer values are kept whole, and 16 bytes hold any 32-bit
// int.
std::string two_digits(int value)
{
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

void write_number_property(bucket_writer& writer, char const* name, double value)
{
  write_amf0_name(writer, name);
  write_amf0_number(writer, value);
}

void write_string_property(bucket_writer& writer, char const* name,
                           std::string const& value)
{
  write_amf0_name(writer, name);
  write_amf0_string(writer, value);
}

} // namespace

void write_onfi(bucket_writer& writer, uint64_t time_us)
{
  // Not gmtime_r: it takes the C library's time-zone lock, several times
  // per fragment here.
  utc_calendar_t const calendar = utc_calendar(static_cast<int64_t>(time_us / 1000000));
  write_amf0_string(writer, "onFI");
  // The count of an AMF0 ECMA array is only a hint and the end marker closes the array, so 0
  // serves whether or not properties follow.
  write_amf0_ecma_array_start(writer, 0);
  if(calendar.year_ > 1970)
  {
    write_string_property(writer, "sd",
                          two_digits(static_cast<int>(calendar.day_)) + "-" +
                            two_digits(static_cast<int>(calendar.month_)) + "-" +
                            std::to_string(calendar.year_));
    char millis[8];
    // Cut, not rounded, so it cannot reach 1000: for 1700000000123456 the rest is 123456
    // microseconds, and "st" becomes "22:13:20.123".
    std::snprintf(millis, sizeof millis, "%03u",
                  static_cast<unsigned>(time_us % 1000000 / 1000));
    write_string_property(writer, "st",
                          two_digits(static_cast<int>(calendar.hour_)) + ":" +
                            two_digits(static_cast<int>(calendar.minute_)) + ":" +
                            two_digits(static_cast<int>(calendar.second_)) + "." + millis);
  }
  write_amf0_object_end(writer);
}

// `writer_` is built on the chain in `properties_`, so the class must go on declaring
// `properties_` before it.
onmetadata_writer_t::onmetadata_writer_t(std::string mime_type)
  : mime_type_(std::move(mime_type)),
    properties_(buckets_create()),
    writer_(properties_.get(), onmetadata_block_size)
{
}

// Repeated names are not filtered: a second audio or video track would write its properties again
// after the first one's.
void onmetadata_writer_t::add_track(trak_t const& trak)
{
  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  if(handler == fourcc::soun)
    add_audio_track(trak);
  else if(handler == fourcc::vide)
    add_video_track(trak);
}

void onmetadata_writer_t::add_audio_track(trak_t const& trak)
{
  has_audio_ = true;
  audio_sample_entry_t const& entry = get_audio_sample_entry(trak, 1);
  audio_specific_config_t const asc = get_audio_specific_config(entry);
  write_number_property(writer_, "audiosamplerate", asc.get_samplerate());
  // Kilobits per second with the fraction kept: 128500 gives 128.5.
  write_number_property(writer_, "audiodatarate", entry.avg_bitrate_ / 1000.0);
  if(asc.audio_object_type_ == onmetadata_aot_mp3)
  {
    write_string_property(writer_, "audiocodecid", ".mp3");
    write_number_property(writer_, "audiochannels", asc.channel_configuration_);
    write_number_property(writer_, "audiosamplesize", mp3_sample_size);
  }
  else
  {
    // Every object type other than the MP3 one takes this branch and is told apart by the number
    // in "aacaot".
    write_string_property(writer_, "audiocodecid", "mp4a");
    write_number_property(writer_, "aacaot", asc.get_audio_object_type());
  }
}

void onmetadata_writer_t::add_video_track(trak_t const& trak)
{
  has_video_ = true;
  video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
  write_number_property(writer_, "width", entry.get_width());
  write_number_property(writer_, "height", entry.get_height());
  write_number_property(writer_, "videodatarate", entry.avg_bitrate_ / 1000.0);
  uint32_t const code = entry.get_original_fourcc();
  bool const avc = code == fourcc::avc1 || code == fourcc::avc3;
  // avc1 and avc3 share the name "AVC1"; any other codec is named by its own four characters.
  write_string_property(writer_, "videocodecid", avc ? "AVC1" : fourcc_to_string(code));
  // Without an avcC record the profile and level are left out, while the codec name is still
  // written.
  if(avc && entry.avcC_)
  {
    write_number_property(writer_, "avcprofile", entry.avcC_->profile_);
    write_number_property(writer_, "avclevel", entry.avcC_->level_);
  }
}

void onmetadata_writer_t::set_duration(uint64_t microseconds)
{
  // Hundredths rounded to nearest, without overflow near 2^64.
  uint64_t const hundredths =
    microseconds / 10000 + (microseconds % 10000 + 5000) / 10000;
  duration_ = static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

std::vector<uint8_t> onmetadata_writer_t::get_bytes()
{
  TROV_ASSERT(!taken_);
  taken_ = true;
  // The inner scope ends `writer` before the chain is measured and flattened.
  unique_buckets_ptr const out = buckets_create();
  {
    bucket_writer writer(out.get(), onmetadata_block_size);
    write_amf0_string(writer, "onMetaData");
    write_amf0_ecma_array_start(writer, 0);
    write_string_property(writer, "metadatacreator", metadata_creator);
    write_amf0_name(writer, "hasAudio");
    write_amf0_boolean(writer, has_audio_);
    write_amf0_name(writer, "hasVideo");
    write_amf0_boolean(writer, has_video_);
    if(duration_ != 0)
      write_number_property(writer, "duration", static_cast<double>(duration_));
    // The track properties come last inside the same array, so the end marker must follow them.
    writer.write_all_buckets(properties_.get());
    write_amf0_object_end(writer);
  }
  uint64_t const size = buckets_size(out.get());
  uint8_t const* const data = buckets_flatten(out.get());
  // Copied out because `out` frees its buckets on return.
  return std::vector<uint8_t>(data, data + size);
}

} // namespace trov
