/*
 * Gives the MP4 box records their constructors and the small edits that build them up in memory.
 * Adding through these methods keeps dependent header fields in step with the content: iloc field
 * widths grow with the values stored, trun flags and version follow the composition offsets, and a
 * new traf has its sample description index and the matching flag set together. Data references
 * are numbered from 1, both when inserted and when looked up. A moof owns its trafs through
 * pointers, so copying one clones them.
 */
#include "mp4/mp4_records.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <utility>

namespace trov {

namespace {

struct handler_name_t
{
  uint32_t handler_type_;
  char const* name_;
};

constexpr handler_name_t handler_names[] = {
  {make_fourcc("vide"), "KVX Video Handler"},
  {make_fourcc("soun"), "KVX Sound Handler"},
  {make_fourcc("text"), "KVX Text Handler"},
  {make_fourcc("subt"), "KVX Subtitle Handler"},
  {make_fourcc("meta"), "KVX Meta Handler"},
  {make_fourcc("hint"), "KVX Hint Handler"},
  {make_fourcc("data"), "KVX Data Handler"},
  {make_fourcc("cfmd"), "Required Metadata"},
};

} // namespace

// ---------------------------------------------------------------------------
// hdlr, dref, iloc, meta

hdlr_t::hdlr_t(uint32_t handler_type)
  : handler_type_(handler_type), name_(default_name(handler_type))
{
}

// Falls back to an empty string, not null, for a type outside the table, so the constructor can
// pass the result straight to name_.
char const* hdlr_t::default_name(uint32_t handler_type)
{
  for(handler_name_t const& row : handler_names)
  {
    if(row.handler_type_ == handler_type)
      return row.name_;
  }
  return "";
}

dref_entry_t::dref_entry_t(url_t location)
  : flags_(0), location_(std::move(location))
{
}

dref_entry_t::dref_entry_t(uint32_t flags, std::string name, url_t location)
  : flags_(flags), name_(std::move(name)), location_(std::move(location))
{
}

dref_entry_t dref_entry_t::dref_entry_t_self()
{
  return dref_entry_t(self_contained_flag, std::string(), url_t());
}

bool hdlr_t::is_text() const
{
  return handler_type_ == fourcc::text || handler_type_ == fourcc::subt ||
         handler_type_ == fourcc::sbtl;
}

// Replaces the last character of the code with a text marker, so types differing only there share
// a group: vide (0x76696465) gives 0x76696400, text (0x74657874) gives 0x74657801.
uint32_t hdlr_t::get_group() const
{
  return (handler_type_ & 0xFFFFFF00u) | (is_text() ? 1u : 0u);
}

dref_t::dref_t() : table_{dref_entry_t::dref_entry_t_self()} {}

// Returns the 1-based index of an entry equal in flags, name and location, appending only when
// there is none. A default dref_t already holds the self-contained entry, so inserting that one
// again yields 1.
uint32_t dref_t::insert(dref_entry_t const& entry)
{
  for(std::size_t i = 0; i != table_.size(); ++i)
  {
    dref_entry_t const& e = table_[i];
    if(e.flags_ == entry.flags_ && e.name_ == entry.name_ &&
       e.location_ == entry.location_)
      return static_cast<uint32_t>(i + 1);
  }
  table_.push_back(entry);
  return static_cast<uint32_t>(table_.size());
}

dref_entry_t const& dref_t::operator[](uint32_t data_reference_index) const
{
  // The index comes from the file's sample entry.
  TROV_PARSE_ASSERT(data_reference_index != 0 && data_reference_index - 1 < table_.size() &&
                    "Invalid data_reference_index");
  return table_[data_reference_index - 1];
}

dref_entry_t& dref_t::operator[](uint32_t data_reference_index)
{
  // Reuses the range check of the const overload; casting the const away is valid because this
  // object is itself non-const.
  return const_cast<dref_entry_t&>(std::as_const(*this)[data_reference_index]);
}

iloc_t::item_t::item_t(uint16_t data_reference_index, uint64_t offset,
                       uint64_t length)
  : data_reference_index_(data_reference_index),
    extents_{extent_t{0, offset, length}}
{
}

namespace {

// Widens a field size (in bytes) so that it holds `value`.
void widen_to(uint8_t& size, uint64_t value)
{
  // Zero fits a field of any width, even an absent one, so it never forces a size. Otherwise 1000
  // needs 4 bytes and 5000000000 needs 8; a size already larger stays.
  if(value == 0)
    return;
  uint8_t const needed = value > 0xFFFFFFFFu ? 8 : 4;
  if(size < needed)
    size = needed;
}

} // namespace

// The widths apply to the whole box, so one large extent widens the fields of every item. An item
// put into items_ directly would bypass this.
void iloc_t::add_item(item_t item)
{
  for(extent_t const& extent : item.extents_)
  {
    widen_to(offset_size_, extent.offset_);
    widen_to(length_size_, extent.length_);
  }
  widen_to(base_offset_size_, item.base_offset_);
  items_.push_back(std::move(item));
}

meta_t::meta_t(uint32_t handler_type) : hdlr_(handler_type) {}

// ---------------------------------------------------------------------------
// colr, bloc

bloc_t::bloc_t() : reserved_(reserved_size, 0) {}

// ---------------------------------------------------------------------------
// Fragments and indexes

trun_t::trun_t(uint32_t version, uint32_t flags)
  : version_(version), flags_(flags)
{
}

void trun_t::add_sample(uint32_t duration, uint32_t size, uint32_t flags,
                        int32_t composition_offset)
{
  // One non-zero offset turns the field on for the whole run. The presence bits for duration, size
  // and flags are not touched here and remain as the caller set them.
  if(composition_offset != 0)
    flags_ |= trun_sample_composition_time_offsets_present;
  // Version 0 stores composition offsets as unsigned, so a negative one needs version 1.
  if(composition_offset < 0 && version_ == 0)
    version_ = 1;
  samples_.push_back(sample_t{duration, size, flags, composition_offset});
}

traf_t::traf_t(uint32_t track_id) { tfhd_.track_id_ = track_id; }

traf_t& moof_t::add_traf(uint32_t track_id, uint32_t sample_description_index)
{
  auto traf = std::make_unique<traf_t>(track_id);
  traf->tfhd_.flags_ |= tfhd_sample_description_index_present;
  traf->tfhd_.sample_description_index_ = sample_description_index;
  trafs_.push_back(std::move(traf));
  // The reference survives later add_traf calls, since growing the vector moves the pointers and
  // not the trafs.
  return *trafs_.back();
}

moof_t::moof_t(moof_t const& other) : sequence_number_(other.sequence_number_)
{
  trafs_.reserve(other.trafs_.size());
  for(std::unique_ptr<traf_t> const& traf : other.trafs_)
    trafs_.push_back(std::make_unique<traf_t>(*traf));
}

moof_t& moof_t::operator=(moof_t const& other)
{
  if(this != &other)
  {
    // Copying first leaves this object unchanged if an allocation throws. The next line needs a
    // declared move assignment; without one it would call this operator again endlessly.
    moof_t copy(other);
    *this = std::move(copy);
  }
  return *this;
}

tfra_t::tfra_t(uint32_t track_id) : track_id_(track_id) {}

} // namespace trov
