#ifndef QUILLON_TESTS_TRANSCODE_AVC_TRACE_TEST_UTIL_H
#define QUILLON_TESTS_TRANSCODE_AVC_TRACE_TEST_UTIL_H

// What ffmpeg reads of an H.264 Annex B file, for the encoder tests: the
// pictures it decodes (with -xerror) and the syntax elements its
// trace_headers filter prints.

#include "support/peers.h"

#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace trov_test {

/// The number of pictures `ffmpeg -xerror -f framemd5` decodes from `path`;
/// a decoding error fails the command (and the test).
inline std::size_t ffmpeg_decoded_pictures(std::string const& path)
{
  std::string const md5 = run_command(
    "ffmpeg -hide_banner -loglevel error -xerror -i " + path + " -f framemd5 -");
  std::size_t lines = 0;
  for(std::size_t at = md5.find("\n0,"); at != std::string::npos; at = md5.find("\n0,", at + 1))
    ++lines;
  return lines;
}

/// The trace_headers lines of `path` (parameter sets, slice headers).
inline std::string ffmpeg_trace_headers(std::string const& path)
{
  std::string trace;
  if(!run_capturing("ffmpeg -hide_banner -loglevel trace -i " + path +
                    " -c:v copy -bsf:v trace_headers -f null - 2>&1 | grep trace_headers",
                    trace))
    ADD_FAILURE() << "trace_headers of " << path;
  return trace;
}

/// The values trace_headers printed for one syntax element, in order.
inline std::vector<long> traced_values(std::string const& trace, std::string const& name)
{
  std::vector<long> values;
  std::regex const line("\\] +[0-9]+ +" + name + " +[01]+ = (-?[0-9]+)");
  for(std::sregex_iterator it(trace.begin(), trace.end(), line), end; it != end; ++it)
    values.push_back(std::stol((*it)[1].str()));
  return values;
}

/// The NAL unit types of the slices (1 and 5), one per picture here.
inline std::vector<long> traced_slice_types(std::string const& trace)
{
  std::vector<long> slices;
  for(long type : traced_values(trace, "nal_unit_type"))
    if(type == 1 || type == 5)
      slices.push_back(type);
  return slices;
}

} // namespace trov_test

#endif
