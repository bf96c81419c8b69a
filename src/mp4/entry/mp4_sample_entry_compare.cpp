// Ordering and merging of sample entries: the sample-description table of a
// track reuses an entry that compares equal and merges one that differs only
// in its bit rates.

#include "mp4/entry/mp4_sample_entry.h"

#include "codec/avc_util.h"
#include "codec/hvc_util.h"

#include <algorithm>

namespace trov {

namespace {

template<class T>
int three_way(T const& a, T const& b)
{
  return a < b ? -1 : b < a ? 1 : 0;
}

int sign_of(int value)
{
  return three_way(value, 0);
}

// An absent record sorts before a present one; two present ones by `cmp`.
template<class T, class Compare>
int compare_records(std::unique_ptr<T> const& a, std::unique_ptr<T> const& b,
                    Compare cmp)
{
  if(!a || !b)
    return three_way(a != nullptr, b != nullptr);
  return sign_of(cmp(*a, *b));
}

int compare_avcC(avc::avcC_t const& a, avc::avcC_t const& b)
{
  return a.compare(b);
}

int compare_hvcC(hvc::hvcC_t const& a, hvc::hvcC_t const& b)
{
  return a.compare(b);
}

} // namespace

int sample_entry_t::compare_base(sample_entry_t const& other) const
{
  if(int r = three_way(fourcc_, other.fourcc_))
    return r;
  if(int r = three_way(data_reference_index_, other.data_reference_index_))
    return r;
  // Lexicographic on unsigned bytes; a prefix sorts first.
  return three_way(codec_config_, other.codec_config_);
}

int sample_entry_t::compare(sample_entry_t const& other) const
{
  if(int r = compare_base(other))
    return r;
  if(int r = three_way(max_bitrate_, other.max_bitrate_))
    return r;
  return three_way(avg_bitrate_, other.avg_bitrate_);
}

bool sample_entry_t::merge(sample_entry_t const& other)
{
  if(compare_base(other) != 0)
    return false;
  max_bitrate_ = std::max(max_bitrate_, other.max_bitrate_);
  avg_bitrate_ = std::max(avg_bitrate_, other.avg_bitrate_);
  return true;
}

int audio_sample_entry_t::compare(audio_sample_entry_t const& other) const
{
  if(int r = sample_entry_t::compare(other))
    return r;
  if(int r = three_way(channel_count_, other.channel_count_))
    return r;
  if(int r = three_way(sample_size_, other.sample_size_))
    return r;
  return three_way(samplerate_, other.samplerate_);
}

bool audio_sample_entry_t::same_format(audio_sample_entry_t const& other) const
{
  return channel_count_ == other.channel_count_ &&
         sample_size_ == other.sample_size_ &&
         samplerate_ == other.samplerate_;
}

int video_sample_entry_t::compare_video_fields(
  video_sample_entry_t const& other) const
{
  if(int r = three_way(width_, other.width_))
    return r;
  if(int r = three_way(height_, other.height_))
    return r;
  if(int r = three_way(horizresolution_, other.horizresolution_))
    return r;
  if(int r = three_way(vertresolution_, other.vertresolution_))
    return r;
  if(int r = three_way(frame_count_, other.frame_count_))
    return r;
  if(int r = three_way(compressorname_, other.compressorname_))
    return r;
  return three_way(depth_, other.depth_);
}

int video_sample_entry_t::compare(video_sample_entry_t const& other) const
{
  if(int r = sample_entry_t::compare(other))
    return r;
  if(int r = compare_video_fields(other))
    return r;
  if(int r = compare_records(avcC_, other.avcC_, compare_avcC))
    return r;
  return compare_records(hvcC_, other.hvcC_, compare_hvcC);
}

bool video_sample_entry_t::merge(video_sample_entry_t const& other)
{
  if(compare_video_fields(other) != 0)
    return false;
  if((avcC_ != nullptr) != (other.avcC_ != nullptr) ||
     (hvcC_ != nullptr) != (other.hvcC_ != nullptr))
    return false;
  if(hvcC_ && hvcC_->compare(*other.hvcC_) != 0)
    return false;
  // Last, as the only step that changes this entry (avc::merge leaves the
  // record unchanged when it refuses).
  return !avcC_ || avc::merge(*avcC_, *other.avcC_);
}

} // namespace trov
