// The HDS entry points over an ffmpeg-made file, each its front then its
// writer: the F4M manifest, the bootstrap of its media (the same box the
// manifest carries inline), and the DRM data, which a presentation without
// keys does not have.

#include "smooth_hds/output_f4m.h"

#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "manifest/load_server_manifest.h"
#include "mp4/ffmpeg_suite.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using trov::ism_t;
using trov_test::prep_context_t;

// Sends requests for one short movie through the HDS output functions and checks the bytes they
// leave in the response buckets, or the result code they throw. Each request gets its own context
// and a presentation loaded through it; the output function then fills that context's buckets,
// which body_of flattens. The bootstrap test chains two requests, taking the name for the second
// from the manifest that the first returned.
class output_hds_media : public trov_test::ffmpeg_suite_t<output_hds_media, false>
{
public:
  static void add_files(trov_test::ffmpeg_files_t& files)
  {
    // At 25 frames per second a key frame every 50 frames falls every 2 seconds, so 6 seconds have
    // them at 0, 2 and 4. Scene-cut detection is off to keep extra ones out, and without B-frames
    // decoding order equals display order.
    files.add("movie",
              "-f lavfi -i testsrc2=size=160x90:rate=25 "
              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 "
              "-c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
              "-c:a aac -b:a 48k");
  }

protected:
  static ism_t load(prep_context_t& context)
  {
    ism_t ism(trov::create_url_from_path(files_->path("movie")));
    trov::load_server_manifest_from_url(context.context, ism);
    return ism;
  }

  static std::vector<uint8_t> body_of(prep_context_t& context)
  {
    return trov::buckets_flatten_to_vector(context.context.buckets_);
  }
};

std::string first_match(std::string const& text, char const* pattern)
{
  std::smatch match;
  // Returns the first capture group as a copy, or an empty string when nothing matches, which
  // callers have to check.
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

TEST_F(output_hds_media, bootstrap_is_the_box_the_manifest_carries_inline)
{
  std::string manifest;
  {
    // This block ends the first request's context; only the manifest text is carried on.
    prep_context_t context(0);
    ism_t ism = load(context);
    std::string const name = "movie";
    EXPECT_EQ(trov::output_f4m(context.context, ism, name.data(), name.data() + name.size()),
              TROV_OK);
    std::vector<uint8_t> const body = body_of(context);
    manifest.assign(body.begin(), body.end());
  }
  std::string const inline_bootstrap = first_match(manifest, "<bootstrapInfo[^>]*>([^<]+)<");
  // The media URL is the bootstrap's name followed by "-" (then "Seg1-Frag<n>").
  std::string media = first_match(manifest, "<media[^>]* url=\"([^\"]+)-\"");
  // Without both strings the second request would have no name and nothing to compare with, so the
  // test stops here.
  ASSERT_FALSE(inline_bootstrap.empty()) << manifest;
  ASSERT_FALSE(media.empty()) << manifest;

  prep_context_t context(0);
  ism_t ism = load(context);
  EXPECT_EQ(trov::output_bootstrap(context.context, ism, media.data(), media.data() + media.size()),
            TROV_OK);
  std::vector<uint8_t> const bootstrap = body_of(context);
  // A box starts with a 4-byte size and a 4-byte type, so eight bytes must exist before the type
  // is read.
  ASSERT_GE(bootstrap.size(), 8u);
  EXPECT_EQ(std::string(bootstrap.begin() + 4, bootstrap.begin() + 8), "abst");
  // The manifest carries the box as base64 text, so the binary response is encoded before
  // comparing.
  EXPECT_EQ(trov::base64_encode_to_string(bootstrap), inline_bootstrap);

  // A name whose specs do not read is the client's mistake.
  prep_context_t bad(0);
  ism_t again = load(bad);
  // The value after "video=" has to be a number, and x is not.
  std::string const broken = "movie-video=x";
  EXPECT_EQ(trov_test::thrown_by([&] {
              trov::output_bootstrap(bad.context, again, broken.data(),
                                     broken.data() + broken.size());
            }).get_result(),
            TROV_400);
}

TEST_F(output_hds_media, drm_data_of_a_presentation_without_keys_is_not_found)
{
  for(bool faxs : { false, true })
  {
    SCOPED_TRACE(faxs ? "drmfaxs" : "drmmeta");
    prep_context_t context(0);
    ism_t ism = load(context);
    trov::exception const thrown = trov_test::thrown_by([&] {
      if(faxs)
        trov::output_drmfaxs(context.context, ism);
      else
        trov::output_drmmeta(context.context, ism);
    });
    EXPECT_EQ(thrown.get_result(), TROV_404) << thrown.what();
  }
}

} // namespace
