// The binary form of the splice_info_section model. Each part whose length
// goes in front of it (the command, each descriptor, the descriptor loop,
// a MID's UPID bytes) is staged on the stack first, in a buffer as large as
// its length field allows; only the result is allocated.

#include "metadata/scte35_model.h"

#include "core/crc32_mpeg2.h"
#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "metadata/scte35_section.h"

#include <array>

namespace trov {
namespace scte {

namespace {

// Lengths as their fields allow: section_length and splice_command_length
// are 12 bits, descriptor_length and segmentation_upid_length 8 bits (the
// descriptor's counting its 4-byte identifier).
constexpr std::size_t max_section_length = 0xFFF;
// The type byte plus the longest length below unknown_command_length, a value that a real length
// must not take.
constexpr std::size_t max_command_size = 1 + unknown_command_length - 1;
// The loop's own length field has 16 bits, but the section around it can hold no more than this.
constexpr std::size_t max_loop_size = max_section_length;
constexpr std::size_t max_descriptor_payload = 0xFF - 4;
constexpr std::size_t max_upid_size = 0xFF;

// protocol_version up to splice_command_length, in bytes.
constexpr std::size_t header_after_length = 10;

[[noreturn]] void throw_too_long()
{
  throw exception(TROV_415, "Error writing to bitstream");
}

// A bit writer over a buffer of N bytes on the stack.
template<std::size_t N>
struct stage_t
{
  // sink_ points into bytes_ and os_ writes through sink_, so the members must stay declared in
  // this order. The array starts uninitialized; only the first size() bytes have meaning.
  stage_t() : sink_(bytes_.data(), bytes_.data() + N), os_(sink_) {}
  // A copy's sink_ would still point into the buffer of the original.
  stage_t(stage_t const&) = delete;
  stage_t& operator=(stage_t const&) = delete;

  // The whole bytes written; the caller checks that no bit is pending.
  std::size_t size() const
  {
    return static_cast<std::size_t>(sink_.position() - bytes_.data());
  }

  std::array<uint8_t, N> bytes_;
  mem_writer_t sink_;
  bit_writer_t os_;
};

void write_bytes(bit_writer_t& os, uint8_t const* first, std::size_t size)
{
  for(std::size_t i = 0; i != size; ++i)
    os.write_uint(8, first[i]);
}

template<std::size_t N>
void write_stage(bit_writer_t& os, stage_t<N> const& stage)
{
  write_bytes(os, stage.bytes_.data(), stage.size());
}

// Takes 5 bytes with a time (1 + 6 + 33 bits) and 1 byte without (1 + 7), so the output stays byte
// aligned either way.
void write_splice_time(bit_writer_t& os, optional<splice_time_t> const& time)
{
  os.write_uint(1, time ? 1 : 0);
  if(time)
  {
    os.write_uint(6, 0x3F);
    os.write_uint(33, time->pts_time);
  }
  else
  {
    os.write_uint(7, 0x7F);
  }
}

// An event id and its cancel indicator; true when the event goes on.
bool write_event(bit_writer_t& os, uint32_t id, bool cancel)
{
  // Always 5 bytes, the least that the segmentation descriptor view accepts; a canceled event has
  // nothing after them.
  os.write_uint(32, id);
  os.write_uint(1, cancel);
  os.write_uint(7, 0x7F);
  return !cancel;
}

void write_splice_insert(bit_writer_t& os, splice_insert_t const& insert)
{
  if(!write_event(os, insert.splice_event_id, insert.splice_event_cancel_indicator))
    return;

  // The program flag follows from the presence of program_, so the model cannot contradict it;
  // without a program the component list is written, even when empty.
  bool const program = insert.program_ != nullptr;
  os.write_uint(1, insert.out_of_network_indicator);
  os.write_uint(1, program);
  os.write_uint(1, insert.break_duration_ != nullptr);
  os.write_uint(1, insert.splice_immediate_flag);
  os.write_uint(4, 0xF);
  if(program)
  {
    // An immediate splice has no splice_time here, nor after each component tag below; a reader
    // relies on the flag to know that.
    if(!insert.splice_immediate_flag)
      write_splice_time(os, insert.program_->opt_splice_time_);
  }
  else
  {
    // component_count is an 8-bit field, so a longer list has to fail rather than be cut.
    if(insert.components_.size() > 0xFF)
      throw_too_long();
    os.write_uint(8, insert.components_.size());
    for(component_t const& component : insert.components_)
    {
      os.write_uint(8, component.component_tag);
      if(!insert.splice_immediate_flag)
        write_splice_time(os, component.opt_splice_time_);
    }
  }
  if(insert.break_duration_)
  {
    os.write_uint(1, insert.break_duration_->auto_return);
    os.write_uint(6, 0x3F);
    os.write_uint(33, insert.break_duration_->duration);
  }
  os.write_uint(16, insert.unique_program_id);
  os.write_uint(8, insert.avail_num);
  os.write_uint(8, insert.avails_expected);
}

// The command with its type byte.
void write_command(bit_writer_t& os, splice_info_section_t const& section)
{
  // Presence in the model selects the command, the insert first. splice_null is the fallback and
  // has no body, which leaves a splice_command_length of 0.
  if(section.splice_insert_)
  {
    os.write_uint(8, splice_insert);
    write_splice_insert(os, *section.splice_insert_);
  }
  else if(section.time_signal_)
  {
    os.write_uint(8, time_signal);
    write_splice_time(os, section.time_signal_->opt_splice_time_);
  }
  else
  {
    os.write_uint(8, splice_null);
  }
}

// One UPID as it is, or several as the entries of a MID.
void write_upids(bit_writer_t& os, std::vector<segmentation_upid_t> const& upids)
{
  // No UPID leaves type 0 and length 0, the one length that the descriptor view accepts for type
  // 0.
  stage_t<max_upid_size> stage;
  uint32_t type = 0;
  if(upids.size() == 1)
  {
    type = upids.front().segmentation_upid_type;
    write_bytes(stage.os_, upids.front().bytes.data(), upids.front().bytes.size());
  }
  else if(upids.size() > 1)
  {
    type = upid_type_mid;
    for(segmentation_upid_t const& upid : upids)
    {
      // Each MID entry has its own 8-bit length. The entries with their 2-byte heads also share
      // the 255 bytes of the stage.
      if(upid.bytes.size() > 0xFF)
        throw_too_long();
      stage.os_.write_uint(8, upid.segmentation_upid_type);
      stage.os_.write_uint(8, upid.bytes.size());
      write_bytes(stage.os_, upid.bytes.data(), upid.bytes.size());
    }
  }
  // tell() counts bits while size() counts whole bytes, so the two agree only if no partial byte
  // is pending.
  uint32_t const segmentation_upid_length = stage.os_.tell();
  TROV_ASSERT(segmentation_upid_length % 8 == 0);
  os.write_uint(8, type);
  os.write_uint(8, stage.size());
  write_stage(os, stage);
}

void write_segmentation_descriptor(bit_writer_t& os,
                                   segmentation_descriptor_t const& descriptor)
{
  if(!write_event(os, descriptor.segmentation_event_id,
                  descriptor.segmentation_event_cancel_indicator))
    return;

  // The model holds no component list: always a program segmentation.
  bool const has_duration = descriptor.segmentation_duration != UINT64_MAX;
  optional<delivery_restrictions_t> const& restrictions =
    descriptor.delivery_restrictions_opt_;
  os.write_uint(1, 1);
  // A duration of UINT64_MAX stands for none; the flag written here must match the 40-bit field
  // further down.
  os.write_uint(1, has_duration);
  // The bit says "not restricted", so it is the inverse of having restrictions. Both branches
  // below then write 5 bits to complete the flags byte.
  os.write_uint(1, restrictions ? 0 : 1);
  if(restrictions)
  {
    os.write_uint(1, restrictions->web_delivery_allowed_flag);
    os.write_uint(1, restrictions->no_regional_blackout_flag);
    os.write_uint(1, restrictions->archive_allowed_flag);
    os.write_uint(2, restrictions->device_restrictions);
  }
  else
  {
    os.write_uint(5, 0x1F);
  }
  if(has_duration)
    os.write_uint(40, descriptor.segmentation_duration);
  write_upids(os, descriptor.upids);
  os.write_uint(8, descriptor.segmentation_type_id);
  os.write_uint(8, descriptor.segment_num);
  os.write_uint(8, descriptor.segments_expected);
  // The two bytes go out only if the type allows them and the model has them. The mask compares
  // the type in the 8 bits that are written.
  if(has_sub_segments(descriptor.segmentation_type_id & 0xFF) &&
     descriptor.sub_segment_fields)
  {
    os.write_uint(8, descriptor.sub_segment_num);
    os.write_uint(8, descriptor.sub_segments_expected);
  }
}

// The payload is staged because descriptor_length precedes it. The concrete type of the descriptor
// selects the layout, while the tag byte comes from the descriptor object.
void write_descriptor(bit_writer_t& os, splice_descriptor_t const& descriptor)
{
  stage_t<max_descriptor_payload> payload;
  if(auto const* avail = dynamic_cast<avail_descriptor_t const*>(&descriptor))
    payload.os_.write_uint(32, avail->provider_avail_id);
  else if(auto const* segmentation =
            dynamic_cast<segmentation_descriptor_t const*>(&descriptor))
    write_segmentation_descriptor(payload.os_, *segmentation);
  else
    TROV_ASSERT(!"Unknown splice descriptor kind");

  // In bits, with 32 for the identifier that follows the length. An avail descriptor has 32 + 32 =
  // 64 bits, so its length byte is 8 and it takes 10 bytes in the loop.
  uint32_t const descriptor_length = 32 + payload.os_.tell();
  TROV_ASSERT(descriptor_length % 8 == 0);
  os.write_uint(8, descriptor.splice_descriptor_tag);
  os.write_uint(8, descriptor_length / 8);
  os.write_uint(32, cuei_identifier);
  write_stage(os, payload);
}

} // namespace

// Stages the command and the descriptor loop first, since section_length must be known before the
// result can be sized, then writes header, command, loop and CRC in one pass.
std::vector<uint8_t> to_bin(splice_info_section_t const& section)
{
  stage_t<max_command_size> command;
  write_command(command.os_, section);
  // The type byte is staged with the command but not counted in splice_command_length; hence also
  // the size() - 1 below.
  uint32_t const splice_command_length = command.os_.tell() - 8;
  TROV_ASSERT(splice_command_length % 8 == 0);

  stage_t<max_loop_size> loop;
  for(auto const& descriptor : section.descriptors)
    write_descriptor(loop.os_, *descriptor);
  uint32_t const descriptor_loop_length = loop.os_.tell();
  TROV_ASSERT(descriptor_loop_length % 8 == 0);

  // Counts what follows the length field. The 10 header bytes are 1 for protocol_version, 5 for
  // the encryption bits and pts_adjustment, 1 for cw_index and 3 for tier and
  // splice_command_length.
  std::size_t const section_length = header_after_length + command.size() +
                                     loop_length_size + loop.size() + crc_size;
  if(section_length > max_section_length)
    throw_too_long();

  // The 3 extra bytes are table_id and the 16 bits that end with section_length.
  std::vector<uint8_t> result(3 + section_length);
  mem_writer_t sink(result.data(), result.data() + result.size());
  bit_writer_t os(sink);
  os.write_uint(8, scte35_table_id);
  os.write_uint(1, 0); // section_syntax_indicator
  os.write_uint(1, 0); // private_indicator
  os.write_uint(2, 3);
  os.write_uint(12, section_length);
  os.write_uint(8, 0); // protocol_version
  os.write_uint(1, 0); // encrypted_packet
  os.write_uint(6, 0); // encryption_algorithm
  os.write_uint(33, section.pts_adjustment);
  os.write_uint(8, 0xFF); // cw_index
  os.write_uint(12, section.tier);
  os.write_uint(12, command.size() - 1);
  write_stage(os, command);
  os.write_uint(16, loop.size());
  write_stage(os, loop);
  // The CRC below is computed from the result buffer, so the last byte before it must be complete.
  TROV_ASSERT(byte_aligned(os));

  std::size_t const crc_offset = result.size() - crc_size;
  // Covers the bytes from table_id up to the CRC field itself.
  os.write_uint(32, crc32_mpeg2(0xFFFFFFFFu, result.data(), crc_offset));
  // Confirms that the computed section_length matches what was written: a shorter output would
  // leave zero bytes at the end.
  TROV_ASSERT(sink.position() == result.data() + result.size());
  return result;
}

} // namespace scte
} // namespace trov
