#ifndef QUILLON_TESTS_METADATA_ID3_TEST_MEDIA_H
#define QUILLON_TESTS_METADATA_ID3_TEST_MEDIA_H

// What the ID3 tests share: tags and frames built by hand from the ID3v2.4
// layout (not by the writers under test), the bytes a writer puts in a
// chain, and MP3 files and a PNG picture made by ffmpeg with ffprobe's
// reading of them.

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"

// Boost's translator trips a false maybe-uninitialized warning in some
// builds (sanitizers, -O2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

using bytes_t = std::vector<uint8_t>;

inline bytes_t bytes_of(std::string const& text)
{
  return bytes_t(text.begin(), text.end());
}

inline bytes_t concat(std::vector<bytes_t> const& parts)
{
  bytes_t out;
  for(bytes_t const& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

/// 28 bits as four 7-bit bytes, most significant first.
inline bytes_t syncsafe_bytes(uint32_t value)
{
  return {uint8_t(value >> 21 & 0x7F), uint8_t(value >> 14 & 0x7F),
          uint8_t(value >> 7 & 0x7F), uint8_t(value & 0x7F)};
}

/// A frame: identifier, syncsafe body size, flags 0, body.
inline bytes_t frame_bytes(std::string const& id, bytes_t const& body)
{
  return concat({bytes_of(id), syncsafe_bytes(uint32_t(body.size())), {0, 0}, body});
}

/// A version 4.0 tag header with `flags` and `size` after it, then `frames`.
inline bytes_t tag_bytes(bytes_t const& frames, uint8_t flags = 0)
{
  return concat({bytes_of("ID3"), {4, 0, flags}, syncsafe_bytes(uint32_t(frames.size())),
                 frames});
}

/// What `write` puts through a bucket writer, as one byte vector.
inline bytes_t written_by(std::function<void(trov::bucket_writer&)> const& write)
{
  trov::unique_buckets_ptr chain = trov::buckets_create();
  {
    trov::bucket_writer writer(chain.get(), 0);
    write(writer);
  }
  bytes_t out(::buckets_size(chain.get()));
  if(!out.empty())
    trov::buckets_flatten_to_buffer(chain.get(), out.data());
  return out;
}

using ptree = boost::property_tree::ptree;

/// ffprobe's JSON answer about a file, with the given options.
inline ptree ffprobe_json(std::string const& path, std::string const& options)
{
  return parse_json(run_command("ffprobe -v error " + options + " -of json '" + path + "'"));
}

/// A second of a 440 Hz tone as MP3 with `options` for the output (tags,
/// a picture mapped from "cover.png" in the folder as `-i` input 1).
inline std::string make_mp3(temp_dir_t const& dir, std::string const& name,
                            std::string const& options)
{
  std::string const path = dir.file(name);
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
              "sine=frequency=440:duration=1 " + options + " -c:a libmp3lame '" +
              path + "'");
  return path;
}

/// The size of the one packet of stream 1 (the attached picture) in
/// ffprobe's answer with -show_packets; 0 when there is none.
inline std::size_t picture_packet_size(ptree const& probe)
{
  for(auto const& p : probe.get_child("packets"))
    if(p.second.get<int>("stream_index") == 1)
      return p.second.get<std::size_t>("size");
  return 0;
}

/// A 16x16 red PNG picture, "cover.png" in the folder.
inline std::string make_cover(temp_dir_t const& dir)
{
  std::string const path = dir.file("cover.png");
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
              "color=c=red:s=16x16:d=1 -frames:v 1 '" + path + "'");
  return path;
}

/// "tagged.mp3" in the folder: ffmpeg's ID3v2.4 tag with `metadata`
/// (-metadata options) and "cover.png" as attached picture.
inline std::string make_tagged_mp3(temp_dir_t const& dir, std::string const& metadata)
{
  std::string const cover = make_cover(dir);
  return make_mp3(dir, "tagged.mp3",
                  "-i '" + cover + "' -map 0 -map 1 -c:v png -disposition:v attached_pic "
                  "-id3v2_version 4 " + metadata);
}

/// Tests against ffmpeg-made files and ffprobe's reading, in a folder of
/// their own.
class id3_ffmpeg_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe not installed");
  }

  temp_dir_t dir_{"quillon-id3"};
};

} // namespace trov_test

#endif
