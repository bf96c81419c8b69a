// Parts of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "transcode/transcode_process.h"
#include "transcode/xfrm_transcode.h"

namespace trov {

unique_sample_source_ptr transcode_remote(mp4_process_context_t&, unique_sample_source_ptr,
                                          pipeline_config_t const&)
{
  TROV_NOT_YET("trov::transcode_remote");
}

url_t make_transcoder_url(mp4_process_context_t const&, pipeline_config_t const&)
{
  TROV_NOT_YET("trov::make_transcoder_url");
}

} // namespace trov
