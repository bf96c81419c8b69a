#include "mp4/model/xfrm_timescale.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_types.h"
#include "mp4/model/mp4_track.h"

#include <algorithm>
#include <limits>
#include <string>

namespace trov {

namespace {

constexpr char const* where = "trov::xfrm_timescale";

// floor((v * ratio.x_ + bias) / ratio.y_), exact; saturates past 64 bits,
// which the callers' checks then refuse.
uint64_t rescale_time(uint64_t v, frac32_t const& ratio, uint32_t bias)
{
  unsigned __int128 const r =
    (static_cast<unsigned __int128>(v) * ratio.x_ + bias) / ratio.y_;
  return r > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(r);
}

// A converted duration or offset magnitude; it must fit 32 bits.
uint32_t checked_u32(uint64_t r)
{
  TROV_ASSERT_WHERE(TROV_415, r <= std::numeric_limits<uint32_t>::max(), where);
  return static_cast<uint32_t>(r);
}

} // namespace

void xfrm_timescale(fragment_samples_t& fragment_samples, uint32_t src_timescale,
                    uint32_t dst_timescale)
{
  TROV_ASSERT_WHERE(TROV_500, src_timescale != dst_timescale, where);
  TROV_ASSERT_WHERE(TROV_500, src_timescale != 0 && dst_timescale != 0, where);
  uint32_t const S = src_timescale;
  uint32_t const D = dst_timescale;
  auto const r = [S, D](uint64_t t) { return rescale_time(t, D, S); };

  fragment_samples_t& f = fragment_samples;
  if(f.has_base_media_decode_time())
    f.base_media_decode_time_ = r(f.base_media_decode_time_);
  for(emsg_t& emsg : f.emsgs_)
    emsg.rescale(D);
  for(prft_t& prft : f.prfts_)
    prft.media_time_ = r(prft.media_time_);
  if(f.empty())
    return;

  uint64_t const t0 = f.begin()->dts_;
  sample_t const& back = *(f.end() - 1);
  uint64_t const src_duration = back.dts_ + back.duration_ - t0;
  uint64_t dst_duration = r(t0 + src_duration) - r(t0);
  uint64_t fixup_duration = 0;
  for(sample_t const& sample : f)
  {
    uint64_t const q = checked_u32(r(sample.duration_));
    fixup_duration += q == 0;
  }
  // Samples of at most one source tick on average: the converted span may
  // be shorter than one tick per sample, so room is made for the minimum.
  if(S > dst_duration && f.size() >= src_duration)
    dst_duration += fixup_duration;
  TROV_ASSERT_WHERE(TROV_500, dst_duration >= fixup_duration, where);

  // D/S scaled up to 32 bits, lowered slightly when samples need the
  // minimum tick so that the others leave room for them.
  uint32_t const k = std::numeric_limits<uint32_t>::max() / std::max(S, D);
  uint32_t const s1 = S * k;
  uint32_t const d1 = D * k;
  uint64_t const lowered =
    fixup_duration == 0 ? 0 : (uint64_t(d1) * fixup_duration + dst_duration - 1) / dst_duration;
  // Reduced on construction; the walk below rounds in its terms.
  frac32_t const ratio(static_cast<uint32_t>(d1 - lowered), s1);
  uint64_t const den = ratio.y_;
  TROV_ASSERT_WHERE(
    TROV_500, rescale_time(src_duration, ratio, 0U) + fixup_duration <= dst_duration, where);

  uint64_t carry = den / 2;
  uint64_t n = r(t0);
  uint64_t a = t0;
  for(sample_t& sample : f)
  {
    a += sample.duration_;
    uint64_t const v = uint64_t(ratio.x_) * sample.duration_ + carry;
    uint32_t q = checked_u32(v / den);
    if(q > 0)
      carry = v - uint64_t(q) * den;
    else
    {
      q = 1;
      carry = 0;
    }
    sample.dts_ = n;
    sample.duration_ = q;
    n += q;
  }
  sample_t& last = *(f.end() - 1);
  uint64_t const e = r(a);
  if(e > n)
    last.duration_ = checked_u32(uint64_t(last.duration_) + (e - n));
  else if(e < n)
    last.duration_ = last.duration_ > n - e ? static_cast<uint32_t>(last.duration_ - (n - e)) : 1;

  for(sample_t& sample : f)
  {
    uint64_t const magnitude =
      sample.cto_ < 0 ? uint64_t(-int64_t(sample.cto_)) : uint64_t(sample.cto_);
    uint64_t const scaled = (magnitude * ratio.x_ + den / 2) / den;
    TROV_ASSERT_WHERE(TROV_415, scaled <= uint64_t(std::numeric_limits<int32_t>::max()), where);
    sample.cto_ = sample.cto_ < 0 ? -static_cast<int32_t>(scaled) : static_cast<int32_t>(scaled);
  }
}

namespace {

// Samples that end before they are presented (their durations, stts or
// trun, shorter than the time the edit list skips at their start: a table
// of zero deltas) have no end in any timescale: the file is at fault.
void require_end_after_start(trak_t const& trak, fragment_samples_t const& samples)
{
  if(samples.empty() || !samples.has_base_media_decode_time() || is_meta(trak))
    return;
  int32_t const offset = samples.begin()->cto_;
  uint64_t const skipped = offset < 0 ? uint64_t(-int64_t(offset)) : 0;
  uint64_t const duration = samples.get_duration();
  if(skipped > samples.base_media_decode_time_ + duration)
    throw exception(TROV_415, "Invalid stts box of track " +
                                std::to_string(trak.tkhd_.track_id_) + ": its samples last " +
                                std::to_string(duration) + " ticks, less than the " +
                                std::to_string(skipped) + " its edit list skips");
}

} // namespace

void xfrm_timescale(sample_table_t& table, uint32_t dst_timescale)
{
  trak_t& trak = table.trak_;
  fragment_samples_t& fragment_samples = table.fragment_samples_;
  uint32_t const src_timescale = trak.mdia_.mdhd_.timescale_;
  TROV_ASSERT_WHERE(TROV_500, src_timescale != dst_timescale, where);
  require_end_after_start(trak, fragment_samples);
  uint64_t const end_dts = rescale_time(fragment_samples.get_end_pts(), dst_timescale,
                                        src_timescale);
  xfrm_timescale(fragment_samples, src_timescale, dst_timescale);
  // Without a base decode time there is no end to compare.
  if(fragment_samples.has_base_media_decode_time())
    TROV_ASSERT_WHERE(
      TROV_500, is_meta(trak) || fragment_samples.get_end_pts() <= end_dts + 1, where);
  for(edit_t& edit : trak.edts_.edits_)
    if(edit.media_time_ > 0)
      edit.media_time_ = static_cast<int64_t>(
        rescale_time(static_cast<uint64_t>(edit.media_time_), dst_timescale, src_timescale));
  trak.mdia_.mdhd_.timescale_ = dst_timescale;
}

void sample_table_append(sample_table_t& table, sample_table_t other)
{
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  if(other.trak_.mdia_.mdhd_.timescale_ != timescale)
    xfrm_timescale(other, timescale);
  fragment_samples_append(table.fragment_samples_, table.trak_, other.fragment_samples_,
                          other.trak_);
}

} // namespace trov
