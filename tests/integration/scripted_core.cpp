// A stand-in for the packaging core, linked into a test build of the module
// (mod_quillon_scripted.so) so that the integration tests can provoke every
// answer the web-server glue must give. The `file` option is the script:
//
//   result-<code>     the result code <code> (no body), as a fragment writer
//                     or a failing request leaves it
//   body-<n>          n bytes of a known pattern, known length
//   stream-<n>        n bytes from a stream of unknown length
//   headers           a small body with every response field set
//   fetch             downloads filename_ through the download callback (the
//                     `offset` and `size` arguments give the range)
//   throw             throws a non-core exception
//   failed-fetch      fails as a download would, its text naming a signed
//                     URL with user information (which an answer masks)
//   stored            links over stored.bin beside the request's file, read
//                     through the request's file handler: `ranges` lists
//                     them as offset:size, and heap:n for n pattern bytes
//                     between ("0:100,100:50,heap:3,500:10"); with
//                     `replace`, the file of that name beside it is renamed
//                     over stored.bin once the answer is made
//
// Any other `file` fails as TROV_NOT_IMPLEMENTED naming it.
//
// The publishing-point REST interface (KvxHandleApi) is the core's own
// (core_api_entry.cpp, linked into both modules): its answers are provoked
// through the files of the location, not by a script.
//
// A PUT or POST body goes to a scripted ingest stream that appends what it
// is given to ingest.bin beside the request's file and logs to ingest.log
// there "open <body kind> <file> limit=<TS body limit>", "chunk <size>" per chunk (0 for the
// chunk that ends the body) and "free". With `fail_at=<n>` it refuses the
// chunk that brings the bytes taken to n or more (`fail_at=end`: the
// empty chunk) with the result code `code` (default TROV_415) and a text
// that names a signed URL with user information. A `file` beginning
// "null-<code>" makes no stream, with that result code stored.

#include "quillon_core.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "io/post_handler.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <cstdio>

namespace {

std::string pattern(std::size_t size)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

class pattern_stream_t : public bucket_stream_reader_t
{
public:
  explicit pattern_stream_t(std::size_t size) : bytes_(pattern(size)) {}

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    std::size_t n = bytes_.size() - done_;
    if(n > size)
      n = size;
    if(n > 1000)
      n = 1000;
    std::memcpy(buffer, bytes_.data() + done_, n);
    done_ += n;
    return static_cast<uint32_t>(n);
  }

private:
  std::string bytes_;
  std::size_t done_ = 0;
};

std::string arg(mp4_options_t const& options, char const* name)
{
  for(auto const& pair : options.args)
    if(pair.first == name)
      return pair.second;
  return "";
}

void add_heap(buckets_t* buckets, std::string const& bytes)
{
  buckets_insert_tail(buckets, bucket_t::heap_create(bytes.data(), bytes.size()));
}

// The `stored` script: links over a stored file as `ranges` lists them.
int stored_links(mp4_process_context_t* context, mp4_options_t const& options)
{
  std::string const filename = context->filename_;
  std::string const dir = filename.substr(0, filename.rfind('/') + 1);
  trov::url_t const url = trov::create_url_from_path(dir + "stored.bin");
  buckets_t* buckets = context->buckets_;
  std::istringstream ranges(arg(options, "ranges"));
  std::string range;
  while(std::getline(ranges, range, ','))
  {
    std::size_t const colon = range.find(':');
    uint64_t const size = std::strtoull(range.c_str() + colon + 1, nullptr, 10);
    if(range.rfind("heap", 0) == 0)
    {
      add_heap(buckets, pattern(size));
      continue;
    }
    uint64_t const offset = std::strtoull(range.c_str(), nullptr, 10);
    trov::unique_buckets_ptr part = trov::buckets_file_create(context, url, offset, size);
    bucket_t::move_list_to_tail(part->head_, part->head_, buckets->head_);
  }
  buckets->content_type_ = "application/octet-stream";
  trov::buckets_set_etag(buckets, "");
  std::string const replacement = arg(options, "replace");
  if(!replacement.empty() &&
     std::rename((dir + replacement).c_str(), (dir + "stored.bin").c_str()) != 0)
    throw trov::exception(TROV_500, "cannot replace stored.bin");
  return 200;
}

int run_script(mp4_process_context_t* context)
{
  mp4_options_t const& options = *context->options_;
  std::string const& file = options.file;
  buckets_t* buckets = context->buckets_;
  if(file.rfind("result-", 0) == 0)
  {
    context->result_ = static_cast<trov_result>(std::atoi(file.c_str() + 7));
    std::strcpy(context->result_text_, "scripted result");
    return static_cast<int>(trov_result_to_http_status(context->result_));
  }
  if(file.rfind("body-", 0) == 0)
  {
    add_heap(buckets, pattern(std::strtoul(file.c_str() + 5, nullptr, 10)));
    buckets->content_type_ = "text/plain";
    trov::buckets_set_etag(buckets, "");
    return 200;
  }
  if(file.rfind("stream-", 0) == 0)
  {
    buckets_insert_tail(buckets, bucket_t::stream_create(std::make_unique<pattern_stream_t>(
                                   std::strtoul(file.c_str() + 7, nullptr, 10))));
    buckets->content_type_ = "text/plain";
    return 200;
  }
  if(file == "headers")
  {
    add_heap(buckets, "x");
    std::strcpy(buckets->info1_, "first info");
    std::strcpy(buckets->info2_, "second info");
    uint64_t const now = static_cast<uint64_t>(std::time(nullptr));
    buckets->expires_ = (now + 30) * 1000000;
    buckets->sunset_ = (now + 3600) * 1000000 + 123456;
    buckets->last_modified_ = uint64_t{ 1700000000 } * 1000000;
    std::strcpy(buckets->link_, "<https://example.test/next>; rel=\"next\"");
    return 200;
  }
  if(file == "fetch")
  {
    if(context->download_callback_ == nullptr)
      throw trov::exception(TROV_500, "no download callback");
    uint64_t offset = std::strtoull(arg(options, "offset").c_str(), nullptr, 10);
    uint32_t size = static_cast<uint32_t>(std::strtoul(arg(options, "size").c_str(), nullptr, 10));
    uint64_t total = 0;
    trov::unique_buckets_ptr body = trov::buckets_create();
    int32_t const status = context->download_callback_(
      context->callback_data_, context->filename_, &offset, &size, &total, body.get());
    std::snprintf(buckets->info1_, sizeof buckets->info1_,
                  "status=%d offset=%llu size=%u total=%llu", static_cast<int>(status),
                  static_cast<unsigned long long>(offset), size,
                  static_cast<unsigned long long>(total));
    if(status != 200 && status != 206)
      throw trov::exception(TROV_502, "download failed");
    bucket_t::move_list_to_tail(body->head_, body->head_, buckets->head_);
    buckets->content_type_ = "application/octet-stream";
    return 200;
  }
  if(file == "stored")
    return stored_links(context, options);
  if(file == "failed-fetch")
    throw trov::exception(TROV_502, "cannot fetch https://user:pass%40word@store.example/"
                                    "a.mp4?X-Amz-Signature=f00dcafe&X-Amz-Credential=AKIDX");
  if(file == "throw")
    throw std::logic_error("scripted failure");
  throw trov::exception(TROV_NOT_IMPLEMENTED, ("scripted core has no " + file).c_str());
}

char const* body_kind_name(trov::httpd::ingest_body_t body)
{
  switch(body)
  {
  case trov::httpd::ingest_body_t::hls_playlist:
    return "m3u8";
  case trov::httpd::ingest_body_t::mpegts:
    return "ts";
  case trov::httpd::ingest_body_t::fragmented_mp4:
    break;
  }
  return "fmp4";
}

class scripted_ingest_stream_t : public post_handler_t
{
public:
  scripted_ingest_stream_t(mp4_process_context_t const& context,
                           trov::httpd::ingest_body_t body)
  {
    std::string const filename = context.filename_;
    std::string const dir = filename.substr(0, filename.rfind('/') + 1);
    bin_.open(dir + "ingest.bin", std::ios::binary | std::ios::app);
    log_.open(dir + "ingest.log", std::ios::app);
    mp4_options_t const& options = *context.options_;
    std::string const fail_at = arg(options, "fail_at");
    fail_at_end_ = fail_at == "end";
    fail_at_ = fail_at.empty() || fail_at_end_ ? UINT64_MAX
                                               : std::strtoull(fail_at.c_str(), nullptr, 10);
    std::string const code = arg(options, "code");
    code_ = code.empty() ? TROV_415 : static_cast<trov_result>(std::atoi(code.c_str()));
    log_ << "open " << body_kind_name(body) << ' ' << options.file
         << " limit=" << context.ingest_ts_body_limit_ << std::endl;
  }

  ~scripted_ingest_stream_t() override { log_ << "free" << std::endl; }

  void insert(uint8_t const* first, uint8_t const* last) override
  {
    std::size_t const size = static_cast<std::size_t>(last - first);
    log_ << "chunk " << size << std::endl;
    taken_ += size;
    if(taken_ >= fail_at_ || (size == 0 && fail_at_end_))
      throw trov::exception(code_, "scripted refusal of https://user:pass%40word@store.example/"
                                   "a.ismv?X-Amz-Signature=f00dcafe&X-Amz-Credential=AKIDX");
    bin_.write(reinterpret_cast<char const*>(first), static_cast<std::streamsize>(size));
    bin_.flush();
  }

private:
  std::ofstream bin_;
  std::ofstream log_;
  uint64_t taken_ = 0;
  uint64_t fail_at_ = UINT64_MAX;
  bool fail_at_end_ = false;
  trov_result code_ = TROV_415;
};

post_handler_t* make_ingest_stream(mp4_process_context_t* context,
                                   trov::httpd::ingest_body_t body)
{
  std::string const& file = context->options_->file;
  if(file.rfind("null-", 0) == 0)
  {
    context->result_ = static_cast<trov_result>(std::atoi(file.c_str() + 5));
    std::strcpy(context->result_text_, "scripted stream refused");
    return nullptr;
  }
  return new scripted_ingest_stream_t(*context, body);
}

} // namespace

namespace trov {
namespace httpd {

post_handler_t* create_ingest_stream(mp4_process_context_t* context,
                                     ingest_body_t body) noexcept
{
  try
  {
    return make_ingest_stream(context, body);
  }
  catch(...)
  {
    store_current_exception(context);
    return nullptr;
  }
}

int parse_request_query(mp4_process_context_t* context, char const* query,
                        std::size_t length) noexcept
{
  try
  {
    for(auto& pair : parse_query_args(query, query + length, '&'))
    {
      if(pair.first == "file")
        context->options_->file = pair.second;
      else if(pair.first == "bad")
        return 400;
      else
        context->options_->args.push_back(pair);
    }
    return 0;
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

int run_request(mp4_process_context_t* context) noexcept
{
  try
  {
    return run_script(context);
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

} // namespace httpd
} // namespace trov
