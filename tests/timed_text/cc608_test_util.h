#ifndef QUILLON_TESTS_TIMED_TEXT_CC608_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_CC608_TEST_UTIL_H

// A CEA-608 decoder whose callbacks write a plain record of each cue:
// "begin-end:" (milliseconds), text runs as they are, a style change as
// "{colour,font}", a row break as "|" and the cue end as "$". Pairs are
// written as in Scenarist files: four hexadecimal digits each, parity bits
// included, separated by blanks.

#include "timed_text/cc608_reader.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

struct cc608_recorder_t
{
  explicit cc608_recorder_t(uint32_t channel = 0)
  : reader(trov::create_cc608_reader(
      [this](uint64_t begin, uint64_t end, std::string const& text) {
        cues.push_back(std::to_string(begin / 1000) + "-" +
                       std::to_string(end / 1000) + ":" + text);
      },
      [](std::ostream& os, std::string const& run) { os << run; },
      [](std::ostream& os, trov::color_t color, trov::font_t font) {
        os << '{' << int(color) << ',' << int(font) << '}';
      },
      [](std::ostream& os) { os << '|'; }, [](std::ostream& os) { os << '$'; },
      false, channel))
  {
  }

  // The pairs of `words` at `ms` milliseconds.
  void feed(uint64_t ms, std::string const& words)
  {
    std::istringstream is(words);
    std::string word;
    while(is >> word)
    {
      uint32_t const pair = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
      reader->process_pair(ms * 1000, static_cast<uint8_t>(pair >> 8),
                           static_cast<uint8_t>(pair));
    }
  }

  std::vector<std::string> cues;
  std::unique_ptr<trov::cc608_reader_t> reader;
};

// The pairs that write `text` (ASCII), two characters a pair, without
// parity bits; an odd length ends with a padding byte.
inline std::string cc608_text(std::string const& text)
{
  std::string words;
  char const* const digits = "0123456789abcdef";
  for(std::size_t i = 0; i < text.size(); i += 2)
  {
    unsigned char const a = static_cast<unsigned char>(text[i]);
    unsigned char const b = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    words += ' ';
    for(unsigned char c : {a, b})
    {
      words += digits[c >> 4];
      words += digits[c & 15];
    }
    words += ' ';
  }
  return words;
}

// The cues of an SRT text as ffmpeg writes captions: "begin-end:" in
// milliseconds and the text without ffmpeg's font, italics, underline and
// position tags, rows
// joined by "|".
inline std::vector<std::string> srt_cues(std::string const& srt)
{
  std::regex const cue_re(
    R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)\r?\n((?:.+\r?\n?)+))");
  std::vector<std::string> cues;
  for(std::sregex_iterator it(srt.begin(), srt.end(), cue_re), end; it != end; ++it)
  {
    auto ms = [&](int i) {
      return std::stoul((*it)[i]) * 3600000 + std::stoul((*it)[i + 1]) * 60000 +
             std::stoul((*it)[i + 2]) * 1000 + std::stoul((*it)[i + 3]);
    };
    std::string text =
      std::regex_replace((*it)[9].str(), std::regex(R"(</?font[^>]*>|</?[iu]>|\{\\an\d\}|\r)"), "");
    text = std::regex_replace(text, std::regex(R"(\n$)"), "");
    text = std::regex_replace(text, std::regex(R"(\n)"), "|");
    cues.push_back(std::to_string(ms(1)) + "-" + std::to_string(ms(5)) + ":" + text);
  }
  return cues;
}

// Recorded cues without their style marks and cue ends, to compare with
// srt_cues.
inline std::vector<std::string> plain_cues(std::vector<std::string> const& cues)
{
  std::vector<std::string> plain;
  for(std::string const& cue : cues)
    plain.push_back(std::regex_replace(cue, std::regex(R"(\{[^}]*\}|\$$)"), ""));
  return plain;
}

} // namespace trov_test

#endif
