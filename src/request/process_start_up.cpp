/*
 * Sets up and takes down what the whole process shares: libcurl, the registered readers, writers
 * and callbacks, and the cache limits. Creation starts libcurl first, then allocates the context
 * and registers the backends, so a failure in either of the later steps has to release libcurl
 * again. Destruction ends libcurl and frees the context but leaves the registrations in place. The
 * cache limits come through a separate call that does not take the context.
 */
#include "request/process_start_up.h"

#include "core/mp4_exception.h"
#include "drm/xfrm_trak.h"
#include "input/ism_add_readers.h"
#include "io/key_server_fetch.h"
#include "live/read/client_manifest_db.h"
#include "live/read/pubpoint_reader.h"
#include "metadata/event_streams.h"
#include "mp4/model/input_decrypter.h"
#include "mp4/model/ttml_timing_strip.h"
#include "mpd/mpd_writer.h"
#include "request/answer_cache.h"
#include "timed_text/ttml_untimed.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace {

// Every feature of the library: SSL and the platform's socket set-up.
constexpr long curl_global_all = 3;

static_assert(curl_global_all == CURL_GLOBAL_ALL,
              "curl_global_init flags");

// The manifest reaches the readers and builders of the areas above it
// through what they register here, once, before any request runs.
void register_backends()
{
  trov::register_input_readers();
  trov::register_client_manifest_db();
  trov::register_pubpoint_reader();
  trov::mpd::register_event_stream_writer(&trov::write_event_stream);
  trov::register_sample_decrypter(&trov::xfrm_decrypt_samples);
  trov::register_ttml_timing_stripper(&trov::strip_ttml_timing);
}

} // namespace

mp4_global_context_t* mp4_global_context_create()
{
  CURLcode const code = curl_global_init(curl_global_all);
  if(code != CURLE_OK)
  {
    throw trov::exception(TROV_500, std::string("curl_global_init failed: ") +
                                        curl_easy_strerror(code));
  }

  // Owns the context until release() hands it to the caller, so a throw from the registrations
  // frees it as well as libcurl.
  std::unique_ptr<mp4_global_context_t> global_context;
  try
  {
    global_context.reset(new mp4_global_context_t());
    global_context->product_text_ = "Kavex";
    register_backends();
  }
  catch(...)
  {
    curl_global_cleanup();
    throw;
  }
  return global_context.release();
}

void mp4_global_context_destroy(mp4_global_context_t* global_context)
{
  if(global_context == nullptr)
    return;
  curl_global_cleanup();
  delete global_context;
}

namespace trov {

void apply_process_settings(process_settings_t const& settings)
{
  // The quarters come on top of the full amount: 64 MiB here allows 64 + 16 + 16 = 96 MiB in all.
  // The division drops the remainder, so fewer than 4 bytes gives the segment caches a limit of 0.
  std::size_t const bytes = settings.cache_bytes_;
  track_index_cache_t::set_process_limit(bytes);
  set_segment_cache_limit(live_segment_cache(), bytes / 4);
  set_segment_cache_limit(stored_segment_cache(), bytes / 4);
  key_server_rules();
}

} // namespace trov
