// Which paths name what a publishing point stores, and which of them a
// document may read: a point's manifest its own media folder (events'
// too) and a database in its tree, a file in a media folder that folder,
// nothing for any other document -- a sibling point's media and look-alike
// names included.

#include "core/pubpoint_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(pubpoint_store, names_the_stores_in_any_component)
{
  struct row_t
  {
    char const* path;
    bool store;
  } const rows[] = {
    { "/srv/live/ca.isml.d/cam.ismv", true },
    { "/srv/live/CA.ISML.D", true },
    { "/srv/live/ca.ssml.d/x/cam.ismv", true },
    { "/srv/live/ca.db3", true },
    { "/srv/live/ca.db3-wal", true },
    { "/srv/live/ca.db3-shm", true },
    { "/srv/live/ca.db3-journal", true },
    { "/srv/live/ca.isml.kvx.12.0123456789abcdef", true },
    { "/srv/live/CA.ISML.KVX.12.0123456789ABCDEF", true },
    { "/srv/live/.kvx./cam.mp4", true },
    { "/srv/live/ca..kvx.x", true },
    { "/srv/live/ca.kvx", false },
    { "/srv/live/ca.kvx/x.mp4", false },
    { "/srv/live/ca.isml", false },
    { "/srv/live/ca.ism.d.txt", false },
    { "/srv/live/notes.db3.txt", false },
    { "/srv/live/plain.mp4", false },
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::names_pubpoint_store(row.path), row.store) << row.path;
}

TEST(pubpoint_store, a_document_reads_only_its_own_point_s_files)
{
  struct row_t
  {
    char const* path;
    char const* document;
    bool own;
  } const rows[] = {
    { "/srv/live/ca.isml.d/cam.ismv", "/srv/live/ca.isml", true },
    { "/srv/live/ca.isml.d/x/cam-3.ismv", "/srv/live/ca.isml", true },
    { "/srv/live/e1/ca.isml.d/cam.ismv", "/srv/live/ca.isml", true },
    { "/srv/live/ca.db3", "/srv/live/ca.isml", true },
    { "/srv/live/ca.db3-wal", "/srv/live/ca.isml", true },
    { "/srv/live/e1/ca.db3", "/srv/live/ca.isml", true },
    // Where database_path puts it.
    { "/srv/live/db/archive.db3", "/srv/live/ca.isml", true },
    { "/srv/live/ca.ssml.d/cam.ismv", "/srv/live/ca.ssml", true },
    { "/srv/live/ca.isml.d/cam.ismv", "/srv/live/ca.isml.d/cam.ismv", true },
    { "/srv/live/ca.isml.d/audio.ismv", "/srv/live/ca.isml.d/cam.ismv", true },
    // Another point beside it, or one whose name only begins the same.
    { "/srv/live/cb.isml.d/cam.ismv", "/srv/live/ca.isml", false },
    { "/srv/live/cab.isml.d/cam.ismv", "/srv/live/ca.isml", false },
    { "/srv/other/ca.db3", "/srv/live/ca.isml", false },
    { "/srv/live/cb.isml.d/ca.db3", "/srv/live/ca.isml", false },
    { "/srv/live/e1/e2/ca.isml.d/cam.ismv", "/srv/live/ca.isml", false },
    { "/srv/live/cb.isml.d/cam.ismv", "/srv/live/ca.isml.d/cam.ismv", false },
    { "/srv/other/ca.isml.d/cam.ismv", "/srv/live/ca.isml", false },
    // The media folder itself is no file to read.
    { "/srv/live/ca.isml.d", "/srv/live/ca.isml", false },
    // A document that is no point's manifest reads no point's files.
    { "/srv/live/ca.isml.d/cam.ismv", "/srv/live/thief.ism", false },
    { "/srv/live/ca.db3", "/srv/live/ca.ism", false },
    { "/srv/live/ca.isml.kvx.12.0123456789abcdef", "/srv/live/ca.isml", false },
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::is_own_pubpoint_store(row.path, row.document), row.own)
      << row.path << " from " << row.document;
}

} // namespace
