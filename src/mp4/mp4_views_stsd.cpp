/*
 * Checks and indexes the boxes of an MP4 sample table in place, copying bytes only for text
 * returned as a string and for the unrecognised children of a sample entry. The views of stbl,
 * sinf, schi and the sample entry children walk their boxes in the constructor and sort the
 * positions into numbered slots, from which a caller builds the view of a child. The other views
 * check their payload size first, and their accessors then read at fixed offsets, testing again
 * where a length comes from the data. Views point into the caller's buffer, which must outlive
 * them.
 */
#include "mp4/mp4_views_stsd.h"

#include "mp4/mp4_child_index.h"
#include "mp4/mp4_sample_entry_codes.h"

namespace trov {

namespace {

constexpr uint32_t fourcc_skip = make_fourcc("skip");

// The names and texts of the user-type checks of a PIFF form.
struct piff_form_t
{
  // The comparison uses this value alone; the three texts below serve the error reports.
  uint128_t user_type_;
  char const* is_uuid_name_;
  char const* constructor_name_;
  char const* wrong_type_text_;
};

constexpr piff_form_t piff_tenc = {
  mp4_uuid_tenc, "trov::tenc_i::is_uuid", "trov::tenc_i::tenc_i",
  "is_uuid() && \"Invalid tenc box\""};

constexpr piff_form_t piff_pssh = {
  mp4_uuid_pssh, "trov::pssh_i::is_uuid", "trov::pssh_i::pssh_i",
  "is_uuid() && \"Invalid pssh box\""};

// The payload of a box that may come in a PIFF 'uuid' form: after the user
// type when it is one. `uuid` tells which form it was.
full_box_i piff_payload(box_reader::box_t const& box, piff_form_t const& form,
                        bool& uuid)
{
  // In the 'uuid' form data_ starts out at the user type, so version and flags cannot be read from
  // this view until those 16 bytes are stepped over below.
  full_box_i payload(box);
  uuid = box.type() == fourcc::uuid;
  if(!uuid)
    return payload;
  // Must come before read_128, which takes 16 bytes.
  if(!(payload.size_ >= 16))
    throw_assertion_where(TROV_415, __FILE__, __LINE__, form.is_uuid_name_,
                          "size_ >= 16 && \"Invalid uuid box\"");
  if(read_128(payload.data_) != form.user_type_)
    throw_assertion_where(TROV_415, __FILE__, __LINE__,
                          form.constructor_name_, form.wrong_type_text_);
  // From here on both forms look alike, with the version at byte 0. A 'uuid' payload of 40 bytes
  // leaves 24, just enough for tenc_i and pssh_i, whose constructors check that remainder.
  payload.data_ += 16;
  payload.size_ -= 16;
  return payload;
}

} // namespace

bool is_uuid_box_of(box_reader::box_t const& box, uint128_t const& user_type)
{
  // The order of the tests matters: the user type is read once 16 payload bytes are known to
  // exist. A shorter 'uuid' box gives false here, whereas piff_payload throws on it.
  return box.type() == fourcc::uuid && box.get_payload_size() >= 16 &&
         read_128(box.get_payload_data()) == user_type;
}

// ---------------------------------------------------------------------------
// stbl

namespace {

// The values index the position array, so they must run from 0 without gaps, and stbl_slots must
// stay last as the array's size.
enum stbl_slot : uint32_t
{
  stbl_stsd, stbl_stts, stbl_ctts, stbl_stss, stbl_stsc, stbl_stsz,
  stbl_stco, stbl_subs, stbl_saiz, stbl_saio, stbl_slots
};

// The last field tells whether the first box of a type is kept (true) or a later one replaces it
// (false). As stco and co64 share a slot, a user has to look at the type of the box found to know
// whether its offsets are 32 or 64 bits wide.
constexpr child_rule_t stbl_rules[] = {
  {make_fourcc("stsd"), stbl_stsd, false},
  {make_fourcc("stts"), stbl_stts, false},
  {make_fourcc("ctts"), stbl_ctts, false},
  {make_fourcc("stss"), stbl_stss, false},
  {make_fourcc("stsc"), stbl_stsc, false},
  {make_fourcc("stsz"), stbl_stsz, false},
  {make_fourcc("stco"), stbl_stco, false},
  {make_fourcc("co64"), stbl_stco, false},
  {make_fourcc("subs"), stbl_subs, false},
  {make_fourcc("saiz"), stbl_saiz, false},
  {make_fourcc("saio"), stbl_saio, false},
};

} // namespace

stbl_i::stbl_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<stbl_slots> const index(reader_, stbl_rules);
  // This is the one child whose count is checked; absence or repetition of the others raises no
  // error here.
  stsd_ = TROV_ONLY_CHILD(index, stbl_stsd, "stsd");
  stts_ = index.pos_[stbl_stts];
  ctts_ = index.pos_[stbl_ctts];
  stss_ = index.pos_[stbl_stss];
  stsc_ = index.pos_[stbl_stsc];
  stsz_ = index.pos_[stbl_stsz];
  stco_ = index.pos_[stbl_stco];
  subs_ = index.pos_[stbl_subs];
  saiz_ = index.pos_[stbl_saiz];
  saio_ = index.pos_[stbl_saio];
}

// ---------------------------------------------------------------------------
// stsd

stsd_i::stsd_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Covers 4 bytes of version and flags and the 4-byte entry count. Without it size_ - 8 below
  // could wrap to a huge length.
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid stsd box");
  TROV_PARSE_ASSERT(get_version() < 2 && "Unsupported stsd version");
  entries_ = box_reader(data_ + 8, size_ - 8);
}

stsd_i::const_iterator::const_iterator(box_reader::const_iterator it,
                                       box_reader::const_iterator end)
  : it_(it), end_(end)
{
  // Passes leading 'skip' boxes, so begin() already stands on an entry or at the end. For the
  // boxes skip, mp4a, skip it stands on mp4a, and one increment reaches the end.
  skip();
}

stsd_i::const_iterator& stsd_i::const_iterator::operator++()
{
  // This step is unconditional, so the cursor must not be at the end when it is advanced.
  ++it_;
  skip();
  return *this;
}

void stsd_i::const_iterator::skip()
{
  // The end test comes first because there is no box to read at the end.
  while(it_ != end_ && (*it_).type() == fourcc_skip)
    ++it_;
}

stsd_i::const_iterator stsd_i::begin() const
{
  return const_iterator(entries_.begin(), entries_.end());
}

stsd_i::const_iterator stsd_i::end() const
{
  // With both positions at the end skip() does nothing, and since equality compares it_ alone,
  // this equals a begin() cursor that has run out.
  return const_iterator(entries_.end(), entries_.end());
}

// ---------------------------------------------------------------------------
// sample_description

namespace {

// The order must match the fields array in the constructor below, which pairs slots with members
// by position. A new slot needs an entry in both and a row in the rules.
enum sample_description_slot : uint32_t
{
  sd_av1C, sd_avcC, sd_btrt, sd_clap, sd_colr, sd_dac3, sd_ddts, sd_dec3,
  sd_dvc1, sd_dvcC, sd_esds, sd_hvcC, sd_mime, sd_pasp, sd_sinf, sd_srat,
  sd_udts, sd_uri, sd_vpcC, sd_vttC, sd_wave, sd_wfex, sd_slots
};

// sinf and colr may repeat; their users walk on from the first one. The
// Dolby Vision record has a box type per range of profiles, one slot.
constexpr child_rule_t sample_description_rules[] = {
  {make_fourcc("av1C"), sd_av1C, false},
  {make_fourcc("avcC"), sd_avcC, false},
  {make_fourcc("btrt"), sd_btrt, false},
  {make_fourcc("clap"), sd_clap, false},
  {make_fourcc("colr"), sd_colr, true},
  {make_fourcc("dac3"), sd_dac3, false},
  {make_fourcc("ddts"), sd_ddts, false},
  {make_fourcc("dec3"), sd_dec3, false},
  {make_fourcc("dvc1"), sd_dvc1, false},
  {make_fourcc("dvcC"), sd_dvcC, false},
  {make_fourcc("dvvC"), sd_dvcC, false},
  {make_fourcc("dvwC"), sd_dvcC, false},
  {make_fourcc("esds"), sd_esds, false},
  {make_fourcc("hvcC"), sd_hvcC, false},
  {make_fourcc("mime"), sd_mime, false},
  {make_fourcc("pasp"), sd_pasp, false},
  {make_fourcc("sinf"), sd_sinf, true},
  {make_fourcc("srat"), sd_srat, false},
  {make_fourcc("udts"), sd_udts, false},
  {make_fourcc("uri "), sd_uri, false},
  {make_fourcc("vpcC"), sd_vpcC, false},
  {make_fourcc("vttC"), sd_vttC, false},
  {make_fourcc("wave"), sd_wave, false},
  {make_fourcc("wfex"), sd_wfex, false},
};

} // namespace

// Fills the index by hand, because add() reports whether a type was recognised and the boxes it
// refuses have to be collected. If first lies beyond last, the range counts as empty instead of
// wrapping to a huge length.
sample_description_i::sample_description_i(uint8_t const* first,
                                           uint8_t const* last)
  : reader_(first, first <= last ? static_cast<uint64_t>(last - first) : 0)
{
  child_index_t<sd_slots> index(reader_);
  for(box_reader::const_iterator it = reader_.begin(); it != reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    // add() must run for each box, so it stands before the size test. A box below 8 bytes lacks a
    // full header and is left out of the copy.
    if(!index.add(it, box.type(), sample_description_rules) && box.size() >= 8)
      unknown_boxes_.insert(unknown_boxes_.end(), box.data(),
                            box.data() + box.size());
  }
  // Entry i belongs to slot i. The members share one type, so a swapped pair would compile without
  // complaint.
  box_reader::const_iterator* const fields[sd_slots] = {
    &av1C_, &avcC_, &btrt_, &clap_, &colr_, &dac3_, &ddts_, &dec3_,
    &dvc1_, &dvcC_, &esds_, &hvcC_, &mime_, &pasp_, &sinf_, &srat_,
    &udts_, &uri_,  &vpcC_, &vttC_, &wave_, &wfex_};
  for(uint32_t i = 0; i != sd_slots; ++i)
    *fields[i] = index.pos_[i];
}

// ---------------------------------------------------------------------------
// boxstring

namespace {

// What a string box accepts: its type and the check of an empty payload,
// or no check text when the type is refused outright.
struct boxstring_rule_t
{
  uint32_t type_;
  // Rows with false give a known but refused type its own message instead of the unknown-type one.
  bool supported_;
};

constexpr boxstring_rule_t boxstring_rules[] = {
  {make_fourcc("vttC"), true}, {make_fourcc("vtta"), true},
  {make_fourcc("sttg"), true}, {make_fourcc("iden"), true},
  {make_fourcc("payl"), true}, {make_fourcc("ctim"), false},
  {make_fourcc("vlab"), false},
};

} // namespace

boxstring_i::boxstring_i(box_reader::box_t const& box) : type_(box.type())
{
  boxstring_rule_t const* rule = nullptr;
  // A box below 8 bytes leaves rule null and so fails as unknown, whatever its type.
  if(box.size() >= 8)
  {
    for(boxstring_rule_t const& row : boxstring_rules)
      if(row.type_ == type_)
        rule = &row;
  }
  if(rule == nullptr)
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "!\"Unknown boxstring type\"");
  if(!rule->supported_)
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "!\"Unsupported boxstring type\"");

  data_ = box.get_payload_data();
  size_ = box.get_payload_size();
  // The branches differ in their message alone. The check also makes the read of data_[size_ - 1]
  // below possible.
  if(type_ == make_fourcc("vttC"))
    TROV_PARSE_ASSERT(size_ > 0 && "Invalid vttC box");
  else if(type_ == make_fourcc("payl"))
    TROV_PARSE_ASSERT(size_ > 0 && "Invalid empty payl box; implies vtte");
  else
    TROV_PARSE_ASSERT(size_ > 0 && "Invalid empty boxstring");

  char const last_char = static_cast<char>(data_[size_ - 1]);
  TROV_PARSE_ASSERT(last_char != '\0' && "boxstring should not be null-terminated");
}

// Copies the bytes by length, so zeros inside the text are kept and the string does not depend on
// the buffer.
std::string boxstring_i::get_string() const
{
  return std::string(reinterpret_cast<char const*>(data_),
                     static_cast<std::size_t>(size_));
}

// ---------------------------------------------------------------------------
// sinf, frma, schm, schi

namespace {

enum sinf_slot : uint32_t { sinf_frma, sinf_schm, sinf_schi, sinf_slots };

constexpr child_rule_t sinf_rules[] = {
  {make_fourcc("frma"), sinf_frma, false},
  {make_fourcc("schm"), sinf_schm, false},
  {make_fourcc("schi"), sinf_schi, false},
};

enum schi_slot : uint32_t { schi_adkm, schi_tenc, schi_slots };

constexpr child_rule_t schi_rules[] = {
  {make_fourcc("adkm"), schi_adkm, false},
  {make_fourcc("tenc"), schi_tenc, false},
};

} // namespace

sinf_i::sinf_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<sinf_slots> const index(reader_, sinf_rules);
  frma_ = TROV_ONLY_CHILD(index, sinf_frma, "frma");
  uint32_t const has_schm = index.count_[sinf_schm];
  uint32_t const has_schi = index.count_[sinf_schi];
  // Equal counts pass, so a sinf with neither box is accepted, while an schm without an schi is
  // not.
  TROV_PARSE_ASSERT(has_schm == has_schi && "Need exactly schm/schi pair");
  schm_ = index.pos_[sinf_schm];
  schi_ = index.pos_[sinf_schi];
}

frma_i::frma_i(box_reader::box_t const& box)
  : data_(box.get_payload_data()), size_(box.get_payload_size())
{
  // get_original_format() reads 4 bytes and relies on this check.
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid frma box");
}

uint32_t frma_i::get_original_format() const
{
  uint32_t const format = read_32(data_);
  if(format == make_fourcc("ovc1"))
    return make_fourcc("vc-1");
  if(format == make_fourcc("owma"))
    return make_fourcc("wma ");
  return format;
}

schm_i::schm_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Version and flags, scheme type and scheme version take 4 bytes each, which is all that the
  // accessors read.
  TROV_PARSE_ASSERT(size_ >= 12 && "Invalid schm box");
}

schi_i::schi_i(box_reader::box_t const& box) : reader_(box)
{
  // Starts empty and is filled in the loop, because the box type alone cannot tell a PIFF
  // track-encryption box from other 'uuid' boxes.
  child_index_t<schi_slots> index(reader_);
  for(box_reader::const_iterator it = reader_.begin(); it != reader_.end(); ++it)
  {
    box_reader::box_t const child = *it;
    // A PIFF track-encryption box counts as a tenc.
    uint32_t const type = is_uuid_box_of(child, mp4_uuid_tenc)
                            ? make_fourcc("tenc")
                            : child.type();
    index.add(it, type, schi_rules);
  }
  uint32_t const has_adkm = index.count_[schi_adkm];
  uint32_t const has_tenc = index.count_[schi_tenc];
  TROV_PARSE_ASSERT(has_adkm <= 1 && "Need exactly zero or one adkm box");
  // A tenc next to its PIFF form counts as 2 and is refused.
  TROV_PARSE_ASSERT(has_tenc <= 1 && "Need exactly zero or one tenc box");
  adkm_ = index.pos_[schi_adkm];
  tenc_ = index.pos_[schi_tenc];
}

// ---------------------------------------------------------------------------
// tenc

tenc_i::tenc_i(box_reader::box_t const& box)
{
  bool uuid = false;
  // Assigned in the body with a local flag: in a base initialiser, uuid_ would be set first and
  // then reset by its own default of false.
  full_box_i::operator=(piff_payload(box, piff_tenc, uuid));
  uuid_ = uuid;
  // Measured after any user type. It covers bytes 0 to 23, so the accessors of those bytes need no
  // size check.
  TROV_PARSE_ASSERT(size_ >= 24 && "Invalid tenc box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 2 && "Unsupported tenc version");
}

uint8_t tenc_i::crypt_byte_block() const
{
  TROV_PARSE_ASSERT(get_version() >= 1);
  // A byte of 0x19 gives 1 here and 9 in skip_byte_block().
  return data_[5] >> 4;
}

uint8_t tenc_i::skip_byte_block() const
{
  TROV_PARSE_ASSERT(get_version() >= 1);
  return data_[5] & 0x0f;
}

uint8_t tenc_i::per_sample_iv_size() const
{
  uint8_t const per_sample_iv_size = data_[7];
  TROV_PARSE_ASSERT((per_sample_iv_size == 0 || per_sample_iv_size == 8 ||
               per_sample_iv_size == 16) &&
              "Invalid IV size in tenc box");
  return per_sample_iv_size;
}

uint8_t tenc_i::constant_iv_size() const
{
  // A condition on the caller, who has to look at both values before asking for a constant IV.
  TROV_ASSERT(is_protected() && per_sample_iv_size() == 0);
  // The fixed part ends at byte 24; the size byte and the IV must follow.
  TROV_PARSE_ASSERT(size_ >= 25 && "Invalid tenc box");
  uint8_t const constant_iv_size = data_[24];
  TROV_PARSE_ASSERT((constant_iv_size == 8 || constant_iv_size == 16) &&
              "Invalid IV size in tenc box");
  // An IV of 8 bytes needs a payload of at least 33, one of 16 needs 41.
  TROV_PARSE_ASSERT(size_ >= 25u + constant_iv_size && "Invalid tenc box");
  return constant_iv_size;
}

// Calls constant_iv_size() for its checks alone, so that the whole IV lies behind the returned
// pointer.
uint8_t const* tenc_i::constant_iv() const
{
  (void)constant_iv_size();
  return data_ + 25;
}

// ---------------------------------------------------------------------------
// pssh

pssh_i::pssh_i(box_reader::box_t const& box)
{
  bool uuid = false;
  full_box_i::operator=(piff_payload(box, piff_pssh, uuid));
  uuid_ = uuid;
  TROV_PARSE_ASSERT(size_ >= 24 && "Invalid pssh box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version <= 1 && "Unsupported pssh version");
}

uint32_t pssh_i::size() const
{
  // Version 0 has no count; its byte 20 starts the size of the system data and must not be taken
  // for one.
  if(get_version() == 0)
    return 0;
  // Held in 64 bits so that the product below cannot wrap. Three identifiers need 48 bytes after
  // byte 24, thus a payload of at least 72.
  uint64_t const kid_count = read_32(data_ + 20);
  uint64_t const stride = 16;
  // A count the box cannot hold is bad input, not a fault of ours.
  TROV_PARSE_ASSERT(kid_count * stride <= size_ - 24 && "Invalid pssh box");
  return static_cast<uint32_t>(kid_count);
}

table_i<be128_entry> pssh_i::get_kids() const
{
  return table_i<be128_entry>(data_ + 24, data_ + size_, size(), 16);
}

pssh_i::system_data_t pssh_i::get_system_data() const
{
  // Version 0: the size field at byte 20, the data at 24. Version 1: both
  // after the key identifiers. Whatever the version, the size field and the
  // data must lie in the payload.
  uint64_t const offset = get_version() == 0 ? 20 : 24 + 16 * uint64_t(size());
  // Cannot wrap, as the constructor ensures 24 bytes and size() has checked that the identifiers
  // fit. Two identifiers put the size field at 24 + 32 = 56 and the data at 60.
  uint64_t const left = size_ - offset;
  // With fewer than 4 bytes left the size field is not read, and the test below fails.
  uint64_t const data_size = left >= 4 ? read_32(data_ + offset) : UINT64_MAX;
  if(!(left >= 4 && data_size <= left - 4))
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "data_size <= size_ - 24 && \"Invalid pssh box\"");
  return system_data_t{data_ + offset + 4, static_cast<uint32_t>(data_size)};
}

// ---------------------------------------------------------------------------
// stsz

stsz_i::stsz_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 12 && "Invalid stsz box");
  sample_size_ = read_32(data_ + 4);
  sample_count_ = read_32(data_ + 8);
  // A fixed size needs no table, so the count is then not held against the payload. The 64-bit
  // product matters: 0x40000000 samples times 4 would wrap to 0 in 32 bits.
  if(sample_size_ == 0)
    TROV_PARSE_ASSERT(size_ >= 12 + static_cast<uint64_t>(sample_count_) * 4 &&
                "Invalid stsz box");
}

table_i<be32_entry> stsz_i::entries() const
{
  return table_i<be32_entry>(data_ + 12, data_ + size_,
                             sample_size_ == 0 ? sample_count_ : 0, 4);
}

uint32_t stsz_i::get_size(uint32_t index) const
{
  TROV_ASSERT(index < sample_count_);
  // The constructor has checked room for sample_count_ entries, so the index test is enough.
  // Without a fixed size, index 3 reads at 12 + 12 = 24.
  return sample_size_ != 0 ? sample_size_ : read_32(data_ + 12 + 4 * uint64_t(index));
}

} // namespace trov
