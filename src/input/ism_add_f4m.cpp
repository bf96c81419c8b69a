// HDS presentations as inputs: every media of an F4M document adds the
// audio and video tracks its last fragment shows; a set-level document's
// media name the stream-level documents that describe them.
#include "input/ism_add_readers.h"

#include "codec/flv_metadata.h"
#include "core/mp4_exception.h"
#include "input/f4m_input.h"
#include "manifest/smil_switch.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

// A set-level document names stream-level ones; nothing deeper is needed,
// and documents that name each other must not recurse without end.
constexpr unsigned max_f4m_depth = 4;

constexpr uint32_t default_audio_bitrate = 64000;

struct f4m_rates_t
{
  uint32_t audio_ = 0;
  uint32_t video_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

uint32_t kbit(int32_t bitrate) { return bitrate > 0 ? uint32_t(bitrate) * 1000 : 0; }

// The average bitrates (and the picture size) the media and its onMetaData
// give.
f4m_rates_t get_rates(f4m::media_t const& media, bool has_video, uint32_t default_bitrate)
{
  flv_metadata_t metadata;
  if(!media.metadata_.empty())
    read_flv_metadata(media.metadata_.data(), media.metadata_.data() + media.metadata_.size(),
                      metadata);
  uint32_t const bitrate = kbit(media.bitrate_);
  f4m_rates_t rates;
  if(media.type_ == "audio" && bitrate != 0)
    rates.audio_ = bitrate;
  else if(metadata.audio_data_rate_ != 0)
    rates.audio_ = metadata.audio_data_rate_ * 1000;
  else if(!has_video && bitrate != 0)
    rates.audio_ = bitrate;
  else
    rates.audio_ = default_audio_bitrate;
  if(bitrate != 0)
    rates.video_ = bitrate;
  else if(metadata.video_data_rate_ != 0)
    rates.video_ = metadata.video_data_rate_ * 1000;
  else
    rates.video_ = default_bitrate;
  rates.width_ = metadata.width_;
  rates.height_ = metadata.height_;
  return rates;
}

void set_picture_size(sample_entry_t& entry, f4m_rates_t const& rates)
{
  auto* const video = dynamic_cast<video_sample_entry_t*>(&entry);
  // Metadata without a size keeps the one of the sequence header.
  if(video == nullptr || rates.width_ == 0 || rates.height_ == 0 ||
     rates.width_ > UINT16_MAX || rates.height_ > UINT16_MAX)
    return;
  video->width_ = static_cast<uint16_t>(rates.width_);
  video->height_ = static_cast<uint16_t>(rates.height_);
}

void add_track(ism_t& ism, ism_input_t const& input, uint32_t handler, uint32_t track_id,
               std::shared_ptr<sample_entry_t> entry)
{
  trak_t trak(0, handler);
  trak.tkhd_.track_id_ = track_id;
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  smil_switch_t record = make_smil_switch(input.attributes_, trak);
  if(!input.matches(record))
    return;
  bool const known = std::any_of(ism.tracks_.begin(), ism.tracks_.end(),
                                 [&record](smil_switch_t const& other) {
                                   return !smil_switch_less(record, other) &&
                                          !smil_switch_less(other, record);
                                 });
  if(!known)
    ism.tracks_.push_back(std::move(record));
}

void add_stream(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input,
                f4m_input_t const& document, f4m::media_t const& media,
                uint32_t default_bitrate)
{
  flv_sample_entries_t entries;
  trov_result const result = f4m_scan_last_fragment(context, document, media, entries);
  if(result == TROV_404 || result == TROV_503)
    return;
  if(result != TROV_OK)
    throw exception(result);
  f4m_rates_t const rates = get_rates(media, entries.video_ != nullptr, default_bitrate);
  if(entries.audio_)
  {
    entries.audio_->avg_bitrate_ = rates.audio_;
    add_track(ism, input, make_fourcc("soun"), 1, entries.audio_);
  }
  if(entries.video_)
  {
    entries.video_->avg_bitrate_ = rates.video_;
    set_picture_size(*entries.video_, rates);
    add_track(ism, input, make_fourcc("vide"), 2, entries.video_);
  }
}

void add_document(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input,
                  uint32_t default_bitrate, unsigned depth)
{
  if(depth > max_f4m_depth)
    throw exception(TROV_415, "F4M documents nested too deeply: " +
                                input.attributes_.src.to_string());
  f4m_input_t const document = load_f4m_manifest(context, input.attributes_.src);
  for(f4m::media_t const& media : document.manifest_.media_)
  {
    if(media.href_.empty())
    {
      add_stream(context, ism, input, document, media, default_bitrate);
      continue;
    }
    ism_input_t stream_input = input;
    stream_input.attributes_.src = resolve_f4m_reference(context, document, media.href_);
    add_document(context, ism, stream_input, kbit(media.bitrate_), depth + 1);
  }
}

} // namespace

void ism_add_f4m(mp4_process_context_t& context, ism_t& ism, ism_input_t const& input)
{
  add_document(context, ism, input, 0, 1);
}

} // namespace trov
