// A stored HDS fragment, byte for byte: the name in the `file` option
// (movieSeg2-Frag17) picks the index entry; its range of the data file
// becomes the response body without being read here.
#include "smooth_hds/output_adobe_frag.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "mp4/load/hds_stored_fragment.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_records.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace trov {

namespace {

// The decimal number at the start of `text`; no digit gives 0. A number
// beyond 32 bits is a bad request, not a silent wrap onto another fragment.
uint32_t leading_fragment_number(std::string_view text, std::string const& name)
{
  uint64_t value = 0;
  for(char c : text)
  {
    if(c < '0' || c > '9')
      break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if(value > std::numeric_limits<uint32_t>::max())
      throw exception(TROV_400, "Segment/Fragment number out of range (" + name + ")");
  }
  return static_cast<uint32_t>(value);
}

struct stored_fragment_name_t
{
  uint32_t segment_ = 0;
  uint32_t fragment_ = 0;
};

// The last "Seg" and the last "-Frag" of the name count.
stored_fragment_name_t parse_stored_fragment_name(std::string const& name)
{
  std::size_t const seg = name.rfind("Seg");
  std::size_t const frag = name.rfind("-Frag");
  if(seg == std::string::npos || frag == std::string::npos)
    throw exception(TROV_400, "Segment/Fragment not found (" + name + ")");
  std::string_view const text(name);
  return {leading_fragment_number(text.substr(seg + 3), name),
          leading_fragment_number(text.substr(frag + 5), name)};
}

} // namespace

void output_adobe_frag(mp4_process_context_t& context)
{
  url_t url = create_url_from_string(context.filename_ != nullptr ? context.filename_ : "");
  context.buckets_->content_type_ = "video/f4f";

  stored_fragment_name_t const name = parse_stored_fragment_name(context.options_->file);
  dref_t dref;
  iloc_t iloc;
  read_adobe_frag(context, url, name.segment_, name.fragment_, dref, iloc);
  unique_buckets_ptr const body = read_iloc_items(context, dref, iloc, url);

  buckets_clear(context.buckets_);
  while(!buckets_empty(body.get()))
    buckets_insert_tail(context.buckets_, body->head_->next());
}

} // namespace trov
