#ifndef QUILLON_TESTS_INTEGRATION_SMOOTH_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_SMOOTH_TEST_UTIL_H

// Joining Smooth fragments into a file ffmpeg can decode: an init segment
// that ffmpeg writes for the same stream, and the next fragment's time
// from a fragment's Link header; attributes of the Smooth manifest.

#include "module_test_util.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trov_test {

/// The ftyp and moov of a one-track file that ffmpeg writes as ismv (track
/// 1, timescale 10000000): an init segment that is not ours.
inline std::string ismv_init_segment(std::string const& bytes)
{
  std::size_t at = 0;
  while(at + 8 <= bytes.size())
  {
    uint32_t size = 0;
    for(std::size_t i = 0; i != 4; ++i)
      size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if(bytes.compare(at + 4, 4, "moof") == 0 || size < 8)
      break;
    at += size;
  }
  return bytes.substr(0, at);
}

/// The time in a Link value "<Fragments(name=time)>; rel="next"".
inline bool smooth_link_time(std::string const& link, uint64_t& time)
{
  std::size_t const equals = link.find('=');
  std::size_t const close = link.find(')', equals == std::string::npos ? 0 : equals);
  if(equals == std::string::npos || close == std::string::npos)
    return false;
  time = std::stoull(link.substr(equals + 1, close - equals - 1));
  return true;
}

/// The value of the first attribute `name` at or after `from` in a Smooth
/// manifest (a name that only ends another, such as "t" in "Bitrate",
/// does not count); empty when there is none.
inline std::string xml_attribute(std::string const& text, std::string const& name,
                                 std::size_t from = 0)
{
  std::size_t at = text.find(name + "=\"", from);
  while(at != std::string::npos && at != 0 &&
        !std::isspace(static_cast<unsigned char>(text[at - 1])))
    at = text.find(name + "=\"", at + 1);
  if(at == std::string::npos)
    return std::string();
  std::size_t const begin = at + name.size() + 2;
  return text.substr(begin, text.find('"', begin) - begin);
}

/// What following a Smooth stream's fragments through their Link headers
/// gave: the fragments' bytes joined, the links followed, the first failure.
struct smooth_fragments_t
{
  std::string bytes;
  int links = 0;
  std::string error;
};

/// The fragments of stream `name` at `bitrate` of the presentation at
/// `presentation` (an absolute URL ending in ".ism"), from `time` on,
/// following at most `limit` links.
inline smooth_fragments_t fetch_smooth_fragments(std::string const& presentation,
                                                 std::string const& name,
                                                 std::string const& bitrate, uint64_t time,
                                                 int limit)
{
  smooth_fragments_t result;
  for(; result.links != limit; ++result.links)
  {
    http_answer_t const answer = http_request(presentation + "/QualityLevels(" + bitrate +
                                              ")/Fragments(" + name + "=" +
                                              std::to_string(time) + ")");
    if(answer.status != 200)
    {
      result.error = "HTTP " + std::to_string(answer.status) + " at " + std::to_string(time);
      return result;
    }
    result.bytes += answer.body;
    std::string const link = answer.header("link");
    if(link.empty())
      return result;
    if(!smooth_link_time(link, time))
    {
      result.error = "bad link " + link;
      return result;
    }
  }
  return result;
}

} // namespace trov_test

#endif
