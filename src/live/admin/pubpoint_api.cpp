// The publishing-point REST interface: the checks of the request path, then
// per method the read, the creation or update from a SMIL body, and the
// removal of an inactive publishing point. Every step that reads or writes
// the manifest, or removes the publishing point, holds the manifest's
// named mutex (the one ingest takes) from its first read to its last write.

#include "live/admin/pubpoint_api.h"

#include "core/mp4_exception.h"
#include "core/mp4_named_mutex.h"
#include "core/mp4_types.h"
#include "core/mp4_url_file.h"
#include "core/mp4_util.h"
#include "core/reference_scope.h"
#include "io/mp4_handler_io.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "io/temporary_file.h"
#include "live/admin/output_pubpoint.h"
#include "live/admin/pubpoint_api_path.h"
#include "live/admin/pubpoint_refused_options.h"
#include "live/admin/pubpoint_state.h"
#include "live/admin/pubpoint_tree_removal.h"
#include "manifest/ism_drm.h"
#include "manifest/output_ism.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr int api_status_ok = 200;
constexpr int api_status_created = 201;
constexpr int api_status_not_found = 404;
constexpr int api_status_method_not_allowed = 405;
constexpr int api_status_entity_too_large = 413;

/// The content type of a manifest answered to GET.
constexpr char const api_smil_content_type[] = "application/smil+xml";

/// The manifest's mutex, locked for the life of the object.
class manifest_lock_t
{
public:
  explicit manifest_lock_t(ism_t const& ism) : mutex_(ism.url_.to_string())
  {
    mutex_.lock();
  }

private:
  named_mutex_t mutex_;
};

/// The stored manifest of the publishing point; the caller holds its lock.
std::unique_ptr<ism_t> read_stored_manifest(pubpoint_api_t& api)
{
  mp4_process_context_t& context = api.context_;
  url_t const& url = api.ism_->url_;
  std::unique_ptr<trov_handler_io_t> handler(context.open_handler_callback_(
    &context, url.to_string().c_str(), io_mode_read));
  TROV_ASSERT(handler != nullptr);
  auto stored = std::make_unique<ism_t>(url);
  stored->open(&context, *handler);
  return stored;
}

/// Replaces the manifest file; the caller holds its lock. The copies of it
/// that a writer killed before renaming left (they hold the content keys)
/// go first, however recent: under the lock no writer here is making one.
void write_stored_manifest(pubpoint_api_t& api, ism_t const& ism)
{
  if(is_local_reference(ism.url_))
    remove_dead_writers_temporary_files(create_path_from_url(ism.url_));
  unique_buckets_ptr buckets =
    output_ism(api.context_, ism, ism_output_t::for_storage);
  buckets_write_file(&api.context_, buckets.get(), ism.url_);
}

/// GET: the stored manifest as the response body, without its secrets.
int answer_manifest(pubpoint_api_t& api)
{
  {
    manifest_lock_t const lock(*api.ism_);
    api.ism_ = read_stored_manifest(api);
  }
  unique_buckets_ptr document =
    output_ism(api.context_, *api.ism_, ism_output_t::for_client);
  buckets_t* response = api.context_.buckets_;
  buckets_clear(response);
  std::swap(response->head_, document->head_);
  response->content_type_ = api_smil_content_type;
  return api_status_ok;
}

url_t api_sibling_url(url_t const& directory, std::string const& path)
{
  url_t url = directory;
  url.path_ = path;
  return url;
}

bool same_key(optional<uint128_t> const& a, optional<uint128_t> const& b)
{
  return a ? b && *a == *b : !b;
}

/// A key id given two different content keys would leave which one the
/// point uses to the order of its pairs: the client is told which key id.
void check_one_content_key_per_key_id(std::vector<ism_key_pair_t> const& keys)
{
  std::map<uint128_t, uint128_t> first_keys;
  for(ism_key_pair_t const& pair : keys)
  {
    if(!pair.first || !pair.second)
      continue;
    auto const [first, added] = first_keys.emplace(*pair.first, *pair.second);
    if(!added && first->second != *pair.second)
      throw exception(TROV_400, "key id " + uint128_to_hex(*pair.first) +
                                  " is given two different content keys");
  }
}

/// POST: a new publishing point directory holding the body's manifest.
int create_pubpoint(pubpoint_api_t& api, std::unique_ptr<ism_t> body)
{
  check_refused_options_unchanged(*body, ism_t(api.ism_->url_));
  check_one_content_key_per_key_id(body->drm_.keys);
  manifest_lock_t const lock(*api.ism_);
  url_t const directory = pubpoint_directory_url(api.ism_->url_);
  if(exists(directory) == TROV_OK)
    throw exception(TROV_API_CONFLICT, "Directory already exists");
  std::string const parent = dirname(directory.path_);
  url_t const parent_manifest =
    api_sibling_url(directory, parent + "/" + basename(parent) + ".isml");
  if(exists(parent_manifest) == TROV_OK)
    throw exception(TROV_API_FORBIDDEN,
                    "Publishing point cannot reside within a publishing point");
  mkdir(directory);
  write_stored_manifest(api, *body);
  api.ism_ = std::move(body);
  return api_status_created;
}

/// A key pair of the body that names a stored key id without its content
/// key takes the stored one: the first stored for that key id, the one the
/// point encrypts and decrypts with (a manifest stored before such bodies
/// were refused may give a key id more than one).
void keep_stored_content_keys(std::vector<ism_key_pair_t>& keys,
                              std::vector<ism_key_pair_t> const& stored)
{
  for(ism_key_pair_t& pair : keys)
  {
    if(!pair.first || pair.second)
      continue;
    for(ism_key_pair_t const& old : stored)
    {
      if(same_key(old.first, pair.first) && old.second)
      {
        pair.second = old.second;
        break;
      }
    }
  }
}

/// A DRM group of the body with the stored group's key id takes the
/// stored secrets it does not carry itself.
void keep_stored_group_secrets(ism_drm_group_t& group,
                               ism_drm_group_t const& stored)
{
  if(!same_key(group.key_id, stored.key_id))
    return;
  if(!group.content_key)
    group.content_key = stored.content_key;
  if(!group.key_iv)
    group.key_iv = stored.key_iv;
  if(group.drm_specific_data.empty())
    group.drm_specific_data = stored.drm_specific_data;
}

/// PUT: the body's options with the stored manifest's tracks.
int update_pubpoint(pubpoint_api_t& api, std::unique_ptr<ism_t> body)
{
  manifest_lock_t const lock(*api.ism_);
  std::unique_ptr<ism_t> const stored = read_stored_manifest(api);
  check_refused_options_unchanged(*body, *stored);
  body->tracks_ = stored->tracks_;
  keep_stored_secrets(body->drm_, stored->drm_);
  check_one_content_key_per_key_id(body->drm_.keys);
  write_stored_manifest(api, *body);
  api.ism_ = std::move(body);
  return api_status_ok;
}

/// The manifest the body holds. The body is the client's: a document the
/// reader refuses with a server error (a bad hex digit, say, which in the
/// server's own manifest is one) is a bad request, with the reader's text.
std::unique_ptr<ism_t> read_body_manifest(pubpoint_api_t& api)
{
  auto body = std::make_unique<ism_t>(api.ism_->url_);
  try
  {
    body->open_from_memory(&api.context_, api.body_.data(),
                           api.body_.data() + api.body_.size());
  }
  catch(exception const& e)
  {
    if(trov_result_to_http_status(e.get_result()) < 500)
      throw;
    throw exception(TROV_400, e.what());
  }
  return body;
}

int api_put_piece(pubpoint_api_t& api, uint8_t const* first, uint8_t const* last)
{
  auto const size = static_cast<std::size_t>(last - first);
  if(size > pubpoint_api_max_body - api.body_.size())
    return api_status_entity_too_large;
  if(size != 0)
  {
    api.body_.append(reinterpret_cast<char const*>(first), size);
    return api_status_ok;
  }

  bool const is_post = api.method_ == pubpoint_api_post;
  if(api.body_.empty())
  {
    if(is_post && exists(api.ism_->url_) == TROV_OK)
      return api_status_ok;
    throw exception(TROV_API_NOT_FOUND, "No smil content provided");
  }
  std::unique_ptr<ism_t> body = read_body_manifest(api);
  return is_post ? create_pubpoint(api, std::move(body))
                 : update_pubpoint(api, std::move(body));
}

/// Whether the archive document lists any fragment; the document itself is
/// not wanted, so the response buckets are emptied again.
bool has_archived_fragments(mp4_process_context_t& context, ism_t& ism)
{
  struct clear_on_exit_t
  {
    ~clear_on_exit_t() { buckets_clear(buckets); }
    buckets_t* buckets;
  } const clear{context.buckets_};
  return output_pubpoint_archive(context, ism) != TROV_204;
}

bool api_is_active(mp4_process_context_t& context, ism_t& ism)
{
  char const* const state = pubpoint_get_state(ism);
  if(std::strcmp(state, "idle") == 0 || std::strcmp(state, "starting") == 0)
    return false;
  if(std::strcmp(state, "stopped") == 0)
    return has_archived_fragments(context, ism);
  return true;
}

/// DELETE: the whole directory of a publishing point that is not active.
/// The state is taken and the tree removed under the manifest's lock, so
/// no ingest starts in between.
int delete_pubpoint(pubpoint_api_t& api)
{
  manifest_lock_t const lock(*api.ism_);
  api.ism_ = read_stored_manifest(api);
  if(api_is_active(api.context_, *api.ism_))
    throw exception(TROV_API_FORBIDDEN, "Publishing point active");
  char const* const root = api.context_.pubpoint_api_root_;
  remove_pubpoint_tree(
    create_path_from_url(pubpoint_directory_url(api.ism_->url_)),
    root != nullptr ? root : "");
  return api_status_ok;
}

} // namespace

// GET leaves the secrets out (content keys, IVs, DRM-system data), so the
// document a client sends back to change an option lacks them: where the
// body names the same key ids, the stored secrets stay. A body with other
// key ids brings its own.
void keep_stored_secrets(ism_drm_t& drm, ism_drm_t const& stored)
{
  keep_stored_content_keys(drm.keys, stored.keys);
  for(auto& [type, group] : drm.groups)
  {
    auto const old = stored.groups.find(type);
    if(old != stored.groups.end())
      keep_stored_group_secrets(group, old->second);
  }
}

pubpoint_api_t::pubpoint_api_t(mp4_process_context_t& context, uint32_t method)
  : context_(context), method_(method)
{
}

int pubpoint_api_t::handle(uint8_t const* first, uint8_t const* last)
{
  try
  {
    switch(method_)
    {
    case pubpoint_api_get:
      return answer_manifest(*this);
    case pubpoint_api_put:
    case pubpoint_api_post:
      return api_put_piece(*this, first, last);
    case pubpoint_api_delete:
      return delete_pubpoint(*this);
    default:
      return api_status_method_not_allowed;
    }
  }
  catch(...)
  {
    return static_cast<int>(store_exception_result(context_));
  }
}

int pubpoint_api_create(pubpoint_api_t** handler,
                        mp4_process_context_t* context, uint32_t method)
{
  *handler = nullptr;
  try
  {
    TROV_ASSERT(context->filename_ != nullptr);
    url_t url;
    int const status = check_pubpoint_api_path(context->filename_, url);
    if(status != api_status_ok)
      return status;
    if(method != pubpoint_api_post && exists(url) != TROV_OK)
      return api_status_not_found;
    auto api = std::make_unique<pubpoint_api_t>(*context, method);
    api->ism_ = std::make_unique<ism_t>(url);
    *handler = api.release();
    return api_status_ok;
  }
  catch(...)
  {
    return static_cast<int>(store_exception_result(*context));
  }
}

void pubpoint_api_free(pubpoint_api_t* handler)
{
  delete handler;
}

} // namespace trov
