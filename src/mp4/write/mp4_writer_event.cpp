/*
 * Serialises event messages and producer reference times into a memory_writer. Each write function
 * opens a box, emits its fields in the order of the format, and closes it with the length its size
 * function gives, so the two must change together. In the model an unknown duration is UINT64_MAX,
 * while in the box it is 0xFFFFFFFF. The version 0 writer therefore calls reduce_emsg when its
 * times do not fit 32 bits, and keeps known durations off that value.
 */
#include "mp4/write/mp4_writer_event.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_read.h"
#include "core/mp4_types.h"

#include <numeric>

namespace trov {

namespace {

constexpr uint64_t unknown_duration = UINT64_MAX;

uint64_t texts_and_data_size(emsg_t const& emsg)
{
  return static_cast<uint64_t>(emsg.scheme_id_uri.size()) + emsg.value.size() +
         emsg.message_data_.size();
}

// floor(value * to / from) in 128 bits, so that a large duration cannot
// wrap into a small one on its way to the range check.
uint64_t rescale_wide(uint64_t value, uint32_t to, uint32_t from)
{
  TROV_ASSERT(from != 0);
  // A 64-bit value times a 32-bit one needs at most 96 bits, so the product cannot overflow. A
  // quotient beyond 64 bits saturates and so still fails the 32-bit check in emsg_write1.
  unsigned __int128 const r = static_cast<unsigned __int128>(value) * to / from;
  return r > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(r);
}

} // namespace

uint64_t emsg_size(emsg_t const& emsg, uint32_t version)
{
  // Version 0: 12 bytes of box header, version and flags, four 32-bit fields, and a terminating
  // zero for each of the two strings, 30 in all. Version 1 has a 64-bit time in place of the
  // 32-bit delta, hence 34.
  return (version == 0 ? 30 : 34) + texts_and_data_size(emsg);
}

void reduce_emsg(uint64_t& delta, uint64_t& duration, uint32_t& timescale)
{
  TROV_ASSERT(timescale >= 1);
  bool const known = duration != unknown_duration;
  // Constructing a fraction reduces it to lowest terms.
  frac64_t const delta_seconds(delta, timescale);
  // Take a delta of 50,000,000,000 and a duration of 25,000,000 at timescale 10,000,000. They
  // reduce to 5000/1 and 5/2, the common timescale is 2, and the values become 10,000 and 5.
  uint32_t target = delta_seconds.y_;
  if(known)
  {
    frac64_t const duration_seconds(duration, timescale);
    // Both denominators divide the timescale, so their lcm does too.
    target = std::lcm(target, duration_seconds.y_);
  }
  delta = rescale_time(delta, target, timescale);
  if(known)
    duration = rescale_time(duration, target, timescale);
  timescale = target;
  // Each halving can drop a low bit, so the times turn approximate: 5,000,000,001 at timescale 4
  // becomes 2,500,000,000 at timescale 2. An unknown duration skips the loop, as it would never be
  // a real length to shrink.
  while(known && duration >= UINT32_MAX)
  {
    delta >>= 1;
    duration >>= 1;
    timescale >>= 1;
    TROV_ASSERT(timescale);
  }
}

uint64_t emsg_write0(emsg_t const& emsg, memory_writer& writer,
                     uint64_t base_media_decode_time)
{
  // The subtraction needs both times in the message's timescale, and an earlier presentation time
  // would wrap to a huge delta.
  TROV_ASSERT(emsg.presentation_time_ >= base_media_decode_time);
  uint64_t presentation_time_delta =
    emsg.presentation_time_ - base_media_decode_time;
  uint64_t event_duration = emsg.event_duration_;
  uint64_t timescale = emsg.timescale_;
  // A known duration of exactly 0xFFFFFFFF would read back as unknown, so
  // it takes the reduction too.
  bool const fits = presentation_time_delta <= UINT32_MAX &&
                    (event_duration < UINT32_MAX ||
                     event_duration == unknown_duration);
  if(!fits)
  {
    uint32_t reduced = emsg.timescale_;
    reduce_emsg(presentation_time_delta, event_duration, reduced);
    timescale = reduced;
    TROV_ASSERT(timescale >= 1 && timescale <= UINT32_MAX);
    // The halving in reduce_emsg looks at the duration alone, so a delta can still be too large
    // here.
    TROV_ASSERT(presentation_time_delta <= UINT32_MAX);
    if(event_duration != unknown_duration)
      TROV_ASSERT(event_duration < UINT32_MAX);
  }
  uint32_t const duration_field = event_duration == unknown_duration
                                    ? UINT32_MAX
                                    : static_cast<uint32_t>(event_duration);

  uint64_t const start = begin_full_atom(make_fourcc("emsg"), 0, 0, writer);
  writer.write_str(emsg.scheme_id_uri);
  writer.write_str(emsg.value);
  writer.write_u32(static_cast<uint32_t>(timescale));
  writer.write_u32(static_cast<uint32_t>(presentation_time_delta));
  writer.write_u32(duration_field);
  writer.write_u32(emsg.id_);
  writer.write_vector(emsg.message_data_);
  uint32_t const version = 0;
  TROV_END_ATOM(writer, start, emsg_size(emsg, version));
  return atom_size;
}

uint64_t emsg_write1(emsg_t const& emsg, memory_writer& writer,
                     uint32_t timescale)
{
  uint32_t duration_field = UINT32_MAX;
  if(emsg.event_duration_ != unknown_duration)
  {
    uint64_t const event_duration =
      rescale_wide(emsg.event_duration_, timescale, emsg.timescale_);
    TROV_ASSERT(event_duration <= UINT32_MAX);
    duration_field = static_cast<uint32_t>(event_duration);
  }

  uint64_t const start = begin_full_atom(make_fourcc("emsg"), 1, 0, writer);
  // Version 1 puts the numbers ahead of the strings, the reverse of version 0, and its time is
  // absolute, so no base decode time is needed.
  writer.write_u32(emsg.timescale_);
  writer.write_u64(emsg.presentation_time_);
  writer.write_u32(duration_field);
  writer.write_u32(emsg.id_);
  writer.write_str(emsg.scheme_id_uri);
  writer.write_str(emsg.value);
  writer.write_vector(emsg.message_data_);
  uint32_t const version = 1;
  TROV_END_ATOM(writer, start, emsg_size(emsg, version));
  return atom_size;
}

uint64_t prft_size(prft_t const& /* prft */)
{
  // Box header 8, version and flags 4, track id 4, and two 64-bit times.
  return 32;
}

uint64_t prft_write(prft_t const& prft, memory_writer& writer)
{
  // Flags share a 32-bit word with the version, which leaves them 24 bits.
  TROV_ASSERT(prft.flags_ <= 0xFFFFFF);
  uint64_t const start =
    begin_full_atom(make_fourcc("prft"), 1, prft.flags_, writer);
  writer.write_u32(prft.reference_track_id_);
  writer.write_u64(prft.ntp_timestamp_);
  writer.write_u64(prft.media_time_);
  TROV_END_ATOM(writer, start, prft_size(prft));
  return atom_size;
}

} // namespace trov
