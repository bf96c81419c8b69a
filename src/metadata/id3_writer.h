#ifndef QUILLON_METADATA_ID3_WRITER_H
#define QUILLON_METADATA_ID3_WRITER_H

// Writers of ID3v2.4 tags and frames, as transport-stream segments and
// packed audio carry them: each frame is written whole through a bucket
// writer, its 10-byte header reserved first and filled once the body's size
// is known.

#include "core/mp4_uri.h"
#include "io/bucket_writer.h"
#include "metadata/id3_reader.h"
#include "metadata/id3_util.h"

#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {
namespace id3 {

/// The 10-byte tag header: "ID3", version 4.0, the footer flag, `size`
/// (the bytes after the header) as syncsafe.
void write_tag_header(uint8_t* destination, uint64_t size, bool footer);

/// A PRIV frame's owner and data (not owned).
struct priv_frame_t
{
  std::string owner_;
  uint8_t const* first_;
  uint8_t const* last_;
};

/// A track's text carried in a TXXX frame (data not owned).
struct track_frame_t
{
  track_frame_t(std::string text, std::string language, uint8_t const* first,
                uint8_t const* last)
    : text_(std::move(text)), language_(std::move(language)), first_(first),
      last_(last)
  {
  }

  std::string text_;
  std::string language_;
  uint8_t const* first_;
  uint8_t const* last_;
};

/// Owners of the PRIV frames that carry video parameter data, as written
/// and as read back.
extern char const sei_owner[];
extern char const sps_owner[];

/// Owners of the PRIV frames of packed audio.
extern char const transport_stream_timestamp_owner[];
extern char const audio_description_owner[];

/// PRIV: owner, NUL, data.
void write_priv(bucket_writer& writer, priv_frame_t const& frame);

/// PRIV with the RBSP (emulation prevention removed, header byte left out)
/// of one SEI or SPS NAL unit [first, last).
void write_priv_sei_rbsp(bucket_writer& writer, uint8_t const* first,
                         uint8_t const* last);
void write_priv_sps_rbsp(bucket_writer& writer, uint8_t const* first,
                         uint8_t const* last);

/// PRIV with the low 33 bits of `timestamp` (90 kHz) as 8 big-endian bytes.
void write_priv_transport_stream_timestamp(bucket_writer& writer,
                                           uint64_t timestamp);

/// PRIV with the audio setup information of a SAMPLE-AES segment.
void write_priv_audio_description(bucket_writer& writer,
                                  std::vector<uint8_t> const& setup_information);

/// TXXX: encoding 3, "Track:" text ",Lang:" language, NUL, data, NUL.
void write_txxx_track(bucket_writer& writer, track_frame_t const& frame);

/// COMM: encoding 3, "eng", description, NUL, text.
void write_comm(bucket_writer& writer, std::string const& description,
                std::string const& text);

/// APIC: encoding 3, the picture's MIME type, NUL, type 16, an empty
/// description and the picture file's bytes.
void write_apic(bucket_writer& writer, url_t const& url,
                mp4_process_context_t& context);

/// Copies one whole frame of a tag (header and body) unchanged.
void write_frame_copy(bucket_writer& writer,
                      tag_i::const_iterator const& frame);

} // namespace id3
} // namespace trov

#endif
