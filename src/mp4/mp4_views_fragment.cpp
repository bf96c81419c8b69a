/*
 * Parses movie and movie-fragment boxes into views that keep iterators to child boxes and read
 * fields in place. The container constructors index their children in one pass through a rule
 * table, check the counts that matter, and leave the children themselves unparsed until a caller
 * builds a view on them. The leaf constructors check that the payload holds every field its
 * version or flags call for, and their getters depend on that. A fragment's duration is found by
 * going from moov through mvex and trex for the default, then through the moof's traf boxes to
 * their trun boxes.
 */
#include "mp4/mp4_views_fragment.h"

#include "core/mp4_util.h"
#include "mp4/mp4_child_index.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>

namespace trov {

namespace {

constexpr uint32_t fourcc_free = make_fourcc("free");
constexpr uint32_t fourcc_trak = make_fourcc("trak");
constexpr uint32_t fourcc_trex = make_fourcc("trex");
constexpr uint32_t fourcc_traf = make_fourcc("traf");
constexpr uint32_t fourcc_trun = make_fourcc("trun");

// The 4-byte fields announced by the set bits of `flags` below `bit`.
uint32_t fields_before(uint32_t flags, uint32_t bit)
{
  return 4 * static_cast<uint32_t>(__builtin_popcount(flags & (bit - 1)));
}

// The user type of a 'uuid' or 'free' child with at least 16 payload bytes;
// the zero value otherwise (no user type of interest is zero).
uint128_t user_type_of(box_reader::box_t const& box)
{
  if(box.get_payload_size() < 16)
    return uint128_t();
  return read_128(box.get_payload_data());
}

} // namespace

// Matches the whole value, not single bits: 0x00004003 comes back unchanged. The tfhd default goes
// through this mapping, while the trun getters return flags as stored.
uint32_t map_legacy_sample_flags(uint32_t flags)
{
  switch(flags)
  {
  case 0x00004001:
    return 0x01410000;
  case 0x00004002:
    return 0x02400000;
  case 0x00008002:
    return 0x02800000;
  default:
    return flags;
  }
}

// ---------------------------------------------------------------------------
// moov

namespace {

// The values index count_ and pos_ of the child index, and the last one gives its size, so a new
// slot must go before moov_slots.
enum moov_slot : uint32_t
{
  moov_mvhd,
  moov_trak,
  moov_ainf,
  moov_meta,
  moov_mvex,
  moov_pssh,
  moov_slots
};

// The last member tells which position is kept when a child type repeats: true keeps the first,
// from which a walk can start, and false keeps the last.
constexpr child_rule_t moov_rules[] = {
  {make_fourcc("mvhd"), moov_mvhd, false},
  {fourcc_trak, moov_trak, true},
  {make_fourcc("ainf"), moov_ainf, false},
  {make_fourcc("meta"), moov_meta, false},
  {make_fourcc("mvex"), moov_mvex, false},
  {make_fourcc("pssh"), moov_pssh, true},
};

} // namespace

// A child type that is absent leaves its iterator at reader_.end(), which callers must test for
// the optional boxes before dereferencing.
moov_i::moov_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<moov_slots> const index(reader_, moov_rules);
  mvhd_ = TROV_ONLY_CHILD(index, moov_mvhd, "mvhd");
  uint32_t const has_trak = index.count_[moov_trak];
  TROV_PARSE_ASSERT(has_trak >= 1 && "Need one or more trak box");
  // Every track costs each request a model and a sample table: a movie of
  // thousands of tracks is hostile, not media.
  if(has_trak > max_movie_tracks)
    throw exception(TROV_415, "Invalid moov box: too many tracks (" + std::to_string(has_trak) +
                                ", at most " + std::to_string(max_movie_tracks) + ")");
  trak_ = index.pos_[moov_trak];
  ainf_ = index.pos_[moov_ainf];
  meta_ = index.pos_[moov_meta];
  mvex_ = index.pos_[moov_mvex];
  pssh_ = index.pos_[moov_pssh];

  // A PIFF protection header replaces the first 'pssh', the last one kept.
  for(box_reader::const_iterator it = reader_.begin(); it != reader_.end(); ++it)
  {
    if(is_uuid_box_of(*it, mp4_uuid_pssh))
      pssh_ = it;
  }
}

moov_i::moov_i(buckets_t* buckets) : moov_i(box_reader::box_t(buckets)) {}

// Starts at the first trak and skips other boxes in between, as trak boxes need not be adjacent.
// The walk stops at the first match, so with duplicate IDs the earlier trak wins and the later
// ones are not checked.
trak_i moov_i::find_trak(uint32_t track_id) const
{
  for(box_reader::const_iterator it = trak_; it != reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != fourcc_trak)
      continue;
    trak_i const trak(box);
    if(tkhd_i(*trak.tkhd_).get_track_id() == track_id)
      return trak;
  }
  throw exception(TROV_MISSING_TRAK, "TrackBox:" + to_decimal_u32(track_id));
}

// Each candidate needs two levels of views, trak then mdia, before its hdlr can be read. With
// several tracks of the same handler type, the first in box order is returned.
uint32_t moov_i::find_trak_by_handler(uint32_t handler_type) const
{
  for(box_reader::const_iterator it = trak_; it != reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != fourcc_trak)
      continue;
    trak_i const trak(box);
    mdia_i const mdia(*trak.mdia_);
    if(hdlr_i(*mdia.hdlr_).get_handler_type() == handler_type)
      return tkhd_i(*trak.tkhd_).get_track_id();
  }
  throw exception(TROV_400, "No track found for handler");
}

// The result is in the units of the stored sample durations; no timescale is applied. It is 0 when
// no traf in the fragment belongs to the track.
uint64_t moov_i::get_fragment_duration(moof_i const& moof,
                                       uint32_t track_id) const
{
  // Stays 0 when neither a trex nor a tfhd supplies a default; runs without durations of their own
  // then add nothing.
  uint32_t default_duration = 0;
  if(mvex_ != reader_.end())
  {
    // Building this view fails when the mvex holds no trex, so a malformed mvex fails the whole
    // call even if each run carries its own durations.
    mvex_i const mvex(*mvex_);
    for(box_reader::const_iterator it = mvex.trex_; it != mvex.end(); ++it)
    {
      box_reader::box_t const box = *it;
      if(box.type() != fourcc_trex)
        continue;
      trex_i const trex(box);
      if(trex.get_track_id() == track_id)
      {
        default_duration = trex.get_default_sample_duration();
        // The first trex for the track wins over any duplicate.
        break;
      }
    }
  }

  uint64_t duration = 0;
  for(box_reader::const_iterator it = moof.traf_; it != moof.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != fourcc_traf)
      continue;
    traf_i const traf(box);
    tfhd_i const tfhd(*traf.tfhd_);
    // A moof can carry several tracks, and one track can have several traf boxes, so the walk goes
    // on after a match and adds them up.
    if(tfhd.get_track_id() != track_id)
      continue;
    // A tfhd default stays in force for the later track fragments.
    if(tfhd.get_flags() & tfhd_default_sample_duration_present)
      default_duration = tfhd.get_default_sample_duration();
    duration += traf.get_duration(default_duration);
  }
  return duration;
}

// ---------------------------------------------------------------------------
// mvex, trex

namespace {

enum mvex_slot : uint32_t { mvex_mehd, mvex_trep, mvex_trex, mvex_slots };

constexpr child_rule_t mvex_rules[] = {
  {make_fourcc("mehd"), mvex_mehd, false},
  {make_fourcc("trep"), mvex_trep, true},
  {fourcc_trex, mvex_trex, true},
};

} // namespace

mvex_i::mvex_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<mvex_slots> const index(reader_, mvex_rules);
  uint32_t const has_trex = index.count_[mvex_trex];
  TROV_PARSE_ASSERT(has_trex >= 1 && "Need one or more trex box");
  mehd_ = index.pos_[mvex_mehd];
  trep_ = index.pos_[mvex_trep];
  trex_ = index.pos_[mvex_trex];
}

trex_i::trex_i(box_reader::box_t const& box) : full_box_i(box)
{
  uint64_t const size = size_;
  // Room for the version and flags word and five 32-bit fields, 4 + 5 * 4 = 24, so the getters
  // need no checks.
  TROV_PARSE_ASSERT(size >= 24 && "Invalid trex box");
  track_id_ = read_32(data_ + 4);
  TROV_PARSE_ASSERT(track_id_ && "Invalid track_id in trex box");
}

// ---------------------------------------------------------------------------
// moof, traf

namespace {

enum moof_slot : uint32_t { moof_mfhd, moof_traf, moof_slots };

constexpr child_rule_t moof_rules[] = {
  {make_fourcc("mfhd"), moof_mfhd, false},
  {fourcc_traf, moof_traf, true},
};

// Same scheme as the moov slots. The tfxd, tfrf and other user-type boxes have no slot because
// their box type alone does not identify them; the traf_i constructor sorts them in a second pass.
enum traf_slot : uint32_t
{
  traf_tfhd,
  traf_meta,
  traf_trun,
  traf_trik,
  traf_subs,
  traf_tfdt,
  traf_sgpd,
  traf_sbgp,
  traf_sdtp,
  traf_senc,
  traf_saiz,
  traf_saio,
  traf_slots
};

constexpr child_rule_t traf_rules[] = {
  {make_fourcc("tfhd"), traf_tfhd, false},
  {make_fourcc("meta"), traf_meta, false},
  {fourcc_trun, traf_trun, true},
  {make_fourcc("trik"), traf_trik, false},
  {make_fourcc("subs"), traf_subs, false},
  {make_fourcc("tfdt"), traf_tfdt, false},
  {make_fourcc("sgpd"), traf_sgpd, false},
  {make_fourcc("sbgp"), traf_sbgp, false},
  {make_fourcc("sdtp"), traf_sdtp, false},
  {make_fourcc("senc"), traf_senc, false},
  {make_fourcc("saiz"), traf_saiz, false},
  {make_fourcc("saio"), traf_saio, false},
};

} // namespace

// The traf count is not checked: a moof without any leaves traf_ at the end, and walks over it do
// nothing.
moof_i::moof_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<moof_slots> const index(reader_, moof_rules);
  mfhd_ = TROV_ONLY_CHILD(index, moof_mfhd, "mfhd");
  traf_ = index.pos_[moof_traf];
}

moof_i::moof_i(buckets_t* buckets) : moof_i(box_reader::box_t(buckets)) {}

traf_i::traf_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<traf_slots> const index(reader_, traf_rules);
  tfhd_ = TROV_ONLY_CHILD(index, traf_tfhd, "tfhd");
  uint32_t const has_meta = index.count_[traf_meta];
  // The index accepts duplicates and would keep the last meta, so the count has to be tested here.
  // The other optional children are not limited in this way.
  TROV_PARSE_ASSERT(has_meta <= 1 && "Need exactly zero or one meta box");
  meta_ = index.pos_[traf_meta];
  trun_ = index.pos_[traf_trun];
  trik_ = index.pos_[traf_trik];
  subs_ = index.pos_[traf_subs];
  tfdt_ = index.pos_[traf_tfdt];
  sgpd_ = index.pos_[traf_sgpd];
  sbgp_ = index.pos_[traf_sbgp];
  sdtp_ = index.pos_[traf_sdtp];
  senc_ = index.pos_[traf_senc];
  saiz_ = index.pos_[traf_saiz];
  saio_ = index.pos_[traf_saio];
  // No rule covers these three, so they are set to the end by hand before the loop, which relies
  // on that value to recognise the first other user-type box.
  tfxd_ = reader_.end();
  tfrf_ = reader_.end();
  uuid_ = reader_.end();

  // User-type boxes, told apart by their payload. Some writers store the
  // PIFF boxes as 'free' so that other readers skip them.
  for(box_reader::const_iterator it = reader_.begin(); it != reader_.end(); ++it)
  {
    box_reader::box_t const child = *it;
    uint32_t const type = child.type();
    if(type != fourcc::uuid && type != fourcc_free)
      continue;
    uint128_t const user_type = user_type_of(child);
    if(user_type == mp4_uuid_senc)
    {
      // Shares its position with 'senc': the later of the two wins.
      if(senc_ == reader_.end() || senc_.offset() < it.offset())
        senc_ = it;
    }
    else if(user_type == mp4_uuid_tfxd)
      tfxd_ = it;
    else if(user_type == mp4_uuid_tfrf)
      tfrf_ = it;
    else if(uuid_ == reader_.end())
      uuid_ = it;
  }
}

// For a run of 3 samples without durations and a default of 1024, this adds 3072. The default is
// used per run, so one traf can mix runs with and without stored durations.
uint64_t traf_i::get_duration(uint32_t default_sample_duration) const
{
  uint64_t duration = 0;
  for(box_reader::const_iterator it = trun_; it != reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != fourcc_trun)
      continue;
    trun_i const trun(box);
    if(trun.has_sample_duration())
    {
      for(uint32_t i = 0; i != trun.size(); ++i)
        duration += trun[i].duration_;
    }
    else
      duration += static_cast<uint64_t>(trun.size()) * default_sample_duration;
  }
  return duration;
}

// ---------------------------------------------------------------------------
// tfhd

tfhd_i::tfhd_i(box_reader::box_t const& box) : full_box_i(box)
{
  uint64_t const size = size_;
  TROV_PARSE_ASSERT(size >= 8 && "Invalid tfhd box");
  track_id_ = read_32(data_ + 4);
  TROV_PARSE_ASSERT(track_id_ && "Invalid track_id in tfhd box");

  uint32_t const flags = get_flags();
  flags_ = flags;
  // The base data offset is the one 8-byte field, so it is counted apart from the 4-byte ones.
  // With it and a default duration present, the box needs 8 + 8 + 4 = 20 bytes.
  uint64_t const fields_size =
    8 + ((flags & tfhd_base_data_offset_present) ? 8 : 0) +
    4 * static_cast<uint64_t>(__builtin_popcount(
          flags & (tfhd_sample_description_index_present |
                   tfhd_default_sample_duration_present |
                   tfhd_default_sample_size_present |
                   tfhd_default_sample_flags_present)));
  TROV_PARSE_ASSERT(size >= fields_size && "Invalid tfhd box");

  // The optional fields follow the track ID in a fixed order with no gaps for absent ones, so
  // these steps must keep their order and each must advance p. With a base data offset and a
  // default duration, the duration is read at offset 16.
  uint8_t const* p = data_ + 8;
  if(flags & tfhd_base_data_offset_present)
  {
    base_data_offset_ = read_64(p);
    p += 8;
  }
  if(flags & tfhd_sample_description_index_present)
  {
    sample_description_index_ = read_32(p);
    p += 4;
  }
  if(flags & tfhd_default_sample_duration_present)
  {
    default_sample_duration_ = read_32(p);
    p += 4;
  }
  if(flags & tfhd_default_sample_size_present)
  {
    default_sample_size_ = read_32(p);
    p += 4;
  }
  if(flags & tfhd_default_sample_flags_present)
    default_sample_flags_ = read_32(p);
}

// Checked here and not in the constructor, because the field is optional and a tfhd without it is
// still valid. Callers that can fall back on the trex default should test the flag first.
uint32_t tfhd_i::get_sample_description_index() const
{
  uint32_t const sample_description_index = sample_description_index_;
  TROV_PARSE_ASSERT(sample_description_index &&
              "Invalid sample_description_index in tfhd box");
  return sample_description_index;
}

// ---------------------------------------------------------------------------
// trun

trun_i::trun_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid trun box");
  uint32_t const flags = get_flags();
  sample_count_ = read_32(data_ + 4);
  // Counts each set bit of the low byte, including bits that have no getter, so that the samples
  // are still found after fields this view does not know. Flags 0x305 give an offset of 8 + 2 * 4
  // = 16 and a stride of 8.
  samples_offset_ = 8 + fields_before(flags & 0xff, 0x100);
  sample_stride_ = fields_before(flags & 0xff00, 0x10000);
  // Computed in 64 bits so that a huge sample count cannot wrap to a small size and pass the test
  // below. When the stride is 0, the size does not depend on the count.
  uint64_t const trun_size =
    samples_offset_ + static_cast<uint64_t>(sample_count_) * sample_stride_;
  if(size_ < trun_size)
    throw exception(TROV_415, "Invalid trun box: a sample count of " +
                                std::to_string(sample_count_) + " needs " +
                                std::to_string(trun_size) + " bytes after its header, it has " +
                                std::to_string(size_));
}

int32_t trun_i::get_data_offset() const
{
  if(!has_data_offset())
    return 0;
  return static_cast<int32_t>(read_32(data_ + 8));
}

// The position depends on whether the data offset is present: 12 with it, 8 without it when no
// other lower bit is set.
uint32_t trun_i::get_first_sample_flags() const
{
  if(!has_first_sample_flags())
    return 0;
  return read_32(data_ + 8 + fields_before(get_flags() & 0xff, 0x4));
}

// Returns the fields by value, with 0 for those the run lacks. It does not fill in defaults from
// the tfhd or trex, nor apply the first-sample flags to sample 0; callers combine these.
trun_i::sample_t trun_i::operator[](uint32_t index) const
{
  TROV_ASSERT(index < sample_count_);
  // Drops the header bits, which would otherwise be counted as fields of the sample. With flags
  // 0xb00 the stride is 12 and the composition offset is at 8, after the duration and size.
  uint32_t const flags = get_flags() & 0xff00;
  uint8_t const* p =
    data_ + samples_offset_ + static_cast<uint64_t>(index) * sample_stride_;
  sample_t sample;
  if(flags & trun_sample_duration_present)
    sample.duration_ = read_32(p + fields_before(flags, 0x100));
  if(flags & trun_sample_size_present)
    sample.size_ = read_32(p + fields_before(flags, 0x200));
  if(flags & trun_sample_flags_present)
    sample.flags_ = read_32(p + fields_before(flags, 0x400));
  if(flags & trun_sample_composition_time_offsets_present)
  {
    uint32_t const cto = read_32(p + fields_before(flags, 0x800));
    // The same 32 bits differ by version: 0xffffff00 reads as 4294967040 in version 0 and as -256
    // in version 1. The inner cast to int32_t makes the widening extend the sign.
    sample.composition_offset_ =
      get_version() == 0 ? static_cast<int64_t>(cto)
                         : static_cast<int64_t>(static_cast<int32_t>(cto));
  }
  return sample;
}

// ---------------------------------------------------------------------------
// tfdt, tfxd

tfdt_i::tfdt_i(box_reader::box_t const& box) : full_box_i(box)
{
  uint64_t const size = size_;
  // The version can be read only once these 4 bytes are known to exist; it then decides whether
  // the time takes 4 or 8 bytes more.
  TROV_PARSE_ASSERT(size >= 4 && "Invalid tfdt box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 2 && "Unsupported tfdt version");
  if(version == 0)
    TROV_PARSE_ASSERT(size >= 8 && "Invalid tfdt box");
  else
    TROV_PARSE_ASSERT(size >= 12 && "Invalid tfdt box");
}

uint64_t tfdt_i::get_base_media_decode_time() const
{
  return get_version() == 0 ? read_32(data_ + 4) : read_64(data_ + 4);
}

tfxd_i::tfxd_i(box_reader::box_t const& box) : full_box_i(box)
{
  {
    uint64_t const size = size_;
    TROV_PARSE_ASSERT(size >= 16 && "Invalid uuid box");
    TROV_PARSE_ASSERT(read_128(data_) == mp4_uuid_tfxd);
  }
  // Moves the view past the user type, so that the version and the offsets in the getters count
  // from the tfxd fields. The user type must be compared before this, and the version read after
  // it.
  data_ += 16;
  size_ -= 16;
  uint64_t const size = size_;
  TROV_PARSE_ASSERT(size >= 4 && "Invalid tfxd box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 2 && "Unsupported tfxd version");
  if(version == 0)
    TROV_PARSE_ASSERT(size >= 12 && "Invalid tfxd box");
  else
    TROV_PARSE_ASSERT(size >= 20 && "Invalid tfxd box");
}

uint64_t tfxd_i::get_fragment_absolute_time() const
{
  return get_version() == 0 ? read_32(data_ + 4) : read_64(data_ + 4);
}

// The duration follows the time, whose width depends on the version: it starts at 8 after a 32-bit
// time and at 12 after a 64-bit one.
uint64_t tfxd_i::get_fragment_duration() const
{
  return get_version() == 0 ? read_32(data_ + 8) : read_64(data_ + 12);
}

tfrf_i::tfrf_i(box_reader::box_t const& box) : full_box_i(box)
{
  {
    uint64_t const size = size_;
    TROV_PARSE_ASSERT(size >= 16 && "Invalid uuid box");
    TROV_PARSE_ASSERT(read_128(data_) == mp4_uuid_tfrf);
  }
  data_ += 16;
  size_ -= 16;
  uint64_t const size = size_;
  // Four bytes of version and flags and one byte for the count, which must exist before data_[4]
  // is read.
  TROV_PARSE_ASSERT(size >= 5 && "Invalid tfrf box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 2 && "Unsupported tfrf version");
  uint64_t const count = data_[4];
  uint64_t const stride = version == 1 ? 16 : 8;
  // Holds for the whole table, so operator[] needs to check only the index. Three version 1
  // entries need 5 + 3 * 16 = 53 bytes, and the last one starts at 37.
  TROV_PARSE_ASSERT(size >= 5 + count * stride && "Invalid tfrf box");
}

tfrf_t::entry_t tfrf_i::operator[](uint32_t index) const
{
  TROV_ASSERT(index < size());
  tfrf_t::entry_t entry;
  if(get_version() == 1)
  {
    uint8_t const* p = data_ + 5 + uint64_t(index) * 16;
    entry.time_ = read_64(p);
    entry.duration_ = read_64(p + 8);
  }
  else
  {
    uint8_t const* p = data_ + 5 + uint64_t(index) * 8;
    entry.time_ = read_32(p);
    entry.duration_ = read_32(p + 4);
  }
  return entry;
}

// Copies the entries into a record that owns them, so unlike the view it allocates and can outlive
// the box bytes. A count of 0 gives an empty record.
tfrf_t tfrf_i::get_tfrf() const
{
  tfrf_t tfrf;
  for(uint32_t i = 0; i != size(); ++i)
    tfrf.entries_.push_back((*this)[i]);
  return tfrf;
}

} // namespace trov
