#ifndef QUILLON_TESTS_TIMED_TEXT_SMPTETT_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_SMPTETT_TEST_UTIL_H

// Shared by the subtitle tests of the core and of the module: an SRT file
// with the cues it holds (one of them with '&' and '<'), and what outside
// tools make of a TTML document: whether xmllint takes it, the cues
// (begin, end, text) that Python's XML reader finds in it, and its layout
// (language, styles, regions); and the cues of a WebVTT document, as a
// plain reader of the format finds them.

#include "support/media_cache.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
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

/// Makes in `dir` what the subtitle tests serve: subs.srt (subtitles_srt()),
/// av.mp4 (8 s of ffmpeg's test picture in H.264 and a tone in AAC) and
/// stpp.mp4 (ffmpeg's TTML track of subs.srt). The reason they could not
/// be made (a missing xmllint, python3 or ffmpeg, or ffmpeg's failure),
/// else empty.
inline std::string make_subtitle_media(temp_dir_t& dir)
{
  for(char const* program : {"ffmpeg", "xmllint", "python3"})
  {
    if(!have_program(program))
      return std::string("no ") + program;
  }
  std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  dir.write_file("subs.srt", subtitles_srt());
  try
  {
    std::string output;
    if(!make_with_ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 "
                         "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
                         "-c:v libx264 -g 50 -keyint_min 50 -pix_fmt yuv420p "
                         "-c:a aac -b:a 64k",
                         dir.file("av.mp4"), output))
      throw std::runtime_error("ffmpeg did not make av.mp4: " + output);
    run_command(ffmpeg + "-i '" + dir.file("subs.srt") + "' -c:s ttml -f mp4 '" +
                dir.file("stpp.mp4") + "'");
  }
  catch(std::exception const& e)
  {
    return e.what();
  }
  return std::string();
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

/// The layout of the side-car TTML document at `path` as Python's XML
/// reader finds it, one line per element of interest: "tt <xml:lang>",
/// "style <xml:id>", "region <xml:id> <style>", "div <xml:lang>" and, per
/// p, "p <region>"; a line "unreadable ..." when it cannot be read.
inline std::string python_ttml_layout(std::string const& path)
{
  std::string const script =
    "import sys, xml.etree.ElementTree as E\n"
    "ns = '{http://www.w3.org/ns/ttml}'\n"
    "x = '{http://www.w3.org/XML/1998/namespace}'\n"
    "try:\n"
    "  tt = E.parse(sys.argv[1]).getroot()\n"
    "except Exception as e:\n"
    "  print('unreadable', e); sys.exit(0)\n"
    "print('tt', tt.get(x + 'lang'))\n"
    "for e in tt.iter():\n"
    "  if e.tag == ns + 'style': print('style', e.get(x + 'id'))\n"
    "  if e.tag == ns + 'region': print('region', e.get(x + 'id'), e.get('style'))\n"
    "  if e.tag == ns + 'div': print('div', e.get(x + 'lang'))\n"
    "  if e.tag == ns + 'p': print('p', e.get('region'))\n";
  return run_command("python3 - '" + path + "' 2>&1 <<'EOF'\n" + script + "EOF\n");
}

/// A clock time "HH:MM:SS.mmm" moved `ms` milliseconds later.
inline std::string clock_plus(std::string const& clock, uint64_t ms)
{
  unsigned h = 0, m = 0, sec = 0, milli = 0;
  if(std::sscanf(clock.c_str(), "%u:%u:%u.%u", &h, &m, &sec, &milli) != 4)
    return "unreadable " + clock;
  uint64_t const total = ((uint64_t(h) * 60 + m) * 60 + sec) * 1000 + milli + ms;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", unsigned(total / 3600000),
                unsigned(total / 60000 % 60), unsigned(total / 1000 % 60), unsigned(total % 1000));
  return text;
}

/// Segments cut cues at their edges: every cue of `cues` must be a piece
/// of one of srt_cues() (its text, inside its times). A message naming the
/// first that is not, else empty.
inline std::string foreign_cue(std::vector<srt_cue_t> const& cues)
{
  for(srt_cue_t const& cue : cues)
  {
    bool known = false;
    // Clock times of one form compare as texts.
    for(srt_cue_t const& srt : srt_cues())
      known = known || (cue.text == srt.text && srt.begin <= cue.begin &&
                        cue.begin < cue.end && cue.end <= srt.end);
    if(!known)
      return cue.begin + " " + cue.end + " " + cue.text;
  }
  return std::string();
}

/// The pieces of each SRT cue in `cues` (of all segments) must join into
/// the whole cue, without gap: a message naming the first cue they do not
/// cover, else empty.
inline std::string uncovered_cue(std::vector<srt_cue_t> cues)
{
  std::sort(cues.begin(), cues.end(), [](srt_cue_t const& a, srt_cue_t const& b) {
    return a.begin < b.begin;
  });
  for(srt_cue_t const& srt : srt_cues())
  {
    std::string reached = srt.begin;
    for(srt_cue_t const& cue : cues)
    {
      if(cue.text == srt.text && cue.begin <= reached && cue.end > reached)
        reached = cue.end;
    }
    if(reached != srt.end)
      return srt.text + " covered up to " + reached;
  }
  return std::string();
}

/// A WebVTT document's parts as a plain reader finds them: the lines
/// before the first blank line, and each cue block's times and text (lines
/// joined with LF, "&amp;", "&lt;" and "&gt;" read back).
struct webvtt_document_t
{
  std::vector<std::string> header;
  std::vector<srt_cue_t> cues;
};

inline std::string webvtt_unescape(std::string text)
{
  struct entity_t
  {
    char const* name;
    char const* character;
  };
  for(entity_t const& entity : {entity_t{"&lt;", "<"}, entity_t{"&gt;", ">"}, entity_t{"&amp;", "&"}})
  {
    for(std::size_t at = text.find(entity.name); at != std::string::npos;
        at = text.find(entity.name, at + 1))
      text.replace(at, std::string(entity.name).size(), entity.character);
  }
  return text;
}

inline webvtt_document_t read_webvtt_document(std::string const& text)
{
  webvtt_document_t document;
  std::istringstream lines(text);
  std::string line;
  while(std::getline(lines, line) && !line.empty())
    document.header.push_back(line);
  while(std::getline(lines, line))
  {
    std::size_t const arrow = line.find(" --> ");
    if(arrow == std::string::npos)
      continue;
    srt_cue_t cue{line.substr(0, arrow), line.substr(arrow + 5), ""};
    while(std::getline(lines, line) && !line.empty())
      cue.text += (cue.text.empty() ? "" : "\n") + line;
    cue.text = webvtt_unescape(cue.text);
    document.cues.push_back(cue);
  }
  return document;
}

} // namespace trov_test

#endif
