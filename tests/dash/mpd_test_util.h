#ifndef QUILLON_TESTS_DASH_MPD_TEST_UTIL_H
#define QUILLON_TESTS_DASH_MPD_TEST_UTIL_H

// Helpers the MPD builder tests share: the XML text of a model as the MPD
// writer gives it, and the document as the MPD request writes it, checked
// with xmllint, and what a player's parser reads from it; small tracks and
// a presentation source to build from.

#include "manifest/client_manifest.h"
#include "manifest/track_type.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_track_media.h"
#include "mpd/mpd_writer.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "xml/mp4_xml_writer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trov_test {

/// The MPD element of `mpd` as XML text.
inline std::string render_mpd(trov::mpd::mpd_t const& mpd)
{
  trov::xml_text_builder_t builder;
  trov::mpd::write_mpd_xml(builder.writer_, mpd);
  std::vector<uint8_t> const bytes =
    trov::buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(bytes.begin(), bytes.end());
}

/// Writes a document as the MPD request does and checks it with xmllint;
/// returns its path in `dir`.
inline std::string write_checked_mpd(temp_dir_t& dir, trov::mpd::mpd_t const& mpd)
{
  std::string const text = trov::get_xml_declaration() + "\n" +
                           trov::create_generator_comment("test") +
                           render_mpd(mpd) + "\n";
  std::string const path = dir.write_file("movie.mpd", text);
  if(have_program("xmllint"))
    run_command("xmllint --noout '" + path + "'");
  else
    note_missing_peer("xmllint is not installed");
  return path;
}

/// A short H.264 video and AAC stereo audio track made by ffmpeg, once per
/// test binary.
struct tracks_t
{
  bool available = false;
  trov::trak_t video{0, trov::make_fourcc("vide")};
  trov::trak_t audio{0, trov::make_fourcc("soun")};
};

inline tracks_t const& tracks()
{
  static tracks_t const made = [] {
    tracks_t t;
    if(!have_program("ffmpeg"))
      return t;
    ffmpeg_files_t files;
    files.add("video", "-f lavfi -i testsrc=size=160x90:rate=25 -t 1 -c:v libx264");
    files.add("audio", "-f lavfi -i sine=sample_rate=48000 -t 0.5 -ac 2 -c:a aac");
    files.make();
    t.video = read_traks(read_bytes(files.path("video"))).at(0);
    t.audio = read_traks(read_bytes(files.path("audio"))).at(0);
    t.available = true;
    return t;
  }();
  return made;
}

#define REQUIRE_TRACKS()                                                        \
  do                                                                            \
  {                                                                             \
    if(!tracks().available)                                                     \
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the media");             \
  } while(0)

/// A record of the track as a server manifest names and rates it.
inline trov::smil_switch_t record(trov::trak_t const& trak, std::string const& name,
                                  uint32_t bitrate = 100000)
{
  trov::smil_switch_t r(trak.mdia_.hdlr_.handler_type_);
  r.trak_ = trak;
  r.type_ = trov::get_track_type(trak);
  r.src = trov::url_t("http://origin/" + name + ".mp4");
  r.track_name = name;
  r.system_bitrate = bitrate;
  return r;
}

/// A presentation source of given tracks, event messages and, per track
/// name, fragment timelines.
struct test_source_t : trov::create_client_manifest
{
  using trov::create_client_manifest::create_client_manifest;

  std::vector<trov::emsg_t> get_event_messages() override { return events_; }

  trov::fragment_timelines_t
  get_fragment_timelines(trov::smil_switch_t const& track) override
  {
    return timelines_.at(trov::get_track_name(track));
  }

  std::vector<trov::emsg_t> events_;
  std::map<std::string, trov::fragment_timelines_t> timelines_;
};

/// What mpd-parser, a player's MPD parser, reads from the document at
/// `path` (tests/tools/mpd_parse.mjs); the caller skips without node.
inline ptree parse_mpd_with_player(std::string const& path)
{
  return parse_json(run_command("node '" + std::string(QUILLON_TEST_TOOLS_DIR) +
                                "/mpd_parse.mjs' '" + path + "'"));
}

/// The attributes of each Representation as mpd-parser inherits them, in
/// document order.
inline std::vector<ptree> player_representations(std::string const& path)
{
  ptree const parsed = parse_mpd_with_player(path);
  std::vector<ptree> representations;
  for(auto const& r : parsed.get_child("representations"))
    representations.push_back(r.second.get_child("attributes"));
  return representations;
}

/// `count` fragments of `duration` ticks from `start`.
inline trov::fragment_timeline_t make_timeline_run(uint32_t timescale, uint64_t start,
                                                   uint64_t duration, uint32_t count)
{
  trov::fragment_timeline_t t;
  t.timescale_ = timescale;
  for(uint32_t i = 0; i != count; ++i)
    t.add(start + i * duration, duration);
  return t;
}

} // namespace trov_test

#endif
