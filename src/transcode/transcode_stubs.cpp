// Parts of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "transcode/output_jpg.h"
#include "transcode/transcode_process.h"
#include "transcode/xfrm_transcode.h"

namespace trov {

// A const object at namespace scope stays local to its file unless an earlier declaration made it
// extern, so other files can link to this one only while an included header declares it that way.
char const* const builtin_logo_url = "file:///quillon-logo";

unique_sample_source_ptr transcode(mp4_process_context_t&, unique_sample_source_ptr,
                                   pipeline_config_t const&)
{
  // The macro has to leave the function by itself: if it came back, control would run off the end
  // of a function that returns a value, which is undefined behaviour. The same holds for every
  // function below.
  TROV_NOT_YET("trov::transcode");
}

// The input is taken by value, as in transcode: a caller that moves its source in has given it up,
// even though the call fails.
unique_sample_source_ptr transcode_local(mp4_process_context_t&, unique_sample_source_ptr,
                                         pipeline_config_t const&)
{
  TROV_NOT_YET("trov::transcode_local");
}

namespace video {
frame_t make_default_logo(mfx_session_ptr, uint32_t, uint32_t, frac32_t)
{
  TROV_NOT_YET("trov::video::make_default_logo");
}
} // namespace video

sample_table_t xfrm_transcode(mp4_process_context_t&, fragment_samples_t, trak_t const&,
                              timespan_t, sample_entry_t const&, uint32_t)
{
  TROV_NOT_YET("trov::xfrm_transcode");
}

pipeline_config_t make_transcode_config(mp4_process_context_t&, trak_t const&,
                                        fragment_samples_t const&, timespan_t,
                                        sample_entry_t const&)
{
  TROV_NOT_YET("trov::make_transcode_config");
}

filter_configs_t make_filter_configs(mp4_process_context_t&, fragment_samples_t const&,
                                     trak_t const&, sample_entry_t const&)
{
  TROV_NOT_YET("trov::make_filter_configs");
}

filter_configs_t make_filter_configs_audio(trak_t const&, sample_entry_t const&)
{
  TROV_NOT_YET("trov::make_filter_configs_audio");
}

filter_configs_t make_filter_configs_video(mp4_process_context_t&, fragment_samples_t const&,
                                           trak_t const&, sample_entry_t const&)
{
  TROV_NOT_YET("trov::make_filter_configs_video");
}

resize_filter_config_t place_picture(uint32_t, uint32_t, frac32_t, uint32_t, uint32_t, frac32_t)
{
  TROV_NOT_YET("trov::place_picture");
}

trov_result output_jpg(mp4_process_context_t&, ism_t&, char const*, char const*)
{
  TROV_NOT_YET("trov::output_jpg");
}

} // namespace trov
