#include "request/output_progressive.h"

#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "manifest/smil_switch.h"
#include "mp4/mp4_writer_options.h"
#include "request/mp4_options.h"
#include "smooth_hds/output_mov.h"

#include <algorithm>

namespace trov {

void handle_output_progressive(mp4_process_context_t& context,
                               url_t const& url)
{
  // No manifest names the file: an empty one with default options holds its
  // tracks.
  ism_t ism(url_t("no_file"));

  ism_input_t input{ smil_attributes_t(url) };
  input.expression_ = context.options_->filter;
  ism_add_input(context, ism, input, ism_add_input_scan_captions);

  std::sort(ism.tracks_.begin(), ism.tracks_.end(), smil_switch_less);

  output_mov(context, ism, mp4_writer_options_t());
}

} // namespace trov
