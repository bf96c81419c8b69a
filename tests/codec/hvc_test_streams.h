#ifndef QUILLON_TESTS_CODEC_HVC_TEST_STREAMS_H
#define QUILLON_TESTS_CODEC_HVC_TEST_STREAMS_H

// Test helpers for the HEVC bitstream readers:
//  - rbsp_t: writes crafted RBSPs field by field (u(n), ue(v), se(v)) and
//    wraps them into escaped NAL units;
//  - real streams made by ffmpeg/libx265 once per test binary, as MP4 (for
//    the hvcC record and ffprobe) and as Annex B (for the NAL units);
//  - the fields of every NAL unit as ffmpeg's trace_headers bitstream
//    filter prints them, as the outside reference for the parsed values.

#include "core/mp4_annexb_test_util.h"
#include "support/ffprobe.h"
#include "support/json.h"
#include "support/peers.h"
#include "support/temp_files.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {
namespace hevc {

// ---------------------------------------------------------------------------
// Crafted bitstreams
// ---------------------------------------------------------------------------

/// Emulation prevention: a 0x03 before any byte 0..3 that follows two zero
/// bytes.
inline std::vector<uint8_t> escape(std::vector<uint8_t> const& rbsp)
{
  return reference_escape(rbsp);
}

/// Writes an RBSP, most significant bit first.
class rbsp_t
{
public:
  /// n bits of value; the bits above the 64 of the value are zero.
  rbsp_t& u(uint32_t n, uint64_t value)
  {
    while(n != 0)
    {
      --n;
      bit(n < 64 ? static_cast<uint32_t>((value >> n) & 1) : 0);
    }
    return *this;
  }

  rbsp_t& flag(bool value) { return u(1, value); }

  /// ue(v) of any value up to 2^33 - 2 (beyond what a reader accepts).
  rbsp_t& ue(uint64_t value)
  {
    uint64_t const code = value + 1;
    uint32_t k = 0;
    while((code >> (k + 1)) != 0)
      ++k;
    u(k, 0);
    return u(k + 1, code);
  }

  rbsp_t& se(int64_t value)
  {
    return ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value));
  }

  /// n leading zero bits and then a one: an Exp-Golomb prefix of n zeros.
  rbsp_t& zeros_then_one(uint32_t n)
  {
    u(n, 0);
    return u(1, 1);
  }

  /// rbsp_trailing_bits(): a one, then zeros up to the byte boundary.
  rbsp_t& trailing()
  {
    bit(1);
    while(count_ % 8 != 0)
      bit(0);
    return *this;
  }

  /// Zero bits up to the byte boundary.
  rbsp_t& align_zero()
  {
    while(count_ % 8 != 0)
      bit(0);
    return *this;
  }

  rbsp_t& byte(uint8_t b) { return u(8, b); }

  uint64_t bits() const { return count_; }

  /// The bytes written, the last one padded with zero bits.
  std::vector<uint8_t> const& bytes() const { return bytes_; }

  /// A NAL unit: the 2-byte header of `type` (layer 0, temporal id plus one
  /// 1) and the escaped RBSP.
  std::vector<uint8_t> nal(uint8_t type) const
  {
    std::vector<uint8_t> unit{static_cast<uint8_t>(type << 1), 1};
    std::vector<uint8_t> const payload = escape(bytes_);
    unit.insert(unit.end(), payload.begin(), payload.end());
    return unit;
  }

private:
  void bit(uint32_t b)
  {
    if(count_ % 8 == 0)
      bytes_.push_back(0);
    if(b)
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (count_ % 8)));
    ++count_;
  }

  std::vector<uint8_t> bytes_;
  uint64_t count_ = 0;
};

/// profile_tier_level(1, 0): Main profile, level 3.0.
inline void write_ptl(rbsp_t& w, uint32_t profile_idc = 1, uint32_t level = 90)
{
  w.u(2, 0).flag(0).u(5, profile_idc); // space, tier, profile
  w.u(32, 0x60000000);                 // compatibility flags 1 and 2
  w.flag(1).flag(0).flag(0).flag(1);   // progressive, interlaced, non packed, frame only
  w.u(44, 0);
  w.u(8, level);
}

/// A minimal VPS RBSP (one sub-layer, no timing) with a hook for the part
/// after vps_max_layer_id.
struct vps_recipe_t
{
  uint32_t reserved_0xffff = 0xffff;
  uint32_t max_sub_layers_minus1 = 0;
  uint64_t num_layer_sets_minus1 = 0;
  bool timing = false;
  uint32_t num_units_in_tick = 1;
  uint32_t time_scale = 25;
  /// Writes vps_num_hrd_parameters and the HRD sets (timing only).
  void (*hrd)(rbsp_t&) = nullptr;
  bool progressive = true;
  bool interlaced = false;
};

inline std::vector<uint8_t> make_vps(vps_recipe_t const& s)
{
  rbsp_t w;
  w.u(4, 0).u(2, 3).u(6, 0).u(3, s.max_sub_layers_minus1).flag(1);
  w.u(16, s.reserved_0xffff);
  w.u(2, 0).flag(0).u(5, 1).u(32, 0x60000000);
  w.flag(s.progressive).flag(s.interlaced).flag(0).flag(1).u(44, 0).u(8, 90);
  // Sub-layer flags (none present) and reserved bits of a PTL with
  // sub-layers; a PTL with 7 sub-layers is not reachable in a valid VPS.
  for(uint32_t i = 0; i < s.max_sub_layers_minus1 && i < 7; ++i)
    w.flag(0).flag(0);
  if(s.max_sub_layers_minus1 > 0)
    for(uint32_t i = s.max_sub_layers_minus1; i < 8; ++i)
      w.u(2, 0);
  w.flag(0); // vps_sub_layer_ordering_info_present_flag
  w.ue(4).ue(2).ue(5);
  w.u(6, 0); // vps_max_layer_id
  w.ue(s.num_layer_sets_minus1);
  for(uint64_t i = 1; i <= s.num_layer_sets_minus1 && i < 4; ++i)
    w.flag(1);
  w.flag(s.timing);
  if(s.timing)
  {
    w.u(32, s.num_units_in_tick).u(32, s.time_scale).flag(0);
    if(s.hrd)
      s.hrd(w);
    else
      w.ue(0);
  }
  w.flag(0); // vps_extension_flag
  w.trailing();
  return w.nal(32);
}

/// The fields of a crafted SPS that the tests vary. The hooks write the
/// parts they stand for; a null hook leaves the part out (its flag 0).
struct sps_recipe_t
{
  uint32_t sps_id = 0;
  uint64_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  uint64_t width = 64;
  uint64_t height = 64;
  uint64_t log2_max_poc_lsb_minus4 = 4;
  uint64_t log2_min_cb_minus3 = 0;
  uint64_t log2_diff_max_min_cb = 3;
  void (*scaling_list)(rbsp_t&) = nullptr;
  bool sao = false;
  uint64_t num_short_term_ref_pic_sets = 0;
  void (*st_ref_pic_sets)(rbsp_t&) = nullptr;
  bool long_term = false;
  uint64_t num_long_term_ref_pics_sps = 0;
  bool temporal_mvp = false;
  void (*vui)(rbsp_t&) = nullptr;
  void (*extension)(rbsp_t&) = nullptr;
};

/// Writes the SPS RBSP of `s` into `w` without its trailing bits.
inline void write_sps_fields(rbsp_t& w, sps_recipe_t const& s)
{
  w.u(4, 0).u(3, 0).flag(1);
  write_ptl(w);
  w.ue(s.sps_id).ue(s.chroma_format_idc);
  if(s.chroma_format_idc == 3)
    w.flag(s.separate_colour_plane_flag);
  w.ue(s.width).ue(s.height).flag(0);        // no conformance window
  w.ue(0).ue(0).ue(s.log2_max_poc_lsb_minus4); // bit depths, poc lsb
  w.flag(1).ue(4).ue(2).ue(5);                // ordering info
  w.ue(s.log2_min_cb_minus3).ue(s.log2_diff_max_min_cb).ue(0).ue(3).ue(0).ue(0);
  w.flag(s.scaling_list != nullptr);
  if(s.scaling_list)
  {
    w.flag(1);
    s.scaling_list(w);
  }
  w.flag(0).flag(s.sao).flag(0);             // amp, sao, pcm
  w.ue(s.num_short_term_ref_pic_sets);
  if(s.st_ref_pic_sets)
    s.st_ref_pic_sets(w);
  w.flag(s.long_term);
  if(s.long_term)
  {
    w.ue(s.num_long_term_ref_pics_sps);
    for(uint64_t i = 0; i < s.num_long_term_ref_pics_sps && i < 40; ++i)
      w.u(static_cast<uint32_t>(s.log2_max_poc_lsb_minus4 + 4), 10 + i).flag(i % 2 == 0);
  }
  w.flag(s.temporal_mvp).flag(0);
  w.flag(s.vui != nullptr);
  if(s.vui)
    s.vui(w);
  w.flag(s.extension != nullptr);
  if(s.extension)
    s.extension(w);
}

inline std::vector<uint8_t> make_sps(sps_recipe_t const& s)
{
  rbsp_t w;
  write_sps_fields(w, s);
  w.trailing();
  return w.nal(33);
}

/// The fields of a crafted PPS that the tests vary.
struct pps_recipe_t
{
  uint64_t pps_id = 0;
  uint64_t sps_id = 0;
  bool dependent_slice_segments_enabled_flag = false;
  bool output_flag_present_flag = false;
  uint32_t num_extra_slice_header_bits = 0;
  bool cabac_init_present_flag = false;
  uint64_t num_ref_idx_l0_default_active_minus1 = 0;
  uint64_t num_ref_idx_l1_default_active_minus1 = 0;
  bool chroma_qp_offsets_present = false;
  bool weighted_pred_flag = false;
  bool weighted_bipred_flag = false;
  /// Writes the tile syntax after tiles_enabled_flag 1.
  void (*tiles)(rbsp_t&) = nullptr;
  bool entropy_coding_sync_enabled_flag = false;
  bool loop_filter_across_slices = false;
  bool deblocking_control = false;
  bool deblocking_override_enabled = false;
  bool deblocking_disabled = false;
  bool lists_modification_present_flag = false;
  bool slice_header_extension = false;
  void (*extension)(rbsp_t&) = nullptr;
};

inline std::vector<uint8_t> make_pps(pps_recipe_t const& s)
{
  rbsp_t w;
  w.ue(s.pps_id).ue(s.sps_id);
  w.flag(s.dependent_slice_segments_enabled_flag).flag(s.output_flag_present_flag);
  w.u(3, s.num_extra_slice_header_bits).flag(0).flag(s.cabac_init_present_flag);
  w.ue(s.num_ref_idx_l0_default_active_minus1).ue(s.num_ref_idx_l1_default_active_minus1);
  w.se(0).flag(0).flag(0).flag(0);            // init_qp, constrained intra, tskip, cu qp delta
  w.se(0).se(0).flag(s.chroma_qp_offsets_present);
  w.flag(s.weighted_pred_flag).flag(s.weighted_bipred_flag).flag(0);
  w.flag(s.tiles != nullptr).flag(s.entropy_coding_sync_enabled_flag);
  if(s.tiles)
    s.tiles(w);
  w.flag(s.loop_filter_across_slices).flag(s.deblocking_control);
  if(s.deblocking_control)
  {
    w.flag(s.deblocking_override_enabled).flag(s.deblocking_disabled);
    if(!s.deblocking_disabled)
      w.se(-1).se(2);
  }
  w.flag(0).flag(s.lists_modification_present_flag).ue(0);
  w.flag(s.slice_header_extension).flag(s.extension != nullptr);
  if(s.extension)
    s.extension(w);
  w.trailing();
  return w.nal(34);
}

// ---------------------------------------------------------------------------
// ffmpeg's trace of the headers
// ---------------------------------------------------------------------------

/// One syntax element as trace_headers prints it: bit position (RBSP bits
/// from the first header byte), name, coded bits and value.
struct trace_field_t
{
  uint32_t pos = 0;
  std::string name;
  std::string bits;
  int64_t value = 0;
};

/// The syntax elements of one NAL unit, titled as ffmpeg titles the unit.
struct trace_unit_t
{
  std::string title;
  std::vector<trace_field_t> fields;

  trace_field_t const* find(std::string const& name) const
  {
    for(trace_field_t const& f : fields)
      if(f.name == name)
        return &f;
    return nullptr;
  }

  bool has(std::string const& name) const { return find(name) != nullptr; }

  int64_t get(std::string const& name) const
  {
    trace_field_t const* f = find(name);
    if(f == nullptr)
      throw std::runtime_error("no " + name + " in " + title);
    return f->value;
  }

  /// The value of `name`, or `fallback` when the unit does not code it.
  int64_t get(std::string const& name, int64_t fallback) const
  {
    trace_field_t const* f = find(name);
    return f ? f->value : fallback;
  }

  /// The bits of the elements from `first` up to (not including) `last`,
  /// concatenated.
  std::string bits_between(std::string const& first, std::string const& last) const
  {
    std::string out;
    bool in = false;
    for(trace_field_t const& f : fields)
    {
      if(f.name == first)
        in = true;
      if(f.name == last)
        break;
      if(in)
        out += f.bits;
    }
    return out;
  }

  /// The position just after the last element (the end of what ffmpeg
  /// parsed: for a slice, the end of its byte_alignment()).
  uint32_t end_pos() const
  {
    trace_field_t const& f = fields.back();
    return f.pos + static_cast<uint32_t>(f.bits.size());
  }
};

/// The command that prints the trace of `path` (on standard error).
inline std::string trace_headers_command(std::string const& path)
{
  return "ffmpeg -nostdin -nostats -hide_banner -i '" + path +
         "' -c copy -bsf:v trace_headers -f null -";
}

/// The NAL units of the packets in a trace_headers log, in stream order
/// (the extradata printed before the first packet is left out).
inline std::vector<trace_unit_t> parse_trace(std::string const& log)
{
  std::vector<trace_unit_t> units;
  std::istringstream in(log);
  std::string line;
  std::string title;
  bool in_packets = false;
  while(std::getline(in, line))
  {
    std::string const tag = "[trace_headers @ ";
    std::size_t const at = line.find(tag);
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
    if(text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    {
      title = text;
      continue;
    }
    std::istringstream fields(text);
    trace_field_t f;
    std::string equals;
    fields >> f.pos >> f.name >> f.bits >> equals >> f.value;
    if(equals != "=")
      throw std::runtime_error("unexpected trace line: " + text);
    if(!in_packets)
      continue;
    if(f.name == "forbidden_zero_bit" && f.pos == 0)
      units.push_back(trace_unit_t{title, {}});
    if(units.empty())
      throw std::runtime_error("trace field before any unit: " + text);
    units.back().fields.push_back(f);
  }
  return units;
}

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

/// The NAL units of Annex B bytes, without start codes and trailing zero
/// bytes (an independent splitter: start codes are 00 00 01).
inline std::vector<std::vector<uint8_t>> split_annexb(std::vector<uint8_t> const& data)
{
  std::vector<std::size_t> starts;
  for(std::size_t i = 0; i + 2 < data.size(); ++i)
  {
    if(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
    {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::vector<uint8_t>> units;
  for(std::size_t k = 0; k != starts.size(); ++k)
  {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
    while(end > starts[k] && data[end - 1] == 0)
      --end;
    units.emplace_back(data.begin() + starts[k], data.begin() + end);
  }
  return units;
}

/// The payload of the first hvcC box of an MP4 file (found by its type).
inline std::vector<uint8_t> hvcC_payload(std::vector<uint8_t> const& file)
{
  for(std::size_t i = 4; i + 4 <= file.size(); ++i)
  {
    if(file[i] == 'h' && file[i + 1] == 'v' && file[i + 2] == 'c' && file[i + 3] == 'C')
    {
      uint32_t const size = uint32_t(file[i - 4]) << 24 | uint32_t(file[i - 3]) << 16 |
                            uint32_t(file[i - 2]) << 8 | file[i - 1];
      if(size < 8 || i - 4 + size > file.size())
        throw std::runtime_error("bad hvcC box");
      return std::vector<uint8_t>(file.begin() + i + 4, file.begin() + i - 4 + size);
    }
  }
  throw std::runtime_error("no hvcC box");
}

/// One stream made by ffmpeg: the MP4, its Annex B bytes split into NAL
/// units, ffprobe's stream and the trace of every unit.
struct stream_t
{
  std::string name;
  std::string mp4;
  std::string annexb;
  std::vector<uint8_t> hvcC;
  std::vector<std::vector<uint8_t>> units;
  std::vector<trace_unit_t> trace;
  ptree probe;
};

/// The streams, made once per test binary:
///  - "main":   Main, 322x242 (a conformance window), SAR 12:11, 25 fps,
///              open GOP with CRA and RASL pictures, weighted B prediction,
///              3 references, HRD in VPS and VUI, access unit delimiters;
///  - "main10": Main 10, 352x288, SAR 5:3 (extended SAR), 30000/1001 fps,
///              full range BT.2020/PQ, HDR10 SEI (mastering display and
///              content light level), 4 slices, repeated headers, hvc1;
///  - "rext":   Main 4:4:4 (range extensions), 256x144, 24 fps, BT.709,
///              default scaling lists, lossless CUs, transform skip, no SAO.
class stream_set_t
{
public:
  static stream_set_t& get()
  {
    static stream_set_t set;
    return set;
  }

  bool available() const { return !streams_.empty(); }

  std::vector<stream_t> const& streams() const { return streams_; }

  stream_t const& stream(std::string const& name) const
  {
    for(stream_t const& s : streams_)
      if(s.name == name)
        return s;
    throw std::runtime_error("no stream " + name);
  }

private:
  stream_set_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    add("main",
        "-f lavfi -i testsrc2=size=322x242:rate=25 -vf setsar=12/11 -frames:v 10 "
        "-c:v libx265 -x265-params log-level=error:keyint=5:bframes=3:weightb=1:"
        "ref=3:hrd=1:vbv-bufsize=2000:vbv-maxrate=1000:aud=1");
    add("main10",
        "-f lavfi -i testsrc2=size=352x288:rate=30000/1001 -vf setsar=5/3 "
        "-frames:v 8 -pix_fmt yuv420p10le -c:v libx265 -tag:v hvc1 "
        "-x265-params 'log-level=error:range=full:colorprim=bt2020:"
        "transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:"
        "master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
        "WP(15635,16450)L(10000000,1):max-cll=1000,400:slices=4:"
        "repeat-headers=1'");
    add("rext",
        "-f lavfi -i testsrc2=size=256x144:rate=24 -frames:v 6 -pix_fmt yuv444p "
        "-c:v libx265 -x265-params log-level=error:sao=0:bframes=2:"
        "colorprim=bt709:transfer=bt709:colormatrix=bt709:range=limited:"
        "scaling-list=default:cu-lossless=1:tskip=1");

    std::string command;
    for(auto const& c : commands_)
      command += "( " + c + " ) & ";
    run_command(command + "wait");

    for(stream_t& s : streams_)
    {
      s.hvcC = hvcC_payload(read_bytes(s.mp4));
      s.units = split_annexb(read_bytes(s.annexb));
      std::vector<uint8_t> const log = read_bytes(s.annexb + ".trace");
      s.trace = parse_trace(std::string(log.begin(), log.end()));
      std::vector<uint8_t> const probe = read_bytes(s.mp4 + ".json");
      s.probe = ffprobe_streams(parse_json(std::string(probe.begin(), probe.end()))).at(0);
      if(s.units.size() != s.trace.size())
        throw std::runtime_error(s.name + ": the trace and the stream disagree");
    }
  }

  void add(std::string const& name, std::string const& options)
  {
    stream_t s;
    s.name = name;
    s.mp4 = dir_.file(name + ".mp4");
    s.annexb = dir_.file(name + ".hevc");
    commands_.push_back("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                        options + " '" + s.mp4 + "' && " +
                        "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                        s.mp4 + "' -c copy -bsf:v hevc_mp4toannexb -f hevc '" +
                        s.annexb + "' && " + trace_headers_command(s.annexb) +
                        " 2> '" + s.annexb + ".trace' && " +
                        "ffprobe -v error -show_streams -show_format -of json '" +
                        s.mp4 + "' > '" + s.mp4 + ".json'");
    streams_.push_back(s);
  }

  temp_dir_t dir_;
  std::vector<std::string> commands_;
  std::vector<stream_t> streams_;
};

/// The NAL unit type of a unit's first byte.
inline uint32_t unit_type(std::vector<uint8_t> const& unit)
{
  return (unit.at(0) >> 1) & 0x3f;
}

} // namespace hevc
} // namespace trov_test

#endif
