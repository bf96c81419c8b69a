#ifndef QUILLON_TESTS_MP4_MP4_FRAGMENT_MEDIA_H
#define QUILLON_TESTS_MP4_MP4_FRAGMENT_MEDIA_H

// Fragmented MP4 files made by ffmpeg once per test binary, for the fragment
// views, the records and the chunk stream. One encode (testsrc2 320x240 at
// 25 fps and a sine, 2 s, libx264 and AAC) is remuxed without re-encoding
// into every layout, so all files hold the same samples.

#include "mp4/mp4_test_media.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {

class fragment_media_t
{
public:
  /// The files:
  ///  - "clear":    progressive, the encode itself;
  ///  - "frag":     frag_keyframe+empty_moov+default_base_moof (mfra at the
  ///                end);
  ///  - "sidx":     frag_keyframe+empty_moov+global_sidx (one sidx per track
  ///                after the moov);
  ///  - "dash":     -movflags +dash (a sidx before each fragment);
  ///  - "ismv":     Smooth Streaming (-f ismv, isml with look-ahead: tfxd
  ///                and tfrf in every traf);
  ///  - "prft":     fragmented with -write_prft wallclock (a prft before
  ///                each moof);
  ///  - "cenc":     fragmented and CENC-encrypted (sinf, tenc);
  ///  - "cenc_prog": progressive and CENC-encrypted (senc, saiz, saio in
  ///                each stbl);
  ///  - "segments": the video of "clear" through the DASH muxer, its init
  ///                segment and media segments (styp, sidx, moof, mdat)
  ///                joined into one file.
  static fragment_media_t& get()
  {
    static fragment_media_t media;
    return media;
  }

  bool available() const { return !files_.empty(); }

  std::string path(std::string const& name) const
  {
    auto it = files_.find(name);
    return it == files_.end() ? std::string() : it->second;
  }

  std::vector<uint8_t> bytes(std::string const& name) const
  {
    return read_bytes(path(name));
  }

  /// The fragmented files (every one but "clear" and "cenc_prog").
  static std::vector<std::string> fragmented()
  {
    return {"frag", "sidx", "dash", "ismv", "prft", "cenc", "segments"};
  }

  static constexpr char const* key = "00112233445566778899aabbccddeeff";
  static constexpr char const* kid = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

private:
  fragment_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const clear = dir_.file("clear.mp4");
    std::string output;
    if(!make_with_ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 "
                         "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
                         "-c:v libx264 -g 25 -c:a aac -b:a 96k",
                         clear, output))
      throw std::runtime_error("ffmpeg did not make " + clear + ": " + output);
    files_["clear"] = clear;

    std::string const in = "-i '" + clear + "' -c copy ";
    std::string const frag = "-movflags frag_keyframe+empty_moov+default_base_moof ";
    std::string const cenc = "-encryption_scheme cenc-aes-ctr -encryption_key " +
                             std::string(key) + " -encryption_kid " + kid + " ";
    make("frag", in + frag, "mp4");
    make("sidx", in + "-movflags frag_keyframe+empty_moov+global_sidx ", "mp4");
    make("dash", in + "-movflags +dash ", "mp4");
    make("ismv", in + "-f ismv -ism_lookahead 1 -movflags +isml+frag_keyframe ",
         "ismv");
    make("prft", in + frag + "-write_prft wallclock ", "mp4");
    make("cenc", in + frag + cenc, "mp4");
    make("cenc_prog", in + cenc, "mp4");

    std::string const segments = dir_.file("dash");
    run_command("mkdir -p '" + segments + "'");
    ffmpeg("-i '" + clear + "' -map 0:v -c copy -f dash -seg_duration 1 "
           "-use_template 1 -use_timeline 0 '" + segments + "/out.mpd'");
    std::vector<uint8_t> joined = read_bytes(segments + "/init-stream0.m4s");
    for(int i = 1;; ++i)
    {
      char name[64];
      std::snprintf(name, sizeof name, "/chunk-stream0-%05d.m4s", i);
      std::ifstream probe(segments + name);
      if(!probe)
        break;
      std::vector<uint8_t> const segment = read_bytes(segments + name);
      joined.insert(joined.end(), segment.begin(), segment.end());
    }
    files_["segments"] = dir_.file("segments.mp4");
    write_bytes(files_["segments"], joined);
  }

  void ffmpeg(std::string const& options)
  {
    run_command("ffmpeg -nostdin -hide_banner -loglevel error -y " + options);
  }

  void make(std::string const& name, std::string const& options,
            std::string const& extension)
  {
    std::string const path = dir_.file(name + "." + extension);
    ffmpeg(options + "'" + path + "'");
    files_[name] = path;
  }

  temp_dir_t dir_;
  std::map<std::string, std::string> files_;
};

/// The top-level boxes of a byte range: (offset, size, type).
struct top_box_t
{
  uint64_t offset_;
  uint64_t size_;
  std::string type_;
};

inline std::vector<top_box_t> top_boxes(std::vector<uint8_t> const& bytes)
{
  std::vector<top_box_t> out;
  uint64_t offset = 0;
  while(offset + 8 <= bytes.size())
  {
    uint8_t const* p = bytes.data() + offset;
    uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) |
                    (uint64_t(p[2]) << 8) | p[3];
    if(size == 1)
    {
      size = 0;
      for(int i = 8; i != 16; ++i)
        size = (size << 8) | p[i];
    }
    if(size == 0)
      size = bytes.size() - offset;
    out.push_back({offset, size, std::string(reinterpret_cast<char const*>(p + 4), 4)});
    offset += size;
  }
  return out;
}

} // namespace trov_test

#endif
