#ifndef QUILLON_TESTS_MANIFEST_ISM_ADD_INPUT_MEDIA_H
#define QUILLON_TESTS_MANIFEST_ISM_ADD_INPUT_MEDIA_H

// What the tests of building a server manifest from inputs share: a
// processing context that records its log lines, the inputs made once per
// process by ffmpeg (one H.264 video in three bitrates, AAC audio in two
// languages, a file with both, a CMAF file, PNG and JPEG images), and the
// file-type box patched to other brands.

#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "core/mp4_read.h"
#include "io/process_context_life.h"
#include "support/media_cache.h"
#include "support/temp_files.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/mp4_test_media.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace trov_test {

/// A processing context in its own memory whose log lines are kept.
struct test_context_t : context_holder_t
{
  test_context_t() { keep_log_lines(); }
};

/// The inputs, made once per process.
class input_media_t
{
public:
  static input_media_t& get()
  {
    static input_media_t media;
    return media;
  }

  bool available() const { return available_; }
  std::string const& dir() const { return dir_.path(); }
  std::string path(std::string const& name) const { return dir_.file(name); }

  /// A copy of `name` as `copy` with the compatible brand at `index` of its
  /// file-type box replaced by `brand`.
  std::string with_brand(std::string const& name, std::string const& copy,
                         std::size_t index, char const (&brand)[5]) const
  {
    std::vector<uint8_t> bytes = read_bytes(path(name));
    EXPECT_EQ(trov::read_32(bytes.data() + 4), trov::make_fourcc("ftyp"));
    std::size_t const offset = 16 + 4 * index;
    EXPECT_LE(offset + 4, trov::read_32(bytes.data()));
    std::memcpy(bytes.data() + offset, brand, 4);
    write_bytes(path(copy), bytes);
    return path(copy);
  }

private:
  input_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video =
      "-f lavfi -i testsrc=size=160x90:rate=25 -t 2 -c:v libx264 "
      "-pix_fmt yuv420p ";
    std::string const audio =
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a aac ";
    std::vector<std::pair<std::string, char const*>> const files = {
      {video + "-b:v 100k", "video_100k.mp4"},
      {video + "-b:v 200k", "video_200k.mp4"},
      {video + "-b:v 400k", "video_400k.mp4"},
      {audio + "-ac 2 -b:a 64k -metadata:s:a:0 language=eng", "audio_eng.mp4"},
      {audio + "-ac 2 -b:a 96k -metadata:s:a:0 language=nld", "audio_nld.mp4"},
      {"-f lavfi -i testsrc=size=160x90:rate=25 "
       "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -map 0 -map 1 "
       "-c:v libx264 -profile:v main -pix_fmt yuv420p -c:a aac -ac 1 "
       "-metadata:s:a:0 language=eng",
       "movie.mp4"},
      {video + "-movflags +cmaf+frag_keyframe+empty_moov+default_base_moof", "cmaf.mp4"},
      {"-f lavfi -i testsrc=size=32x32 -frames:v 1", "image.png"},
      {"-f lavfi -i testsrc=size=32x32 -frames:v 1", "image.jpg"},
    };
    std::vector<std::future<std::string>> made;
    for(auto const& file : files)
      made.push_back(std::async(std::launch::async, [this, &file] {
        std::string output;
        return make_with_ffmpeg(file.first, path(file.second), output)
                 ? std::string()
                 : std::string("ffmpeg did not make ") + file.second + ": " + output;
      }));
    for(auto& m : made)
    {
      std::string const failed = m.get();
      if(!failed.empty())
        throw std::runtime_error(failed);
    }
    available_ = true;
  }

  temp_dir_t dir_;
  bool available_ = false;
};

/// The URL of a local path.
inline trov::url_t url_of(std::string const& path)
{
  return trov::create_url_from_path(path);
}

inline std::string lower(std::string text)
{
  for(char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

/// The codecs text of every track as mp4box.js gives it (lower case), by
/// track ID.
inline std::map<uint32_t, std::string> mp4box_codecs(std::string const& path)
{
  std::string const dir = mp4box_tool_dir();
  std::ifstream installed(dir + "/node_modules/mp4box/package.json");
  if(!installed)
    throw std::runtime_error("the mp4box npm package is not installed in " +
                             dir + " (run scripts/setup-node-tools)");
  ptree const tracks = parse_json(
    "{\"tracks\":" +
    run_command("node '" + dir + "/mp4box_codecs.mjs' '" + path + "'") + "}");
  std::map<uint32_t, std::string> codecs;
  for(auto const& t : tracks.get_child("tracks"))
    codecs[t.second.get<uint32_t>("id")] = lower(t.second.get<std::string>("codec"));
  return codecs;
}

} // namespace trov_test

#define QUILLON_REQUIRE_INPUT_MEDIA()                                          \
  do                                                                           \
  {                                                                            \
    if(!::trov_test::input_media_t::get().available())                         \
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed to make the "   \
                                "inputs");                                     \
  } while(0)

#endif
