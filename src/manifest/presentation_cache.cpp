#include "manifest/presentation_cache.h"

#include "core/mp4_file_format.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/source_identity.h"
#include "manifest/ism_add_input.h"
#include "manifest/load_samples.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace trov {

namespace {

// What a track model holds besides its entries' configurations, roughly.
constexpr std::size_t track_model_bytes = 4096;

// The kinds of record, leading their keys: an identity begins with a URL,
// never with these.
char const manifest_kind[] = "\x01server-manifest\n";
char const source_track_kind[] = "\x01source-track\n";
char const media_manifest_kind[] = "\x01media-manifest\n";

std::size_t model_bytes(trak_t const& trak)
{
  std::size_t bytes = track_model_bytes;
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
    bytes += entry->codec_config_.capacity();
  return bytes;
}

std::size_t pssh_bytes(std::vector<pssh_t> const& pssh)
{
  std::size_t bytes = 0;
  for(pssh_t const& header : pssh)
    bytes += sizeof(header) + header.kids_.capacity() * sizeof(uint128_t) +
             header.data_.capacity();
  return bytes;
}

// A server manifest as its document gives it, or the presentation that a
// media file makes by itself (no document then).
struct server_manifest_t : cached_record_t
{
  explicit server_manifest_t(ism_t ism, std::size_t document_bytes)
    : ism_(std::move(ism)), document_bytes_(document_bytes)
  {
  }

  std::size_t memory_size() const override
  {
    return sizeof(*this) + 2 * document_bytes_ + get_manifest_memory_size(ism_);
  }

  ism_t const ism_;
  std::size_t const document_bytes_;
};

// Whether a manifest needs more than its document: key files that its DRM
// block reads. Keys written in the document itself are covered by its
// version, so such a manifest is kept like any other. A live publishing
// point's document is kept like any other too: its state (streams,
// timeline) is in its database, which every request reads afresh, and
// ingest and the REST API replace the document itself whenever they change
// it.
bool reads_more_than_its_document(ism_t const& ism)
{
  return std::any_of(ism.drm_.groups.begin(), ism.drm_.groups.end(),
                     [](auto const& group) { return group.second.read_from_files; });
}

// The formats that ism_add_input scans as media files; the others are read
// through other documents, which their identity would not cover.
bool is_scanned_media_file(url_t const& url)
{
  if(url.is_stdin() || url.is_data())
    return false;
  switch(get_format_by_extension(url.path_))
  {
  case FILE_FORMAT_ISM:
  case FILE_FORMAT_ISML:
  case FILE_FORMAT_SMIL:
  case FILE_FORMAT_F4M:
  case FILE_FORMAT_JPG:
  case FILE_FORMAT_PNG:
  case FILE_FORMAT_M3U8:
  case FILE_FORMAT_TS:
  case FILE_FORMAT_META:
  case FILE_FORMAT_SRT:
  case FILE_FORMAT_TTML:
  case FILE_FORMAT_VTT: return false;
  default: return true;
  }
}

void append_field(std::string& key, std::string const& field)
{
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

} // namespace

std::string get_input_key(ism_input_t const& input)
{
  smil_attributes_t const& attributes = input.attributes_;
  std::string key;
  append_field(key, input.track_type_);
  append_field(key, std::to_string(input.track_id_));
  append_field(key, input.expression_);
  append_field(key, std::to_string(attributes.system_bitrate));
  append_field(key, std::to_string(attributes.nominal_bitrate));
  append_field(key, attributes.track_name);
  append_field(key, attributes.parent_track_name);
  append_field(key, attributes.language ? "=" + *attributes.language : std::string());
  append_field(key, attributes.description);
  append_field(key, attributes.extra_text);
  append_field(key, attributes.subtype);
  for(scheme_id_value_pair_t const& kind : attributes.kinds)
  {
    append_field(key, kind.scheme_id_uri);
    append_field(key, kind.value);
  }
  return key;
}

namespace {

// The identity of the media or subtitle file that `input` reads, when what
// it gives is kept: empty for other sources, and for inputs with options
// of their own.
std::string kept_input_identity(mp4_process_context_t& context, ism_input_t const& input)
{
  url_t const& src = input.attributes_.src;
  bool const subtitle_file = !src.is_stdin() && !src.is_data() && is_subtitle_file(src);
  if(!input.options_.empty() || !(is_scanned_media_file(src) || subtitle_file))
    return std::string();
  try
  {
    return get_handler_identity(context.handler_io_cache_->get_handler_io(src));
  }
  catch(std::exception const&)
  {
    // The read fails as it would without the cache.
    return std::string();
  }
}

// Whether two URLs name one local file: they differ at most in the query a
// request carried on to them.
bool same_resource(url_t first, url_t second)
{
  first.args_.clear();
  second.args_.clear();
  return first.compare(second) == 0;
}

} // namespace

std::string get_source_track_key(mp4_process_context_t& context, ism_input_t const& input)
{
  std::string const identity = kept_input_identity(context, input);
  if(identity.empty())
    return std::string();
  return source_track_kind + identity + '\n' + get_input_key(input);
}

presentation_keeping_t get_presentation_keeping(mp4_process_context_t& context, url_t const& url)
{
  // A server manifest may name sources, key files and metadata that each
  // are kept apart, or not at all: only a media file is one record.
  std::string const key = is_scanned_media_file(url)
                            ? get_media_manifest_key(context, ism_input_t(smil_attributes_t(url)),
                                                     ism_add_input_new_manifest)
                            : std::string();
  if(key.empty())
    return presentation_keeping_t::never;
  return track_index_cache_t::instance().find_record(key) != nullptr
           ? presentation_keeping_t::kept
           : presentation_keeping_t::missing;
}

std::string get_media_manifest_key(mp4_process_context_t& context, ism_input_t const& input,
                                   uint32_t flags)
{
  std::string const identity = kept_input_identity(context, input);
  if(identity.empty())
    return std::string();
  return media_manifest_kind + identity + '\n' + std::to_string(flags) + '\n' +
         get_input_key(input);
}

bool open_kept_media_manifest(std::string const& key, ism_t& ism)
{
  if(key.empty() || !ism.tracks_.empty())
    return false;
  auto const record = std::dynamic_pointer_cast<server_manifest_t const>(
    track_index_cache_t::instance().find_record(key));
  if(record == nullptr || !same_resource(record->ism_.url_, ism.url_))
    return false;
  url_t const url = ism.url_;
  ism = record->ism_;
  // The kept tracks name the file as the request that read it did; this
  // request's query goes on with its own.
  for(smil_switch_t& track : ism.tracks_)
  {
    if(same_resource(track.src, url))
      track.src = url;
  }
  ism.set_url(url);
  return true;
}

void keep_media_manifest(std::string const& key, ism_t const& ism)
{
  if(!key.empty() && !reads_more_than_its_document(ism))
    track_index_cache_t::instance().keep_record(key,
                                                std::make_shared<server_manifest_t const>(ism, 0));
}

void open_server_manifest(mp4_process_context_t& context, ism_t& ism,
                          trov_handler_io_t& handler)
{
  track_index_cache_t& cache = track_index_cache_t::instance();
  std::string const identity = get_handler_identity(handler);
  std::string const key = manifest_kind + identity;
  if(!identity.empty())
  {
    if(auto const record = std::dynamic_pointer_cast<server_manifest_t const>(cache.find_record(key));
       record != nullptr && same_resource(record->ism_.url_, ism.url_))
    {
      url_t const url = ism.url_;
      ism = record->ism_;
      ism.set_url(url);
      return;
    }
  }
  ism.open(&context, handler);
  if(!identity.empty() && !reads_more_than_its_document(ism))
    cache.keep_record(key, std::make_shared<server_manifest_t const>(ism, handler.size()));
}

std::size_t get_manifest_memory_size(ism_t const& ism)
{
  std::size_t bytes = pssh_bytes(ism.drm_.pssh);
  for(smil_switch_t const& record : ism.tracks_)
    bytes += sizeof(record) + model_bytes(record.trak_);
  return bytes;
}

std::size_t source_track_t::memory_size() const
{
  return sizeof(*this) + model_bytes(trak_) + pssh_bytes(pssh_);
}

std::shared_ptr<source_track_t const> find_source_track(std::string const& key)
{
  if(key.empty())
    return nullptr;
  return std::dynamic_pointer_cast<source_track_t const>(
    track_index_cache_t::instance().find_record(key));
}

void keep_source_track(std::string const& key, std::shared_ptr<source_track_t const> track)
{
  if(!key.empty())
    track_index_cache_t::instance().keep_record(key, std::move(track));
}

} // namespace trov
