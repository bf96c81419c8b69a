#ifndef QUILLON_TESTS_CODEC_CODEC_TEST_MEDIA_H
#define QUILLON_TESTS_CODEC_CODEC_TEST_MEDIA_H

// Test helpers for the codec configuration readers: a bit packer that builds
// configuration bytes field by field (each field named as in its standard),
// a small independent walker that takes codec boxes and sample sizes out of
// the MP4 files ffmpeg writes, and ffmpeg/ffprobe runners.

#include "support/ffprobe.h"
#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {

/// Packs bit fields, most significant bit first. The field name only
/// documents the layout at the call site.
class bit_packer_t
{
public:
  bit_packer_t& field(char const* /* name */, uint32_t bits, uint64_t value)
  {
    while(bits != 0)
    {
      --bits;
      put_bit(static_cast<uint32_t>((value >> bits) & 1));
    }
    return *this;
  }

  /// Zero bits up to the next byte boundary.
  bit_packer_t& align()
  {
    while(count_ % 8 != 0)
      put_bit(0);
    return *this;
  }

  /// Whole bytes (the packer must be byte-aligned).
  bit_packer_t& bytes(std::vector<uint8_t> const& b)
  {
    if(count_ % 8 != 0)
      throw std::logic_error("bit_packer_t::bytes: not aligned");
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    count_ += 8 * b.size();
    return *this;
  }

  uint64_t bit_count() const { return count_; }

  /// The bytes, the last one padded with zero bits.
  std::vector<uint8_t> get() const { return bytes_; }

private:
  void put_bit(uint32_t bit)
  {
    if(count_ % 8 == 0)
      bytes_.push_back(0);
    if(bit)
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (count_ % 8)));
    ++count_;
  }

  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

/// The parts of an MP4 file that the codec tests compare: the payload of
/// the first box of a type inside the first audio sample entry, and the
/// sample sizes. The walker knows just enough of ISO/IEC 14496-12 to get
/// there and does not use the library's own box reader.
class mp4_file_t
{
public:
  explicit mp4_file_t(std::string const& path) : data_(read_bytes(path)) {}

  /// The payload of the first box of `type` (moov/trak/mdia/minf/stbl/
  /// stsd/<entry> are searched); throws when there is none.
  std::vector<uint8_t> box_payload(char const* type) const
  {
    std::vector<uint8_t> out;
    if(!find(data_.data(), data_.data() + data_.size(), type, out))
      throw std::runtime_error(std::string("no box ") + type);
    return out;
  }

  /// The sample sizes of the first track (stsz).
  std::vector<uint32_t> sample_sizes() const
  {
    std::vector<uint8_t> const stsz = box_payload("stsz");
    uint32_t const size = be32(stsz.data() + 4);
    uint32_t const count = be32(stsz.data() + 8);
    std::vector<uint32_t> sizes;
    for(uint32_t i = 0; i != count; ++i)
      sizes.push_back(size != 0 ? size : be32(stsz.data() + 12 + 4 * i));
    return sizes;
  }

  /// The DecoderSpecificInfo (the AudioSpecificConfig) of the esds box.
  std::vector<uint8_t> decoder_specific_info() const
  {
    std::vector<uint8_t> const esds = box_payload("esds");
    std::size_t pos = 4; // version and flags
    // ES_Descriptor: ES_ID, flags (ffmpeg sets none of the optional parts).
    expect_tag(esds, pos, 0x03);
    pos += 3;
    // DecoderConfigDescriptor: 13 bytes of fixed fields.
    expect_tag(esds, pos, 0x04);
    pos += 13;
    std::size_t const size = expect_tag(esds, pos, 0x05);
    return std::vector<uint8_t>(esds.begin() + pos, esds.begin() + pos + size);
  }

  static uint32_t be32(uint8_t const* p)
  {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }

private:
  // A descriptor tag and its size (1 to 4 bytes of 7 bits each).
  static std::size_t expect_tag(std::vector<uint8_t> const& b, std::size_t& pos,
                                uint8_t tag)
  {
    if(b.at(pos++) != tag)
      throw std::runtime_error("unexpected esds descriptor");
    std::size_t size = 0;
    for(int i = 0; i != 4; ++i)
    {
      uint8_t const c = b.at(pos++);
      size = size << 7 | (c & 0x7f);
      if(!(c & 0x80))
        break;
    }
    return size;
  }

  static bool find(uint8_t const* first, uint8_t const* last, char const* type,
                   std::vector<uint8_t>& out)
  {
    while(last - first >= 8)
    {
      uint64_t size = be32(first);
      std::size_t header = 8;
      if(size == 1)
      {
        size = uint64_t(be32(first + 8)) << 32 | be32(first + 12);
        header = 16;
      }
      else if(size == 0)
      {
        size = static_cast<uint64_t>(last - first);
      }
      if(size < header || size > static_cast<uint64_t>(last - first))
        throw std::runtime_error("bad box size");
      std::string const name(reinterpret_cast<char const*>(first + 4), 4);
      uint8_t const* body = first + header;
      uint8_t const* end = first + size;
      if(name == type)
      {
        out.assign(body, end);
        return true;
      }
      std::size_t skip = 0;
      bool container = false;
      if(name == "moov" || name == "trak" || name == "mdia" || name == "minf" ||
         name == "stbl")
        container = true;
      else if(name == "stsd")
        container = true, skip = 8; // version, flags, entry count
      else if(name == "mp4a" || name == "ac-3" || name == "ec-3")
        container = true, skip = 28; // the fields of an audio sample entry
      if(container && static_cast<std::size_t>(end - body) >= skip &&
         find(body + skip, end, type, out))
        return true;
      first = end;
    }
    return false;
  }

  std::vector<uint8_t> data_;
};

/// The ffprobe command that prints the streams of a file as JSON.
inline std::string ffprobe_command(std::string const& path,
                                   std::string const& extra = std::string())
{
  return "ffprobe -v error " + extra + " -show_streams -of json '" + path + "'";
}

/// The first stream of ffprobe's answer.
inline ptree ffprobe_first_stream(std::string const& path,
                                  std::string const& extra = std::string())
{
  return ffprobe_streams(parse_json(run_command(ffprobe_command(path, extra)))).at(0);
}

/// A whole text file.
inline std::string read_text(std::string const& path)
{
  std::vector<uint8_t> const bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

/// The channel mask of an ffmpeg channel layout name (ffmpeg's channel bits
/// are the WAVEFORMATEXTENSIBLE speaker bits).
inline uint32_t ffmpeg_layout_mask(std::string const& name)
{
  static std::pair<char const*, uint32_t> const layouts[] = {
    {"mono", 0x4},        {"stereo", 0x3},     {"2.1", 0xb},
    {"3.0", 0x7},         {"3.0(back)", 0x103}, {"4.0", 0x107},
    {"quad", 0x33},       {"quad(side)", 0x603}, {"3.1", 0xf},
    {"4.1", 0x10f},       {"5.0", 0x37},       {"5.0(side)", 0x607},
    {"5.1", 0x3f},        {"5.1(side)", 0x60f}};
  for(auto const& l : layouts)
  {
    if(name == l.first)
      return l.second;
  }
  throw std::runtime_error("unknown layout " + name);
}

} // namespace trov_test

#endif
