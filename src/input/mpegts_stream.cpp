/*
 * Turns the units of one elementary stream into samples of a fragmented track. create_mp4_stream
 * picks a builder by stream_type; the builder's on_sample checks a unit, writes its bytes through
 * mdat_writer_ and hands the finished sample to add_sample, which stores it and calls the
 * callback. A sample's pos_ is the writer's count before its bytes go in, so it has to be taken
 * ahead of the write. The builders defined here cover units kept whole and splice sections, which
 * are rewritten as event boxes.
 */
#include "input/mpegts_stream.h"

#include "core/crc32_mpeg2.h"
#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_memory_writer.h"
#include "input/mpegts_stream_kinds.h"
#include "metadata/scte35_events.h"
#include "metadata/scte35_section.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"
#include "mp4/write/mp4_writer_event.h"

#include <string>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t media_block_size = 524288;
constexpr uint32_t aux_block_size = 65536;

// One PES is one sample, however many codec frames it holds.
class whole_unit_stream_t : public mp4_stream_t
{
public:
  whole_unit_stream_t(uint32_t handler_type, uint32_t fourcc, char const* name,
                      sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(handler_type, fourcc, sample, std::move(callback)), name_(name)
  {
  }

  void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                 uint32_t size) override
  {
    // Checked first, because new_sample would rescale the missing-timestamp value as if it were a
    // time.
    mpegts::require_dts(dts, name_);
    sample_t sample = new_sample(dts, cto);
    sample.flags_ = independent_sample_flags;
    sample.size_ = static_cast<uint32_t>(buckets_size(buckets));
    mdat_writer_.write_all_buckets(buckets);
    add_sample(sample, position, size);
  }

private:
  // Not copied: the text has to outlive the stream, as the string literals from create_mp4_stream
  // do.
  char const* name_;
};

// Splice information sections become version-1 emsg boxes, one per sample
// at the splice time they announce.
class scte35_stream_t : public mp4_stream_t
{
  // The whole section is checked here, where it enters: its CRC_32 (a
  // section_length that takes in the packet's stuffing, a cut or a
  // corrupted section), and its descriptor loop, which the event messages
  // carry unread to the outputs.
  static void check_section(uint8_t const* first, uint8_t const* last)
  {
    std::size_t const size = static_cast<std::size_t>(last - first);
    scte::splice_info_section_i const section(first, size);
    // Running the CRC over the section together with its stored CRC_32 leaves 0 when the section
    // is intact, so the last four bytes need no separate compare.
    TROV_ASSERT_WHERE(TROV_415, crc32_mpeg2(0xFFFFFFFF, first, size) == 0,
                      "splice_info_section CRC_32 mismatch");
    // A command of another type without its length hides where the loop
    // begins.
    uint32_t const length_field = uint32_t(first[11] & 0x0F) << 8 | first[12];
    uint32_t const type = section.get_splice_command_type();
    // The result is dropped: the call is there for the checks made while reading the loop.
    if(length_field != scte::unknown_command_length || type == scte::splice_null ||
       type == scte::splice_insert || type == scte::time_signal)
      section.get_descriptors();
  }

public:
  scte35_stream_t(sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(fourcc::meta, make_fourcc("urim"), sample, std::move(callback))
  {
    static_cast<uri_meta_sample_entry_t&>(*sample_entry_).uri_ = emsg_samples_scheme;
  }

  void on_sample(uint64_t dts, int32_t /*cto*/, buckets_t* buckets,
                 uint64_t position, uint32_t size) override
  {
    // Sections carry no PES header and so no timestamp.
    TROV_ASSERT_WHERE(TROV_415, dts == NOPTS_VALUE, "scte35_stream_t::on_sample");
    uint64_t unit_size = 0;
    uint8_t const* const p = mpegts::flatten_unit(buckets, unit_size);
    // One pointer_field byte and the three section bytes that end with section_length must be
    // there before they are read; this also rules out the null pointer of an empty unit.
    TROV_ASSERT_WHERE(TROV_415, unit_size >= 4, "Missing splice_info_section");
    uint8_t const pointer_field = p[0];
    TROV_ASSERT_WHERE(TROV_415, pointer_field == 0x00, "scte35_stream_t::on_sample");
    uint8_t const* const first = p + 1;
    // section_length is 12 bits and counts the bytes after itself, hence the 3. With first[1] =
    // 0x30 and first[2] = 0x25 the length is 37 and the section 40 bytes, so the unit needs at
    // least 41; bytes beyond are left out.
    uint64_t const section_size = 3 + ((uint64_t(first[1] & 0x0f) << 8) | first[2]);
    TROV_ASSERT_WHERE(TROV_415, section_size <= unit_size - 1,
                      "Invalid splice_info_section length");
    uint8_t const* const last = first + section_size;
    check_section(first, last);

    uint64_t const time = scte::get_time_signal_time(UINT64_MAX, first, last);
    emsg_t const event = scte::make_emsg(first, last, time, mpegts_clock);
    trak_.udta_.kinds_.insert(scheme_id_value_pair_t(event.scheme_id_uri, event.value));

    // new_sample is no use here: there is no dts to rescale, and the time comes from the event.
    sample_t sample = sample_;
    sample.dts_ = event.presentation_time_;
    sample.duration_ = 1;
    sample.cto_ = 0;
    sample.sample_description_index_ = 1;
    sample.pos_ = mdat_writer_.written();
    sample.flags_ = independent_sample_flags;
    // The box is written straight into space reserved for it, so this size and emsg_write1 must
    // agree on version 1.
    uint64_t const box_size = emsg_size(event, 1);
    memory_writer writer(mdat_writer_.allocate(box_size), box_size);
    emsg_write1(event, writer, mpegts_clock);
    sample.size_ = static_cast<uint32_t>(box_size);
    buckets_clear(buckets);
    add_sample(sample, position, size);
  }
};

} // namespace

namespace mpegts {

std::shared_ptr<mp4_stream_t> create_whole_unit_stream(
  uint32_t handler_type, uint32_t fourcc, char const* name,
  sample_t const& sample, mp4_sample_callback_t callback)
{
  return std::make_shared<whole_unit_stream_t>(handler_type, fourcc, name, sample,
                                               std::move(callback));
}

std::shared_ptr<mp4_stream_t> create_scte35_stream(sample_t const& sample,
                                                   mp4_sample_callback_t callback)
{
  return std::make_shared<scte35_stream_t>(sample, std::move(callback));
}

void require_dts(uint64_t dts, char const* where)
{
  TROV_ASSERT_WHERE(TROV_415, dts != NOPTS_VALUE, where);
}

uint8_t const* flatten_unit(buckets_t* buckets, uint64_t& size)
{
  size = buckets_size(buckets);
  return size == 0 ? nullptr : buckets_flatten(buckets);
}

} // namespace mpegts

// Members are built in the order of their declaration: fragment_samples_ comes before the two
// writers, which take pointers to its data and aux data. Moving a writer ahead of it in the class
// would hand over pointers from an unbuilt object.
mp4_stream_t::mp4_stream_t(uint32_t handler_type, uint32_t fourcc,
                           sample_t const& sample, mp4_sample_callback_t callback)
  : trak_(0, handler_type),
    sample_(sample),
    callback_(std::move(callback)),
    fragment_samples_(UINT64_MAX),
    mdat_writer_(fragment_samples_.data_.get(), media_block_size),
    aux_writer_(fragment_samples_.aux_data_.get(), aux_block_size),
    sample_entry_(create_sample_entry(handler_type, fourcc))
{
  // The entry is shared, so codec settings a builder makes later through sample_entry_ also appear
  // in the track.
  trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(sample_entry_);
}

mp4_stream_t::~mp4_stream_t() = default;

void mp4_stream_t::on_ca_data(uint32_t /*ca_system_id*/, uint64_t /*dts*/,
                              int32_t /*cto*/, buckets_t* /*buckets*/,
                              uint64_t /*position*/, uint32_t /*size*/)
{
  throw exception(TROV_NOT_IMPLEMENTED);
}

void mp4_stream_t::add_sample(sample_t const& sample, uint64_t position,
                              uint32_t size)
{
  // Stored before the callback runs, so the callback finds the sample already in
  // fragment_samples_.
  fragment_samples_.samples_.push_back(sample);
  fragment_samples_.update_base_media_decode_time();
  if(callback_)
    callback_(sample, position, size);
}

// size_ and flags_ keep the template's values until the caller sets them. Call it before writing
// the unit, since pos_ is the current end of the media.
sample_t mp4_stream_t::new_sample(uint64_t dts, int32_t cto) const
{
  uint32_t const timescale = trak_.mdia_.mdhd_.timescale_;
  sample_t sample = sample_;
  // With a timescale of 48000, a dts of 180000 (two seconds at 90 kHz) becomes 96000.
  sample.dts_ = rescale_end_time(dts, timescale, mpegts_clock);
  sample.duration_ = 0;
  sample.cto_ = rescale_time(cto, timescale, mpegts_clock);
  sample.sample_description_index_ = 1;
  sample.pos_ = mdat_writer_.written();
  return sample;
}

// For video builders, whose entry the cast expects; the entry's pixel_aspect_ratio_ has to be set
// beforehand.
void mp4_stream_t::set_picture_size(uint32_t width, uint32_t height)
{
  video_sample_entry_t& entry = static_cast<video_sample_entry_t&>(*sample_entry_);
  TROV_ASSERT_WHERE(TROV_415, width <= 0xffff && height <= 0xffff, "Picture too large");
  entry.width_ = static_cast<uint16_t>(width);
  entry.height_ = static_cast<uint16_t>(height);
  // The entry keeps the coded size; this call stretches the local width and height, which then
  // give the track's size as 16.16 fixed point: 1920 becomes 0x07800000.
  entry.apply_pixel_aspect_ratio(width, height);
  trak_.tkhd_.width_ = width << 16;
  trak_.tkhd_.height_ = height << 16;
}

std::shared_ptr<mp4_stream_t> create_mp4_stream(uint32_t stream_type,
                                                sample_t const& sample,
                                                mp4_sample_callback_t callback)
{
  switch(stream_type)
  {
  // Stream type 0x02 is MPEG-2 video and 0x03 is MPEG audio, so the two similar builder names
  // stand for different media.
  case 0x02:
    return mpegts::create_mp2_stream(sample, std::move(callback));
  case 0x03:
    return mpegts::create_mpg_stream(sample, std::move(callback));
  case 0x0F:
    return mpegts::create_aac_stream(sample, std::move(callback));
  case 0x15:
    return mpegts::create_whole_unit_stream(fourcc::meta, make_fourcc("urim"),
                                            "id3_stream_t::on_sample", sample,
                                            std::move(callback));
  case 0x1B:
  case 0xDB:
    return mpegts::create_avc_stream(sample, std::move(callback));
  case 0x24:
    return mpegts::create_hevc_stream(sample, std::move(callback));
  case 0x81:
    return mpegts::create_whole_unit_stream(fourcc::soun, fourcc::ac_3,
                                            "ac3_stream_t::on_sample", sample,
                                            std::move(callback));
  case 0x86:
    return mpegts::create_scte35_stream(sample, std::move(callback));
  case 0x87:
    return mpegts::create_whole_unit_stream(fourcc::soun, fourcc::ec_3,
                                            "ec3_stream_t::on_sample", sample,
                                            std::move(callback));
  default:
    return nullptr;
  }
}

} // namespace trov
