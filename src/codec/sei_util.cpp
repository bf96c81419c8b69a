/*
 * Walks the SEI messages of AVC and HEVC units, either to copy them out, to look for ATSC captions
 * in a sample, or to describe them in log text. Copying and probing both go through
 * parse_sei_rbsp, which reads type and size, checks the size against the remaining bits and hands
 * the callback its own copy of the reader. The text functions work later on the stored payload
 * bytes: the HEVC one passes low types to the AVC one and looks up the others in its own table.
 * Bad input fails by exception at the point where it is read.
 */
#include "codec/sei_util.h"

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "core/mp4_read.h"

#include <array>
#include <map>

namespace trov {

// The bytes FF FF 05 give 255 + 255 + 5 = 515, and a value of exactly 255 is coded as FF 00.
uint32_t read_sei_value(rbsp_bitstream_t& is)
{
  // Each byte comes from the reader, so a run of 0xFF stops at the end of
  // the RBSP; the sum is kept in 64 bits so that a long run cannot wrap.
  uint64_t value = 0;
  uint32_t byte;
  while((byte = is.read_bits(8)) == 0xff)
  {
    value += 255;
    // Testing inside the loop stops an oversized run as soon as the sum passes the limit, instead
    // of at its end.
    TROV_PARSE_ASSERT(value <= UINT32_MAX && "Invalid sei_message");
  }
  value += byte;
  // The final byte needs its own test: after 16843009 bytes of 0xFF the sum is exactly 2^32 - 1,
  // which passes the loop, and a final byte of 1 would exceed it.
  TROV_PARSE_ASSERT(value <= UINT32_MAX && "Invalid sei_message");
  return static_cast<uint32_t>(value);
}

void check_sei_payload_size(rbsp_bitstream_t const& is, uint32_t size)
{
  // Widened before the multiplication by 8, since a size of 0x20000000 bytes would become 0 bits
  // in 32-bit arithmetic and pass the check.
  uint64_t const payload_size = size;
  TROV_PARSE_ASSERT(bits_to_decode(is) >= payload_size * 8 &&
                    "Invalid sei_message");
}

bool more_sei_messages(rbsp_bitstream_t& is)
{
  if(more_rbsp_data(is))
    return true;
  // The trailing bits are consumed just once, after the last message, so a caller must not read
  // them again.
  read_rbsp_trailing_bits(is);
  return false;
}

std::vector<sei_message_t> read_sei_messages(rbsp_bitstream_t& is)
{
  std::vector<sei_message_t> messages;
  // The callback receives its reader by value, so reading the payload here does not move the walk,
  // which skips the same bytes itself afterwards.
  parse_sei_rbsp(is, [&](uint32_t type, uint32_t size, rbsp_bitstream_t in) {
    sei_message_t sei;
    sei.payload_type_ = type;
    // The size was checked against the bits left before this callback runs, so a forged size
    // cannot cause a huge allocation.
    sei.payload_.reserve(size);
    for(uint32_t i = 0; i != size; ++i)
      sei.payload_.push_back(static_cast<uint8_t>(in.read_bits(8)));
    messages.push_back(std::move(sei));
  });
  return messages;
}

bool is_atsc_cc_data(rbsp_bitstream_t is, uint32_t payload_size)
{
  // The signature takes 1 + 2 + 4 + 1 = 8 bytes. A shorter payload is turned away here, as the
  // reads below could otherwise run on into the next message.
  if(payload_size < 8)
    return false;
  // The operands of && run from left to right, so the reads follow the byte order of the payload
  // and stop at the first mismatch. The reader is a copy, so stopping early does not disturb the
  // caller.
  return is.read_bits(8) == 181 &&          // itu_t_t35_country_code
         is.read_bits(16) == 49 &&          // itu_t_t35_provider_code
         is.read_bits(32) == 0x47413934 &&  // user_identifier "GA94"
         is.read_bits(8) == 3;              // user_data_type_code
}

namespace {

constexpr uint32_t sei_user_data_registered_itu_t35 = 4;

// Runs the caption probe over one SEI RBSP.
void probe_captions(rbsp_bitstream_t is, bool& found)
{
  if(bits_to_decode(is) == 0)
    return;
  // The flag is set but not cleared, so a match survives later messages and later units of the
  // sample.
  parse_sei_rbsp(is, [&](uint32_t type, uint32_t size, rbsp_bitstream_t in) {
    if(type == sei_user_data_registered_itu_t35 && is_atsc_cc_data(in, size))
      found = true;
  });
}

} // namespace

bool sample_has_captions(uint32_t original_fourcc, uint32_t nal_unit_length,
                         uint8_t const* first, uint8_t const* last)
{
  bool const is_avc = original_fourcc == make_fourcc("avc1") ||
                      original_fourcc == make_fourcc("avc3");
  bool const is_hevc = original_fourcc == make_fourcc("hev1") ||
                       original_fourcc == make_fourcc("hvc1");
  // Other codecs leave before the walk, so their sample data is not interpreted as length-prefixed
  // units.
  if(!is_avc && !is_hevc)
    return false;

  bool found = false;
  // The loop header has no step; advance() at the end of the body moves to the next unit, using
  // the size read at its start.
  for(nal_iterator_t it(first, last, nal_unit_length); !it.at_end();)
  {
    uint32_t const size = it.read_nal_size();
    uint8_t const* const data = it.nal_data();
    if(is_avc)
    {
      avc::nal_t const nal(data, size);
      if(nal.type() == avc::NAL_SEI)
        probe_captions(nal.rbsp_reader(), found);
    }
    else
    {
      uint8_t const type = hvc::nal_unit_type(data[0]);
      // HEVC carries SEI both before and after the slices of a picture, in two unit types, while
      // AVC has a single one.
      if(type == hvc::NAL_PREFIX_SEI || type == hvc::NAL_SUFFIX_SEI)
        probe_captions(hvc::nal_t(data, size).rbsp_reader(), found);
    }
    it.advance(size);
  }
  return found;
}

namespace {

// The AVC names of payload types 0 to 47 (16 and 17 keep the system's
// spelling, which log readers match on).
std::array<char const*, 48> const avc_sei_names = {
  "buffering_period",
  "pic_timing",
  "pan_scan_rect",
  "filler_payload",
  "user_data_registered_itu_t35",
  "user_data_unregistered",
  "recovery_point",
  "dec_ref_pic_marking_repetition",
  "spare_pic",
  "scene_info",
  "sub_seq_info",
  "sub_seq_layer_characteristics",
  "sub_seq_characteristics",
  "full_frame_freeze",
  "full_frame_freeze_release",
  "full_frame_snapshot",
  "proressive_refinement_segment_start",
  "proressive_refinement_segment_end",
  "motion_constrained_slice_group_set",
  "film_grain_characteristics",
  "deblocking_filter_display_preference",
  "stereo_video_info",
  "post_filter_hint",
  "tone_mapping_info",
  "scalability_info",
  "sub_pic_scalable_player",
  "non_required_layer_rep",
  "priority_layer_info",
  "layers_not_present",
  "layer_dependency_change",
  "scalable_nesting",
  "base_layer_temporal_hrd",
  "quality_layer_integrity_check",
  "redundant_pic_property",
  "tl0_dep_rep_index",
  "tl_switching_point",
  "parallel_decoding_info",
  "mvc_scalable_nesting",
  "view_scalability_info",
  "multiview_scene_info",
  "multiview_acquisition_info",
  "non_required_view_component",
  "view_dependency_change",
  "operation_points_not_present",
  "base_view_temporal_hrd",
  "frame_packing_arrangement",
  "multiview_view_position",
  "display_orientation",
};

} // namespace

// The bytes B5 00 31 give " country_code=181 extension=0", and FF 07 gives " country_code=255
// extension=7". The leading space lets the caller append the text directly.
std::string user_data_registered_itu_t35(std::vector<uint8_t> const& payload)
{
  std::size_t const size = payload.size();
  TROV_PARSE_ASSERT(size >= 1 && "Invalid user_data_registered_itu_t35 (1)");
  uint32_t const country_code = payload[0];
  uint32_t extension = 0;
  if(country_code == 255)
  {
    // The second byte is required just for code 255, so a one-byte payload with another country
    // code is accepted.
    TROV_PARSE_ASSERT(size >= 2 &&
                      "Invalid user_data_registered_itu_t35 (2)");
    extension = payload[1];
  }
  return " country_code=" + std::to_string(country_code) +
         " extension=" + std::to_string(extension);
}

std::string to_string(sei_message_t const& sei)
{
  auto const& types = avc_sei_names;
  uint32_t const type = sei.payload_type_;
  // The type indexes the array directly, so this check also keeps the lookup in bounds: 47 is the
  // last valid type and 48 fails.
  TROV_PARSE_ASSERT(type < types.size());
  std::string text = std::string(types[type]) + ":" +
                     std::to_string(sei.payload_.size());
  if(type == sei_user_data_registered_itu_t35)
    text += user_data_registered_itu_t35(sei.payload_);
  return text;
}

namespace hvc {

namespace {

constexpr uint32_t sei_active_parameter_sets = 129;
constexpr uint32_t sei_mastering_display_colour_volume = 137;
constexpr uint32_t sei_content_light_level_info = 144;

// A map, since the types are sparse; a gap such as 57 to 127 is reported as reserved by
// to_string().
std::map<uint32_t, char const*> const hevc_sei_names = {
  {56, "green_metadata"},
  {128, "structure_of_pictures_info"},
  {129, "active_parameter_sets"},
  {130, "decoding_unit_info"},
  {131, "temporal_sub_layer_zero_index"},
  {132, "decoded_picture_hash"},
  {133, "scalable_nesting"},
  {134, "region_refresh_info"},
  {135, "no_display"},
  {136, "time_code"},
  {137, "mastering_display_colour_volume"},
  {138, "segmented_rect_frame_packing_arrangement"},
  {139, "temporal_motion_constrained_tile_sets"},
  {140, "chroma_resampling_filter_hint"},
  {141, "knee_function_info"},
  {142, "colour_remapping_info"},
  {143, "deinterlaced_field_identification"},
  {144, "content_light_level_info"},
  {145, "dependent_rap_indication"},
  {146, "coded_region_completion"},
  {147, "alternative_transfer_characteristics"},
  {148, "ambient_viewing_environment"},
  {160, "layers_not_present"},
  {161, "inter_layer_constrained_tile_sets"},
  {162, "bsp_nesting"},
  {163, "bsp_initial_arrival_time"},
  {164, "sbu_bitstream_property"},
  {165, "alpha_channel_info"},
  {166, "overlay_info"},
  {167, "temporal_mv_prediction_constraints"},
  {168, "frame_field_info"},
  {176, "three_dimensional_reference_displays_info"},
  {177, "depth_representation_info"},
  {178, "multiview_scene_info"},
  {179, "multiview_acquisition_info"},
  {180, "multiview_view_position"},
  {181, "alternative_depth_info"},
};

std::string active_parameter_sets(bitstream_t& is)
{
  uint32_t const active_video_parameter_set_id = is.read_bits(4);
  // The two flags are not reported but must be consumed, or read_ue() below would start at the
  // wrong bit.
  is.read_bits(1); // self_contained_cvs_flag
  is.read_bits(1); // no_parameter_set_update_flag
  // Every code takes at least one bit, so a huge count runs out of payload
  // after as many reads as the payload has bits.
  uint32_t const num_sps_ids_minus1 = read_ue(is);
  // The 64-bit counter lets the loop end for a count of 2^32 - 1, where a 32-bit one would wrap to
  // 0 and stay within the limit. The ids are read though not printed, so a payload that is cut
  // short still fails.
  for(uint64_t i = 0; i <= num_sps_ids_minus1; ++i)
    read_ue(is); // active_seq_parameter_set_id[i]
  return " active_video_parameter_set_id=" +
         std::to_string(active_video_parameter_set_id);
}

std::string mastering_display_colour_volume(bitstream_t& is)
{
  // Three primaries with two 16-bit coordinates, 96 bits in total, are passed over to reach the
  // white point. With the fields below, the payload needs 24 bytes.
  is.skip_bits(3 * 2 * 16); // display_primaries_x/y[c]
  uint32_t const white_point_x = is.read_bits(16);
  uint32_t const white_point_y = is.read_bits(16);
  uint32_t const max_luminance = is.read_bits(32);
  uint32_t const min_luminance = is.read_bits(32);
  return " white_point_x=" + std::to_string(white_point_x) +
         " white_point_y=" + std::to_string(white_point_y) +
         " max_display_mastering_luminance=" + std::to_string(max_luminance) +
         " min_display_mastering_luminance=" + std::to_string(min_luminance);
}

std::string content_light_level_info(bitstream_t& is)
{
  uint32_t const max_content_light_level = is.read_bits(16);
  uint32_t const max_pic_average_light_level = is.read_bits(16);
  return " max_content_light_level=" +
         std::to_string(max_content_light_level) +
         " max_pic_average_light_level=" +
         std::to_string(max_pic_average_light_level);
}

} // namespace

std::string to_string(sei_message_t const& sei)
{
  uint32_t const type = sei.payload_type_;
  // This bound matches the check in trov::to_string(), so the call cannot fail on the type, though
  // a type 4 payload that is too short still can.
  if(type < avc_sei_names.size())
    return trov::to_string(sei);

  auto const name = hevc_sei_names.find(type);
  // Type 144 becomes "content_light_level_info", while type 200 becomes
  // "reserved_sei_message=200"; the size follows in both cases.
  std::string text = name != hevc_sei_names.end()
                       ? std::string(name->second)
                       : "reserved_sei_message=" + std::to_string(type);
  text += ":" + std::to_string(sei.payload_.size());

  uint8_t const* const first = sei.payload_.data();
  // A plain bitstream_t suffices because the stored payload already had its emulation prevention
  // bytes removed. Removing them a second time could drop real data.
  bitstream_t is(first, first + sei.payload_.size());
  switch(type)
  {
  case sei_active_parameter_sets:
    text += active_parameter_sets(is);
    break;
  case sei_mastering_display_colour_volume:
    text += mastering_display_colour_volume(is);
    break;
  case sei_content_light_level_info:
    text += content_light_level_info(is);
    break;
  // Other types end after the size, so their payload is not parsed and cannot cause a failure.
  default:
    break;
  }
  return text;
}

} // namespace hvc

} // namespace trov
