/*
 * Checks AV1 sequence headers, OBU splitting, leb128 numbers and av1C records against ffmpeg and
 * ffprobe, and against hand-made bytes. For real streams ffmpeg encodes an MP4 file and its raw
 * OBU form; its header trace is parsed into elements and OBU records, which the fixture compares
 * with the library's answers. Crafted headers go the other way: the library writes them, then both
 * sides read them. Peer files live in one directory per set, made on first use, or all at once in
 * an unfiltered run. The last groups damage records and name the check that must refuse them.
 */
#include "codec/av1_util.h"

#include "codec/codec_test_media.h"
#include "support/box_bytes.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace trov::av1;
using trov::bit_writer_t;
using trov::bitstream_t;
using trov::frac32_t;
using namespace trov_test;

namespace {

using bytes_t = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

bytes_t cat(std::vector<bytes_t> const& parts)
{
  return trov_test::concat(parts);
}

// Runs `f`, which must fail with TROV_415 naming `condition`.
void expect_bad_input(std::function<void()> const& f,
                      std::string const& condition)
{
  // The condition is the source text of a check in the library, so rewording that check means
  // changing the tests too. The quotes and the " in " are part of the search, so the whole
  // condition has to match and not just its beginning.
  std::string const text = failure_text(f, TROV_415);
  EXPECT_NE(text.find("failed '" + condition + "' in "), std::string::npos)
    << text;
}

// The four header bytes of a standard av1C record, from its fields.
bytes_t av1C_header(av1C_t const& r)
{
  // 0x81 is the marker bit with version 1. The next byte is a 3-bit profile and a 5-bit level, so
  // profile 2 at level 13 gives 0x4d. A 10-bit 4:2:0 stream has 0x40 + 0x08 + 0x04 = 0x4c plus the
  // sample position. The delay byte is 0 when no delay is present, else 0x10 with the value in the
  // low four bits.
  return {0x81, static_cast<uint8_t>(r.seq_profile_ << 5 | r.seq_level_idx_0_),
          static_cast<uint8_t>(r.seq_tier_0_ << 7 | r.high_bitdepth_ << 6 |
                               r.twelve_bit_ << 5 | r.monochrome_ << 4 |
                               r.chroma_subsampling_x_ << 3 |
                               r.chroma_subsampling_y_ << 2 |
                               r.chroma_sample_position_),
          static_cast<uint8_t>(r.initial_presentation_delay_present_
                                 ? 0x10 | r.initial_presentation_delay_minus_one_
                                 : 0)};
}

// With the default ids the OBU has no extension byte, so its header is a single byte followed by
// the size.
bytes_t obu_bytes(uint8_t type, bytes_t const& payload,
                  uint8_t temporal_id = no_layer_id,
                  uint8_t spatial_id = no_layer_id)
{
  bytes_t out;
  write_obu(out, type, payload, temporal_id, spatial_id);
  return out;
}

bytes_t sequence_header_obu(sequence_header_t const& sh)
{
  return obu_bytes(OBU_SEQUENCE_HEADER, sequence_header_payload(sh));
}

// Errors from av1C_read pass through, which lets the bad-input cases call this inside the function
// they hand to the failure helpers.
av1C_t read_av1C(bytes_t const& payload)
{
  av1C_t r;
  av1C_read(r, payload.data(), payload.size());
  return r;
}

sequence_header_t parse_payload(bytes_t const& payload)
{
  // The stream reads from the caller's bytes, which therefore have to outlive it.
  bitstream_t is(payload.data(), payload.data() + payload.size());
  sequence_header_t sh;
  read_sequence_header_obu(is, sh);
  // tell() counts bits. The reader must also take the trailing one bit and the zeros after it, so
  // a header of 6 bytes has to end at bit 48; stopping earlier would hide unread data.
  EXPECT_EQ(is.tell(), 8 * payload.size());
  return sh;
}

// The fewest bits that hold a value (at least 1), as the writer chooses.
uint32_t fewest_bits(uint32_t v)
{
  // Examples: 0 gives 1, 63 gives 6 and 64 gives 7. The test n < 32 comes first because shifting a
  // 32-bit value by 32 is undefined.
  uint32_t n = 1;
  while(n < 32 && (v >> n) != 0)
    ++n;
  return n;
}

// A plain 4:2:0 8-bit sequence header that crafted cases start from.
sequence_header_t plain_header(uint32_t width = 64, uint32_t height = 64)
{
  // Fields that are not set here keep their defaults. What is set has to survive being written and
  // read again, since the crafted cases compare whole headers; a case that changes one field must
  // also change those that the format then implies or leaves out.
  sequence_header_t sh;
  sh.max_frame_width_ = width;
  sh.max_frame_height_ = height;
  sh.bit_depth_ = 8;
  sh.subsampling_x_ = true;
  sh.subsampling_y_ = true;
  sh.seq_force_screen_content_tools_ = select_per_frame;
  sh.seq_force_integer_mv_ = select_per_frame;
  sh.enable_order_hint_ = true;
  // This is coded only while order hints are on. A case that turns them off also sets this to 0,
  // or the header read back would differ from the one written.
  sh.order_hint_bits_minus_1_ = 6;
  return sh;
}

// ---------------------------------------------------------------------------
// ffmpeg's trace_headers as an outside parser
// ---------------------------------------------------------------------------

struct trace_element_t
{
  // The name without its index: the trace's seq_level_idx[2] is kept as seq_level_idx with index
  // 2.
  std::string name;
  int index = -1; // the [i] of an array element
  // Signed 64 bits hold the whole range of the unsigned 32-bit fields, up to 0xFFFFFFFF.
  int64_t value = 0;
};

struct trace_obu_t
{
  uint32_t type = 0;
  bool extension = false;
  bool has_size = false;
  // The length of the size field, found by counting the leb128_byte lines in the trace.
  uint32_t leb128_bytes = 0;
  // The payload's size alone, without the header and the size field.
  uint64_t obu_size = 0;
  // Both ids stay 0 when there is no extension byte, so they mean something only when extension is
  // true.
  uint32_t temporal_id = 0;
  uint32_t spatial_id = 0;
};

struct trace_t
{
  // The sequence headers of the extradata (made from av1C) and of the
  // packets, in order.
  std::vector<std::vector<trace_element_t>> extradata_sequence_headers;
  std::vector<std::vector<trace_element_t>> sequence_headers;
  // The OBUs of each packet (the extradata is not a packet).
  std::vector<std::vector<trace_obu_t>> packets;
  // The whole output of ffmpeg, for failure messages and for the search for its error texts.
  std::string text;
};

trace_t parse_trace(std::string const& text)
{
  trace_t trace;
  trace.text = text;
  std::istringstream in(text);
  std::string line;
  // The two pointers tell which unit the following element lines belong to; null means that such
  // lines are dropped. They point into vectors that grow, so each is taken again right after the
  // emplace_back that could move the elements.
  std::vector<trace_element_t>* sh = nullptr;
  trace_obu_t* obu = nullptr;
  // OBUs seen before the first "Packet:" line come from the extradata. They are gathered here, so
  // that obus is valid from the start, and then thrown away.
  std::vector<trace_obu_t> extradata;
  std::vector<trace_obu_t>* obus = &extradata;
  while(std::getline(in, line))
  {
    std::string::size_type const tag = line.find("[trace_headers @");
    if(tag == std::string::npos)
      continue;
    // Drops the "[trace_headers @ ...] " prefix with its address, which leaves a title or an
    // element line.
    std::string const rest = line.substr(line.find("] ", tag) + 2);
    if(rest.empty())
      continue;
    // Element lines begin with a bit position. Any other line counts as a title and closes both
    // current units, so elements of a frame header, for example, are not added to the OBU or
    // sequence header before it.
    if(!std::isdigit(static_cast<unsigned char>(rest[0])))
    {
      sh = nullptr;
      obu = nullptr;
      if(rest.compare(0, 7, "Packet:") == 0)
      {
        trace.packets.emplace_back();
        obus = &trace.packets.back();
      }
      else if(rest == "OBU header")
      {
        obus->emplace_back();
        obu = &obus->back();
      }
      else if(rest == "Sequence Header")
      {
        // The presence of a packet decides the list: a sequence header traced before the first one
        // was read from the extradata.
        auto& list = trace.packets.empty() ? trace.extradata_sequence_headers
                                           : trace.sequence_headers;
        list.emplace_back();
        sh = &list.back();
      }
      continue;
    }
    // "<bit position> <name> [<bits>] = <value>"
    std::istringstream fields(rest);
    std::string position, name;
    fields >> position >> name;
    // The last " = " is used, so the value is what stands at the very end of the line. Lines
    // without one carry no value and are skipped.
    std::string::size_type const eq = rest.rfind(" = ");
    if(eq == std::string::npos)
      continue;
    trace_element_t e;
    e.value = std::stoll(rest.substr(eq + 3));
    std::string::size_type const bracket = name.find('[');
    if(bracket != std::string::npos)
    {
      // stoi stops at the closing bracket, so "2]" gives 2. The index must be read before the name
      // is cut at the bracket on the next line.
      e.index = std::stoi(name.substr(bracket + 1));
      name = name.substr(0, bracket);
    }
    e.name = name;
    if(sh != nullptr)
      sh->push_back(e);
    if(obu != nullptr)
    {
      // An "OBU header" title opens the record and the next title closes it, so these names are
      // taken just from the lines that directly follow the header's title.
      if(name == "obu_type")
        obu->type = static_cast<uint32_t>(e.value);
      else if(name == "obu_extension_flag")
        obu->extension = e.value != 0;
      else if(name == "obu_has_size_field")
        obu->has_size = e.value != 0;
      else if(name == "leb128_byte")
        ++obu->leb128_bytes;
      else if(name == "obu_size")
        obu->obu_size = static_cast<uint64_t>(e.value);
      else if(name == "temporal_id")
        obu->temporal_id = static_cast<uint32_t>(e.value);
      else if(name == "spatial_id")
        obu->spatial_id = static_cast<uint32_t>(e.value);
    }
  }
  return trace;
}

// The command that stores ffmpeg's view of the headers of a file in
// `output`. ffmpeg may still fail afterwards (a stream of headers only has
// no frame size), so its status is not used.
std::string ffmpeg_trace_command(std::string const& path,
                                 std::string const& output,
                                 std::string const& input_options = "")
{
  // The streams are copied, not decoded, and the trace goes to the log on stderr. The file
  // redirection has to stand before 2>&1, or stderr would still go to the old output. "|| true"
  // hides the status. The paths are in single quotes and so must not contain one.
  return "ffmpeg -nostdin -hide_banner " + input_options + " -i '" + path +
         "' -c copy -bsf:v trace_headers -f null - >'" + output +
         "' 2>&1 || true";
}

std::string read_text(std::string const& path)
{
  bytes_t const b = trov_test::read_bytes(path);
  return std::string(b.begin(), b.end());
}

// Runs shell commands (fixed texts and our own temporary paths) all at once.
void run_parallel(std::vector<std::string> const& commands)
{
  // Every command runs as a background group in parentheses, so a chain with && and ; stays
  // together. The final wait holds until all have ended, but it does not pass on their status; a
  // command that failed shows later, when its file is read.
  std::string command;
  for(std::string const& c : commands)
    command += "( " + c + " ) & ";
  trov_test::run_command(command + "wait");
}

// Our value of a syntax element that ffmpeg names; nullopt when unknown.
std::optional<int64_t> our_value(sequence_header_t const& sh,
                                 std::string const& name, int i)
{
  using getter = std::function<int64_t(sequence_header_t const&, int)>;
  // Built once per process. The getters for plain fields ignore the index, those for operating
  // points use it. Where the header holds a field in another form than the bit stream, the getter
  // converts: the size is stored as it is but coded minus 1, and the bit depth is coded as
  // high_bitdepth and twelve_bit, so 12 gives 1 and 1.
  static std::map<std::string, getter> const table = {
    {"seq_profile", [](auto& s, int) { return s.seq_profile_; }},
    {"still_picture", [](auto& s, int) { return s.still_picture_; }},
    {"reduced_still_picture_header",
     [](auto& s, int) { return s.reduced_still_picture_header_; }},
    {"timing_info_present_flag",
     [](auto& s, int) { return s.timing_info_present_flag_; }},
    {"num_units_in_display_tick",
     [](auto& s, int) { return s.num_units_in_display_tick_; }},
    {"time_scale", [](auto& s, int) { return s.time_scale_; }},
    {"equal_picture_interval",
     [](auto& s, int) { return s.equal_picture_interval_; }},
    {"num_ticks_per_picture_minus_1",
     [](auto& s, int) { return s.num_ticks_per_picture_minus_1_; }},
    {"decoder_model_info_present_flag",
     [](auto& s, int) { return s.decoder_model_info_present_flag_; }},
    {"buffer_delay_length_minus_1",
     [](auto& s, int) { return s.buffer_delay_length_minus_1_; }},
    {"num_units_in_decoding_tick",
     [](auto& s, int) { return s.num_units_in_decoding_tick_; }},
    {"buffer_removal_time_length_minus_1",
     [](auto& s, int) { return s.buffer_removal_time_length_minus_1_; }},
    {"frame_presentation_time_length_minus_1",
     [](auto& s, int) { return s.frame_presentation_time_length_minus_1_; }},
    {"initial_display_delay_present_flag",
     [](auto& s, int) { return s.initial_display_delay_present_flag_; }},
    {"operating_points_cnt_minus_1",
     [](auto& s, int) { return s.operating_points_cnt_minus_1_; }},
    {"operating_point_idc",
     [](auto& s, int n) { return s.operating_point_idc_[n]; }},
    {"seq_level_idx", [](auto& s, int n) { return s.seq_level_idx_[n]; }},
    {"seq_tier", [](auto& s, int n) { return s.seq_tier_[n]; }},
    {"decoder_model_present_for_this_op",
     [](auto& s, int n) { return s.decoder_model_present_for_this_op_[n]; }},
    {"decoder_buffer_delay",
     [](auto& s, int n) { return s.decoder_buffer_delay_[n]; }},
    {"encoder_buffer_delay",
     [](auto& s, int n) { return s.encoder_buffer_delay_[n]; }},
    {"low_delay_mode_flag",
     [](auto& s, int n) { return s.low_delay_mode_flag_[n]; }},
    {"initial_display_delay_present_for_this_op",
     [](auto& s, int n) {
       return s.initial_display_delay_present_for_this_op_[n];
     }},
    {"initial_display_delay_minus_1",
     [](auto& s, int n) { return s.initial_display_delay_minus_1_[n]; }},
    {"max_frame_width_minus_1",
     [](auto& s, int) { return int64_t(s.max_frame_width_) - 1; }},
    {"max_frame_height_minus_1",
     [](auto& s, int) { return int64_t(s.max_frame_height_) - 1; }},
    {"frame_id_numbers_present_flag",
     [](auto& s, int) { return s.frame_id_numbers_present_flag_; }},
    {"delta_frame_id_length_minus_2",
     [](auto& s, int) { return s.delta_frame_id_length_minus_2_; }},
    {"additional_frame_id_length_minus_1",
     [](auto& s, int) { return s.additional_frame_id_length_minus_1_; }},
    {"use_128x128_superblock",
     [](auto& s, int) { return s.use_128x128_superblock_; }},
    {"enable_filter_intra", [](auto& s, int) { return s.enable_filter_intra_; }},
    {"enable_intra_edge_filter",
     [](auto& s, int) { return s.enable_intra_edge_filter_; }},
    {"enable_interintra_compound",
     [](auto& s, int) { return s.enable_interintra_compound_; }},
    {"enable_masked_compound",
     [](auto& s, int) { return s.enable_masked_compound_; }},
    {"enable_warped_motion",
     [](auto& s, int) { return s.enable_warped_motion_; }},
    {"enable_dual_filter", [](auto& s, int) { return s.enable_dual_filter_; }},
    {"enable_order_hint", [](auto& s, int) { return s.enable_order_hint_; }},
    {"enable_jnt_comp", [](auto& s, int) { return s.enable_jnt_comp_; }},
    {"enable_ref_frame_mvs",
     [](auto& s, int) { return s.enable_ref_frame_mvs_; }},
    {"seq_choose_screen_content_tools",
     [](auto& s, int) {
       // The choose bit has no field of its own. The value select_per_frame stands for the bit
       // being set, so it is worked out from there.
       return s.seq_force_screen_content_tools_ == select_per_frame;
     }},
    {"seq_force_screen_content_tools",
     [](auto& s, int) { return s.seq_force_screen_content_tools_; }},
    {"seq_choose_integer_mv",
     [](auto& s, int) { return s.seq_force_integer_mv_ == select_per_frame; }},
    {"seq_force_integer_mv",
     [](auto& s, int) { return s.seq_force_integer_mv_; }},
    {"order_hint_bits_minus_1",
     [](auto& s, int) { return s.order_hint_bits_minus_1_; }},
    {"enable_superres", [](auto& s, int) { return s.enable_superres_; }},
    {"enable_cdef", [](auto& s, int) { return s.enable_cdef_; }},
    {"enable_restoration", [](auto& s, int) { return s.enable_restoration_; }},
    {"high_bitdepth", [](auto& s, int) { return s.bit_depth_ > 8; }},
    {"twelve_bit", [](auto& s, int) { return s.bit_depth_ == 12; }},
    {"mono_chrome", [](auto& s, int) { return s.mono_chrome_; }},
    {"color_description_present_flag",
     [](auto& s, int) { return s.color_description_present_flag_; }},
    {"color_primaries", [](auto& s, int) { return s.color_primaries_; }},
    {"transfer_characteristics",
     [](auto& s, int) { return s.transfer_characteristics_; }},
    {"matrix_coefficients",
     [](auto& s, int) { return s.matrix_coefficients_; }},
    {"color_range", [](auto& s, int) { return s.color_range_; }},
    {"subsampling_x", [](auto& s, int) { return s.subsampling_x_; }},
    {"subsampling_y", [](auto& s, int) { return s.subsampling_y_; }},
    {"chroma_sample_position",
     [](auto& s, int) {
       return static_cast<int64_t>(s.chroma_sample_position_);
     }},
    {"separate_uv_delta_q",
     [](auto& s, int) { return s.separate_uv_delta_q_; }},
    {"film_grain_params_present",
     [](auto& s, int) { return s.film_grain_params_present_; }},
  };
  auto const it = table.find(name);
  // The second test keeps an index from the trace inside the per-operating-point arrays. An
  // unknown name gives nullopt, which the caller reports as a failure, so an element without a
  // getter cannot slip by.
  if(it == table.end() || i >= int(max_operating_points))
    return std::nullopt;
  // Elements without an index arrive as -1; their getters ignore the number, and 0 keeps it valid
  // for all.
  return it->second(sh, i < 0 ? 0 : i);
}

// Every element ffmpeg read must equal ours; returns ffmpeg's frame size bit
// counts (minus 1) so callers can tell whether the writer will shrink them.
std::pair<int64_t, int64_t> expect_matches_trace(
  sequence_header_t const& sh, std::vector<trace_element_t> const& elements)
{
  // -1 means not seen. The writer chooses the bit counts itself and the header does not store
  // them, so they are handed to the caller instead of being compared here.
  std::pair<int64_t, int64_t> bits(-1, -1);
  bool trailing = false;
  for(trace_element_t const& e : elements)
  {
    if(e.name == "frame_width_bits_minus_1")
      bits.first = e.value;
    else if(e.name == "frame_height_bits_minus_1")
      bits.second = e.value;
    else if(e.name == "trailing_one_bit")
      trailing = true;
    else if(e.name == "trailing_zero_bit")
      continue;
    else
    {
      std::optional<int64_t> const ours = our_value(sh, e.name, e.index);
      // Failing here, not skipping, means that each element ffmpeg names has to have a counterpart
      // or be listed above.
      if(!ours)
        ADD_FAILURE() << "no field for " << e.name;
      else
        EXPECT_EQ(*ours, e.value) << e.name << "[" << e.index << "]";
    }
  }
  // The trailing one bit comes last, so having seen it shows that ffmpeg read the header to its
  // end and did not stop half way.
  EXPECT_TRUE(trailing) << "ffmpeg read no trailing bits";
  EXPECT_NE(bits.first, -1);
  return bits;
}

// ---------------------------------------------------------------------------
// Real streams made by ffmpeg
// ---------------------------------------------------------------------------

struct stream_case_t
{
  // Serves as the test name and as the stem of the file names, so it must be unique and hold just
  // letters, digits and underscores.
  char const* name;
  char const* encoder;
  char const* options;
  // The codecs text ffmpeg's fields must also give (empty: computed only).
  char const* codec;
};

// Test names, not bytes, in gtest's messages.
void PrintTo(stream_case_t const& c, std::ostream* os)
{
  *os << c.name;
}

char const* const aom = "libaom-av1";

// The rows vary profile, bit depth, subsampling, colour, timing and encoder. Reading the codec
// text of svt_420_10_pq: profile 0, level 0 in the main tier, 10 bits, not monochrome, subsampled
// both ways with sample position 2, colour codes 9, 16 and 9, and limited range. Rows with an
// empty text are checked just against the text computed from ffprobe's fields.
stream_case_t const stream_cases[] = {
  {"aom_420_8", aom, "-pix_fmt yuv420p -s 80x48", "av01.0.00M.08.0.110.02.02.02.0"},
  {"aom_420_10_bt709", aom,
   "-pix_fmt yuv420p10le -color_primaries bt709 -color_trc bt709 "
   "-colorspace bt709 -color_range pc",
   "av01.0.00M.10.0.110.01.01.01.1"},
  // sRGB 4:4:4: the header fields end on a byte boundary, so the trailing
  // bits take a whole byte.
  {"aom_srgb", aom, "-pix_fmt gbrp", "av01.1.00M.08.0.000.01.13.00.1"},
  {"aom_444", aom, "-pix_fmt yuv444p", "av01.1.00M.08.0.000.02.02.02.0"},
  {"aom_422", aom, "-pix_fmt yuv422p", "av01.2.00M.08.0.100.02.02.02.0"},
  {"aom_420_12", aom, "-pix_fmt yuv420p12le", "av01.2.00M.12.0.110.02.02.02.0"},
  {"aom_444_12", aom, "-pix_fmt yuv444p12le", "av01.2.00M.12.0.000.02.02.02.0"},
  {"aom_gray", aom, "-pix_fmt gray -color_range pc", "av01.0.00M.08.1.110.02.02.02.1"},
  {"aom_timing_model", aom, "-pix_fmt yuv420p -aom-params timing-info=model",
   ""},
  {"aom_timing_constant", aom,
   "-pix_fmt yuv420p -aom-params timing-info=constant", ""},
  {"aom_still", aom, "-pix_fmt yuv420p -s 80x48 -still-picture 1", ""},
  {"svt_420_10_pq", "libsvtav1",
   "-preset 12 -pix_fmt yuv420p10le -color_primaries bt2020 "
   "-color_trc smpte2084 -colorspace bt2020nc -chroma_sample_location topleft",
   "av01.0.00M.10.0.112.09.16.09.0"},
  {"rav1e_420_8", "librav1e", "-speed 10 -pix_fmt yuv420p", ""},
};

bool have_encoder(std::string const& name)
{
  // ffmpeg is asked once per process and the list is kept. The spaces around the name make it
  // match as a whole word and not as part of a longer encoder name.
  static std::string const encoders =
    trov_test::run_command("ffmpeg -hide_banner -encoders 2>/dev/null");
  return encoders.find(" " + name + " ") != std::string::npos;
}

// One MP4 and one raw OBU file per case, made once per test binary with all
// encoders running at once.
// True when the whole binary runs (no filter): then the peers are asked
// about every case at once. ctest runs each test in its own process, which
// then makes only the files that its test needs.
bool running_everything()
{
  // "*" is the default filter, so it stands for a run that selected nothing. Any other filter
  // leaves the files to be made one by one on demand.
  return ::testing::GTEST_FLAG(filter) == "*";
}

// The files of the real-stream cases, in one temporary directory: per case
// the MP4 file, its raw OBU form, ffmpeg's traces of both and ffprobe's
// answer for the MP4 file, each made on first use.
class stream_set_t
{
public:
  enum kind_t
  {
    // The values are used as indexes into the suffix table in path(), so the two lists must stay
    // in the same order.
    MP4,
    OBU,
    MP4_TRACE,
    OBU_TRACE,
    PROBE
  };

  static stream_set_t& get()
  {
    // Constructed at the first call, so the encoders are not started before some test asks for a
    // stream.
    static stream_set_t set;
    return set;
  }

  // False for every name when ffmpeg or ffprobe is missing, since the constructor then leaves the
  // map empty. Callers have to ask this first: making the MP4 file of an unusable case throws from
  // the map lookup.
  bool available(std::string const& name) const { return usable_.count(name) != 0; }

  std::string mp4(std::string const& name) { return make(name, MP4); }
  std::string obu(std::string const& name) { return make(name, OBU); }
  trace_t mp4_trace(std::string const& name)
  {
    return parse_trace(read_text(make(name, MP4_TRACE)));
  }
  trace_t obu_trace(std::string const& name)
  {
    return parse_trace(read_text(make(name, OBU_TRACE)));
  }
  /// ffprobe's first stream of the MP4 file.
  ptree probe(std::string const& name)
  {
    // The files hold a single video stream, so the first entry is the one wanted; at() throws if
    // ffprobe gave none.
    return trov_test::ffprobe_streams(
             trov_test::parse_json(read_text(make(name, PROBE))))
      .at(0);
  }

private:
  stream_set_t()
  {
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    for(stream_case_t const& c : stream_cases)
    {
      // Keeps a pointer into the static case table, which outlives this set.
      if(have_encoder(c.encoder))
        usable_[c.name] = &c;
    }
    if(running_everything())
    {
      std::vector<std::string> commands;
      for(auto const& u : usable_)
      {
        std::string const& name = u.first;
        // The raw OBU file is copied from the MP4 file, hence the &&. The traces and the probe are
        // joined with a semicolon, so one that fails does not keep the others from running.
        std::string chain = command(name, MP4) + " && " + command(name, OBU);
        for(kind_t kind : {MP4_TRACE, OBU_TRACE, PROBE})
          chain += " ; " + command(name, kind);
        commands.push_back(chain);
        // All files are marked as made before the commands run, so make() will not start them
        // again. If a command fails, the test that reads its file finds out.
        for(kind_t kind : {MP4, OBU, MP4_TRACE, OBU_TRACE, PROBE})
          made_.insert(path(name, kind));
      }
      run_parallel(commands);
    }
  }

  std::string path(std::string const& name, kind_t kind) const
  {
    static char const* const suffixes[] = {".mp4", ".obu", ".mp4.trace",
                                           ".obu.trace", ".json"};
    return dir_.file(name + suffixes[kind]);
  }

  // The shell command that makes one file (from the files it needs).
  std::string command(std::string const& name, kind_t kind) const
  {
    std::string const mp4_path = path(name, MP4);
    switch(kind)
    {
    case MP4:
    {
      stream_case_t const& c = *usable_.at(name);
      // A still picture takes one frame. The others take 0.2 s at 25 frames per second, which is 5
      // frames.
      std::string const duration =
        std::string(c.options).find("still-picture") != std::string::npos
          ? "-frames:v 1"
          : "-t 0.2";
      // Comparing with a std::string compares the text; comparing the two char pointers would
      // compare addresses. The speed options belong to libaom and are not given to the other
      // encoders.
      std::string const encoder_options =
        c.encoder == std::string(aom) ? " -cpu-used 8 -row-mt 1 " : " ";
      // The source is 64x64, and the case's options stand after it as output options, so "-s
      // 80x48" scales the picture for the encoder. The options go into the shell command as they
      // are.
      return "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
             "-i testsrc=size=64x64:rate=25 " + duration + " -c:v " +
             c.encoder + encoder_options + c.options + " '" + mp4_path +
             "' >/dev/null 2>&1";
    }
    case OBU:
      return "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
             mp4_path + "' -c copy -f obu '" + path(name, OBU) +
             "' >/dev/null 2>&1";
    case MP4_TRACE:
      return ffmpeg_trace_command(mp4_path, path(name, MP4_TRACE));
    case OBU_TRACE:
      return ffmpeg_trace_command(path(name, OBU), path(name, OBU_TRACE));
    case PROBE:
      return "ffprobe -v error -show_streams -of json '" + mp4_path + "' >'" +
             path(name, PROBE) + "' 2>/dev/null";
    }
    // Each kind returns above, so this is reached just by a value outside the enum.
    return std::string();
  }

  std::string make(std::string const& name, kind_t kind)
  {
    std::string const file = path(name, kind);
    // Runs each command at most once per process. In a run without a filter the constructor has
    // already entered every file here.
    if(made_.count(file) == 0)
    {
      // Makes the input first. For OBU_TRACE the call makes the OBU file, which in turn makes the
      // MP4 file: three commands on a first use and none on the next. MP4 itself ends the
      // recursion.
      if(kind != MP4)
        make(name, kind == OBU_TRACE ? OBU : MP4);
      trov_test::run_command(command(name, kind));
      made_.insert(file);
    }
    return file;
  }

  trov_test::temp_dir_t dir_;
  std::map<std::string, stream_case_t const*> usable_;
  // The paths of the files that have been made or are about to be, across all kinds.
  std::set<std::string> made_;
};

// The payload of the box at `path` (each step a box type and the bytes of
// its body to skip before its children).
bytes_t box_payload(bytes_t const& file,
                    std::vector<std::pair<char const*, std::size_t>> const& path)
{
  // first and last enclose the boxes at the current level and are narrowed at each step of the
  // path. The first box of a type is taken, so with several tracks this would follow the first
  // one.
  uint8_t const* first = file.data();
  uint8_t const* last = file.data() + file.size();
  for(auto const& step : path)
  {
    bool found = false;
    while(last - first >= 8)
    {
      uint32_t const size = trov_test::mp4_file_t::be32(first);
      // The lower bound also makes the loop advance, since a size of 0 would stay at the same box
      // forever. The special sizes 0 and 1 of the format, to the end and 64-bit, are thus refused.
      // The upper bound keeps the walk inside the parent.
      if(size < 8 || size > static_cast<uint64_t>(last - first))
        throw std::runtime_error("bad box size");
      if(std::memcmp(first + 4, step.first, 4) == 0)
      {
        // last has to be set before first moves, because it is computed from the start of the box.
        last = first + size;
        // Passes the 8 bytes of size and type and then the step's own fields, so the next round
        // starts at the first child.
        first += 8 + step.second;
        found = true;
        break;
      }
      first += size;
    }
    if(!found)
      throw std::runtime_error(std::string("no box ") + step.first);
  }
  // After the last step the range is the body of the wanted box, less the bytes that step said to
  // skip.
  return bytes_t(first, last);
}

std::vector<std::pair<char const*, std::size_t>> stbl_path(char const* box)
{
  // No bytes are skipped in the last box, so its payload still begins with the version and flags.
  // This is why the tables in mp4_samples start at offset 4 or later.
  return {{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"minf", 0},
          {"stbl", 0}, {box, 0}};
}

bytes_t av1C_payload(bytes_t const& file)
{
  // stsd has 4 bytes of version and flags and a 4-byte entry count before its entries. A visual
  // sample entry has 78 bytes of fixed fields before its child boxes, where av1C is found.
  return box_payload(file, {{"moov", 0}, {"trak", 0}, {"mdia", 0},
                            {"minf", 0}, {"stbl", 0}, {"stsd", 8},
                            {"av01", 78}, {"av1C", 0}});
}

// The samples of the single track of an MP4 file, from stsz, stsc and stco.
std::vector<bytes_t> mp4_samples(bytes_t const& file)
{
  auto be32 = [](bytes_t const& b, std::size_t pos) {
    return trov_test::mp4_file_t::be32(b.data() + pos);
  };
  bytes_t const stsz = box_payload(file, stbl_path("stsz"));
  bytes_t const stsc = box_payload(file, stbl_path("stsc"));
  bytes_t const stco = box_payload(file, stbl_path("stco"));
  std::vector<uint32_t> sizes;
  // stsz holds a common size at 4, the count at 8 and a table from 12. A common size that is not
  // zero applies to all samples, and then there is no table to read.
  for(uint32_t i = 0; i != be32(stsz, 8); ++i)
    sizes.push_back(be32(stsz, 4) != 0 ? be32(stsz, 4) : be32(stsz, 12 + 4 * i));
  uint32_t const chunks = be32(stco, 4);
  uint32_t const runs = be32(stsc, 4);
  std::vector<bytes_t> samples;
  std::size_t next = 0;
  for(uint32_t chunk = 1; chunk <= chunks; ++chunk)
  {
    // The runs are in rising order of their first chunk, so the last one that starts at or before
    // this chunk applies. With runs (1, 3) and (2, 1), chunk 1 has 3 samples and all later chunks
    // have 1. Each entry is 12 bytes, with the samples per chunk in its second word.
    uint32_t per_chunk = 0;
    for(uint32_t r = 0; r != runs; ++r)
    {
      if(be32(stsc, 8 + 12 * r) <= chunk)
        per_chunk = be32(stsc, 8 + 12 * r + 4);
    }
    // Chunks are counted from 1 but the offsets are stored from index 0. Samples in a chunk lie
    // one after the other, so pos moves on by each size.
    std::size_t pos = be32(stco, 8 + 4 * (chunk - 1));
    for(uint32_t s = 0; s != per_chunk && next != sizes.size(); ++s, ++next)
    {
      if(pos + sizes[next] > file.size())
        throw std::runtime_error("sample past end of file");
      samples.emplace_back(file.begin() + pos, file.begin() + pos + sizes[next]);
      pos += sizes[next];
    }
  }
  // Every size must have been used; otherwise the chunk tables and the size table disagree.
  EXPECT_EQ(next, sizes.size());
  return samples;
}

// ffprobe's names of colour code points.
uint32_t code_of(std::map<std::string, uint32_t> const& table,
                 std::string const& name)
{
  // Code 2 means unspecified. ffprobe leaves such a field out or prints "unknown", and both come
  // to the same. A name missing from the table throws, so it is not mistaken for unspecified.
  if(name.empty() || name == "unknown")
    return 2;
  auto const it = table.find(name);
  if(it == table.end())
    throw std::runtime_error("unmapped colour name " + name);
  return it->second;
}

// The keys are ffprobe's texts, the values the code points that the sequence header and the nclx
// colour record carry. The codes depend on the table: smpte2084 is 16 as a transfer function and
// has no entry as primaries.
std::map<std::string, uint32_t> const primaries_codes = {
  {"bt709", 1},     {"bt470m", 4},    {"bt470bg", 5},   {"smpte170m", 6},
  {"smpte240m", 7}, {"film", 8},      {"bt2020", 9},    {"smpte428", 10},
  {"smpte431", 11}, {"smpte432", 12}, {"jedec-p22", 22}};
std::map<std::string, uint32_t> const transfer_codes = {
  {"bt709", 1},         {"gamma22", 4},       {"gamma28", 5},
  {"smpte170m", 6},     {"smpte240m", 7},     {"linear", 8},
  {"log100", 9},        {"log316", 10},       {"iec61966-2-4", 11},
  {"bt1361e", 12},      {"iec61966-2-1", 13}, {"bt2020-10", 14},
  {"bt2020-12", 15},    {"smpte2084", 16},    {"smpte428", 17},
  {"arib-std-b67", 18}};
std::map<std::string, uint32_t> const matrix_codes = {
  {"gbr", 0},        {"bt709", 1},     {"fcc", 4},        {"bt470bg", 5},
  {"smpte170m", 6},  {"smpte240m", 7}, {"ycgco", 8},      {"bt2020nc", 9},
  {"bt2020c", 10},   {"smpte2085", 11}, {"chroma-derived-nc", 12},
  {"chroma-derived-c", 13}, {"ictcp", 14}};

std::string two(uint32_t v)
{
  // At least two digits: 8 gives "08". Eight chars hold seven digits and the end, far more than
  // the levels and colour codes need.
  char text[8];
  std::snprintf(text, sizeof text, "%02u", v);
  return text;
}

// The AV1 ISO-BMFF codecs text from ffprobe's stream fields; the tier,
// which ffprobe does not show, comes from ffmpeg's trace of the sequence
// header.
std::string expected_codec(ptree const& stream, bool tier)
{
  std::string const profile = stream.get<std::string>("profile");
  std::string const pix_fmt = stream.get<std::string>("pix_fmt");
  // Built from ffprobe's fields alone, apart from the tier. For svt_420_10_pq the pieces are "0",
  // ".00M", ".10", ".0.", "112" and ".09.16.09" with ".0" at the end, which joins to the text
  // listed in the table.
  std::string text = "av01.";
  text += profile == "Main" ? "0" : profile == "High" ? "1" : "2";
  text += "." + two(stream.get<uint32_t>("level")) + (tier ? "H" : "M");
  text += pix_fmt.find("12") != std::string::npos   ? ".12"
          : pix_fmt.find("10") != std::string::npos ? ".10"
                                                    : ".08";
  bool const mono = pix_fmt.compare(0, 4, "gray") == 0;
  std::string tail = mono ? ".1." : ".0.";
  // Three digits: subsampling in x, in y, then the sample position, which has a meaning only for
  // 4:2:0. Monochrome counts as subsampled both ways with position 0, so it is always 110.
  if(mono || pix_fmt.find("420") != std::string::npos)
  {
    std::string const location = stream.get<std::string>("chroma_location", "");
    tail += mono ? "110"
            : location == "left"    ? "111"
            : location == "topleft" ? "112"
                                    : "110";
  }
  else
  {
    tail += pix_fmt.find("422") != std::string::npos ? "100" : "000";
  }
  tail += "." + two(code_of(primaries_codes,
                            stream.get<std::string>("color_primaries", "")));
  tail += "." + two(code_of(transfer_codes,
                            stream.get<std::string>("color_transfer", "")));
  tail += "." + two(code_of(matrix_codes,
                            stream.get<std::string>("color_space", "")));
  // Anything but "pc", a missing field included, counts as limited range.
  tail += stream.get<std::string>("color_range", "") == "pc" ? ".1" : ".0";
  // All optional fields or none: none only when all have their defaults.
  return tail == ".0.110.01.01.01.0" ? text : text + tail;
}

int64_t trace_value(std::vector<trace_element_t> const& elements,
                    std::string const& name, int64_t otherwise)
{
  // The index is not looked at, so for an array element the first operating point wins. The
  // fallback is needed because seq_tier is coded only for levels above 7; without it the tier is
  // 0.
  for(trace_element_t const& e : elements)
  {
    if(e.name == name)
      return e.value;
  }
  return otherwise;
}

// Our OBUs of a byte range against ffmpeg's OBU headers, one by one; the
// sub-sample records must tile the range.
void expect_obus_match(bytes_t const& data, std::vector<trace_obu_t> const& theirs)
{
  obu_reader const reader(data.data(), data.data() + data.size());
  std::size_t n = 0;
  // The sub-sample sizes are added up and compared with the length of the range at the end. Equal
  // sums, with each OBU starting where the last one ended, mean that no byte is left out or
  // counted twice.
  uint64_t covered = 0;
  for(auto it = reader.begin(); it != reader.end(); ++it, ++n)
  {
    obu_t const obu = *it;
    trov::subs_t::subsample_t const sub = get_subsample(obu);
    covered += sub.size_;
    EXPECT_EQ(sub.size_, obu.size_);
    // These three types carry tile data, and the flag 0x20000000 marks them; the others must have
    // 0.
    bool const encrypted = obu.obu_type() == OBU_FRAME ||
                           obu.obu_type() == OBU_TILE_GROUP ||
                           obu.obu_type() == OBU_TILE_LIST;
    EXPECT_EQ(sub.codec_specific_parameters_, encrypted ? 0x20000000u : 0u);
    // With more OBUs than ffmpeg saw there is nothing to compare with. The walk goes on so that
    // the count check after the loop can report both numbers.
    if(n >= theirs.size())
      continue;
    trace_obu_t const& t = theirs[n];
    EXPECT_EQ(obu.obu_type(), t.type) << "OBU " << n;
    EXPECT_EQ(obu.extension_flag() != 0, t.extension);
    EXPECT_EQ(obu.has_size_field() != 0, t.has_size);
    if(t.has_size)
    {
      EXPECT_EQ(obu.size_field_size(), t.leb128_bytes);
      EXPECT_EQ(obu.payload_size(), t.obu_size);
    }
    // The offset is in bits from the start of the OBU to its payload. One header byte and a
    // one-byte size give 16, and an extension byte makes it 24.
    EXPECT_EQ(sub.slice_data_offset_,
              8 * (1 + (t.extension ? 1 : 0) + t.leb128_bytes));
    if(t.extension)
    {
      EXPECT_EQ(obu.temporal_id_, t.temporal_id);
      EXPECT_EQ(obu.spatial_id_, t.spatial_id);
    }
    else
    {
      EXPECT_EQ(obu.temporal_id_, no_layer_id);
      EXPECT_EQ(obu.spatial_id_, no_layer_id);
    }
  }
  // Also catches the case where we found fewer OBUs than ffmpeg, which the checks in the loop
  // cannot see.
  EXPECT_EQ(n, theirs.size());
  EXPECT_EQ(covered, data.size());
}

class av1_stream_test : public ::testing::TestWithParam<stream_case_t>
{
protected:
  void SetUp() override
  {
    stream_case_t const& c = GetParam();
    // A skip in SetUp keeps the test body from running, so the bodies may count on the files being
    // there.
    if(!stream_set_t::get().available(c.name))
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or " << c.encoder << " is not available");
    mp4_path_ = stream_set_t::get().mp4(c.name);
    file_ = trov_test::read_bytes(mp4_path_);
    payload_ = av1C_payload(file_);
    av1C_read(record_, payload_.data(), payload_.size());
    // sh() and the checks index the first sequence header. A fatal failure in SetUp stops the test
    // before that happens.
    ASSERT_EQ(record_.sequence_headers_.size(), 1u);
  }

  sequence_header_t const& sh() const { return record_.sequence_headers_[0]; }

  // The checks of the record read from ffmpeg's av1C.
  void expect_sequence_header_as_traced();
  void expect_header_bytes_as_sequence_header();
  void expect_codec_text_and_properties_as_probed();
  // The checks of the OBUs of the samples and of the raw OBU form.
  void expect_mp4_samples_split_as_traced();
  void expect_raw_obus_as_traced();

  // The path, the file and its av1C payload are kept next to the record, because the tests compare
  // the record with the very bytes it was read from.
  std::string mp4_path_;
  bytes_t file_;
  bytes_t payload_;
  av1C_t record_;
};

void av1_stream_test::expect_sequence_header_as_traced()
{
  trace_t const trace = stream_set_t::get().mp4_trace(GetParam().name);
  // A failed ASSERT leaves just this function. The calls after it in the test body still run, so
  // one run shows the results of all groups.
  ASSERT_EQ(trace.extradata_sequence_headers.size(), 1u) << trace.text;
  auto const bits = expect_matches_trace(sh(), trace.extradata_sequence_headers[0]);
  // ffmpeg's count is stored minus 1: a width of 64 is coded as 63, needs 6 bits and shows as 5.
  // The test that writes the record back relies on this, since it expects the same bytes.
  EXPECT_EQ(bits.first + 1, fewest_bits(sh().max_frame_width_ - 1));
  EXPECT_EQ(bits.second + 1, fewest_bits(sh().max_frame_height_ - 1));
}

void av1_stream_test::expect_header_bytes_as_sequence_header()
{
  // The record's first four bytes repeat fields of the sequence header. Both are read from the
  // file separately, so their agreement checks the two readers against each other.
  EXPECT_EQ(payload_[0], 0x81);
  EXPECT_EQ(record_.seq_profile_, sh().seq_profile_);
  EXPECT_EQ(record_.seq_level_idx_0_, sh().seq_level_idx_[0]);
  EXPECT_EQ(record_.seq_tier_0_, sh().seq_tier_[0] != 0);
  // A 12-bit stream sets high_bitdepth and twelve_bit both, a 10-bit stream just the first.
  EXPECT_EQ(record_.high_bitdepth_, sh().bit_depth_ >= 10);
  EXPECT_EQ(record_.twelve_bit_, sh().bit_depth_ == 12);
  EXPECT_EQ(record_.monochrome_, sh().mono_chrome_);
  EXPECT_EQ(record_.chroma_subsampling_x_, sh().subsampling_x_);
  EXPECT_EQ(record_.chroma_subsampling_y_, sh().subsampling_y_);
  EXPECT_EQ(record_.chroma_sample_position_,
            static_cast<uint8_t>(sh().chroma_sample_position_));
}

void av1_stream_test::expect_codec_text_and_properties_as_probed()
{
  ptree const stream = stream_set_t::get().probe(GetParam().name);
  trace_t const trace = stream_set_t::get().mp4_trace(GetParam().name);
  ASSERT_FALSE(trace.extradata_sequence_headers.empty());
  auto const& elements = trace.extradata_sequence_headers[0];
  // The library gives the text after the sample entry name, so the prefix is added here.
  std::string const codec = "av01." + output_video_codec_format(record_);
  EXPECT_EQ(codec,
            expected_codec(stream, trace_value(elements, "seq_tier", 0) != 0));
  // The literal text guards against expected_codec and the library making the same mistake.
  if(*GetParam().codec != '\0')
  {
    EXPECT_EQ(codec, GetParam().codec);
  }

  uint32_t width = 0, height = 0;
  get_width_height(record_, width, height);
  EXPECT_EQ(width, stream.get<uint32_t>("width"));
  EXPECT_EQ(height, stream.get<uint32_t>("height"));

  trov::colr_t const colr = get_colr(record_);
  EXPECT_EQ(colr.colour_type_, trov::make_fourcc("nclx"));
  EXPECT_EQ(colr.colour_primaries_,
            code_of(primaries_codes, stream.get<std::string>("color_primaries", "")));
  EXPECT_EQ(colr.transfer_characteristics_,
            code_of(transfer_codes, stream.get<std::string>("color_transfer", "")));
  EXPECT_EQ(colr.matrix_coefficients_,
            code_of(matrix_codes, stream.get<std::string>("color_space", "")));
  EXPECT_EQ(colr.full_range_flag_,
            stream.get<std::string>("color_range", "") == "pc");

  frac32_t rate;
  trov_result const result = get_framerate(record_, rate);
  // Without timing information in the header the function must answer TROV_NOP, even though
  // ffprobe still shows a rate that it took from the container.
  if(sh().timing_info_present_flag_)
  {
    ASSERT_EQ(result, TROV_OK);
    std::string const r = stream.get<std::string>("r_frame_rate");
    // stoul stops at the slash, so "25/1" gives 25 and then 1.
    EXPECT_EQ(rate, frac32_t(std::stoul(r), std::stoul(r.substr(r.find('/') + 1))));
  }
  else
  {
    EXPECT_EQ(result, TROV_NOP);
  }
  // Starts as false, so that the true checked below has to come from the call.
  bool progressive = false;
  EXPECT_EQ(is_progressive(record_, progressive), TROV_OK);
  EXPECT_TRUE(progressive);
}

TEST_P(av1_stream_test, written_back_record_is_ffmpegs_and_reads_back_equal)
{
  bytes_t const obus = record_.get_config_obus();
  // ffmpeg's frame size bit counts are already the fewest (checked against
  // its trace above), so the configuration OBUs come back byte for byte.
  EXPECT_EQ(hex_of_bytes(obus),
            hex_of_bytes(bytes_t(payload_.begin() + 4, payload_.end())));
  // The four header bytes are put together by this test and the rest by the library, so the
  // comparison with ffmpeg's payload covers every byte of the record.
  bytes_t const written = cat({av1C_header(record_), obus});
  EXPECT_EQ(hex_of_bytes(written), hex_of_bytes(payload_));

  // Reading the written bytes again also checks that writing lost no field of the sequence header.
  av1C_t const again = read_av1C(written);
  ASSERT_EQ(again.sequence_headers_.size(), 1u);
  EXPECT_TRUE(again.sequence_headers_[0] == sh());
  EXPECT_EQ(again.metadatas_.size(), record_.metadatas_.size());

  if(GetParam().name == std::string("aom_srgb"))
  {
    // The whole trailing byte of a header that ends on a byte boundary.
    EXPECT_EQ(payload_.back(), 0x80);
    EXPECT_EQ(obus.back(), 0x80);
  }
}

void av1_stream_test::expect_mp4_samples_split_as_traced()
{
  std::vector<bytes_t> const samples = mp4_samples(file_);
  trace_t const trace = stream_set_t::get().mp4_trace(GetParam().name);
  // One MP4 sample is one packet to ffmpeg, so the two lists are compared by position. ASSERT
  // keeps the index below within both.
  ASSERT_EQ(samples.size(), trace.packets.size());
  for(std::size_t i = 0; i != samples.size(); ++i)
  {
    SCOPED_TRACE("sample " + std::to_string(i));
    expect_obus_match(samples[i], trace.packets[i]);
  }
}

void av1_stream_test::expect_raw_obus_as_traced()
{
  bytes_t const data =
    trov_test::read_bytes(stream_set_t::get().obu(GetParam().name));
  trace_t const trace = stream_set_t::get().obu_trace(GetParam().name);
  // A raw OBU file has no packet borders, so ffmpeg's lists are joined and compared with one walk
  // over the whole file.
  std::vector<trace_obu_t> all;
  for(auto const& packet : trace.packets)
    all.insert(all.end(), packet.begin(), packet.end());
  expect_obus_match(data, all);

  obu_reader const reader(data.data(), data.data() + data.size());
  ASSERT_NE(reader.begin(), reader.end());
  EXPECT_EQ((*reader.begin()).obu_type(), OBU_TEMPORAL_DELIMITER);
  // Every sequence header of the stream (an encoder may repeat the one of
  // av1C or refine it) agrees with ffmpeg and is written back as it was.
  std::size_t n = 0;
  for(obu_t const obu : reader)
  {
    if(obu.obu_type() != OBU_SEQUENCE_HEADER)
      continue;
    sequence_header_t const in_stream = parse_sequence_header(obu);
    ASSERT_LT(n, trace.sequence_headers.size());
    auto const bits = expect_matches_trace(in_stream, trace.sequence_headers[n++]);
    // The writer uses the fewest bits for the frame size. An encoder may spend more, and then the
    // bytes rightly differ, so they are compared only when ffmpeg's counts are already the fewest.
    if(bits.first + 1 == fewest_bits(in_stream.max_frame_width_ - 1) &&
       bits.second + 1 == fewest_bits(in_stream.max_frame_height_ - 1))
    {
      EXPECT_EQ(hex_of_bytes(sequence_header_payload(in_stream)),
                hex_of_bytes(obu.payload_data(), obu.payload_size()));
    }
  }
  // At least one header must have been compared, or the loop would have passed without checking
  // anything.
  EXPECT_GE(n, 1u);
  EXPECT_EQ(n, trace.sequence_headers.size());
}

// One test (one encoder run under ctest) per group of checks that share the
// peers' answers.
TEST_P(av1_stream_test, config_record_agrees_with_ffmpeg_and_ffprobe)
{
  expect_sequence_header_as_traced();
  expect_header_bytes_as_sequence_header();
  expect_codec_text_and_properties_as_probed();
}

TEST_P(av1_stream_test, obus_split_as_ffmpeg_splits_them)
{
  expect_mp4_samples_split_as_traced();
  expect_raw_obus_as_traced();
}

INSTANTIATE_TEST_SUITE_P(
  ffmpeg, av1_stream_test, ::testing::ValuesIn(stream_cases),
  [](::testing::TestParamInfo<stream_case_t> const& info) {
    return std::string(info.param.name);
  });

TEST(av1_stream, still_picture_has_a_reduced_header)
{
  if(!stream_set_t::get().available("aom_still"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg or libaom is not available");
  av1C_t const r =
    read_av1C(av1C_payload(trov_test::read_bytes(stream_set_t::get().mp4("aom_still"))));
  // ASSERT, because the next line takes a reference to the first element.
  ASSERT_EQ(r.sequence_headers_.size(), 1u);
  sequence_header_t const& sh = r.sequence_headers_[0];
  EXPECT_TRUE(sh.still_picture_);
  EXPECT_TRUE(sh.reduced_still_picture_header_);
  // The size comes from the "-s 80x48" of this case and not from the 64x64 of the source.
  EXPECT_EQ(sh.max_frame_width_, 80u);
  EXPECT_EQ(sh.max_frame_height_, 48u);
  // The values a reduced header implies.
  EXPECT_EQ(sh.seq_force_screen_content_tools_, select_per_frame);
  EXPECT_EQ(sh.seq_force_integer_mv_, select_per_frame);
  EXPECT_EQ(sh.operating_points_cnt_minus_1_, 0u);
  EXPECT_FALSE(sh.enable_order_hint_);
}

// ---------------------------------------------------------------------------
// Crafted sequence headers: our writer read by ffmpeg, and by us again
// ---------------------------------------------------------------------------

struct crafted_t
{
  char const* name;
  // Applied to a plain_header(), so each case states just what differs from it.
  std::function<void(sequence_header_t&)> change;
  // ffmpeg refuses a uvlc of 32 zero bits (its reference decoder and the
  // standard disagree there), so that case is checked only here.
  bool ffmpeg_reads = true;
};

crafted_t const crafted_headers[] = {
  {"plain", [](sequence_header_t&) {}},
  {"operating_points_and_decoder_model",
   [](sequence_header_t& sh) {
     sh.timing_info_present_flag_ = true;
     sh.num_units_in_display_tick_ = 1001;
     sh.time_scale_ = 60000;
     sh.equal_picture_interval_ = true;
     // This value is coded as a uvlc. 1000001 lies between 2^19 and 2^20, so it takes 19 zeros, a
     // one and 19 bits, which exercises a long code that ffmpeg still reads.
     sh.num_ticks_per_picture_minus_1_ = 1000000;
     sh.decoder_model_info_present_flag_ = true;
     // A length of 31 + 1 = 32 bits, so that the delays 0xFFFFFFFF and 0x80000001 below fill their
     // fields.
     sh.buffer_delay_length_minus_1_ = 31;
     sh.num_units_in_decoding_tick_ = 0xFFFFFFFF;
     sh.buffer_removal_time_length_minus_1_ = 20;
     sh.frame_presentation_time_length_minus_1_ = 3;
     sh.initial_display_delay_present_flag_ = true;
     sh.operating_points_cnt_minus_1_ = 2;
     uint8_t const levels[] = {9, 3, 31};
     for(int i = 0; i != 3; ++i)
     {
       // Gives 0x101, 0x202 and 0x404: in each, one bit for a temporal layer in the low eight and
       // one for a spatial layer above them, all within the 12-bit field.
       sh.operating_point_idc_[i] = static_cast<uint16_t>(0x101 << i);
       sh.seq_level_idx_[i] = levels[i];
       // The tier bit is coded just for levels above 7. Level 3 must have tier 0, as a 1 there
       // would be lost in writing and the header read back would differ.
       sh.seq_tier_[i] = levels[i] > 7;
       // Operating point 1 has no decoder model, 2 no display delay.
       sh.decoder_model_present_for_this_op_[i] = i != 1;
       // Fields that are not coded for an operating point stay at 0, the value the reader leaves
       // in them.
       if(i != 1)
       {
         sh.decoder_buffer_delay_[i] = i == 0 ? 0xFFFFFFFF : 12345;
         sh.encoder_buffer_delay_[i] = 0x80000001;
         sh.low_delay_mode_flag_[i] = i == 2;
       }
       sh.initial_display_delay_present_for_this_op_[i] = i != 2;
       if(i != 2)
         sh.initial_display_delay_minus_1_[i] = i == 0 ? 15 : 7;
     }
     sh.max_frame_width_ = 3840;
     sh.max_frame_height_ = 2160;
   }},
  {"uvlc_all_ones",
   [](sequence_header_t& sh) {
     sh.timing_info_present_flag_ = true;
     sh.num_units_in_display_tick_ = 1;
     sh.time_scale_ = 25;
     sh.equal_picture_interval_ = true;
     // The largest value of the field. It is written as a run of 32 zeros and a one, with no value
     // bits after it.
     sh.num_ticks_per_picture_minus_1_ = 0xFFFFFFFF;
   },
   false},
  {"frame_ids_forced_tools_no_order_hint",
   [](sequence_header_t& sh) {
     sh.frame_id_numbers_present_flag_ = true;
     sh.delta_frame_id_length_minus_2_ = 13;
     sh.additional_frame_id_length_minus_1_ = 5;
     sh.enable_order_hint_ = false;
     sh.order_hint_bits_minus_1_ = 0;
     // With screen content tools forced on, the motion vector choice is coded as well, so 0 can be
     // given here and come back.
     sh.seq_force_screen_content_tools_ = 1;
     sh.seq_force_integer_mv_ = 0;
     sh.use_128x128_superblock_ = true;
     sh.enable_superres_ = true;
     sh.enable_restoration_ = true;
     sh.film_grain_params_present_ = true;
     // The two ends of the size range: a width of 1 is coded as 0 in one bit, a height of 65536 as
     // 65535 in sixteen, the most that the bit count field can state.
     sh.max_frame_width_ = 1;
     sh.max_frame_height_ = 65536;
   }},
  {"screen_content_off",
   [](sequence_header_t& sh) {
     sh.seq_force_screen_content_tools_ = 0;
     sh.seq_force_integer_mv_ = select_per_frame; // implied, not coded
     // The next two flags are coded only while order hints are on, which plain_header() has set.
     sh.enable_jnt_comp_ = true;
     sh.enable_ref_frame_mvs_ = true;
     sh.enable_interintra_compound_ = true;
     sh.enable_dual_filter_ = true;
   }},
  {"profile2_12bit_422_hdr",
   [](sequence_header_t& sh) {
     sh.seq_profile_ = 2;
     sh.bit_depth_ = 12;
     // At 12 bits profile 2 codes the subsampling, so this case covers the two bits being written
     // and read. A 4:2:2 picture has no chroma sample position.
     sh.subsampling_x_ = true;
     sh.subsampling_y_ = false;
     sh.color_description_present_flag_ = true;
     sh.color_primaries_ = 9;
     sh.transfer_characteristics_ = 16;
     sh.matrix_coefficients_ = 9;
     sh.color_range_ = true;
     sh.separate_uv_delta_q_ = true;
   }},
  {"profile2_12bit_420_colocated",
   [](sequence_header_t& sh) {
     sh.seq_profile_ = 2;
     sh.bit_depth_ = 12;
     sh.chroma_sample_position_ = chroma_sample_position_t::COLOCATED;
   }},
  {"profile2_10bit_422",
   [](sequence_header_t& sh) {
     // At 10 bits profile 2 is always 4:2:2 and the subsampling is not coded. The reader has to
     // fill it in, and the header must already say the same for the two to be equal.
     sh.seq_profile_ = 2;
     sh.bit_depth_ = 10;
     sh.subsampling_y_ = false;
   }},
  {"profile1_444_10bit",
   [](sequence_header_t& sh) {
     // Profile 1 without monochrome implies 4:4:4, so both subsampling flags have to be off here.
     sh.seq_profile_ = 1;
     sh.bit_depth_ = 10;
     sh.subsampling_x_ = false;
     sh.subsampling_y_ = false;
   }},
  {"monochrome_full_range",
   [](sequence_header_t& sh) {
     // For monochrome the range is coded, but subsampling is implied as on in both directions,
     // which is what plain_header() already holds.
     sh.mono_chrome_ = true;
     sh.color_range_ = true;
     sh.color_description_present_flag_ = true;
     sh.color_primaries_ = 6;
     sh.transfer_characteristics_ = 6;
     sh.matrix_coefficients_ = 6;
   }},
  {"srgb_profile1",
   [](sequence_header_t& sh) {
     sh.seq_profile_ = 1;
     sh.color_description_present_flag_ = true;
     // Primaries 1, transfer 13 and matrix 0 together mean sRGB. The format then codes neither
     // range nor subsampling and implies full range and 4:4:4, so the fields below have to be set
     // to exactly that.
     sh.color_primaries_ = 1;
     sh.transfer_characteristics_ = 13;
     sh.matrix_coefficients_ = 0;
     sh.color_range_ = true;
     sh.subsampling_x_ = false;
     sh.subsampling_y_ = false;
   }},
  {"reduced_still_picture",
   [](sequence_header_t& sh) {
     // A reduced header needs still_picture_ as well; the reader refuses one without it. It codes
     // no order hint and no tier, which is why those are off although the level is above 7.
     sh.still_picture_ = true;
     sh.reduced_still_picture_header_ = true;
     sh.seq_level_idx_[0] = 12;
     sh.enable_order_hint_ = false;
     sh.order_hint_bits_minus_1_ = 0;
   }},
};

void PrintTo(crafted_t const& c, std::ostream* os)
{
  *os << c.name;
}

sequence_header_t crafted_header(crafted_t const& c)
{
  sequence_header_t sh = plain_header();
  c.change(sh);
  return sh;
}

// ffmpeg's trace of every crafted header, written by us into a raw OBU file
// (a temporal delimiter and the sequence header), made once with all
// ffmpeg runs at once.
class crafted_traces_t
{
public:
  static crafted_traces_t& get()
  {
    static crafted_traces_t traces;
    return traces;
  }

  trace_t trace(crafted_t const& c)
  {
    std::string const file = dir_.file(std::string(c.name) + ".trace");
    // Each header is written and traced once per process; later calls only read the file again.
    if(made_.count(file) == 0)
    {
      trov_test::run_command(command(c));
      made_.insert(file);
    }
    return parse_trace(read_text(file));
  }

private:
  crafted_traces_t()
  {
    if(!running_everything())
      return;
    std::vector<std::string> commands;
    for(crafted_t const& c : crafted_headers)
    {
      // Headers that ffmpeg refuses are left out here, and the test returns before it would ask
      // for their trace.
      if(c.ffmpeg_reads)
      {
        commands.push_back(command(c));
        made_.insert(dir_.file(std::string(c.name) + ".trace"));
      }
    }
    run_parallel(commands);
  }

  // Writes the raw OBU file and gives the command that traces it.
  std::string command(crafted_t const& c) const
  {
    // Despite its name and const, this writes a file: the input has to be on disk before the
    // returned command runs, here or in the parallel run.
    std::string const path = dir_.file(std::string(c.name) + ".obu");
    // 12 00 is a temporal delimiter: type 2 shifted left by 3 gives 0x10, the size flag adds 2,
    // and the payload size is 0.
    trov_test::write_bytes(
      path, cat({{0x12, 0x00}, sequence_header_obu(crafted_header(c))}));
    // The input format is named, so ffmpeg need not guess it from a file of two short OBUs.
    return ffmpeg_trace_command(path, dir_.file(std::string(c.name) + ".trace"),
                                "-f obu");
  }

  trov_test::temp_dir_t dir_;
  std::set<std::string> made_;
};

class av1_crafted_test : public ::testing::TestWithParam<crafted_t>
{
};

TEST_P(av1_crafted_test, written_header_reads_back_equal_in_ffmpeg_and_here)
{
  sequence_header_t const sh = crafted_header(GetParam());
  bytes_t const payload = sequence_header_payload(sh);
  // The library's own round trip comes first. It needs no other program, so it is checked even
  // where ffmpeg is missing.
  sequence_header_t const again = parse_payload(payload);
  EXPECT_TRUE(again == sh);
  // Writing what was read gives the same bytes.
  EXPECT_EQ(hex_of_bytes(sequence_header_payload(again)), hex_of_bytes(payload));

  if(!GetParam().ffmpeg_reads)
    return;
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trace_t const trace = crafted_traces_t::get().trace(GetParam());
  // The status of ffmpeg is ignored and parse_trace skips lines it does not know, so the error
  // texts have to be looked for in the raw output.
  EXPECT_EQ(trace.text.find("out of range"), std::string::npos) << trace.text;
  EXPECT_EQ(trace.text.find("Failed to read"), std::string::npos) << trace.text;
  // The header is expected in ffmpeg's extradata list, ahead of any packet. ASSERT guards the
  // index on the next line.
  ASSERT_EQ(trace.extradata_sequence_headers.size(), 1u) << trace.text;
  expect_matches_trace(sh, trace.extradata_sequence_headers[0]);
}

INSTANTIATE_TEST_SUITE_P(
  written, av1_crafted_test, ::testing::ValuesIn(crafted_headers),
  [](::testing::TestParamInfo<crafted_t> const& info) {
    return std::string(info.param.name);
  });

TEST(av1_sequence_header, trailing_bits_fill_a_whole_byte_on_a_boundary)
{
  // Find a crafted header whose fields end on a byte boundary by growing the
  // frame width bit count one bit at a time.
  bool seen_boundary = false;
  // The widths 3, 5, 9 up to 257 are coded as 2, 4, 8 up to 256, which take 2 to 9 bits. The
  // header therefore grows by one bit in each of the eight rounds, and exactly one of them ends on
  // a byte boundary.
  for(uint32_t width = 2; width <= 256; width *= 2)
  {
    sequence_header_t sh = plain_header(width + 1, 64);
    bytes_t const payload = sequence_header_payload(sh);
    EXPECT_TRUE(parse_payload(payload) == sh);
    // A last byte of 0x80 means that the trailing one bit is the first bit of a byte of its own,
    // so the fields ended just before it.
    if(payload.back() == 0x80)
    {
      seen_boundary = true;
      // Without that byte the header is short: bad input.
      bytes_t const cut(payload.begin(), payload.end() - 1);
      expect_failure([&] { parse_payload(cut); }, TROV_415,
                     "Error parsing bitstream");
    }
  }
  // Makes sure the branch was taken; a change to the header's length elsewhere cannot silently
  // empty this test.
  EXPECT_TRUE(seen_boundary);
}

TEST(av1_sequence_header, frame_size_bit_counts_shrink_to_the_fewest)
{
  // 16-bit width and height fields for 64x48, as some encoders write them.
  bytes_t const wide = bit_packer_t()
    .field("seq_profile", 3, 0)
    .field("still_picture", 1, 1)
    .field("reduced_still_picture_header", 1, 1)
    .field("seq_level_idx[0]", 5, 4)
    .field("frame_width_bits_minus_1", 4, 15)
    .field("frame_height_bits_minus_1", 4, 15)
    .field("max_frame_width_minus_1", 16, 63)
    .field("max_frame_height_minus_1", 16, 47)
    .field("use_128x128_superblock", 1, 0)
    .field("enable_filter_intra", 1, 1)
    .field("enable_intra_edge_filter", 1, 1)
    .field("enable_superres", 1, 0)
    .field("enable_cdef", 1, 1)
    .field("enable_restoration", 1, 1)
    .field("high_bitdepth", 1, 0)
    .field("mono_chrome", 1, 0)
    .field("color_description_present_flag", 1, 0)
    .field("color_range", 1, 0)
    .field("chroma_sample_position", 2, 1)
    .field("separate_uv_delta_q", 1, 0)
    .field("film_grain_params_present", 1, 0)
    .field("trailing_one_bit", 1, 1)
    .align()
    .get();
  // A reduced header, so no operating points, order hints or screen content choice are packed
  // above. The values are stored minus 1: 63 and 47 mean 64x48.
  sequence_header_t const sh = parse_payload(wide);
  EXPECT_EQ(sh.max_frame_width_, 64u);
  EXPECT_EQ(sh.max_frame_height_, 48u);
  EXPECT_EQ(sh.seq_level_idx_[0], 4u);
  EXPECT_EQ(sh.chroma_sample_position_, chroma_sample_position_t::VERTICAL);
  bytes_t const narrow = sequence_header_payload(sh);
  // 6 + 6 bits instead of 16 + 16: 45 bits with the trailing one, not 65.
  EXPECT_EQ(wide.size(), 9u);
  // A difference of 20 bits takes the size from 9 to 6 bytes, although both describe the same
  // picture.
  EXPECT_EQ(narrow.size(), 6u);
  EXPECT_TRUE(parse_payload(narrow) == sh);
}

TEST(av1_sequence_header, uvlc_of_32_or_more_zeros_is_all_ones)
{
  // 31 is the longest run that still has value bits after it; 32, 33 and 40 all stand for
  // 0xFFFFFFFF, however many zeros there are.
  for(uint32_t zeros : {31u, 32u, 33u, 40u})
  {
    SCOPED_TRACE(zeros);
    bit_packer_t p;
    p.field("seq_profile", 3, 0)
      .field("still_picture", 1, 0)
      .field("reduced_still_picture_header", 1, 0)
      .field("timing_info_present_flag", 1, 1)
      .field("num_units_in_display_tick", 32, 1)
      .field("time_scale", 32, 25)
      .field("equal_picture_interval", 1, 1);
    for(uint32_t i = 0; i != zeros; ++i)
      p.field("leading_zero", 1, 0);
    // The one bit ends the run in every case, also where no value bits follow it.
    p.field("uvlc_one", 1, 1);
    if(zeros < 32)
      p.field("uvlc_value", zeros, 5);
    p.field("decoder_model_info_present_flag", 1, 0)
      .field("initial_display_delay_present_flag", 1, 0)
      .field("operating_points_cnt_minus_1", 5, 0)
      .field("operating_point_idc[0]", 12, 0)
      .field("seq_level_idx[0]", 5, 0)
      .field("frame_width_bits_minus_1", 4, 5)
      .field("frame_height_bits_minus_1", 4, 5)
      .field("max_frame_width_minus_1", 6, 63)
      .field("max_frame_height_minus_1", 6, 63)
      .field("frame_id_numbers_present_flag", 1, 0)
      .field("use_128x128_superblock", 1, 0)
      .field("enable_filter_intra", 1, 0)
      .field("enable_intra_edge_filter", 1, 0)
      .field("enable_interintra_compound", 1, 0)
      .field("enable_masked_compound", 1, 0)
      .field("enable_warped_motion", 1, 0)
      .field("enable_dual_filter", 1, 0)
      .field("enable_order_hint", 1, 0)
      .field("seq_choose_screen_content_tools", 1, 1)
      .field("seq_choose_integer_mv", 1, 1)
      .field("enable_superres", 1, 0)
      .field("enable_cdef", 1, 0)
      .field("enable_restoration", 1, 0)
      .field("high_bitdepth", 1, 0)
      .field("mono_chrome", 1, 0)
      .field("color_description_present_flag", 1, 0)
      .field("color_range", 1, 0)
      .field("chroma_sample_position", 2, 0)
      .field("separate_uv_delta_q", 1, 0)
      .field("film_grain_params_present", 1, 0)
      .field("trailing_one_bit", 1, 1)
      .align();
    sequence_header_t const sh = parse_payload(p.get());
    // For 31 zeros this is 2^31 - 1 + 5 = 2147483652. The shift is done in 64 bits and the result
    // still fits in 32.
    uint32_t const expected =
      zeros < 32 ? uint32_t((uint64_t(1) << zeros) - 1 + 5) : 0xFFFFFFFFu;
    EXPECT_EQ(sh.num_ticks_per_picture_minus_1_, expected);
    // The width lies after the uvlc in the stream, so a right value here shows that the reader
    // took exactly the bits of the number and no more.
    EXPECT_EQ(sh.max_frame_width_, 64u);
    // Written back with exactly 32 zeros for the all-ones value.
    EXPECT_TRUE(parse_payload(sequence_header_payload(sh)) == sh);
    // Runs of 33 and 40 zeros are shortened to 32 when written, so the bytes can be equal only for
    // the case that had 32.
    if(zeros == 32)
    {
      EXPECT_EQ(hex_of_bytes(sequence_header_payload(sh)), hex_of_bytes(p.get()));
    }
  }
}

// ---------------------------------------------------------------------------
// OBU header and leb128
// ---------------------------------------------------------------------------

struct leb128_case_t
{
  char const* hex;
  uint32_t bytes;    // 0: sizeof_leb128 fails
  int64_t value;     // -1: read_leb128 fails (value check)
};

TEST(av1_leb128, sizes_values_and_bounds)
{
  // Each byte gives seven bits, lowest first, and its top bit says that another follows. So 80 01
  // is 0 + 1 * 128, and 80 80 80 80 10 is 16 * 2^28 = 2^32, one too many for 32 bits. A number
  // ends at the eighth byte even if that byte's top bit is set.
  leb128_case_t const cases[] = {
    {"00", 1, 0},
    {"7f", 1, 127},
    {"8001", 2, 128},
    {"ffffffff0f", 5, 0xFFFFFFFF},
    {"ffffffff0f99", 5, 0xFFFFFFFF},  // bytes after the number are not read
    {"8080808010", 5, -1},            // 2^32
    {"8080808080808000", 8, 0},
    {"8080808080808080", 8, 0},       // the eighth byte ends the number
    {"808080808080808001", 8, 0},     // ... and a ninth is not part of it
    {"ffffffffffffffff", 8, -1},
    {"ff8080", 0, 0},                 // runs out before the number ends
    {"", 0, 0},
  };
  for(leb128_case_t const& c : cases)
  {
    SCOPED_TRACE(c.hex);
    bytes_t const b = bytes_of_hex(c.hex);
    uint8_t const* first = b.data();
    uint8_t const* last = b.data() + b.size();
    // Both functions must refuse a number that runs out, and with the same check. There is no size
    // or value left to compare.
    if(c.bytes == 0)
    {
      expect_bad_input([&] { sizeof_leb128(first, last); },
                       "Leb128Bytes < std::distance(first, last)");
      expect_bad_input([&] { read_leb128(first, last); },
                       "Leb128Bytes < std::distance(first, last)");
      continue;
    }
    // The size is checked even when the value is too large: sizeof_leb128 finds the end of the
    // number and does not judge its range.
    EXPECT_EQ(sizeof_leb128(first, last), c.bytes);
    if(c.value < 0)
      expect_bad_input([&] { read_leb128(first, last); }, "value <= UINT32_MAX");
    else
      EXPECT_EQ(read_leb128(first, last), uint32_t(c.value));
  }
}

TEST(av1_leb128, written_in_the_fewest_bytes)
{
  // The pairs stand on both sides of the borders where a byte is added: 127 and 128, then 16383 =
  // 2^14 - 1 and 16384.
  std::pair<uint32_t, char const*> const cases[] = {
    {0, "00"}, {127, "7f"}, {128, "8001"}, {16383, "ff7f"}, {16384, "808001"},
    {0xFFFFFFFF, "ffffffff0f"}};
  for(auto const& c : cases)
  {
    bytes_t out;
    write_leb128(out, c.first);
    EXPECT_EQ(hex_of_bytes(out), c.second);
    EXPECT_EQ(read_leb128(out.data(), out.data() + out.size()), c.first);
  }
}

TEST(av1_obu, header_fields_and_sizes)
{
  // Frame OBU with extension (temporal 5, spatial 2) and a two-byte size.
  bytes_t const payload(200, 0xAB);
  bytes_t obu = obu_bytes(OBU_FRAME, payload, 5, 2);
  // 0x36 is type 6 shifted left by 3, plus 4 for the extension and 2 for the size field. 0xb0 is 5
  // * 32 + 2 * 8. c8 01 is 72 + 128 = 200.
  ASSERT_EQ(hex_of_bytes(bytes_t(obu.begin(), obu.begin() + 4)), "36b0c801");
  // This may move the vector's memory, so it has to come before obu_t is given the data pointer.
  obu.resize(obu.size() + 10); // bytes after the OBU are not part of it
  obu_t const o(obu.data(), obu.size());
  EXPECT_EQ(o.obu_type(), OBU_FRAME);
  // 2 header bytes, 2 size bytes and 200 payload bytes; the 10 bytes added after the OBU are not
  // counted.
  EXPECT_EQ(o.size_, 204u);
  EXPECT_EQ(o.header_size(), 2u);
  EXPECT_EQ(o.size_field_size(), 2u);
  EXPECT_EQ(o.payload_size(), 200u);
  EXPECT_EQ(o.payload_data(), obu.data() + 4);
  EXPECT_EQ(o.temporal_id_, 5);
  EXPECT_EQ(o.spatial_id_, 2);

  trov::subs_t::subsample_t const sub = get_subsample(o);
  EXPECT_EQ(sub.size_, 204u);
  EXPECT_EQ(sub.priority_, 0);
  EXPECT_EQ(sub.discardable_, 0);
  EXPECT_EQ(sub.codec_specific_parameters_, 0x20000000u);
  // The payload starts after 4 bytes, given in bits.
  EXPECT_EQ(sub.slice_data_offset_, 32u);
}

TEST(av1_obu, extension_byte_only_for_valid_ids)
{
  struct
  {
    // The extension byte has 3 bits for the temporal and 2 for the spatial id, so 7 and 3 are the
    // largest: 7 * 32 + 3 * 8 = 0xf8. One id out of range drops the whole byte, also when the
    // other is valid.
    uint8_t temporal, spatial;
    char const* hex;
  } const cases[] = {
    {0xFF, 0xFF, "120100"},
    {7, 3, "16f80100"},
    {0, 0, "16000100"},
    {8, 0, "120100"},
    {0, 4, "120100"},
  };
  for(auto const& c : cases)
    EXPECT_EQ(hex_of_bytes(obu_bytes(OBU_TEMPORAL_DELIMITER, {0}, c.temporal,
                                     c.spatial)),
              c.hex);
}

TEST(av1_obu, without_size_field_takes_the_whole_range)
{
  // 0x30 is type 6 with neither the extension nor the size flag. The OBU then ends where the given
  // range ends, so the caller's size decides how much it takes.
  bytes_t const b = {0x30, 1, 2, 3, 4}; // frame OBU, no size field
  obu_t const o(b.data(), b.size());
  EXPECT_EQ(o.size_, 5u);
  EXPECT_EQ(o.size_field_size(), 0u);
  EXPECT_EQ(o.payload_size(), 4u);
  EXPECT_EQ(get_subsample(o).slice_data_offset_, 8u);

  // In an av1C it is the last OBU: the sequence header before it is kept.
  sequence_header_t const sh = plain_header();
  // 0x28 is a metadata OBU without a size, so it takes AA BB to the end of the record. Those two
  // bytes are the metadata type, which leaves an empty payload.
  av1C_t const r = read_av1C(cat({{0x81, 0, 0x0C, 0}, sequence_header_obu(sh),
                                  {0x28, 0xAA, 0xBB}})); // metadata, no size
  ASSERT_EQ(r.sequence_headers_.size(), 1u);
  ASSERT_EQ(r.metadatas_.size(), 1u);
  EXPECT_EQ(r.metadatas_[0].metadata_type_, 0xAABB);
  EXPECT_TRUE(r.metadatas_[0].payload_.empty());
}

TEST(av1_obu, subsample_of_each_type)
{
  std::pair<uint8_t, uint32_t> const cases[] = {
    {OBU_TEMPORAL_DELIMITER, 0},    {OBU_FRAME_HEADER, 0},
    {OBU_TILE_GROUP, 0x20000000},   {OBU_METADATA, 0},
    {OBU_FRAME, 0x20000000},        {OBU_REDUNDANT_FRAME_HEADER, 0},
    {OBU_TILE_LIST, 0x20000000},    {OBU_PADDING, 0}};
  for(auto const& c : cases)
  {
    // Three payload bytes after a header byte and a size byte: 5 bytes in all, with the payload at
    // bit 16. The bytes 1, 2, 3 are no real headers, so for these types the payload must not be
    // parsed.
    bytes_t const b = obu_bytes(c.first, {1, 2, 3});
    trov::subs_t::subsample_t const sub = get_subsample(obu_t(b.data(), b.size()));
    EXPECT_EQ(sub.codec_specific_parameters_, c.second) << int(c.first);
    EXPECT_EQ(sub.size_, 5u);
    EXPECT_EQ(sub.slice_data_offset_, 16u);
  }
  // A sequence header in a sample is checked.
  bytes_t const good = sequence_header_obu(plain_header());
  EXPECT_EQ(get_subsample(obu_t(good.data(), good.size())).codec_specific_parameters_, 0u);
  bytes_t bad = sequence_header_obu(plain_header());
  // Adds 1 to the one-byte size field and a zero byte to match. The OBU is whole, but the sequence
  // header in it now ends a byte before the payload does.
  bad[1] += 1;
  bad.push_back(0);
  expect_bad_input([&] { get_subsample(obu_t(bad.data(), bad.size())); },
                   "is.tell() == 8*size && \"sequence header OBU size mismatch\"");
}

TEST(av1_obu, reader_walks_to_the_end_and_stops_at_damage)
{
  bytes_t const data = cat({obu_bytes(OBU_TEMPORAL_DELIMITER, {}),
                            obu_bytes(OBU_FRAME, bytes_t(300, 1), 1, 0),
                            obu_bytes(OBU_PADDING, {0, 0})});
  obu_reader const reader(data.data(), data.data() + data.size());
  // The types are gathered by a plain range loop, so this also checks that the iterator works with
  // one and stops at the end of the data.
  std::vector<uint32_t> types;
  for(obu_t const o : reader)
    types.push_back(o.obu_type());
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 6, 15}));

  bytes_t const cut(data.begin(), data.end() - 1);
  // Made outside the checked call, so building a reader over cut data must not fail by itself. The
  // padding OBU claims two bytes and has one, and the error comes during the walk.
  obu_reader const damaged(cut.data(), cut.data() + cut.size());
  expect_bad_input(
    [&] {
      for(auto it = damaged.begin(); it != damaged.end(); ++it)
      {
      }
    },
    "size_field <= size");
}

// ---------------------------------------------------------------------------
// av1C records
// ---------------------------------------------------------------------------

TEST(av1_config, earlier_layout_takes_its_fields_from_the_sequence_header)
{
  // Each field is given a value other than its default, so a field that is not taken over from the
  // sequence header shows up below.
  sequence_header_t sh = plain_header();
  sh.seq_profile_ = 2;
  sh.bit_depth_ = 12;
  sh.seq_level_idx_[0] = 13;
  sh.seq_tier_[0] = 1;
  sh.chroma_sample_position_ = chroma_sample_position_t::COLOCATED;
  // The older layout starts with a version byte and three flag bytes, all zero, so its first byte
  // lacks the 0x80 marker. The fifth byte, 0x13, holds the delay: 0x10 for present and 3 as the
  // value minus one. The OBUs follow it.
  av1C_t const r = read_av1C(cat({{0, 0, 0, 0, 0x13}, sequence_header_obu(sh)}));
  EXPECT_EQ(r.seq_profile_, 2);
  EXPECT_EQ(r.seq_level_idx_0_, 13);
  EXPECT_TRUE(r.seq_tier_0_);
  EXPECT_TRUE(r.high_bitdepth_);
  EXPECT_TRUE(r.twelve_bit_);
  EXPECT_FALSE(r.monochrome_);
  EXPECT_TRUE(r.chroma_subsampling_x_);
  EXPECT_TRUE(r.chroma_subsampling_y_);
  EXPECT_EQ(r.chroma_sample_position_, 2);
  EXPECT_TRUE(r.initial_presentation_delay_present_);
  EXPECT_EQ(r.initial_presentation_delay_minus_one_, 3);
  EXPECT_EQ(output_video_codec_format(r), "2.13H.12.0.112.02.02.02.0");
}

TEST(av1_config, version_1_keeps_its_header_bytes_version_0_does_not)
{
  bytes_t const obus = sequence_header_obu(plain_header());
  // Header bytes that disagree with the sequence header (profile 1, level 5,
  // monochrome) and a delay byte whose top bits are not checked.
  av1C_t const v1 = read_av1C(cat({{0x81, 0x25, 0x10, 0xE0}, obus}));
  // 0x25 is 001 00101 in bits: profile 1 and level 5. 0x10 in the next byte is the monochrome bit.
  // In the delay byte 0xE0 the bit 0x10 is clear, so there is no delay and the bits above it are
  // ignored.
  EXPECT_EQ(v1.seq_profile_, 1);
  EXPECT_EQ(v1.seq_level_idx_0_, 5);
  EXPECT_TRUE(v1.monochrome_);
  EXPECT_FALSE(v1.initial_presentation_delay_present_);
  EXPECT_EQ(v1.initial_presentation_delay_minus_one_, 0);

  // The marker with version 0: profile, level and monochrome now come from the sequence header,
  // but the delay byte is still used, and 0x1F gives present and 15.
  av1C_t const v0 = read_av1C(cat({{0x80, 0x25, 0x10, 0x1F}, obus}));
  EXPECT_EQ(v0.seq_profile_, 0);
  EXPECT_EQ(v0.seq_level_idx_0_, 0);
  EXPECT_FALSE(v0.monochrome_);
  EXPECT_TRUE(v0.initial_presentation_delay_present_);
  EXPECT_EQ(v0.initial_presentation_delay_minus_one_, 15);
}

TEST(av1_config, metadata_round_trip_and_order)
{
  sequence_header_t const sh = plain_header();
  // The first two payload bytes are the metadata type, 0x0004; the other three are kept as the
  // payload.
  bytes_t const metadata = obu_bytes(OBU_METADATA, {0x00, 0x04, 0xB5, 0x00, 0x3C});
  // The temporal delimiter between the two is valid input, but it is not stored in the record.
  bytes_t const payload = cat({{0x81, 0, 0x0C, 0}, sequence_header_obu(sh),
                               obu_bytes(OBU_TEMPORAL_DELIMITER, {}), metadata});
  av1C_t const r = read_av1C(payload);
  ASSERT_EQ(r.metadatas_.size(), 1u);
  EXPECT_EQ(r.metadatas_[0].metadata_type_, 0x0004);
  EXPECT_EQ(r.metadatas_[0].payload_, (bytes_t{0xB5, 0x00, 0x3C}));
  // Other OBUs are dropped; sequence headers come first, then metadata.
  EXPECT_EQ(hex_of_bytes(r.get_config_obus()),
            hex_of_bytes(cat({sequence_header_obu(sh), metadata})));
}

TEST(av1_config, record_without_sequence_header)
{
  // The record is accepted as it is, and its level 8 comes from the header bytes. The missing
  // sequence header matters only to functions that need it, which are checked one by one below.
  av1C_t const r =
    read_av1C(cat({{0x81, 0x08, 0x0C, 0}, obu_bytes(OBU_METADATA, {0, 1})}));
  EXPECT_TRUE(r.sequence_headers_.empty());
  EXPECT_EQ(r.seq_level_idx_0_, 8);
  std::string const missing =
    "!av1C.sequence_headers_.empty() && \"av1C config OBUs missing sequence header\"";
  uint32_t w = 0, h = 0;
  expect_bad_input([&] { get_width_height(r, w, h); }, missing);
  expect_bad_input([&] { output_video_codec_format(r); }, missing);
  // Colour has a fallback instead of an error: unspecified codes and limited range.
  trov::colr_t const colr = get_colr(r);
  EXPECT_EQ(colr.colour_primaries_, 2u);
  EXPECT_EQ(colr.transfer_characteristics_, 2u);
  EXPECT_EQ(colr.matrix_coefficients_, 2u);
  EXPECT_FALSE(colr.full_range_flag_);
  // Starts with a value of its own to show that a TROV_NOP answer leaves the output alone.
  frac32_t rate(7, 1);
  EXPECT_EQ(get_framerate(r, rate), TROV_NOP);
  EXPECT_EQ(rate, frac32_t(7, 1));
}

TEST(av1_config, framerate_cases)
{
  struct
  {
    // The expected rate is scale over units * (ticks_minus_1 + 1), not reduced: 1001 * 2 gives
    // 30000 / 2002. The product has to fit in 32 bits: 0xFFFF * 0x10000 = 0xFFFF0000 does, 0x10000
    // * 0x10000 = 2^32 does not. With ticks_minus_1 at 0xFFFFFFFF the factor itself is 2^32, so it
    // must not be computed in 32 bits. Zero units give no rate.
    uint32_t units, scale;
    bool equal;
    uint32_t ticks_minus_1;
    trov_result result;
    uint32_t x, y;
  } const cases[] = {
    {1001, 30000, true, 0, TROV_OK, 30000, 1001},
    {1001, 30000, true, 1, TROV_OK, 30000, 2002},
    {1001, 30000, false, 7, TROV_OK, 30000, 1001}, // ticks not coded
    {0, 30000, false, 0, TROV_NOP, 0, 0},
    {0x10000, 25, true, 0xFFFF, TROV_NOP, 0, 0},   // 2^32 does not fit
    {0xFFFF, 25, true, 0xFFFF, TROV_OK, 25, 0xFFFF0000},
    {1, 25, true, 0xFFFFFFFF, TROV_NOP, 0, 0},
  };
  for(auto const& c : cases)
  {
    sequence_header_t sh = plain_header();
    sh.timing_info_present_flag_ = true;
    sh.num_units_in_display_tick_ = c.units;
    sh.time_scale_ = c.scale;
    sh.equal_picture_interval_ = c.equal;
    sh.num_ticks_per_picture_minus_1_ = c.ticks_minus_1;
    av1C_t r;
    // Only the sequence header is filled in; the record's own header fields keep their defaults,
    // since the rate does not depend on them.
    r.sequence_headers_.push_back(sh);
    frac32_t rate;
    ASSERT_EQ(get_framerate(r, rate), c.result) << c.units << " " << c.ticks_minus_1;
    if(c.result == TROV_OK)
    {
      EXPECT_EQ(rate.x_, c.x);
      EXPECT_EQ(rate.y_, c.y);
    }
  }
  av1C_t untimed;
  untimed.sequence_headers_.push_back(plain_header());
  frac32_t rate;
  EXPECT_EQ(get_framerate(untimed, rate), TROV_NOP);
}

TEST(av1_config, codec_text_forms)
{
  struct
  {
    // Changes a plain header; the text beside it is what the library must give, without the
    // "av01." that the caller puts in front.
    std::function<void(sequence_header_t&)> change;
    char const* text;
  } const cases[] = {
    {[](sequence_header_t& sh) {
       sh.seq_level_idx_[0] = 8;
       sh.bit_depth_ = 10;
     },
     "0.08M.10.0.110.02.02.02.0"}, // unspecified colour is not the default
    {[](sequence_header_t& sh) {
       sh.seq_level_idx_[0] = 4;
       sh.bit_depth_ = 10;
       sh.chroma_sample_position_ = chroma_sample_position_t::COLOCATED;
       sh.color_description_present_flag_ = true;
       sh.color_primaries_ = 9;
       sh.transfer_characteristics_ = 16;
       sh.matrix_coefficients_ = 9;
     },
     "0.04M.10.0.112.09.16.09.0"},
    {[](sequence_header_t& sh) {
       sh.seq_level_idx_[0] = 23;
       sh.seq_tier_[0] = 1;
       sh.seq_profile_ = 2;
       sh.bit_depth_ = 12;
       sh.subsampling_y_ = false;
       sh.chroma_sample_position_ = chroma_sample_position_t::VERTICAL;
     },
     "2.23H.12.0.100.02.02.02.0"}, // position only with 4:2:0
    {[](sequence_header_t& sh) {
       sh.mono_chrome_ = true;
       sh.color_description_present_flag_ = true;
       sh.color_primaries_ = 1;
       sh.transfer_characteristics_ = 1;
       sh.matrix_coefficients_ = 1;
       sh.color_range_ = true;
     },
     "0.00M.08.1.110.01.01.01.1"},
    {[](sequence_header_t& sh) {
       sh.color_description_present_flag_ = true;
       sh.color_primaries_ = 1;
       sh.transfer_characteristics_ = 1;
       sh.matrix_coefficients_ = 1;
     },
     "0.00M.08"}, // every optional field at its default: none written
    {[](sequence_header_t& sh) {
       sh.color_description_present_flag_ = true;
       sh.color_primaries_ = 1;
       sh.transfer_characteristics_ = 1;
       sh.matrix_coefficients_ = 1;
       sh.chroma_sample_position_ = chroma_sample_position_t::VERTICAL;
     },
     "0.00M.08.0.111.01.01.01.0"}, // one field off its default: all of them
  };
  for(auto const& c : cases)
  {
    av1C_t r;
    // The record's own profile and level fields are left at their defaults, so the level 8 or 23
    // in the expected texts has to come from the sequence header.
    r.sequence_headers_.push_back(plain_header());
    c.change(r.sequence_headers_[0]);
    EXPECT_EQ(output_video_codec_format(r), c.text);
  }
  // A colour code of 100 or more has no two-digit form.
  av1C_t r;
  r.sequence_headers_.push_back(plain_header());
  r.sequence_headers_[0].color_description_present_flag_ = true;
  r.sequence_headers_[0].color_primaries_ = 100;
  // The status is TROV_500 here and not TROV_415, so expect_bad_input does not fit and the text is
  // searched by hand.
  std::string const text = failure_text([&] { output_video_codec_format(r); },
                                        TROV_500);
  EXPECT_NE(text.find("'val < 100'"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Bad input: every damaged record fails with TROV_415 naming the check
// ---------------------------------------------------------------------------

// A reduced still-picture header with chosen profile, flags and chroma
// sample position, built bit by bit.
bytes_t reduced_header(uint32_t profile, uint32_t still, uint32_t position)
{
  // Apart from the three arguments all fields are valid, so a failure can be put down to the
  // chosen one: profile 3, a still flag of 0 and position 3 are each refused. The fields take 44
  // bits, and the trailing one bit with its padding makes 6 bytes.
  return bit_packer_t()
    .field("seq_profile", 3, profile)
    .field("still_picture", 1, still)
    .field("reduced_still_picture_header", 1, 1)
    .field("seq_level_idx[0]", 5, 0)
    .field("frame_width_bits_minus_1", 4, 5)
    .field("frame_height_bits_minus_1", 4, 5)
    .field("max_frame_width_minus_1", 6, 63)
    .field("max_frame_height_minus_1", 6, 63)
    .field("use_128x128_superblock", 1, 0)
    .field("enable_filter_intra", 1, 0)
    .field("enable_intra_edge_filter", 1, 0)
    .field("enable_superres", 1, 0)
    .field("enable_cdef", 1, 0)
    .field("enable_restoration", 1, 0)
    .field("high_bitdepth", 1, 0)
    .field("mono_chrome", 1, 0)
    .field("color_description_present_flag", 1, 0)
    .field("color_range", 1, 0)
    .field("chroma_sample_position", 2, position)
    .field("separate_uv_delta_q", 1, 0)
    .field("film_grain_params_present", 1, 0)
    .field("trailing_one_bit", 1, 1)
    .align()
    .get();
}

bytes_t with_av1C_header(bytes_t const& obus)
{
  // Marker and version 1, profile 0, level 0, 8-bit 4:2:0 and no delay, so that the OBUs after it
  // are the only thing that can be wrong.
  return cat({{0x81, 0x00, 0x0C, 0x00}, obus});
}

TEST(av1_bad_input, table)
{
  bytes_t const sh = sequence_header_obu(plain_header());
  bytes_t const sh_payload = sequence_header_payload(plain_header());
  // The same header with its last (trailing) byte replaced.
  auto with_last = [&](uint8_t last) {
    // The last byte holds the trailing one bit. Setting it to 0 removes that bit, while setting
    // its lowest bit breaks the zeros that have to follow.
    bytes_t p = sh_payload;
    p.back() = last;
    return obu_bytes(OBU_SEQUENCE_HEADER, p);
  };
  bytes_t extra = sh;
  // Size field and data grow together, so the OBU itself stays valid and the check on the sequence
  // header's length has to find the spare byte.
  extra[1] += 1;
  extra.push_back(0x00);
  bytes_t cut = sh;
  // The size is lowered by the same 3 bytes that are cut off. Without that the OBU would be
  // refused as too short before its header was parsed.
  cut[1] -= 3;
  cut.resize(cut.size() - 3);

  struct
  {
    // In the rows below 0x0A is a sequence header with a size field. 0x8A adds the forbidden top
    // bit and 0x0B the reserved lowest bit; 0x0E adds the extension flag, followed by a byte whose
    // low three bits are not zero; 0x0C has the extension flag but nothing after it. A first byte
    // without 0x80 selects the earlier layout, whose version and flags must be zero.
    char const* name;
    bytes_t payload;
    char const* condition; // nullptr: "Error parsing bitstream"
  } const cases[] = {
    {"no configuration OBUs", {0x81, 0, 0x0C, 0}, "size >= 4 + 1"},
    {"empty", {}, "size >= 4 + 1"},
    {"earlier layout with a version", cat({{0x01, 0, 0, 0, 0}, sh}),
     "version == 0"},
    {"earlier layout with flags", cat({{0x00, 0, 0, 1, 0}, sh}), "flags == 0"},
    {"truncated OBU", with_av1C_header(bytes_t(sh.begin(), sh.end() - 1)),
     "size_field <= size"},
    {"truncated leb128", with_av1C_header({0x0A, 0x80}),
     "Leb128Bytes < std::distance(first, last)"},
    {"leb128 above 32 bits", with_av1C_header({0x0A, 0x80, 0x80, 0x80, 0x80, 0x10}),
     "value <= UINT32_MAX"},
    {"oversize OBU", with_av1C_header({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}),
     "size_field <= size"},
    {"forbidden bit", with_av1C_header({0x8A, 0x00}), "forbidden_bit() == 0"},
    {"reserved bit", with_av1C_header({0x0B, 0x00}), "reserved_1bit() == 0"},
    {"extension reserved bits", with_av1C_header({0x0E, 0x01, 0x00}),
     "extension_header_reserved_3bits == 0"},
    {"extension byte missing", with_av1C_header({0x0C}),
     "size >= 1 + extension_flag()"},
    {"sequence header after metadata",
     with_av1C_header(cat({obu_bytes(OBU_METADATA, {0, 1}), sh})),
     "av1C.metadatas_.empty()"},
    {"metadata without type", with_av1C_header(obu_bytes(OBU_METADATA, {0})),
     "size >= 2"},
    {"sequence header with a byte to spare", with_av1C_header(extra),
     "is.tell() == 8*size && \"sequence header OBU size mismatch\""},
    {"sequence header cut short", with_av1C_header(cut), nullptr},
    {"trailing one bit missing", with_av1C_header(with_last(0x00)),
     "trailing_one_bit"},
    {"trailing zero bit set", with_av1C_header(with_last(sh_payload.back() | 1)),
     "!trailing_zero_bit"},
    {"reserved profile",
     with_av1C_header(obu_bytes(OBU_SEQUENCE_HEADER, reduced_header(3, 1, 0))),
     "sh.seq_profile_ <= 2 && \"values 3 to 7 are reserved\""},
    {"reduced header of a moving picture",
     with_av1C_header(obu_bytes(OBU_SEQUENCE_HEADER, reduced_header(0, 0, 0))),
     "!sh.reduced_still_picture_header_ || sh.still_picture_"},
    {"reserved chroma sample position",
     with_av1C_header(obu_bytes(OBU_SEQUENCE_HEADER, reduced_header(0, 1, 3))),
     "sh.chroma_sample_position_ != chroma_sample_position_t::RESERVED"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Captures the current case by reference and runs within the same round, so the case is still
    // there when it is called.
    auto const read = [&] { read_av1C(c.payload); };
    // Running out of bits is reported by the bit reader with its own text and names no condition,
    // so this row needs the other helper.
    if(c.condition == nullptr)
      expect_failure(read, TROV_415, "Error parsing bitstream");
    else
      expect_bad_input(read, c.condition);
  }
  // The crafted reduced header itself is fine with a valid position.
  EXPECT_NO_THROW(
    read_av1C(with_av1C_header(obu_bytes(OBU_SEQUENCE_HEADER, reduced_header(0, 1, 2)))));
}

TEST(av1_bad_input, obu_header_on_its_own)
{
  bytes_t const one = {0x0A};
  // The size is passed apart from the pointer: with 0 there is not even a header byte. With 1 the
  // header 0x0A promises a size field that has no bytes, so the leb128 check fails.
  expect_bad_input([&] { obu_t(one.data(), 0); }, "size >= 1");
  expect_bad_input([&] { obu_t(one.data(), 1); },
                   "Leb128Bytes < std::distance(first, last)");
}

} // namespace
