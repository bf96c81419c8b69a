#ifndef QUILLON_TESTS_SUBTITLE_SMPTETT_TEST_UTIL_H
#define QUILLON_TESTS_SUBTITLE_SMPTETT_TEST_UTIL_H

// Shared by the SMPTE-TT tests of the core and of the module: an SRT file
// with the cues it holds (one of them with '&' and '<'), and what outside
// tools make of a TTML document: whether xmllint takes it, and the cues
// (begin, end, text) that Python's XML reader finds in it.

#include "support/temp_files.h"
#include "support/test_util.h"

#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

struct srt_cue_t
{
  std::string begin;
  std::string end;
  std::string text;

  bool operator==(srt_cue_t const& other) const
  {
    return begin == other.begin && end == other.end && text == other.text;
  }
};

/// The cues of subtitles_srt(), times in TTML clock form.
inline std::vector<srt_cue_t> const& srt_cues()
{
  static std::vector<srt_cue_t> const cues = {
    {"00:00:00.500", "00:00:02.000", "First cue"},
    {"00:00:02.500", "00:00:04.000", "Fish & chips < five"},
    {"00:00:05.000", "00:00:07.500", "Third cue"},
  };
  return cues;
}

/// An SRT file of srt_cues().
inline std::string subtitles_srt()
{
  return "1\n00:00:00,500 --> 00:00:02,000\nFirst cue\n\n"
         "2\n00:00:02,500 --> 00:00:04,000\nFish & chips < five\n\n"
         "3\n00:00:05,000 --> 00:00:07,500\nThird cue\n";
}

/// The text xmllint prints for `document` (stored at `path`); empty when it
/// is well-formed.
inline std::string xmllint_errors(std::string const& path, std::string const& document)
{
  write_bytes(path, std::vector<uint8_t>(document.begin(), document.end()));
  // xmllint says nothing of a well-formed document.
  return run_command("xmllint --noout '" + path + "' 2>&1 || echo failed");
}

/// The p elements of the TTML document at `path` as Python's xml.etree
/// reads them: begin, end and the text of all their content.
inline std::vector<srt_cue_t> python_cues(std::string const& path)
{
  std::string const script =
    "import sys, xml.etree.ElementTree as E\n"
    "ns = '{http://www.w3.org/ns/ttml}'\n"
    "for p in E.parse(sys.argv[1]).getroot().iter(ns + 'p'):\n"
    "  print(p.get('begin'), p.get('end'), ''.join(p.itertext()), sep='\\t')\n";
  std::istringstream lines(
    run_command("python3 - '" + path + "' 2>&1 <<'EOF'\n" + script + "EOF\n"));
  std::vector<srt_cue_t> cues;
  std::string line;
  while(std::getline(lines, line))
  {
    std::size_t const tab1 = line.find('\t');
    std::size_t const tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if(tab2 == std::string::npos)
    {
      cues.push_back({"unreadable", "", line});
      continue;
    }
    cues.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                    line.substr(tab2 + 1)});
  }
  return cues;
}

/// Every cue of `cues` is one of srt_cues(); a message naming the first
/// that is not, else empty.
inline std::string foreign_cue(std::vector<srt_cue_t> const& cues)
{
  for(srt_cue_t const& cue : cues)
  {
    bool known = false;
    for(srt_cue_t const& srt : srt_cues())
      known = known || cue == srt;
    if(!known)
      return cue.begin + " " + cue.end + " " + cue.text;
  }
  return std::string();
}

} // namespace trov_test

#endif
