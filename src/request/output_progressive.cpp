#include "request/output_progressive.h"

#include "core/mp4_options.h"
#include "core/mp4_util.h"
#include "core/mp4_version.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "manifest/smil_switch.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer_options.h"
#include "progressive/output_mov.h"
#include "request/kept_kind.h"
#include "request/kept_kinds.h"
#include "request/presentation_gate.h"

#include <algorithm>

namespace trov {

namespace {

void write_progressive(mp4_process_context_t& context, url_t const& url)
{
  // No manifest names the file: an empty one with default options holds its
  // tracks.
  ism_t ism(url_t("no_file"));

  ism_input_t input{ smil_attributes_t(url) };
  input.expression_ = context.options_->filter;
  ism_add_input(context, ism, input, ism_add_input_scan_captions);

  std::sort(ism.tracks_.begin(), ism.tracks_.end(), smil_switch_less);

  output_mov(context, ism, mp4_writer_options_t());
  set_progressive_content_type(context, url.path_, ism);
}

} // namespace

namespace {

// The answer is not the stored file: without a tag of its own it would go
// out under the file's (httpd's), and a download resumed with If-Range
// would join the bytes of two answers (the stored file and a filtered one,
// or one laid out by another version). Tagged before it is kept, so that
// every answer sent from the kept head carries the same tag.
void tag_progressive(mp4_process_context_t& context)
{
  buckets_set_etag(context.buckets_, create_version_tag());
}

} // namespace

void handle_output_progressive(mp4_process_context_t& context,
                               url_t const& url)
{
  // An answer that keeps the stored layout is its head and a range of the
  // file: kept once per version of the file, asking again costs neither
  // loading the samples nor making the tables.
  kept_answers_t kept(context, kept_progressive_kinds);
  kept_sending_t const sending = kept.send();
  if(sending == kept_sending_t::sent)
    return;
  if(sending == kept_sending_t::afresh)
  {
    write_progressive(context, url);
    tag_progressive(context);
    return;
  }
  // The file is noted from its first opening on, which the gate may do.
  kept.start_noting();
  // Many downloads of a long file starting at once: one reads its tables,
  // the others wait for it and then send what it kept.
  presentation_gate_t const gate(context, url);
  if(kept.send() == kept_sending_t::sent)
    return;
  write_progressive(context, url);
  tag_progressive(context);
  kept.stop_noting();
  kept.keep();
}

void set_progressive_content_type(mp4_process_context_t& context,
                                  std::string_view name, ism_t const& ism)
{
  constexpr std::string_view audio_extension = ".m4a";
  bool const audio_name =
    name.size() >= audio_extension.size() &&
    iequals(name.substr(name.size() - audio_extension.size()), audio_extension);
  // RFC 4337: audio/mp4 for a file that holds sound and nothing visual.
  bool const audio_only =
    !ism.tracks_.empty() &&
    std::all_of(ism.tracks_.begin(), ism.tracks_.end(),
                [](smil_switch_t const& record) { return is_audio(record.trak_); });
  context.buckets_->content_type_ = audio_name || audio_only ? "audio/mp4" : "video/mp4";
}

} // namespace trov
