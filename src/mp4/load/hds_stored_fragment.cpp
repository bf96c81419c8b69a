// Stored HDS fragments. The index (.f4x) and the data file (.f4f) come from
// outside: every offset and length found in them is checked against the
// bytes of the data file before a range of it is handed on, and the walk
// over the boxes of a last fragment is bounded by the file.
#include "mp4/load/hds_stored_fragment.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "io/http_redact.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "mp4/hds_bootstrap.h"
#include "mp4/mp4_box_reader.h"

#include <cstdint>
#include <limits>
#include <string>

namespace trov {

namespace {

constexpr uint32_t stored_index_timescale = 1000;
constexpr uint64_t stored_box_header_size = 8;
constexpr uint64_t stored_large_box_header_size = 16;
// An index is read whole for every fragment request: 16 MiB hold half a
// million entries, far more than any segment file has fragments.
constexpr uint64_t max_stored_index_size = 16 << 20;

[[noreturn]] void refuse_stored_file(char const* what, url_t const& url,
                                     std::string const& why)
{
  throw exception(TROV_415, std::string("Invalid HDS ") + what + " " +
                              redact_http_text(url.to_string()) + ": " + why);
}

// The afra box that starts the index bytes. Each failure is a
// trov::exception with a short reason, which the caller turns into a
// refusal naming the file.
afra_t parse_stored_afra(uint8_t const* data, uint64_t size)
{
  if(size == 0)
    throw exception(TROV_415, "Missing afra box");
  if(size < stored_box_header_size || read_32(data + 4) != make_fourcc("afra"))
    throw exception(TROV_415, "Expected afra box");
  box_reader::box_t box;
  try
  {
    box = *box_reader(data, size).begin();
    (void)box.get_payload_size();
  }
  catch(exception const&)
  {
    throw exception(TROV_415, "Truncated afra box");
  }
  afra_t afra;
  afra.timescale_ = stored_index_timescale;
  try
  {
    afra_read(box.get_payload_data(), box.data() + box.size(), afra);
  }
  catch(exception const&)
  {
    throw exception(TROV_415, "Damaged afra box");
  }
  return afra;
}

afra_t load_stored_afra(mp4_process_context_t& context, url_t const& index_url)
{
  unique_buckets_ptr const bytes = buckets_file_create(&context, index_url, 0, UINT64_MAX);
  uint64_t const size = buckets_size(bytes.get());
  if(size > max_stored_index_size)
    refuse_stored_file("index", index_url, "larger than 16 MiB");
  uint8_t const* const data = size == 0 ? nullptr : buckets_flatten(bytes.get());
  try
  {
    return parse_stored_afra(data, size);
  }
  catch(exception const& e)
  {
    refuse_stored_file("index", index_url, e.what());
  }
}

afra_global_entry_t const* find_stored_entry(afra_t const& afra, uint32_t segment,
                                             uint32_t fragment)
{
  for(afra_global_entry_t const& entry : afra.global_entries_)
  {
    if(entry.segment_ == segment && entry.fragment_ == fragment)
      return &entry;
  }
  return nullptr;
}

// The size of the boxes of `data` (the data file from the fragment's offset
// on) up to and including the first mdat box, or up to the end. Each step
// moves on by at least a header, so the walk ends.
uint64_t walk_stored_fragment_boxes(buckets_t* data, url_t const& data_url)
{
  uint64_t const available = buckets_size(data);
  if(available == 0)
    refuse_stored_file("fragment data", data_url, "no boxes after the fragment offset");
  uint64_t pos = 0;
  while(pos != available)
  {
    uint64_t const rest = available - pos;
    if(rest < stored_box_header_size)
      refuse_stored_file("fragment data", data_url, "truncated box header");
    uint8_t const* header = buckets_flatten_range(data, pos, stored_box_header_size);
    uint64_t box_size = read_32(header);
    uint32_t const type = read_32(header + 4);
    uint64_t header_size = stored_box_header_size;
    if(box_size == 0)
      box_size = rest;
    else if(box_size == 1)
    {
      header_size = stored_large_box_header_size;
      if(rest < header_size)
        refuse_stored_file("fragment data", data_url, "truncated box header");
      box_size = read_64(buckets_flatten_range(data, pos + 8, 8));
    }
    if(box_size < header_size)
      refuse_stored_file("fragment data", data_url,
                         "box of " + std::to_string(box_size) + " bytes");
    if(box_size > rest)
      refuse_stored_file("fragment data", data_url, "box runs past the end of the file");
    pos += box_size;
    if(type == make_fourcc("mdat"))
      break;
  }
  return pos;
}

// The data file from `offset` on, nothing of it read yet: where opening
// told its size (a local file), no first bytes are read ahead to learn it;
// the walk of a last fragment then reads its box headers only.
unique_buckets_ptr open_data_from(mp4_process_context_t& context, url_t const& data_url,
                                  uint64_t offset)
{
  trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(data_url);
  if(handler.size_ == trov_handler_io_t::SIZE_UNKNOWN)
    return buckets_file_create(&context, data_url, offset, UINT64_MAX);
  uint64_t const size = handler.size_;
  return buckets_file_create(&context, data_url, offset, offset < size ? size - offset : 0);
}

// The length of the fragment of `entry`: up to the next entry's offset when
// that lies further on, else the walk over its boxes (the last fragment of
// a file, two entries at one offset, or an index out of file order).
uint64_t stored_fragment_length(mp4_process_context_t& context, url_t const& index_url,
                                url_t const& data_url, afra_t const& afra,
                                afra_global_entry_t const& entry)
{
  unique_buckets_ptr const data = open_data_from(context, data_url, entry.afra_offset_);
  uint64_t const available = buckets_size(data.get());
  afra_global_entry_t const* const next = &entry + 1;
  bool const has_next = next != afra.global_entries_.data() + afra.global_entries_.size();
  if(!has_next || next->afra_offset_ <= entry.afra_offset_)
    return walk_stored_fragment_boxes(data.get(), data_url);
  uint64_t const length = next->afra_offset_ - entry.afra_offset_;
  if(length > available)
    refuse_stored_file("index", index_url,
                       "fragment at offset " + std::to_string(entry.afra_offset_) +
                         " of " + std::to_string(length) +
                         " bytes runs past the end of the data file");
  return length;
}

} // namespace

void read_adobe_frag(mp4_process_context_t& context, url_t& url, uint32_t segment,
                     uint32_t fragment, dref_t& dref, iloc_t& iloc)
{
  url_t index_url = url;
  index_url.path_ = replace_extension(url.path_, ".f4x");
  afra_t const afra = load_stored_afra(context, index_url);
  url.path_ = replace_extension(url.path_, ".f4f");

  afra_global_entry_t const* const entry = find_stored_entry(afra, segment, fragment);
  if(entry == nullptr)
    throw exception(TROV_404, "Missing segment " + std::to_string(segment) + " fragment " +
                                std::to_string(fragment));

  uint64_t const length = stored_fragment_length(context, index_url, url, afra, *entry);
  uint32_t const index = dref.insert(dref_entry_t(url));
  TROV_ASSERT(index <= std::numeric_limits<uint16_t>::max());
  iloc.add_item(iloc_t::item_t(static_cast<uint16_t>(index), entry->afra_offset_, length));
}

} // namespace trov
