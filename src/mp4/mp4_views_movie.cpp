/*
 * Decodes the boxes that describe a movie and its tracks, from the headers down to data
 * references, edit lists and small metadata boxes. Container views index their children once and
 * store positions; dereferencing a position gives the box for the next view, as
 * get_average_bitrate does on its way from mdia to stsz. Leaf views check their payload size when
 * built, and getters then read at offsets chosen by version without checking the size again. A few
 * values, such as the mvhd timescale and the kind separator, are checked only when they are asked
 * for.
 */
#include "mp4/mp4_views_movie.h"

#include "mp4/mp4_child_index.h"
#include "mp4/mp4_views_stsd.h"

#include <algorithm>

namespace trov {

namespace {

constexpr uint32_t fourcc_urn = make_fourcc("urn ");
constexpr uint32_t fourcc_url = make_fourcc("url ");

// The duration of a movie or media header at `data` (after the version and
// flags): 64 bits from version 1, else 32 bits, all ones meaning unknown.
uint64_t read_header_duration(uint8_t const* data, uint8_t version)
{
  if(version != 0)
    return read_64(data + 24);
  uint32_t const duration = read_32(data + 16);
  // Without this mapping the 32-bit marker would pass for a real duration of 4294967295, since
  // get_average_bitrate compares with unknown_duration alone.
  return duration == UINT32_MAX ? unknown_duration : duration;
}

// Entry `i` of the 3x3 transformation matrix at `matrix`.
uint32_t read_matrix_entry(uint8_t const* matrix, uint32_t i)
{
  TROV_ASSERT(i < 9);
  return read_32(matrix + 4 * i);
}

} // namespace

// ---------------------------------------------------------------------------
// mvhd

mvhd_i::mvhd_i(box_reader::box_t const& box) : full_box_i(box)
{
  // 100 bytes is the whole 32-bit layout; the 64-bit one widens two times and the duration by 4
  // bytes each, giving 112.
  TROV_PARSE_ASSERT(size_ >= 100 && "Invalid mvhd box");
  // Every version but 0 is read with the 64-bit layout, so every such
  // version must hold it (not only version 1).
  if(get_version() != 0)
    TROV_PARSE_ASSERT(size_ >= 112 && "Invalid mvhd box");
}

uint64_t mvhd_i::get_creation_time() const
{
  return get_version() == 0 ? read_32(data_ + 4) : read_64(data_ + 4);
}

uint64_t mvhd_i::get_modification_time() const
{
  return get_version() == 0 ? read_32(data_ + 8) : read_64(data_ + 12);
}

uint32_t mvhd_i::timescale() const
{
  // Two times come first: 4 + 2 * 4 = 12, or 4 + 2 * 8 = 20. Zero is rejected here and not in the
  // constructor, so the other fields of such a box stay readable.
  uint32_t const timescale = read_32(data_ + (get_version() == 0 ? 12 : 20));
  TROV_PARSE_ASSERT(timescale && "Invalid mvhd.timescale");
  return timescale;
}

uint64_t mvhd_i::get_duration() const
{
  return read_header_duration(data_, get_version());
}

uint32_t mvhd_i::get_rate() const { return read_32(data_ + tail()); }

uint16_t mvhd_i::get_volume() const { return read_16(data_ + tail() + 4); }

uint32_t mvhd_i::get_matrix(uint32_t i) const
{
  // Rate (4 bytes), volume (2) and 10 reserved bytes come before the matrix.
  return read_matrix_entry(data_ + tail() + 16, i);
}

uint32_t mvhd_i::get_next_track_id() const
{
  // The matrix takes 36 bytes and 24 more follow it: 16 + 36 + 24 = 76.
  return read_32(data_ + tail() + 76);
}

// ---------------------------------------------------------------------------
// tkhd

tkhd_i::tkhd_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 84 && "Invalid tkhd box");
  uint8_t const version = get_version();
  // Unlike mvhd, versions above 1 are refused, so in the getters any version other than 0 means
  // version 1.
  TROV_PARSE_ASSERT(version <= 1 && "Unsupported tkhd version");
  if(version == 1)
    TROV_PARSE_ASSERT(size_ >= 96 && "Invalid tkhd box");
  track_id_ = read_32(data_ + (version == 0 ? 12 : 20));
}

uint64_t tkhd_i::get_creation_time() const
{
  return get_version() == 0 ? read_32(data_ + 4) : read_64(data_ + 4);
}

uint64_t tkhd_i::get_modification_time() const
{
  return get_version() == 0 ? read_32(data_ + 8) : read_64(data_ + 12);
}

uint64_t tkhd_i::get_duration() const
{
  // The track ID and 4 reserved bytes precede it: 12 + 8 = 20, or 20 + 8 = 28. The value is
  // returned raw: all ones in version 0 stays 4294967295 and is not turned into unknown_duration.
  return get_version() == 0 ? read_32(data_ + 20) : read_64(data_ + 28);
}

uint16_t tkhd_i::get_layer() const { return read_16(data_ + tail() + 8); }

uint16_t tkhd_i::get_alternate_group() const
{
  return read_16(data_ + tail() + 10);
}

uint16_t tkhd_i::get_volume() const { return read_16(data_ + tail() + 12); }

uint32_t tkhd_i::get_matrix(uint32_t i) const
{
  return read_matrix_entry(data_ + tail() + 16, i);
}

// Right after the 36-byte matrix, 16 + 36 = 52. Width and height are 16.16 fixed point, so 1280
// reads as 0x05000000.
uint32_t tkhd_i::get_width() const { return read_32(data_ + tail() + 52); }

uint32_t tkhd_i::get_height() const { return read_32(data_ + tail() + 56); }

// ---------------------------------------------------------------------------
// trak

namespace {

enum trak_slot : uint32_t { trak_tkhd, trak_mdia, trak_tref, trak_edts, trak_udta, trak_slots };

constexpr child_rule_t trak_rules[] = {
  {make_fourcc("tkhd"), trak_tkhd, false},
  {make_fourcc("mdia"), trak_mdia, false},
  {make_fourcc("tref"), trak_tref, false},
  {make_fourcc("edts"), trak_edts, false},
  {make_fourcc("udta"), trak_udta, false},
};

} // namespace

trak_i::trak_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<trak_slots> const index(reader_, trak_rules);
  tkhd_ = TROV_ONLY_CHILD(index, trak_tkhd, "tkhd");
  mdia_ = TROV_ONLY_CHILD(index, trak_mdia, "mdia");
  // These three are stored without the check made for tkhd and mdia, so compare them with the end
  // before dereferencing.
  tref_ = index.pos_[trak_tref];
  edts_ = index.pos_[trak_edts];
  udta_ = index.pos_[trak_udta];
}

// Divides the bytes of all samples by the media duration, in bits per second. Returns 0 when the
// duration is zero or unknown, or when there is no stsz; malformed boxes on the way down still
// throw.
uint32_t trak_i::get_average_bitrate() const
{
  mdia_i const mdia(*mdia_);
  mdhd_i const mdhd(*mdia.mdhd_);
  uint64_t const duration = mdhd.get_duration();
  if(duration == 0 || duration == unknown_duration)
    return 0;

  minf_i const minf(*mdia.minf_);
  stbl_i const stbl(*minf.stbl_);
  if(stbl.stsz_ == stbl.end())
    return 0;

  stsz_i const stsz(*stbl.stsz_);
  uint64_t total = 0;
  // A nonzero common size covers every sample, so one product replaces the walk over the entries.
  if(stsz.get_sample_size() != 0)
    total = static_cast<uint64_t>(stsz.get_sample_size()) * stsz.size();
  else
  {
    for(uint32_t size : stsz.entries())
      total += size;
  }
  // 1,000,000 bytes over 8000 ticks at timescale 1000 give 125,000 bytes/s, so 1,000,000 bit/s.
  // The division truncates before the factor 8, so the result is a multiple of 8.
  return static_cast<uint32_t>((total * mdhd.get_timescale() / duration) * 8);
}

// ---------------------------------------------------------------------------
// tref and its reference boxes

tref_i::tref_i(box_reader::box_t const& box) : reader_(box)
{
  constexpr uint32_t fourcc_lyra = make_fourcc("lyra");
  // Set before the loop, so a tref without a lyra child leaves lyra_ equal to the end.
  lyra_ = reader_.end();
  for(box_reader::const_iterator it = reader_.begin(); it != reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    // Applies to children of every type, which is why the loop goes on after a match. If there are
    // several lyra boxes, the last one is kept.
    TROV_PARSE_ASSERT(box.get_payload_size() % 4 == 0 && "Invalid tref box");
    if(box.type() == fourcc_lyra)
      lyra_ = it;
  }
}

lyra_i::lyra_i(box_reader::box_t const& box)
  : data_(box.get_payload_data()), size_(box.get_payload_size()),
    type_(box.type())
{
  // Repeats the check of tref_i because this view can also be built from a box that did not come
  // through it.
  TROV_PARSE_ASSERT(size_ % 4 == 0 && "Invalid lyra box");
}

table_i<be32_entry> lyra_i::get_track_ids() const
{
  // The IDs start at the first payload byte, as this box has no version and flags before its data.
  return table_i<be32_entry>(data_, data_ + size_, size(), 4);
}

// ---------------------------------------------------------------------------
// mdia, mdhd, hdlr, elng

namespace {

enum mdia_slot : uint32_t { mdia_hdlr, mdia_mdhd, mdia_minf, mdia_elng, mdia_slots };

constexpr child_rule_t mdia_rules[] = {
  {make_fourcc("hdlr"), mdia_hdlr, false},
  {make_fourcc("mdhd"), mdia_mdhd, false},
  {make_fourcc("minf"), mdia_minf, false},
  {make_fourcc("elng"), mdia_elng, false},
};

} // namespace

mdia_i::mdia_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<mdia_slots> const index(reader_, mdia_rules);
  hdlr_ = TROV_ONLY_CHILD(index, mdia_hdlr, "hdlr");
  mdhd_ = TROV_ONLY_CHILD(index, mdia_mdhd, "mdhd");
  minf_ = TROV_ONLY_CHILD(index, mdia_minf, "minf");
  elng_ = index.pos_[mdia_elng];
}

bool mdia_i::is_c35x_track() const
{
  hdlr_i const hdlr(*hdlr_);
  uint32_t const type = hdlr.get_handler_type();
  // A text handler alone is not enough: its name must match exactly, and get_name() has already
  // dropped the terminator or length byte.
  return type == make_fourcc("priv") ||
         (type == make_fourcc("text") && hdlr.get_name() == "c35x Handler");
}

mdhd_i::mdhd_i(box_reader::box_t const& box) : full_box_i(box)
{
  uint64_t const size = size_;
  TROV_PARSE_ASSERT(size >= 24 && "Invalid mdhd box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version <= 1 && "Unsupported mdhd version");
  // Two times and the duration grow by 4 bytes each in version 1: 24 + 12 = 36.
  if(version == 1)
    TROV_PARSE_ASSERT(size >= 36 && "Invalid mdhd box");
  timescale_ = read_32(data_ + (version == 0 ? 12 : 20));
  TROV_PARSE_ASSERT(timescale_ && "Invalid mdhd.timescale");
}

uint64_t mdhd_i::get_creation_time() const
{
  return get_version() == 0 ? read_32(data_ + 4) : read_64(data_ + 4);
}

uint64_t mdhd_i::get_modification_time() const
{
  return get_version() == 0 ? read_32(data_ + 8) : read_64(data_ + 12);
}

uint64_t mdhd_i::get_duration() const
{
  return read_header_duration(data_, get_version());
}

uint16_t mdhd_i::get_language_code() const
{
  // The code follows the duration: 16 + 4 = 20, or 24 + 8 = 32.
  return read_16(data_ + (get_version() == 0 ? 20 : 32));
}

std::string mdhd_i::get_language() const
{
  return read_language_code(get_language_code());
}

hdlr_i::hdlr_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 24 && "Invalid hdlr box");
}

// Accepts two ways of storing the name, told apart by the last payload byte: zero means a
// terminated string, anything else a leading length byte.
std::string hdlr_i::get_name() const
{
  char const* first = reinterpret_cast<char const*>(data_ + 24);
  // Must come first: with no name bytes, data_[24] would lie past the payload and size_ - 25 would
  // wrap.
  if(size_ == 24)
    return std::string();
  if(data_[size_ - 1] == 0)
    return std::string(first, reinterpret_cast<char const*>(data_ + size_ - 1));
  // A counted name: the length byte, then at most what the payload holds.
  uint64_t const length = std::min<uint64_t>(data_[24], size_ - 25);
  // Bytes 3, 'a', 'b', 'c' give "abc"; a length byte of 9 before the same three letters is cut to
  // 3 and gives the same.
  return std::string(first + 1, static_cast<std::size_t>(length));
}

elng_i::elng_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Version and flags take 4 bytes, so at least one byte of string is required.
  TROV_PARSE_ASSERT(size_ >= 5 && "Invalid elng box");
}

std::string elng_i::get_extended_language() const
{
  return read_string(data_ + 4, data_ + size_);
}

// ---------------------------------------------------------------------------
// minf, dinf, dref

namespace {

enum minf_slot : uint32_t { minf_dinf, minf_stbl, minf_vmhd, minf_smhd, minf_sthd, minf_hmhd, minf_nmhd, minf_slots };

constexpr child_rule_t minf_rules[] = {
  {make_fourcc("dinf"), minf_dinf, false},
  {make_fourcc("stbl"), minf_stbl, false},
  {make_fourcc("vmhd"), minf_vmhd, false},
  {make_fourcc("smhd"), minf_smhd, false},
  {make_fourcc("sthd"), minf_sthd, false},
  {make_fourcc("hmhd"), minf_hmhd, false},
  {make_fourcc("nmhd"), minf_nmhd, false},
};

constexpr child_rule_t dinf_rules[] = {{make_fourcc("dref"), 0, false}};

} // namespace

minf_i::minf_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<minf_slots> const index(reader_, minf_rules);
  dinf_ = TROV_ONLY_CHILD(index, minf_dinf, "dinf");
  stbl_ = TROV_ONLY_CHILD(index, minf_stbl, "stbl");
  // The media header boxes are stored as found; nothing here demands that one be present or that
  // only one is.
  vmhd_ = index.pos_[minf_vmhd];
  smhd_ = index.pos_[minf_smhd];
  sthd_ = index.pos_[minf_sthd];
  hmhd_ = index.pos_[minf_hmhd];
  nmhd_ = index.pos_[minf_nmhd];
}

dinf_i::dinf_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<1> const index(reader_, dinf_rules);
  dref_ = TROV_ONLY_CHILD(index, 0, "dref");
}

dref_entry_i::dref_entry_i(box_reader::box_t const& box)
  : full_box_i(box), type_(box.type())
{
  // The dref walk guarantees 12 bytes; a box given directly is checked here.
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid dref entry");
  uint8_t const* const last = data_ + size_;
  // Flag bit 0 marks media held in the same file. The entry type is then not examined and no
  // strings are read, so get_url() returns a default url_t.
  if(get_flags() & 1)
  {
    self_contained_ = true;
    return;
  }
  if(type_ == fourcc_urn)
  {
    name_ = data_ + 4;
    name_end_ = find_string_end(name_, last);
    // A urn holds two strings back to back; the second starts one byte on, past the terminator of
    // the first.
    location_ = name_end_ + 1;
    location_end_ = find_string_end(location_, last);
    return;
  }
  if(type_ == fourcc_url)
  {
    location_ = data_ + 4;
    location_end_ = find_string_end(location_, last);
    return;
  }
  throw exception(TROV_415, "At least one urn or url shall be present");
}

std::string dref_entry_i::get_name() const
{
  return std::string(reinterpret_cast<char const*>(name_),
                     reinterpret_cast<char const*>(name_end_));
}

std::string dref_entry_i::get_location() const
{
  return std::string(reinterpret_cast<char const*>(location_),
                     reinterpret_cast<char const*>(location_end_));
}

url_t dref_entry_i::get_url() const
{
  return self_contained_ ? url_t() : url_t(get_location());
}

dref_i::dref_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid dref box");
  entries_ = read_32(data_ + 4);
  // A first bound on the count, at 8 bytes an entry; the walk below is stricter and asks for 12, a
  // box header plus version and flags.
  TROV_PARSE_ASSERT(size_ >= 8 + entries_ * 8 && "Invalid dref box");

  // Every entry must lie inside the payload before any is read.
  uint8_t const* p = data_ + 8;
  for(uint64_t i = 0; i != entries_; ++i)
  {
    uint64_t const left = static_cast<uint64_t>(data_ + size_ - p);
    // The size field itself must fit before it is read.
    TROV_PARSE_ASSERT(left >= 4 && "Invalid dref entry");
    uint64_t const entry_size = read_32(p);
    // The lower bound also refuses sizes 0 and 1, so each step of the walk moves forward. The
    // cursor rereads these sizes without checks and depends on this pass.
    TROV_PARSE_ASSERT(entry_size >= 12 && entry_size <= left && "Invalid dref entry");
    p += entry_size;
  }
}

dref_entry_i dref_i::const_iterator::operator*() const
{
  // Not for use at the end, where p_ no longer points at an entry. An entry that is neither
  // self-contained, urn nor url throws here, not in the dref constructor.
  return dref_entry_i(box_reader::box_t(p_, read_32(p_)));
}

dref_i::const_iterator& dref_i::const_iterator::operator++()
{
  p_ += read_32(p_);
  ++index_;
  return *this;
}

// ---------------------------------------------------------------------------
// edts, elst

namespace {

constexpr child_rule_t edts_rules[] = {{make_fourcc("elst"), 0, true}};

} // namespace

edts_i::edts_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<1> const index(reader_, edts_rules);
  uint32_t const has_elst = index.count_[0];
  // No elst is valid too, so elst_ has to be compared with the end before use.
  TROV_PARSE_ASSERT(has_elst <= 1 && "Zero or one elst box");
  elst_ = index.pos_[0];
}

elst_entry_t elst_entry::read(uint8_t const* p, uint8_t version)
{
  elst_entry_t entry;
  if(version != 0)
  {
    entry.segment_duration_ = read_64(p);
    entry.media_time_ = static_cast<int64_t>(read_64(p + 8));
    p += 16;
  }
  else
  {
    entry.segment_duration_ = read_32(p);
    // Goes through int32_t so that the sign carries over: 0xffffffff becomes -1, the value
    // get_initial_delay looks for, and not 4294967295.
    entry.media_time_ = static_cast<int32_t>(read_32(p + 4));
    p += 8;
  }
  // The rate has the same form in both layouts, and p now points at it, making an entry 12 or 20
  // bytes long.
  entry.media_rate_integer_ = static_cast<int16_t>(read_16(p));
  entry.media_rate_fraction_ = static_cast<int16_t>(read_16(p + 2));
  return entry;
}

elst_i::elst_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Entries begin at offset 8, so the fixed part has to be there before the table is measured.
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid elst box");
  TROV_PARSE_ASSERT(size_ >= 8 + size() * stride() && "Invalid elst box");
}

table_i<elst_entry> elst_i::entries() const
{
  return table_i<elst_entry>(data_ + 8, data_ + size_, size(),
                             static_cast<uint32_t>(stride()), get_version());
}

// Converts the leading empty edit, marked by media time -1, from the movie timescale to the target
// one. Only the first entry counts; an empty list or a first entry that plays media gives 0.
uint64_t elst_i::get_initial_delay(uint32_t target_timescale,
                                   uint32_t movie_timescale) const
{
  if(size() == 0)
    return 0;
  elst_entry_t const first = entries()[0];
  if(first.media_time_ != -1)
    return 0;

  // Checked only once a division is certain, so a zero movie timescale is tolerated when there is
  // no delay.
  TROV_PARSE_ASSERT(movie_timescale != 0 && "Invalid movie timescale");
  uint64_t duration = first.segment_duration_;
  // Makes up for a duration that was truncated to movie ticks. One tick at 600 is 1.67 ticks at
  // 1000, stored as 1; (1 + 1) * 600 / 1000 gives 1 again, where 1 * 600 / 1000 would give 0.
  if(target_timescale < movie_timescale)
    ++duration;
  // Both factors fit in 32 bits here, so the 64-bit product cannot overflow.
  if(duration <= UINT32_MAX)
    return duration * target_timescale / movie_timescale;
  // Scales whole seconds and the remainder apart to keep the products small. The remainder is
  // below movie_timescale, so its product fits in 64 bits. 5,000,000,000 ticks at 1000 become
  // 5,000,000 * 90000 = 450,000,000,000 at 90000.
  return (duration / movie_timescale) * target_timescale +
         ((duration % movie_timescale) * target_timescale) / movie_timescale;
}

// ---------------------------------------------------------------------------
// cprt, kind

cprt_i::cprt_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Version and flags (4), the language code (2) and at least one byte of notice.
  TROV_PARSE_ASSERT(size_ >= 7 && "Invalid cprt box");
}

std::string cprt_i::get_language() const
{
  return read_language_code(read_16(data_ + 4));
}

std::string cprt_i::get_notice() const
{
  return read_string(data_ + 6, data_ + size_);
}

kind_i::kind_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Version and flags plus one terminator for each of the two strings, both of which may be empty.
  TROV_PARSE_ASSERT(size_ >= 6 && "Invalid kind box");
}

scheme_id_value_pair_t kind_i::get_value() const
{
  uint8_t const* const last = data_ + size_;
  uint8_t const* const data = find_zero(data_ + 4, last);
  // The zero found ends the scheme and separates it from the value. Without one, data + 1 below
  // would point past the payload.
  TROV_PARSE_ASSERT(data != last && "Invalid kind box");
  std::string scheme = read_string(data_ + 4, last);
  // The value starts just after that zero: "a", 0, "b", 0 gives scheme "a" and value "b".
  std::string value = read_string(data + 1, last);
  return scheme_id_value_pair_t(std::move(scheme), std::move(value));
}

} // namespace trov
