#include "request/answer_cache.h"

#include "core/context_settings.h"
#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "core/mp4_version.h"
#include "io/bucket_gather.h"
#include "io/mp4_handler_io_cache.h"
#include "io/mp4_handler_io_open.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/track_index_cache.h"
#include "progressive/mov_payload_reads.h"
#include "request/output_dispatch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace trov {

namespace {

// Larger answers (a playlist of a very long presentation is some hundred
// kilobytes) are made again rather than crowd out the indexes.
constexpr std::size_t max_kept_answer = std::size_t(4) << 20;

// The longest a live point's answer is kept, however long it says it lasts:
// it is checked against the point's database on every request anyway, and
// a second spares nearly all the work when many players ask at once, while
// anything of the answer that follows the clock without a commit (a window
// that slides on its own) is at most that late.
constexpr uint64_t max_live_keeping_us = 1000000;

struct kept_answer_t : cached_record_t
{
  answer_sources_t sources_;
  std::string body_;
  // The response's header values; expires_ is kept relative to the time
  // the request started, as the writers compute it from the clock.
  buckets_t header_{};
  int64_t expires_after_ = 0;
  // An answer of a live point: served only before this time (the clock of
  // the requests' start times), with its own absolute expiry, since it
  // describes the point as it was, not as the request finds it.
  uint64_t keep_until_ = 0;
  // Where the answer carries the time of its making (clock_size_ bytes at
  // clock_at_), which each sending writes afresh; no size for none.
  std::size_t clock_at_ = 0;
  std::size_t clock_size_ = 0;

  std::size_t memory_size() const override
  {
    std::size_t bytes = sizeof(*this) + body_.capacity();
    for(auto const& file : sources_.files_)
      bytes += file.first.capacity() + file.second.capacity();
    for(auto const& database : sources_.databases_)
      bytes += sizeof(database) + database.first.capacity();
    return bytes;
  }
};

// The head of a kept progressive answer, shared by every answer that sends
// it: each sends a read-only view of it, so that many downloads of one long
// movie at once hold its tables once, not once each.
class kept_head_t : public io_cached_range
{
public:
  explicit kept_head_t(std::string bytes)
    : io_cached_range(0, static_cast<uint32_t>(bytes.size())), bytes_(std::move(bytes))
  {
  }

  uint8_t* data() override { return reinterpret_cast<uint8_t*>(bytes_.data()); }

  std::string bytes_;
};

// A progressive answer: its head, and where its media data lie in the
// stored files, in answer order. An answer that keeps the stored layout is
// one run of one file; one laid out afresh (a track taken alone, several
// files interleaved) is a run for each stretch of neighbouring samples.
struct kept_progressive_t : cached_record_t
{
  struct run_t
  {
    std::size_t file_; // index in paths_
    uint64_t offset_;
    uint64_t size_;
    std::size_t read_; // index in reads_
  };

  // A range of one file fetched at once for the runs that lie in it: a
  // group of short runs (mov_group_payload_reads' groups), or a long run.
  // Its runs follow each other in runs_ from first_run_ on.
  struct read_t
  {
    std::size_t file_;
    uint64_t offset_;
    uint64_t size_;
    std::size_t first_run_;
    std::size_t run_count_;
  };

  answer_sources_t sources_;
  std::shared_ptr<kept_head_t> head_;
  std::vector<std::string> paths_;
  // paths_ as the handlers are asked for them, parsed once.
  std::vector<url_t> urls_;
  std::vector<run_t> runs_;
  std::vector<read_t> reads_;
  // Where each run lies in its read, in the order of runs_: a read of
  // several runs is sent as the pieces of one fetch.
  std::vector<gather_piece_t> pieces_;
  buckets_t header_{};

  std::size_t memory_size() const override
  {
    std::size_t bytes = sizeof(*this) + runs_.capacity() * sizeof(run_t) +
                        reads_.capacity() * sizeof(read_t) +
                        pieces_.capacity() * sizeof(gather_piece_t);
    for(std::string const& path : paths_)
      bytes += sizeof(path) + sizeof(url_t) + 2 * path.capacity();
    if(head_ != nullptr)
      bytes += sizeof(kept_head_t) + head_->bytes_.capacity();
    for(auto const& file : sources_.files_)
      bytes += file.first.capacity() + file.second.capacity();
    return bytes;
  }
};

// The head of a progressive answer holds the movie's tables: a 2-hour
// movie's is some megabytes, still far less than what making it afresh
// takes.
constexpr std::size_t max_kept_progressive_head = std::size_t(32) << 20;

// The digits of `value` onto the key, with no text made for them: every
// request makes its key, of some hundred numbers.
void add_decimal(std::string& key, uint64_t value)
{
  char digits[decimal_chars_u64];
  char const* const first = to_decimal_chars_u64(value, digits);
  key.append(first, static_cast<std::size_t>(digits + decimal_chars_u64 - first));
}

// Each field with its length first, so that no two requests share a key.
void add_field(std::string& key, std::string_view text)
{
  add_decimal(key, text.size());
  key += ':';
  key += text;
}

void add_field(std::string& key, uint64_t value)
{
  char digits[decimal_chars_u64];
  char const* const first = to_decimal_chars_u64(value, digits);
  std::size_t const count = static_cast<std::size_t>(digits + decimal_chars_u64 - first);
  add_field(key, std::string_view(first, count));
}

// Resources opened by another callback are not noted.
bool notes_sources(mp4_process_context_t const& context)
{
  return context.open_handler_callback_ == &create_handler_io ||
         context.open_handler_callback_ == &create_handler_io_no_mmap;
}

bool is_live_point(mp4_process_context_t const& context)
{
  return get_format_by_extension(context.filename_) == FILE_FORMAT_ISML;
}

// A read of stored files (and of a live point's database, which is noted
// by its change mark), with nothing besides them that decides it.
bool may_keep_read(mp4_process_context_t const& context)
{
  if(!notes_sources(context))
    return false;
  return context.options_ != nullptr && context.filename_ != nullptr &&
         context.is_post_ == 0 &&
         context.s3_secret_key_ == nullptr && context.s3_access_key_ == nullptr &&
         context.decrypt_keys_ == nullptr && context.encrypt_keys_ == nullptr;
}

// A playlist or manifest, as the dispatcher's row for the name says.
bool names_manifest(mp4_process_context_t const& context)
{
  return may_keep_answer_to(context.options_->file, is_live_point(context));
}

bool may_keep(mp4_process_context_t const& context)
{
  return may_keep_read(context) && names_manifest(context);
}

// Until when an answer made from `sources` may be served again: 0 for no
// bound but its sources; for a live point's that is not settled, its expiry
// and at most max_live_keeping_us. False when it may not be kept at all.
bool keeping_bound(mp4_process_context_t const& context, answer_sources_t const& sources,
                   uint64_t& keep_until)
{
  keep_until = 0;
  if(!is_live_point(context))
    return true;
  // A live answer made without its database (a road that does not note
  // it) would not see the point change.
  if(sources.databases_.empty())
    return false;
  // An ended point's answer stands until the next commit (a new push of a
  // point that restarts, a purge), which its databases show.
  if(sources.settled_)
    return true;
  keep_until = context.start_time_ + max_live_keeping_us;
  uint64_t const expires = context.buckets_->expires_;
  if(expires != 0)
    keep_until = std::min(keep_until, expires);
  return keep_until > context.start_time_;
}

void add_options(std::string& key, mp4_options_t const& options)
{
  add_field(key, options.file);
  add_field(key, options.format);
  add_field(key, options.tracks);
  add_field(key, options.filter);
  add_field(key, options.begin);
  add_field(key, options.end);
  add_field(key, options.start_index);
  add_field(key, options.min_bitrate);
  add_field(key, options.max_bitrate);
  add_field(key, static_cast<uint64_t>(options.h264 != 0));
  add_field(key, static_cast<uint64_t>(options.version_tag));
  add_field(key, options.args.size());
  for(auto const& arg : options.args)
  {
    add_field(key, arg.first);
    add_field(key, arg.second);
  }
}

// A null text is not the empty one (no UTCTiming is not the answer's own
// time): it has no length.
void add_text(std::string& key, char const* text)
{
  if(text == nullptr)
    key += '-';
  else
    add_field(key, std::string_view(text));
}

void add_settings(std::string& key, mp4_process_context_t const& context)
{
  // The server's global context differs between virtual hosts.
  add_field(key, reinterpret_cast<uintptr_t>(context.global_context));
  // Every setting a directive gives, from the rows that fill the context.
  for(context_setting_t const& setting : context_settings)
  {
    if(setting.number_ != nullptr)
      add_field(key, static_cast<uint64_t>(static_cast<uint32_t>(context.*setting.number_)));
    else
      add_text(key, context.*setting.text_);
  }
  add_field(key, static_cast<uint64_t>(context.symlinks_));
  add_field(key, static_cast<uint64_t>(context.download_callback_ != nullptr));
  add_field(key, static_cast<uint64_t>(context.allowed_root_count_));
  for(int32_t i = 0; i < context.allowed_root_count_; ++i)
    add_field(key, context.allowed_roots_[i] != nullptr ? context.allowed_roots_[i] : "");
}

// Only bytes in memory: file ranges and transforms are sent from their
// sources, and a body that large is not kept.
bool read_body(buckets_t* buckets, std::string& body)
{
  uint64_t const size = buckets_size(buckets);
  if(size > max_kept_answer)
    return false;
  for(bucket_t* link = buckets->head_->next(); link != buckets->head_;
      link = link->next())
  {
    uint32_t const kind = link->kind();
    if(kind != bucket_kind_heap && kind != bucket_kind_iobf)
      return false;
  }
  body.resize(static_cast<std::size_t>(size));
  if(size != 0)
    buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(body.data()));
  return true;
}

bool is_weak(char const* etag) { return std::strncmp(etag, "W/", 2) == 0; }

// The response's header values, but for Location, which no kept answer has.
void copy_header(buckets_t const& from, buckets_t& to)
{
  to.content_type_ = from.content_type_;
  to.cache_control_ = from.cache_control_;
  std::memcpy(to.etag_, from.etag_, sizeof(to.etag_));
  to.last_modified_ = from.last_modified_;
  to.expires_ = from.expires_;
  to.sunset_ = from.sunset_;
  std::memcpy(to.info1_, from.info1_, sizeof(to.info1_));
  std::memcpy(to.info2_, from.info2_, sizeof(to.info2_));
  std::memcpy(to.link_, from.link_, sizeof(to.link_));
}

// The most runs a kept progressive answer holds: one per sample of a long
// track taken alone (a 2-hour video track at 50 frames a second is 360,000)
// is still less than its movie box, and far less than making it afresh.
constexpr std::size_t max_kept_progressive_runs = std::size_t(1) << 20;

// The media data of a progressive answer as runs of stored files: every
// link an unread range of a stored local file, neighbours in one file
// joined. False when a link is anything else.
bool read_progressive_runs(bucket_t const* first, bucket_t const* end,
                           kept_progressive_t& answer)
{
  trov_handler_io_t const* last_handler = nullptr;
  std::size_t file = 0;
  for(bucket_t const* link = first; link != end; link = link->next())
  {
    file_range_t range;
    if(!get_file_range(*link, range))
      return false;
    if(range.handler_ != last_handler)
    {
      file = static_cast<std::size_t>(
        std::find(answer.paths_.begin(), answer.paths_.end(), range.path_) -
        answer.paths_.begin());
      if(file == answer.paths_.size())
        answer.paths_.emplace_back(range.path_);
      last_handler = range.handler_;
    }
    if(!answer.runs_.empty())
    {
      kept_progressive_t::run_t& last = answer.runs_.back();
      if(last.file_ == file && last.offset_ + last.size_ == range.offset_)
      {
        last.size_ += range.size_;
        continue;
      }
    }
    if(answer.runs_.size() == max_kept_progressive_runs)
      return false;
    answer.runs_.push_back({ file, range.offset_, range.size_, 0 });
  }
  return !answer.runs_.empty();
}

// The reads the runs are sent from, as mov_group_payload_reads groups the
// links of the answer made afresh: short runs that follow each other in
// one file joined, a long run read by itself. Found once, when the answer
// is kept, so that sending it again makes one range per read rather than
// one per run to be joined again.
void note_run_reads(kept_progressive_t& answer)
{
  std::vector<kept_progressive_t::run_t>& runs = answer.runs_;
  for(std::size_t i = 0; i != runs.size(); ++i)
  {
    kept_progressive_t::run_t& run = runs[i];
    bool const joins = i != 0 && run.size_ < mov_min_file_run &&
                       runs[i - 1].size_ < mov_min_file_run &&
                       answer.reads_.back().file_ == run.file_ &&
                       mov_read_joins(answer.reads_.back().offset_,
                                      answer.reads_.back().offset_ + answer.reads_.back().size_,
                                      run.offset_, run.size_);
    if(joins)
    {
      answer.reads_.back().size_ = run.offset_ + run.size_ - answer.reads_.back().offset_;
      ++answer.reads_.back().run_count_;
    }
    else
      answer.reads_.push_back({ run.file_, run.offset_, run.size_, i, 1 });
    run.read_ = answer.reads_.size() - 1;
  }
  answer.pieces_.reserve(runs.size());
  for(kept_progressive_t::run_t const& run : runs)
    answer.pieces_.push_back({ run.offset_ - answer.reads_[run.read_].offset_, run.size_ });
}

// The head of a progressive answer (its links in memory) and the stored
// runs that follow it.
bool read_progressive_body(buckets_t* buckets, kept_progressive_t& answer)
{
  bucket_t* const head = buckets->head_;
  bucket_t* media = head->next();
  uint64_t size = 0;
  for(; media != head; media = media->next())
  {
    uint32_t const kind = media->kind();
    if(kind != bucket_kind_heap && kind != bucket_kind_iobf)
      break;
    size += media->size();
  }
  if(size == 0 || size > max_kept_progressive_head || !read_progressive_runs(media, head, answer))
    return false;
  note_run_reads(answer);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  uint64_t at = 0;
  for(bucket_t* link = head->next(); link != media; link = link->next())
  {
    uint8_t const* data = nullptr;
    uint64_t length = 0;
    link->read(&data, &length);
    if(length != 0)
      std::memcpy(&bytes[static_cast<std::size_t>(at)], data, static_cast<std::size_t>(length));
    at += length;
  }
  answer.head_ = std::make_shared<kept_head_t>(std::move(bytes));
  return true;
}

// True when `handler` opened the very version of `path` that the answer
// was made from: what it reads is then what the answer's runs name, even
// when another file was put at the path and back between the looks at it.
bool is_kept_version(trov_handler_io_t& handler, std::string const& path,
                     answer_sources_t const& sources)
{
  std::string version;
  if(handler.stat("version", version) != TROV_OK || version.empty())
    return false;
  for(auto const& file : sources.files_)
  {
    if(file.first == path)
      return file.second == version;
  }
  return false;
}

// True when the version of every file the runs lie in was noted: a file
// opened before the noting began (by a kept answer that could not be sent)
// is not, and an answer kept without it could not tell when it changes.
bool notes_every_run_file(kept_progressive_t const& answer, answer_sources_t const& sources)
{
  for(std::string const& path : answer.paths_)
  {
    auto const noted = [&path](auto const& file) { return file.first == path; };
    if(std::none_of(sources.files_.begin(), sources.files_.end(), noted))
      return false;
  }
  return true;
}

// True when `link`, a new link over read `index`, lies within its file as
// the handler found it, and the handler opened the read's path.
bool holds_read(kept_progressive_t const& answer, std::size_t index, bucket_t const& link)
{
  file_range_t range;
  return get_file_range(link, range) && answer.paths_[answer.reads_[index].file_] == range.path_;
}

// The link that sends read `index` of `answer` from `handler`: the one run
// it holds as a range of the file (which a long run is sent straight
// from), or its several runs as the pieces of one fetch. Null when the
// file no longer holds the read.
bucket_t* create_read_link(std::shared_ptr<kept_progressive_t const> const& answer,
                           std::size_t index, trov_handler_io_t* handler)
{
  kept_progressive_t::read_t const& read = answer->reads_[index];
  std::unique_ptr<bucket_t> link(bucket_t::file_create(handler, read.offset_, read.size_));
  if(!holds_read(*answer, index, *link))
    return nullptr;
  if(read.run_count_ == 1)
  {
    kept_progressive_t::run_t const& run = answer->runs_[read.first_run_];
    link->offset_ = run.offset_ - read.offset_;
    link->size_ = run.size_;
    return link.release();
  }
  std::shared_ptr<gather_piece_t const> pieces(answer, &answer->pieces_[read.first_run_]);
  return create_gather_link(link.release(), std::move(pieces), read.run_count_);
}

// The kept runs as links of the stored files, opened again through the
// context's handlers, into `media`: a link per read. False when a file no
// longer holds them (get_file_range checks the size the handler found) or
// its name now opens another file.
bool open_progressive_runs(mp4_process_context_t& context,
                           std::shared_ptr<kept_progressive_t const> const& answer,
                           bucket_t& media)
{
  std::vector<trov_handler_io_t*> handlers;
  handlers.reserve(answer->paths_.size());
  for(std::size_t i = 0; i != answer->paths_.size(); ++i)
  {
    trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(answer->urls_[i]);
    if(!is_kept_version(handler, answer->paths_[i], answer->sources_))
      return false;
    handlers.push_back(&handler);
  }
  for(std::size_t i = 0; i != answer->reads_.size(); ++i)
  {
    bucket_t* const link = create_read_link(answer, i, handlers[answer->reads_[i].file_]);
    if(link == nullptr)
      return false;
    link->link_before(&media);
  }
  return !answer->reads_.empty();
}

// A segment or fragment of a live point, as finished bytes: what it is
// made of (the .isml, the stream's stored moov, the timeline, the samples
// of its fragments) costs several times what sending it does, and its
// stored fragments never change until they are purged.
struct kept_live_segment_t : cached_record_t
{
  answer_sources_t sources_;
  std::shared_ptr<kept_head_t> body_;
  buckets_t header_{};

  std::size_t memory_size() const override
  {
    std::size_t bytes = sizeof(*this) + sizeof(kept_head_t) + body_->bytes_.capacity();
    for(auto const& file : sources_.files_)
      bytes += file.first.capacity() + file.second.capacity();
    for(auto const& check : sources_.checks_)
      bytes += check->memory_size();
    return bytes;
  }
};

// A live segment of a 1080p stream is some megabytes; larger ones are made
// afresh.
constexpr std::size_t max_kept_live_segment = std::size_t(16) << 20;

bool may_keep_bucket(uint32_t kind)
{
  return kind == bucket_kind_heap || kind == bucket_kind_iobf || kind == bucket_kind_file;
}

// The whole body read into one block: bytes in memory and ranges of stored
// files alike (the files' bytes are those of the fragments its checks
// stand for).
std::shared_ptr<kept_head_t> read_live_segment(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  if(size == 0 || size > max_kept_live_segment)
    return nullptr;
  for(bucket_t* link = buckets->head_->next(); link != buckets->head_; link = link->next())
  {
    if(!may_keep_bucket(link->kind()))
      return nullptr;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(bytes.data()));
  return std::make_shared<kept_head_t>(std::move(bytes));
}

// The files whose versions a kept segment compares: those its checks do not
// stand for (the .isml, a file looked for and not found).
std::vector<std::pair<std::string, std::string>> unchecked_files(answer_sources_t const& sources)
{
  std::vector<std::pair<std::string, std::string>> files;
  for(auto const& file : sources.files_)
  {
    if(std::find(sources.checked_files_.begin(), sources.checked_files_.end(), file.first) ==
       sources.checked_files_.end())
      files.push_back(file);
  }
  return files;
}

// The tag of the kept bytes themselves. The answer made afresh tags the
// samples it sends from the media files by those files' identity, which
// moves with every append (and is weak while they are being written); the
// kept bytes no longer depend on the files, and their tag stays while they
// are sent again.
void set_kept_etag(kept_live_segment_t& segment)
{
  unique_buckets_ptr bytes = buckets_create();
  bytes->content_type_ = segment.header_.content_type_;
  buckets_insert_tail(bytes.get(), bucket_t::heap_create(segment.body_->bytes_.data(),
                                                         segment.body_->bytes_.size()));
  buckets_set_etag(bytes.get(), create_version_tag());
  std::memcpy(segment.header_.etag_, bytes->etag_, sizeof(segment.header_.etag_));
}

bool are_checks_holding(answer_sources_t const& sources)
{
  for(auto const& check : sources.checks_)
  {
    if(!check->holds())
      return false;
  }
  return true;
}

// Where the answer's body carries the time of its making: only a live
// point's answer (kept for at most a second, as everything else of it that
// follows the clock) may carry it, and only once, so that each sending
// writes its own time there. A time noted but not written (an MPD that
// became static once the time was taken) leaves nothing to write afresh.
// False when it may not be kept.
bool find_clock_text(kept_answer_t& answer, answer_sources_t const& sources)
{
  std::string const& text = sources.clock_text_;
  if(text.empty())
    return true;
  if(answer.keep_until_ == 0)
    return false;
  std::size_t const at = answer.body_.find(text);
  if(at == std::string::npos)
    return true;
  if(answer.body_.find(text, at + 1) != std::string::npos)
    return false;
  answer.clock_at_ = at;
  answer.clock_size_ = text.size();
  return true;
}

// The kept body as the response's, with the time of this sending where the
// answer carries the time of its making, and the tag of these bytes.
void send_kept_body(kept_answer_t const& answer, buckets_t& response)
{
  std::string const& body = answer.body_;
  if(answer.clock_size_ == 0)
  {
    buckets_insert_tail(&response, bucket_t::heap_create(body.data(), body.size()));
    std::memcpy(response.etag_, answer.header_.etag_, sizeof(response.etag_));
    return;
  }
  std::string const now = to_iso8601(get_current_time_us());
  std::size_t const rest = answer.clock_at_ + answer.clock_size_;
  std::string bytes;
  bytes.reserve(body.size() - answer.clock_size_ + now.size());
  bytes.append(body, 0, answer.clock_at_).append(now).append(body, rest, std::string::npos);
  buckets_insert_tail(&response, bucket_t::heap_create(bytes.data(), bytes.size()));
  response.content_type_ = answer.header_.content_type_;
  buckets_set_etag(&response, create_version_tag());
}

std::shared_ptr<kept_answer_t const> find_answer(std::string const& key)
{
  return std::dynamic_pointer_cast<kept_answer_t const>(
    track_index_cache_t::instance().find_record(key));
}

// The key of what a request asks, under `kind`: the file, the options
// and the settings that shape the answer.
std::string make_request_key(char const* kind, mp4_process_context_t const& context)
{
  std::string key;
  // Room for the usual key at once rather than growing it field by field.
  key.reserve(1024);
  key += kind;
  add_field(key, context.filename_);
  add_options(key, *context.options_);
  add_settings(key, context);
  return key;
}

// The kept head and runs under `key` in `cache` as the response, when the
// files they were made from are unchanged: the head shared, the runs opened
// again through the context's handlers, short runs read in groups as
// mov_group_payload_reads makes them.
progressive_keeping_t send_kept_runs(mp4_process_context_t& context, track_index_cache_t& cache,
                                     std::string const& key)
{
  std::shared_ptr<kept_progressive_t const> const answer =
    std::dynamic_pointer_cast<kept_progressive_t const>(cache.find_record(key));
  if(answer == nullptr)
    return progressive_keeping_t::missing;
  if(!are_sources_unchanged(answer->sources_))
  {
    cache.replace_record(key, nullptr);
    return progressive_keeping_t::missing;
  }
  if(answer->head_ == nullptr)
    return progressive_keeping_t::afresh;
  // The links' own chain: a head link, which frees what it still holds.
  struct media_t
  {
    bucket_t head_;
    ~media_t()
    {
      while(head_.next() != &head_)
        delete head_.next();
    }
  } media;
  if(!open_progressive_runs(context, answer, media.head_))
    return progressive_keeping_t::missing;
  // Looked at again now that the files are open: a version replaced while
  // it was opened is made afresh, from the version the handler holds.
  if(!are_sources_unchanged(answer->sources_))
  {
    cache.replace_record(key, nullptr);
    return progressive_keeping_t::missing;
  }

  buckets_t& response = *context.buckets_;
  buckets_clear(&response);
  uint32_t const head_size = answer->head_->size_;
  auto view = std::make_shared<io_buf>(answer->head_, 0, head_size);
  buckets_insert_tail(&response, new bucket_t(0, head_size, new bucket_iobf_t(std::move(view))));
  bucket_t::move_list_to_tail(&media.head_, &media.head_, response.head_);
  copy_header(answer->header_, response);
  context.result_ = TROV_OK;
  return progressive_keeping_t::sent;
}

// Whether a finished answer over stored files may be kept as its runs: it
// succeeded, can be made again, names a file, and has no redirect, weak tag
// or expiry of its own.
bool may_keep_runs(mp4_process_context_t const& context, std::string const& key,
                   answer_sources_t const& sources)
{
  buckets_t const* const response = context.buckets_;
  return !key.empty() && context.result_ == TROV_OK && !sources.unrepeatable_ &&
         !sources.files_.empty() && response->location_ == nullptr &&
         !is_weak(response->etag_) && response->expires_ == 0;
}

// Keeps `answer` under `key` in `cache` with the versions of the files it
// was made from and the response's header.
void keep_runs(track_index_cache_t& cache, std::string const& key,
               mp4_process_context_t const& context, answer_sources_t const& sources,
               std::shared_ptr<kept_progressive_t> answer)
{
  answer->sources_.files_ = sources.files_;
  for(std::string const& path : answer->paths_)
    answer->urls_.push_back(create_url_from_string(path));
  copy_header(*context.buckets_, answer->header_);
  cache.replace_record(key, std::move(answer));
}

} // namespace

std::string get_answer_key(mp4_process_context_t const& context)
{
  if(!may_keep(context))
    return std::string();
  return make_request_key("answer\n", context);
}

bool send_kept_answer(mp4_process_context_t& context, std::string const& key)
{
  std::shared_ptr<kept_answer_t const> const answer = find_answer(key);
  if(answer == nullptr)
    return false;
  bool const outlived = answer->keep_until_ != 0 && context.start_time_ >= answer->keep_until_;
  if(outlived || !are_sources_unchanged(answer->sources_))
  {
    track_index_cache_t::instance().replace_record(key, nullptr);
    return false;
  }

  buckets_t& response = *context.buckets_;
  buckets_clear(&response);
  send_kept_body(*answer, response);

  buckets_t const& header = answer->header_;
  response.content_type_ = header.content_type_;
  response.cache_control_ = header.cache_control_;
  response.last_modified_ = header.last_modified_;
  if(header.expires_ == 0 || answer->keep_until_ != 0)
    response.expires_ = header.expires_;
  else
    response.expires_ = static_cast<uint64_t>(static_cast<int64_t>(context.start_time_) +
                                              answer->expires_after_);
  response.sunset_ = header.sunset_;
  std::memcpy(response.info1_, header.info1_, sizeof(response.info1_));
  std::memcpy(response.info2_, header.info2_, sizeof(response.info2_));
  std::memcpy(response.link_, header.link_, sizeof(response.link_));
  context.result_ = TROV_OK;
  return true;
}

std::string get_progressive_answer_key(mp4_process_context_t const& context)
{
  if(!may_keep_read(context) || is_live_point(context))
    return std::string();
  std::string key = "progressive\n";
  add_field(key, context.filename_);
  add_options(key, *context.options_);
  add_settings(key, context);
  return key;
}

progressive_keeping_t send_kept_progressive_answer(mp4_process_context_t& context,
                                                   std::string const& key)
{
  return send_kept_runs(context, track_index_cache_t::instance(), key);
}

void keep_progressive_answer(mp4_process_context_t const& context, std::string const& key,
                             answer_sources_t const& sources)
{
  if(!may_keep_runs(context, key, sources))
    return;
  auto answer = std::make_shared<kept_progressive_t>();
  // A body of other bytes (a remote resource, a transform): only the fact
  // that it is made afresh is kept (no head).
  if(!read_progressive_body(context.buckets_, *answer))
    answer = std::make_shared<kept_progressive_t>();
  else if(!notes_every_run_file(*answer, sources))
    return;
  keep_runs(track_index_cache_t::instance(), key, context, sources, std::move(answer));
}

std::string get_stored_segment_key(mp4_process_context_t const& context)
{
  if(!may_keep_read(context) || is_live_point(context) ||
     may_keep_answer_to(context.options_->file, false))
    return std::string();
  return make_request_key("stored-segment\n", context);
}

bool send_kept_stored_segment(mp4_process_context_t& context, std::string const& key)
{
  return send_kept_runs(context, stored_segment_cache(), key) == progressive_keeping_t::sent;
}

bool may_keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                             answer_sources_t const& sources)
{
  return may_keep_runs(context, key, sources) && !sources.provisional_ &&
         sources.databases_.empty() && sources.checks_.empty();
}

void copy_answer_header(buckets_t const& from, buckets_t& to)
{
  copy_header(from, to);
}

void keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                         answer_sources_t const& sources)
{
  if(!may_keep_stored_segment(context, key, sources))
    return;
  // Any other body (all bytes in memory, a transform, a remote resource)
  // is made afresh every time; nothing is kept of it.
  auto answer = std::make_shared<kept_progressive_t>();
  if(!read_progressive_body(context.buckets_, *answer) || !notes_every_run_file(*answer, sources))
    return;
  keep_runs(stored_segment_cache(), key, context, sources, std::move(answer));
}

void keep_answer(mp4_process_context_t const& context, std::string const& key,
                 answer_sources_t const& sources)
{
  buckets_t* const response = context.buckets_;
  if(key.empty() || context.result_ != TROV_OK || sources.unrepeatable_ ||
     response->location_ != nullptr || is_weak(response->etag_))
    return;

  uint64_t keep_until = 0;
  if(!keeping_bound(context, sources, keep_until))
    return;
  auto answer = std::make_shared<kept_answer_t>();
  if(!read_body(response, answer->body_))
    return;
  answer->keep_until_ = keep_until;
  if(!find_clock_text(*answer, sources))
    return;
  answer->sources_.files_ = sources.files_;
  answer->sources_.databases_ = sources.databases_;
  buckets_t& header = answer->header_;
  header.content_type_ = response->content_type_;
  header.cache_control_ = response->cache_control_;
  std::memcpy(header.etag_, response->etag_, sizeof(header.etag_));
  header.last_modified_ = response->last_modified_;
  header.expires_ = response->expires_;
  header.sunset_ = response->sunset_;
  std::memcpy(header.info1_, response->info1_, sizeof(header.info1_));
  std::memcpy(header.info2_, response->info2_, sizeof(header.info2_));
  std::memcpy(header.link_, response->link_, sizeof(header.link_));
  answer->expires_after_ = static_cast<int64_t>(response->expires_) -
                           static_cast<int64_t>(context.start_time_);
  track_index_cache_t::instance().replace_record(key, std::move(answer));
}

std::string get_live_segment_key(mp4_process_context_t const& context)
{
  if(!may_keep_read(context) || !is_live_point(context) || names_manifest(context))
    return std::string();
  return make_request_key("live-segment\n", context);
}

bool send_kept_live_segment(mp4_process_context_t& context, std::string const& key)
{
  std::shared_ptr<kept_live_segment_t const> const segment =
    std::dynamic_pointer_cast<kept_live_segment_t const>(
      live_segment_cache().find_record(key));
  if(segment == nullptr)
    return false;
  if(!are_sources_unchanged(segment->sources_) || !are_checks_holding(segment->sources_))
  {
    live_segment_cache().replace_record(key, nullptr);
    return false;
  }
  buckets_t& response = *context.buckets_;
  buckets_clear(&response);
  uint32_t const size = segment->body_->size_;
  auto view = std::make_shared<io_buf>(segment->body_, 0, size);
  buckets_insert_tail(&response, new bucket_t(0, size, new bucket_iobf_t(std::move(view))));
  copy_header(segment->header_, response);
  context.result_ = TROV_OK;
  return true;
}

void keep_live_segment(mp4_process_context_t const& context, std::string const& key,
                       answer_sources_t const& sources)
{
  buckets_t* const response = context.buckets_;
  // Only what the checks cover entirely, and headers that do not follow
  // the clock (an expiry belongs to a provisional answer).
  if(key.empty() || context.result_ != TROV_OK || sources.unrepeatable_ ||
     sources.provisional_ || sources.checks_.empty() || response->location_ != nullptr ||
     response->expires_ != 0)
    return;
  auto segment = std::make_shared<kept_live_segment_t>();
  segment->body_ = read_live_segment(response);
  if(segment->body_ == nullptr)
    return;
  segment->sources_.files_ = unchecked_files(sources);
  segment->sources_.checks_ = sources.checks_;
  copy_header(*response, segment->header_);
  set_kept_etag(*segment);
  live_segment_cache().replace_record(key, std::move(segment));
}

namespace {

// Live segments and stored presentations' segments are kept apart, each
// from a quarter of the process's default bound until the configuration
// sets its own.
track_index_cache_t& segment_cache(bool live)
{
  static track_index_cache_t live_cache(track_index_cache_t::default_max_entries,
                                        track_index_cache_t::default_max_bytes / 4);
  static track_index_cache_t stored_cache(track_index_cache_t::default_max_entries,
                                          track_index_cache_t::default_max_bytes / 4);
  return live ? live_cache : stored_cache;
}

} // namespace

track_index_cache_t& live_segment_cache()
{
  return segment_cache(true);
}

track_index_cache_t& stored_segment_cache()
{
  return segment_cache(false);
}

void set_segment_cache_limit(track_index_cache_t& cache, std::size_t max_bytes)
{
  cache.set_limits(max_bytes == 0 ? 0 : track_index_cache_t::default_max_entries, max_bytes);
}

} // namespace trov
