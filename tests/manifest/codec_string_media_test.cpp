// The codecs texts and track descriptions of ffmpeg-made files against
// outside readers: the codecs text mp4box.js gives each track, ffprobe's
// profile, level and bit rate, and whether headless Chromium's Media Source
// accepts the text.

#include "manifest/track_description.h"
#include "mp4/mp4_track_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using trov_test::ptree;

// The name serves as the key of the generated file, as the suffix of the test name, and as the
// codec family that tests recognise by prefix ("av1", "vp9", "hevc", "ac"). It must be unique, use
// only letters, digits and underscores, and start with the right family.
struct media_case_t
{
  char const* name;
  char const* options;
  char const* handler; // "vide" or "soun"
  char const* input = nullptr; // the source when not the usual one
};

// Two frames of full HD at a frame rate the SPS states (force-cfr makes
// x264 write a fixed frame rate).
#define QUILLON_FULL_HD(rate)                                                  \
  "-f lavfi -i testsrc=size=1920x1080:rate=" rate " -frames:v 2 "

// Each file is tiny: a few frames or half a second of sound.
media_case_t const media_cases[] = {
  {"h264_baseline", "-c:v libx264 -profile:v baseline -pix_fmt yuv420p", "vide"},
  {"h264_main", "-c:v libx264 -profile:v main -pix_fmt yuv420p", "vide"},
  {"h264_high", "-c:v libx264 -profile:v high -pix_fmt yuv420p -level 4.0", "vide"},
  {"h264_avc3", "-c:v libx264 -pix_fmt yuv420p -tag:v avc3", "vide"},
  {"hevc_hvc1", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -tag:v hvc1", "vide"},
  {"hevc_hev1", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -tag:v hev1", "vide"},
  {"av1_8", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p", "vide"},
  {"av1_10", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p10le", "vide"},
  {"av1_bt709", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p -color_primaries bt709 "
                "-color_trc bt709 -colorspace bt709", "vide"},
  {"av1_444", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv444p", "vide"},
  {"av1_mono", "-c:v libaom-av1 -cpu-used 8 -pix_fmt gray", "vide"},
  {"vp9_profile0", "-c:v libvpx-vp9 -deadline realtime -pix_fmt yuv420p", "vide"},
  {"vp9_profile2", "-c:v libvpx-vp9 -deadline realtime -pix_fmt yuv420p10le", "vide"},
  {"aac_lc", "-c:a aac -ac 2", "soun"},
  {"ac3", "-c:a ac3 -ac 6", "soun"},
  {"eac3", "-c:a eac3 -ac 2", "soun"},
  {"opus", "-c:a libopus -ac 2", "soun"},
  {"h264_1080p50", "-c:v libx264 -preset veryfast -profile:v high -level 4.0 "
                   "-pix_fmt yuv420p -x264-params force-cfr=1", "vide", QUILLON_FULL_HD("50")},
  {"h264_1080p120", "-c:v libx264 -preset veryfast -profile:v high -level 4.0 "
                    "-pix_fmt yuv420p -x264-params force-cfr=1", "vide", QUILLON_FULL_HD("120")},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(media_case_t const& c, std::ostream* os) { *os << c.name; }

// One set of files serves the whole test program. It is made at the first get(), so registering
// the parameterized tests encodes nothing, and later tests reuse the files.
class media_set_t
{
public:
  static media_set_t& get()
  {
    // A function-local static is constructed once, on first use.
    static media_set_t set;
    return set;
  }

  // Callers must ask this before path(), because no file is added or made when a tool is missing.
  bool available() const { return available_; }
  std::string path(std::string const& name) const { return files_.path(name); }

private:
  media_set_t()
  {
    // Returning here leaves available_ false, so the tests can report a missing tool instead of
    // failing on absent files.
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    // Ten frames at 25 a second make 0.4 seconds of video.
    std::string const video =
      "-f lavfi -i testsrc=size=96x64:rate=25 -frames:v 10 ";
    std::string const audio =
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 ";
    for(media_case_t const& c : media_cases)
    {
      // A case's own input wins; otherwise the handler picks the video or the audio source.
      std::string const input = c.input != nullptr                ? c.input
                                : std::string(c.handler) == "vide" ? video
                                                                   : audio;
      // The input comes first because ffmpeg applies options to the next file named: the encoder
      // options have to follow -i to count for the output.
      files_.add(c.name, input + c.options);
    }
    files_.make();
    available_ = true;
  }

  bool available_ = false;
  trov_test::ffmpeg_files_t files_;
};

// The codecs text of every track as mp4box.js gives it, by track ID.
std::map<uint32_t, std::string> mp4box_codecs(std::string const& path)
{
  std::string const dir = trov_test::mp4box_tool_dir();
  // The package file is opened only to learn whether the module is installed, which gives a clear
  // message in place of a failure from node.
  std::ifstream installed(dir + "/node_modules/mp4box/package.json");
  if(!installed)
    throw std::runtime_error("the mp4box npm package is not installed in " +
                             dir + " (run scripts/setup-node-tools)");
  // The script's output is wrapped in an object so that the list of tracks has a name that
  // get_child can ask for.
  ptree const tracks = trov_test::parse_json(
    "{\"tracks\":" +
    trov_test::run_command("node '" + dir + "/mp4box_codecs.mjs' '" + path + "'") +
    "}");
  std::map<uint32_t, std::string> codecs;
  for(auto const& t : tracks.get_child("tracks"))
    codecs[t.second.get<uint32_t>("id")] = t.second.get<std::string>("codec");
  return codecs;
}

// Lower case, and each field from the fifth on without leading zeros (the
// constraint bytes of HEVC).
std::string normalized_hex_fields(std::string const& codecs)
{
  std::string out;
  std::size_t field = 0;
  std::size_t start = 0;
  // The comparison includes the size, so an empty text or one ending in a dot still yields its
  // last, empty field. Setting start to end + 1 after the last field then ends the loop.
  while(start <= codecs.size())
  {
    std::size_t end = codecs.find('.', start);
    if(end == std::string::npos)
      end = codecs.size();
    std::string part = codecs.substr(start, end - start);
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for(char& c : part)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Fields count from 0, so this starts at the fifth. In "hvc1.1.6.L30.90" that is "90", while
    // the profile and level fields before it keep their zeros. AVC texts have two fields and only
    // change case.
    if(field >= 4)
    {
      // The last digit is kept, so "00" becomes "0" and not an empty field.
      while(part.size() > 1 && part[0] == '0')
        part.erase(0, 1);
    }
    out += (field == 0 ? "" : ".") + part;
    ++field;
    start = end + 1;
  }
  return out;
}

class codec_string_media : public ::testing::TestWithParam<media_case_t>
{
protected:
  // path() and trak() rely on the files existing, so that is settled here before a test body runs.
  void SetUp() override
  {
    if(!media_set_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  std::string path() const { return media_set_t::get().path(GetParam().name); }

  // EXPECT is used because ASSERT cannot return from a function with a result. at(0) then throws
  // if the file had no track, so a bad file cannot lead to reading past the end.
  trov::trak_t trak() const
  {
    auto traks = trov_test::read_traks(trov_test::read_bytes(path()));
    EXPECT_EQ(traks.size(), 1u);
    return traks.at(0);
  }
};

TEST_P(codec_string_media, codecs_text_is_what_mp4box_reads)
{
  std::string const reason = trov_test::mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  trov::trak_t const t = trak();
  std::string const ours = trov::get_codecs(t, trov::playout_format_mpd, 0);
  // The track ID joins the two readers' results; at() throws if mp4box.js does not list the track.
  std::string const theirs = mp4box_codecs(path()).at(t.tkhd_.track_id_);
  std::string const name = GetParam().name;
  // Dots count the fields. "av01.0.00M.08" has 3, and the full AV1 form with its six optional
  // fields has 9. The full VP9 form has five optional fields and so 8. Anything between would be a
  // partly written tail.
  std::size_t const dots = std::count(ours.begin(), ours.end(), '.');
  if(name.compare(0, 3, "av1") == 0 || name.compare(0, 3, "vp9") == 0)
  {
    // mp4box.js writes the mandatory fields only; ours add all the optional
    // ones, or none when they have their defaults.
    ASSERT_TRUE(trov_test::starts_with(ours, theirs)) << ours << " " << theirs;
    if(name.compare(0, 3, "av1") == 0)
      EXPECT_TRUE(dots == 3 || dots == 9) << ours;
    else
      EXPECT_TRUE(dots == 3 || dots == 8) << ours;
  }
  else
  {
    // Hexadecimal fields: case and leading zeros do not matter to players.
    EXPECT_EQ(normalized_hex_fields(ours), normalized_hex_fields(theirs));
  }
}

// ffprobe's names of the profiles by codec.
std::map<std::string, std::string> const profile_prefixes = {
  {"Constrained Baseline", "avc1.42"}, {"Baseline", "avc1.42"},
  {"Main", ""},                          {"High", "avc1.64"},
  {"LC", "mp4a.40.2"},                   {"Profile 0", "vp09.00."},
  {"Profile 2", "vp09.02."},
};

TEST_P(codec_string_media, profile_and_level_as_ffprobe_reads_them)
{
  trov::trak_t const t = trak();
  std::string const codecs = trov::get_codecs(t, trov::playout_format_mpd, 0);
  ptree const stream = trov_test::ffprobe_streams(trov_test::ffprobe(path())).at(0);
  std::string const codec_name = stream.get<std::string>("codec_name");
  std::string const profile = stream.get<std::string>("profile", "");
  // A level that ffprobe does not give becomes -99. No codecs text holds that, so the H.264, HEVC
  // and AV1 comparisons fail rather than pass by accident.
  int const level = stream.get<int>("level", -99);
  char hex[8];
  if(codec_name == "h264")
  {
    // In "avc1.640028" the profile is at 5, the constraint flags at 7 and the level at 9, each as
    // two hex digits. ffprobe gives level 4.0 as 40, which is 28 in hexadecimal.
    std::snprintf(hex, sizeof hex, "%02X", level);
    EXPECT_EQ(codecs.substr(9), hex) << codecs;
    // "Main" is a profile name of both H.264 and HEVC, so its table entry is empty and the H.264
    // value is given here.
    std::string const expected = profile == "Main" ? "avc1.4D" : profile_prefixes.at(profile);
    // Comparing from the dot on (".64" with ".64") leaves out the sample entry code, so the 'avc3'
    // file passes by the same table.
    EXPECT_EQ(codecs.substr(4, 3), expected.substr(4)) << codecs << " " << profile;
  }
  else if(codec_name == "hevc")
  {
    EXPECT_EQ(profile, "Main");
    // The closing dot makes the level match whole: level 30 must not be found inside L300.
    EXPECT_NE(codecs.find(".1.6.L" + std::to_string(level) + "."), std::string::npos)
      << codecs;
  }
  else if(codec_name == "vp9")
  {
    // Only the profile is compared for VP9; the level is left to the comparison with mp4box.js.
    EXPECT_TRUE(trov_test::starts_with(codecs, profile_prefixes.at(profile))) << codecs;
  }
  else if(codec_name == "av1")
  {
    // The AV1 level is its two-digit index followed by M for the main tier, so index 0 is looked
    // for as ".00M.".
    std::snprintf(hex, sizeof hex, ".%02dM.", level);
    EXPECT_NE(codecs.find(hex), std::string::npos) << codecs;
  }
  else if(codec_name == "aac")
  {
    EXPECT_EQ(codecs, profile_prefixes.at(profile));
  }
  else
  {
    // These codecs have no profile in their text, so the whole text is fixed by the codec. The
    // capital in "Opus" matters to the comparison.
    std::map<std::string, std::string> const plain = {
      {"ac3", "ac-3"}, {"eac3", "ec-3"}, {"opus", "Opus"}};
    EXPECT_EQ(codecs, plain.at(codec_name));
  }
}

TEST_P(codec_string_media, average_bitrate_of_the_entry_is_ffprobes)
{
  trov::trak_t const t = trak();
  uint32_t const ours = trov::get_sample_entry_avg_bitrate(t);
  ptree const stream = trov_test::ffprobe_streams(trov_test::ffprobe(path())).at(0);
  double const theirs = stream.get<double>("bit_rate", 0);
  // 0 means that the entry states no average. That is reported as skipped, so it is not mistaken
  // for an agreement.
  if(ours == 0)
  {
    GTEST_SKIP() << "the file's sample entry states no average bitrate";
  }
  // The margin is a tenth plus 8000 bit/s, so 64000 may be off by 14400. The fixed part matters
  // for such short files: over half a second it is only 500 bytes.
  EXPECT_NEAR(ours, theirs, theirs * 0.1 + 8000) << GetParam().name;
  EXPECT_GE(trov::get_sample_entry_max_bitrate(t), ours);
}

// This is a suite of its own because GoogleTest does not allow TEST and TEST_P with different
// fixtures under one suite name.
TEST(codec_string_media_brand, full_hd_avc_fits_its_profile_up_to_60_frames)
{
  if(!media_set_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  // A brand of 0 means that no profile brand fits. The two files differ in frame rate, so the rate
  // alone must move the second one out of 'cfhd'.
  struct
  {
    char const* name;
    trov::frac32_t rate;
    uint32_t brand;
  } const cases[] = {
    {"h264_1080p50", trov::frac32_t(50, 1), trov::make_fourcc("cfhd")},
    {"h264_1080p120", trov::frac32_t(120, 1), 0},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto const traks =
      trov_test::read_traks(trov_test::read_bytes(media_set_t::get().path(c.name)));
    // It starts as 0/1, a value neither case expects, so a call that returned success without
    // setting the rate would be noticed.
    trov::frac32_t rate(0, 1);
    ASSERT_EQ(trov::get_framerate(traks.at(0).get_sample_entry(1), rate), TROV_OK);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(trov::get_cmaf_profile_brand(traks.at(0)), c.brand);
    // 50 divides 600; 120 does too.
    EXPECT_EQ(trov::get_output_timescale(traks.at(0), trov::playout_format_mpd), 600u);
  }
}

// Headless Chromium's MediaSource.isTypeSupported for each MIME type, in
// order; throws when the page did not report.
std::vector<bool> chromium_supports(std::vector<std::string> const& types)
{
  trov_test::temp_dir_t dir;
  std::string list;
  for(std::string const& t : types)
  {
    // The MIME types contain double quotes around the codecs text, and each goes into a
    // double-quoted JavaScript string.
    std::string quoted;
    for(char c : t)
      quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    list += (list.empty() ? "\"" : ",\"") + quoted + "\"";
  }
  // With two types, the first supported, the page text becomes "RESULT:10:END". Assigning the
  // body's textContent also removes the script element, so the dump does not hold the script's own
  // "RESULT:" ahead of the real one.
  std::string const page =
    "<html><body><script>document.body.textContent='RESULT:' + [" + list +
    "].map(t => MediaSource.isTypeSupported(t) ? '1' : '0').join('') + "
    "':END';</script></body></html>";
  std::string const path = dir.file("support.html");
  trov_test::write_bytes(path, std::vector<uint8_t>(page.begin(), page.end()));
  // A profile directory of its own keeps this run apart from any other Chromium of the same user.
  std::string const dom = trov_test::run_command(
    "chromium --headless --disable-gpu --no-sandbox --user-data-dir='" +
    dir.file("profile") + "' --dump-dom 'file://" + path + "' 2>/dev/null");
  std::size_t const begin = dom.find("RESULT:");
  std::size_t const end = dom.find(":END");
  if(begin == std::string::npos || end == std::string::npos)
    throw std::runtime_error("chromium did not report: " + dom);
  std::string const flags = dom.substr(begin + 7, end - begin - 7);
  // One digit a type is required. This also catches a page whose script never ran, where the
  // markers are found in the script's source and the text between them is not the digits.
  if(flags.size() != types.size())
    throw std::runtime_error("chromium reported " + flags);
  std::vector<bool> result;
  for(char c : flags)
    result.push_back(c == '1');
  return result;
}

// An audio track whose one entry is 'mp4a' with these AudioSpecificConfig
// bytes.
trov::trak_t aac_trak(std::vector<uint8_t> const& config)
{
  // The track has no samples and no other boxes filled in: get_codecs works from the sample entry
  // and its configuration.
  trov::trak_t trak(0, trov::make_fourcc("soun"));
  auto entry = std::make_shared<trov::audio_sample_entry_t>(trov::make_fourcc("mp4a"));
  entry->codec_config_ = config;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

TEST(codec_string_chromium, every_text_for_a_codec_chromium_decodes_is_accepted)
{
  if(!media_set_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  if(!trov_test::have_program("chromium"))
    QUILLON_SKIP_WITHOUT_PEER("chromium is not installed");
  // Debian's Chromium decodes neither HEVC nor AC-3 nor E-AC-3.
  std::vector<std::string> types;
  // Runs in step with types, so that a refusal can name the file it came from; every push to one
  // needs a push to the other.
  std::vector<std::string> names;
  for(media_case_t const& c : media_cases)
  {
    std::string const name = c.name;
    // The two-letter prefix catches "ac3" but not "aac_lc", which starts with "aa".
    if(name.compare(0, 4, "hevc") == 0 || name.compare(0, 2, "ac") == 0 ||
       name == "eac3")
      continue;
    auto const traks =
      trov_test::read_traks(trov_test::read_bytes(media_set_t::get().path(name)));
    std::string const kind = std::string(c.handler) == "vide" ? "video" : "audio";
    // The text depends on the output format as well as on the track, so both forms have to be
    // acceptable.
    for(trov::playout_format_t output : {trov::playout_format_mpd, trov::playout_format_hls})
    {
      types.push_back(kind + "/mp4; codecs=\"" +
                      trov::get_codecs(traks.at(0), output, 0) + "\"");
      names.push_back(name);
    }
  }
  // HE-AAC (SBR) and HE-AAC v2 (SBR and PS), explicitly signalled.
  for(auto const& config : {std::vector<uint8_t>{0x2b, 0x11, 0x88, 0x00},
                            std::vector<uint8_t>{0xeb, 0x09, 0x88, 0x00}})
  {
    types.push_back("audio/mp4; codecs=\"" +
                    trov::get_codecs(aac_trak(config), trov::playout_format_mpd, 0) +
                    "\"");
    names.push_back("HE-AAC");
  }
  // The two HE-AAC texts were pushed last and are addressed from the end. Explicit signalling puts
  // the SBR or PS object type first, hence 5 and 29 and not the 2 of plain AAC-LC.
  EXPECT_EQ(types[types.size() - 2], "audio/mp4; codecs=\"mp4a.40.5\"");
  EXPECT_EQ(types.back(), "audio/mp4; codecs=\"mp4a.40.29\"");

  // All types go into one page, so the browser starts once; the answers come back in the order of
  // the list.
  std::vector<bool> const supported = chromium_supports(types);
  for(std::size_t i = 0; i != types.size(); ++i)
    EXPECT_TRUE(supported[i]) << names[i] << ": " << types[i];

}

// The case name becomes the last part of the test name, so one codec can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(ffmpeg, codec_string_media,
                         ::testing::ValuesIn(media_cases),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
