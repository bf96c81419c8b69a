#include "io/output_buckets.h"

#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "io/byte_search.h"
#include "io/mp4_handler_io.h"
#include "io/source_identity.h"

#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library picks the widest vector unit of the processor it runs on
// (its plain entry points keep to the instruction set of the build).
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

extern "C" {

buckets_t* buckets_new()
{
  try
  {
    std::unique_ptr<bucket_t> head(new bucket_t());
    buckets_t* buckets = new buckets_t();
    buckets->content_type_ = "video/mp4";
    buckets->head_ = head.release();
    return buckets;
  }
  catch(std::exception const&)
  {
    return nullptr;
  }
}

void buckets_free(buckets_t* buckets)
{
  if(buckets == nullptr)
    return;
  buckets_clear(buckets);
  delete buckets->head_;
  std::free(buckets->location_);
  delete buckets;
}

uint64_t buckets_size(buckets_t const* buckets)
{
  uint64_t total = 0;
  bucket_t const* head = buckets->head_;
  for(bucket_t const* bucket = head->next(); bucket != head;
      bucket = bucket->next())
  {
    if(bucket->size() == UINT64_MAX)
      return UINT64_MAX;
    total += bucket->size();
  }
  return total;
}

bool buckets_empty(buckets_t const* buckets)
{
  return buckets->head_->next() == buckets->head_;
}

void buckets_insert_tail(buckets_t* buckets, bucket_t* bucket)
{
  bucket->link_before(buckets->head_);
}

} // extern "C"

void buckets_insert_head(buckets_t* buckets, bucket_t* bucket)
{
  bucket->link_after(buckets->head_);
}

void buckets_clear(buckets_t* buckets)
{
  bucket_t* head = buckets->head_;
  while(head->next() != head)
    delete head->next();
}

void buckets_move(bucket_t* source_head, uint64_t size,
                  bucket_t* destination_head)
{
  if(size == 0)
    return;

  uint64_t count = 0;
  bucket_t* bucket = source_head->next();
  for(;;)
  {
    if(bucket == source_head)
      throw trov::exception(TROV_500, "buckets_move(): offset out of range");
    uint64_t const bucket_size = bucket->establish_size();
    if(size - count < bucket_size)
      bucket->split(size - count);
    count += bucket->size();
    if(count == size)
      break;
    bucket = bucket->next();
  }
  bucket_t::move_list_to_tail(source_head, bucket->next(), destination_head);
}

uint64_t buckets_establish_size(buckets_t* buckets)
{
  uint64_t total = 0;
  bucket_t* head = buckets->head_;
  // Reading a stream link inserts the rest of the stream behind it, so the
  // walk goes on until the stream has ended.
  for(bucket_t* bucket = head->next(); bucket != head; bucket = bucket->next())
  {
    uint64_t const sz = bucket->establish_size();
    TROV_ASSERT(sz != UINT64_MAX);
    total += sz;
  }
  return total;
}

namespace trov {

unique_buckets_ptr buckets_create()
{
  buckets_t* buckets = buckets_new();
  if(buckets == nullptr)
    throw std::bad_alloc();
  return unique_buckets_ptr(buckets);
}

unique_buckets_ptr buckets_split(buckets_t* buckets, uint64_t size)
{
  unique_buckets_ptr result = buckets_create();
  buckets_move(buckets->head_, size, result->head_);
  return result;
}

void buckets_skip(buckets_t* buckets, uint64_t size)
{
  if(size == 0)
    return;

  bucket_t* head = buckets->head_;
  for(;;)
  {
    bucket_t* bucket = head->next();
    if(bucket == head)
      throw exception(TROV_500, "buckets_skip: size out of range");
    uint64_t const s = bucket->establish_size();
    if(size < s)
    {
      // The link keeps selecting the same implementation, just less of it.
      bucket->offset_ += size;
      bucket->size_ = s - size;
      return;
    }
    delete bucket;
    if(size == s)
      return;
    size -= s;
  }
}

unique_buckets_ptr buckets_clone(buckets_t const* buckets)
{
  unique_buckets_ptr result = buckets_create();
  bucket_t const* head = buckets->head_;
  for(bucket_t const* bucket = head->next(); bucket != head;
      bucket = bucket->next())
  {
    buckets_insert_tail(result.get(),
                        bucket->slice_create(bucket->offset(), bucket->size()));
  }
  return result;
}

unique_buckets_ptr buckets_copy(buckets_t* buckets)
{
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  writer.write(buckets, 0, buckets_size(buckets));
  return result;
}

uint8_t const* buckets_flatten(buckets_t* buckets)
{
  uint64_t const total = buckets_establish_size(buckets);

  bucket_t* head = buckets->head_;
  bucket_t* first = head->next();
  if(first == head)
    return nullptr;

  uint8_t const* data;
  uint64_t size;
  if(first->next() == head)
  {
    first->read(&data, &size);
    return data;
  }

  std::unique_ptr<bucket_t> flat(bucket_t::heap_create(nullptr, total));
  uint8_t* target;
  flat->write(&target, nullptr);
  uint8_t* out = target;
  for(bucket_t* bucket = first; bucket != head; bucket = bucket->next())
  {
    bucket->read(&data, &size);
    if(size != 0)
      std::memcpy(out, data, size);
    out += size;
  }
  buckets_clear(buckets);
  buckets_insert_tail(buckets, flat.release());
  return target;
}

uint8_t const* buckets_flatten_range(buckets_t* buckets, uint64_t offset,
                                     uint64_t size)
{
  unique_buckets_ptr before = buckets_split(buckets, offset);
  unique_buckets_ptr range;
  try
  {
    range = buckets_split(buckets, size);
  }
  catch(...)
  {
    // Nothing of the range was moved: put the front back so the chain
    // still holds all its bytes.
    bucket_t::move_list_to_tail(buckets->head_, buckets->head_,
                                before->head_);
    bucket_t::move_list_to_tail(before->head_, before->head_, buckets->head_);
    throw;
  }
  unique_buckets_ptr after = buckets_create();
  bucket_t::move_list_to_tail(buckets->head_, buckets->head_, after->head_);

  // Joining the pieces first lets a range that is already contiguous come
  // out without a copy.
  range = buckets_copy(range.get());
  uint8_t const* result = buckets_flatten(range.get());

  bucket_t::move_list_to_tail(before->head_, before->head_, buckets->head_);
  bucket_t::move_list_to_tail(range->head_, range->head_, buckets->head_);
  bucket_t::move_list_to_tail(after->head_, after->head_, buckets->head_);
  return result;
}

void buckets_flatten_to_buffer(buckets_t* buckets, uint8_t* buffer)
{
  bucket_t* head = buckets->head_;
  for(bucket_t* bucket = head->next(); bucket != head; bucket = bucket->next())
  {
    TROV_ASSERT_WHERE(TROV_500, bucket->size() != UINT64_MAX,
                      "trov::buckets_flatten");
    uint8_t const* data;
    uint64_t size;
    bucket->read(&data, &size);
    if(size != 0)
      std::memcpy(buffer, data, size);
    buffer += size;
  }
}

namespace {

// The tag's digest: 64-bit XXH3 over everything fed to it, in order, as one
// stream, so that the pieces of a link (the version tag blanked in it) and
// the identities of file runs need no copying into one buffer.
class etag_digest_t
{
public:
  etag_digest_t() : state_(XXH3_createState())
  {
    if(!state_ || XXH3_64bits_reset(state_.get()) != XXH_OK)
      throw std::bad_alloc();
  }

  // The digest does not depend on how its input is cut: the many short
  // pieces of a tag over file runs (an identity and two numbers per run)
  // are gathered and handed over together, since every update has a cost
  // of its own that outweighs a few bytes.
  void update(void const* data, std::size_t size)
  {
    if(size > sizeof(pending_) - pending_size_)
    {
      flush();
      if(size >= sizeof(pending_))
      {
        XXH3_64bits_update(state_.get(), data, size);
        return;
      }
    }
    std::memcpy(pending_ + pending_size_, data, size);
    pending_size_ += size;
  }

  uint64_t value()
  {
    flush();
    return XXH3_64bits_digest(state_.get());
  }

private:
  void flush()
  {
    if(pending_size_ == 0)
      return;
    XXH3_64bits_update(state_.get(), pending_, pending_size_);
    pending_size_ = 0;
  }

  char pending_[4096];
  std::size_t pending_size_ = 0;

  // The state is the library's own (its layout belongs to the library
  // version that runs), so the library allocates it.
  struct state_deleter_t
  {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  std::unique_ptr<XXH3_state_t, state_deleter_t> state_;
};

// A run of neighbouring ranges of one stored resource. The tag counts runs,
// not links: the same answer made by another road (a cached index, say)
// may cut the same bytes into other links, and must keep its tag.
struct file_run_t
{
  trov_handler_io_t* handler_ = nullptr;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  bool open_ = false;
};

// What a tag counts of each resource its runs lie in, found once per tag: an
// answer laid out afresh (one track of an interleaved file) has a run per
// sample, thousands over one file, and asking the file for its identity
// and its change time each time cost more than hashing them.
class run_resources_t
{
public:
  // The resource's identity (get_handler_identity; for a resource whose
  // versions cannot be told, its URL and size).
  std::string const& identity(trov_handler_io_t& handler)
  {
    known_t& known = find(handler);
    if(!known.has_identity_)
    {
      known.identity_ = get_handler_identity(handler);
      if(known.identity_.empty())
      {
        known.identity_ = handler.url().to_string();
        if(handler.size_ != trov_handler_io_t::SIZE_UNKNOWN)
          known.identity_ += '\n' + std::to_string(handler.size_);
      }
      known.has_identity_ = true;
    }
    return known.identity_;
  }

  // True when the resource changed less than a second before `now`
  // (microseconds since 1970), or claims to change later: a second change
  // within the file system's time resolution could keep its identity while
  // its bytes differ, so a tag over it is only weak.
  bool is_settling(trov_handler_io_t& handler, uint64_t now)
  {
    known_t& known = find(handler);
    if(!known.has_settling_)
    {
      std::string changed;
      if(handler.stat("last_changed", changed) == TROV_OK)
      {
        uint64_t const when = std::strtoull(changed.c_str(), nullptr, 10);
        known.settling_ = when > now || now - when < 1000000;
      }
      known.has_settling_ = true;
    }
    return known.settling_;
  }

private:
  struct known_t
  {
    trov_handler_io_t* handler_;
    std::string identity_;
    bool has_identity_ = false;
    bool settling_ = false;
    bool has_settling_ = false;
  };

  // Few resources per answer, and runs mostly follow the last one asked.
  known_t& find(trov_handler_io_t& handler)
  {
    if(last_ < known_.size() && known_[last_].handler_ == &handler)
      return known_[last_];
    for(last_ = 0; last_ != known_.size(); ++last_)
      if(known_[last_].handler_ == &handler)
        return known_[last_];
    known_.push_back(known_t{ &handler, std::string() });
    return known_.back();
  }

  std::vector<known_t> known_;
  std::size_t last_ = 0;
};

// Writes the decimal digits of `value` at `at`; returns the end.
char* append_decimal(char* at, uint64_t value)
{
  char digits[decimal_chars_u64];
  char const* const first = to_decimal_chars_u64(value, digits);
  std::size_t const count = static_cast<std::size_t>(digits + decimal_chars_u64 - first);
  std::memcpy(at, first, count);
  return at + count;
}

// Folds the identity of a run into the tag's digest: its resource's
// identity and the range the run covers.
void hash_file_run(etag_digest_t& digest, file_run_t& run, run_resources_t& resources)
{
  if(!run.open_)
    return;
  run.open_ = false;
  if(run.handler_ != nullptr)
  {
    std::string const& identity = resources.identity(*run.handler_);
    digest.update(identity.data(), identity.size());
  }
  // "\n<begin> <size>\n", written by hand: a formatted print per run cost
  // more than the rest of the tag of an answer laid out afresh.
  char range[2 * decimal_chars_u64 + 3];
  char* at = range;
  *at++ = '\n';
  at = append_decimal(at, run.begin_);
  *at++ = ' ';
  at = append_decimal(at, run.end_ - run.begin_);
  *at++ = '\n';
  digest.update(range, static_cast<std::size_t>(at - range));
}

// Adds a file link to the run, or hashes the run and starts another.
void add_file_range(etag_digest_t& digest, file_run_t& run, run_resources_t& resources,
                    bucket_file_t& file, bucket_t const& bucket)
{
  uint64_t const begin = file.offset_ + bucket.offset();
  if(run.open_ && run.handler_ == file.handler_io_ && run.end_ == begin)
  {
    run.end_ += bucket.size();
    return;
  }
  hash_file_run(digest, run, resources);
  run = file_run_t{ file.handler_io_, begin, begin + bucket.size(), true };
}

// Folds in the bytes of a link, its first occurrence of `version_tag`
// counted as "()".
void hash_link_bytes(etag_digest_t& digest, bucket_t& bucket,
                     std::string const& version_tag)
{
  static char const blank[] = "()";
  uint8_t const* data;
  uint64_t size;
  bucket.read(&data, &size);

  uint8_t const* const found =
    version_tag.empty() ? nullptr : find_bytes(data, size, version_tag);
  if(found == nullptr)
  {
    digest.update(data, size);
    return;
  }
  std::size_t const before = static_cast<std::size_t>(found - data);
  digest.update(data, before);
  digest.update(blank, 2);
  digest.update(data + before + version_tag.size(),
                size - before - version_tag.size());
}

// Only text answers (playlists, manifests, documents) carry the version tag;
// searching the megabytes of a media answer for it costs as much as hashing
// them. "video/mp4" is also every chain's type until an answer sets its
// own, so it is searched: its media bytes are mostly file links, which are
// not read for the tag anyway.
bool may_carry_version_tag(buckets_t const* buckets)
{
  char const* const type = buckets->content_type_;
  if(type == nullptr)
    return true;
  std::string_view const t(type);
  if(t == "video/mp4")
    return true;
  return !(t.rfind("video/", 0) == 0 || t.rfind("audio/", 0) == 0 ||
           t.rfind("image/", 0) == 0);
}

uint64_t microseconds_now()
{
  return static_cast<uint64_t>(
    std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch())
      .count());
}

// The weak form with its NUL must fit the record's field.
static_assert(sizeof(buckets_t::etag_) >= sizeof("W/\"kvx-0123456789ABCDEF\""),
              "buckets_t::etag_ holds a weak 64-bit tag");

} // namespace

void buckets_set_etag(buckets_t* buckets, std::string const& version_tag)
{
  buckets_set_etag(buckets, version_tag, microseconds_now());
}

void buckets_set_etag(buckets_t* buckets, std::string const& version_tag,
                      uint64_t now)
{
  etag_digest_t digest;
  file_run_t run;
  run_resources_t resources;
  bool weak = false;
  static std::string const no_tag;
  std::string const& searched =
    may_carry_version_tag(buckets) ? version_tag : no_tag;

  bucket_t* head = buckets->head_;
  for(bucket_t* bucket = head->next(); bucket != head; bucket = bucket->next())
  {
    bucket_base_t* const base = bucket->bucket_base();
    if(base == nullptr)
      continue;
    // A transform's output depends on what it hides (a key, file ranges):
    // only its bytes tell, so it runs now rather than when it is sent.
    // (The kind comes first: most links are heap links, and asking for the
    // kind costs less than a failed cast.)
    uint32_t const kind = base->kind();
    if(kind == bucket_kind_heap || kind == bucket_kind_xfrm)
    {
      hash_file_run(digest, run, resources);
      hash_link_bytes(digest, *bucket, searched);
    }
    // A range of a stored resource counts by its identity, not its bytes
    // (they are not read for the tag): the same answer over a changed file
    // must not keep its tag.
    else if(auto* file = kind == bucket_kind_file || kind == bucket_kind_http
                           ? static_cast<bucket_file_t*>(base)
                           : dynamic_cast<bucket_file_t*>(base))
    {
      add_file_range(digest, run, resources, *file, *bucket);
      weak = weak || (file->handler_io_ != nullptr &&
                      resources.is_settling(*file->handler_io_, now));
    }
  }

  hash_file_run(digest, run, resources);
  std::snprintf(buckets->etag_, sizeof(buckets->etag_),
                "%s\"kvx-%016" PRIX64 "\"", weak ? "W/" : "", digest.value());
}

} // namespace trov
