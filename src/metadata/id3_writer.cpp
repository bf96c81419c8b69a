#include "metadata/id3_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_mime_type.h"
#include "io/output_buckets_file.h"

#include <cstring>

namespace trov {
namespace id3 {

char const sei_owner[] = "com.quillon.streaming.sei";
char const sps_owner[] = "com.quillon.streaming.sps";

void write_syncsafe(uint8_t* destination, uint64_t value)
{
  uint64_t const val = value > max_syncsafe ? value : 0;
  TROV_ASSERT_WHERE(TROV_500, !val, "syncsafe integer too large");
  destination[0] = static_cast<uint8_t>((value >> 21) & 0x7F);
  destination[1] = static_cast<uint8_t>((value >> 14) & 0x7F);
  destination[2] = static_cast<uint8_t>((value >> 7) & 0x7F);
  destination[3] = static_cast<uint8_t>(value & 0x7F);
}

uint32_t read_syncsafe(uint8_t const* source)
{
  uint32_t const word = static_cast<uint32_t>(source[0]) << 24 |
                        static_cast<uint32_t>(source[1]) << 16 |
                        static_cast<uint32_t>(source[2]) << 8 | source[3];
  TROV_ASSERT_WHERE(TROV_500, (word & 0x80808080) == 0, "Invalid syncsafe");
  return static_cast<uint32_t>(source[0]) << 21 |
         static_cast<uint32_t>(source[1]) << 14 |
         static_cast<uint32_t>(source[2]) << 7 | source[3];
}

void write_tag_header(uint8_t* destination, uint64_t size, bool footer)
{
  destination[0] = 'I';
  destination[1] = 'D';
  destination[2] = '3';
  destination[3] = 4;
  destination[4] = 0;
  destination[5] = footer ? 0x10 : 0x00;
  write_syncsafe(destination + 6, size);
}

namespace {

// Reserves a frame header, lets `body` write the body and fills the header
// with the body's size.
template<typename Body>
void write_frame(bucket_writer& writer, char const (&id)[5], Body const& body)
{
  uint8_t* header = writer.allocate(frame_header_size);
  uint64_t const start = writer.written();
  body();
  std::memcpy(header, id, 4);
  write_syncsafe(header + 4, writer.written() - start);
  header[8] = 0;
  header[9] = 0;
}

void write_text_z(bucket_writer& writer, std::string const& text)
{
  writer.write_string(text);
  writer.write_u8(0);
}

// The RBSP of a NAL unit without its header byte.
void write_rbsp(bucket_writer& writer, uint8_t const* first,
                uint8_t const* last)
{
  std::vector<uint8_t> rbsp;
  rbsp.reserve(static_cast<std::size_t>(last - first));
  uint32_t zeros = 0;
  for(uint8_t const* p = first + (first != last ? 1 : 0); p != last; ++p)
  {
    if(zeros == 2 && *p == 0x03)
    {
      zeros = 0;
      continue;
    }
    zeros = *p == 0 ? zeros + 1 : 0;
    rbsp.push_back(*p);
  }
  writer.write_vector(rbsp);
}

} // namespace

void write_priv(bucket_writer& writer, priv_frame_t const& frame)
{
  write_frame(writer, "PRIV", [&] {
    write_text_z(writer, frame.owner_);
    writer.write_bytes(frame.first_, frame.last_);
  });
}

void write_priv_sei_rbsp(bucket_writer& writer, uint8_t const* first,
                         uint8_t const* last)
{
  write_frame(writer, "PRIV", [&] {
    write_text_z(writer, sei_owner);
    write_rbsp(writer, first, last);
  });
}

void write_priv_sps_rbsp(bucket_writer& writer, uint8_t const* first,
                         uint8_t const* last)
{
  write_frame(writer, "PRIV", [&] {
    write_text_z(writer, sps_owner);
    write_rbsp(writer, first, last);
  });
}

void write_txxx_track(bucket_writer& writer, track_frame_t const& frame)
{
  write_frame(writer, "TXXX", [&] {
    writer.write_u8(3);
    write_text_z(writer, "Track:" + frame.text_ + ",Lang:" + frame.language_);
    writer.write_bytes(frame.first_, frame.last_);
    writer.write_u8(0);
  });
}

void write_comm(bucket_writer& writer, std::string const& description,
                std::string const& text)
{
  write_frame(writer, "COMM", [&] {
    writer.write_u8(3);
    writer.write_string("eng");
    write_text_z(writer, description);
    writer.write_string(text);
  });
}

void write_apic(bucket_writer& writer, url_t const& url,
                mp4_process_context_t& context)
{
  write_frame(writer, "APIC", [&] {
    writer.write_u8(3);
    char const* mime = get_mime_type(url);
    write_text_z(writer, mime != nullptr ? mime : "");
    writer.write_u8(0x10);
    writer.write_u8(0);
    writer.write_owned_buckets(buckets_file_create(&context, url, 0, UINT64_MAX));
  });
}

void write_frame_copy(bucket_writer& writer, uint8_t const* first,
                      uint8_t const* last)
{
  writer.write_bytes(first, last);
}

} // namespace id3
} // namespace trov
