// What the multiplexer allocates while it writes a segment of a stored
// file must not grow with the segment's samples: the samples are read in
// place from windows of the file and the packets fill blocks sized once, so
// twice the samples cost no more allocations than a few windows more.

#include "hls/mpegts_mux.h"

#include "core/mp4_uri.h"
#include "hls/ts_test_media.h"
#include "io/output_buckets_file.h"
#include "mp4/load/mp4_scanner.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

namespace {

using namespace trov;
using namespace trov_test;

constexpr uint32_t video_track = 1;
constexpr uint32_t audio_track = 2;

struct muxed_t
{
  std::size_t samples = 0;
  std::size_t allocations = 0;
  std::vector<uint8_t> bytes;
};

// Muxes [0, seconds) of the H.264 + AAC file as it lies in `path` (the
// samples' data unread ranges of the file, as the loader makes them) and
// counts the allocations of the muxer alone.
muxed_t mux_stored(std::string const& path, double seconds)
{
  prep_context_t holder{0};
  mp4_process_context_t& context = holder.context;
  url_t const url = create_url_from_path(path);
  mp4_scanner_t const scanner(context, buckets_file_create(&context, url, 0, UINT64_MAX));
  tables_t tables;
  for(uint32_t id : {video_track, audio_track})
    tables.push_back(std::make_shared<sample_table_t>(
      load_track_samples(context, scanner, id, url, {0, UINT64_MAX})));
  tables = cut(tables, 0, seconds);

  muxed_t result;
  for(auto const& table : tables)
    result.samples += table->fragment_samples_.size();
  ism_t const ism(url_t("http://origin.example/vod/presentation.ism"));
  std::size_t const before = trov_test::allocations;
  mux_ts(context, ism, tables, url_t(), 0, nullptr, false);
  result.allocations = trov_test::allocations - before;
  result.bytes = chain_bytes(context.buckets_);
  return result;
}

TEST(mpegts_mux_allocations, do_not_grow_with_the_samples_of_a_stored_segment)
{
  QUILLON_NEED_TS_MEDIA();
  temp_dir_t dir;
  std::string const path = dir.file("avc_aac.mp4");
  write_bytes(path, ts_media_t::get().bytes("avc_aac"));

  muxed_t const shorter = mux_stored(path, 2.0);
  muxed_t const longer = mux_stored(path, 4.0);
  ASSERT_GT(shorter.samples, 100u);
  ASSERT_GE(longer.samples, 2 * shorter.samples - 4);
  ASSERT_GT(longer.bytes.size(), shorter.bytes.size());
  // The longer segment's extra samples may cost a window or a block more,
  // never an allocation per sample.
  EXPECT_LE(longer.allocations, shorter.allocations + 16)
    << shorter.samples << " samples: " << shorter.allocations << " allocations, "
    << longer.samples << " samples: " << longer.allocations;
}

} // namespace
