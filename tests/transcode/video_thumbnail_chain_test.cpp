// The thumbnail chain end to end: an x264 file (B-frames) through the
// decoder and the JPEG encoder on the software runtime; every picture,
// decoded by ffmpeg, matches ffmpeg's own decode of the file by PSNR.
#include "transcode/video_decoder_avc_mfx.h"
#include "transcode/video_encoder_jpg_mfx.h"

#include "input/mp4_sample_source.h"
#include "io/output_buckets.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/mfx_internal.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

namespace {

using trov_test::psnr;

// The reference is one raw file with the pictures end to end in presentation order, so picture i
// starts at byte i * frame. Comparing by position also checks that the chain puts the B-frames
// back in order.
TEST(thumbnail_chain, x264_to_jpeg_matches_ffmpeg_decode)
{
  trov_test::temp_dir_t dir("quillon-e2e");
  std::string const mp4 = dir.file("in.mp4");
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
    "testsrc2=size=1280x720:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 -bf 2 -g 12 " + mp4);
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + mp4 +
    " -f rawvideo -pix_fmt yuv420p " + dir.file("ref.yuv"));
  std::vector<uint8_t> ref = trov_test::read_bytes(dir.file("ref.yuv"));
  mp4_process_context_t context{};
  context.log_level_ = 0;
  auto session = std::make_shared<trov::mfx_session_impl_t>(&context, 1);
  auto source = trov::create_fragment_samples_source_from_sample_table(
    trov_test::load_track(trov_test::read_bytes(mp4), trov::make_fourcc("vide")));
  auto decoder = trov::video::create_mfx_avc1_decoder(session, std::move(source));
  auto encoder = trov::video::create_mfx_jpeg_encoder(session, std::move(decoder),
                                                      1280, 720, {1, 1}, 95);
  // In 4:2:0 the two chroma planes add half the luma size: 921600 + 460800 = 1382400 bytes a
  // picture.
  std::size_t const frame = 1280 * 720 * 3 / 2;
  std::size_t i = 0;
  // Starts at the value psnr gives for equal planes. Keeping the minimum lets one bad picture fail
  // the test, where an average could hide it.
  double worst = 99;
  while(auto sample = encoder->next_sample())
  {
    buckets_t* data = sample->data();
    uint64_t size = buckets_size(data);
    uint8_t const* bytes = trov::buckets_flatten(data);
    std::string const jpg = dir.file("p.jpg");
    trov_test::write_bytes(jpg, std::vector<uint8_t>(bytes, bytes + size));
    trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + jpg +
      " -f rawvideo -pix_fmt yuvj420p " + dir.file("p.yuv"));
    std::vector<uint8_t> got = trov_test::read_bytes(dir.file("p.yuv"));
    ASSERT_EQ(got.size(), frame);
    // Stops the test before psnr would read past the end of the reference if the chain returns
    // more pictures than the file has.
    ASSERT_LE((i + 1) * frame, ref.size());
    double p = psnr(got.data(), ref.data() + i * frame, frame);
    worst = std::min(worst, p);
    ++i;
  }
  // One second at 25 pictures a second. Without this count an encoder that returned nothing would
  // pass, as worst would still be 99.
  EXPECT_EQ(i, 25u);
  EXPECT_GT(worst, 35.0);
}

} // namespace
