#include "mp4/mp4_sample_entry.h"

#include "core/mp4_read.h"

#include <utility>

namespace trov {

void sample_entry_t::add_sinf(uint32_t scheme_type, uint16_t major_version,
                              uint16_t minor_version, std::vector<uint8_t> schi)
{
  sinf_t sinf;
  sinf.original_format_ = get_original_fourcc();
  sinf.schm_ = schm_t(scheme_type, major_version, minor_version);
  sinf.schi_ = std::move(schi);
  if(sinfs_.empty())
  {
    if(dynamic_cast<video_sample_entry_t const*>(this) != nullptr)
      fourcc_ = make_fourcc("encv");
    else if(dynamic_cast<audio_sample_entry_t const*>(this) != nullptr)
      fourcc_ = make_fourcc("enca");
    else
      fourcc_ = make_fourcc("enct");
  }
  sinfs_.push_back(std::move(sinf));
}

} // namespace trov
