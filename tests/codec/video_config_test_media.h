#ifndef QUILLON_TESTS_CODEC_VIDEO_CONFIG_TEST_MEDIA_H
#define QUILLON_TESTS_CODEC_VIDEO_CONFIG_TEST_MEDIA_H

// Test helpers for the video configuration readers: a box walker that finds
// (and grows) boxes inside the video sample entry of an MP4 file without the
// library's own box reader, an IVF frame reader, and a reader of the syntax
// elements that ffmpeg's trace_headers bitstream filter prints, which serve
// as the outside reference for the header parsers.

#include "support/peers.h"
#include "support/temp_files.h"

#include <cstdint>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {

inline uint32_t be32_at(std::vector<uint8_t> const& b, std::size_t pos)
{
  return uint32_t(b.at(pos)) << 24 | uint32_t(b.at(pos + 1)) << 16 |
         uint32_t(b.at(pos + 2)) << 8 | b.at(pos + 3);
}

inline void put_be32_at(std::vector<uint8_t>& b, std::size_t pos, uint32_t v)
{
  b.at(pos) = static_cast<uint8_t>(v >> 24);
  b.at(pos + 1) = static_cast<uint8_t>(v >> 16);
  b.at(pos + 2) = static_cast<uint8_t>(v >> 8);
  b.at(pos + 3) = static_cast<uint8_t>(v);
}

/// The start of each box along `path` (32-bit sizes only, as ffmpeg writes
/// small files). The children of stsd start after its 8 bytes of version,
/// flags and count, those of a visual sample entry after its 78 bytes.
inline std::vector<std::size_t> box_path(std::vector<uint8_t> const& file,
                                         std::vector<std::string> const& path)
{
  std::vector<std::size_t> starts;
  std::size_t first = 0;
  std::size_t last = file.size();
  for(std::string const& name : path)
  {
    std::size_t pos = first;
    for(;;)
    {
      if(pos + 8 > last)
        throw std::runtime_error("no box " + name);
      uint32_t const size = be32_at(file, pos);
      if(size < 8 || pos + size > last)
        throw std::runtime_error("bad box size");
      if(std::string(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     file.begin() + static_cast<std::ptrdiff_t>(pos + 8)) == name)
      {
        starts.push_back(pos);
        std::size_t skip = 8;
        if(name == "stsd")
          skip += 8;
        else if(name.size() == 4 && (name == "vp09" || name == "vp08" ||
                                     name == "avc1" || name == "hvc1" ||
                                     name == "hev1"))
          skip += 78;
        first = pos + skip;
        last = pos + size;
        break;
      }
      pos += size;
    }
  }
  return starts;
}

/// The path from moov to a box of the first video sample entry.
inline std::vector<std::string> entry_path(std::string const& entry,
                                           std::string const& box = "")
{
  std::vector<std::string> path = {"moov", "trak", "mdia", "minf",
                                   "stbl", "stsd", entry};
  if(!box.empty())
    path.push_back(box);
  return path;
}

/// The whole box at the end of `path`.
inline std::vector<uint8_t> box_at(std::vector<uint8_t> const& file,
                                   std::vector<std::string> const& path)
{
  std::size_t const start = box_path(file, path).back();
  uint32_t const size = be32_at(file, start);
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(start),
                              file.begin() + static_cast<std::ptrdiff_t>(start + size));
}

/// Appends `box` to the children of the box at the end of `path` and grows
/// every box along the path. The file's media data must come before its
/// moov (ffmpeg's default), so that no chunk offset moves.
inline void append_box(std::vector<uint8_t>& file,
                       std::vector<std::string> const& path,
                       std::vector<uint8_t> const& box)
{
  std::vector<std::size_t> const starts = box_path(file, path);
  std::size_t const parent = starts.back();
  std::size_t const end = parent + be32_at(file, parent);
  if(starts.front() + be32_at(file, starts.front()) != file.size())
    throw std::runtime_error("moov is not the last box");
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(end), box.begin(), box.end());
  for(std::size_t start : starts)
    put_be32_at(file, start, be32_at(file, start) + static_cast<uint32_t>(box.size()));
}

/// The frames of an IVF file, in file order.
inline std::vector<std::vector<uint8_t>> ivf_frames(std::string const& path)
{
  std::vector<uint8_t> const file = read_bytes(path);
  if(file.size() < 32 || std::string(file.begin(), file.begin() + 4) != "DKIF")
    throw std::runtime_error("not an IVF file");
  std::size_t const header_size = file[6] | file[7] << 8;
  std::vector<std::vector<uint8_t>> frames;
  std::size_t pos = header_size;
  while(pos + 12 <= file.size())
  {
    std::size_t const size = file[pos] | file[pos + 1] << 8 |
                             file[pos + 2] << 16 | std::size_t(file[pos + 3]) << 24;
    pos += 12;
    if(pos + size > file.size())
      throw std::runtime_error("truncated IVF frame");
    frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                        file.begin() + static_cast<std::ptrdiff_t>(pos + size));
    pos += size;
  }
  return frames;
}

/// One syntax element as trace_headers prints it.
struct trace_field_t
{
  uint64_t position; // bit position from the start of the unit
  std::string name;
  uint32_t bits;     // number of bits printed
  int64_t value;
};

/// One unit of trace_headers output ("Frame", "Sequence Header",
/// "Extension Data", ...) with its elements in order.
struct trace_unit_t
{
  std::string kind;
  std::vector<trace_field_t> fields;

  /// The value of the first element called `name`; throws when absent.
  int64_t get(std::string const& name) const
  {
    for(auto const& f : fields)
    {
      if(f.name == name)
        return f.value;
    }
    throw std::runtime_error("no element " + name + " in " + kind);
  }

  bool has(std::string const& name) const
  {
    for(auto const& f : fields)
    {
      if(f.name == name)
        return true;
    }
    return false;
  }

  /// The bit position just after the element called `name`.
  uint64_t end_of(std::string const& name) const
  {
    for(auto const& f : fields)
    {
      if(f.name == name)
        return f.position + f.bits;
    }
    throw std::runtime_error("no element " + name + " in " + kind);
  }
};

/// The units that ffmpeg's trace_headers filter prints for the video of
/// `path`, after the bitstream filters `bsf_before` (may be empty).
inline std::vector<trace_unit_t> trace_headers(std::string const& path,
                                               std::string const& bsf_before = "")
{
  std::string const bsf = bsf_before.empty() ? "trace_headers"
                                             : bsf_before + ",trace_headers";
  std::string const out = run_command(
    "ffmpeg -nostdin -hide_banner -nostats -i '" + path +
    "' -map 0:v:0 -c copy -bsf:v " + bsf + " -f null - 2>&1");
  static std::regex const element(
    R"(\[trace_headers @ [^\]]*\] (\d+)\s+(\S+)\s+([01]*)\s*= (-?\d+)\s*$)");
  static std::regex const heading(R"(\[trace_headers @ [^\]]*\] ([A-Za-z].*?)\s*$)");
  std::vector<trace_unit_t> units;
  std::istringstream in(out);
  std::string line;
  while(std::getline(in, line))
  {
    std::smatch m;
    if(std::regex_search(line, m, element))
    {
      if(units.empty())
        units.push_back({"", {}});
      units.back().fields.push_back(
        {std::stoull(m[1]), m[2], static_cast<uint32_t>(m[3].length()),
         std::stoll(m[4])});
    }
    else if(std::regex_search(line, m, heading))
    {
      std::string const kind = m[1];
      if(kind.compare(0, 7, "Packet:") != 0)
        units.push_back({kind, {}});
    }
  }
  return units;
}

/// A lavfi test source of `seconds` encoded by ffmpeg into `path`.
inline void ffmpeg_encode_video(std::string const& path, std::string const& size,
                                std::string const& rate, std::string const& seconds,
                                std::string const& options)
{
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
              "testsrc2=size=" + size + ":rate=" + rate + " -t " + seconds +
              " " + options + " '" + path + "' 2>&1");
}

} // namespace trov_test

#endif
