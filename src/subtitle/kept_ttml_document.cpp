/*
 * Looks up a track's TTML document in the process-wide cache and, on a miss, has the caller's
 * function make it. The key joins the source's identity, the input key and the language; without
 * an identity it is empty, and both lookup and storing are skipped. Callers share one read-only
 * document with the cache.
 */
#include "subtitle/kept_ttml_document.h"

#include "io/source_identity.h"
#include "manifest/ism_input.h"
#include "manifest/presentation_cache.h"
#include "manifest/track_type.h"
#include "mp4/cache/track_index_cache.h"

#include <string>
#include <utility>

namespace trov {

namespace {

char const ttml_document_kind[] = "\x01ttml-document\n";

struct kept_ttml_document_t : cached_record_t
{
  explicit kept_ttml_document_t(ttml_t ttml)
    : ttml_(std::make_shared<ttml_t const>(std::move(ttml)))
  {
  }

  std::size_t memory_size() const override
  {
    // The head (styles, regions, metadata) roughly, then the cues.
    std::size_t size = sizeof(*this) + sizeof(ttml_t) + 4096;
    for(ttml_t::cue_t const& cue : ttml_->cues_)
    {
      size += sizeof(cue) + cue.name_.size() + cue.html_.size();
      // An attribute with a 30-byte namespace, a 5-byte name and a 6-byte value counts as 105
      // bytes.
      for(auto const& [name, value] : cue.attributes_)
        size += name.namespace_uri_.size() + name.local_name_.size() + value.size() + 64;
    }
    return size;
  }

  // Shared ownership keeps a document alive for a request still writing it, even once the cache
  // drops the record.
  std::shared_ptr<ttml_t const> ttml_;
};

std::string ttml_document_key(mp4_process_context_t& context, smil_switch_t const& record)
{
  url_t const& src = record.src;
  std::string const identity = get_url_identity(context, src);
  if(identity.empty())
    return std::string();
  ism_input_t input(smil_attributes_t::from_smil_switch(src, record));
  input.track_id_ = record.trak_.tkhd_.track_id_;
  input.track_type_ = get_track_type(record.trak_);
  // The loaders pass the record's language into the document, so records differing only in
  // language need separate entries.
  return ttml_document_kind + identity + '\n' + get_input_key(input) + '\n' +
         record.trak_.mdia_.get_language();
}

} // namespace

std::shared_ptr<ttml_t const> load_kept_ttml_document(mp4_process_context_t& context,
                                                      smil_switch_t const& record,
                                                      std::function<ttml_t()> const& make)
{
  std::string const key = ttml_document_key(context, record);
  track_index_cache_t& cache = track_index_cache_t::instance();
  // A record of another type under this key fails the cast and counts as a miss.
  if(!key.empty())
    if(auto found =
         std::dynamic_pointer_cast<kept_ttml_document_t const>(cache.find_record(key)))
      return found->ttml_;
  auto kept = std::make_shared<kept_ttml_document_t const>(make());
  // Images hold buckets, which a reader may change: never shared.
  if(!key.empty() && kept->ttml_->head_.metadata_.images_.empty())
    cache.keep_record(key, kept);
  return kept->ttml_;
}

} // namespace trov
