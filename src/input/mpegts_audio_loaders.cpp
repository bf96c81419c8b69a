// The ADTS and MPEG audio frame loaders.

#include "codec/aac_util.h"
#include "codec/mpeg_audio_header.h"
#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "input/mpegts_loader_kinds.h"
#include "input/mpegts_stream.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <vector>

namespace trov {
namespace mpegts {

namespace {

constexpr uint32_t aac_frame_samples = 1024;
// Two payload bytes of a header without CRC come along: the frame is
// framed from its first 9 bytes.
constexpr uint32_t adts_gather_size = 9;

// A 90 kHz time in samples of `rate`, rounded to nearest.
uint64_t to_rate(uint64_t t, uint32_t rate)
{
  return rescale_time_biased(t, rate, mpegts_clock, mpegts_clock / 2);
}

// Rounds the magnitude and puts the sign back afterwards, so that offsets of either sign round
// alike, halves away from zero. At 44100 Hz an offset of -3003 gives 3003 * 44100 / 90000 =
// 1471.47, hence -1471.
int32_t offset_to_rate(int32_t cto, uint32_t rate)
{
  uint64_t const magnitude = cto < 0 ? 0u - static_cast<uint64_t>(int64_t(cto))
                                     : static_cast<uint64_t>(cto);
  uint64_t const r = (magnitude * rate + mpegts_clock / 2) / mpegts_clock;
  TROV_ASSERT_WHERE(TROV_500, r <= std::numeric_limits<uint32_t>::max(),
                    "trov::rescale_time");
  uint32_t const magnitude32 = static_cast<uint32_t>(r);
  return static_cast<int32_t>(cto < 0 ? 0u - magnitude32 : magnitude32);
}

// Cuts ADTS frames; their times count in samples of the frame's rate, 1024
// per frame from the time of the PES they began in.
class aac_loader : public pid_loader
{
public:
  aac_loader(mp4_process_context_t& context, uint32_t pid)
    : pid_loader(context, pid), buckets_(buckets_create()), writer_(buckets_.get(), 16384)
  {
  }

  void on_end_of_stream() override
  {
    if(!holds_frame())
      return;
    std::cerr << "aac: incomplete last frame.\n";
    drop_frame();
  }

protected:
  // The new PES time waits as pending while a frame from an earlier PES is unfinished, since that
  // frame keeps the time of the PES it began in; emit_frame then takes it. With no frame in
  // progress it applies at once.
  void on_start() override
  {
    pending_dts_ = pes_.dts_;
    pending_cto_ = pes_.cto_;
    has_pending_ = true;
    // An aligned PES starts with a new frame, so the bytes missing from the held one will not
    // come.
    if(pes_.data_alignment_indicator_ && holds_frame())
    {
      std::cerr << "aac: incomplete frame. dts=" << pes_.dts_ << "\n";
      drop_frame();
    }
    if(!holds_frame())
      take_pending();
  }

  // Runs as a resumable state machine, because a payload may end anywhere in a frame. header_size_
  // is 0 between frames, grows to 9 while the header is gathered and stays 9 while the rest is
  // copied; one call may finish several frames.
  void on_data(uint8_t const* first, uint8_t const* last, bool /*complete*/,
               uint64_t position) override
  {
    TROV_ASSERT(first != last);
    while(first != last)
    {
      if(header_size_ == 0)
        first = find_syncword(first, last);
      if(header_size_ < adts_gather_size)
      {
        if(header_size_ == 0 && trace())
          std::cerr << "0x" << std::hex << position << std::dec << " ADTS { ";
        uint8_t const* const end =
          first + std::min<std::ptrdiff_t>(adts_gather_size - header_size_, last - first);
        std::copy(first, end, header_ + header_size_);
        header_size_ += static_cast<uint8_t>(end - first);
        position += uint64_t(end - first);
        first = end;
        if(header_size_ < adts_gather_size)
          return;
        start_frame();
      }
      // written() already counts the 9 header bytes: a frame length of 200 leaves 191 to copy. A
      // frame of exactly 9 bytes copies nothing and is emitted at once.
      uint64_t const n = std::min<uint64_t>(frame_length_ - writer_.written(),
                                            uint64_t(last - first));
      writer_.write_bytes(first, first + n);
      first += n;
      position += n;
      if(writer_.written() == frame_length_)
        emit_frame();
    }
  }

private:
  // The first position of a syncword in [first, last), or the last byte.
  static uint8_t const* find_syncword(uint8_t const* first, uint8_t const* last)
  {
    if(last - first < 2)
      return first;
    for(uint8_t const* p = first; last - p >= 2; ++p)
      if(p[0] == 0xff && (p[1] & 0xf0) == 0xf0)
        return p;
    // The last byte may be the 0xff of a syncword whose second byte opens the next payload, so it
    // is kept; start_frame checks the full syncword once the header is complete.
    return last - 1;
  }

  // The gathered header goes into the chain first, because the ADTS frame length includes it. The
  // minimum length check keeps the subtraction in on_data from wrapping below zero.
  void start_frame()
  {
    writer_.write_bytes(header_, header_ + adts_gather_size);
    adts_header_i const adts(header_);
    TROV_ASSERT_WHERE(TROV_415, adts.get_syncword() == 0xfff, "Missing ADTS syncword");
    frame_length_ = adts.get_aac_frame_length();
    if(trace())
      std::cerr << "frame_length=" << frame_length_ << " }\n";
    TROV_ASSERT_WHERE(TROV_415, frame_length_ >= adts_gather_size,
                      "ADTS frame shorter than its header");
  }

  // Times each frame from its PES rather than from the frame before, so that rounding errors do
  // not add up. With a PES time of 90000 at 48000 Hz, the third frame timed from it gets 48000 + 2
  // * 1024 = 50048. An unknown time is passed on unchanged.
  void emit_frame()
  {
    uint32_t const rate =
      aac_sampling_frequency(adts_header_i(header_).get_sampling_frequency_index());
    uint64_t dts = dts_;
    if(dts != NOPTS_VALUE)
      dts = to_rate(dts, rate) + uint64_t(frames_) * aac_frame_samples;
    emit_sample(dts, offset_to_rate(cto_, rate), buckets_.get());
    writer_.reset();
    header_size_ = 0;
    ++frames_;
    // Only now may the time of a later PES take over: the frame just emitted began before it.
    if(has_pending_)
      take_pending();
  }

  void take_pending()
  {
    dts_ = pending_dts_;
    cto_ = pending_cto_;
    frames_ = 0;
    has_pending_ = false;
  }

  bool holds_frame() const { return header_size_ != 0; }

  void drop_frame()
  {
    // The partial bytes are already in the chain and would otherwise precede the next frame.
    buckets_clear(buckets_.get());
    writer_.reset();
    header_size_ = 0;
  }

  uint32_t frames_ = 0;
  uint64_t dts_ = NOPTS_VALUE;
  int32_t cto_ = 0;
  uint64_t pending_dts_ = NOPTS_VALUE;
  int32_t pending_cto_ = 0;
  bool has_pending_ = false;
  uint8_t header_size_ = 0;
  uint8_t header_[adts_gather_size] = {};
  uint32_t frame_length_ = 0;
  // Declared before writer_, which is constructed on this chain.
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
};

// Cuts MPEG audio frames; each frame after the first of a PES is one frame
// duration later.
class mpg_audio_loader : public pid_loader
{
public:
  using pid_loader::pid_loader;

  void on_end_of_stream() override
  {
    if(!frame_.empty())
      std::cerr << "mpeg1: incomplete last frame.\n";
  }

protected:
  void on_start() override
  {
    if(pes_.data_alignment_indicator_ && !frame_.empty())
    {
      std::cerr << "mpeg1: incomplete frame. dts=" << pes_.dts_ << "\n";
      frame_.clear();
    }
    // Times are adopted at the first data, after any partial frame has been dropped above, so that
    // adopt_pes_times sees whether a frame really carries over.
    new_pes_ = true;
  }

  void on_data(uint8_t const* first, uint8_t const* last, bool /*complete*/,
               uint64_t /*position*/) override
  {
    TROV_ASSERT(first != last);
    if(new_pes_)
      adopt_pes_times();
    while(first != last)
    {
      if(frame_.size() < mpeg_audio_header_size)
      {
        first = take(first, last, mpeg_audio_header_size);
        if(frame_.size() < mpeg_audio_header_size)
          return;
        frame_size_ = checked_frame_size(mpeg_audio_header_t(frame_.data()));
      }
      first = take(first, last, frame_size_);
      if(frame_.size() == frame_size_)
        emit_frame();
    }
  }

private:
  void adopt_pes_times()
  {
    new_pes_ = false;
    carried_ = !frame_.empty();
    if(carried_)
    {
      pending_dts_ = pes_.dts_;
      pending_cto_ = pes_.cto_;
    }
    else
    {
      dts_ = pes_.dts_;
      cto_ = pes_.cto_;
    }
  }

  // Appends bytes until the frame holds `size`.
  uint8_t const* take(uint8_t const* first, uint8_t const* last, std::size_t size)
  {
    std::size_t const n = std::min<std::size_t>(size - frame_.size(),
                                                std::size_t(last - first));
    frame_.insert(frame_.end(), first, first + n);
    return first + n;
  }

  // Unlike the ADTS loader, this one does not search for a syncword: lost alignment fails here.
  // Reserved header values are refused before the size is computed, and the result is never below
  // the header size, so the subtraction in take cannot wrap.
  static uint32_t checked_frame_size(mpeg_audio_header_t const& header)
  {
    TROV_ASSERT_WHERE(TROV_415, header.get_syncword() == 0x7ff, "MPEG syncword not found");
    TROV_ASSERT_WHERE(TROV_415, header.get_id() != 1, "mpg_audio_loader::on_data");
    TROV_ASSERT_WHERE(TROV_415, header.get_layer() != 0, "mpg_audio_loader::on_data");
    TROV_ASSERT_WHERE(TROV_415, header.get_samplerate_index() != 3,
                      "mpg_audio_loader::on_data");
    TROV_ASSERT_WHERE(TROV_415, header.get_bitrate_index() != 15,
                      "mpg_audio_loader::on_data");
    uint32_t const size = get_mpeg_audio_frame_size(header);
    // The free format (bitrate index 0) has no size in its header.
    TROV_ASSERT_WHERE(TROV_415, size >= mpeg_audio_header_size,
                      "Free-format MPEG audio is not supported");
    return size;
  }

  void emit_frame()
  {
    unique_buckets_ptr buckets = buckets_create();
    bucket_writer writer(buckets.get(), 0);
    writer.write_vector(frame_);
    emit_sample(dts_, cto_, buckets.get());
    // Read before the clear, since the header lies in frame_. After a carried frame the pending
    // PES time replaces the sum; otherwise a 24 ms frame moves 90000 to 92160.
    uint32_t const ticks = get_mpeg_audio_frame_ticks(mpeg_audio_header_t(frame_.data()));
    frame_.clear();
    if(carried_)
    {
      carried_ = false;
      dts_ = pending_dts_;
      cto_ = pending_cto_;
    }
    else if(dts_ != NOPTS_VALUE)
      dts_ += ticks;
  }

  uint64_t dts_ = NOPTS_VALUE;
  int32_t cto_ = 0;
  uint64_t pending_dts_ = NOPTS_VALUE;
  int32_t pending_cto_ = 0;
  bool new_pes_ = false;
  bool carried_ = false;
  uint32_t frame_size_ = 0;
  std::vector<uint8_t> frame_;
};

} // namespace

std::unique_ptr<pid_loader> create_aac_loader(mp4_process_context_t& context,
                                              uint32_t pid)
{
  return std::make_unique<aac_loader>(context, pid);
}

std::unique_ptr<pid_loader> create_mpg_audio_loader(mp4_process_context_t& context,
                                                    uint32_t pid)
{
  return std::make_unique<mpg_audio_loader>(context, pid);
}

} // namespace mpegts
} // namespace trov
