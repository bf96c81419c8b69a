/*
 * Turns the server's configuration text into two records, one per directory or location and one
 * per virtual server, and hands them out to the rest of the module. httpd creates a record with
 * its fields unset, calls the setters of the directive table to fill it, then merges an outer
 * record with an inner one so that an inner setting wins and lists are joined. Setters answer null
 * for success or a text that httpd reports as a configuration error. Most fields are reached by
 * byte offset: the table, creation and merging must agree on them. Readers fetch the merged result
 * through the two getters, and section_folder turns a recorded section back into a folder.
 */
#include "quillon_config.h"

#include <http_core.h>

#include <apr_strings.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <strings.h>

namespace trov {
namespace httpd {

namespace {

// Returned for a missing URL as well as for a missing path, inside a section or outside one.
char const proxy_pass_error[] =
  "IsmProxyPass needs a path when not defined in a location";

// A million megabytes is more memory than a server has.
constexpr apr_int64_t max_cache_megabytes = 1000000;

// Integers first, then texts: the merge walks the record by these lists.
constexpr std::size_t int_fields[] = {
  offsetof(dir_config_t, enable_mmap),
  offsetof(dir_config_t, enable_subreq),
  offsetof(dir_config_t, prefer_static),
  offsetof(dir_config_t, iss_pass_through),
  offsetof(dir_config_t, dynamic_time_shift_buffer_depth),
  offsetof(dir_config_t, skip_rewrite),
  offsetof(dir_config_t, handle_ism),
  offsetof(dir_config_t, handle_f4f),
  offsetof(dir_config_t, handle_api),
  offsetof(dir_config_t, allow_writes),
  offsetof(dir_config_t, iss_fragment_not_found),
  offsetof(dir_config_t, iss_fragment_missing),
  offsetof(dir_config_t, iss_fragment_not_available),
  offsetof(dir_config_t, hds_fragment_not_found),
  offsetof(dir_config_t, hds_fragment_missing),
  offsetof(dir_config_t, hds_fragment_not_available),
  offsetof(dir_config_t, hls_fragment_not_found),
  offsetof(dir_config_t, hls_fragment_missing),
  offsetof(dir_config_t, hls_fragment_not_available),
  offsetof(dir_config_t, mpd_fragment_not_found),
  offsetof(dir_config_t, mpd_fragment_missing),
  offsetof(dir_config_t, mpd_fragment_not_available),
  offsetof(dir_config_t, s3_use_headers),
  offsetof(dir_config_t, remote_timeout),
  offsetof(dir_config_t, remote_low_speed_limit),
  offsetof(dir_config_t, remote_low_speed_time),
};

// A text field left out of this list would lose its value in every merge, since the merged record
// starts fresh and only listed fields are copied into it. The same holds for the integers above,
// which would also start as 0 (a set value) instead of unset. The allowed roots and the 64-bit
// body limit fit neither list and are handled by name.
constexpr std::size_t text_fields[] = {
  offsetof(dir_config_t, s3_secret_key),
  offsetof(dir_config_t, s3_access_key),
  offsetof(dir_config_t, s3_region),
  offsetof(dir_config_t, transcode_proxy_pass),
  offsetof(dir_config_t, sitemap_stylesheet),
  offsetof(dir_config_t, utc_timing_url),
  offsetof(dir_config_t, api_location),
  offsetof(dir_config_t, api_directory),
  offsetof(dir_config_t, writes_location),
  offsetof(dir_config_t, writes_directory),
};

// The offset must be that of an int member, as the entries of int_fields are. The result is a
// reference, so one function serves both reading and writing.
int& int_at(dir_config_t* config, std::size_t offset)
{
  return *reinterpret_cast<int*>(reinterpret_cast<char*>(config) + offset);
}

// As int_at, for members of type char const*. What is replaced is the pointer; the text itself is
// neither copied nor released.
char const*& text_at(dir_config_t* config, std::size_t offset)
{
  return *reinterpret_cast<char const**>(reinterpret_cast<char*>(config) +
                                         offset);
}

// Inside a Directory or Location section the section's path is the virtual
// path and one word (the URL) suffices; the mapping is kept with the server
// either way.
char const* set_ism_proxy_pass(cmd_parms* cmd, void*, char const* args)
{
  // The void* argument, the directory record, is ignored: mappings made inside a section also go
  // to the record of the virtual server being configured.
  auto* config = get_server_config(cmd->server);
  if(args == nullptr || *args == '\0')
    return proxy_pass_error;

  // cmd->path is null outside a section. There, "/tv URL" gives path "/tv" and then the URL;
  // inside <Location /tv>, "URL" alone is enough, because the path is already known and the first
  // word is taken as the URL.
  char const* path = cmd->path;
  char const* url = nullptr;
  char const* rest = args;
  if(path == nullptr)
    path = *rest != '\0' ? ap_getword_conf(cmd->pool, &rest) : nullptr;
  // ap_getword_conf moves rest past the word and the blanks after it, so an empty rest here means
  // that no URL was given and url stays null.
  if(*rest != '\0')
    url = ap_getword_conf(cmd->pool, &rest);
  // RAW_ARGS hands over the whole line, so the number of words is not checked by httpd. Words
  // after the URL are consumed and have no effect.
  while(*rest != '\0')
    ap_getword_conf(cmd->pool, &rest);
  // Words can be present and still be empty, such as a quoted "", hence the test of the contents
  // besides the null test. Nothing has been pushed yet, so a refused line leaves no half-filled
  // mapping.
  if(path == nullptr || *path == '\0' || url == nullptr || *url == '\0')
    return proxy_pass_error;

  // The array grows in place and may move when it does, so an entry's address must not be kept
  // across a later push.
  auto* entry = static_cast<proxy_pass_t*>(apr_array_push(config->proxy_passes));
  // Copied into the configuration pool, so the mapping lives as long as the record and does not
  // depend on the storage behind cmd->path.
  entry->path = apr_pstrdup(cmd->pool, path);
  entry->url = apr_pstrdup(cmd->pool, url);
  return nullptr;
}

// Each word is one more directory that a server manifest's local
// references may lead into.
char const* add_allowed_root(cmd_parms* cmd, void* config_void,
                             char const* path)
{
  // An empty argument is refused here too, since its first character is the terminator. httpd
  // calls this once per word (ITERATE), so each word is checked by itself.
  if(path[0] != '/')
    return "KvxAllowedRoot takes absolute paths";
  auto* config = static_cast<dir_config_t*>(config_void);
  *static_cast<char const**>(apr_array_push(config->allowed_roots)) =
    apr_pstrdup(cmd->pool, path);
  return nullptr;
}

// One bound for every process: the caches are the process's, not a
// virtual server's.
char const* set_cache_size(cmd_parms* cmd, void*, char const* value)
{
  // GLOBAL_ONLY refuses the directive in a virtual host or any section, so cmd->server below is
  // the main server.
  if(char const* error = ap_check_cmd_context(cmd, GLOBAL_ONLY))
    return error;
  char* end = nullptr;
  // apr_strtoi64 reports overflow through errno and does not clear it on success; an old error
  // would make a good number look bad.
  errno = 0;
  apr_int64_t const megabytes = apr_strtoi64(value, &end, 10);
  // end == value means no digits at all, and a character left at end means trailing text: "256"
  // passes, "256M" does not. Negative numbers must stay out because -1 is the mark for unset,
  // while 0 is a real setting.
  if(errno != 0 || end == value || *end != '\0' || megabytes < 0 ||
     megabytes > max_cache_megabytes)
    return "KvxCacheSize takes a number of megabytes (0 switches the caches off)";
  // The upper bound checked above makes the narrowing to int lossless.
  get_server_config(cmd->server)->cache_megabytes = static_cast<int>(megabytes);
  return nullptr;
}

// A TS segment is read whole before it is stored: the limit bounds the
// memory one request may take.
char const* set_ingest_ts_body_limit(cmd_parms*, void* config_void,
                                     char const* value)
{
  char* end = nullptr;
  errno = 0;
  apr_int64_t const bytes = apr_strtoi64(value, &end, 10);
  // Zero is refused, unlike in set_cache_size. Excluding negatives also keeps a configured limit
  // apart from the unset mark.
  if(errno != 0 || end == value || *end != '\0' || bytes <= 0)
    return "TrovIngestTsBodyLimit takes a positive number of bytes";
  // Kept in 64 bits, so a limit above 2 GiB is stored whole.
  static_cast<dir_config_t*>(config_void)->ingest_ts_body_limit = bytes;
  return nullptr;
}

// The section a directive stands in: "<Location", "<Directory"... with its
// arguments; a regular-expression section gives nothing.
bool is_plain_section(cmd_parms const* cmd, char const* name)
{
  // Only the directly enclosing section counts. Its directive name is stored by httpd with the
  // opening bracket, which is why callers pass "<Location" and not "Location".
  ap_directive_t const* section =
    cmd->directive != nullptr ? cmd->directive->parent : nullptr;
  // The name comparison leaves out the Match forms, and the test for '~' leaves out <Location ~
  // "...">, whose path is a pattern and cannot be compared with a URI or used as a folder.
  return section != nullptr && cmd->path != nullptr &&
         strcasecmp(section->directive, name) == 0 && cmd->path[0] == '/' &&
         section->args != nullptr && section->args[0] != '~';
}

// KvxHandleApi also records the section that sets it: the REST interface
// must know its location's own folder to never remove it.
void record_section(cmd_parms* cmd, char const*& location, char const*& directory)
{
  // Empty, not null: the merge takes any non-null text as set. With <Directory /srv> outside and
  // <Location /live> inside, the merge yields location "/live" and directory "". A null directory
  // would let "/srv" through, and section_folder would prefer it to the location.
  location = "";
  directory = "";
  if(is_plain_section(cmd, "<Location"))
    location = apr_pstrdup(cmd->pool, cmd->path);
  else if(is_plain_section(cmd, "<Directory"))
    directory = apr_pstrdup(cmd->pool, cmd->path);
}

// A setter of its own instead of the plain flag slot, because three fields change together. The
// section is recorded for "off" as well, so value and section come from the same place after a
// merge.
char const* set_handle_api(cmd_parms* cmd, void* config_void, int on)
{
  auto* config = static_cast<dir_config_t*>(config_void);
  config->handle_api = on;
  record_section(cmd, config->api_location, config->api_directory);
  return nullptr;
}

// KvxAllowWrites also records its section: writes may land in its folder
// only.
char const* set_allow_writes(cmd_parms* cmd, void* config_void, int on)
{
  auto* config = static_cast<dir_config_t*>(config_void);
  config->allow_writes = on;
  record_section(cmd, config->writes_location, config->writes_directory);
  return nullptr;
}

// The directive table stores every setter as the web server's generic
// function type (C++ sees no union there); the server calls each back with
// the signature its kind (FLAG, TAKE1, RAW_ARGS) implies.
template <typename Function>
cmd_func as_cmd_func(Function* function)
{
  return reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(function));
}

// These three macros pass the field's byte offset as cmd_data, and httpd's slot functions write at
// the record's address plus that offset. The field's type must therefore match the slot: int for a
// flag or a number, char const* for a text. A new field also needs its entry in int_fields or
// text_fields.
#define TROV_DIR_FLAG(name, field, help)                                       \
  AP_INIT_FLAG(name, as_cmd_func(ap_set_flag_slot),             \
               reinterpret_cast<void*>(offsetof(dir_config_t, field)),         \
               ACCESS_CONF, help)
#define TROV_DIR_TEXT(name, field, help)                                       \
  AP_INIT_TAKE1(name, as_cmd_func(ap_set_string_slot),          \
                reinterpret_cast<void*>(offsetof(dir_config_t, field)),        \
                ACCESS_CONF, help)
#define TROV_DIR_INT(name, field, help)                                        \
  AP_INIT_TAKE1(name, as_cmd_func(ap_set_int_slot),             \
                reinterpret_cast<void*>(offsetof(dir_config_t, field)),        \
                ACCESS_CONF, help)

// The code must be a string literal so that the pieces join into one. It appears in the help text
// only: the field itself stays unset until the directive is used.
#define TROV_TOO_OLD(code)                                                     \
  "HTTP code (" code ") returned when a fragment is requested before the DVR " \
  "window (too old)"
#define TROV_MISSING(code)                                                     \
  "HTTP code (" code ") returned when a fragment is missing in the DVR window"
#define TROV_TOO_NEW(code)                                                     \
  "HTTP code (" code ") returned when a fragment is requested after the DVR "  \
  "window (too new)"

} // namespace

// A positive count of at most a day's seconds or a gigabyte a second; false
// for anything else.
bool parse_bound(char const* value, int& bound)
{
  // Below the largest 32-bit int (2147483647), so the cast at the end cannot overflow.
  constexpr apr_int64_t largest = 1000000000;
  char* end = nullptr;
  errno = 0;
  apr_int64_t const number = apr_strtoi64(value, &end, 10);
  if(errno != 0 || end == value || *end != '\0' || number <= 0 ||
     number > largest)
    return false;
  // Written only after all checks have passed: "60" stores 60, while "60s", "0" and "1000000001"
  // return false and leave bound as it was.
  bound = static_cast<int>(number);
  return true;
}

// A remote origin that never finishes its answer must not hold a worker.
char const* set_remote_timeout(cmd_parms*, void* config_void, char const* value)
{
  auto* config = static_cast<dir_config_t*>(config_void);
  if(!parse_bound(value, config->remote_timeout))
    return "KvxRemoteTimeout takes a positive number of seconds";
  return nullptr;
}

// Both fields are set by one directive, so a merge takes them from the same section and never
// pairs one section's rate with another's duration.
char const* set_remote_low_speed(cmd_parms*, void* config_void,
                                 char const* bytes, char const* seconds)
{
  auto* config = static_cast<dir_config_t*>(config_void);
  if(!parse_bound(bytes, config->remote_low_speed_limit) ||
     !parse_bound(seconds, config->remote_low_speed_time))
    return "KvxRemoteLowSpeed takes a positive number of bytes per second "
           "and a positive number of seconds";
  return nullptr;
}

// The macro kind must fit the setter's signature, as the cast hides a mismatch from the compiler:
// FLAG passes an int, TAKE1 and ITERATE one text, TAKE2 two, RAW_ARGS the unsplit line. The entry
// with a null name ends the table for httpd and for directive_slot.
command_rec const directives[] = {
  AP_INIT_RAW_ARGS("IsmProxyPass",
                   as_cmd_func(set_ism_proxy_pass), nullptr,
                   RSRC_CONF | ACCESS_CONF,
                   "Pass .ism to proxy (a virtual path and url)"),
  TROV_DIR_TEXT("S3SecretKey", s3_secret_key, "Pass the Amazon S3 Secret Key"),
  TROV_DIR_TEXT("S3AccessKey", s3_access_key, "Pass the Amazon S3 Access Key)"),
  TROV_DIR_TEXT("S3Region", s3_region, "Pass the Amazon S3 Region"),
  TROV_DIR_FLAG("S3UseHeaders", s3_use_headers,
                "Set to 'on' to use headers for Amazon S3 authentication"),
  TROV_DIR_TEXT("TranscodeProxyPass", transcode_proxy_pass,
                "Pass transcoding to proxy"),
  TROV_DIR_TEXT("TrovSitemapStylesheet", sitemap_stylesheet,
                "The href of the stylesheet that sitemaps name "
                "(default /sitemap.xsl)"),
  TROV_DIR_TEXT("KvxUtcTimingUrl", utc_timing_url,
                "The URL of an HTTP time service (ISO 8601 answers) that "
                "dynamic MPDs name for players to set their clocks by, or "
                "'none' (default: the MPD carries the time it was made)"),
  AP_INIT_ITERATE("KvxAllowedRoot", as_cmd_func(add_allowed_root), nullptr,
                  RSRC_CONF | ACCESS_CONF,
                  "Directories besides a server manifest's own that the "
                  "files it names may lie in (absolute paths)"),
  AP_INIT_TAKE1("KvxCacheSize", as_cmd_func(set_cache_size), nullptr, RSRC_CONF,
                "Megabytes that each process's caches of server manifests and "
                "media indexes may hold (default 256, 0 for none)"),
  TROV_DIR_FLAG("KvxPreferStatic", prefer_static,
                "Set to 'on' to prefer static files over dynamically "
                "generated files"),
  TROV_DIR_FLAG("KvxIssPassThrough", iss_pass_through,
                "Set to 'on' to pass through MP4 fragments directly to "
                "Smooth Streaming"),
  TROV_DIR_FLAG("KvxDynamicTimeShiftBufferDepth",
                dynamic_time_shift_buffer_depth,
                "Set to 'on' to dynamically adjust the @timeShiftBufferDepth"),
  TROV_DIR_FLAG("KvxSkipRewrite", skip_rewrite,
                "Set to 'on' to skip the internal rewrite rules"),
  TROV_DIR_FLAG("KvxEnableMMAP", enable_mmap,
                "Set to 'off' to disable use of memory-mapping"),
  TROV_DIR_FLAG("KvxEnableSubreq", enable_subreq,
                "Set to 'on' to enable use of subrequests"),
  TROV_DIR_FLAG("KvxHandleIsm", handle_ism,
                "Set to 'on' to enable mod_quillon functionality"),
  TROV_DIR_FLAG("KvxHandleF4f", handle_f4f,
                "Set to 'on' to enable mod_f4fhttp functionality"),
  AP_INIT_FLAG("KvxHandleApi", as_cmd_func(set_handle_api), nullptr,
               ACCESS_CONF,
               "Set to 'on' to enable live publishing point api "
               "functionality"),
  AP_INIT_FLAG("KvxAllowWrites", as_cmd_func(set_allow_writes), nullptr, ACCESS_CONF,
                "Set to 'on' to let requests push into publishing points, "
                "purge them and change them through the REST interface "
                "here (default off: answered 403); who may is said with "
                "Require"),
  AP_INIT_TAKE1("TrovIngestTsBodyLimit",
                as_cmd_func(set_ingest_ts_body_limit), nullptr,
                RSRC_CONF | ACCESS_CONF,
                "Bytes an MPEG-TS segment pushed into a publishing point may "
                "have (default 67108864, 64 MiB; larger ones are answered 413)"),
  AP_INIT_TAKE1("KvxRemoteTimeout", as_cmd_func(set_remote_timeout), nullptr,
                RSRC_CONF | ACCESS_CONF,
                "Seconds that one read of a remote input may take (default "
                "60; past it the answer is 504)"),
  AP_INIT_TAKE2("KvxRemoteLowSpeed", as_cmd_func(set_remote_low_speed),
                nullptr, RSRC_CONF | ACCESS_CONF,
                "Bytes per second and seconds: a remote input that sends "
                "less for that long is given up (default 1000 10; answered "
                "502)"),
  TROV_DIR_INT("TrovIssFragmentNotFound", iss_fragment_not_found,
               TROV_TOO_OLD("404")),
  TROV_DIR_INT("TrovIssFragmentMissing", iss_fragment_missing,
               TROV_MISSING("404")),
  TROV_DIR_INT("TrovIssFragmentNotAvailable", iss_fragment_not_available,
               TROV_TOO_NEW("412")),
  TROV_DIR_INT("TrovHdsFragmentNotFound", hds_fragment_not_found,
               TROV_TOO_OLD("404")),
  TROV_DIR_INT("TrovHdsFragmentMissing", hds_fragment_missing,
               TROV_MISSING("503")),
  TROV_DIR_INT("TrovHdsFragmentNotAvailable", hds_fragment_not_available,
               TROV_TOO_NEW("503")),
  TROV_DIR_INT("TrovHlsFragmentNotFound", hls_fragment_not_found,
               TROV_TOO_OLD("404")),
  TROV_DIR_INT("TrovHlsFragmentMissing", hls_fragment_missing,
               TROV_MISSING("404")),
  TROV_DIR_INT("TrovHlsFragmentNotAvailable", hls_fragment_not_available,
               TROV_TOO_NEW("404")),
  TROV_DIR_INT("TrovMpdFragmentNotFound", mpd_fragment_not_found,
               TROV_TOO_OLD("410")),
  TROV_DIR_INT("TrovMpdFragmentMissing", mpd_fragment_missing,
               TROV_MISSING("404")),
  TROV_DIR_INT("TrovMpdFragmentNotAvailable", mpd_fragment_not_available,
               TROV_TOO_NEW("404")),
  { nullptr, { nullptr }, nullptr, 0, RAW_ARGS, nullptr }
};

// The caller must read the result by the directive's kind, int for a flag or number and char
// const* for a text: "S3Region" gives the address of config.s3_region. The pointer is valid as
// long as config is. The name must be spelled in the table's exact case.
void const* directive_slot(dir_config_t const& config, char const* name)
{
  // The setter tells whether cmd_data is an offset. cmd_data alone cannot, because the first
  // field, enable_mmap, has offset 0, which looks the same as the null of directives with their
  // own setter.
  cmd_func const slot_setters[] = { as_cmd_func(ap_set_flag_slot),
                                    as_cmd_func(ap_set_string_slot),
                                    as_cmd_func(ap_set_int_slot) };
  for(command_rec const* directive = directives; directive->name != nullptr; ++directive)
  {
    if(std::strcmp(directive->name, name) != 0)
      continue;
    for(cmd_func const setter : slot_setters)
      if(directive->func == setter)
        return reinterpret_cast<char const*>(&config) +
               reinterpret_cast<std::size_t>(directive->cmd_data);
    // The name exists but has its own setter, as KvxHandleApi does, so it has no single slot to
    // point to.
    return nullptr;
  }
  return nullptr;
}

// The section's path is not used. Also called by the merge, to start from a record with nothing
// set.
void* create_dir_config(apr_pool_t* pool, char*)
{
  // The zeroed memory is not enough for the integers: 0 means "off", so the loop below has to
  // write the unset mark.
  auto* config = static_cast<dir_config_t*>(apr_pcalloc(pool, sizeof(dir_config_t)));
  for(std::size_t offset : int_fields)
    int_at(config, offset) = unset;
  for(std::size_t offset : text_fields)
    text_at(config, offset) = nullptr;
  config->allowed_roots = apr_array_make(pool, 2, sizeof(char const*));
  config->ingest_ts_body_limit = unset;
  return config;
}

// httpd may use both inputs for further merges, so neither is changed. The merged record shares
// their texts by pointer, so those must live at least as long as it does.
void* merge_dir_config(apr_pool_t* pool, void* base_void, void* added_void)
{
  auto* base = static_cast<dir_config_t*>(base_void);
  auto* added = static_cast<dir_config_t*>(added_void);
  auto* merged = static_cast<dir_config_t*>(create_dir_config(pool, nullptr));
  // The test is for unset, not for zero, so an inner "off" beats an outer "on": base 1 with added
  // 0 gives 0, and base 1 with added -1 gives 1.
  for(std::size_t offset : int_fields)
    int_at(merged, offset) = int_at(added, offset) != unset
                               ? int_at(added, offset)
                               : int_at(base, offset);
  // An empty text counts as set and hides the outer one; record_section relies on this.
  for(std::size_t offset : text_fields)
    text_at(merged, offset) = text_at(added, offset) != nullptr
                                ? text_at(added, offset)
                                : text_at(base, offset);
  // A new array with the outer section's directories first. Duplicates stay, and an inner section
  // can add directories but not take any away.
  merged->allowed_roots =
    apr_array_append(pool, base->allowed_roots, added->allowed_roots);
  merged->ingest_ts_body_limit = added->ingest_ts_body_limit != unset
                                   ? added->ingest_ts_body_limit
                                   : base->ingest_ts_body_limit;
  return merged;
}

// The array's 10 is its initial capacity, not a limit on the number of mappings.
void* create_server_config(apr_pool_t* pool, server_rec*)
{
  auto* config =
    static_cast<server_config_t*>(apr_pcalloc(pool, sizeof(server_config_t)));
  config->proxy_passes = apr_array_make(pool, 10, sizeof(proxy_pass_t));
  config->global_context = nullptr;
  config->cache_megabytes = unset;
  return config;
}

// The global context is not carried over: a merged record starts with null whatever the base
// holds.
void* merge_server_config(apr_pool_t* pool, void* base_void, void* added_void)
{
  auto* base = static_cast<server_config_t*>(base_void);
  auto* added = static_cast<server_config_t*>(added_void);
  auto* merged = static_cast<server_config_t*>(create_server_config(pool, nullptr));
  // The base server's mappings come before those of the virtual server.
  merged->proxy_passes =
    apr_array_append(pool, base->proxy_passes, added->proxy_passes);
  // KvxCacheSize is refused in virtual hosts, so added is unset there and the main server's number
  // is inherited: base 512 with added -1 gives 512, and a base of 0 stays 0.
  merged->cache_megabytes =
    added->cache_megabytes != unset ? added->cache_megabytes : base->cache_megabytes;
  return merged;
}

// httpd replaces per_dir_config as it merges further sections into the request, so a record
// fetched in an early phase may lack settings that a later call would see.
dir_config_t const* get_dir_config(request_rec const* r)
{
  return static_cast<dir_config_t const*>(
    ap_get_module_config(r->per_dir_config, &quillon_module));
}

// Not const, because the setters above write through it while the configuration is read.
server_config_t* get_server_config(server_rec const* s)
{
  return static_cast<server_config_t*>(
    ap_get_module_config(s->module_config, &quillon_module));
}

// filename must not be null, as a string_view is built from it; the other two texts and the
// request's URI may be.
char const* section_folder(request_rec* r, char const* location_path, char const* directory,
                           char const* filename)
{
  // A recorded <Directory> is already a folder and needs no mapping.
  if(directory != nullptr && *directory != '\0')
    return directory;
  std::string_view const location = location_path != nullptr ? location_path : "";
  std::string_view const uri = r->uri != nullptr ? r->uri : "";
  std::string_view const file = filename;
  // A URI shorter than the location compares unequal, so substr is reached only when the whole
  // location is a prefix of the URI.
  if(!location.empty() && uri.compare(0, location.size(), location) == 0)
  {
    std::string_view const rest = uri.substr(location.size());
    // With location "/live", URI "/live/a/b.isml" and file "/srv/tv/a/b.isml", rest is "/a/b.isml"
    // (9 characters); cutting it from the 16 of the file leaves "/srv/tv". The file must be longer
    // than rest, or the folder would be empty. When the file does not end in rest, URL and file
    // paths do not run parallel and no folder can be derived.
    if(file.size() > rest.size() &&
       file.compare(file.size() - rest.size(), rest.size(), rest) == 0)
      return apr_pstrmemdup(r->pool, file.data(), file.size() - rest.size());
  }
  // Reached for an unknown section, a URI outside the location, or a file path that does not end
  // like the URI.
  return ap_document_root(r);
}

} // namespace httpd
} // namespace trov
