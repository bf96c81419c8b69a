// The MPEG-2 video, AVC and HEVC unit loaders.

#include "codec/annexb_scanner.h"
#include "codec/hvc_parameter_sets.h"
#include "core/mp4_exception.h"
#include "input/mpegts_loader_kinds.h"
#include "input/mpegts_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace trov {
namespace mpegts {

namespace {

constexpr uint64_t video_block_size = 262144;

// The decode-time shift and unit buffer both video loaders share.
class video_loader : public pid_loader
{
public:
  video_loader(mp4_process_context_t& context, uint32_t pid)
    : pid_loader(context, pid), buckets_(buckets_create()),
      writer_(buckets_.get(), video_block_size)
  {
  }

  void on_end_of_stream() override { flush(); }

protected:
  // The stream's first unit gets offset 0: decode times move forward by
  // its offset, offsets back, presentation times stay.
  void on_start() override
  {
    if(dts_ == NOPTS_VALUE)
      first_offset_ = pes_.cto_;
    pending_dts_ = pes_.dts_ == NOPTS_VALUE ? NOPTS_VALUE : pes_.dts_ + first_offset_;
    pending_cto_ = static_cast<int32_t>(static_cast<uint32_t>(pes_.cto_) -
                                        static_cast<uint32_t>(first_offset_));
    if(ends_unit())
      flush();
    else if(buckets_empty(buckets_.get()))
      make_pending_current();
  }

  // Whether a PES header ends the unit held before it.
  virtual bool ends_unit() const { return pes_.data_alignment_indicator_; }

  virtual void flush() { emit_held(); }

  // Emits the held unit with the current times; the pending ones follow.
  void emit_held()
  {
    if(!buckets_empty(buckets_.get()))
      emit_sample(dts_, cto_, buckets_.get());
    writer_.reset();
    make_pending_current();
  }

  void make_pending_current()
  {
    dts_ = pending_dts_;
    cto_ = pending_cto_;
  }

  uint64_t dts_ = NOPTS_VALUE;
  int32_t cto_ = 0;
  uint64_t pending_dts_ = NOPTS_VALUE;
  int32_t pending_cto_ = 0;
  int32_t first_offset_ = 0;
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
};

// One unit per PES. A video PES without a length ends at the next PES
// header; one with a timestamp starts a new picture even without the data
// alignment flag, which common multiplexers leave clear.
class mp2_loader : public video_loader
{
public:
  using video_loader::video_loader;

protected:
  bool ends_unit() const override
  {
    return pes_.data_alignment_indicator_ || pes_.has_time_;
  }

  void on_data(uint8_t const* first, uint8_t const* last, bool complete,
               uint64_t /*position*/) override
  {
    TROV_ASSERT(first != last);
    writer_.write_bytes(first, last);
    if(complete)
      flush();
  }
};

// Rewrites the Annex B byte stream into NAL units with 4-byte lengths and
// cuts it into access units at the first NAL unit, after a picture's
// slices, that may only begin one. The codec says which units those are
// from their header and the byte after it.
class annexb_loader : public video_loader
{
public:
  annexb_loader(mp4_process_context_t& context, uint32_t pid, uint32_t header_bytes,
                char const* codec)
    : video_loader(context, pid), header_bytes_(header_bytes), codec_(codec)
  {
  }

protected:
  /// Whether the unit with `header` begins an access unit once slices were
  /// seen; `next` is the byte after the header, -1 when the unit ends there.
  virtual bool begins_access_unit(uint8_t const* header, int next) const = 0;
  virtual bool is_slice(uint8_t const* header) const = 0;
  virtual uint32_t nal_type(uint8_t const* header) const = 0;

  // A scrambled PES: protected units stay Annex B for their stream to take
  // apart.
  virtual void on_protected_data(uint8_t const* first, uint8_t const* last, bool complete)
  {
    writer_.write_bytes(first, last);
    if(complete)
      flush();
  }

  void on_data(uint8_t const* first, uint8_t const* last, bool complete,
               uint64_t position) override
  {
    TROV_ASSERT(first != last);
    if(pes_.PES_scrambling_control_ != 0)
      return on_protected_data(first, last, complete);
    scanner_.scan(
      first, last, [this] { start_nal_unit(); },
      [&](uint8_t const* from, uint8_t const* to) { take_bytes(from, to, first, position); });
  }

  void flush() override
  {
    if(in_header_ && header_size_ != 0)
      place_nal_unit(-1);
    in_header_ = false;
    slice_seen_ = false;
    scanner_.reset();
    close_nal_unit();
    emit_held();
  }

private:
  // A start code: a header whose next byte never came (its unit is empty)
  // is placed first.
  void start_nal_unit()
  {
    if(in_header_ && header_size_ != 0)
      place_nal_unit(-1);
    in_header_ = true;
    header_size_ = 0;
  }

  // Bytes after a start code: the header first, placed once the byte after
  // it is seen; `first` and `position` are the payload's, for the trace.
  void take_bytes(uint8_t const* from, uint8_t const* to, uint8_t const* first,
                  uint64_t position)
  {
    if(in_header_)
    {
      if(header_size_ < header_bytes_)
      {
        if(header_size_ == 0)
          header_position_ = position + uint64_t(from - first);
        uint32_t const n = std::min<uint32_t>(header_bytes_ - header_size_,
                                              static_cast<uint32_t>(to - from));
        std::memcpy(header_ + header_size_, from, n);
        header_size_ += n;
        from += n;
        if(from == to)
          return;
      }
      place_nal_unit(*from);
    }
    writer_.write_bytes(from, to);
  }

  // The header is complete (or its unit ended early): the held access
  // unit may end here, and the unit's length and header are written.
  void place_nal_unit(int next)
  {
    in_header_ = false;
    if(trace())
    {
      char text[16];
      std::snprintf(text, sizeof text, "%08llx",
                    static_cast<unsigned long long>(header_position_));
      std::cerr << "0x" << text << ' ' << codec_ << " { type=" << nal_type(header_)
                << " }\n";
    }
    close_nal_unit();
    if(slice_seen_ && begins_access_unit(header_, next))
    {
      slice_seen_ = false;
      emit_held();
    }
    nal_length_ = writer_.allocate(4);
    nal_start_ = writer_.written();
    slice_seen_ = slice_seen_ || is_slice(header_);
    writer_.write_bytes(header_, header_ + header_size_);
  }

  void close_nal_unit()
  {
    if(nal_length_ == nullptr)
      return;
    uint64_t const size = writer_.written() - nal_start_;
    nal_length_[0] = static_cast<uint8_t>(size >> 24);
    nal_length_[1] = static_cast<uint8_t>(size >> 16);
    nal_length_[2] = static_cast<uint8_t>(size >> 8);
    nal_length_[3] = static_cast<uint8_t>(size);
    nal_length_ = nullptr;
  }

  uint32_t const header_bytes_;
  char const* const codec_;
  uint8_t header_[2] = {};
  uint32_t header_size_ = 0;
  uint64_t header_position_ = 0;
  bool in_header_ = false;
  bool slice_seen_ = false;
  uint8_t* nal_length_ = nullptr;
  uint64_t nal_start_ = 0;
  annexb_scanner_t scanner_{header_bytes_};
};

// AVC: a one-byte header; SEI, parameter sets, delimiters and the
// reserved types 14 to 18 begin an access unit.
class avc_loader : public annexb_loader
{
public:
  avc_loader(mp4_process_context_t& context, uint32_t pid)
    : annexb_loader(context, pid, 1, "AVC")
  {
  }

protected:
  bool begins_access_unit(uint8_t const* header, int /*next*/) const override
  {
    uint32_t const type = nal_type(header);
    return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
  }

  bool is_slice(uint8_t const* header) const override
  {
    uint32_t const type = nal_type(header);
    return type >= 1 && type <= 5;
  }

  uint32_t nal_type(uint8_t const* header) const override { return header[0] & 0x1f; }
};

// HEVC: a two-byte header; parameter sets, delimiters, prefix SEI, the
// reserved types 41 to 44 and 48 to 55, and a slice segment that is the
// first of its picture begin an access unit.
class hevc_loader : public annexb_loader
{
public:
  hevc_loader(mp4_process_context_t& context, uint32_t pid)
    : annexb_loader(context, pid, hvc::nal_unit_header_bytes(), "HEVC")
  {
  }

protected:
  bool begins_access_unit(uint8_t const* header, int next) const override
  {
    uint32_t const type = nal_type(header);
    if(hvc::is_vcl(static_cast<uint8_t>(type)))
      return next >= 0 && (next & 0x80) != 0; // first_slice_segment_in_pic_flag
    return (type >= hvc::NAL_VPS && type <= hvc::NAL_AUD) || type == hvc::NAL_PREFIX_SEI ||
           (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
  }

  bool is_slice(uint8_t const* header) const override
  {
    return hvc::is_vcl(static_cast<uint8_t>(nal_type(header)));
  }

  uint32_t nal_type(uint8_t const* header) const override
  {
    return hvc::nal_unit_type(header[0]);
  }

  // Protected HEVC units have no stream to take them apart.
  void on_protected_data(uint8_t const* /*first*/, uint8_t const* /*last*/,
                         bool /*complete*/) override
  {
    throw exception(TROV_415, "Scrambled HEVC PES is not supported");
  }
};

} // namespace

std::unique_ptr<pid_loader> create_mp2_loader(mp4_process_context_t& context,
                                              uint32_t pid)
{
  return std::make_unique<mp2_loader>(context, pid);
}

std::unique_ptr<pid_loader> create_avc_loader(mp4_process_context_t& context,
                                              uint32_t pid)
{
  return std::make_unique<avc_loader>(context, pid);
}

std::unique_ptr<pid_loader> create_hevc_loader(mp4_process_context_t& context,
                                               uint32_t pid)
{
  return std::make_unique<hevc_loader>(context, pid);
}

} // namespace mpegts
} // namespace trov
