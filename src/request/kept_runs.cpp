#include "request/kept_runs.h"

#include "core/mp4_uri.h"
#include "io/bucket_gather.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "progressive/mov_payload_reads.h"
#include "request/kept_record.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace trov {

namespace {

// A progressive answer or a segment: its head, and where its media data
// lie in the stored files, in answer order. An answer that keeps the
// stored layout is one run of one file; one laid out afresh (a track taken
// alone, several files interleaved) is a run for each stretch of
// neighbouring samples. No head: the answer is made afresh.
struct kept_runs_t : cached_record_t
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
  std::shared_ptr<kept_bytes_t> head_;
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
      bytes += sizeof(kept_bytes_t) + head_->bytes_.capacity();
    return bytes + sources_memory_size(sources_);
  }
};

// The head of a progressive answer holds the movie's tables: a 2-hour
// movie's is some megabytes, still far less than what making it afresh
// takes.
constexpr std::size_t max_kept_progressive_head = std::size_t(32) << 20;

// The most runs a kept progressive answer holds: one per sample of a long
// track taken alone (a 2-hour video track at 50 frames a second is 360,000)
// is still less than its movie box, and far less than making it afresh.
constexpr std::size_t max_kept_progressive_runs = std::size_t(1) << 20;

// The media data of a progressive answer as runs of stored files: every
// link an unread range of a stored local file, neighbours in one file
// joined. False when a link is anything else.
bool read_progressive_runs(bucket_t const* first, bucket_t const* end,
                           kept_runs_t& answer)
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
      kept_runs_t::run_t& last = answer.runs_.back();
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
void note_run_reads(kept_runs_t& answer)
{
  std::vector<kept_runs_t::run_t>& runs = answer.runs_;
  for(std::size_t i = 0; i != runs.size(); ++i)
  {
    kept_runs_t::run_t& run = runs[i];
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
  for(kept_runs_t::run_t const& run : runs)
    answer.pieces_.push_back({ run.offset_ - answer.reads_[run.read_].offset_, run.size_ });
}

// The head of a progressive answer (its links in memory) and the stored
// runs that follow it.
bool read_progressive_body(buckets_t* buckets, kept_runs_t& answer)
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
  answer.head_ = std::make_shared<kept_bytes_t>(std::move(bytes));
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
bool notes_every_run_file(kept_runs_t const& answer, answer_sources_t const& sources)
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
bool holds_read(kept_runs_t const& answer, std::size_t index, bucket_t const& link)
{
  file_range_t range;
  return get_file_range(link, range) && answer.paths_[answer.reads_[index].file_] == range.path_;
}

// The link that sends read `index` of `answer` from `handler`: the one run
// it holds as a range of the file (which a long run is sent straight
// from), or its several runs as the pieces of one fetch. Null when the
// file no longer holds the read.
bucket_t* create_read_link(std::shared_ptr<kept_runs_t const> const& answer,
                           std::size_t index, trov_handler_io_t* handler)
{
  kept_runs_t::read_t const& read = answer->reads_[index];
  std::unique_ptr<bucket_t> link(bucket_t::file_create(handler, read.offset_, read.size_));
  if(!holds_read(*answer, index, *link))
    return nullptr;
  if(read.run_count_ == 1)
  {
    kept_runs_t::run_t const& run = answer->runs_[read.first_run_];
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
                           std::shared_ptr<kept_runs_t const> const& answer,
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

// Keeps `answer` under `key` in `cache` with the versions of the files it
// was made from and the response's header.
void store_runs(track_index_cache_t& cache, std::string const& key,
                mp4_process_context_t const& context, answer_sources_t const& sources,
                std::shared_ptr<kept_runs_t> answer)
{
  answer->sources_.files_ = sources.files_;
  for(std::string const& path : answer->paths_)
    answer->urls_.push_back(create_url_from_string(path));
  copy_answer_header(*context.buckets_, answer->header_);
  cache.replace_record(key, std::move(answer));
}


} // namespace

kept_sending_t send_kept_runs(mp4_process_context_t& context, track_index_cache_t& cache,
                              std::string const& key)
{
  std::shared_ptr<kept_runs_t const> const answer =
    std::dynamic_pointer_cast<kept_runs_t const>(cache.find_record(key));
  if(answer == nullptr)
    return kept_sending_t::missing;
  if(!are_sources_unchanged(answer->sources_))
  {
    cache.replace_record(key, nullptr);
    return kept_sending_t::missing;
  }
  if(answer->head_ == nullptr)
    return kept_sending_t::afresh;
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
    return kept_sending_t::missing;
  // Looked at again now that the files are open: a version replaced while
  // it was opened is made afresh, from the version the handler holds.
  if(!are_sources_unchanged(answer->sources_))
  {
    cache.replace_record(key, nullptr);
    return kept_sending_t::missing;
  }

  buckets_t& response = *context.buckets_;
  buckets_clear(&response);
  insert_kept_bytes(response, answer->head_);
  bucket_t::move_list_to_tail(&media.head_, &media.head_, response.head_);
  copy_answer_header(answer->header_, response);
  context.result_ = TROV_OK;
  return kept_sending_t::sent;
}

bool may_keep_runs(mp4_process_context_t const& context, std::string const& key,
                   answer_sources_t const& sources)
{
  buckets_t const* const response = context.buckets_;
  return !key.empty() && is_repeatable_answer(context, sources) && !sources.files_.empty() &&
         !is_weak_tag(response->etag_) && response->expires_ == 0;
}

runs_keeping_t keep_runs(track_index_cache_t& cache, std::string const& key,
                         mp4_process_context_t const& context, answer_sources_t const& sources)
{
  auto answer = std::make_shared<kept_runs_t>();
  if(!read_progressive_body(context.buckets_, *answer))
    return runs_keeping_t::other_body;
  if(!notes_every_run_file(*answer, sources))
    return runs_keeping_t::unnoted_file;
  store_runs(cache, key, context, sources, std::move(answer));
  return runs_keeping_t::kept;
}

void keep_made_afresh(track_index_cache_t& cache, std::string const& key,
                      mp4_process_context_t const& context, answer_sources_t const& sources)
{
  // No head: only the fact that it is made afresh.
  store_runs(cache, key, context, sources, std::make_shared<kept_runs_t>());
}

} // namespace trov
