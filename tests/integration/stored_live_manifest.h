#ifndef QUILLON_TESTS_INTEGRATION_STORED_LIVE_MANIFEST_H
#define QUILLON_TESTS_INTEGRATION_STORED_LIVE_MANIFEST_H

// A stored presentation served as a live stream ("vod2live"): the server
// manifest of a live publishing point that plays a stored file as an
// endless loop on the wall clock, written as the packager writes it.

#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "manifest/load_server_manifest.h"
#include "manifest/output_ism.h"
#include "support/context_holder.h"
#include "support/httpd_fixture.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>

namespace trov_test {

// The stored server manifest of a live publishing point that plays `movie`
// as an endless loop: what the packager writes for it, the tracks with
// their full description (a publishing point's tracks are not read from
// their sources), "movie.mp4" relative to the manifest, vod2live on.
inline std::string stored_live_manifest(std::string const& movie, std::string const& isml)
{
  context_holder_t holder;
  ::mp4_process_context_t& context = holder.context;
  std::string text;
  try
  {
    trov::ism_t ism(trov::create_url_from_path(movie));
    trov::load_server_manifest_from_url(context, ism);
    ism.set_url(trov::create_url_from_path(isml));
    ism.vod2live = true;
    trov::unique_buckets_ptr const written =
      trov::output_ism(context, ism, trov::ism_output_t::for_storage);
    uint8_t const* bytes = trov::buckets_flatten(written.get());
    text.assign(reinterpret_cast<char const*>(bytes), ::buckets_size(written.get()));
  }
  catch(std::exception const& e)
  {
    ADD_FAILURE() << e.what();
    text.clear();
  }
  return text;
}

/// Serves the stored file `movie` (a path) as vod/movie.mp4 and, as
/// vod/loop.isml, the live server manifest that plays it on the wall clock;
/// false, saying why in `error`, when that manifest cannot be written.
inline bool serve_vod2live(httpd_fixture_t& httpd, std::string const& movie,
                           std::string const& folder, std::string& error)
{
  httpd.write_document("vod/movie.mp4", read_text_file(movie));
  std::string const isml = stored_live_manifest(movie, folder + "/loop.isml");
  if(isml.empty())
  {
    error = "cannot write the live server manifest";
    return false;
  }
  httpd.write_document("vod/loop.isml", isml);
  return true;
}

} // namespace trov_test

#endif
