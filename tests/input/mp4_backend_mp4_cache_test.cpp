// The MP4 backend with the process's cache of track indexes against the
// backend without it: the fragment boundaries (for several minimum
// fragment lengths, which the cache keeps apart) and every fragment's
// samples are the same, cold and warm.
#include "input/mp4_backend_mp4.h"

#include "input/backend_media.h"
#include "mp4/cache/track_index_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace trov;
using namespace trov_test;

namespace {

// Gives the next calls an empty cache, so the first of them runs cold. Off means both limits are
// zero; the cache is still there.
void set_cache(bool on)
{
  track_index_cache_t& cache = track_index_cache_t::instance();
  cache.clear();
  cache.set_limits(on ? track_index_cache_t::default_max_entries : 0,
                   on ? track_index_cache_t::default_max_bytes : 0);
}

// The boundaries, then each fragment's samples and timeline, as text.
std::string fragments(std::string const& name, uint32_t track_id, frac32_t minimum)
{
  // Context, manifest and backend are built anew on each call, so between calls only the process's
  // cache can carry anything over.
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  ism.hls_minimum_fragment_length = minimum;
  backend_file_mp4 backend(playout_format_hls, ism, backend_media_t::get().url(name), track_id,
                           context.context);
  std::ostringstream out;
  times_t const times = backend.get_times();
  for(uint64_t t : times)
    out << t << ' ';
  out << '\n';
  // The last time is the end of the last fragment, not a start: five times give four fragments.
  // Written as i + 1, the test also holds for an empty list, where size() - 1 would wrap.
  for(std::size_t i = 0; i + 1 < times.size(); ++i)
  {
    smil_switch_t record = media_record(name, track_id == 1 ? "vide" : "soun", track_id);
    output_track_t track(playout_format_hls, record);
    sample_table_t const table = backend.fragment_by_index(track, i);
    out << i << ": " << table.fragment_samples_.base_media_decode_time_ << ' '
        << track.is_last_fragment_ << ' ' << track.fragment_timeline_.size() << '\n';
    for(sample_t const& s : table.fragment_samples_)
      out << s.dts_ << ' ' << s.duration_ << ' ' << s.cto_ << ' ' << s.pos_ << ' ' << s.size_
          << ' ' << s.flags_ << '\n';
  }
  return out.str();
}

} // namespace

TEST(mp4_backend_mp4_cache, fragments_equal_the_uncached_ones)
{
  REQUIRE_BACKEND_MEDIA();
  for(char const* name : {"progressive", "bframes", "mfra", "sidx"})
    for(uint32_t track_id : {1u, 2u})
    {
      // No minimum, four seconds and one and a half seconds, all for the same track: an entry
      // stored under one minimum and served for another would show as different text.
      std::vector<frac32_t> const minimums = {frac32_t(), frac32_t(4, 1), frac32_t(3, 2)};
      std::vector<std::string> expected;
      set_cache(false);
      for(frac32_t const& minimum : minimums)
        expected.push_back(fragments(name, track_id, minimum));
      set_cache(true);
      // Pass 0 starts from the emptied cache, pass 1 repeats the same requests with whatever pass
      // 0 left there.
      for(int pass = 0; pass != 2; ++pass)
        for(std::size_t i = 0; i != minimums.size(); ++i)
          EXPECT_EQ(fragments(name, track_id, minimums[i]), expected[i])
            << name << " track " << track_id << " minimum " << minimums[i].x_ << "/"
            << minimums[i].y_ << " pass " << pass;
      // Equal text alone would also come from a cache that is never used.
      EXPECT_GT(track_index_cache_t::instance().get_statistics().hits_, 0u) << name;
    }
  // The cache outlives this test, so later tests in the process get it back empty and with its
  // default limits.
  set_cache(true);
}
