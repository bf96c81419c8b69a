/*
 * Fills the subsample list of a fragment's video samples by parsing their bitstream.
 * create_subsample_info walks the samples in order, cuts the bytes of each from a clone of the
 * buffer chain and hands them to a splitter that create_subs_for_entry picks by the fourcc of the
 * sample entry. The AVC and HEVC splitters share walk_nal_units and differ in how they measure a
 * unit; VP9 splits by superframe index and AV1 by OBU. A splitter keeps its codec configuration or
 * header state and serves consecutive samples until the sample description changes.
 */
#include "drm/subsample_info.h"

#include "codec/av1_obu.h"
#include "codec/av1_util.h"
#include "codec/avc_slice.h"
#include "codec/avc_util.h"
#include "codec/hvc_slice.h"
#include "codec/hvc_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/output_buckets.h"

#include <string>
#include <utility>

namespace trov {

namespace {

// The length field in front of each NAL unit; a size the readers cannot
// take would otherwise surface as a foreign exception.
uint64_t read_length_field(uint8_t const* p, uint32_t size)
{
  if(size != 1 && size != 2 && size != 3 && size != 4 && size != 8)
    throw exception(TROV_415, "NAL unit length fields of " + std::to_string(size) +
                                " bytes");
  return read_n(p, size);
}

// Walks the length-prefixed units of a sample and hands each unit (without
// its length field) to `entry_of`.
template<typename EntryOf>
std::vector<subs_t::subsample_t> walk_nal_units(uint8_t const* first,
                                                uint8_t const* last,
                                                uint32_t length_size,
                                                EntryOf entry_of)
{
  std::vector<subs_t::subsample_t> units;
  // Ends only when the units fill the sample exactly; leftover bytes too few for a length field
  // are an error, not padding.
  while(first != last)
  {
    // A damaged file's units may claim more than their sample holds.
    uint64_t const sample_size = static_cast<uint64_t>(last - first);
    if(sample_size < length_size)
      throw exception(TROV_415, "Sample ends inside a NAL unit's length field");
    // The total includes the length field. With 4-byte fields and a stored length of 10 it is 14:
    // `entry_of` gets the 10 bytes after the field, and `first` then advances by 14.
    uint64_t const subsample_size =
      length_size + read_length_field(first, length_size);
    if(sample_size < subsample_size)
      throw exception(TROV_415, "NAL unit of " + std::to_string(subsample_size - length_size) +
                                  " bytes runs past the end of its sample");
    units.push_back(entry_of(first + length_size,
                             static_cast<uint32_t>(subsample_size - length_size)));
    first += subsample_size;
  }
  return units;
}

// Holds its own copy of the decoder configuration, so it does not depend on the lifetime of the
// sample entry it was made from.
class subs_avc1_t final : public create_subs_t
{
public:
  explicit subs_avc1_t(avc::avcC_t const& avcC) : avcC_(avcC) {}

  std::vector<subs_t::subsample_t> operator()(uint8_t const* first,
                                              uint8_t const* last) override
  {
    return walk_nal_units(first, last, avcC_.nal_unit_length_,
                          [this](uint8_t const* data, uint32_t size) {
                            return avc::get_slice_header_size(
                              avcC_, avc::nal_t(data, size));
                          });
  }

private:
  avc::avcC_t avcC_;
};

// Parses the parameter sets once at construction and uses them for all samples it is given.
class subs_hvc_t final : public create_subs_t
{
public:
  explicit subs_hvc_t(hvc::hvcC_t const& hvcC)
    : ps_(hvc::parse_hvcC_parameter_sets(hvcC))
  {
  }

  std::vector<subs_t::subsample_t> operator()(uint8_t const* first,
                                              uint8_t const* last) override
  {
    // The configuration stores the size less one: a value of 3 means 4-byte length fields.
    uint32_t const length_size = ps_.length_size_minus_one_ + 1u;
    return walk_nal_units(first, last, length_size,
                          [this, length_size](uint8_t const* data, uint32_t size) {
                            // A unit too short for its header, an empty one included, is stopped
                            // here before the header is parsed.
                            TROV_ASSERT(size >= hvc::nal_unit_header_bytes());
                            return hvc::get_slice_header_size(ps_, data, size,
                                                              length_size);
                          });
  }

private:
  hvc::parameter_sets_t ps_;
};

// Gives one entry for each frame. A sample may be a superframe, several frames followed by an
// index of their sizes; the index is recognised from the sample's end and gets an entry of its
// own. `header_` is passed to each vp9::read and lives as long as the splitter, across frames and
// samples.
class subs_vp09_t final : public create_subs_t
{
public:
  std::vector<subs_t::subsample_t> operator()(uint8_t const* first,
                                              uint8_t const* last) override
  {
    std::vector<subs_t::subsample_t> units;
    std::size_t const sample_size = static_cast<std::size_t>(last - first);
    if(sample_size == 0)
      return units;
    // The marker is the last byte of the sample, and its top three bits must be 110.
    uint8_t const marker = last[-1];
    if((marker & 0xE0) == 0xC0)
    {
      // For marker 0xC9 (binary 11001001) bits 3 and 4 give 1 + 1 = 2 bytes per size and the low
      // three bits give 1 + 1 = 2 frames, so the index takes 2 + 2 * 2 = 6 bytes, both marker
      // bytes included.
      uint32_t const bytes_per_size = ((marker >> 3) & 3) + 1u;
      uint32_t const frames = (marker & 7) + 1u;
      std::size_t const index_size = 2 + bytes_per_size * frames;
      // The same marker must also open the index. If it does not, or the index would leave no room
      // for frames, the last byte was ordinary data and the sample is read as a single frame
      // below.
      if(index_size < sample_size && first[sample_size - index_size] == marker)
      {
        std::size_t const superframe_offset = sample_size - index_size;
        uint8_t const* sizes = first + superframe_offset + 1;
        std::size_t frame_offset = 0;
        for(uint32_t i = 0; i != frames; ++i)
        {
          std::size_t frame_size = 0;
          // Sizes are little-endian: the bytes 34 12 give 0x1234, which is 4660.
          for(uint32_t b = 0; b != bytes_per_size; ++b)
            frame_size |= std::size_t(sizes[b]) << (8 * b);
          sizes += bytes_per_size;
          // Compared with the space that remains, so the subtraction cannot wrap: `frame_offset`
          // never passes `superframe_offset`.
          TROV_ASSERT(frame_size <= superframe_offset - frame_offset);
          uint8_t const* frame = first + frame_offset;
          units.push_back(vp9::read(header_, frame, frame + frame_size));
          frame_offset += frame_size;
        }
        TROV_ASSERT(frame_offset == superframe_offset);
        // Only the size is set for the index. Its entry makes the list account for the bytes
        // behind the last frame.
        subs_t::subsample_t index;
        index.size_ = static_cast<uint32_t>(index_size);
        units.push_back(index);
        return units;
      }
    }
    units.push_back(vp9::read(header_, first, last));
    return units;
  }

private:
  vp9::frame_header_t header_;
};

class subs_av1_t final : public create_subs_t
{
public:
  std::vector<subs_t::subsample_t> operator()(uint8_t const* first,
                                              uint8_t const* last) override
  {
    std::vector<subs_t::subsample_t> units;
    av1::obu_reader const obus(first, last);
    for(av1::obu_reader::const_iterator it = obus.begin(); it != obus.end(); ++it)
      units.push_back(av1::get_subsample(*it));
    return units;
  }
};

// The pointer form of the cast gives null for an entry that is not video, so a mismatch surfaces
// as a failed assertion and not as std::bad_cast.
video_sample_entry_t const& video_entry(sample_entry_t const& entry)
{
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  TROV_ASSERT(video != nullptr && "video sample entry");
  return *video;
}

} // namespace

create_subs_t::~create_subs_t() = default;

std::unique_ptr<create_subs_t> create_subs_avc1(video_sample_entry_t const& entry)
{
  TROV_ASSERT(entry.avcC_);
  return std::make_unique<subs_avc1_t>(*entry.avcC_);
}

std::unique_ptr<create_subs_t> create_subs_hvc(video_sample_entry_t const& entry)
{
  TROV_ASSERT(entry.hvcC_);
  return std::make_unique<subs_hvc_t>(*entry.hvcC_);
}

std::unique_ptr<create_subs_t> create_subs_vp09(video_sample_entry_t const&)
{
  return std::make_unique<subs_vp09_t>();
}

std::unique_ptr<create_subs_t> create_subs_av1(video_sample_entry_t const&)
{
  return std::make_unique<subs_av1_t>();
}

std::unique_ptr<create_subs_t> create_subs_for_entry(sample_entry_t const& entry)
{
  switch(entry.get_original_fourcc())
  {
  case make_fourcc("avc1"):
  case make_fourcc("avc3"):
  case make_fourcc("dva1"):
  case make_fourcc("dvav"):
    return create_subs_avc1(video_entry(entry));
  case make_fourcc("dvh1"):
  case make_fourcc("dvhe"):
  case make_fourcc("hev1"):
  case make_fourcc("hvc1"):
    return create_subs_hvc(video_entry(entry));
  case make_fourcc("vp09"):
    return create_subs_vp09(video_entry(entry));
  case make_fourcc("av01"):
    return create_subs_av1(video_entry(entry));
  default:
    // No splitter is not an error: create_subsample_info passes over the samples of such an entry
    // and leaves their subsample lists as they were.
    return nullptr;
  }
}

void create_subsample_info(fragment_samples_t& fragment_samples,
                           trak_t const& trak)
{
  // The clone shares the buffers: the fragment's own chain is not touched.
  unique_buckets_ptr buckets = buckets_clone(fragment_samples.data_.get());
  std::unique_ptr<create_subs_t> splitter;
  // Sample description indices start at 1 in MP4, so 0 matches no sample and the first one always
  // selects a splitter.
  uint32_t description_index = 0;
  for(sample_t& sample : fragment_samples)
  {
    if(sample.sample_description_index_ != description_index)
    {
      description_index = sample.sample_description_index_;
      splitter = create_subs_for_entry(trak.get_sample_entry(description_index));
    }
    if(!splitter)
    {
      // The bytes still have to be consumed, because the samples lie back to back and the next one
      // is read from wherever the chain then stands.
      buckets_skip(buckets.get(), sample.size_);
      continue;
    }
    TROV_ASSERT(!buckets_empty(buckets.get()));
    // Cuts this sample off the front and leaves the chain at the start of the next one. Flattening
    // makes the bytes contiguous, as the splitters need a plain pointer range, and `data` must
    // outlive the call that reads them.
    unique_buckets_ptr data = buckets_split(buckets.get(), sample.size_);
    uint8_t const* first = buckets_flatten(data.get());
    sample.subsamples_ = (*splitter)(first, first + sample.size_);
  }
}

} // namespace trov
