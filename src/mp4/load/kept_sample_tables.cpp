#include "mp4/load/kept_sample_tables.h"

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "io/answer_sources.h"
#include "io/bucket_writer.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <algorithm>

namespace trov {

namespace {

using run_t = kept_sample_tables_t::run_t;

// Where `path` stands in `paths`, added with its noted version when new;
// false when the request did not note it.
bool find_file(answer_sources_t const& sources, char const* path,
               std::vector<std::string>& paths, std::vector<std::string>& versions,
               std::size_t& file)
{
  file = static_cast<std::size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
  if(file != paths.size())
    return true;
  auto const noted = sources.index_.find(path);
  if(noted == sources.index_.end())
    return false;
  std::string const& version = sources.files_[noted->second].second;
  if(version.empty())
    return false;
  paths.emplace_back(path);
  versions.push_back(version);
  return true;
}

// The links of `chain` as runs of noted files; false when one is anything
// else.
bool read_runs(buckets_t const& chain, answer_sources_t const& sources,
               std::vector<std::string>& paths, std::vector<std::string>& versions,
               std::vector<run_t>& runs)
{
  for(bucket_t const* link = chain.head_->next(); link != chain.head_; link = link->next())
  {
    file_range_t range;
    std::size_t file = 0;
    if(!get_file_range(*link, range) || !find_file(sources, range.path_, paths, versions, file))
      return false;
    runs.push_back({ file, range.offset_, range.size_ });
  }
  return true;
}

// The range [first, end) of one file that every run lies in, when they
// all lie in one file and the range is no wider than one fetch may cover.
bool get_shared_range(std::vector<run_t> const& runs, uint64_t& first, uint64_t& end)
{
  if(runs.empty())
    return false;
  first = UINT64_MAX;
  end = 0;
  for(run_t const& run : runs)
  {
    if(run.file_ != runs.front().file_)
      return false;
    first = std::min(first, run.offset_);
    end = std::max(end, run.offset_ + run.size_);
  }
  return end - first <= bucket_writer::max_join_span;
}

// The runs as links of the opened files, each of which is the version
// (its size included) that the runs were taken from. Neighbouring runs of a
// file share one widened range, as the samples were first loaded, so that
// they are read in one go rather than one read per run. A track's runs
// usually lie in one span of one file, the other tracks' samples between
// them: they then all share one range of that span, each run a slice of it
// (one link made per run, none per gap the other tracks leave).
void open_runs(std::vector<run_t> const& runs, std::vector<trov_handler_io_t*> const& handlers,
               buckets_t& chain)
{
  uint64_t first = 0;
  uint64_t end = 0;
  if(!get_shared_range(runs, first, end))
  {
    bucket_writer writer(&chain, 0);
    for(run_t const& run : runs)
      writer.write_io_range(handlers[run.file_], run.offset_, run.size_);
    return;
  }
  bucket_t* const shared = bucket_t::file_create(handlers[runs.front().file_], first, end - first);
  bucket_t* last = nullptr;
  for(run_t const& run : runs)
  {
    uint64_t const at = run.offset_ - first;
    if(last != nullptr && at == last->offset_ + last->size_)
    {
      last->size_ += run.size_;
      continue;
    }
    bucket_t* const link = last == nullptr ? shared : shared->slice_create(at, run.size_);
    link->offset_ = at;
    link->size_ = run.size_;
    link->link_before(chain.head_);
    last = link;
  }
}

std::unique_ptr<kept_sample_tables_t::table_t> copy_table(sample_table_t const& table)
{
  auto kept = std::make_unique<kept_sample_tables_t::table_t>(table.trak_);
  fragment_samples_t const& samples = table.fragment_samples_;
  kept->base_media_decode_time_ = samples.base_media_decode_time_;
  kept->styp_ = samples.styp_;
  kept->prfts_ = samples.prfts_;
  kept->emsgs_ = samples.emsgs_;
  kept->first_ = samples.first_;
  kept->samples_ = samples.samples_;
  return kept;
}

std::shared_ptr<sample_table_t> make_table(kept_sample_tables_t::table_t const& kept,
                                           std::vector<trov_handler_io_t*> const& handlers)
{
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux_data = buckets_create();
  open_runs(kept.data_, handlers, *data);
  open_runs(kept.aux_data_, handlers, *aux_data);
  fragment_samples_t samples(kept.base_media_decode_time_);
  samples.styp_ = kept.styp_;
  samples.prfts_ = kept.prfts_;
  samples.emsgs_ = kept.emsgs_;
  samples.first_ = kept.first_;
  samples.samples_ = kept.samples_;
  samples.data_ = std::move(data);
  samples.aux_data_ = std::move(aux_data);
  return std::make_shared<sample_table_t>(kept.trak_, std::move(samples));
}

// The track's boxes beside its samples, roughly: its sample descriptions
// and edits are small next to the samples of a segment.
constexpr std::size_t trak_model_bytes = 4096;

} // namespace

std::unique_ptr<kept_sample_tables_t const>
kept_sample_tables_t::create(mp4_process_context_t const& context,
                             std::vector<std::shared_ptr<sample_table_t>> const& tables)
{
  if(context.answer_sources_ == nullptr || tables.empty())
    return nullptr;
  answer_sources_t const& sources = *context.answer_sources_;
  auto kept = std::make_unique<kept_sample_tables_t>();
  for(std::shared_ptr<sample_table_t> const& table : tables)
  {
    if(table == nullptr)
    {
      kept->tables_.emplace_back();
      continue;
    }
    std::unique_ptr<table_t> copy = copy_table(*table);
    fragment_samples_t const& samples = table->fragment_samples_;
    if(!read_runs(*samples.data_, sources, kept->paths_, kept->versions_, copy->data_) ||
       !read_runs(*samples.aux_data_, sources, kept->paths_, kept->versions_, copy->aux_data_))
      return nullptr;
    kept->tables_.push_back(std::move(copy));
  }
  return kept;
}

std::vector<std::shared_ptr<sample_table_t>>
kept_sample_tables_t::open(mp4_process_context_t& context) const
{
  std::vector<trov_handler_io_t*> handlers;
  handlers.reserve(paths_.size());
  for(std::size_t i = 0; i != paths_.size(); ++i)
  {
    trov_handler_io_t& handler =
      context.handler_io_cache_->get_handler_io(create_url_from_string(paths_[i]));
    std::string version;
    if(handler.stat("version", version) != TROV_OK || version != versions_[i])
      return {};
    handlers.push_back(&handler);
  }
  std::vector<std::shared_ptr<sample_table_t>> tables;
  tables.reserve(tables_.size());
  for(std::unique_ptr<table_t const> const& kept : tables_)
  {
    if(kept == nullptr)
    {
      tables.emplace_back();
      continue;
    }
    tables.push_back(make_table(*kept, handlers));
  }
  return tables;
}

std::size_t kept_sample_tables_t::memory_size() const
{
  std::size_t bytes = sizeof(*this);
  for(std::size_t i = 0; i != paths_.size(); ++i)
    bytes += 2 * sizeof(std::string) + paths_[i].capacity() + versions_[i].capacity();
  for(std::unique_ptr<table_t const> const& table : tables_)
  {
    if(table == nullptr)
      continue;
    bytes += sizeof(table_t) + trak_model_bytes +
             table->samples_.capacity() * sizeof(sample_t) +
             (table->data_.capacity() + table->aux_data_.capacity()) * sizeof(run_t) +
             table->emsgs_.capacity() * sizeof(emsg_t) + table->prfts_.capacity() * sizeof(prft_t);
  }
  return bytes;
}

} // namespace trov
