#include "mp4/entry/mp4_writer_esds.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_writer.h"

namespace trov {

namespace {

uint32_t descriptor_length_size(uint32_t value)
{
  return value >= 0x200000 ? 4 : value >= 0x4000 ? 3 : value >= 128 ? 2 : 1;
}

// One descriptor: tag, length, then the body written by `body`.
template <typename Body>
void write_descriptor(memory_writer& writer, uint8_t tag, uint32_t length,
                      Body const& body)
{
  writer.write_u8(tag);
  write_descriptor_length(writer, length);
  uint64_t const start = writer.tell();
  body();
  TROV_ASSERT(writer.tell() - start == length);
}

uint32_t descriptor_size(uint32_t length)
{
  return 1 + descriptor_length_size(length) + length;
}

} // namespace

void write_descriptor_length(memory_writer& writer, uint32_t value)
{
  uint32_t const groups = descriptor_length_size(value);
  for(uint32_t i = groups; i-- > 0;)
    writer.write_u8(static_cast<uint8_t>(((value >> (7 * i)) & 0x7f) | (i != 0 ? 0x80 : 0)));
}

namespace {

// The lengths of the nested descriptors: ES, decoder configuration and the
// optional decoder-specific information holding the codec configuration.
struct esds_lengths_t
{
  explicit esds_lengths_t(sample_entry_t const& sample_entry)
    : config_size(static_cast<uint32_t>(sample_entry.codec_config_.size())),
      decoder_config_length(13 + (config_size == 0 ? 0 : descriptor_size(config_size))),
      es_length(3 + descriptor_size(decoder_config_length) + 3)
  {
    // The descriptor lengths hold 28 bits.
    TROV_ASSERT(sample_entry.codec_config_.size() < 0x10000000 - 64);
  }

  uint32_t config_size;
  uint32_t decoder_config_length;
  uint32_t es_length;
};

} // namespace

uint64_t esds_size(sample_entry_t const& sample_entry)
{
  esds_lengths_t const lengths(sample_entry);
  return 12 + descriptor_size(lengths.es_length);
}

uint64_t esds_write(sample_entry_t const& sample_entry, memory_writer& writer)
{
  // mp4v is MPEG-4 Visual (object type 0x20, visual stream); everything
  // else here is MPEG-4 Audio (0x40, audio stream).
  bool const visual = sample_entry.get_original_fourcc() == fourcc::mp4v;
  uint8_t const object_type = visual ? 0x20 : 0x40;
  uint8_t const stream_type = visual ? 4 : 5;
  TROV_ASSERT(sample_entry.buffer_size_db_ <= 0xffffff);
  esds_lengths_t const lengths(sample_entry);

  uint64_t const start = begin_full_atom(make_fourcc("esds"), 0, 0, writer);
  write_descriptor(writer, 0x03, lengths.es_length, [&] {
    writer.write_u16(0); // ES_ID
    writer.write_u8(0);  // no dependency, URL or OCR stream
    write_descriptor(writer, 0x04, lengths.decoder_config_length, [&] {
      writer.write_u8(object_type);
      writer.write_u8(static_cast<uint8_t>(stream_type * 4 + 1));
      writer.write_u24(sample_entry.buffer_size_db_);
      writer.write_u32(sample_entry.max_bitrate_);
      writer.write_u32(sample_entry.avg_bitrate_);
      if(lengths.config_size != 0)
        write_descriptor(writer, 0x05, lengths.config_size,
                         [&] { writer.write_vector(sample_entry.codec_config_); });
    });
    write_descriptor(writer, 0x06, 1, [&] { writer.write_u8(2); }); // MP4 SL
  });
  TROV_END_ATOM(writer, start, esds_size(sample_entry));
  return atom_size;
}

} // namespace trov
