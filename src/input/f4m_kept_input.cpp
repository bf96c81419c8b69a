/*
 * Serves parsed HDS documents from the process's track_index_cache_t. A kept value that is still
 * current is returned at once; otherwise the document is read, and either its validator proves the
 * kept value good and renews it, or the bytes are parsed and the result takes the record's place.
 * Manifests and bootstraps share this path through one template. The manifest's validator then
 * becomes part of the keys of stream records, so a new manifest version never meets entries
 * scanned under an old one.
 */
#include "input/f4m_kept_input.h"

#include "input/f4m_input.h"
#include "input/kept_document_version.h"
#include "mp4/cache/track_index_cache.h"

#include <memory>
#include <utility>

namespace trov {

namespace {

// The kinds of record, leading their keys.
char const f4m_manifest_kind[] = "\x01" "f4m-manifest\n";
// The literals are split after \x01 because a hex escape takes in every hex digit that follows: in
// one piece, the "f4" of the name would become part of the escape.
char const f4m_bootstrap_kind[] = "\x01" "f4m-bootstrap\n";
char const f4m_stream_kind[] = "\x01" "f4m-stream\n";

// What a record holds besides the sizes it counts, roughly.
constexpr std::size_t f4m_record_overhead = 512;

// A flat allowance for the entry plus the memory its codec configuration has allocated, hence
// capacity() and not size(). A missing audio or video entry counts 0.
std::size_t f4m_entry_bytes(std::shared_ptr<sample_entry_t> const& entry)
{
  return entry == nullptr ? 0 : 4096 + entry->codec_config_.capacity();
}

// The caller sets bit rates and sizes on the entries it is given: each
// request gets its own copies.
std::shared_ptr<sample_entry_t> f4m_copy_of(std::shared_ptr<sample_entry_t> const& entry)
{
  return entry == nullptr ? nullptr : std::shared_ptr<sample_entry_t>(entry->clone());
}

flv_sample_entries_t f4m_copy_of(flv_sample_entries_t const& entries)
{
  return {f4m_copy_of(entries.audio_), f4m_copy_of(entries.video_)};
}

// A record is shared by all requests that find it, so its members are const and callers get copies
// of the value. The size is worked out once, when the record is made.
template <typename Value>
struct kept_f4m_document_t : cached_record_t
{
  kept_f4m_document_t(Value value, document_version_t version, std::size_t bytes)
    : value_(std::move(value)), version_(std::move(version)), bytes_(bytes)
  {
  }

  std::size_t memory_size() const override { return f4m_record_overhead + bytes_; }

  Value const value_;
  document_version_t const version_;
  std::size_t const bytes_;
};

// The const covers only the two pointers, not the entries behind them. That is why entries are
// cloned both on their way in and on their way out.
struct kept_f4m_stream_t : cached_record_t
{
  explicit kept_f4m_stream_t(flv_sample_entries_t entries) : entries_(std::move(entries)) {}

  std::size_t memory_size() const override
  {
    return f4m_record_overhead + f4m_entry_bytes(entries_.audio_) + f4m_entry_bytes(entries_.video_);
  }

  flv_sample_entries_t const entries_;
};

std::size_t f4m_manifest_bytes(f4m_input_t const& input)
{
  std::size_t bytes = sizeof(input);
  for(f4m::media_t const& media : input.manifest_.media_)
    bytes += sizeof(media) + media.metadata_.capacity() + media.url_.path_.capacity();
  for(f4m::bootstrap_info_t const& info : input.manifest_.bootstrap_infos_)
    bytes += sizeof(info) + info.data_.capacity();
  return bytes;
}

std::size_t f4m_bootstrap_bytes(abst_t const& abst)
{
  std::size_t bytes = sizeof(abst);
  // The front() inside sizeof is not evaluated, so a table without entries is fine here and adds
  // only its own size.
  for(asrt_t const& table : abst.segment_run_tables_)
    bytes += sizeof(table) + table.entries_.capacity() * sizeof(table.entries_.front());
  for(afrt_t const& table : abst.fragment_run_tables_)
    bytes += sizeof(table) + table.entries_.capacity() * sizeof(table.entries_.front());
  return bytes;
}

// The document at `url` read whole, or the value kept for its version.
// `heuristic` tells whether a value made of it may be kept for a while on
// its modification time alone; `bytes` how much a value holds.
template <typename Value>
Value load_kept_f4m_document(mp4_process_context_t& context, url_t const& url,
                             char const* kind, std::function<Value(buckets_t*)> const& parse,
                             std::function<bool(Value const&)> const& heuristic,
                             std::function<std::size_t(Value const&)> const& bytes,
                             document_version_t* read_version)
{
  using record_t = kept_f4m_document_t<Value>;
  track_index_cache_t& cache = track_index_cache_t::instance();
  std::string const key = kind + url.to_string();
  // Null when there is no record or when it is of another type; both count as nothing kept.
  auto const kept = std::dynamic_pointer_cast<record_t const>(cache.find_record(key));
  if(kept != nullptr && is_document_current(context, url, kept->version_))
  {
    *read_version = kept->version_;
    return kept->value_;
  }
  // A remote document comes whole in one answer here, its headers with it.
  unique_buckets_ptr const buckets = read_whole_document(context, url);
  // Only a remote document gets this second chance. A local one that failed the check above is
  // parsed again.
  if(kept != nullptr && kept->version_.remote_)
  {
    // Needs the read above, whose answer brings the headers. The new bytes are not parsed yet, so
    // the kept value answers for `heuristic`.
    document_version_t version =
      read_document_version(context, url, heuristic(kept->value_));
    // An answer without a validator proves nothing about the kept value and goes on to the
    // parsing.
    if(!version.validator_.empty() && version.validator_ == kept->version_.validator_)
    {
      // The same version, fresh again.
      cache.replace_record(key, std::make_shared<record_t const>(kept->value_, version,
                                                                 kept->bytes_));
      *read_version = version;
      return kept->value_;
    }
  }
  // If this throws, the cache is left untouched and the failure reaches the caller.
  Value value = parse(buckets.get());
  document_version_t version = read_document_version(context, url, heuristic(value));
  // Without a validator a later request could not match the value, so null is put in place of
  // whatever the key held before.
  if(version.validator_.empty())
    cache.replace_record(key, nullptr);
  else
    cache.replace_record(key, std::make_shared<record_t const>(value, version, bytes(value)));
  *read_version = std::move(version);
  return value;
}

} // namespace

f4m_input_t load_kept_f4m_manifest(mp4_process_context_t& context, url_t const& url,
                                   std::function<f4m_input_t(buckets_t*)> const& parse)
{
  document_version_t version;
  f4m_input_t input = load_kept_f4m_document<f4m_input_t>(
    context, url, f4m_manifest_kind, parse, [](f4m_input_t const&) { return true; },
    f4m_manifest_bytes, &version);
  // Set on the returned copy each time: the kept value was stored as `parse` made it, and
  // read_f4m_manifest leaves the validator empty.
  input.validator_ = version.validator_;
  return input;
}

abst_t load_kept_f4m_bootstrap(mp4_process_context_t& context, url_t const& url,
                               std::function<abst_t(buckets_t*)> const& parse)
{
  document_version_t version;
  // Only a bootstrap that is not live may be kept on its modification time alone. The version is
  // dropped here, as nothing is keyed by a bootstrap's version.
  return load_kept_f4m_document<abst_t>(
    context, url, f4m_bootstrap_kind, parse, [](abst_t const& abst) { return !abst.live_; },
    f4m_bootstrap_bytes, &version);
}

trov_result scan_kept_f4m_stream(f4m_input_t const& input, std::string const& stream,
                                 flv_sample_entries_t& entries,
                                 std::function<trov_result(flv_sample_entries_t&)> const& scan)
{
  // Without a manifest version no key could tell old entries from new, so every call scans.
  if(input.validator_.empty())
    return scan(entries);
  track_index_cache_t& cache = track_index_cache_t::instance();
  // The validator is in the key, so no currency check is needed: a changed manifest simply looks
  // under another key.
  std::string const key = f4m_stream_kind + input.url_.to_string() + '\n' + input.validator_ +
                          '\n' + stream;
  if(auto const kept = std::dynamic_pointer_cast<kept_f4m_stream_t const>(cache.find_record(key)))
  {
    entries = f4m_copy_of(kept->entries_);
    return TROV_OK;
  }
  trov_result const result = scan(entries);
  // Failures are not kept, so a last fragment that gave TROV_404 is tried again by the next
  // request. The record gets its own clones, because the caller goes on to change `entries`.
  if(result == TROV_OK)
    cache.keep_record(key, std::make_shared<kept_f4m_stream_t const>(f4m_copy_of(entries)));
  return result;
}

} // namespace trov
