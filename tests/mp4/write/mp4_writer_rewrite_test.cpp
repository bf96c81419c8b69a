// Outside readers accept the movie boxes we write: ffmpeg-made progressive
// files are read into the model, given a new moov by our writer in front of
// their original mdat, and checked by ffprobe (silent), ffmpeg (the same
// decoded frames) and the mp4box package (the codec strings ffprobe's
// codec, profile and level call for).

#include "mp4/mp4_writer_movie_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using trov_test::ptree;

struct case_t
{
  char const* name;
  char const* options;
};

// Tiny and fast: 10 frames of 64x48, half a second of sound.
case_t const cases[] = {
  {"avc_aac", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 "
              "-t 1 -c:v libx264 -bf 2 -c:a aac"},
  {"hevc", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx265 "
           "-x265-params log-level=none -tag:v hvc1"},
  {"av1", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libaom-av1 -cpu-used 8"},
  {"vp9", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libvpx-vp9 -deadline realtime"},
};

class media_t
{
public:
  static media_t& get()
  {
    static media_t media;
    return media;
  }
  std::string path(std::string const& name) const { return files_.path(name); }

private:
  media_t()
  {
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    for(case_t const& c : cases)
      files_.add(c.name, c.options);
    files_.make();
  }
  trov_test::ffmpeg_files_t files_;
};

// The decoded frames' checksums. A square pixel aspect ratio is not
// written as a pasp box, so for codecs without an aspect ratio in their
// bitstream (VP9) ffmpeg says "unknown" (0/1) where the source's pasp said
// 1/1; both mean square pixels.
std::string framemd5(std::string const& path)
{
  std::string text = trov_test::run_command("ffmpeg -nostdin -v error -xerror -i '" + path +
                                            "' -f framemd5 - 2>&1");
  for(std::size_t at = text.find("#sar "); at != std::string::npos;
      at = text.find("#sar ", at + 1))
  {
    std::size_t const end = text.find('\n', at);
    std::size_t const value = text.rfind(' ', end) + 1;
    if(text.compare(value, end - value, "0/1") == 0)
      text.replace(value, end - value, "1/1");
  }
  return text;
}

unsigned hex_value(std::string const& text)
{
  return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

std::vector<std::string> split(std::string const& text, char separator)
{
  std::vector<std::string> parts(1);
  for(char c : text)
  {
    if(c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The codec string mp4box gives against ffprobe's codec, profile, level
// and pixel format.
void expect_codec_matches(std::string const& codec, ptree const& stream)
{
  std::string const name = stream.get<std::string>("codec_name");
  std::string const profile = stream.get<std::string>("profile", "");
  int const level = stream.get<int>("level", -99);
  std::string const pix_fmt = stream.get<std::string>("pix_fmt", "");
  int const bit_depth = pix_fmt.find("10") != std::string::npos ? 10 : 8;
  std::vector<std::string> const parts = split(codec, '.');
  SCOPED_TRACE(codec + " against " + name + " " + profile);
  if(name == "h264")
  {
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], "avc1");
    unsigned const profile_idc = hex_value(parts[1].substr(0, 2));
    unsigned const level_idc = hex_value(parts[1].substr(4, 2));
    std::map<std::string, unsigned> const idc = {
      {"Constrained Baseline", 66}, {"Baseline", 66}, {"Main", 77}, {"High", 100},
      {"High 10", 110}, {"High 4:2:2", 122}, {"High 4:4:4 Predictive", 244}};
    EXPECT_EQ(profile_idc, idc.at(profile));
    EXPECT_EQ(static_cast<int>(level_idc), level);
  }
  else if(name == "hevc")
  {
    ASSERT_GE(parts.size(), 4u);
    EXPECT_EQ(parts[0], "hvc1");
    std::map<std::string, std::string> const idc = {{"Main", "1"}, {"Main 10", "2"},
                                                     {"Rext", "4"}};
    EXPECT_EQ(parts[1], idc.at(profile));
    EXPECT_EQ(parts[3], "L" + std::to_string(level));
  }
  else if(name == "av1")
  {
    ASSERT_GE(parts.size(), 4u);
    EXPECT_EQ(parts[0], "av01");
    std::map<std::string, std::string> const idc = {{"Main", "0"}, {"High", "1"},
                                                     {"Professional", "2"}};
    EXPECT_EQ(parts[1], idc.at(profile));
    EXPECT_EQ(std::stoi(parts[3]), bit_depth);
  }
  else if(name == "vp9")
  {
    ASSERT_GE(parts.size(), 4u);
    EXPECT_EQ(parts[0], "vp09");
    EXPECT_EQ("Profile " + std::to_string(std::stoi(parts[1])), profile);
    EXPECT_EQ(std::stoi(parts[3]), bit_depth);
  }
  else if(name == "aac")
  {
    std::map<std::string, std::string> const object_type = {{"LC", "2"}, {"HE-AAC", "5"}};
    EXPECT_EQ(codec, "mp4a.40." + object_type.at(profile));
  }
  else
  {
    ADD_FAILURE() << "no codec rule for " << name;
  }
}

TEST(writer_rewrite, outside_readers_accept_the_rewritten_movie)
{
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed to make and check the files");
  bool const with_mp4box = trov_test::mp4box_unavailable_reason().empty();
  trov_test::temp_dir_t dir;
  trov::ftyp_t brands;
  brands.set_major_brand(trov::make_fourcc("isom"), 512);

  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const source = media_t::get().path(c.name);
    std::vector<uint8_t> const file = trov_test::read_bytes(source);
    std::vector<uint8_t> const rewritten =
      trov_test::rewrite_moov_first(file, trov_test::read_movie(file), brands);
    std::string const out = dir.file(std::string(c.name) + "_out.mp4");
    trov_test::write_bytes(out, rewritten);

    // The moov now comes first, so every chunk offset moved.
    trov::box_reader const top(rewritten.data(), rewritten.size());
    auto second = top.begin();
    ++second;
    EXPECT_EQ((*second).type(), trov::make_fourcc("moov"));

    EXPECT_EQ(trov_test::run_command("ffprobe -v error -show_streams '" + out +
                                     "' 2>&1 >/dev/null"),
              "");
    EXPECT_EQ(framemd5(out), framemd5(source));

    std::vector<ptree> const streams =
      trov_test::ffprobe_streams(trov_test::ffprobe(out));
    if(!with_mp4box)
      continue;
    ptree const info = trov_test::parse_json(trov_test::run_command(
      "node '" + trov_test::mp4box_tool_dir() + "/mp4box_info.mjs' '" + out + "'"));
    ASSERT_EQ(info.count("error"), 0u) << info.get<std::string>("error", "");
    std::vector<std::string> codecs;
    for(auto const& track : info.get_child("tracks"))
      codecs.push_back(track.second.get<std::string>("codec"));
    ASSERT_EQ(codecs.size(), streams.size());
    for(std::size_t i = 0; i != codecs.size(); ++i)
      expect_codec_matches(codecs[i], streams[i]);
  }
  if(!with_mp4box)
    QUILLON_SKIP_WITHOUT_PEER(trov_test::mp4box_unavailable_reason());
}

} // namespace
