// The readers this area hands to the manifest at start-up: once they are
// registered, a transport stream and a ".meta" list are read by their own
// readers when the manifest loads them.

#include "input/ism_add_readers.h"

#include "core/mp4_uri.h"
#include "manifest/load_samples.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(ism_add_readers, registered_readers_read_their_formats)
{
  trov_test::temp_dir_t dir;
  auto const load = [&](char const* name) {
    std::string const path = dir.file(name);
    std::ofstream(path) << "not read\n";
    trov_test::prep_context_t ctx(0);
    trov::ism_input_t const input{trov::smil_attributes_t(trov::create_url_from_path(path))};
    return trov::load_samples(ctx.context, input, trov::mp4_writer_options_t());
  };
  trov::register_input_readers();
  // The transport-stream reader reads the file: a few bytes are no packet.
  trov_test::expect_failure_containing([&] { load("a.ts"); }, TROV_415, "Unexpected EOF");
  // The timed-metadata reader reads the list: "not read" is no time.
  trov_test::expect_failure_containing([&] { load("a.meta"); }, TROV_415,
                                       "invalid entry: not read (line 1");
}

} // namespace
