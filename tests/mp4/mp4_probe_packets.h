#ifndef QUILLON_TESTS_MP4_MP4_PROBE_PACKETS_H
#define QUILLON_TESTS_MP4_MP4_PROBE_PACKETS_H

// ffprobe's packets of one stream of a file, the reference against which
// loaded samples are compared.

#include "support/test_util.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

struct probed_packet_t
{
  uint64_t pos;
  uint32_t size;
  int64_t dts;
  int64_t pts;
  uint32_t duration;
  bool key;
};

/// The packets of stream `stream` in file order; with `ignore_editlist`
/// their stored times.
inline std::vector<probed_packet_t> probe_packets(std::string const& path, int stream,
                                                  bool ignore_editlist)
{
  // ffprobe prints the fields in its own order: pts, dts, duration, size,
  // pos, flags.
  std::string const text = trov_test::run_command(
    std::string("ffprobe -v error ") + (ignore_editlist ? "-ignore_editlist 1 " : "") +
    "-select_streams " + std::to_string(stream) +
    " -show_entries packet=pts,dts,duration,size,pos,flags -of csv=p=0 '" + path + "'");
  std::vector<probed_packet_t> out;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    if(line.empty())
      continue;
    std::istringstream f(line);
    std::string pts, dts, duration, size, pos, flags;
    std::getline(f, pts, ',');
    std::getline(f, dts, ',');
    std::getline(f, duration, ',');
    std::getline(f, size, ',');
    std::getline(f, pos, ',');
    std::getline(f, flags, ',');
    out.push_back(probed_packet_t{std::stoull(pos), uint32_t(std::stoul(size)), std::stoll(dts),
                                  std::stoll(pts), uint32_t(std::stoul(duration)),
                                  flags.find('K') != std::string::npos});
  }
  return out;
}

} // namespace trov_test

#endif
