#ifndef QUILLON_TESTS_CODEC_AVC_TEST_STREAMS_H
#define QUILLON_TESTS_CODEC_AVC_TEST_STREAMS_H

// Real H.264 streams made by ffmpeg (libx264) once per test binary, split
// into NAL units by the test's own scanner, with the syntax elements that
// ffmpeg's trace_headers filter prints for every parameter set and slice
// header, and ffprobe's view of each stream.

#include "support/ffprobe.h"
#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

/// One syntax element of a trace: bit position from the NAL header, name,
/// the bits as printed and the value.
struct trace_element_t
{
  uint32_t pos_;
  std::string name_;
  std::string bits_;
  int64_t value_;
};

/// The trace of one NAL unit: its title ("Sequence Parameter Set", "Slice
/// Header", ...) and its elements in order.
struct trace_unit_t
{
  std::string title_;
  std::vector<trace_element_t> elements_;

  /// The value of the n-th element called `name`; fails the test and gives
  /// -1 when there is none.
  int64_t value(std::string const& name, std::size_t n = 0) const
  {
    for(trace_element_t const& e : elements_)
      if(e.name_ == name && n-- == 0)
        return e.value_;
    ADD_FAILURE() << "no element " << name << " in " << title_;
    return -1;
  }

  bool has(std::string const& name) const
  {
    for(trace_element_t const& e : elements_)
      if(e.name_ == name)
        return true;
    return false;
  }
};

/// Compares the elements of a trace unit with a record's values: every
/// element of the trace must be checked (or listed as ignored), so a field
/// read under a wrong condition or a field not read at all shows up.
class trace_checker_t
{
public:
  trace_checker_t(trace_unit_t const& unit, std::set<std::string> ignored)
    : unit_(unit), ignored_(std::move(ignored))
  {
  }

  /// The element `name` (n-th of that name) equals `value`.
  void expect(std::string const& name, int64_t value, std::size_t n = 0)
  {
    checked_.insert(name);
    EXPECT_EQ(unit_.value(name, n), value) << name << " #" << n;
  }

  /// Every element of the unit was checked or is ignored.
  void expect_all_checked() const
  {
    for(trace_element_t const& e : unit_.elements_)
      EXPECT_TRUE(checked_.count(e.name_) || ignored_.count(e.name_))
        << "element " << e.name_ << " of " << unit_.title_
        << " not checked at bit " << e.pos_;
  }

private:
  trace_unit_t const& unit_;
  std::set<std::string> ignored_;
  std::set<std::string> checked_;
};

/// The trace units of every packet (the extradata section is skipped: it
/// repeats the first parameter sets). An element line reads
/// "<position> <name> <bits> = <value>"; any other line is a title.
inline std::vector<trace_unit_t> parse_trace(std::string const& log)
{
  static std::string const marker = "[trace_headers @ ";
  auto all_of = [](std::string const& text, char const* chars) {
    return !text.empty() &&
           text.find_first_not_of(chars) == std::string::npos;
  };
  std::vector<trace_unit_t> units;
  std::string title;
  bool in_packets = false;
  std::istringstream in(log);
  std::string line;
  while(std::getline(in, line))
  {
    std::size_t const at = line.find(marker);
    if(at == std::string::npos)
      continue;
    std::size_t const close = line.find("] ", at);
    if(close == std::string::npos)
      continue;
    std::string const text = line.substr(close + 2);
    if(text.compare(0, 7, "Packet:") == 0)
    {
      in_packets = true;
      continue;
    }
    std::istringstream fields(text);
    std::vector<std::string> tokens;
    for(std::string token; fields >> token;)
      tokens.push_back(token);
    bool const element = tokens.size() == 5 &&
                         all_of(tokens[0], "0123456789") &&
                         all_of(tokens[2], "01") && tokens[3] == "=";
    if(!element)
    {
      title = text;
      continue;
    }
    if(!in_packets)
      continue;
    trace_element_t el{static_cast<uint32_t>(std::stoul(tokens[0])),
                       tokens[1], tokens[2], std::stoll(tokens[4])};
    if(el.pos_ == 0 && el.name_ == "forbidden_zero_bit")
      units.push_back(trace_unit_t{title, {}});
    if(!units.empty())
      units.back().elements_.push_back(el);
  }
  return units;
}

/// The NAL units of Annex B bytes (start codes and trailing zero bytes
/// removed), found by a scanner of the test's own.
inline std::vector<std::vector<uint8_t>>
split_annexb(std::vector<uint8_t> const& bytes)
{
  std::vector<std::size_t> starts;
  for(std::size_t i = 0; i + 2 < bytes.size(); ++i)
    if(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
      starts.push_back(i + 3);
  std::vector<std::vector<uint8_t>> units;
  for(std::size_t k = 0; k != starts.size(); ++k)
  {
    std::size_t end = k + 1 == starts.size() ? bytes.size() : starts[k + 1] - 3;
    while(end > starts[k] && bytes[end - 1] == 0)
      --end;
    units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

/// The positions of emulation-prevention bytes in an escaped NAL unit.
inline std::vector<std::size_t>
emulation_prevention_positions(std::vector<uint8_t> const& unit)
{
  std::vector<std::size_t> positions;
  uint32_t zeros = 0;
  for(std::size_t i = 0; i != unit.size(); ++i)
  {
    if(zeros == 2 && unit[i] == 3)
    {
      positions.push_back(i);
      zeros = 0;
      continue;
    }
    zeros = unit[i] == 0 ? zeros + 1 : 0;
  }
  return positions;
}

/// One encoded stream: the Annex B bytes, its NAL units, the trace units of
/// its SPS, PPS and slice NAL units (in the same order as `vcl_and_ps_`),
/// the avcC payload of the same stream in MP4 and ffprobe's stream record.
struct avc_stream_t
{
  std::string name_;
  std::vector<uint8_t> annexb_;
  std::vector<std::vector<uint8_t>> nals_;
  /// The units of type 1, 5, 7 and 8, in stream order.
  std::vector<std::vector<uint8_t>> vcl_and_ps_;
  /// Their traces, one to one.
  std::vector<trace_unit_t> traces_;
  std::vector<uint8_t> avcC_;
  ptree probe_;
};

/// The streams of the tests, made on first use.
class avc_streams_t
{
public:
  static avc_streams_t& instance()
  {
    static avc_streams_t streams;
    return streams;
  }

  /// The names of every stream.
  static std::vector<std::string> names()
  {
    return {"baseline", "main",    "high",     "cqm_jvt",  "cqm_custom",
            "mbaff",    "fake_il", "slices",   "weightp",  "hrd",
            "vui"};
  }

  avc_stream_t const& get(std::string const& name)
  {
    auto it = streams_.find(name);
    if(it == streams_.end())
      it = streams_.emplace(name, make(name)).first;
    return it->second;
  }

private:
  static std::string options(std::string const& name)
  {
    std::string const c4 = "6,13,20,28,13,20,28,32,20,28,32,37,28,32,37,42";
    std::string c8;
    for(int i = 0; i != 64; ++i)
      c8 += (i ? "," : "") + std::to_string(i < 40 ? 10 + i * 3 : 130);
    std::map<std::string, std::string> const table = {
      {"baseline", "-profile:v baseline"},
      {"main", "-profile:v main"},
      {"high", "-profile:v high"},
      {"cqm_jvt", "-pix_fmt yuv444p -x264-params cqm=jvt"},
      {"cqm_custom",
       "-pix_fmt yuv444p -x264-params cqm4=" + c4 + ":cqm8i=" + c8},
      {"mbaff", "-flags +ildct+ilme -x264-params interlaced=1"},
      {"fake_il", "-x264-params fake-interlaced=1"},
      {"slices", "-x264-params slices=4"},
      {"weightp",
       "-vf fade=in:0:8:color=yellow -x264-params weightp=2:bframes=0"},
      {"hrd", "-x264-params nal-hrd=cbr:force-cfr=1 -b:v 500k -maxrate 500k "
              "-bufsize 1000k"},
      {"vui", "-vf setsar=4/3 -color_primaries bt709 -color_trc bt709 "
              "-colorspace bt709 -color_range pc"}};
    return table.at(name);
  }

  avc_stream_t make(std::string const& name)
  {
    avc_stream_t s;
    s.name_ = name;
    std::string const h264 = dir_.file(name + ".h264");
    std::string const mp4 = dir_.file(name + ".mp4");
    run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                "-i testsrc2=size=200x116:rate=25 -frames:v 8 -c:v libx264 " +
                options(name) + " '" + h264 + "'");
    // The three readers of the stream run side by side.
    std::string const trace = dir_.file(name + ".trace");
    std::string const probe = dir_.file(name + ".json");
    run_command("(ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + h264 +
                "' -c copy '" + mp4 + "') & (ffmpeg -nostdin -nostats "
                "-hide_banner -i '" + h264 + "' -c copy -bsf:v trace_headers "
                "-f null - >'" + trace + "' 2>&1) & (ffprobe -v error "
                "-show_streams -show_format -of json '" + h264 + "' >'" +
                probe + "') & wait");
    s.annexb_ = read_bytes(h264);
    s.nals_ = split_annexb(s.annexb_);
    for(auto const& nal : s.nals_)
    {
      uint8_t const type = nal.empty() ? 0 : nal[0] & 0x1f;
      if(type == 1 || type == 5 || type == 7 || type == 8)
        s.vcl_and_ps_.push_back(nal);
    }

    std::vector<uint8_t> const log_bytes = read_bytes(trace);
    std::string const log(log_bytes.begin(), log_bytes.end());
    for(trace_unit_t& unit : parse_trace(log))
    {
      int64_t const type = unit.value("nal_unit_type");
      if(type == 1 || type == 5 || type == 7 || type == 8)
        s.traces_.push_back(std::move(unit));
    }

    std::vector<uint8_t> const file = read_bytes(mp4);
    for(std::size_t i = 4; i + 4 <= file.size(); ++i)
      if(std::string(file.begin() + static_cast<std::ptrdiff_t>(i),
                     file.begin() + static_cast<std::ptrdiff_t>(i + 4)) ==
         "avcC")
      {
        std::size_t const size = std::size_t(file[i - 4]) << 24 |
                                 std::size_t(file[i - 3]) << 16 |
                                 std::size_t(file[i - 2]) << 8 | file[i - 1];
        s.avcC_.assign(file.begin() + static_cast<std::ptrdiff_t>(i + 4),
                       file.begin() + static_cast<std::ptrdiff_t>(i - 4 + size));
        break;
      }
    std::vector<uint8_t> const json = read_bytes(probe);
    s.probe_ =
      ffprobe_streams(parse_json(std::string(json.begin(), json.end()))).at(0);
    return s;
  }

  temp_dir_t dir_;
  std::map<std::string, avc_stream_t> streams_;
};

} // namespace trov_test

#endif
