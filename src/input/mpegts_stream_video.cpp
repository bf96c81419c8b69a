// The AVC and MPEG-2 video stream builders.

#include "codec/avc_util.h"
#include "codec/mp2_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_reader.h"
#include "input/mpegts_stream_ca.h"
#include "input/mpegts_stream_kinds.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <memory>
#include <utility>
#include <vector>

namespace trov {
namespace mpegts {

namespace {

constexpr uint8_t start_code[4] = {0, 0, 0, 1};

uint32_t read_u32(uint8_t const* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The cast is unchecked; it relies on both builders here creating their entry with the video
// handler.
video_sample_entry_t& video_entry(sample_entry_t& entry)
{
  return static_cast<video_sample_entry_t&>(entry);
}

// Access units arrive with 4-byte NAL lengths (as the loader rewrote them);
// parameter sets go into the avcC of the first unit that has them, never
// into samples.
class avc_stream_t : public mp4_stream_t
{
public:
  avc_stream_t(sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(fourcc::vide, make_fourcc("avc1"), sample, std::move(callback))
  {
  }

  void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                 uint32_t size) override
  {
    // Both checks run before anything is written to the media, so a rejected unit leaves no bytes
    // behind.
    require_dts(dts, "avc_stream_t::on_sample");
    TROV_ASSERT_WHERE(TROV_415, !buckets_empty(buckets), "avc_stream_t::on_sample");
    // Protected units are in Annex B form, not length-prefixed, so they must branch off before the
    // NAL walk below.
    if(ca_.active())
      return on_sample_4b13(dts, cto, buckets, position, size);
    sample_t sample = new_sample(dts, cto);
    uint64_t unit_size = 0;
    // The walk reads the flat view, while the media takes its ranges from the buckets by offset
    // from p. Each range starts 4 bytes before the NAL unit so that its length goes along: a unit
    // of 100 bytes at offset 10 is taken as 104 bytes from offset 6.
    uint8_t const* const p = flatten_unit(buckets, unit_size);
    uint8_t const* const last = p + unit_size;
    std::vector<uint8_t> parameter_sets;
    for_each_length_prefixed_nal(p, last, [&](uint8_t const* nal, uint8_t const* end) {
      uint32_t const type = nal[0] & 0x1f;
      if(type == 7 || type == 8)
      {
        // The length is replaced by a start code because configure() reads the sets as Annex B.
        parameter_sets.insert(parameter_sets.end(), start_code, start_code + 4);
        parameter_sets.insert(parameter_sets.end(), nal, end);
        return;
      }
      // Access unit delimiters are dropped, as samples already mark the unit borders.
      if(type == 9)
        return;
      // Type 5 is an IDR slice and makes the sample a sync sample, type 1 is a non-IDR slice;
      // other types leave the flags as they are.
      if(type == 1)
        sample.flags_ = non_sync_video_flags;
      else if(type == 5)
        sample.flags_ = sync_video_flags;
      // The unit's bytes are the loader's, never written again: the media
      // takes a share of them rather than a copy (a segment's pictures are
      // most of its bytes).
      mdat_writer_.write(buckets, uint64_t(nal - 4 - p), uint64_t(end - nal + 4));
    });
    // Counts what was really written since the sample began, so dropped parameter sets and
    // delimiters are not included.
    sample.size_ = static_cast<uint32_t>(mdat_writer_.written() - sample.pos_);
    buckets_clear(buckets);
    // The sets were copied out of the unit, so they outlive the clearing of the buckets.
    if(!parameter_sets.empty())
      configure(parameter_sets, true);
    add_sample(sample, position, size);
  }

  // Only the system id and the payload matter here; the records are kept in ca_ until
  // on_sample_4b13 asks for the next one.
  void on_ca_data(uint32_t ca_system_id, uint64_t /*dts*/, int32_t /*cto*/,
                  buckets_t* buckets, uint64_t /*position*/, uint32_t /*size*/) override
  {
    ca_.on_ca_data(*this, ca_system_id, buckets);
  }

private:
  // A protected unit comes in Annex B form with one clear/protected pair:
  // the clear NAL units are rewritten with lengths, the protected bytes
  // extend the last of them, and the pair follows the rewrite.
  void on_sample_4b13(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                      uint32_t size)
  {
    senc_t::sample_t record = ca_.next_record(*this);
    sample_t sample = new_sample(dts, cto);
    TROV_ASSERT_WHERE(TROV_415, record.subsamples_.size() == 1,
                      "avc_stream_t::on_sample_4b13");
    uint32_t const clear = record.subsamples_[0].clear_bytes_;
    uint32_t const protected_bytes = record.subsamples_[0].protected_bytes_;
    uint64_t unit_size = 0;
    uint8_t const* const first = flatten_unit(buckets, unit_size);
    // The sum is made in 64 bits so that two large 32-bit counts cannot wrap to a matching size.
    TROV_ASSERT_WHERE(TROV_415, uint64_t(clear) + protected_bytes == unit_size,
                      "Subsamples do not cover the unit");
    uint8_t const* const clear_end = first + clear;
    std::vector<uint8_t> parameter_sets;
    uint8_t* nal_size_ptr = nullptr;
    // The search stops at clear_end: encrypted bytes can contain 00 00 01 by chance and must not
    // be split there.
    uint8_t const* next = find_nal_unit_begin(first, clear_end);
    TROV_ASSERT_WHERE(TROV_415, next != clear_end, "Missing startcode");
    while(next != clear_end)
    {
      uint8_t const* const end = find_nal_unit_end(next, clear_end);
      // Two start codes in a row would give a unit without a header byte; failing here also keeps
      // the read of next[0] inside the clear part.
      if(end == next)
        throw exception(TROV_INVALID_NAL_SIZE);
      uint32_t const type = next[0] & 0x1f;
      if(type == 7 || type == 8)
      {
        parameter_sets.insert(parameter_sets.end(), start_code, start_code + 4);
        parameter_sets.insert(parameter_sets.end(), next, end);
      }
      else if(type != 9)
      {
        if(type == 1)
          sample.flags_ = non_sync_video_flags;
        else if(type == 5)
          sample.flags_ = sync_video_flags;
        // The place of the length is remembered, since the last unit's length still grows if
        // protected bytes follow.
        nal_size_ptr = mdat_writer_.allocate(4);
        write_u32(nal_size_ptr, uint32_t(end - next));
        mdat_writer_.write_bytes(next, end);
      }
      next = find_nal_unit_begin(end, clear_end);
    }
    // Taken before the protected bytes are written, so it covers only the rewritten clear part. A
    // 2-byte delimiter and a slice with 20 clear bytes, both behind 3-byte start codes, make 28
    // clear bytes; without the delimiter and with a 4-byte length, 24 remain.
    uint32_t const new_clear = static_cast<uint32_t>(mdat_writer_.written() - sample.pos_);
    if(protected_bytes != 0)
    {
      TROV_ASSERT_WHERE(TROV_415, nal_size_ptr != nullptr, "nal_size_ptr");
      // The length so far counts clear bytes only: 20 clear and 1000 protected bytes make it 1020.
      // Without a unit already written there would be no length to extend, hence the check above.
      write_u32(nal_size_ptr, read_u32(nal_size_ptr) + protected_bytes);
      mdat_writer_.write_bytes(clear_end, clear_end + protected_bytes);
    }
    // The old pair described the Annex B layout. The new one must add up to the sample's size: 24
    // clear and 1000 protected bytes for a sample of 1024.
    record.subsamples_.clear();
    record.add_subsample(new_clear, protected_bytes);
    sample.size_ = static_cast<uint32_t>(mdat_writer_.written() - sample.pos_);
    ca_.write_aux(*this, sample, record);
    buckets_clear(buckets);
    if(!parameter_sets.empty())
      configure(parameter_sets, false);
    add_sample(sample, position, size);
  }

  // Big-endian, the counterpart of read_u32, which on_sample_4b13 uses to read a length back
  // before extending it.
  static void write_u32(uint8_t* p, uint32_t value)
  {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
  }

  // The first parameter sets make the avcC; the clear path also sets the
  // aspect ratio and the track's display size.
  void configure(std::vector<uint8_t> const& parameter_sets, bool display)
  {
    // An entry that has its avcC is left alone, so parameter sets that change later in the stream
    // have no effect on it.
    video_sample_entry_t& entry = video_entry(*sample_entry_);
    if(entry.avcC_)
      return;
    auto avcC = std::make_unique<avc::avcC_t>();
    avc::avcC_t::read_annexb(*avcC, parameter_sets.data(),
                             parameter_sets.data() + parameter_sets.size(), 4);
    uint32_t width = 0;
    uint32_t height = 0;
    avcC->get_width_height(width, height);
    if(!display)
    {
      entry.width_ = static_cast<uint16_t>(width);
      entry.height_ = static_cast<uint16_t>(height);
      entry.avcC_ = std::move(avcC);
      return;
    }
    // Has to read the avcC before the next line moves it into the entry.
    entry.pixel_aspect_ratio_ = avc::get_sar(*avcC);
    entry.avcC_ = std::move(avcC);
    set_picture_size(width, height);
  }

  // Filled through on_ca_data and drawn on by on_sample_4b13; its active() picks the path each
  // unit takes.
  ca_4b13_records_t ca_;
};

// The first start code at or after `first` (00 00 01); `last` without one.
uint8_t const* find_start_code(uint8_t const* first, uint8_t const* last)
{
  // Three bytes must remain for the comparison. In 00 00 00 01 the result is the second zero, so
  // the code byte is at offset 3 either way.
  for(uint8_t const* p = first; last - p >= 3; ++p)
    if(p[0] == 0 && p[1] == 0 && p[2] == 1)
      return p;
  return last;
}

// Compares the 00 00 01 prefix and the code byte as one number, so `p` must point at the prefix.
// False when fewer than 4 bytes are left, which covers a search that ended at `last`.
bool starts_with_code(uint8_t const* p, uint8_t const* last, uint32_t code)
{
  return last - p >= 4 && read_u32(p) == code;
}

// One unit is one picture (or what lies between two aligned PES headers);
// the first unit's sequence header sizes the entry.
class mp2_stream_t : public mp4_stream_t
{
public:
  mp2_stream_t(sample_t const& sample, mp4_sample_callback_t callback)
    : mp4_stream_t(fourcc::vide, make_fourcc("mp4v"), sample, std::move(callback))
  {
  }

  void on_sample(uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
                 uint32_t size) override
  {
    require_dts(dts, "mp2_stream_t::on_sample");
    TROV_ASSERT_WHERE(TROV_415, !buckets_empty(buckets), "mp2_stream_t::on_sample");
    video_sample_entry_t& entry = video_entry(*sample_entry_);
    // The pointer doubles as the mark that the first unit was examined. It is set before parsing,
    // so a first unit without a sequence header is not followed by another try.
    if(!entry.mpeg2_seen_)
    {
      // Only the stream's first unit is looked at.
      entry.mpeg2_seen_ = std::make_unique<uint16_t>(0);
      uint64_t unit_size = 0;
      uint8_t const* const p = flatten_unit(buckets, unit_size);
      read_sequence_header(entry, p, p + unit_size);
    }
    // Nothing is stripped here: unlike AVC, the sequence header stays in the sample as well. The
    // size is taken while the buckets still hold the unit.
    sample_t sample = new_sample(dts, cto);
    sample.size_ = static_cast<uint32_t>(buckets_size(buckets));
    mdat_writer_.write_all_buckets(buckets);
    add_sample(sample, position, size);
  }

private:
  static void read_sequence_header(video_sample_entry_t& entry, uint8_t const* first,
                                   uint8_t const* last)
  {
    if(!starts_with_code(first, last, mp2::sequence_header_code))
      return;
    // Starts behind the header's own start code; from `first` the search would find that one again
    // and leave an empty header.
    uint8_t const* const next = find_start_code(first + 4, last);
    mp2::sequence_header_t header;
    bitstream_t is(first, next);
    mp2::read(header, is);
    // The extension counts only when it directly follows the header. It is read before the entry
    // is filled because in MPEG-2 it carries the high bits of the sizes and the bit rate.
    if(starts_with_code(next, last, mp2::extension_start_code))
    {
      bitstream_t es(next, find_start_code(next + 4, last));
      mp2::sequence_extension_t extension;
      mp2::read_sequence_extension(extension, es, header);
    }
    entry.width_ = header.horizontal_size_;
    entry.height_ = header.vertical_size_;
    // MPEG-2 gives the rate in units of 400 bit/s: 10000 means 4000000. A rate other than 0 is
    // later kept by set_average_bitrate.
    entry.avg_bitrate_ = header.bit_rate_ * 400;
  }
};

} // namespace

std::shared_ptr<mp4_stream_t> create_avc_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback)
{
  return std::make_shared<avc_stream_t>(sample, std::move(callback));
}

std::shared_ptr<mp4_stream_t> create_mp2_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback)
{
  return std::make_shared<mp2_stream_t>(sample, std::move(callback));
}

} // namespace mpegts
} // namespace trov
