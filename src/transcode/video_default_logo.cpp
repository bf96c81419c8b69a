#include "transcode/video_frame_source.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace trov {
namespace video {

namespace {

// The logo is the word QUILLON in blocky capitals, drawn from a 5 x 7 cell
// font: each cell is logo_cell_w x logo_cell_h pixels, letters stand one
// cell apart, and the word is centred on a black background. The letters
// shade from white at the top to light grey at the bottom.
constexpr uint32_t logo_width = 306;
constexpr uint32_t logo_height = 92;
constexpr uint32_t glyph_cols = 5;
constexpr uint32_t glyph_rows = 7;
constexpr uint32_t logo_cell_w = 7;
constexpr uint32_t logo_cell_h = 9;
constexpr uint8_t logo_top_luma = 235;
constexpr uint8_t logo_bottom_luma = 180;

using glyph_t = std::array<char const*, glyph_rows>;

constexpr glyph_t glyph_q = {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"};
constexpr glyph_t glyph_u = {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
constexpr glyph_t glyph_i = {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."};
constexpr glyph_t glyph_l = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"};
constexpr glyph_t glyph_o = {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
constexpr glyph_t glyph_n = {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"};

constexpr std::array<glyph_t const*, 7> logo_word = {
  &glyph_q, &glyph_u, &glyph_i, &glyph_l, &glyph_l, &glyph_o, &glyph_n};

constexpr uint32_t word_width =
  logo_word.size() * glyph_cols * logo_cell_w + (logo_word.size() - 1) * logo_cell_w;
constexpr uint32_t word_height = glyph_rows * logo_cell_h;
constexpr uint32_t word_left = (logo_width - word_width) / 2;
constexpr uint32_t word_top = (logo_height - word_height) / 2;
static_assert(word_width <= logo_width && word_height <= logo_height,
              "the word fits the logo");

uint8_t shade_of_row(uint32_t row_in_word)
{
  return static_cast<uint8_t>(logo_top_luma -
    (logo_top_luma - logo_bottom_luma) * row_in_word / (word_height - 1));
}

void draw_glyph(std::vector<uint8_t>& luma, glyph_t const& glyph, uint32_t left)
{
  for(uint32_t y = 0; y != word_height; ++y)
  {
    char const* row = glyph[y / logo_cell_h];
    for(uint32_t x = 0; x != glyph_cols * logo_cell_w; ++x)
      if(row[x / logo_cell_w] == '#')
        luma[std::size_t(word_top + y) * logo_width + left + x] = shade_of_row(y);
  }
}

} // namespace

frame_t make_default_logo_frame()
{
  std::vector<uint8_t> picture = make_nv12_picture(logo_width, logo_height);
  uint32_t left = word_left;
  for(glyph_t const* glyph : logo_word)
  {
    draw_glyph(picture, *glyph, left);
    left += (glyph_cols + 1) * logo_cell_w;
  }
  return frame_t(logo_width, logo_height, 0, 1, std::move(picture), false);
}

} // namespace video
} // namespace trov
