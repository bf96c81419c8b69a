#include "manifest/ism.h"

#include "core/mp4_read.h"
#include "core/mp4_uri.h"
#include "mp4/model/mp4_track.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct archive_case_t
{
  char const* event_id;
  char const* name;
  // Segment 0 adds no suffix. Other numbers go before the extension of the last path segment, so
  // the dot in "dir.x/noext" is not taken for one: segment 1 gives "dir.x/noext-1".
  uint32_t segment;
  char const* resolved;
};

// Where a stream's media lies beside /srv/live.isml.
archive_case_t const archive_cases[] = {
  {"", "video.ismv", 0, "file:///srv/video.ismv"},
  {"", "video.ismv", 3, "file:///srv/video-3.ismv"},
  {"e1", "video.ismv", 0, "file:///srv/e1/video.ismv"},
  {"e1", "video.ismv", 12, "file:///srv/e1/video-12.ismv"},
  {"", "a.b/c.ismv", 2, "file:///srv/a.b/c-2.ismv"},
  {"", "noext", 1, "file:///srv/noext-1"},
  {"", "dir.x/noext", 1, "file:///srv/dir.x/noext-1"},
};

TEST(ism_archive, make_archive_path_places_event_and_segment)
{
  for(archive_case_t const& c : archive_cases)
  {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.segment));
    trov::ism_t ism(trov::url_t("file:///srv/live.isml"));
    ism.event_id = c.event_id;
    trov::url_t name;
    name.path_ = c.name;
    trov::url_t url = ism.make_archive_path(name, c.segment);
    url.resolve(ism.url_);
    EXPECT_EQ(url.to_string(), c.resolved);
  }
}

trov::smil_switch_t record(uint32_t handler, uint32_t track_id, char const* src)
{
  trov::smil_switch_t r(handler);
  r.trak_.tkhd_.track_id_ = track_id;
  r.src = trov::url_t(src);
  return r;
}

TEST(ism_archive, find_track_for_stream_matches_id_and_file_skipping_captions)
{
  trov::ism_t ism(trov::url_t("file:///srv/live.isml"));
  uint32_t const sbtl = trov::make_fourcc("sbtl");
  uint32_t const vide = trov::make_fourcc("vide");
  // The expectations below point at positions 0 to 5 of this list, so its order matters. Record 0
  // has the id and file of record 4 but is a caption track, which the search must pass over.
  ism.tracks_.push_back(record(sbtl, 1, "file:///srv/cam.ismv"));
  ism.tracks_.push_back(record(vide, 1, "file:///srv/other.ismv"));
  ism.tracks_.push_back(record(vide, 2, "file:///srv/cam.ismv"));
  ism.tracks_.push_back(record(vide, 1, "file:///srv/xcam.ismv"));
  ism.tracks_.push_back(record(vide, 1, "file:///srv/cam.ismv"));
  ism.tracks_.push_back(record(vide, 1, "file:///srv/sub/cam.ismv"));

  EXPECT_EQ(ism.find_track_for_stream(1, "cam.ismv"), &ism.tracks_[4]);
  EXPECT_EQ(ism.find_track_for_stream(2, "cam.ismv"), &ism.tracks_[2]);
  EXPECT_EQ(ism.find_track_for_stream(1, "sub/cam.ismv"), &ism.tracks_[5]);
  EXPECT_EQ(ism.find_track_for_stream(3, "cam.ismv"), nullptr);
  // "am.ismv" ends the text "cam.ismv" but is no whole path segment, so it must not match.
  EXPECT_EQ(ism.find_track_for_stream(1, "am.ismv"), nullptr);
}

} // namespace
