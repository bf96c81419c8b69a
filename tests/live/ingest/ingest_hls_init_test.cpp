#include "live/ingest/ingest_hls_init.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct init_path_t
{
  char const* path;
  bool init;
};

// What ffmpeg names its init segments, and paths that must stay refused as
// naming no stream (or that name one).
init_path_t const init_paths[] = {
  { "init.mp4", true },
  { "init_0.mp4", true },
  { "hls/cam/INIT.MP4", true },
  { "header.cmfi", true },
  { "header.m4i", true },
  { "Streams(cam)/init.mp4", false }, // in a stream's path: the stream's own
  { "", false },
  { "seg-0.m4s", false },
  { "seg-0.ts", false },
  { "cam", false },
  { ".mp4", false },
  { "../init.mp4", false },
  { "a//init.mp4", false },
  { "/init.mp4", false },
  { "live.isml.d/init.mp4", false },
  { "init.kvx.1.mp4", false },
  { "in it.mp4", false },
};

TEST(ingest_hls_init, init_paths_are_plain_media_file_names_outside_a_stream)
{
  for(init_path_t const& c : init_paths)
    EXPECT_EQ(trov::is_hls_init_path(c.path), c.init) << c.path;
}

// The key of each init is its own, never a stream's name (which is a safe
// id without '#' or ':'), and names no folder.
TEST(ingest_hls_init, keys_are_apart_from_streams_and_each_other)
{
  EXPECT_EQ(trov::hls_init_key("init.mp4"), "#hls-init:init.mp4");
  EXPECT_EQ(trov::hls_init_key("a/init.mp4"), "#hls-init:a:init.mp4");
  EXPECT_NE(trov::hls_init_key("a/init.mp4"), trov::hls_init_key("a_init.mp4"));
  EXPECT_EQ(trov::hls_init_key("a/b/init.mp4").find('/'), std::string::npos);
}

} // namespace
