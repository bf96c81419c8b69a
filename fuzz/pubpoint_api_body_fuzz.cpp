// Feeds SMIL bodies to the publishing-point REST interface's PUT against a
// stored manifest, both from the input: a piece-size byte, the stored
// manifest, a zero byte, the body. The stored manifest is written where a
// publishing point keeps it (a folder of this process's own below the
// temporary folder); the body goes to the handler in pieces of the chosen
// size and the empty piece that ends it, as the module hands it on.
// Checks: only trov::exception leaves the interface (its answer is then a
// client error, never a server error, for the stored manifest is sound);
// the secrets a body lacks are the stored ones of the same key id, never
// another's; and a manifest written back reads back, with the stored
// manifest's tracks, refused options and the secrets kept.
#include "fuzz_context.h"
#include "fuzz_secrets.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "live/admin/pubpoint_api.h"
#include "live/admin/pubpoint_refused_options.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Bodies and manifests far larger than this say nothing more.
constexpr std::size_t max_input = 65536;

/// The folder of this process's publishing point, removed at exit.
std::string const& root_folder()
{
  static std::string const root = [] {
    char const* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
           "/pubpoint_api_body_fuzz." + std::to_string(::getpid());
  }();
  return root;
}

/// The publishing point's manifest, in a folder made once per process.
std::string const& manifest_path()
{
  static std::string const path = [] {
    std::string const& root = root_folder();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root_folder(), ignored);
    });
    std::string const locks = root + "/.locks";
    if((::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) ||
       (::mkdir((root + "/pp").c_str(), 0700) != 0 && errno != EEXIST) ||
       (::mkdir(locks.c_str(), 0700) != 0 && errno != EEXIST))
      std::abort();
    ::setenv("QUILLON_LOCK_DIR", locks.c_str(), 1);
    return root + "/pp/pp.isml";
  }();
  return path;
}

/// The manifest read from [first, last); nothing when it does not parse.
std::unique_ptr<trov::ism_t> parsed(trov::url_t const& url, std::string_view text)
{
  auto ism = std::make_unique<trov::ism_t>(url);
  try
  {
    ism->open_from_memory(&trov::fuzz::context(), text.data(), text.data() + text.size());
  }
  catch(trov::exception const&)
  {
    return nullptr;
  }
  return ism;
}

using key_t = trov::optional<trov::uint128_t>;
using trov::fuzz::same;
using trov::fuzz::same_secrets;

/// Whether `stored` has the content key `key` for the key id `id`.
bool stored_key_of(trov::ism_drm_t const& stored, key_t const& id, key_t const& key)
{
  for(trov::ism_key_pair_t const& pair : stored.keys)
    if(same(pair.first, id) && same(pair.second, key))
      return true;
  return false;
}

bool stored_key_exists(trov::ism_drm_t const& stored, key_t const& id)
{
  for(trov::ism_key_pair_t const& pair : stored.keys)
    if(same(pair.first, id) && pair.second)
      return true;
  return false;
}

/// `kept` is `body` after keep_stored_secrets(…, stored): a secret it holds
/// is the body's own or the stored one of the same key id, and no stored
/// secret of that key id is missing where the body had none.
void check_kept(trov::ism_drm_t const& body, trov::ism_drm_t const& stored,
                trov::ism_drm_t const& kept)
{
  if(kept.keys.size() != body.keys.size() || kept.groups.size() != body.groups.size())
    std::abort();
  for(std::size_t i = 0; i != body.keys.size(); ++i)
  {
    trov::ism_key_pair_t const& mine = body.keys[i];
    trov::ism_key_pair_t const& now = kept.keys[i];
    if(!same(now.first, mine.first))
      std::abort();
    if(mine.second || !mine.first)
    {
      if(!same(now.second, mine.second))
        std::abort();
    }
    else if(now.second ? !stored_key_of(stored, mine.first, now.second)
                       : stored_key_exists(stored, mine.first))
      std::abort();
  }
  for(auto const& [type, mine] : body.groups)
  {
    trov::ism_drm_group_t const& now = kept.groups.at(type);
    auto const old = stored.groups.find(type);
    bool const same_id = old != stored.groups.end() && same(old->second.key_id, mine.key_id);
    trov::ism_drm_group_t const none;
    trov::ism_drm_group_t const& theirs = same_id ? old->second : none;
    if(!same(now.key_id, mine.key_id) ||
       !same(now.content_key, mine.content_key ? mine.content_key : theirs.content_key) ||
       !same(now.key_iv, mine.key_iv ? mine.key_iv : theirs.key_iv))
      std::abort();
    auto const& data = !mine.drm_specific_data.empty() ? mine.drm_specific_data
                                                       : theirs.drm_specific_data;
    if(now.drm_specific_data != data)
      std::abort();
  }
}

/// PUT of `body` in pieces of `piece` bytes; the final status.
int put(trov::url_t const& url, std::string_view body, std::size_t piece)
{
  mp4_process_context_t& context = trov::fuzz::context();
  context.result_ = TROV_OK;
  trov::pubpoint_api_t api(context, trov::pubpoint_api_put);
  api.ism_ = std::make_unique<trov::ism_t>(url);
  auto const* const bytes = reinterpret_cast<uint8_t const*>(body.data());
  for(std::size_t at = 0; at < body.size(); at += piece)
  {
    std::size_t const n = body.size() - at < piece ? body.size() - at : piece;
    if(api.handle(bytes + at, bytes + at + n) != 200)
      std::abort(); // far below the body limit
  }
  int const status = api.handle(nullptr, nullptr);
  // handle() turns what escapes into a status: only trov::exception may.
  if(context.result_ == TROV_STD_EXCEPTION)
    std::abort();
  return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 1 || size > max_input)
    return 0;
  std::size_t const piece = data[0] == 0 ? 8192 : data[0];
  std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
  std::size_t const split = text.find('\0');
  if(split == std::string_view::npos)
    return 0;
  std::string_view const stored_text = text.substr(0, split);
  std::string_view const body_text = text.substr(split + 1);

  std::string const& path = manifest_path();
  trov::url_t const url = trov::create_url_from_path(path);
  std::unique_ptr<trov::ism_t> const stored = parsed(url, stored_text);
  if(stored == nullptr)
    return 0; // the server's own manifest is sound
  std::ofstream(path, std::ios::binary | std::ios::trunc) << stored_text;

  std::unique_ptr<trov::ism_t> const body = parsed(url, body_text);
  std::optional<trov::ism_drm_t> kept;
  if(body != nullptr)
  {
    kept = body->drm_;
    trov::keep_stored_secrets(*kept, stored->drm_);
    check_kept(body->drm_, stored->drm_, *kept);
  }

  int const status = put(url, body_text, piece);
  if(status >= 500)
    std::abort(); // a body is the client's: its faults are 4xx
  if(status != 200)
    return 0;
  if(body == nullptr)
    std::abort(); // written although it does not parse

  // What was written reads back.
  std::ifstream in(path, std::ios::binary);
  std::string const written((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  std::unique_ptr<trov::ism_t> const reread = parsed(url, written);
  if(reread == nullptr || reread->tracks_.size() != stored->tracks_.size() ||
     !same_secrets(reread->drm_, *kept))
    std::abort();
  try
  {
    trov::check_refused_options_unchanged(*reread, *stored);
  }
  catch(trov::exception const&)
  {
    std::abort();
  }
  return 0;
}
