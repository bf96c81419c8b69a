/*
 * Writes the handler box, the data information with its references, and the meta box with item
 * locations and XML. Sizes are added up from the same records that the writers walk, and a writer
 * passes the result to TROV_END_ATOM when it closes its box. A condition on an optional box or
 * field therefore has to hold alike in sizing and in writing, and the two must change together.
 * dref_box_of and meta_has_dinf keep two such choices in one place.
 */
#include "mp4/write/mp4_writer_meta.h"

#include "core/mp4_exception.h"

namespace trov {

namespace {

uint64_t cstr_size(std::string const& text)
{
  // The extra byte is the terminating zero, so an empty text still takes one byte.
  return text.size() + 1;
}

// What a data-reference entry is written as.
enum class dref_box_t { url, urn, self };

dref_box_t dref_box_of(dref_entry_t const& entry)
{
  // The order of the tests sets the precedence: the self-contained flag or a location wins over a
  // name. An entry with both location and name becomes a 'url ' and its name is not written; 'urn
  // ' is reached only with an empty location.
  std::string const location = entry.location_.to_string();
  if((entry.flags_ & dref_entry_t::self_contained_flag) != 0 || !location.empty())
    return dref_box_t::url;
  if(!entry.name_.empty())
    return dref_box_t::urn;
  // Neither location nor name: the media can only be in this file. A
  // counted entry without a box would shift every later reference.
  return dref_box_t::self;
}

bool is_self_contained(dref_entry_t const& entry)
{
  return (entry.flags_ & dref_entry_t::self_contained_flag) != 0;
}

uint64_t url_size(ftyp_t const& /* mp4_writer */, dref_entry_t const& entry)
{
  // Two kinds of entry have no string: one with neither location nor name, and one whose flag is
  // set, even if it also has a location. Otherwise a location of 5 characters gives 12 + 6 = 18
  // bytes.
  if(dref_box_of(entry) == dref_box_t::self || is_self_contained(entry))
    return 12;
  return 12 + cstr_size(entry.location_.to_string());
}

void url_write(ftyp_t const& mp4_writer, dref_entry_t const& entry,
               memory_writer& writer)
{
  bool const self = dref_box_of(entry) == dref_box_t::self;
  // An entry with neither location nor name comes here without the flag, so it is set now; without
  // it a reader would expect a location string in the box.
  uint32_t const flags = self ? dref_entry_t::self_contained_flag : entry.flags_;
  uint64_t const start = begin_atom(make_fourcc("url "), writer);
  // Version and flags share this word, the version in the top byte, so flags that fit 24 bits give
  // version 0.
  writer.write_u32(flags);
  if(!self && !is_self_contained(entry))
    writer.write_str(entry.location_.to_string());
  TROV_END_ATOM(writer, start, url_size(mp4_writer, entry));
}

uint64_t urn_size(ftyp_t const& /* mp4_writer */, dref_entry_t const& entry)
{
  // Called only for entries without a location, so the second string is a lone zero: a name of 2
  // characters gives 12 + 3 + 1 = 16 bytes.
  return 12 + cstr_size(entry.name_) + cstr_size(entry.location_.to_string());
}

void urn_write(ftyp_t const& mp4_writer, dref_entry_t const& entry,
               memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("urn "), 0, entry.flags_, writer);
  writer.write_str(entry.name_);
  writer.write_str(entry.location_.to_string());
  TROV_END_ATOM(writer, start, urn_size(mp4_writer, entry));
}

uint64_t dref_size(ftyp_t const& mp4_writer, dref_t const& dref)
{
  // The full box header of 12 and the 32-bit entry count; an empty table is just these 16 bytes.
  uint64_t size = 16;
  for(dref_entry_t const& entry : dref.table_)
  {
    size += dref_box_of(entry) == dref_box_t::urn ? urn_size(mp4_writer, entry)
                                                  : url_size(mp4_writer, entry);
  }
  return size;
}

void dref_write(ftyp_t const& mp4_writer, dref_t const& dref, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("dref"), 0, 0, writer);
  writer.write_u32(static_cast<uint32_t>(dref.table_.size()));
  for(dref_entry_t const& entry : dref.table_)
  {
    if(dref_box_of(entry) == dref_box_t::urn)
      urn_write(mp4_writer, entry, writer);
    else
      url_write(mp4_writer, entry, writer);
  }
  TROV_END_ATOM(writer, start, dref_size(mp4_writer, dref));
}

uint64_t iloc_size(ftyp_t const& /* mp4_writer */, iloc_t const& iloc)
{
  // Version 2 widens item ids and the item count to 32 bits; versions 1 and 2 add a construction
  // method per item and an index per extent. In version 1, one item with one extent, 4-byte offset
  // and length and no base offset or index takes 16 + 8 + 8 = 32 bytes.
  bool const wide = iloc.version_ == 2;
  bool const indexed = iloc.version_ == 1 || iloc.version_ == 2;
  uint64_t size = 14 + (wide ? 4 : 2);
  for(iloc_t::item_t const& item : iloc.items_)
  {
    size += (wide ? 4 : 2) + (indexed ? 2 : 0) + 2 + iloc.base_offset_size_ + 2;
    uint64_t const extent = (indexed ? iloc.index_size_ : 0) + iloc.offset_size_ +
                            iloc.length_size_;
    size += extent * item.extents_.size();
  }
  return size;
}

void iloc_write(ftyp_t const& mp4_writer, iloc_t const& iloc, memory_writer& writer)
{
  bool const wide = iloc.version_ == 2;
  bool const indexed = iloc.version_ == 1 || iloc.version_ == 2;
  uint64_t const start = begin_full_atom(make_fourcc("iloc"), iloc.version_, 0, writer);
  // Four nibbles tell the reader the byte widths of the fields below. Offset 4, length 4, base
  // offset 0 and index 0 make 0x4400; a width of 0 adds nothing in iloc_size.
  writer.write_u16(static_cast<uint16_t>(
    ((iloc.offset_size_ & 0xf) << 12) | ((iloc.length_size_ & 0xf) << 8) |
    ((iloc.base_offset_size_ & 0xf) << 4) | (iloc.index_size_ & 0xf)));
  if(wide)
  {
    writer.write_u32(static_cast<uint32_t>(iloc.items_.size()));
  }
  else
  {
    // Only version 2 has a 32-bit count. Cut to 16 bits, 65536 items would be announced as 0.
    TROV_ASSERT(iloc.items_.size() <= UINT16_MAX);
    writer.write_u16(static_cast<uint16_t>(iloc.items_.size()));
  }
  for(iloc_t::item_t const& item : iloc.items_)
  {
    if(wide)
      writer.write_u32(item.item_id_);
    else
      writer.write_u16(static_cast<uint16_t>(item.item_id_));
    if(indexed)
      writer.write_u16(item.construction_method_ & 0xf);
    writer.write_u16(item.data_reference_index_);
    write_uint_bytes(writer, iloc.base_offset_size_, item.base_offset_);
    TROV_ASSERT(item.extents_.size() <= UINT16_MAX);
    writer.write_u16(static_cast<uint16_t>(item.extents_.size()));
    for(iloc_t::extent_t const& extent : item.extents_)
    {
      if(indexed)
        write_uint_bytes(writer, iloc.index_size_, extent.index_);
      write_uint_bytes(writer, iloc.offset_size_, extent.offset_);
      write_uint_bytes(writer, iloc.length_size_, extent.length_);
    }
  }
  TROV_END_ATOM(writer, start, iloc_size(mp4_writer, iloc));
}

uint64_t xml_size(ftyp_t const& /* mp4_writer */, std::string const& xml)
{
  return 12 + cstr_size(xml);
}

void xml_write(ftyp_t const& mp4_writer, std::string const& xml, memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("xml "), 0, 0, writer);
  writer.write_str(xml);
  TROV_END_ATOM(writer, start, xml_size(mp4_writer, xml));
}

bool meta_has_dinf(meta_t const& meta)
{
  // Both meta_size and meta_write ask this, so they cannot disagree about the box.
  return meta.hdlr_.handler_type_ != make_fourcc("cfmd") && !meta.dref_.table_.empty();
}

} // namespace

uint64_t hdlr_size(ftyp_t const& /* mp4_writer */, hdlr_t const& hdlr)
{
  // The 32 bytes are the header of 12, the pre-defined word, the handler type and 12 reserved
  // bytes.
  return 32 + cstr_size(hdlr.name_);
}

uint64_t hdlr_write(ftyp_t const& mp4_writer, hdlr_t const& hdlr,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("hdlr"), 0, 0, writer);
  writer.write_u32(0); // pre-defined
  writer.write_u32(hdlr.handler_type_);
  writer.fill(12, 0);
  writer.write_str(hdlr.name_);
  TROV_END_ATOM(writer, start, hdlr_size(mp4_writer, hdlr));
  return atom_size;
}

uint64_t dinf_size(ftyp_t const& mp4_writer, dref_t const& dinf)
{
  return 8 + dref_size(mp4_writer, dinf);
}

uint64_t dinf_write(ftyp_t const& mp4_writer, dref_t const& dinf,
                    memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("dinf"), writer);
  dref_write(mp4_writer, dinf, writer);
  TROV_END_ATOM(writer, start, dinf_size(mp4_writer, dinf));
  return atom_size;
}

uint64_t meta_size(ftyp_t const& mp4_writer, meta_t const& meta)
{
  // A meta without children is 12 bytes. With a handler, an empty name, no references or items and
  // 38 characters of XML it is 12 + 33 + 51 = 96.
  uint64_t size = 12;
  if(meta.hdlr_.handler_type_ != 0)
    size += hdlr_size(mp4_writer, meta.hdlr_);
  if(meta_has_dinf(meta))
    size += dinf_size(mp4_writer, meta.dref_);
  if(!meta.iloc_.items_.empty())
    size += iloc_size(mp4_writer, meta.iloc_);
  if(!meta.xml_.empty())
    size += xml_size(mp4_writer, meta.xml_);
  return size;
}

uint64_t meta_write(ftyp_t const& mp4_writer, meta_t const& meta,
                    memory_writer& writer)
{
  uint64_t const start = begin_full_atom(make_fourcc("meta"), 0, 0, writer);
  // The conditions from here on repeat those of meta_size. The handler goes first, so that a
  // reader knows its type before it meets the boxes that depend on it.
  if(meta.hdlr_.handler_type_ != 0)
    hdlr_write(mp4_writer, meta.hdlr_, writer);
  if(meta_has_dinf(meta))
    dinf_write(mp4_writer, meta.dref_, writer);
  if(!meta.iloc_.items_.empty())
    iloc_write(mp4_writer, meta.iloc_, writer);
  if(!meta.xml_.empty())
    xml_write(mp4_writer, meta.xml_, writer);
  TROV_END_ATOM(writer, start, meta_size(mp4_writer, meta));
  return atom_size;
}

} // namespace trov
