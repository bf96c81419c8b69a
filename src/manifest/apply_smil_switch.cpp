/*
 * Overrides a loaded track's language and bitrates with the attributes' values and merges in their
 * kinds; the sample table overload just forwards to its track.
 */
#include "manifest/apply_smil_switch.h"

namespace trov {

void apply_smil_switch(trak_t& trak, smil_attributes_t const& attributes)
{
  if(attributes.language)
    trak.mdia_.set_language(*attributes.language);
  for(auto& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    // Zero means not given, so the entry keeps its own rate.
    if(attributes.system_bitrate != 0)
      entry->avg_bitrate_ = attributes.system_bitrate;
    if(attributes.nominal_bitrate != 0)
      entry->max_bitrate_ = attributes.nominal_bitrate;
  }
  trak.udta_.kinds_.insert(attributes.kinds.begin(), attributes.kinds.end());
}

void apply_smil_switch(sample_table_t& table,
                       smil_attributes_t const& attributes)
{
  apply_smil_switch(table.trak_, attributes);
}

} // namespace trov
