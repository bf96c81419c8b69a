#include "mp4/model/xfrm_fourcc.h"

#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/sinf_schi.h"

#include <algorithm>
#include <memory>

namespace trov {

namespace {

// Replaces each unprotected entry of TTML code `from` by a new entry of code
// `to` under `handler`, with the old entry's data reference and bit rates.
// A protected entry (known by its original code) fails with TROV_415 and
// `unprotected`: encrypted TTML is nothing a player could read under the
// other code.
void replace_ttml_entries(trak_t& trak, uint32_t from, uint32_t handler, uint32_t to,
                          char const* unprotected)
{
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    if(entry->get_original_fourcc() != from)
      continue;
    if(!entry->sinfs_.empty())
      throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__, unprotected);
    std::shared_ptr<sample_entry_t> replacement = create_sample_entry(handler, to);
    replacement->data_reference_index_ = entry->data_reference_index_;
    replacement->buffer_size_db_ = entry->buffer_size_db_;
    replacement->max_bitrate_ = entry->max_bitrate_;
    replacement->avg_bitrate_ = entry->avg_bitrate_;
    entry = std::move(replacement);
  }
}

} // namespace

void xfrm_fourcc_stpp_to_dfxp(trak_t& trak)
{
  uint32_t const FOURCC_text = make_fourcc("text");
  uint32_t const FOURCC_subt = make_fourcc("subt");
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == FOURCC_subt);
  trak.mdia_.hdlr_ = hdlr_t(FOURCC_text);
  trak.mdia_.minf_.sthd_.reset();
  replace_ttml_entries(trak, make_fourcc("stpp"), FOURCC_text, make_fourcc("dfxp"),
                       "subt_stpp->sinfs_.empty()");
}

void xfrm_fourcc_dfxp_to_stpp(trak_t& trak)
{
  uint32_t const FOURCC_text = make_fourcc("text");
  uint32_t const FOURCC_subt = make_fourcc("subt");
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == FOURCC_text);
  trak.mdia_.hdlr_ = hdlr_t(FOURCC_subt);
  trak.mdia_.minf_.sthd_ = std::make_shared<sthd_t>();
  replace_ttml_entries(trak, make_fourcc("dfxp"), FOURCC_subt, make_fourcc("stpp"),
                       "text_dfxp->sinfs_.empty()");
}

void xfrm_piff_to_cenc(trak_t& trak)
{
  uint32_t const piff = make_fourcc("piff");
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    auto is_piff = [&](sinf_t const& sinf) { return sinf.schm_.scheme_type_ == piff; };
    if(std::none_of(entry->sinfs_.begin(), entry->sinfs_.end(), is_piff))
      continue;
    // Entries may be shared with other tracks: change a copy.
    std::shared_ptr<sample_entry_t> copy(entry->clone());
    for(sinf_t& sinf : copy->sinfs_)
    {
      if(!is_piff(sinf))
        continue;
      sinf.schm_.scheme_type_ = make_fourcc("cenc");
      sinf.schm_.major_version_ = 1;
      sinf.schm_.minor_version_ = 0;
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

bool is_avc_entry(sample_entry_t const& entry)
{
  return entry.fourcc_ == make_fourcc("avc1") || entry.fourcc_ == make_fourcc("avc3");
}

bool has_avc1_entry(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return std::any_of(entries.begin(), entries.end(), [](std::shared_ptr<sample_entry_t> const& e) {
    return e->fourcc_ == make_fourcc("avc1");
  });
}

namespace {

video_sample_entry_t* get_avc_entry(sample_entry_t& entry)
{
  auto* video_sample_entry = dynamic_cast<video_sample_entry_t*>(&entry);
  TROV_PARSE_ASSERT(video_sample_entry != nullptr && video_sample_entry->avcC_ != nullptr);
  return video_sample_entry;
}

// The one entry must admit every picture of the stream: the largest size,
// the highest profile and level, and only the constraints all entries met.
// The parameter sets themselves travel in band, so they are not joined.
void merge_avc_entry(video_sample_entry_t* avc3_entry,
                     video_sample_entry_t const* video_sample_entry)
{
  TROV_PARSE_ASSERT(video_sample_entry->avcC_->nal_unit_length_ ==
                    avc3_entry->avcC_->nal_unit_length_);
  avc3_entry->width_ = std::max(avc3_entry->width_, video_sample_entry->width_);
  avc3_entry->height_ = std::max(avc3_entry->height_, video_sample_entry->height_);
  avc::avcC_t& avcC = *avc3_entry->avcC_;
  avc::avcC_t const& other = *video_sample_entry->avcC_;
  avcC.profile_ = std::max(avcC.profile_, other.profile_);
  avcC.profile_compatibility_ &= other.profile_compatibility_;
  avcC.level_ = std::max(avcC.level_, other.level_);
}

} // namespace

void xfrm_fourcc_avc1_to_avc3(trak_t& trak)
{
  uint32_t const FOURCC_vide = make_fourcc("vide");
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == FOURCC_vide);
  if(!has_avc1_entry(trak))
    return;
  auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  std::shared_ptr<sample_entry_t> merged;
  video_sample_entry_t* avc3_entry = nullptr;
  for(std::shared_ptr<sample_entry_t> const& entry : entries)
  {
    if(!is_avc_entry(*entry))
      continue;
    if(avc3_entry == nullptr)
    {
      // Entries may be shared with other tracks: change a copy.
      merged.reset(entry->clone());
      merged->fourcc_ = make_fourcc("avc3");
      avc3_entry = get_avc_entry(*merged);
      continue;
    }
    merge_avc_entry(avc3_entry, get_avc_entry(*entry));
  }
  // Every sample now refers to description 1 (xfrm_samples_avc1_to_avc3).
  entries.assign(1, std::move(merged));
}

} // namespace trov
