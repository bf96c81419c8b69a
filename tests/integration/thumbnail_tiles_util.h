#ifndef QUILLON_TESTS_INTEGRATION_THUMBNAIL_TILES_UTIL_H
#define QUILLON_TESTS_INTEGRATION_THUMBNAIL_TILES_UTIL_H

// A thumbnail-tile file as a packager makes it: ffmpeg draws tile pictures
// (a grid of small thumbnails each, stored as JPEG files tile-1.jpg, ...),
// puts them into a QuickTime file as a track of handler vide and sample
// entry jpeg, one picture a sample, and our writer rewrites its movie with
// the DASH-IF thumbnail-tile kind on that track, its value the grid.

#include "module_test_util.h"
#include "mp4/mp4_writer_movie_media.h"
#include "mp4/mp4_writer_test_util.h"
#include "mp4/scheme_id.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

struct thumbnail_tiles_t
{
  /// Tiles in the file.
  int count = 3;
  /// Thumbnails across and down a tile: the kind's value "<columns>x<rows>".
  int columns = 2;
  int rows = 2;
  /// One thumbnail's size.
  int width = 160;
  int height = 90;
  /// Seconds a tile covers; each thumbnail covers its share of them.
  int seconds = 2;

  std::string grid() const { return std::to_string(columns) + "x" + std::to_string(rows); }
};

/// `file` (ffmpeg's QuickTime tile file) with its movie rewritten by our
/// writer, the first track marked with the kind of `grid`.
inline std::vector<uint8_t> mark_thumbnail_tiles(std::vector<uint8_t> const& file,
                                                  std::string const& grid)
{
  trov::moov_t moov = read_movie(file);
  moov.traks_.at(0).udta_.kinds_.insert(
    trov::scheme_id_value_pair_t(trov::dashif_thumbnail_tile.scheme_id_uri, grid));
  return rewrite_moov_first(file, moov, brands({ "isom", "iso2" }));
}

/// Makes tile-1.jpg ... and the marked tile file `tiles` in `dir` (the
/// tiles show testsrc2, so each differs); false with ffmpeg's words in
/// `output` when it fails.
inline bool make_thumbnail_tiles(std::string const& dir, thumbnail_tiles_t const& tiles,
                                 std::string& output)
{
  std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";
  int const per_tile = tiles.columns * tiles.rows;
  bool const made =
    run_capturing(ffmpeg + " -f lavfi -i testsrc2=size=" + std::to_string(tiles.width) + "x" +
                    std::to_string(tiles.height) + ":rate=" + std::to_string(per_tile) + "/" +
                    std::to_string(tiles.seconds) + " -vf tile=" + tiles.grid() +
                    " -frames:v " + std::to_string(tiles.count) + " -q:v 3 " + dir +
                    "/tile-%d.jpg",
                  output) &&
    run_capturing(ffmpeg + " -framerate 1/" + std::to_string(tiles.seconds) + " -i " + dir +
                    "/tile-%d.jpg -c copy -f mov " + dir + "/tiles.mov",
                  output);
  if(!made)
    return false;
  write_bytes(dir + "/tiles.mp4",
              mark_thumbnail_tiles(read_bytes(dir + "/tiles.mov"), tiles.grid()));
  return true;
}

} // namespace trov_test

#endif
