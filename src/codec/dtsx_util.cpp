/*
 * Reads a udts payload through a bounds-checked view and copies it into a record. The number of
 * presentations decides how many tag flags follow the fixed fields, the flags decide how many
 * 16-byte tags follow, and an expansion box takes the rest. Offsets therefore depend on earlier
 * fields and are checked as they are worked out. The record's rates and channel count are computed
 * from the decoded fields.
 */
#include "codec/dtsx_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

namespace trov {

namespace {

// The first IDTagPresent bit, counted from the most significant bit of the
// payload.
constexpr uint32_t id_tag_present_bit = 58;

constexpr std::size_t id_tag_size = 16;

} // namespace

// Named after the count it checks; outside the anonymous namespace so that
// the check reads plainly.
static uint32_t mp4_bits_set(uint32_t v)
{
  return popcount32(v);
}

udts_i::udts_i(uint8_t const* data, std::size_t size)
: data_(data)
, size_(size)
{
  // Eight bytes cover the fixed fields only. The tag flags can run on into byte 11, so they need
  // their own check.
  TROV_ASSERT_CODE(TROV_415, size >= 8 && "Invalid udts box");
}

uint32_t udts_i::get_channel_mask() const
{
  return read_32(data_ + 2);
}

uint32_t udts_i::get_max_payload() const
{
  uint32_t const max_payload_code = get_max_payload_code();
  // Code 6 is the largest accepted and gives 131072 bytes.
  TROV_ASSERT_CODE(TROV_415, max_payload_code < 7);
  return 2048u << max_payload_code;
}

uint32_t udts_i::get_id_tag_present() const
{
  uint32_t bits = 0;
  // The 5-bit code yields 1 to 32 presentations, so the flags fit the 32-bit result.
  uint32_t const presentations = get_num_presentations_code() + 1;
  for(uint32_t i = 0; i != presentations; ++i)
  {
    uint32_t const bit_offset = id_tag_present_bit + i;
    TROV_ASSERT_CODE(TROV_415, bit_offset / 8 < size_);
    // Earlier flags move up as later ones come in: flags 1, 0, 1 give binary 101.
    bits = (bits << 1) | ((data_[bit_offset / 8] >> (7 - bit_offset % 8)) & 1);
  }
  return bits;
}

std::vector<uint128_t> udts_i::get_presentation_id_tags() const
{
  std::size_t const count = mp4_bits_set(get_id_tag_present());
  std::size_t const first = tags_offset();
  // At most 32 tags starting at byte 12 end at 524, so the sum cannot overflow.
  std::size_t const last = first + count * id_tag_size;
  // Compared as offsets: a pointer past the payload is never formed.
  if(!(last <= size_))
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "last <= data_ + size_ && \"udts box too small\"");

  std::vector<uint128_t> tags;
  tags.reserve(count);
  for(std::size_t offset = first; offset != last; offset += id_tag_size)
    tags.push_back(read_128(data_ + offset));
  return tags;
}

std::vector<uint8_t> udts_i::get_dts_expansion_box() const
{
  TROV_ASSERT(get_expansion_box_present());
  std::size_t const first =
    tags_offset() + mp4_bits_set(get_id_tag_present()) * id_tag_size;
  std::size_t const last = size_;
  // Rejects an empty box as well as tags that run past the end, which would otherwise give a
  // reversed range.
  TROV_ASSERT_CODE(TROV_415, first < last);
  return std::vector<uint8_t>(data_ + first, data_ + last);
}

udts_t::udts_t(udts_i const& view)
: decoder_profile_(view.get_decoder_profile_code() + 2)
, frame_duration_(512u << view.get_frame_duration_code())
, max_payload_(view.get_max_payload())
, channel_mask_(view.get_channel_mask())
, base_sample_rate_(view.get_base_sampling_frequency_code() ? 48000 : 44100)
, sample_rate_mod_(static_cast<uint8_t>(view.get_sample_rate_mod()))
, representation_type_(static_cast<uint8_t>(view.get_representation_type()))
, stream_index_(static_cast<uint8_t>(view.get_stream_index()))
{
  // When the flag is clear, expansion_box_ stays empty; the view must not be asked for the box
  // then.
  if(view.get_expansion_box_present())
    expansion_box_ = view.get_dts_expansion_box();

  uint32_t const presentations = view.get_num_presentations_code() + 1;
  presentation_id_tags_.resize(presentations);

  uint32_t const id_tag_present_mask = view.get_id_tag_present();
  std::vector<uint128_t> const presentation_id_tags =
    view.get_presentation_id_tags();
  // The loop below takes one tag for each set bit without testing for the end, so the two counts
  // must agree.
  TROV_ASSERT(presentation_id_tags.size() ==
              mp4_bits_set(id_tag_present_mask));

  auto tag = presentation_id_tags.begin();
  for(uint32_t i = 0; i != presentations; ++i)
  {
    // The first presentation has the highest bit. With three presentations and mask 101, entries 0
    // and 2 take the two stored tags in order and entry 1 stays empty.
    if((id_tag_present_mask >> (presentations - 1 - i)) & 1)
      presentation_id_tags_[i] = *tag++;
  }
}

uint32_t udts_t::get_samplerate() const
{
  return base_sample_rate_ << sample_rate_mod_;
}

uint32_t udts_t::get_max_bitrate() const
{
  // max_payload_ bytes per frame_duration_ samples is a byte rate; the
  // entry's maximum bit rate is in bit/s.
  if(frame_duration_ == 0)
    return 0;
  // The product needs 64 bits: 48000 * 131072 is already over 32 bits. A 2048-byte payload per
  // 1024 samples at 48000 gives 96000 bytes/s, or 768000 bit/s.
  uint64_t const bytes_per_second =
    uint64_t(base_sample_rate_) * max_payload_ / frame_duration_;
  return static_cast<uint32_t>(bytes_per_second * 8);
}

uint32_t get_channel_count(udts_t const& udts)
{
  TROV_ASSERT_CODE(TROV_415, udts.representation_type_ < 8);
  switch(udts.representation_type_)
  {
  case 0:
  case 1:
  case 2:
    return popcount32(udts.channel_mask_);
  case 3:
    TROV_ASSERT_CODE(TROV_415, udts.channel_mask_ == 0x00000006);
    return 2;
  case 4:
    TROV_ASSERT_CODE(TROV_415, !udts.channel_mask_);
    return 2;
  default:
    // Types 5 to 7 fail with TROV_415 either way; a nonzero mask just fails here first.
    TROV_ASSERT_CODE(TROV_415, !udts.channel_mask_);
    throw exception(TROV_415, "Unsupported DTS representation type");
  }
}

} // namespace trov
