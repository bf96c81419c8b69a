#ifndef QUILLON_CORE_MP4_PROCESS_CONTEXT_H
#define QUILLON_CORE_MP4_PROCESS_CONTEXT_H

// The per-request processing context as every area sees it: its fields,
// callbacks and log functions. Creating and releasing a context and the
// default callbacks it installs belong to io/process_context_life.h, as
// they make the response chain and the handler-io cache of io.

#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "core/mp4_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct mp4_global_context_t;
struct mp4_options_t;
struct mp4_process_context_t;
struct buckets_t;
class trov_handler_io_t;

namespace trov {
struct handler_io_cache_t;
struct answer_sources_t;
class segment_plan_i;
class cerr_capture_t;

namespace cpix {
struct content_key_t;
/// A list of content keys in document order (the record is the key
/// exchange's; the context only points to lists of it).
using content_keys_t = std::vector<content_key_t>;
} // namespace cpix
} // namespace trov

namespace trov {

/// Log levels of the processing context; a line is written when its level is
/// at most the context's `log_level_`.
constexpr int log_level_error = 0;
constexpr int log_level_warning = 1;
constexpr int log_level_notice = 2;
constexpr int log_level_info = 3;
constexpr int log_level_debug = 4;
constexpr int log_level_trace = 5;

} // namespace trov

/// Finds the decoder for a key id in the key-list data; null when there is
/// none.
using mp4_decrypt_key_callback_t = std::unique_ptr<trov_aes_decoder> (*)(
  trov::cpix::content_keys_t const* keys, uint32_t mode,
  trov::uint128_t const& kid);

/// Finds the encoder for a key id in the key-list data; null when there is
/// none.
using mp4_encrypt_key_callback_t = std::unique_ptr<trov_aes_encoder> (*)(
  trov::cpix::content_keys_t const* keys, uint32_t mode,
  trov::uint128_t const& kid);

/// Opens a resource by URL (flags 0 read, 1 write); the caller owns the new
/// handler.
using mp4_open_handler_callback_t = trov_handler_io_t* (*)(
  mp4_process_context_t* context, char const* url, uint32_t flags);

/// Downloads the byte range [*offset, *offset + *size) of a URL (size 0: to
/// the end) into `buckets`; on return offset and size name the range
/// received and total the resource's size. Returns the HTTP status.
using mp4_download_callback_t = int32_t (*)(void* data, char const* url,
                                            uint64_t* offset, uint32_t* size,
                                            uint64_t* total,
                                            buckets_t* buckets);

/// Looks up a request variable: sets `*value` and returns its length; 0 when
/// the variable is not set.
using mp4_get_variable_callback_t = std::size_t (*)(void* data,
                                                    char const* name,
                                                    char const** value);

/// Receives one zero-terminated log line and its level.
using mp4_log_error_callback_t = void (*)(void* data, int level,
                                          char const* text);

/// Shows a progress text; `final` ends the progress line.
using mp4_progress_callback_t = void (*)(mp4_process_context_t* context,
                                         char const* text, bool final);

/// The per-request state of the packaging core: what is asked, how the
/// outside world is reached, where the answer goes and how a failure is
/// reported. Lives in memory of the caller between mp4_process_context_init
/// and mp4_process_context_exit; used by one thread only.
struct mp4_process_context_t
{
  mp4_global_context_t const* global_context;

  /// Path or URL of the requested resource.
  char const* filename_;

  /// URL of an output file, for callers that write files.
  char const* output_url_;

  /// Highest level that is logged (trov::log_level_error to
  /// trov::log_level_trace). Code that builds a debug or trace text tests
  /// it first with trov::log_enabled; the log functions do not.
  int32_t log_level_;

  /// The response chain (content type "video/mp4" when created), owned:
  /// created at init, freed last at exit.
  buckets_t* buckets_;

  /// The query options, owned by the context.
  mp4_options_t* options_;

  /// Result code of the request and its text (at most 255 characters).
  trov_result result_;
  char result_text_[256];

  mp4_decrypt_key_callback_t decrypt_key_callback_;
  /// With the default lookup: a copy owned by the context (set_decrypt_keys).
  trov::cpix::content_keys_t* decrypt_keys_;

  mp4_encrypt_key_callback_t encrypt_key_callback_;
  /// With the default lookup: a copy owned by the context (set_encrypt_keys).
  trov::cpix::content_keys_t* encrypt_keys_;

  /// Opens a resource by URL; create_handler_io by default
  /// (create_handler_io_no_mmap when memory mapping is off).
  mp4_open_handler_callback_t open_handler_callback_;

  /// Sub-request downloads; null means they are off.
  mp4_download_callback_t download_callback_;

  mp4_get_variable_callback_t get_variable_callback_;

  /// Data of the download and variable callbacks.
  void* callback_data_;

  /// Receives every log line, with log_error_data_.
  mp4_log_error_callback_t log_error_callback_;
  void* log_error_data_;

  /// The progress text currently shown on standard error.
  char progress_bar_[80];

  /// Null when no progress is wanted.
  mp4_progress_callback_t progress_callback_;

  /// Collects what is written to std::cerr while installed; owned.
  trov::cerr_capture_t* cerr_capture_;

  /// Per-request cache of opened resources, owned: created at init, bound
  /// to this context, and destroyed first at exit.
  trov::handler_io_cache_t* handler_io_cache_;

  /// Where the files the answer is made from are noted while it may be
  /// kept for later requests (io/answer_sources.h); null otherwise. Not
  /// owned.
  trov::answer_sources_t* answer_sources_;

  /// Where a segment's writer leaves what it needs to write the same answer
  /// again (core/segment_plan.h), while the answer may be kept; null
  /// otherwise. Not owned.
  std::shared_ptr<trov::segment_plan_i const>* segment_plan_;

  int32_t prefer_static_;
  int32_t iss_pass_through_;
  int32_t dynamic_time_shift_buffer_depth_;
  int32_t is_post_;
  char const* s3_secret_key_;
  char const* s3_access_key_;
  char const* s3_region_;
  int32_t s3_use_headers_;
  char const* transcode_proxy_pass_;

  /// Directories besides a server manifest's own that its local references
  /// may lead into (allowed_root_count_ paths; not owned).
  char const* const* allowed_roots_;
  int32_t allowed_root_count_;

  /// The symbolic links that a local reference of a server manifest may
  /// pass: trov::symlinks_follow (the default), symlinks_if_owner_match or
  /// symlinks_refused (core/path_scope.h).
  int32_t symlinks_;

  /// Creation time in microseconds since 1970.
  uint64_t start_time_;

  /// The largest MPEG-TS ingest body taken (it is read whole before it is
  /// demultiplexed); a longer one is refused with 413. Set by the web-server
  /// glue; mp4_process_context_init sets trov::default_ingest_ts_body_limit.
  uint64_t ingest_ts_body_limit_;

  /// The href of the stylesheet instruction that sitemaps carry (a URL a
  /// browser can reach; not owned). mp4_process_context_init sets
  /// trov::default_sitemap_stylesheet; the web-server glue may replace it.
  char const* sitemap_stylesheet_;

  /// The time service that dynamic MPDs name in their UTCTiming (not
  /// owned): null for the time of the answer itself written into the MPD,
  /// empty for no UTCTiming at all, else the URL of an HTTP service that
  /// answers with the time as ISO 8601 text. Set by the web-server glue.
  char const* utc_timing_url_;

  /// The file-system directory of the location that serves the
  /// publishing-point REST interface (not owned): a DELETE removes only a
  /// publishing point strictly below it, never the directory itself. Set
  /// by the web-server glue; null (no bound) for the core's own callers.
  char const* pubpoint_api_root_;

  /// Bounds of every read of a remote input (HTTP handlers): seconds that
  /// one transfer may take, and the bytes per second below which it may
  /// stay for remote_low_speed_time_ seconds. 0: the handler's defaults.
  /// Set by the web-server glue.
  int32_t remote_timeout_;
  int32_t remote_low_speed_limit_;
  int32_t remote_low_speed_time_;

  /// Asked now and then while a remote transfer runs; true when the client
  /// of the request has gone, and the transfer is stopped. Null: never.
  bool (*client_gone_callback_)(mp4_process_context_t* context);

  /// Hands every non-empty line of `text` (split at line feeds) with `level`
  /// to log_error_callback_. Does not test log_level_.
  void log_lines(int level, std::string_view text) const;

  /// The same as log_lines; a null text logs nothing.
  void log(int level, char const* text) const;
  void log(int level, std::string_view text) const;

  /// log() at level 0.
  void log_error(char const* text) const;
  void log_error(std::string_view text) const;
  /// log() at level 1.
  void log_warning(char const* text) const;
  void log_warning(std::string_view text) const;
  /// log() at level 3.
  void log_info(char const* text) const;
  void log_info(std::string_view text) const;
  /// log() at level 4.
  void log_debug(char const* text) const;
  void log_debug(std::string_view text) const;
  /// log() at level 5.
  void log_trace(char const* text) const;
  void log_trace(std::string_view text) const;

  // The three members below need the options, the global context or the
  // key records: the request entry defines them.

  /// The generator text of generated documents: the global context's product
  /// text (empty without one), then the version tag unless the options
  /// suppress it.
  std::string created_with_text() const;

  /// Replaces the decryption key list by a copy of `keys`, but only while
  /// the default lookup (lookup_decrypt_key) is installed.
  void set_decrypt_keys(trov::cpix::content_keys_t const& keys);

  /// Replaces the encryption key list by a copy of `keys`, but only while
  /// the default lookup (lookup_encrypt_key) is installed.
  void set_encrypt_keys(trov::cpix::content_keys_t const& keys);
};

namespace trov {

/// 64 MiB: the default of mp4_process_context_t::ingest_ts_body_limit_.
constexpr uint64_t default_ingest_ts_body_limit = uint64_t(64) << 20;

/// The default of mp4_process_context_t::sitemap_stylesheet_: a stylesheet
/// at the root of the site that serves the sitemaps.
constexpr char const* default_sitemap_stylesheet = "/sitemap.xsl";

/// Whether a line of `level` is logged by `context` (none without one): the
/// one test that code runs before it builds a debug or trace text.
inline bool log_enabled(mp4_process_context_t const* context, int level)
{
  return context != nullptr && context->log_level_ >= level;
}

} // namespace trov

/// The default decrypt-key lookup: the decoder of `mode` for the key of the
/// first entry with key id `kid` that carries a key; null without a list or
/// such an entry.
std::unique_ptr<trov_aes_decoder> lookup_decrypt_key(
  trov::cpix::content_keys_t const* keys, uint32_t mode,
  trov::uint128_t const& kid);

/// The default encrypt-key lookup; as lookup_decrypt_key.
std::unique_ptr<trov_aes_encoder> lookup_encrypt_key(
  trov::cpix::content_keys_t const* keys, uint32_t mode,
  trov::uint128_t const& kid);

#endif
