#include "mp4/xfrm_fourcc.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <memory>

namespace trov {

namespace {

// Clones each entry of code `from` (or `from2`) with code `to` (or `to2`).
void retype_entries(trak_t& trak, uint32_t from, uint32_t to, uint32_t from2,
                    uint32_t to2)
{
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    uint32_t const fourcc = entry->fourcc_;
    if(fourcc != from && fourcc != from2)
      continue;
    std::shared_ptr<sample_entry_t> copy(entry->clone());
    copy->fourcc_ = fourcc == from ? to : to2;
    entry = std::move(copy);
  }
}

} // namespace

void xfrm_fourcc_stpp_to_dfxp(trak_t& trak)
{
  uint32_t const stpp = make_fourcc("stpp");
  uint32_t const dfxp = make_fourcc("dfxp");
  trak.mdia_.hdlr_ = hdlr_t(make_fourcc("text"));
  retype_entries(trak, stpp, dfxp, stpp, dfxp);
}

void xfrm_fourcc_avc1_to_avc3(trak_t& trak)
{
  retype_entries(trak, make_fourcc("avc1"), make_fourcc("avc3"),
                 make_fourcc("avc2"), make_fourcc("avc4"));
}

} // namespace trov
