/*
 * Builds checked views over asset boxes by storing pointers into the box bytes, which must outlive
 * the views. The DRM boxes nest as adkm, ahdr, aprm, akey and flxs; a constructor checks its own
 * level and keeps iterators to the required children, and the caller builds the next view from
 * such an iterator. Text is read only when a getter is called, within the bounds the constructor
 * stored.
 */
#include "mp4/mp4_views_asset.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/mp4_child_index.h"
#include "mp4/mp4_views_event.h"

namespace trov {

namespace {

// The children of a full box: the payload after version and flags. The
// caller has checked that the payload holds those 4 bytes.
box_reader full_box_children(full_box_i const& box)
{
  return box_reader(box.data_ + 4, box.size_ - 4);
}

// The slot enums number the expected children from zero, so the last enumerator is the slot count
// that sizes child_index_t. A new child needs an enumerator before that one and a rule in the
// table.
enum adkm_slot : uint32_t { adkm_ahdr, adkm_adaf, adkm_slots };
constexpr child_rule_t adkm_rules[] = {
  {make_fourcc("ahdr"), adkm_ahdr, false},
  {make_fourcc("adaf"), adkm_adaf, false},
};

enum ahdr_slot : uint32_t { ahdr_aprm, ahdr_slots };
constexpr child_rule_t ahdr_rules[] = {
  {make_fourcc("aprm"), ahdr_aprm, false},
};

enum aprm_slot : uint32_t { aprm_aeib, aprm_akey, aprm_slots };
constexpr child_rule_t aprm_rules[] = {
  {make_fourcc("aeib"), aprm_aeib, false},
  {make_fourcc("akey"), aprm_akey, false},
};

enum akey_slot : uint32_t { akey_flxs, akey_slots };
constexpr child_rule_t akey_rules[] = {
  {make_fourcc("flxs"), akey_flxs, false},
};

} // namespace

// ---------------------------------------------------------------------------
// The embedded server manifest

lsmb_i::lsmb_i(box_reader::box_t const& box)
{
  // The base is default-constructed and then pointed past the user type, so offsets in this view
  // count from version and flags, not from the start of the uuid payload.
  uuid_i const uuid(box);
  data_ = uuid.get_data();
  size_ = uuid.get_data_size();
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid lsmb box");
}

std::string_view lsmb_i::get_manifest() const
{
  uint8_t const* const first = data_ + 4;
  // The search is bounded by the payload end. With size_ 10 and a zero byte at offset 9, the text
  // is the 5 bytes at offsets 4 to 8.
  uint8_t const* const last = find_zero(first, data_ + size_);
  return std::string_view(reinterpret_cast<char const*>(first),
                          static_cast<std::size_t>(last - first));
}

// ---------------------------------------------------------------------------
// ainf

ainf_i::ainf_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Nine bytes are version and flags (4), the profile version (4) and at least one byte for the
  // identifier's terminator.
  TROV_PARSE_ASSERT(size_ >= 9 && "Invalid ainf box");
  uint8_t const version = get_version();
  TROV_PARSE_ASSERT(version < 1 && "Unsupported ainf version");
}

std::string ainf_i::get_apid() const
{
  // Returns an owned string, unlike get_manifest, whose view depends on the box bytes.
  return read_string(data_ + 8, data_ + size_);
}

// ---------------------------------------------------------------------------
// The Adobe DRM key-management boxes

adkm_i::adkm_i(box_reader::box_t const& box) : full_box_i(box)
{
  // Must come before full_box_children, which subtracts 4 from the size without checking.
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid adkm box");
  reader_ = full_box_children(*this);
  // The index is only needed during construction; reader_ and the iterators taken from it are what
  // the view keeps.
  child_index_t<adkm_slots> const index(reader_, adkm_rules);
  ahdr_ = TROV_ONLY_CHILD(index, adkm_ahdr, "ahdr");
  adaf_ = TROV_ONLY_CHILD(index, adkm_adaf, "adaf");
}

ahdr_i::ahdr_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid ahdr box");
  reader_ = full_box_children(*this);
  child_index_t<ahdr_slots> const index(reader_, ahdr_rules);
  aprm_ = TROV_ONLY_CHILD(index, ahdr_aprm, "aprm");
}

aprm_i::aprm_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid aprm box");
  reader_ = full_box_children(*this);
  child_index_t<aprm_slots> const index(reader_, aprm_rules);
  aeib_ = TROV_ONLY_CHILD(index, aprm_aeib, "aeib");
  akey_ = TROV_ONLY_CHILD(index, aprm_akey, "akey");
}

akey_i::akey_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid akey box");
  reader_ = full_box_children(*this);
  child_index_t<akey_slots> const index(reader_, akey_rules);
  flxs_ = TROV_ONLY_CHILD(index, akey_flxs, "flxs");
}

flxs_i::flxs_i(box_reader::box_t const& box)
  : data_(box.get_payload_data()), size_(box.get_payload_size())
{
  // Must precede the terminator check, since size_ - 1 would wrap around for an empty payload.
  TROV_PARSE_ASSERT(size_ >= 1 && "Invalid flxs box");
  TROV_PARSE_ASSERT(data_[size_ - 1] == 0x00 && "Invalid flxs box");
}

std::string_view flxs_i::get_text() const
{
  // The length comes from the payload size, not from a search, so an earlier zero byte would stay
  // inside the text. A payload of one zero byte gives an empty view.
  return std::string_view(reinterpret_cast<char const*>(data_),
                          static_cast<std::size_t>(size_ - 1));
}

} // namespace trov
