#ifndef QUILLON_TESTS_CORE_MP4_ANNEXB_TEST_UTIL_H
#define QUILLON_TESTS_CORE_MP4_ANNEXB_TEST_UTIL_H

// Helpers of the bit reader and writer tests: bit texts, an independent
// emulation-prevention loop, Annex B streams made by ffmpeg and the syntax
// elements that ffmpeg's trace_headers filter reads from them.

#include "support/test_util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace trov_test {

using bytes_t = std::vector<uint8_t>;

/// The bytes of a text of '0' and '1' characters (spaces ignored), the last
/// byte padded with zero bits.
inline bytes_t bytes_of_bits(std::string const& bits)
{
  bytes_t bytes;
  uint32_t n = 0;
  for(char c : bits)
  {
    if(c == ' ')
      continue;
    if(n % 8 == 0)
      bytes.push_back(0);
    if(c == '1')
      bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return bytes;
}

/// The first n bits of `bytes` as a text of '0' and '1'.
inline std::string bits_of_bytes(bytes_t const& bytes, std::size_t n)
{
  std::string bits;
  for(std::size_t i = 0; i != n; ++i)
    bits += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return bits;
}

/// Emulation prevention as the standard states it, byte by byte: 0x03 goes
/// in before any byte of 0 to 3 that follows two zero bytes.
inline bytes_t reference_escape(bytes_t const& payload)
{
  bytes_t out;
  int zeros = 0;
  for(uint8_t b : payload)
  {
    if(zeros >= 2 && b <= 3)
    {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

/// The reverse: a 0x03 after exactly two zero bytes is dropped.
inline bytes_t reference_unescape(bytes_t const& escaped)
{
  bytes_t out;
  int zeros = 0;
  for(uint8_t b : escaped)
  {
    if(zeros == 2 && b == 3)
    {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

/// Random bytes with many runs of zero bytes and of small values, the
/// material emulation prevention is about.
inline bytes_t zero_heavy_payload(std::mt19937& random, std::size_t size)
{
  bytes_t bytes;
  while(bytes.size() < size)
  {
    switch(random() % 4)
    {
    case 0: bytes.insert(bytes.end(), 1 + random() % 5, 0); break;
    case 1: bytes.push_back(static_cast<uint8_t>(random() % 4)); break;
    case 2: bytes.push_back(3); break;
    default: bytes.push_back(static_cast<uint8_t>(random())); break;
    }
  }
  bytes.resize(size);
  return bytes;
}

inline bool have_ffmpeg()
{
  return have_program("ffmpeg");
}

/// A fresh temporary file name that is removed with the object.
struct temp_file_t
{
  explicit temp_file_t(std::string const& suffix)
  {
    char dir[] = "/tmp/quillon-bits-XXXXXX";
    char const* made = ::mkdtemp(dir);
    dir_ = made != nullptr ? made : "/tmp";
    path_ = dir_ + "/stream" + suffix;
  }
  ~temp_file_t()
  {
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  temp_file_t(temp_file_t const&) = delete;
  temp_file_t& operator=(temp_file_t const&) = delete;

  std::string dir_;
  std::string path_;
};

inline bytes_t read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  return bytes_t(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
}

inline void write_file(std::string const& path, bytes_t const& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

/// One second of the testsrc2 pattern at 320x240, 25 frames per second, as
/// an Annex B stream made by ffmpeg with `codec` (libx264 or libx265) in
/// format `format` (h264 or hevc).
inline bytes_t ffmpeg_annexb(std::string const& codec, std::string const& format)
{
  temp_file_t file("." + format);
  run_command("ffmpeg -nostdin -v error -y -f lavfi -i "
              "testsrc2=size=320x240:rate=25 -t 1 -c:v " + codec +
              (codec == "libx265" ? " -x265-params log-level=error" : "") +
              " -f " + format + " " + file.path_);
  return read_file(file.path_);
}

/// One syntax element as trace_headers prints it: its bit position in the
/// NAL unit's RBSP (header included), name, bits and value.
struct traced_field_t
{
  uint64_t position_;
  std::string name_;
  std::string bits_;
  int64_t value_;
};

/// The syntax elements of one NAL unit.
using traced_nal_t = std::vector<traced_field_t>;

/// The NAL units of the packets of an Annex B stream (the copy of the
/// parameter sets that ffmpeg prints as extradata first is left out), in
/// stream order, each with the syntax elements ffmpeg read from it.
inline std::vector<traced_nal_t> trace_headers(bytes_t const& stream,
                                               std::string const& format)
{
  temp_file_t file("." + format);
  write_file(file.path_, stream);
  std::string const text =
    run_command("ffmpeg -nostdin -hide_banner -nostats -loglevel info -f " +
                format + " -i " + file.path_ +
                " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<traced_nal_t> nals;
  bool in_packets = false;
  std::istringstream lines(text);
  std::string line;
  while(std::getline(lines, line))
  {
    std::size_t const tag = line.find("[trace_headers @ ");
    if(tag == std::string::npos)
      continue;
    std::size_t const close = line.find("] ", tag);
    if(close == std::string::npos)
      continue;
    std::string const rest = line.substr(close + 2);
    if(rest.compare(0, 7, "Packet:") == 0)
    {
      in_packets = true;
      continue;
    }
    if(!in_packets || rest.empty() || rest[0] < '0' || rest[0] > '9')
      continue;
    traced_field_t field;
    std::string equals;
    std::istringstream words(rest);
    if(!(words >> field.position_ >> field.name_ >> field.bits_ >> equals >>
         field.value_) ||
       equals != "=")
      continue;
    if(field.position_ == 0)
      nals.emplace_back();
    if(!nals.empty())
      nals.back().push_back(field);
  }
  return nals;
}

/// A row of the Exp-Golomb code tables of ITU-T H.264: the bit string of a
/// codeNum and the se(v) value it stands for.
struct golomb_row_t
{
  char const* bits;
  uint32_t code_num;
  int32_t se;
};

/// ITU-T H.264 tables 9-2 (bit strings of codeNum 0 to 8) and 9-3 (the se(v)
/// value of each codeNum).
inline golomb_row_t const golomb_table[] = {
  {"1", 0, 0},         {"010", 1, 1},       {"011", 2, -1},
  {"00100", 3, 2},     {"00101", 4, -2},    {"00110", 5, 3},
  {"00111", 6, -3},    {"0001000", 7, 4},   {"0001001", 8, -4},
};

} // namespace trov_test

#endif
