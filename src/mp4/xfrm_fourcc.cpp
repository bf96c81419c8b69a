/*
 * Rewrites the sample entries of a track in memory, along with the handler, media header or
 * protection records where the conversion needs it. Each conversion walks the entries of the
 * sample description and puts a changed clone or a new entry in place of the shared pointer, so
 * other holders of the old entry see no change. Sample data is not touched here.
 */
#include "mp4/xfrm_fourcc.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_sample_entry.h"
#include "mp4/mp4_writer_protection.h"
#include "mp4/sinf_schi.h"

#include <algorithm>
#include <memory>

namespace trov {

namespace {

// Clones each entry of code `from` (or `from2`) with code `to` (or `to2`).
void retype_entries(trak_t& trak, uint32_t from, uint32_t to, uint32_t from2,
                    uint32_t to2)
{
  // A reference to the pointer in the list, so that the assignment at the end replaces the list's
  // entry.
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    uint32_t const fourcc = entry->fourcc_;
    if(fourcc != from && fourcc != from2)
      continue;
    std::shared_ptr<sample_entry_t> copy(entry->clone());
    // With avc1, avc3, avc2, avc4 as arguments, an `avc1` entry becomes `avc3`; an `avc2` entry
    // fails this comparison and becomes `avc4`.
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
  // There is only one pair to convert, so it fills both places.
  retype_entries(trak, stpp, dfxp, stpp, dfxp);
}

void xfrm_fourcc_dfxp_to_stpp(trak_t& trak)
{
  uint32_t const FOURCC_text = make_fourcc("text");
  uint32_t const FOURCC_subt = make_fourcc("subt");
  // The caller must pass a text track; the handler is replaced just below.
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == FOURCC_text);
  trak.mdia_.hdlr_ = hdlr_t(FOURCC_subt);
  trak.mdia_.minf_.sthd_ = std::make_shared<sthd_t>();
  for(std::shared_ptr<sample_entry_t>& text_dfxp : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    // A protected entry is known by its original format.
    if(text_dfxp->get_original_fourcc() != make_fourcc("dfxp"))
      continue;
    // Protected TTML is not something a player could read as 'stpp'.
    TROV_PARSE_ASSERT(text_dfxp->sinfs_.empty());
    // A new entry, not a clone: only the fields copied below survive, so anything else worth
    // keeping has to be copied here too.
    std::shared_ptr<sample_entry_t> subt_stpp =
      create_sample_entry(FOURCC_subt, make_fourcc("stpp"));
    subt_stpp->data_reference_index_ = text_dfxp->data_reference_index_;
    subt_stpp->buffer_size_db_ = text_dfxp->buffer_size_db_;
    subt_stpp->max_bitrate_ = text_dfxp->max_bitrate_;
    subt_stpp->avg_bitrate_ = text_dfxp->avg_bitrate_;
    text_dfxp = std::move(subt_stpp);
  }
}

void xfrm_piff_to_cenc(trak_t& trak)
{
  uint32_t const piff = make_fourcc("piff");
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    auto is_piff = [&](sinf_t const& sinf) { return sinf.schm_.scheme_type_ == piff; };
    // Entries without a `piff` record stay shared and are not cloned.
    if(std::none_of(entry->sinfs_.begin(), entry->sinfs_.end(), is_piff))
      continue;
    // Entries may be shared with other tracks: change a copy.
    std::shared_ptr<sample_entry_t> copy(entry->clone());
    // An entry can hold several protection records; those of other schemes are kept as they are.
    for(sinf_t& sinf : copy->sinfs_)
    {
      if(!is_piff(sinf))
        continue;
      sinf.schm_.scheme_type_ = make_fourcc("cenc");
      sinf.schm_.major_version_ = 1;
      sinf.schm_.minor_version_ = 0;
      // The box is parsed into a value of its own inside the inner block, so the view on the
      // record's scheme information is gone before schi_ is overwritten.
      tenc_t tenc;
      {
        sinf_schi_t const schi(sinf);
        TROV_PARSE_ASSERT(schi.has_tenc() && "Missing tenc box");
        tenc = tenc_t(schi.get_tenc());
      }
      sinf.schi_ = dash_tenc_to_bin(tenc);
    }
    entry = std::move(copy);
  }
}

void xfrm_fourcc_avc1_to_avc3(trak_t& trak)
{
  retype_entries(trak, make_fourcc("avc1"), make_fourcc("avc3"),
                 make_fourcc("avc2"), make_fourcc("avc4"));
}

} // namespace trov
