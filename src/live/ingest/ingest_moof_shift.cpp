/*
 * Rewrites a moof so that the times in each traf's tfdt, tfxd and tfrf move on by a number of
 * ticks that the caller's function gives for the track. A time that outgrows 32 bits makes its box
 * longer, which displaces what follows it. The work therefore takes two passes: the first copies
 * or rebuilds the boxes into a new buffer, recording where bytes were added and where offsets lie,
 * and the second corrects those offsets. The input stays untouched, and a malformed box structure
 * throws TROV_415.
 */
#include "live/ingest/ingest_moof_shift.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"

#include <cstring>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t fourcc_traf = make_fourcc("traf");
constexpr uint32_t fourcc_tfhd = make_fourcc("tfhd");
constexpr uint32_t fourcc_tfdt = make_fourcc("tfdt");
constexpr uint32_t fourcc_trun = make_fourcc("trun");
constexpr uint32_t fourcc_saio = make_fourcc("saio");
constexpr uint32_t fourcc_uuid = make_fourcc("uuid");

constexpr uint8_t tfxd_uuid[16] = {0x6d, 0x1d, 0x9b, 0x05, 0x42, 0xd5, 0x44, 0xe6,
                                   0x80, 0xe2, 0x14, 0x1d, 0xaf, 0xf7, 0x57, 0xb2};
constexpr uint8_t tfrf_uuid[16] = {0xd4, 0x80, 0x7e, 0xf2, 0xca, 0x39, 0x46, 0x95,
                                   0x8e, 0x54, 0x26, 0xcb, 0x9e, 0x46, 0xa7, 0x9f};

constexpr uint32_t tfhd_base_data_offset = 0x000001;
constexpr uint32_t tfhd_default_base_is_moof = 0x020000;
constexpr uint32_t trun_data_offset = 0x000001;

[[noreturn]] void invalid(char const* what)
{
  throw exception(TROV_415, std::string("Invalid moof box (") + what + ")");
}

// A box found in the input; it borrows the caller's bytes, so it is valid just while they are.
struct box_t
{
  uint8_t const* first;
  uint32_t type;
  std::size_t header;
  std::size_t size;
};

// The boxes of [first, last), each checked to fit.
std::vector<box_t> children_of(uint8_t const* first, uint8_t const* last)
{
  std::vector<box_t> boxes;
  while(first != last)
  {
    std::size_t const left = static_cast<std::size_t>(last - first);
    if(left < 8)
      invalid("a box header cut");
    uint64_t size = read_32(first);
    std::size_t header = 8;
    if(size == 1)
    {
      if(left < 16)
        invalid("a box header cut");
      size = read_64(first + 8);
      header = 16;
    }
    // A size of 0 fails here too, being below the header. As size is at least 8 afterwards, each
    // turn of the loop moves forward. Comparing in 64 bits before the cast keeps a huge size from
    // being cut to a small one.
    if(size < header || size > left)
      invalid("a box beyond its parent");
    boxes.push_back({first, read_32(first + 4), header, static_cast<std::size_t>(size)});
    first += size;
  }
  return boxes;
}

void put_32(std::vector<uint8_t>& out, uint32_t value)
{
  uint8_t bytes[4];
  write_32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void put_64(std::vector<uint8_t>& out, uint64_t value)
{
  put_32(out, static_cast<uint32_t>(value >> 32));
  put_32(out, static_cast<uint32_t>(value));
}

// Writes a box of `type` around `body` (a 32-bit size: moof children are
// far below 4 GiB, the ingest takes boxes below 32 MiB).
void put_box(std::vector<uint8_t>& out, uint32_t type, std::vector<uint8_t> const& body)
{
  put_32(out, static_cast<uint32_t>(8 + body.size()));
  put_32(out, type);
  out.insert(out.end(), body.begin(), body.end());
}

bool fits_32(uint64_t time)
{
  return time <= UINT32_MAX;
}

// A full box's payload [p, end): version and flags, then `fields` times of
// one 32-bit (version 0) or 64-bit value each, the first `times` of them
// moved on by `ticks`. Returns the new payload (version 1 when a moved time
// needs it); `count` values follow a `prefix` of bytes after the flags.
std::vector<uint8_t> shifted_values(uint8_t const* p, uint8_t const* end, std::size_t prefix,
                                    std::size_t count, std::size_t stride, uint64_t ticks)
{
  if(end - p < 4)
    invalid("a full box without its version");
  uint8_t const version = p[0];
  std::size_t const width = version == 1 ? 8 : 4;
  std::size_t const need = 4 + prefix + count * stride * width;
  if(static_cast<std::size_t>(end - p) < need)
    invalid("a time beyond its box");
  std::vector<uint64_t> values;
  uint8_t const* at = p + 4 + prefix;
  // One version covers the whole box, so a single value beyond 32 bits widens the others too, and
  // a version 1 box stays wide. A tfdt time of 0xFFFFFF00 moved by 0x200 becomes 0x100000100, and
  // the box grows from 16 to 20 bytes.
  bool wide = version == 1;
  for(std::size_t i = 0; i != count * stride; ++i, at += width)
  {
    uint64_t value = width == 8 ? read_64(at) : read_32(at);
    // With a stride of 2 the even places are times and the odd ones durations, which keep their
    // value. The sum wraps, so a negative time stored in 64 bits can come back above 0: 2^64 -
    // 1000 plus 5000 gives 4000.
    if(i % stride == 0)
      value += ticks;
    wide = wide || !fits_32(value);
    values.push_back(value);
  }
  std::vector<uint8_t> out;
  out.push_back(wide ? 1 : 0);
  out.insert(out.end(), p + 1, p + 4 + prefix);
  for(uint64_t value : values)
  {
    if(wide)
      put_64(out, value);
    else
      put_32(out, static_cast<uint32_t>(value));
  }
  out.insert(out.end(), at, end);
  return out;
}

// A field to correct once the moof's growth is known: its place in the new
// moof, its width, and whether it points past the moof (a trun's data) or
// inside it (a saio's auxiliary data).
struct fixup_t
{
  // An index and not a pointer, because the output vector may reallocate as it grows.
  std::size_t at;
  std::size_t width;
  bool past_moof;
};

// Serves one moof: growth_ and fixups_ pile up during shift and are not cleared.
class moof_shifter_t
{
public:
  explicit moof_shifter_t(std::function<uint64_t(uint32_t)> const& ticks) : ticks_(ticks) {}

  std::vector<uint8_t> shift(uint8_t const* first, uint8_t const* last)
  {
    std::vector<box_t> const moof = children_of(first, last);
    if(moof.size() != 1)
      invalid("not one box");
    box_t const& box = moof.front();
    old_start_ = box.first;
    std::vector<uint8_t> out(box.first, box.first + box.header);
    bool first_traf = true;
    for(box_t const& child : children_of(box.first + box.header, box.first + box.size))
    {
      if(child.type == fourcc_traf)
      {
        put_traf(out, child, first_traf);
        first_traf = false;
      }
      else
        out.insert(out.end(), child.first, child.first + child.size);
    }
    if(box.header != 8)
      invalid("a large moof");
    write_32(out.data(), static_cast<uint32_t>(out.size()));
    fix_offsets(out, box.size);
    return out;
  }

private:
  void put_traf(std::vector<uint8_t>& out, box_t const& traf, bool first_traf)
  {
    std::vector<box_t> const children =
      children_of(traf.first + traf.header, traf.first + traf.size);
    uint32_t track_id = 0;
    uint32_t tfhd_flags = 0;
    // The tfhd is read in a pass of its own, since the ticks and the base of the offsets must be
    // known before a child is written.
    for(box_t const& child : children)
      if(child.type == fourcc_tfhd)
      {
        if(child.size < child.header + 8)
          invalid("a tfhd without its track");
        tfhd_flags = read_32(child.first + child.header) & 0xffffff;
        track_id = read_32(child.first + child.header + 4);
      }
    // 0 doubles as the mark that no tfhd was found, so a tfhd naming track 0 is refused as well.
    if(track_id == 0)
      invalid("a traf without its track");
    uint64_t const ticks = ticks_(track_id);
    // Offsets that count from the moof's first byte move with its growth;
    // absolute ones and those counting from the previous traf's data do not.
    bool const from_moof = (tfhd_flags & tfhd_base_data_offset) == 0 &&
                           ((tfhd_flags & tfhd_default_base_is_moof) != 0 || first_traf);

    std::size_t const traf_at = out.size();
    // Holds the place of the traf's size, which is known once its children are written and is
    // filled in at the end.
    put_32(out, 0);
    put_32(out, fourcc_traf);
    for(box_t const& child : children)
    {
      uint8_t const* payload = child.first + child.header;
      uint8_t const* end = child.first + child.size;
      // A tfxd holds one pair of time and duration. A tfrf holds a count byte, at payload[20]
      // behind the uuid and 4 bytes of version and flags, then that many pairs; one too short to
      // have the count is copied as it is.
      if(child.type == fourcc_tfdt)
        replace(out, child, fourcc_tfdt, shifted_values(payload, end, 0, 1, 1, ticks));
      else if(child.type == fourcc_uuid && end - payload >= 16 &&
              std::memcmp(payload, tfxd_uuid, 16) == 0)
        replace(out, child, fourcc_uuid, with_uuid(tfxd_uuid, shifted_values(payload + 16, end, 0, 1, 2, ticks)));
      else if(child.type == fourcc_uuid && end - payload >= 21 &&
              std::memcmp(payload, tfrf_uuid, 16) == 0)
        replace(out, child, fourcc_uuid,
                with_uuid(tfrf_uuid, shifted_values(payload + 16, end, 1, payload[20], 2, ticks)));
      else
      {
        std::size_t const at = out.size();
        out.insert(out.end(), child.first, child.first + child.size);
        if(from_moof)
          note_offsets(child, at);
      }
    }
    write_32(out.data() + traf_at, static_cast<uint32_t>(out.size() - traf_at));
  }

  static std::vector<uint8_t> with_uuid(uint8_t const (&uuid)[16], std::vector<uint8_t> body)
  {
    body.insert(body.begin(), uuid, uuid + 16);
    return body;
  }

  // Writes the new box in place of `old`, noting how much it grew.
  void replace(std::vector<uint8_t>& out, box_t const& old, uint32_t type,
               std::vector<uint8_t> const& body)
  {
    std::size_t const before = out.size();
    put_box(out, type, body);
    std::size_t const grown = (out.size() - before) - old.size;
    // The growth is recorded at the old box's end, so offsets to places before or inside that box
    // do not move. A tfxd widened from 36 to 44 bytes records 8.
    if(grown != 0)
      growth_.emplace_back(static_cast<std::size_t>(old.first + old.size - old_start_), grown);
  }

  void note_offsets(box_t const& child, std::size_t at)
  {
    uint8_t const* payload = child.first + child.header;
    std::size_t const length = child.size - child.header;
    std::size_t const body = at + child.header;
    // The data offset sits behind 4 bytes of version and flags and 4 of sample count, hence body +
    // 8 and the 12-byte minimum.
    if(child.type == fourcc_trun && length >= 12 && (read_32(payload) & trun_data_offset) != 0)
      fixups_.push_back({body + 8, 4, true});
    if(child.type == fourcc_saio && length >= 8)
    {
      uint8_t const version = payload[0];
      std::size_t at_count = (read_32(payload) & 1) != 0 ? 12 : 4;
      if(length < at_count + 4)
        invalid("a saio cut");
      uint32_t const count = read_32(payload + at_count);
      std::size_t const width = version == 0 ? 4 : 8;
      // Dividing the room by the width, instead of multiplying the count, cannot overflow for a
      // huge count.
      if((length - at_count - 4) / width < count)
        invalid("a saio cut");
      for(uint32_t i = 0; i != count; ++i)
        fixups_.push_back({body + at_count + 4 + i * width, width, false});
    }
  }

  // The growth of the bytes before `old` (a position in the old moof).
  std::size_t grown_before(uint64_t old) const
  {
    std::size_t grown = 0;
    for(auto const& point : growth_)
      if(point.first <= old)
        grown += point.second;
    return grown;
  }

  // Runs after the whole moof is written, since a box near its end can still displace the data
  // behind it. Say a tfdt ending at byte 100 of a 500-byte moof grew by 4. A trun's offset of 508
  // becomes 512, as the full growth counts for data past the moof; a saio's 300 becomes 304, while
  // its 60 stays.
  void fix_offsets(std::vector<uint8_t>& out, std::size_t old_size) const
  {
    if(growth_.empty())
      return;
    for(fixup_t const& fix : fixups_)
    {
      uint8_t* p = out.data() + fix.at;
      uint64_t const old = fix.width == 4 ? read_32(p) : read_64(p);
      uint64_t const moved = old + grown_before(fix.past_moof ? old_size : old);
      if(fix.width == 4)
      {
        if(moved > UINT32_MAX)
          invalid("an offset beyond 32 bits");
        write_32(p, static_cast<uint32_t>(moved));
      }
      else
      {
        write_32(p, static_cast<uint32_t>(moved >> 32));
        write_32(p + 4, static_cast<uint32_t>(moved));
      }
    }
  }

  // A reference to the caller's function, which must outlive the shifter; shift_moof_times creates
  // and uses the shifter within one expression.
  std::function<uint64_t(uint32_t)> const& ticks_;
  uint8_t const* old_start_ = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> growth_;
  std::vector<fixup_t> fixups_;
};

} // namespace

std::vector<uint8_t> shift_moof_times(uint8_t const* first, uint8_t const* last,
                                      std::function<uint64_t(uint32_t)> const& ticks)
{
  return moof_shifter_t(ticks).shift(first, last);
}

} // namespace trov
