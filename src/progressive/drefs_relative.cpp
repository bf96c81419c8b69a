#include "progressive/drefs_relative.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"

namespace trov {

void make_drefs_relative(mp4_process_context_t const& context, trak_t& trak)
{
  for(dref_entry_t& entry : trak.mdia_.minf_.dref_.table_)
  {
    if(entry.flags_ & dref_entry_t::self_contained_flag)
      continue;

    TROV_ASSERT(context.output_url_);
    url_t base = create_url_from_string(context.output_url_);
    base.path_ = dirname(base.path_);

    // Parent steps would let a stored file point anywhere above its own
    // directory; a reference that needs them is refused instead.
    if(entry.location_.make_relative(base, false))
      continue;
    if(entry.location_.is_http() || entry.location_.is_https())
      continue;
    throw exception(TROV_400, "Cannot create relative path down from " +
                                base.to_string() + " to " +
                                entry.location_.to_string());
  }
}

} // namespace trov
