// The MPEG-2 video and AVC unit loaders.

#include "core/mp4_exception.h"
#include "input/mpegts_loader_kinds.h"
#include "input/mpegts_stream.h"

#include <algorithm>
#include <cstdio>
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
// cuts it into access units at the first NAL unit that may only begin one.
class avc_loader : public video_loader
{
public:
  using video_loader::video_loader;

protected:
  void on_data(uint8_t const* first, uint8_t const* last, bool complete,
               uint64_t position) override
  {
    TROV_ASSERT(first != last);
    if(pes_.PES_scrambling_control_ != 0)
    {
      // Protected units stay Annex B for their stream to take apart.
      writer_.write_bytes(first, last);
      if(complete)
        flush();
      return;
    }
    for(uint8_t const* p = first; p != last;)
    {
      if(header_next_)
      {
        on_nal_header(*p, position + uint64_t(p - first));
        ++p;
      }
      else if(*p == 0)
      {
        ++prefix_;
        ++p;
      }
      else if(*p == 1 && prefix_ >= 2)
      {
        prefix_ = 0;
        header_next_ = true;
        ++p;
      }
      else
      {
        write_held_zeros();
        uint8_t const* const zero = std::find(p + 1, last, 0);
        writer_.write_bytes(p, zero);
        p = zero;
      }
    }
  }

  void flush() override
  {
    header_next_ = false;
    mask_ = 0;
    prefix_ = 0;
    close_nal_unit();
    emit_held();
  }

private:
  static bool starts_access_unit(uint32_t type)
  {
    return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
  }

  void on_nal_header(uint8_t header, uint64_t offset)
  {
    header_next_ = false;
    uint32_t const type = header & 0x1f;
    if(trace())
    {
      char text[16];
      std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(offset));
      std::cerr << "0x" << text << " AVC { type=" << type << " }\n";
    }
    close_nal_unit();
    constexpr uint32_t slice_types = 0x3e; // types 1 to 5
    if(starts_access_unit(type) && (mask_ & slice_types) != 0)
    {
      mask_ = 0;
      emit_held();
    }
    nal_length_ = writer_.allocate(4);
    nal_start_ = writer_.written();
    mask_ |= 1u << type;
    writer_.write_u8(header);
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

  // Zeros that turned out to be data, not part of a start code.
  void write_held_zeros()
  {
    static constexpr uint8_t zeros[64] = {};
    for(; prefix_ != 0;)
    {
      uint32_t const n = std::min<uint32_t>(prefix_, sizeof zeros);
      writer_.write_bytes(zeros, zeros + n);
      prefix_ -= n;
    }
  }

  bool header_next_ = false;
  uint32_t mask_ = 0;
  uint32_t prefix_ = 0;
  uint8_t* nal_length_ = nullptr;
  uint64_t nal_start_ = 0;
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

} // namespace mpegts
} // namespace trov
