/*
 * Picks and builds the input backend that answers a track's sample requests. Both factories log
 * the call, classify the source with choose_backend and hand over to the creation function of that
 * kind, so one record is classified alike for fragments and for timespans. They differ in two
 * places: timed metadata has a timespan backend but no fragment backend, and a looped playlist or
 * transport stream gets a wrapper for timespans. On the MP4 path, a track id of 0 is also filled
 * in in the caller's record.
 */
#include "input/mp4_backend.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "input/mp4_backend_client_manifest.h"
#include "input/mp4_backend_db.h"
#include "input/mp4_backend_loaded.h"
#include "input/mp4_backend_meta.h"
#include "input/mp4_backend_mp4.h"
#include "input/mp4_backend_subtitle.h"
#include "input/mp4_backend_ts_file.h"
#include "input/vod2live_loop.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_views_fragment.h"

#include <string>

namespace trov {

namespace {

void log_creation(mp4_process_context_t& context, char const* what,
                  smil_switch_t const& smil_switch)
{
  // Leaves before any text is built, so a call costs no string work while debug logging is off.
  if(!log_enabled(&context, log_level_debug))
    return;
  url_t const& url = smil_switch.src;
  // A data URL carries its content inline, so the word "data" is logged in place of the whole
  // payload.
  std::string text = what;
  text += " url=";
  // Credentials in a source URL never reach a log line.
  text += url.is_data() ? std::string("data") : redact_http_text(url.to_string());
  // Both factories log before resolve_track_id runs, so a 0 here means the record came without a
  // track id.
  text += " track_id=" + to_decimal_u32(smil_switch.trak_.tkhd_.track_id_);
  context.log_debug(text);
}

// Both factories switch over these kinds, so a new one needs a case in each.
enum class backend_kind_t { m3u8, f4m, meta, subtitle, ts, db, mp4 };

// The extension decides first and the manifest second, so a .vtt source in a live manifest is
// still read as a subtitle file.
backend_kind_t choose_backend(ism_t const& ism, smil_switch_t const& smil_switch)
{
  switch(get_format_by_extension(smil_switch.src.path_))
  {
  case FILE_FORMAT_M3U8:
    return backend_kind_t::m3u8;
  case FILE_FORMAT_F4M:
    return backend_kind_t::f4m;
  case FILE_FORMAT_META:
    return backend_kind_t::meta;
  case FILE_FORMAT_SRT:
  case FILE_FORMAT_TTML:
  case FILE_FORMAT_VTT:
    return backend_kind_t::subtitle;
  case FILE_FORMAT_TS:
    return backend_kind_t::ts;
  default:
    break;
  }
  // Reached only when the extension settled nothing: such a source goes to the database in a live
  // manifest, but to the MP4 backend once vod2live is set.
  if(ism.is_isml() && !ism.vod2live)
    return backend_kind_t::db;
  return backend_kind_t::mp4;
}

// A record without a track id (a manifest that names a file but not its
// track) takes the file's first track of the record's handler type.
uint32_t resolve_track_id(mp4_process_context_t& context, smil_switch_t& smil_switch)
{
  // A reference into the record: the id found below is stored there, and a later call that finds
  // it non-zero returns without opening the file.
  uint32_t& track_id = smil_switch.trak_.tkhd_.track_id_;
  if(track_id != 0)
    return track_id;
  // The range spans the whole file, because the moov box may come before or after the media data.
  mp4_scanner_t const scanner(
    context, buckets_file_create(&context, smil_switch.src, 0, UINT64_MAX));
  TROV_ASSERT(scanner.moov_ != scanner.end());
  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  // The moov view is built over the bytes moov_box owns, so moov_box has to stay alive until the
  // lookup is done.
  moov_i const moov(moov_box.get());
  track_id = moov.find_trak_by_handler(smil_switch.trak_.mdia_.hdlr_.handler_type_);
  return track_id;
}

} // namespace

std::unique_ptr<fragment_backend> create_backend(mp4_process_context_t& context,
                                                 ism_t& ism,
                                                 smil_switch_t& smil_switch,
                                                 delivery_request_t delivery)
{
  log_creation(context, "create_backend:", smil_switch);
  // Only the mp4 case leaves the switch, so the file is scanned for a track id just for that
  // backend. The database backend gets the record's id as it is, even 0.
  switch(choose_backend(ism, smil_switch))
  {
  case backend_kind_t::m3u8:
    return create_fragment_backend_m3u8(delivery, ism, smil_switch.src,
                                        smil_switch.trak_, context);
  case backend_kind_t::f4m:
    return create_fragment_backend_f4m(delivery, ism, smil_switch.src,
                                       smil_switch.trak_, context);
  case backend_kind_t::db:
    return create_fragment_backend_db(delivery, ism, smil_switch.src,
                                      smil_switch.trak_, context);
  case backend_kind_t::meta:
    // Tags go with the fragments of a media track; alone they make none.
    throw exception(TROV_404, "timed metadata has no fragments of its own: " +
                                redact_http_text(smil_switch.src.to_string()));
  case backend_kind_t::subtitle:
    return create_fragment_backend_subtitle(context, ism, smil_switch, delivery);
  case backend_kind_t::ts:
    return create_fragment_backend_ts(context, ism, smil_switch, delivery);
  case backend_kind_t::mp4:
    break;
  }
  uint32_t const track_id = resolve_track_id(context, smil_switch);
  return create_fragment_backend_mp4(delivery, ism, smil_switch.src,
                                     track_id, context);
}

std::unique_ptr<timespan_backend> create_timespan_backend(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t& smil_switch,
  delivery_request_t delivery)
{
  log_creation(context, "create_timespan_backend:", smil_switch);
  backend_kind_t const kind = choose_backend(ism, smil_switch);
  // A timescale of 0 skips the loop branch, which measures the pass in these ticks.
  uint32_t const timescale = smil_switch.trak_.mdia_.mdhd_.timescale_;
  // Read whole, a looped stream's companion tracks are cut from its first
  // pass and moved to the pass asked for.
  if(ism.vod2live && timescale != 0 &&
     (kind == backend_kind_t::m3u8 || kind == backend_kind_t::ts))
  {
    vod2live_loop_t const pass = get_vod2live_loop(context, ism, delivery, smil_switch.src);
    // The length of one pass in the track's ticks; 60 seconds at a timescale of 90000 make
    // 5400000.
    uint64_t const loop = pass.in_timescale(timescale);
    // Created with the same arguments as in the switch below; the loop is added by the wrapper
    // alone.
    std::unique_ptr<timespan_backend> inner =
      kind == backend_kind_t::ts
        ? create_timespan_backend_ts(context, smil_switch)
        : create_timespan_backend_m3u8(context, smil_switch.src, smil_switch.trak_);
    // The wrapper takes ownership of the inner backend. With a length of 0 there is nothing to
    // repeat, and the inner backend is returned bare.
    if(loop != 0)
      return create_vod2live_timespan_backend(std::move(inner), loop,
                                              pass.start_in_timescale(timescale), timescale);
    return inner;
  }
  // A vod2live track of another kind, such as a subtitle file, also comes through here and gets no
  // loop wrapper in this function.
  switch(kind)
  {
  case backend_kind_t::m3u8:
    return create_timespan_backend_m3u8(context, smil_switch.src, smil_switch.trak_);
  case backend_kind_t::f4m:
    return create_timespan_backend_f4m(context, smil_switch.src, smil_switch.trak_);
  case backend_kind_t::meta:
    return create_timespan_backend_meta(context, smil_switch.src);
  case backend_kind_t::subtitle:
    return create_timespan_backend_subtitle(context, smil_switch);
  case backend_kind_t::ts:
    return create_timespan_backend_ts(context, smil_switch);
  case backend_kind_t::db:
    return create_timespan_backend_db(context, smil_switch.src, smil_switch.trak_,
                                      ism, delivery);
  case backend_kind_t::mp4:
    break;
  }
  uint32_t const track_id = resolve_track_id(context, smil_switch);
  return create_timespan_backend_mp4(context, smil_switch.src, track_id);
}

} // namespace trov
