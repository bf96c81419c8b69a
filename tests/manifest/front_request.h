#ifndef QUILLON_TESTS_MANIFEST_FRONT_REQUEST_H
#define QUILLON_TESTS_MANIFEST_FRONT_REQUEST_H

// A request answered by one writer after its front, as the request entry
// answers a name of that writer's kind: the server manifest of the request's
// file is loaded, the front and the writer run on the name that `file`
// gives (without its extension), a failure becomes the context's result and
// text, and the answer is tagged. A writer's test asks its own writer so,
// without linking the entry that chooses it.
//
//   trov_test::request_context_t request;
//   request.set_request(manifest, "file=" + name);
//   int const status = trov_test::answer_with(request, m3u8_front, output_m3u8);

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_uri.h"
#include "core/mp4_version.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "manifest/load_server_manifest.h"
#include "manifest/request_front.h"
#include "support/request_context.h"

#include <cstddef>
#include <string>

namespace trov_test {

/// Runs `writer` (a request_writer_t) after
/// `front` for the request; returns the HTTP status of its answer.
template<typename Writer>
int answer_with(request_context_t& request, trov::request_front_t const& front,
                Writer writer)
{
  mp4_process_context_t& context = request.context;
  context.result_ = TROV_OK;
  context.result_text_[0] = '\0';
  try
  {
    trov::ism_t ism(trov::create_url_from_string(context.filename_));
    trov::load_server_manifest_from_url(context, ism);
    std::string const& name = context.options_->file;
    std::size_t extension_length = name.size();
    trov::get_format_by_extension(name.data(), extension_length);
    char const* const first = name.data();
    char const* const last = first + name.size() - extension_length;
    context.result_ = trov::run_request(front, writer, context, ism, first, last);
    trov::buckets_set_etag(context.buckets_, create_version_tag());
  }
  catch(...)
  {
    return static_cast<int>(trov::store_exception_result(context));
  }
  return static_cast<int>(trov_result_to_http_status(context.result_));
}

} // namespace trov_test

#endif
