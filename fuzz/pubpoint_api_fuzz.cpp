// Drives the publishing-point REST interface as the web-server glue does,
// each method against a publishing point in a scratch folder that holds a
// stored manifest from the input (or nothing), perhaps with an encoder's
// stream pushed into it (a tiny ffmpeg-made CMAF file) and perhaps inside
// the folder of another point: GET reads the manifest, POST makes a point
// of the body, PUT replaces its options, DELETE removes a point that is not
// active. The stored manifest is the server's and sound (inputs whose
// manifest does not read are left out); the body is a client's. Checks:
// no request ends in a server error (5xx), only trov::exception leaves the
// interface, and what each method answers holds:
// - GET 200: the answer reads as a manifest and carries none of the
//   stored secrets (content keys, IVs, DRM-system data), and PUT back as it
//   is (the client that changes an option sends what it got) it is taken
//   and the stored secrets stay, each key id with the content key the
//   point uses (its first, where a manifest stored long ago gives it two);
// - POST: 201 only where no point was, and the written manifest reads
//   back; else the stored manifest is as it was;
// - POST and PUT never store a manifest that gives one key id two
//   different content keys;
// - DELETE: on 200 the point's folder is gone, else the manifest is as it
//   was;
// - nothing beside the point's folder is ever removed.
//
// Input: one byte of options, the stored manifest, a zero byte, the body.
//   bits 0-1: GET, PUT, POST or DELETE;
//   bit 2:    the point exists (its folder and stored manifest);
//   bit 3:    an encoder pushed a stream into it (the point is active);
//   bit 4:    that stream ended;
//   bit 5:    the point's folder lies inside another point's folder;
//   bits 6-7: the body in pieces of 8192, 1, 7 or 100 bytes.
#include "fuzz_folder.h"
#include "fuzz_pubpoint.h"
#include "fuzz_secrets.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "io/post_handler.h"
#include "live/admin/pubpoint_api.h"
#include "live/ingest/pubpoint_ingest.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"
#include "request/process_start_up.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

using namespace trov;

namespace {

// Manifests and bodies far larger than this say nothing more.
constexpr std::size_t max_input = 65536;

constexpr std::size_t pieces[] = {8192, 1, 7, 100};

// The manifest read from `text`; nothing when it does not parse.
std::unique_ptr<ism_t> parsed(std::string const& path, std::string_view text)
{
  auto ism = std::make_unique<ism_t>(create_url_from_path(path));
  try
  {
    ism->open_from_memory(nullptr, text.data(), text.data() + text.size());
  }
  catch(trov::exception const&)
  {
    return nullptr;
  }
  return ism;
}

std::string read_text(std::string const& path)
{
  std::vector<uint8_t> const bytes = fuzz::read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// An encoder's push of the tiny CMAF file into Streams(cam), ended when
// `ended`.
void push_stream(std::string const& isml, bool ended)
{
  std::vector<uint8_t> const body =
    fuzz::read_file_bytes(fuzz::shared_data_file("pubpoint_hls_end", "cmaf.mp4"));
  fuzz::ingest_context_t request(isml, "Streams(cam)");
  fuzz::guarded([&] {
    std::unique_ptr<pubpoint_input_stream_t> stream =
      create_pubpoint_input_stream(request.context_);
    stream->insert(body.data(), body.data() + body.size());
    stream->insert(body.data() + body.size(), body.data() + body.size());
    if(ended)
      stream->end_of_stream();
  });
}

// The request as the glue runs it: the handler made, the body fed in
// pieces and the empty piece that ends it (GET and DELETE get only that).
// Returns the final status and leaves the answer in the context.
int run_request(mp4_process_context_t& context, uint32_t method, std::string_view body,
                std::size_t piece)
{
  pubpoint_api_t* handler = nullptr;
  int status = pubpoint_api_create(&handler, &context, method);
  if(status != 200)
    return status;
  std::unique_ptr<pubpoint_api_t, void (*)(pubpoint_api_t*)> const owner(handler,
                                                                          pubpoint_api_free);
  if(method == pubpoint_api_put || method == pubpoint_api_post)
  {
    auto const* const bytes = reinterpret_cast<uint8_t const*>(body.data());
    for(std::size_t at = 0; at < body.size(); at += piece)
    {
      std::size_t const n = std::min(piece, body.size() - at);
      if(handler->handle(bytes + at, bytes + at + n) != 200)
        std::abort(); // far below the body limit
    }
  }
  status = handler->handle(nullptr, nullptr);
  // handle() turns what escapes into a status: only trov::exception may.
  if(context.result_ == TROV_STD_EXCEPTION)
    std::abort();
  return status;
}

bool has_secrets(ism_drm_t const& drm)
{
  for(ism_key_pair_t const& pair : drm.keys)
    if(pair.second)
      return true;
  for(auto const& [type, group] : drm.groups)
    if(group.content_key || group.key_iv || !group.drm_specific_data.empty())
      return true;
  return false;
}

void check_get(mp4_process_context_t& context, std::string const& isml, std::string const& root,
               std::string const& stored_text)
{
  buckets_t* const answer = context.buckets_;
  std::size_t const size = std::size_t(buckets_size(answer));
  auto const* text = size == 0 ? "" : reinterpret_cast<char const*>(buckets_flatten(answer));
  std::string const got(text, size);
  std::unique_ptr<ism_t> const read = parsed(isml, got);
  if(read == nullptr || has_secrets(read->drm_))
    std::abort();

  fuzz::ingest_context_t request(isml, "");
  request.context_.pubpoint_api_root_ = root.c_str();
  int const status = run_request(request.context_, pubpoint_api_put, got, 8192);
  std::unique_ptr<ism_t> const stored = parsed(isml, stored_text);
  std::unique_ptr<ism_t> const now = parsed(isml, read_text(isml));
  if(status != 200 || now == nullptr ||
     !fuzz::same_secrets(now->drm_, fuzz::as_used(stored->drm_)))
  {
    std::fprintf(stderr, "%d for the GET answer PUT back: %s\n%s", status,
                 request.context_.result_text_, got.c_str());
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 1 || size > max_input)
    return 0;
  uint8_t const options = data[0];
  uint32_t const method = options & 3;
  std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
  std::size_t const split = text.find('\0');
  if(split == std::string_view::npos)
    return 0;
  std::string_view const stored_text = text.substr(0, split);
  std::string_view const body = text.substr(split + 1);

  fuzz::scratch_dir_t dir;
  bool const nested = (options & 32) != 0;
  std::string const parent = dir.file("live");
  std::string const folder = parent + (nested ? "/live" : "") + "/pp";
  std::string const isml = folder + "/pp.isml";
  if(::mkdir(parent.c_str(), 0700) != 0 || (nested && ::mkdir((parent + "/live").c_str(), 0700) != 0))
    std::abort();
  std::unique_ptr<ism_t> const stored = parsed(isml, stored_text);
  if(stored == nullptr)
    return 0; // the server's own manifest is sound
  if(nested)
    dir.write("live/live/live.isml", reinterpret_cast<uint8_t const*>(stored_text.data()),
              stored_text.size());
  bool const exists = (options & 4) != 0;
  if(exists)
  {
    if(::mkdir(folder.c_str(), 0700) != 0)
      std::abort();
    dir.write(isml.substr(dir.path().size() + 1),
              reinterpret_cast<uint8_t const*>(stored_text.data()), stored_text.size());
    if((options & 8) != 0)
      push_stream(isml, (options & 16) != 0);
  }
  // What stays beside the point whatever is removed.
  dir.write("live/beside.txt", reinterpret_cast<uint8_t const*>("kept"), 4);
  std::string const before = exists ? read_text(isml) : std::string();

  // As the module starts: every reader and builder registered (DELETE
  // reads a stopped point's archive as a client manifest).
  static mp4_global_context_t* const global = mp4_global_context_create();
  (void)global;
  fuzz::ingest_context_t request(isml, "");
  mp4_process_context_t& context = request.context_;
  context.pubpoint_api_root_ = dir.path().c_str();
  int const status = run_request(context, method, body, pieces[options >> 6]);
  if(status >= 500)
  {
    std::fprintf(stderr, "%d for method %u: %s\n", status, method, context.result_text_);
    std::abort();
  }

  std::string const after = fuzz::file_exists(isml) ? read_text(isml) : std::string();
  if(!fuzz::file_exists(dir.file("live/beside.txt")))
    std::abort();
  switch(method)
  {
  case pubpoint_api_get:
    if(status == 200)
      check_get(context, isml, dir.path(), before);
    break;
  case pubpoint_api_post:
    if(status == 201 ? exists || parsed(isml, after) == nullptr : after != before)
      std::abort();
    [[fallthrough]];
  case pubpoint_api_put:
    if(status / 100 == 2 && after != before)
    {
      std::unique_ptr<ism_t> const written = parsed(isml, after);
      if(written != nullptr && fuzz::has_key_id_with_two_keys(written->drm_))
        std::abort();
    }
    break;
  case pubpoint_api_delete:
    if(status == 200 ? fuzz::file_exists(folder) : after != before)
      std::abort();
    break;
  default:
    break;
  }
  fuzz::guarded([&] { fuzz::check_pubpoint(isml); });
  return 0;
}
