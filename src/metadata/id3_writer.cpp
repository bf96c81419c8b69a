/*
 * Writes ID3v2.4 tag headers and frames. The frame writers that build a body pass it as a callable
 * to one helper, which reserves the header, runs the callable and derives the size from how far
 * the writer advanced, so no body length is computed beforehand. A tag header, in contrast, needs
 * its size from the caller. Copying an existing frame bypasses the helper and keeps that frame's
 * own header.
 */
#include "metadata/id3_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_mime_type.h"
#include "io/output_buckets_file.h"

#include <cstring>

namespace trov {
namespace id3 {

char const sei_owner[] = "com.quillon.streaming.sei";
char const sps_owner[] = "com.quillon.streaming.sps";
char const transport_stream_timestamp_owner[] =
  "com.apple.streaming.transportStreamTimestamp";
char const audio_description_owner[] = "com.apple.streaming.audioDescription";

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
  // Taken after the header is reserved, because a frame's size field does not count its own
  // header. The header pointer must stay valid while the body is written.
  uint64_t const start = writer.written();
  body();
  // Copies the four identifier characters without the literal's terminating zero.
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
  // Starts behind the header byte; an empty range stays empty instead of stepping past `last`.
  for(uint8_t const* p = first + (first != last ? 1 : 0); p != last; ++p)
  {
    // A 3 after two zeros is an emulation prevention byte and is dropped: 00 00 03 01 becomes 00
    // 00 01. The count restarts there, so zeros before the dropped byte do not combine with those
    // after it.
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

void write_priv_transport_stream_timestamp(bucket_writer& writer,
                                           uint64_t timestamp)
{
  // Transport stream timestamps have 33 bits and wrap, so 2^33 + 5 is written as 5. The loop
  // stores the highest byte first, which leaves the top bits of the 8 bytes zero.
  uint64_t const value = timestamp & 0x1FFFFFFFFull;
  uint8_t bytes[8];
  for(int i = 0; i != 8; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  write_priv(writer, priv_frame_t{transport_stream_timestamp_owner, bytes,
                                  bytes + sizeof bytes});
}

void write_priv_audio_description(bucket_writer& writer,
                                  std::vector<uint8_t> const& setup_information)
{
  write_priv(writer, priv_frame_t{audio_description_owner,
                                  setup_information.data(),
                                  setup_information.data() +
                                    setup_information.size()});
}

void write_txxx_track(bucket_writer& writer, track_frame_t const& frame)
{
  write_frame(writer, "TXXX", [&] {
    // Encoding 3 is UTF-8 in ID3v2.4.
    writer.write_u8(3);
    // Text "a" with language "en" gives the description "Track:a,Lang:en", whose zero byte
    // separates it from the data.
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
    // The text has no terminator; it ends where the frame ends.
    writer.write_string(text);
  });
}

void write_apic(bucket_writer& writer, url_t const& url,
                mp4_process_context_t& context)
{
  write_frame(writer, "APIC", [&] {
    writer.write_u8(3);
    char const* mime = get_mime_type(url);
    // A null MIME type must not reach the std::string parameter, so it becomes an empty type and
    // the field's zero byte is still written.
    write_text_z(writer, mime != nullptr ? mime : "");
    writer.write_u8(0x10);
    // The zero byte alone forms the empty description; without it the picture's first bytes would
    // be read as text.
    writer.write_u8(0);
    writer.write_owned_buckets(buckets_file_create(&context, url, 0, UINT64_MAX));
  });
}

void write_frame_copy(bucket_writer& writer,
                      tag_i::const_iterator const& frame)
{
  // size() checks that the body lies in the frame area before anything is copied. The frame's flag
  // bytes are kept, whereas newly built frames have them zeroed.
  writer.write_bytes(frame.data(), frame.data() + frame.size());
}

} // namespace id3
} // namespace trov
