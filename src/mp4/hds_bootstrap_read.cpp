// Reading bootstraps and random-access boxes. These come from outside (an
// HDS input's bootstrap files, fragments), so every count, text and child
// box is checked against the bytes of the box that holds it.
#include "mp4/hds_bootstrap.h"

#include "core/mp4_read.h"

namespace trov {

namespace {

// A cursor over the body of one box; reading past its end fails with
// TROV_415 before any byte there is touched.
class body_reader_t
{
public:
  body_reader_t(uint8_t const* first, uint8_t const* last)
    : pos_(first), last_(last)
  {
  }

  uint8_t u8() { return read_8(take(1)); }
  uint32_t u16() { return read_16(take(2)); }
  uint32_t u32() { return read_32(take(4)); }
  uint64_t u64() { return read_64(take(8)); }

  void skip(uint64_t n) { take(n); }

  // A zero-terminated text, skipped with its zero.
  void skip_string()
  {
    uint8_t const* const zero = find_zero(pos_, last_);
    TROV_PARSE_ASSERT(zero != last_ && "Unterminated string in box");
    pos_ = zero + 1;
  }

  // A table of `count` zero-terminated texts.
  void skip_strings(uint32_t count)
  {
    for(uint32_t i = 0; i != count; ++i)
      skip_string();
  }

  // A 32-bit entry count whose entries of at least `entry_size` bytes each
  // fit in what is left: checked up front so that a damaged count never
  // reserves memory for entries that are not there.
  uint32_t entry_count(uint64_t entry_size)
  {
    uint32_t const count = u32();
    TROV_PARSE_ASSERT(count <= left() / entry_size && "Entry count past box");
    return count;
  }

  // `entries` becomes the table that follows: its count, then each entry
  // (of at least `entry_size` bytes) as `read_entry` reads it.
  template<typename Entry, typename ReadEntry>
  void read_table(uint64_t entry_size, std::vector<Entry>& entries,
                  ReadEntry const& read_entry)
  {
    uint32_t const count = entry_count(entry_size);
    entries.clear();
    entries.reserve(count);
    for(uint32_t i = 0; i != count; ++i)
      entries.push_back(read_entry());
  }

  // The child box at the cursor, checked by the box reader; the cursor
  // moves past it.
  box_reader::box_t child()
  {
    box_reader const rest(pos_, left());
    TROV_PARSE_ASSERT(left() != 0 && "Missing child box");
    box_reader::box_t const box = *rest.begin();
    pos_ += box.size();
    return box;
  }

  uint64_t left() const { return static_cast<uint64_t>(last_ - pos_); }

private:
  uint8_t const* take(uint64_t n)
  {
    TROV_PARSE_ASSERT(n <= left() && "Box too short for its fields");
    uint8_t const* const p = pos_;
    pos_ += n;
    return p;
  }

  uint8_t const* pos_;
  uint8_t const* last_;
};

body_reader_t body_of(box_reader::box_t const& box)
{
  uint8_t const* const payload = box.get_payload_data();
  return body_reader_t(payload, payload + box.get_payload_size());
}

// Smallest entries, for the up-front count checks.
constexpr uint64_t segment_run_entry_bytes = 8;
constexpr uint64_t fragment_run_entry_bytes = 16;

asrt_t asrt_read(box_reader::box_t const& box)
{
  TROV_PARSE_ASSERT(box.type() == make_fourcc("asrt") && "Expected asrt box");
  body_reader_t body = body_of(box);
  body.skip(4); // version and flags
  body.skip_strings(body.u8()); // quality segment URL modifiers
  asrt_t asrt;
  body.read_table(segment_run_entry_bytes, asrt.entries_, [&body] {
    segment_run_entry_t entry;
    entry.first_segment_ = body.u32();
    entry.fragments_per_segment_ = body.u32();
    return entry;
  });
  return asrt;
}

} // namespace

afrt_t afrt_read(box_reader::box_t const& box)
{
  TROV_PARSE_ASSERT(box.type() == make_fourcc("afrt") && "Expected afrt box");
  body_reader_t body = body_of(box);
  body.skip(4); // version and flags
  afrt_t afrt;
  afrt.timescale_ = body.u32();
  TROV_ASSERT_WHERE(TROV_415, afrt.timescale_ != 0, "Invalid timescale in afrt box");
  body.skip_strings(body.u8()); // quality segment URL modifiers
  body.read_table(fragment_run_entry_bytes, afrt.entries_, [&body] {
    fragment_run_entry_t entry;
    entry.first_fragment_ = body.u32();
    entry.first_fragment_timestamp_ = body.u64();
    entry.fragment_duration_ = body.u32();
    if(entry.fragment_duration_ == 0)
      entry.discontinuity_indicator_ = body.u8();
    return entry;
  });
  return afrt;
}

abst_t abst_read(uint8_t const* first, uint8_t const* last)
{
  box_reader const reader(first, static_cast<uint64_t>(last - first));
  TROV_ASSERT_WHERE(TROV_415, reader.begin() != reader.end(), "Missing abst box");
  box_reader::box_t const box = *reader.begin();
  TROV_ASSERT_WHERE(TROV_415, box.type() == make_fourcc("abst"), "Expected abst box");

  body_reader_t body = body_of(box);
  body.skip(4); // version and flags
  abst_t abst;
  abst.version_ = body.u32();
  // Profile and update bits do not change how the tables are read.
  abst.live_ = (body.u8() & 0x20) != 0;
  abst.timescale_ = body.u32();
  abst.current_media_time_ = body.u64();
  abst.smpte_time_code_offset_ = body.u64();
  TROV_ASSERT_WHERE(TROV_415, abst.timescale_ != 0, "Invalid timescale in abst box");
  body.skip_string();              // movie identifier
  body.skip_strings(body.u8());    // server entries
  body.skip_strings(body.u8());    // quality entries
  body.skip_string();              // DRM data
  body.skip_string();              // metadata

  uint32_t const segment_tables = body.u8();
  for(uint32_t i = 0; i != segment_tables; ++i)
    abst.segment_run_tables_.push_back(asrt_read(body.child()));
  uint32_t const fragment_tables = body.u8();
  for(uint32_t i = 0; i != fragment_tables; ++i)
    abst.fragment_run_tables_.push_back(afrt_read(body.child()));
  return abst;
}

void afra_read(uint8_t const* first, uint8_t const* last, afra_t& afra)
{
  body_reader_t body(first, last);
  body.skip(4); // version and flags
  uint8_t const sizes = body.u8();
  bool const long_ids = (sizes & 0x80) != 0;
  bool const long_offsets = (sizes & 0x40) != 0;
  bool const global_entries = (sizes & 0x20) != 0;
  unsigned const id_bytes = long_ids ? 4 : 2;
  unsigned const offset_bytes = long_offsets ? 8 : 4;

  afra.timescale_ = body.u32();
  body.read_table(8 + offset_bytes, afra.local_entries_, [&] {
    afra_entry_t entry;
    entry.time_ = body.u64();
    entry.offset_ = long_offsets ? body.u64() : body.u32();
    return entry;
  });

  afra.global_entries_.clear();
  if(!global_entries)
    return;
  body.read_table(8 + 2 * id_bytes + 2 * offset_bytes, afra.global_entries_, [&] {
    afra_global_entry_t entry;
    entry.time_ = body.u64();
    entry.segment_ = long_ids ? body.u32() : body.u16();
    entry.fragment_ = long_ids ? body.u32() : body.u16();
    entry.afra_offset_ = long_offsets ? body.u64() : body.u32();
    entry.offset_from_afra_ = long_offsets ? body.u64() : body.u32();
    return entry;
  });
}

} // namespace trov
