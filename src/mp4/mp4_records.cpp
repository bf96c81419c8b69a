#include "mp4/mp4_records.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_box_reader.h"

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

dref_t::dref_t() : table_{dref_entry_t::dref_entry_t_self()} {}

dref_entry_t const& dref_t::operator[](uint32_t data_reference_index) const
{
  TROV_ASSERT(data_reference_index != 0);
  TROV_ASSERT(data_reference_index - 1 < table_.size() &&
              "Invalid data_reference_index");
  return table_[data_reference_index - 1];
}

dref_entry_t& dref_t::operator[](uint32_t data_reference_index)
{
  TROV_ASSERT(data_reference_index != 0);
  TROV_ASSERT(data_reference_index - 1 < table_.size() &&
              "Invalid data_reference_index");
  return table_[data_reference_index - 1];
}

iloc_t::item_t::item_t(uint16_t data_reference_index, uint64_t offset,
                       uint64_t length)
  : data_reference_index_(data_reference_index),
    extents_{extent_t{0, offset, length}}
{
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

traf_t::traf_t(uint32_t track_id) { tfhd_.track_id_ = track_id; }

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
    moof_t copy(other);
    *this = std::move(copy);
  }
  return *this;
}

tfra_t::tfra_t(uint32_t track_id) : track_id_(track_id) {}

} // namespace trov
