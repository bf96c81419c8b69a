/*
 * Maps the extension of a path to a format code through a fixed table. The pointer form does the
 * work: it isolates the extension, rejects lengths that no row has, folds the letters to lower
 * case and scans the rows in order. The string form and the publishing point test both go through
 * it, so there is one matching rule. No state is kept between calls.
 */
#include "core/mp4_file_format.h"

#include "core/mp4_util.h"

#include <cstring>

namespace trov {

namespace {

struct extension_row_t
{
  char const* extension_; // lower case, with its dot
  std::size_t length_;
  file_format_t format_;
};

// N counts the terminating zero of the literal, so the stored length is N - 1: ".ts" has N = 4 and
// gives 3.
template<std::size_t N>
constexpr extension_row_t row(char const (&extension)[N], file_format_t format)
{
  return extension_row_t{extension, N - 1, format};
}

// Lookup table, searched in order; the first row that matches wins.
constexpr extension_row_t extension_table[] = {
  row(".264", FILE_FORMAT_264),
  row(".aac", FILE_FORMAT_AAC),
  row(".ac3", FILE_FORMAT_AC3),
  row(".bootstrap", FILE_FORMAT_BOOTSTRAP),
  row(".csm", FILE_FORMAT_CSM),
  row(".cmfa", FILE_FORMAT_CMFA),
  row(".cmfm", FILE_FORMAT_CMFM),
  row(".cmfv", FILE_FORMAT_CMFV),
  row(".cmft", FILE_FORMAT_CMFT),
  row(".cpix", FILE_FORMAT_CPIX),
  row(".dash", FILE_FORMAT_DASH),
  row(".drmfaxs", FILE_FORMAT_DRMFAXS),
  row(".drmmeta", FILE_FORMAT_DRMMETA),
  row(".ec3", FILE_FORMAT_EC3),
  row(".f4f", FILE_FORMAT_F4F),
  row(".f4m", FILE_FORMAT_F4M),
  row(".f4x", FILE_FORMAT_F4X),
  row(".flv", FILE_FORMAT_FLV),
  row(".h264", FILE_FORMAT_H264),
  row(".h265", FILE_FORMAT_H265),
  row(".id3", FILE_FORMAT_ID3),
  row(".ism", FILE_FORMAT_ISM),
  row(".ssm", FILE_FORMAT_ISM),
  row(".isms", FILE_FORMAT_ISM),
  row(".isma", FILE_FORMAT_ISMA),
  row(".ismc", FILE_FORMAT_ISMC),
  row(".isml", FILE_FORMAT_ISML),
  row(".ssml", FILE_FORMAT_ISML),
  row(".ismv", FILE_FORMAT_ISMV),
  row(".ismt", FILE_FORMAT_ISMT),
  row(".jpg", FILE_FORMAT_JPG),
  row(".jpe", FILE_FORMAT_JPG),
  row(".jpeg", FILE_FORMAT_JPG),
  row(".jfif", FILE_FORMAT_JPG),
  row(".m3u8", FILE_FORMAT_M3U8),
  row(".m4s", FILE_FORMAT_M4S),
  row(".meta", FILE_FORMAT_META),
  row(".mov", FILE_FORMAT_MOV),
  row(".mp4", FILE_FORMAT_MP4),
  row(".m4a", FILE_FORMAT_MP4),
  row(".mpd", FILE_FORMAT_MPD),
  row(".png", FILE_FORMAT_PNG),
  row(".smil", FILE_FORMAT_SMIL),
  row(".smptett", FILE_FORMAT_SMPTETT),
  row(".srt", FILE_FORMAT_SRT),
  row(".ts", FILE_FORMAT_TS),
  row(".dfxp", FILE_FORMAT_TTML),
  row(".ttml", FILE_FORMAT_TTML),
  row(".uvu", FILE_FORMAT_UVU),
  row(".vtt", FILE_FORMAT_VTT),
  row(".webvtt", FILE_FORMAT_VTT),
  row(".xml", FILE_FORMAT_XML),
};

// The limits follow the table: ".ts" is its shortest entry and ".bootstrap" its longest. A new row
// outside them stops the build at the static_assert below.
constexpr std::size_t min_extension_length = 3;
constexpr std::size_t max_extension_length = 10;

constexpr bool table_lengths_in_range()
{
  for(extension_row_t const& r : extension_table)
    if(r.length_ < min_extension_length || r.length_ > max_extension_length)
      return false;
  return true;
}

static_assert(table_lengths_in_range(),
              "every known extension is 3 to 10 characters with its dot");

} // namespace

file_format_t get_format_by_extension(char const* path, std::size_t& length)
{
  char const* end = path + length;
  char const* dot = find_extension(path, end);
  std::size_t const size = static_cast<std::size_t>(end - dot);
  // The incoming length is no longer needed once end is known; zeroing it here makes both unknown
  // returns report 0.
  length = 0;
  // The upper limit also keeps the copy below inside lower, and the lower limit ensures that
  // lower[1] is set before the scan reads it.
  if(size < min_extension_length || size > max_extension_length)
    return FILE_FORMAT_UNKNOWN;

  char lower[max_extension_length];
  for(std::size_t i = 0; i != size; ++i)
    lower[i] = to_lower_ascii(dot[i]);

  // Sizes must be equal, so a row never matches as a mere prefix: "a/b.ISML" passes over .ism (4)
  // and stops at .isml, setting length to 5.
  for(extension_row_t const& r : extension_table)
  {
    // The letter after the dot first: most rows differ there, and it spares
    // the call.
    if(r.length_ == size && r.extension_[1] == lower[1] &&
       std::memcmp(r.extension_, lower, size) == 0)
    {
      length = size;
      return r.format_;
    }
  }
  return FILE_FORMAT_UNKNOWN;
}

file_format_t get_format_by_extension(std::string const& path)
{
  std::size_t length = path.size();
  return get_format_by_extension(path.data(), length);
}

bool is_pubpoint_manifest(char const* path)
{
  if(path == nullptr)
    return false;
  // strlen needs a zero-terminated path, and the null test has to come before it.
  std::size_t length = std::strlen(path);
  return get_format_by_extension(path, length) == FILE_FORMAT_ISML;
}

} // namespace trov
