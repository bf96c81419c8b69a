/*
 * Converts NV12 samples in place through two lookup tables, so the per-sample work is one array
 * read. The tables are built on first use and then shared by all filters. The filter pulls a
 * frame, has expand_to_full_range rewrite its buffer and hands the same frame on.
 */
#include "transcode/video_range_filter.h"

#include "core/mp4_exception.h"

#include <array>
#include <cstddef>
#include <utility>

namespace trov {
namespace video {

namespace {

using range_table_t = std::array<uint8_t, 256>;

// Maps [low, low + span] onto [0, 255]: round(255 (v - low) / span), clamped.
// Chroma (16 + 224 = 240) keeps its zero point: 128 maps to 128.
range_table_t make_range_table(int low, int span)
{
  range_table_t table{};
  for(int v = 0; v != 256; ++v)
  {
    // Doubling both terms lets span stand for half the divisor, so the division rounds: luma 126
    // gives (110 * 510 + 219) / 438 = 128.
    int const scaled = ((v - low) * 255 * 2 + span) / (2 * span);
    // Clamping must precede the narrowing cast: luma 0 scales to -18 and 255 to 278, which would
    // wrap in a byte.
    int const value = v <= low ? 0 : scaled > 255 ? 255 : scaled;
    table[static_cast<std::size_t>(v)] = static_cast<uint8_t>(value);
  }
  return table;
}

range_table_t const& luma_table()
{
  static range_table_t const table = make_range_table(16, 219);
  return table;
}

range_table_t const& chroma_table()
{
  static range_table_t const table = make_range_table(16, 224);
  return table;
}

void apply_table(range_table_t const& table, uint8_t* first, uint8_t* last)
{
  for(; first != last; ++first)
    *first = table[*first];
}

class full_range_filter_t : public frame_source_t
{
public:
  explicit full_range_filter_t(frame_source_ptr input) : input_(std::move(input))
  {
    TROV_ASSERT(input_ != nullptr);
  }

  frame_t operator()() override
  {
    frame_t frame = (*input_)();
    if(!frame.empty())
      expand_to_full_range(frame.data_, frame.width_, frame.height_);
    return frame;
  }

private:
  frame_source_ptr input_;
};

} // namespace

void expand_to_full_range(std::vector<uint8_t>& nv12, uint32_t width, uint32_t height)
{
  uint64_t const luma_size = uint64_t{width} * height;
  // Checked before the chroma pointer is formed, as everything after the luma bytes is treated as
  // interleaved chroma.
  TROV_ASSERT(nv12.size() == nv12_size(width, height));
  uint8_t* const luma = nv12.data();
  uint8_t* const chroma = luma + luma_size;
  apply_table(luma_table(), luma, chroma);
  apply_table(chroma_table(), chroma, nv12.data() + nv12.size());
}

frame_source_ptr create_full_range_filter(frame_source_ptr input)
{
  return std::make_unique<full_range_filter_t>(std::move(input));
}

} // namespace video
} // namespace trov
