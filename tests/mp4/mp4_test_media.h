#ifndef QUILLON_TESTS_MP4_MP4_TEST_MEDIA_H
#define QUILLON_TESTS_MP4_MP4_TEST_MEDIA_H

// Test helpers for the box readers: real MP4 files made once per test binary
// by ffmpeg, the answers of two outside peers (ffprobe, and the mp4box npm
// package as a second box parser), and a small builder for hand-made boxes.
// ffprobe's answers and the builder are tests/support/'s, which the tests of
// the areas below use without this header.

#include "mp4/mp4_box_reader.h"
#include "support/box_bytes.h"
#include "support/child_process.h"
#include "support/ffprobe.h"
#include "support/json.h"
#include "support/media_cache.h"
#include "support/peers.h"
#include "support/temp_files.h"

// Boost's translator trips a false maybe-uninitialized warning in some
// builds (sanitizers, -O2).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace trov_test {

/// Where the mp4box package and the tree script live; why the tests that
/// run it must skip (empty when they can run).
inline std::string mp4box_tool_dir()
{
  return QUILLON_TEST_TOOLS_DIR;
}

inline std::string mp4box_unavailable_reason()
{
  return have_program("node") ? std::string() : "node is not installed";
}

/// The box tree of a file as the mp4box package reads it: an array of
/// nodes {type, start, size, hdr_size, fields, children}.
inline ptree mp4box_tree(std::string const& path)
{
  // With node present the package must be there: a missing setup step is a
  // failure, not a skip.
  std::ifstream installed(mp4box_tool_dir() + "/node_modules/mp4box/package.json");
  if(!installed)
    throw std::runtime_error("the mp4box npm package is not installed in " +
                             mp4box_tool_dir() + " (run scripts/setup-node-tools)");
  // read_json keeps a top-level array as children with empty keys.
  return parse_json("{\"boxes\":" +
                    run_command("node '" + mp4box_tool_dir() +
                                "/mp4box_tree.mjs' '" + path + "'") +
                    "}");
}

/// All nodes of a type in an mp4box tree, depth first.
inline void find_nodes(ptree const& children, std::string const& type,
                       std::vector<ptree const*>& out)
{
  for(auto const& c : children)
  {
    if(c.second.get<std::string>("type") == type)
      out.push_back(&c.second);
    if(auto child = c.second.get_child_optional("children"))
      find_nodes(*child, type, out);
  }
}

/// The node of a type after `skip` others of that type in an mp4box tree,
/// depth first; null when there is none.
inline ptree const* find_node(ptree const& children, std::string const& type,
                              int skip = 0)
{
  std::vector<ptree const*> nodes;
  find_nodes(children, type, nodes);
  return skip < static_cast<int>(nodes.size()) ? nodes[static_cast<std::size_t>(skip)] : nullptr;
}

/// Files that ffmpeg makes in a private directory, one command per file,
/// all at once (or copied from the build's cache of made media).
class ffmpeg_files_t
{
public:
  /// Queues "ffmpeg <options> <dir>/<name>.mp4".
  void add(std::string const& name, std::string const& options)
  {
    options_[name] = options;
    files_[name] = dir_.file(name + ".mp4");
  }

  /// Makes every queued file; throws when one was not made.
  void make()
  {
    std::vector<std::future<std::string>> made;
    for(auto const& f : files_)
      made.push_back(std::async(std::launch::async, [this, &f] {
        std::string output;
        return make_with_ffmpeg(options_.at(f.first), f.second, output)
                 ? std::string()
                 : "ffmpeg did not make " + f.second + ": " + output;
      }));
    std::string failed;
    for(auto& m : made)
      failed += m.get();
    if(!failed.empty())
      throw std::runtime_error(failed);
  }

  /// The path of a file; "" when none was added under that name.
  std::string path(std::string const& name) const
  {
    auto it = files_.find(name);
    return it == files_.end() ? std::string() : it->second;
  }

  /// Name to path, for every file added.
  std::map<std::string, std::string> const& files() const { return files_; }

private:
  std::map<std::string, std::string> options_;
  temp_dir_t dir_;
  std::map<std::string, std::string> files_;
};

/// Files that ffmpeg makes once per test binary, on first use: `Media`
/// derives from ffmpeg_media_t<Media> and, in its constructor, queues its
/// files into `files_` and makes them when the peers it needs are there.
template<typename Media>
class ffmpeg_media_t
{
public:
  static Media& get()
  {
    static Media media;
    return media;
  }

  /// Whether the files were made: false when a peer is missing.
  bool available() const { return !files_.files().empty(); }

  /// The path of a file; "" when it was not made.
  std::string path(std::string const& name) const { return files_.path(name); }

protected:
  ffmpeg_files_t files_;
};

/// The real files the tests read, made by ffmpeg from its lavfi test sources
/// (testsrc2 320x240 at 25 fps and a sine, 2 s, libx264 and AAC) once per
/// test binary:
///  - "plain":   progressive, moov after mdat, French commentary audio
///               track (a kind box);
///  - "fast":    progressive with -movflags +faststart (moov first);
///  - "offset":  -output_ts_offset 1.5, so each track starts with an empty
///               edit;
///  - "frag":    fragmented (empty moov, moof/mdat per key frame);
///  - "cenc":    CENC-encrypted (encv/enca with sinf, frma, schm, schi,
///               tenc);
///  - "3gp":     a 3GP file, whose copyright notice is a cprt box.
class media_set_t : public ffmpeg_media_t<media_set_t>
{
public:
  std::vector<std::string> names() const
  {
    std::vector<std::string> out;
    for(auto const& f : files_.files())
      out.push_back(f.first);
    return out;
  }

  /// The key and key id of the "cenc" file, as hex.
  static constexpr char const* cenc_key = "00112233445566778899aabbccddeeff";
  static constexpr char const* cenc_kid = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

private:
  friend class ffmpeg_media_t<media_set_t>;

  media_set_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const sources =
      "-f lavfi -i testsrc2=size=320x240:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
      "-c:v libx264 -g 25 -c:a aac -b:a 96k ";
    files_.add("plain", sources + "-metadata:s:a:0 language=fra -disposition:a:0 default+comment");
    files_.add("fast", sources + "-movflags +faststart");
    files_.add("offset", sources + "-output_ts_offset 1.5");
    files_.add("frag", sources + "-movflags frag_keyframe+empty_moov+default_base_moof");
    files_.add("cenc", sources + "-encryption_scheme cenc-aes-ctr -encryption_key " +
                  cenc_key + " -encryption_kid " + cenc_kid);
    files_.add("3gp", sources + "-metadata copyright=\"(c) quillon tests\" -f 3gp");
    files_.make();
  }
};

/// The first box of `bytes`, read through the box reader (which checks its
/// header); the bytes must outlive it.
inline trov::box_reader::box_t box_of(std::vector<uint8_t> const& bytes)
{
  return *trov::box_reader(bytes.data(), bytes.size()).begin();
}

/// The same over bytes made on the spot: they are kept until the test
/// binary ends, so that views built from them stay valid.
inline trov::box_reader::box_t box_of(std::vector<uint8_t>&& bytes)
{
  static std::deque<std::vector<uint8_t>> kept;
  kept.push_back(std::move(bytes));
  return box_of(kept.back());
}

} // namespace trov_test

#endif
