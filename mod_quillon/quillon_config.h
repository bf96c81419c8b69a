#ifndef QUILLON_MOD_QUILLON_CONFIG_H
#define QUILLON_MOD_QUILLON_CONFIG_H

// The module's configuration records: one per directory or location (every
// directive but IsmProxyPass) and one per virtual server (the IsmProxyPass
// mappings and the global context), with the directive table that fills them.

#include <httpd.h>
#include <http_config.h>

#include <apr_tables.h>

struct mp4_global_context_t;

extern "C" module AP_MODULE_DECLARE_DATA quillon_module;

namespace trov {
namespace httpd {

/// The value of an integer or flag field that no directive set.
constexpr int unset = -1;

/// Per-directory record: integers and flags are -1 until set, texts null.
struct dir_config_t
{
  int enable_mmap;
  int enable_subreq;
  int prefer_static;
  int iss_pass_through;
  int dynamic_time_shift_buffer_depth;
  int skip_rewrite;
  int handle_ism;
  int handle_f4f;
  int handle_api;
  /// KvxAllowWrites: the write requests (pushes, the REST interface's PUT,
  /// POST and DELETE, the purge command) go on here; off unless set.
  int allow_writes;
  int iss_fragment_not_found;
  int iss_fragment_missing;
  int iss_fragment_not_available;
  int hds_fragment_not_found;
  int hds_fragment_missing;
  int hds_fragment_not_available;
  int hls_fragment_not_found;
  int hls_fragment_missing;
  int hls_fragment_not_available;
  int mpd_fragment_not_found;
  int mpd_fragment_missing;
  int mpd_fragment_not_available;
  char const* s3_secret_key;
  char const* s3_access_key;
  char const* s3_region;
  int s3_use_headers;
  char const* transcode_proxy_pass;
  /// The href of the sitemaps' stylesheet instruction
  /// (TrovSitemapStylesheet); null for the core's default.
  char const* sitemap_stylesheet;
  /// KvxUtcTimingUrl: the URL of dynamic MPDs' time service, "none" for no
  /// UTCTiming; null for the time of the answer in the MPD itself.
  char const* utc_timing_url;
  /// Where KvxHandleApi was set, so that the REST interface knows the
  /// location's own folder (which it never removes): the URL path of a
  /// <Location> section, or the folder of a <Directory> section. The
  /// directive sets both (the other one empty), so a nested section's
  /// setting replaces them together; null or empty when unknown (a Match
  /// section), and the document root stands in.
  char const* api_location;
  char const* api_directory;
  /// Where KvxAllowWrites was set, in the same form: a write lands only in
  /// that section's folder, whatever links lie on the way.
  char const* writes_location;
  char const* writes_directory;
  /// Array of char const*: directories besides a server manifest's own
  /// that its local references may lead into (KvxAllowedRoot; the merge
  /// keeps those of every level).
  apr_array_header_t* allowed_roots;
  /// Bytes an MPEG-TS segment pushed into a publishing point may have
  /// (TrovIngestTsBodyLimit); unset for the core's default of 64 MiB.
  apr_int64_t ingest_ts_body_limit;
  /// Seconds that one read of a remote input may take (KvxRemoteTimeout),
  /// and the bytes per second below which it may stay for some seconds
  /// (KvxRemoteLowSpeed); unset for the core's defaults (60 s; 1000 bytes
  /// per second over 10 s).
  int remote_timeout;
  int remote_low_speed_limit;
  int remote_low_speed_time;
};

/// One IsmProxyPass mapping: a virtual path prefix and the URL it stands for.
struct proxy_pass_t
{
  char const* path;
  char const* url;
};

/// Per-server record.
struct server_config_t
{
  /// Array of proxy_pass_t, in configuration order.
  apr_array_header_t* proxy_passes;
  /// Set on the second configuration pass.
  mp4_global_context_t* global_context;
  /// Megabytes that the process's caches may hold together (KvxCacheSize,
  /// main server only); unset for the core's default.
  int cache_megabytes;
};

void* create_dir_config(apr_pool_t* pool, char* path);
void* merge_dir_config(apr_pool_t* pool, void* base, void* added);
void* create_server_config(apr_pool_t* pool, server_rec* server);
void* merge_server_config(apr_pool_t* pool, void* base, void* added);

/// The directive table.
extern command_rec const directives[];

/// Where `config` stores the value of the directive `name` when the
/// directive sets one field of the record (a flag, a number or a text);
/// null for any other name.
void const* directive_slot(dir_config_t const& config, char const* name);

/// How the glue reads the stored values.
inline int unset_as_zero(int value) { return value == unset ? 0 : value; }
inline bool is_on(int value) { return value > 0; }

dir_config_t const* get_dir_config(request_rec const* r);

/// The folder of the section a directive was set in (recorded as a
/// <Location>'s URL path or a <Directory>'s folder, see api_location): the
/// <Directory>'s folder, or the folder the <Location>'s URL path maps to
/// (`filename`, the request's file path with its path info, without the
/// part of the URI after the location's path), else the document root.
char const* section_folder(request_rec* r, char const* location, char const* directory,
                           char const* filename);
server_config_t* get_server_config(server_rec const* s);

} // namespace httpd
} // namespace trov

#endif
