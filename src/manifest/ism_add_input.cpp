// Adding one input to a server manifest: its extension decides whether it
// is read as a SMIL manifest, handed to the reader of its format, or
// scanned as an MP4 file.
#include "manifest/ism_add_input.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_util.h"
#include "io/http_redact.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "manifest/input_readers.h"
#include "manifest/manifest_file_ref.h"
#include "manifest/presentation_cache.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <cstddef>
#include <string>

namespace trov {

namespace {

// Raises the response's last-modified time to what the handler reports
// (microseconds); a handler without the statistic changes nothing.
void raise_last_modified(mp4_process_context_t& context,
                         trov_handler_io_t& handler)
{
  std::string value;
  if(handler.stat("last_modified", value) != TROV_OK || value.empty())
    return;
  uint64_t const last_modified = parse_uint64(value);
  if(context.buckets_ != nullptr &&
     last_modified > context.buckets_->last_modified_)
    context.buckets_->last_modified_ = last_modified;
}

void read_smil(mp4_process_context_t& context, ism_t& ism, url_t const& url,
               uint32_t flags)
{
  // The web-server glue may already have fetched the document into the
  // response (a manifest on remote storage); it is the request's input
  // then, not its answer.
  if(!ism.is_isml() && context.buckets_ != nullptr &&
     !buckets_empty(context.buckets_))
  {
    ism.open_from_buckets(&context, context.buckets_);
    buckets_clear(context.buckets_);
    return;
  }
  if(url.is_stdin())
  {
    unique_buckets_ptr const buckets = buckets_stdin_create();
    ism.open_from_buckets(&context, buckets.get());
    return;
  }
  trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(url);
  if((flags & ism_add_input_new_manifest) != 0)
    open_server_manifest(context, ism, handler);
  else
    ism.open(&context, handler);
  raise_last_modified(context, handler);
}

// The tracks of a SMIL document come from its media elements; the input's
// filter does not apply to them. What the document names on this machine
// must stay in its tree: that is checked before anything it names is
// opened.
void ism_add_smil(mp4_process_context_t& context, ism_t& ism,
                  url_t const& url, uint32_t flags)
{
  ism.set_url(url);
  std::size_t const first_track = ism.tracks_.size();
  read_smil(context, ism, url, flags);
  confine_manifest_references(context, ism, first_track);
}

// A subtitle file gives one text track; the file itself is read only when
// its samples are.
void ism_add_subtitle(ism_t& ism, ism_input_t const& input)
{
  trak_t trak(0, fourcc::text);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    create_sample_entry(fourcc::text, 0));
  smil_switch_t record = make_smil_switch(input.attributes_, trak);
  if(input.matches(record))
    ism.tracks_.push_back(std::move(record));
}

// A media file asked as the presentation itself is read once per version:
// every request of it (each with its own query, say) takes the kept one.
void ism_add_media_file(mp4_process_context_t& context, ism_t& ism,
                        ism_input_t const& input, uint32_t flags)
{
  bool const whole = (flags & ism_add_input_new_manifest) != 0 && ism.tracks_.empty();
  std::string const key = whole ? get_media_manifest_key(context, input, flags) : std::string();
  if(open_kept_media_manifest(key, ism))
    return;
  mp4_scanner_t scanner(
    context, buckets_file_create(&context, input.attributes_.src, 0, UINT64_MAX));
  ism_add_mp4(context, ism, scanner, input, flags);
  keep_media_manifest(key, ism);
}

} // namespace

void ism_add_input(mp4_process_context_t& context, ism_t& ism,
                   ism_input_t const& input, uint32_t flags)
{
  url_t const& url = input.attributes_.src;
  // A signed URL carries its credentials: log lines show them masked.
  if(log_enabled(&context, log_level_debug))
    context.log_debug("opening " + redact_http_text(url.to_string()));

  switch(get_format_by_extension(url.path_))
  {
  case FILE_FORMAT_ISM:
  case FILE_FORMAT_ISML:
  case FILE_FORMAT_SMIL: ism_add_smil(context, ism, url, flags); break;
  case FILE_FORMAT_F4M:
    registered_reader(get_input_readers().add_f4m_, "ism_add_f4m")(context, ism, input);
    break;
  case FILE_FORMAT_JPG:
  case FILE_FORMAT_PNG: ism_add_img(context, ism, input); break;
  case FILE_FORMAT_M3U8:
    registered_reader(get_input_readers().add_m3u8_, "ism_add_m3u8")(context, ism, input);
    break;
  case FILE_FORMAT_TS:
    registered_reader(get_input_readers().add_ts_, "ism_add_ts")(context, ism, input);
    break;
  case FILE_FORMAT_META:
    registered_reader(get_input_readers().add_meta_, "ism_add_meta")(context, ism, input);
    break;
  case FILE_FORMAT_SRT:
  case FILE_FORMAT_TTML:
  case FILE_FORMAT_VTT: ism_add_subtitle(ism, input); break;
  default: ism_add_media_file(context, ism, input, flags); break;
  }

  if(ism.tracks_.empty())
    context.log_warning("Input file " + redact_http_text(url.to_string()) +
                        " has no tracks matching the input filter");
}

} // namespace trov
