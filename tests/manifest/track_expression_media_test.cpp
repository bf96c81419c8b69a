// Track expressions over the track models of ffmpeg-made files: the values
// that come from codec configurations (frame rate, scan type, AVC profile
// and level, channel counts, Smooth FourCCs) read from real sample entries.
#include "manifest/smil_switch.h"
#include "manifest/track_expression.h"
#include "manifest/track_type.h"
#include "mp4/mp4_track_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Files made once per process: progressive and interlaced High-profile
/// AVC at a fixed 25 frames a second, Main-profile AVC with a 4:3 sample
/// aspect ratio, HEVC, and AAC, AC-3 and E-AC-3 sound.
class expression_media_t : public trov_test::ffmpeg_media_t<expression_media_t>
{
public:
  /// The track record of the file's first track.
  trov::smil_switch_t record(std::string const& name) const
  {
    std::vector<trov::trak_t> const traks =
      trov_test::read_traks(trov_test::read_bytes(files_.path(name)));
    trov::smil_switch_t result = trov::make_smil_switch(
      trov::smil_attributes_t(trov::url_t()), traks.at(0));
    result.type_ = trov::get_track_type(result.trak_);
    return result;
  }

private:
  friend class trov_test::ffmpeg_media_t<expression_media_t>;

  expression_media_t()
  {
    if(!trov_test::have_program("ffmpeg"))
      return;
    std::string const video =
      "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 4 -pix_fmt yuv420p ";
    std::string const audio =
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.2 ";
    std::string const cfr = "-x264-params force-cfr=1 ";
    files_.add("avc_high", video + "-c:v libx264 -profile:v high -level 3.1 " + cfr);
    files_.add("avc_interlaced", video + "-c:v libx264 -profile:v high "
                                 "-flags +ildct+ilme " + cfr);
    files_.add("avc_main_sar", video + "-c:v libx264 -profile:v main -level 3.0 "
                               "-vf setsar=4/3 " + cfr);
    files_.add("hevc", video + "-c:v libx265 -x265-params log-level=none -tag:v hvc1");
    files_.add("aac", audio + "-ac 2 -c:a aac");
    files_.add("ac3", audio + "-ac 6 -c:a ac3");
    files_.add("eac3", audio + "-ac 2 -c:a eac3");
    files_.make();
  }
};

bool matches(std::string const& text, trov::smil_switch_t const& record,
             std::vector<trov::smil_switch_t> const& tracks)
{
  auto const expression =
    trov::client::create_expression(text.data(), text.data() + text.size());
  return trov::client::evaluate(*expression, record, tracks);
}

TEST(track_expression_media, values_from_codec_configurations)
{
  expression_media_t const& media = expression_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed to make the media");
  std::vector<trov::smil_switch_t> tracks;
  for(char const* name : { "avc_high", "avc_interlaced", "avc_main_sar",
                           "hevc", "aac", "ac3", "eac3" })
    tracks.push_back(media.record(name));

  struct
  {
    std::size_t track;
    char const* expression;
  } const cases[] = {
    { 0, "type == \"video\" && fourcc == \"AVC1\" && maxwidth == 320 && "
         "maxheight == 240" },
    { 0, "framerate == 25 && scantype == \"progressive\"" },
    { 0, "avc_profile == AVC_PROFILE_HIGH && avc_level == 31" },
    { 1, "scantype == \"interlaced\" && avc_profile == AVC_PROFILE_HIGH" },
    { 2, "avc_profile == AVC_PROFILE_MAIN && avc_level == 30" },
    // The sample aspect ratio widens the picture: 320 * 4 / 3.
    { 2, "displaywidth == 426 && displayheight == 240" },
    { 3, "fourcc == \"hvc1\" && maxwidth == 320" },
    { 4, "fourcc == \"AACL\" && channels == 2 && samplingrate == 48000 && "
         "audiotag == 255" },
    { 5, "fourcc == \"ac-3\" && channels == 6" },
    { 6, "fourcc == \"EC-3\" && channels == 2" },
    { 6, "count (type == \"audio\") == 3 && "
         "count (type == \"audio\" && channels == 6) == 1" },
    { 6, "count (type == \"video\" && fourcc == \"AVC1\" && "
         "avc_profile == AVC_PROFILE_HIGH) == 2" },
  };
  for(auto const& c : cases)
    EXPECT_TRUE(matches(c.expression, tracks.at(c.track), tracks))
      << c.expression << " on track " << c.track;

  trov_test::expect_failure(
    [&] { matches("avc_level > 0", tracks.at(3), tracks); }, TROV_400,
    "hvc1 is not avc1 (avc_level > 0)");
}

} // namespace
