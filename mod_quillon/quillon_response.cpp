#include "quillon_log.h"
#include "quillon_response.h"

#include "core/mp4_exception.h"
#include "io/bucket_gather.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include <apr_buckets.h>
#include <apr_strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <list>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace trov {
namespace httpd {

namespace {

// The "KVX" bucket: a shared, counted holder of one core bucket.
struct kvx_holder_t
{
  apr_bucket_refcount refcount;
  bucket_t* core;
};

apr_status_t kvx_bucket_read(apr_bucket* b, char const** str, apr_size_t* len,
                             apr_read_type_e block);
void kvx_bucket_destroy(void* data);

apr_bucket_type_t const kvx_bucket_type = {
  "KVX",
  5,
  apr_bucket_type_t::APR_BUCKET_DATA,
  kvx_bucket_destroy,
  kvx_bucket_read,
  apr_bucket_setaside_noop,
  apr_bucket_shared_split,
  apr_bucket_shared_copy,
};

void kvx_bucket_destroy(void* data)
{
  auto* holder = static_cast<kvx_holder_t*>(data);
  if(apr_bucket_shared_destroy(holder))
  {
    delete holder->core;
    apr_bucket_free(holder);
  }
}

// Wraps a core bucket that is not in any chain; null when memory runs out.
apr_bucket* kvx_bucket_create(bucket_t* core, apr_bucket_alloc_t* list)
{
  auto* holder = static_cast<kvx_holder_t*>(
    apr_bucket_alloc(sizeof(kvx_holder_t), list));
  if(holder == nullptr)
    return nullptr;
  holder->core = core;
  apr_bucket* b = static_cast<apr_bucket*>(apr_bucket_alloc(sizeof(apr_bucket), list));
  if(b == nullptr)
  {
    apr_bucket_free(holder);
    return nullptr;
  }
  APR_BUCKET_INIT(b);
  b->free = apr_bucket_free;
  b->list = list;
  apr_size_t const length =
    core->size() == UINT64_MAX ? static_cast<apr_size_t>(-1)
                               : static_cast<apr_size_t>(core->size());
  b = apr_bucket_shared_make(b, holder, 0, length);
  b->type = &kvx_bucket_type;
  return b;
}

apr_status_t kvx_bucket_read(apr_bucket* b, char const** str, apr_size_t* len,
                             apr_read_type_e)
{
  auto* holder = static_cast<kvx_holder_t*>(b->data);
  bucket_t* core = holder->core;
  bool const unknown = core->size() == UINT64_MAX;
  uint8_t const* data = nullptr;
  uint64_t size = 0;
  bool failed = false;
  try
  {
    core->read(&data, &size);
  }
  catch(std::exception const&)
  {
    failed = true;
  }
  *str = nullptr;
  *len = 0;
  if(!failed)
  {
    if(unknown)
      b->length = static_cast<apr_size_t>(size);
    if(size < b->start + b->length)
      return APR_EGENERAL;
    *str = reinterpret_cast<char const*>(data) + b->start;
    *len = b->length;
  }

  // A stream that produced a block leaves the rest of the stream behind the
  // wrapped link: each further link becomes a bucket of its own, in order,
  // and a flush lets the client see the block now.
  apr_bucket* after = b;
  bool inserted = false;
  while(core->next() != core)
  {
    bucket_t* next = core->next();
    next->remove();
    apr_bucket* wrapped = kvx_bucket_create(next, b->list);
    if(wrapped == nullptr)
    {
      delete next;
      return APR_ENOMEM;
    }
    APR_BUCKET_INSERT_AFTER(after, wrapped);
    after = wrapped;
    inserted = true;
  }
  if(inserted)
    APR_BUCKET_INSERT_AFTER(after, apr_bucket_flush_create(b->list));
  return failed ? APR_EGENERAL : APR_SUCCESS;
}

// The "KVR" bucket: one piece of a gathering link (pieces of one fetched
// range), sharing the holder of that link with the other pieces. Its start
// and length lie in the fetched range, so that sharing, splitting and
// copying it are apr's own.
apr_status_t kvr_bucket_read(apr_bucket* b, char const** str, apr_size_t* len,
                             apr_read_type_e block);

apr_bucket_type_t const kvr_bucket_type = {
  "KVR",
  5,
  apr_bucket_type_t::APR_BUCKET_DATA,
  kvx_bucket_destroy,
  kvr_bucket_read,
  apr_bucket_setaside_noop,
  apr_bucket_shared_split,
  apr_bucket_shared_copy,
};

apr_status_t kvr_bucket_read(apr_bucket* b, char const** str, apr_size_t* len,
                             apr_read_type_e)
{
  auto* holder = static_cast<kvx_holder_t*>(b->data);
  auto* gather = static_cast<bucket_gather_t*>(holder->core->bucket_base());
  uint8_t const* data = nullptr;
  uint64_t size = 0;
  *str = nullptr;
  *len = 0;
  try
  {
    gather->read_source(&data, &size);
  }
  catch(std::exception const&)
  {
    return APR_EGENERAL;
  }
  if(size < b->start + b->length)
    return APR_EGENERAL;
  *str = reinterpret_cast<char const*>(data) + b->start;
  *len = b->length;
  return APR_SUCCESS;
}

// A gathering link whose pieces are still apart, taken whole: its pieces
// can go out each from where it lies in the one fetch.
bucket_gather_t* whole_gather(bucket_t const& link)
{
  if(link.kind() != bucket_kind_gthr)
    return nullptr;
  auto* gather = static_cast<bucket_gather_t*>(link.bucket_base());
  return link.offset() == 0 && link.size() == gather->joined_size() && gather->is_apart()
           ? gather
           : nullptr;
}

// Appends the pieces of the unlinked gathering `link` to `bb`, a "KVR"
// bucket each, which take the link over. False when memory runs out (the
// link is then freed, or goes with the buckets already in `bb`).
bool append_gather_pieces(apr_bucket_brigade* bb, bucket_t* link, bucket_gather_t const& gather)
{
  apr_bucket_alloc_t* const list = bb->bucket_alloc;
  auto* holder = static_cast<kvx_holder_t*>(apr_bucket_alloc(sizeof(kvx_holder_t), list));
  if(holder == nullptr)
  {
    delete link;
    return false;
  }
  holder->core = link;
  apr_bucket* first = nullptr;
  for(std::size_t i = 0; i != gather.count(); ++i)
  {
    gather_piece_t const& piece = gather.piece(i);
    if(piece.size_ == 0)
      continue;
    apr_bucket* b = static_cast<apr_bucket*>(apr_bucket_alloc(sizeof(apr_bucket), list));
    if(b == nullptr && first != nullptr)
      return false; // the buckets in `bb` free the link
    if(b == nullptr)
      break;
    if(first == nullptr)
    {
      APR_BUCKET_INIT(b);
      b->free = apr_bucket_free;
      b->list = list;
      b = apr_bucket_shared_make(b, holder, static_cast<apr_off_t>(piece.offset_),
                                 static_cast<apr_size_t>(piece.size_));
      b->type = &kvr_bucket_type;
      first = b;
    }
    else
    {
      *b = *first;
      ++holder->refcount.refcount;
      b->start = static_cast<apr_off_t>(piece.offset_);
      b->length = static_cast<apr_size_t>(piece.size_);
    }
    APR_BRIGADE_INSERT_TAIL(bb, b);
  }
  if(first == nullptr)
  {
    bool const empty = gather.joined_size() == 0;
    delete link;
    apr_bucket_free(holder);
    return empty;
  }
  return true;
}

// The most one file bucket holds, as apr_brigade_insert_file cuts them.
constexpr apr_size_t max_file_bucket = apr_size_t{ 1 } << 30;

// The least a run of bytes from one stored file must hold to be sent from
// the file: each file bucket costs the core output filter system calls of
// its own (a sendfile, or without it a seek and a read for every
// ReadBufferSize bytes), while small pieces between headers (TS packets,
// samples of another track) are cheaper read through the links with the
// reads around them. The samples of an interleaved file are such pieces:
// a 4-second fragment of 2.5 Mbit/s video sent as a sendfile per sample
// costs more than reading its samples through in one fetch and writing
// them out together, with or without sendfile.
constexpr uint64_t min_file_run = 65536;

// Links whose bytes lie in stored files go out as file buckets over the
// files themselves, as httpd sends a static file: the core output filter
// sends them with sendfile where the location enables it. Links that
// follow each other in one file make one run; a long run becomes file
// buckets, a short one stays links read through.
// Each file is opened at most once per answer, when a run of it is long
// enough to be sent from it, and only when it is still the very
// version the answer (and its entity tag) was made from; otherwise its links
// are read through as before. Never mapped: a source may shrink while it is
// sent, and that must cut the connection, not raise SIGBUS.
class file_buckets_t
{
public:
  explicit file_buckets_t(request_rec* r)
    : r_(r),
      flags_(APR_FOPEN_READ | APR_FOPEN_BINARY |
             AP_SENDFILE_ENABLED(static_cast<core_dir_config const*>(
                                   ap_get_core_module_config(r->per_dir_config))
                                   ->enable_sendfile)),
      read_size_(ap_get_read_buf_size(r)),
      min_run_(min_file_run)
  {
  }

  file_buckets_t(file_buckets_t const&) = delete;
  file_buckets_t& operator=(file_buckets_t const&) = delete;

  ~file_buckets_t()
  {
    while(run_.next() != &run_)
      delete run_.next();
  }

  // Takes the unlinked `link` into the current run of file bytes (ending
  // the run before it, into `bb`, when it does not continue it); false,
  // taking nothing, when the link must be read through.
  bool add(apr_bucket_brigade* bb, bucket_t* link)
  {
    file_range_t range;
    if(!get_file_range(*link, range))
      return false;
    stored_file_t* const stored = stored_file_of(range);
    apr_off_t const offset = static_cast<apr_off_t>(range.offset_);
    if(run_file_ != stored || run_start_ + static_cast<apr_off_t>(run_size_) != offset)
    {
      if(!end_run(bb))
        return false;
      run_file_ = stored;
      run_start_ = offset;
    }
    run_size_ += range.size_;
    link->link_before(&run_);
    return true;
  }

  // Appends the current run to `bb`: file buckets, or its links as "KVX"
  // buckets when it is short or its file cannot be opened again. False when
  // memory runs out.
  bool end_run(apr_bucket_brigade* bb)
  {
    if(run_size_ >= min_run_ && open_run_file())
    {
      append_file_buckets(bb);
      while(run_.next() != &run_)
        delete run_.next();
    }
    while(run_.next() != &run_)
    {
      bucket_t* const link = run_.next();
      apr_bucket* const b = kvx_bucket_create(link, bb->bucket_alloc);
      if(b == nullptr)
        return false;
      link->remove();
      APR_BRIGADE_INSERT_TAIL(bb, b);
    }
    run_file_ = nullptr;
    run_size_ = 0;
    return true;
  }

private:
  struct stored_file_t
  {
    trov_handler_io_t const* handler;
    // The first range of the file in the answer: what opening it checks.
    file_range_t range;
    bool opened;
    // Null until opened, and when the file cannot be opened as the version
    // the handler read.
    apr_file_t* file;
    // The first bucket over the file: every later one shares its file
    // record, so that setting the file aside (the core output filter moves
    // it to a longer-lived pool) moves it for all of them at once.
    apr_bucket* first;
  };

  // The run as file buckets, each at most max_file_bucket bytes.
  void append_file_buckets(apr_bucket_brigade* bb)
  {
    apr_off_t offset = run_start_;
    uint64_t rest = run_size_;
    while(rest != 0)
    {
      apr_size_t const length =
        static_cast<apr_size_t>(std::min<uint64_t>(rest, max_file_bucket));
      apr_bucket* b;
      if(run_file_->first == nullptr)
      {
        b = apr_bucket_file_create(run_file_->file, offset, length, r_->pool,
                                   bb->bucket_alloc);
        apr_bucket_file_enable_mmap(b, 0);
        apr_bucket_file_set_buf_size(b, read_size_);
        run_file_->first = b;
      }
      else
      {
        apr_bucket_copy(run_file_->first, &b);
        b->start = offset;
        b->length = length;
      }
      APR_BRIGADE_INSERT_TAIL(bb, b);
      offset += static_cast<apr_off_t>(length);
      rest -= length;
    }
  }

  // The record of the range's file.
  stored_file_t* stored_file_of(file_range_t const& range)
  {
    for(stored_file_t& known : files_)
      if(known.handler == range.handler_)
        return &known;
    files_.push_back({ range.handler_, range, false, nullptr, nullptr });
    return &files_.back();
  }

  // True when the current run's file is open: opened on the first run long
  // enough to be sent from it, so that an answer whose runs are all read
  // through (the samples of an interleaved file) opens nothing more.
  bool open_run_file()
  {
    stored_file_t& stored = *run_file_;
    if(!stored.opened)
    {
      stored.opened = true;
      stored.file = open_stored_file(stored.range);
      if(stored.file == nullptr)
        log_r(r_, APLOG_DEBUG,
              "pellion_handler: %s changed or cannot be opened again; its "
              "bytes are read through",
              masked(r_->pool, stored.range.path_));
    }
    return stored.file != nullptr;
  }

  // A file of the request pool over the checked descriptor. A duplicate of
  // it, since APR cleans up only what it opened or duplicated itself.
  apr_file_t* open_stored_file(file_range_t const& range)
  {
    apr_os_file_t fd = open_file_range_source(range);
    if(fd < 0)
      return nullptr;
    apr_file_t* checked = nullptr;
    if(apr_os_file_put(&checked, &fd, flags_, r_->pool) != APR_SUCCESS)
    {
      ::close(fd);
      return nullptr;
    }
    apr_file_t* file = nullptr;
    if(apr_file_dup(&file, checked, r_->pool) != APR_SUCCESS)
      file = nullptr;
    apr_file_close(checked);
    return file;
  }

  request_rec* r_;
  apr_int32_t flags_;
  apr_size_t read_size_;
  uint64_t min_run_;
  // Few files per answer; a list keeps their addresses.
  std::list<stored_file_t> files_;
  // The links of the current run, in order, and where it lies.
  bucket_t run_;
  stored_file_t* run_file_ = nullptr;
  apr_off_t run_start_ = 0;
  uint64_t run_size_ = 0;
};

bool is_name_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' ||
         c == '-' || c == '_' || c == '/' || c == '~' || c == '+';
}

// `text` with every whole mention of `folder` (an absolute path without a
// trailing slash) made relative: "<folder>/a/b" becomes "a/b", the folder
// alone ".". A mention inside a longer name (<folder>2/a, /x<folder>/a) is
// another path and stays.
std::string relative_to(std::string text, std::string const& folder)
{
  std::size_t at = 0;
  while((at = text.find(folder, at)) != std::string::npos)
  {
    std::size_t const end = at + folder.size();
    bool const starts = at == 0 || !is_name_char(text[at - 1]);
    if(starts && end < text.size() && text[end] == '/')
      text.erase(at, folder.size() + 1);
    else if(starts && (end == text.size() || !is_name_char(text[end])))
      text.replace(at, folder.size(), ".");
    else
      ++at;
  }
  return text;
}

void add_folder(std::vector<std::string>& folders, char const* path)
{
  if(path == nullptr || path[0] != '/')
    return;
  std::string folder(path);
  while(folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if(folder.size() <= 1)
    return;
  folders.push_back(folder);
  // The core names files as it opened them, symbolic links resolved.
  if(char* const real = ::realpath(folder.c_str(), nullptr))
  {
    if(folder != real)
      folders.push_back(real);
    std::free(real);
  }
}

// The folders whose absolute names an answer never shows: the request's
// own folder, the document root and the folders KvxAllowedRoot adds.
std::vector<std::string> hidden_folders(request_rec* r)
{
  std::vector<std::string> folders;
  if(r->filename != nullptr)
  {
    char const* const slash = std::strrchr(r->filename, '/');
    if(slash != nullptr)
      add_folder(folders, apr_pstrmemdup(r->pool, r->filename,
                                         static_cast<apr_size_t>(slash - r->filename)));
  }
  add_folder(folders, ap_document_root(r));
  if(dir_config_t const* const config = get_dir_config(r))
  {
    auto const* roots = reinterpret_cast<char const* const*>(config->allowed_roots->elts);
    for(int i = 0; i != config->allowed_roots->nelts; ++i)
      add_folder(folders, roots[i]);
  }
  // The longest first: a file is named from the nearest folder it lies in.
  std::stable_sort(folders.begin(), folders.end(),
                   [](std::string const& a, std::string const& b) {
                     return a.size() > b.size();
                   });
  return folders;
}

// What a client is told of a failure: the server's folders are not its
// business (the error log keeps the whole text).
char const* answer_text(request_rec* r, char const* text)
{
  std::string said = masked(r->pool, text);
  try
  {
    for(std::string const& folder : hidden_folders(r))
      said = relative_to(said, folder);
  }
  catch(std::exception const&)
  {
    return ap_get_status_line(r->status);
  }
  return apr_pstrdup(r->pool, said.c_str());
}

bool is_no_cache(char const* cache_control)
{
  return cache_control != nullptr && std::strcmp(cache_control, "no-cache") == 0;
}

} // namespace

void set_response_headers(request_rec* r, buckets_t* buckets)
{
  if(buckets->info1_[0] != '\0')
    apr_table_set(r->err_headers_out, "X-KVX-Info1", buckets->info1_);
  if(buckets->info2_[0] != '\0')
    apr_table_set(r->err_headers_out, "X-KVX-Info2", buckets->info2_);
  uint64_t const size = buckets_size(buckets);
  if(size != UINT64_MAX)
  {
    ap_set_content_length(r, static_cast<apr_off_t>(size));
    apr_table_set(r->headers_out, "Accept-Ranges", "bytes");
  }
  if(buckets->last_modified_ != 0)
  {
    ap_update_mtime(r, static_cast<apr_time_t>(buckets->last_modified_));
    ap_set_last_modified(r);
  }
  if(buckets->cache_control_ != nullptr)
    apr_table_set(r->headers_out, "Cache-Control", buckets->cache_control_);
  else if(buckets->expires_ != 0)
  {
    apr_time_t const expires = apr_time_sec(static_cast<apr_time_t>(buckets->expires_));
    apr_time_t const now = apr_time_sec(r->request_time);
    apr_time_t const until = expires > now + 1 ? expires : now + 1;
    apr_table_set(r->headers_out, "Cache-Control",
                  apr_psprintf(r->pool, "max-age=%" APR_INT64_T_FMT,
                               static_cast<apr_int64_t>(until - now)));
    char* date = static_cast<char*>(apr_palloc(r->pool, APR_RFC822_DATE_LEN));
    apr_rfc822_date(date, apr_time_from_sec(until));
    apr_table_set(r->headers_out, "Expires", date);
  }
  if(!is_no_cache(buckets->cache_control_))
  {
    if(buckets->etag_[0] != '\0')
      apr_table_set(r->headers_out, "ETag", buckets->etag_);
    else
      ap_set_etag(r);
  }
  if(buckets->sunset_ != 0)
  {
    char* date = static_cast<char*>(apr_palloc(r->pool, APR_RFC822_DATE_LEN));
    apr_rfc822_date(date, apr_time_from_sec(apr_time_sec(
                            static_cast<apr_time_t>(buckets->sunset_))));
    apr_table_set(r->headers_out, "Sunset", date);
  }
  if(buckets->link_[0] != '\0')
    apr_table_set(r->headers_out, "Link", buckets->link_);
  if(buckets->location_ != nullptr)
    apr_table_set(r->headers_out, "Location", buckets->location_);
}

int remap_fragment_status(dir_config_t const& config, int result, int status)
{
  int configured;
  switch(result)
  {
  case TROV_ISS_FRAGMENT_NOT_FOUND: configured = config.iss_fragment_not_found; break;
  case TROV_ISS_FRAGMENT_MISSING: configured = config.iss_fragment_missing; break;
  case TROV_ISS_FRAGMENT_NOT_AVAILABLE: configured = config.iss_fragment_not_available; break;
  case TROV_HLS_FRAGMENT_NOT_FOUND: configured = config.hls_fragment_not_found; break;
  case TROV_HLS_FRAGMENT_MISSING: configured = config.hls_fragment_missing; break;
  case TROV_HLS_FRAGMENT_NOT_AVAILABLE: configured = config.hls_fragment_not_available; break;
  case TROV_HDS_FRAGMENT_NOT_FOUND: configured = config.hds_fragment_not_found; break;
  case TROV_HDS_FRAGMENT_MISSING: configured = config.hds_fragment_missing; break;
  case TROV_HDS_FRAGMENT_NOT_AVAILABLE: configured = config.hds_fragment_not_available; break;
  case TROV_MPD_FRAGMENT_NOT_FOUND: configured = config.mpd_fragment_not_found; break;
  case TROV_MPD_FRAGMENT_MISSING: configured = config.mpd_fragment_missing; break;
  case TROV_MPD_FRAGMENT_NOT_AVAILABLE: configured = config.mpd_fragment_not_available; break;
  default: configured = unset; break;
  }
  return configured == unset ? status : configured;
}

int send_response_body(request_rec* r, buckets_t* buckets)
{
  int const condition = ap_meets_conditions(r);
  if(condition == HTTP_NOT_MODIFIED)
  {
    r->status = HTTP_NOT_MODIFIED;
    return OK;
  }
  if(condition != OK)
    return condition;

  ap_set_content_type(r, apr_pstrdup(r->pool, buckets->content_type_));
  if(r->header_only)
    return OK;

  if(buckets_size(buckets) == UINT64_MAX)
  {
    // An HTTP/1.0 client has no chunked coding and the length is not known.
    if(r->proto_num < 1001)
      return HTTP_VERSION_NOT_SUPPORTED;
    r->chunked = 1;
    for(ap_filter_t* f = r->output_filters; f != nullptr; f = f->next)
    {
      if(strcasecmp(f->frec->name, "CONTENT_LENGTH") == 0)
      {
        ap_remove_output_filter(f);
        break;
      }
    }
  }

  apr_bucket_alloc_t* list = r->connection->bucket_alloc;
  apr_bucket_brigade* bb = apr_brigade_create(r->pool, list);
  file_buckets_t files(r);
  bucket_t* head = buckets->head_;
  while(head->next() != head)
  {
    bucket_t* core = head->next();
    core->remove();
    if(bucket_gather_t const* const gather = whole_gather(*core))
    {
      if(!files.end_run(bb))
        delete core;
      else if(append_gather_pieces(bb, core, *gather))
        continue;
      apr_brigade_destroy(bb);
      return HTTP_INTERNAL_SERVER_ERROR;
    }
    if(files.add(bb, core))
      continue;
    apr_bucket* b = files.end_run(bb) ? kvx_bucket_create(core, list) : nullptr;
    if(b == nullptr)
    {
      delete core;
      apr_brigade_destroy(bb);
      return HTTP_INTERNAL_SERVER_ERROR;
    }
    APR_BRIGADE_INSERT_TAIL(bb, b);
  }
  if(!files.end_run(bb))
  {
    apr_brigade_destroy(bb);
    return HTTP_INTERNAL_SERVER_ERROR;
  }
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(list));

  apr_status_t const passed = ap_pass_brigade(r->output_filters, bb);
  if(passed != APR_SUCCESS && !r->connection->aborted)
  {
    char error[256];
    log_r(r, APLOG_DEBUG, "pellion_handler: ap_pass_brigade returned: %s",
          apr_strerror(passed, error, sizeof error));
    return HTTP_INTERNAL_SERVER_ERROR;
  }
  return OK;
}

int send_error_text(request_rec* r, int status, char const* text)
{
  r->status = status;
  char const* const said = text != nullptr && *text != '\0'
                             ? answer_text(r, text)
                             : ap_get_status_line(status);
  char const* const body = apr_pstrcat(r->pool, said, "\n", nullptr);
  std::size_t const length = std::strlen(body);
  // Not the type mod_mime found for the file name: the body is this text.
  ap_set_content_type(r, "text/plain; charset=utf-8");
  ap_set_content_length(r, static_cast<apr_off_t>(length));
  if(!r->header_only)
    ap_rwrite(body, static_cast<int>(length), r);
  return OK;
}

} // namespace httpd
} // namespace trov
