#ifndef QUILLON_TESTS_LIVE_INGEST_REQUEST_H
#define QUILLON_TESTS_LIVE_INGEST_REQUEST_H

// Ingest requests into a publishing point without a server: the processing
// context of one POST, its body fed in chunks, and the server manifest read
// back. The live readers' tests fill their publishing points this way, so
// what they read is what ingest stores.

#include "core/mp4_options.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "manifest/ism.h"
#include "support/context_holder.h"

#include "support/temp_files.h"
#include "support/test_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov_test {

// The processing context of one request against `isml` (the server
// manifest's path) for `file` (the path below it); its lines are kept.
struct ingest_request_t
{
  ingest_request_t(std::string const& isml, std::string const& file,
                   trov::url_args_t const& args = {})
    : isml_(isml)
  {
    holder.keep_log_lines(trov::log_level_warning);
    context.filename_ = isml_.c_str();
    context.options_->file = file;
    context.options_->args = args;
  }

  /// The texts of the warnings logged, in order.
  std::vector<std::string> warnings() const
  {
    return holder.texts(trov::log_level_warning);
  }

  // The path outlives the context that points at it.
  std::string isml_;
  context_holder_t holder;
  mp4_process_context_t& context = holder.context;
};

// Feeds `body` in chunks of `chunk` bytes and the empty chunk that ends it.
inline void feed(trov::pubpoint_input_stream_t& stream, std::string const& body,
                 std::size_t chunk = 8192)
{
  auto const* data = reinterpret_cast<uint8_t const*>(body.data());
  for(std::size_t at = 0; at < body.size(); at += chunk)
    stream.insert(data + at, data + std::min(body.size(), at + chunk));
  stream.insert(data + body.size(), data + body.size());
}

// One whole ingest request: created, fed, destroyed.
inline void post(std::string const& isml, std::string const& file,
                 std::string const& body, trov::url_args_t const& args = {},
                 std::size_t chunk = 8192)
{
  ingest_request_t request(isml, file, args);
  auto stream = trov::create_pubpoint_input_stream(request.context);
  feed(*stream, body, chunk);
}

// The server manifest at `path` as the readers open it.
inline std::unique_ptr<trov::ism_t> read_manifest(std::string const& path)
{
  auto ism = std::make_unique<trov::ism_t>(trov::url_t("file://" + path));
  std::string const text = read_text_file(path);
  ism->open_from_memory(nullptr, text.data(), text.data() + text.size());
  return ism;
}

} // namespace trov_test

#endif
