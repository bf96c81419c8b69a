/*
 * Turns the samples of one audio track into a packed-audio segment: ID3 tags first, then the
 * frames of the codec. AAC frames each get an ADTS header, while AC-3 and E-AC-3 frames go out
 * without one. With an encoder, each frame is copied, encrypted and written by itself, and the
 * first tag also describes the audio setup. The sample data is one chain consumed from its front
 * in sample order, so whatever inspects its first bytes must do so before a frame is written.
 */
#include "hls/packed_audio.h"

#include "codec/aac_util.h"
#include "core/mp4_exception.h"
#include "hls/ts_es_writers.h"
#include "manifest/track_type.h"
#include "metadata/id3_writer.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>

namespace trov {

namespace {

constexpr uint64_t min_block_size = 65536;
constexpr uint32_t mpegts_timescale = 90000;

// The codec configuration the audio setup information carries: AAC's
// AudioSpecificConfig and E-AC-3's dec3 payload from the sample entry,
// AC-3's first 10 bytes of media (its sync-frame header) as they are.
std::vector<uint8_t> get_audio_setup(uint32_t codec,
                                     audio_sample_entry_t const& entry,
                                     buckets_t* data)
{
  if(codec != fourcc::ac_3)
    return entry.codec_config_;
  // Fewer than 10 bytes of AC-3 media fail with TROV_500. The bytes are copied out and stay in the
  // chain, as they still belong to the first frame.
  TROV_ASSERT_WHERE(TROV_500, buckets_size(data) >= 10,
                    "buckets_size(data) >= 10");
  uint8_t const* head = buckets_flatten_range(data, 0, 10);
  return std::vector<uint8_t>(head, head + 10);
}

// The chain keeps only a pointer to its content type: the constant text of
// the entry's MIME type.
char const* get_static_mime_type(std::string const& mime_type)
{
  static char const* const known[] = {"audio/aac", "audio/aacp", "audio/mpeg",
                                      "audio/ac3", "audio/eac3"};
  for(char const* text : known)
  {
    if(mime_type == text)
      return text;
  }
  throw exception(TROV_500, "Unexpected audio MIME type " + mime_type);
}

} // namespace

uint64_t to_mpegts_timestamp(uint64_t time, uint32_t timescale)
{
  TROV_ASSERT(timescale != 0);
  // Undoes an earlier rounding down into a finer timescale. Tick 7 of 90 kHz is 7.47 at 96000 and
  // is stored as 7; 8 * 90000 / 96000 gives 7 again, where 7 would give 6.
  if(timescale > mpegts_timescale)
    ++time;
  // Quotient and remainder apart, so that the product cannot overflow.
  uint64_t const ticks = time / timescale * mpegts_timescale +
                         time % timescale * mpegts_timescale / timescale;
  // Transport-stream timestamps have 33 bits, so the value wraps to zero after about 26.5 hours.
  return ticks & 0x1FFFFFFFFull;
}

void write_sample_aes_audio_frame(bucket_writer& writer, buckets_t* data,
                                  uint32_t size, trov_aes_encoder& encoder)
{
  std::vector<uint8_t> frame(size);
  if(size != 0)
  {
    // Splitting takes the frame off the front, which leaves `data` at the next frame; calls must
    // therefore follow sample order. An empty frame skips this step.
    unique_buckets_ptr bytes = buckets_split(data, size);
    buckets_flatten_to_buffer(bytes.get(), frame.data());
  }
  sample_aes_encrypt_frame(encoder, frame.data(), frame.data() + frame.size());
  writer.write_vector(frame);
}

void write_packed_audio_segment(mp4_process_context_t& context,
                                buckets_t* buckets, sample_table_t const& table,
                                url_t const& image_url,
                                fragment_samples_t samples,
                                trov_aes_encoder* encoder)
{
  trak_t const& trak = table.trak_;
  // The codec decides before the entry is read as audio, so that a video
  // track asked for as packed audio is refused by name.
  uint32_t const codec = trak.get_sample_entry(1).get_original_fourcc();
  // The first sample entry decides for the whole segment, and a refusal comes before anything is
  // written.
  if(codec != fourcc::mp4a && codec != fourcc::ac_3 && codec != fourcc::ec_3)
    throw exception(TROV_UNSUPPORTED_REQUEST_FOR_FILE);
  audio_sample_entry_t const& entry = get_audio_sample_entry(trak, 1);
  buckets->content_type_ = get_static_mime_type(entry.get_mime_type());

  buckets_t* const data = samples.data_.get();
  bucket_writer writer(buckets, min_block_size);
  if(!samples.empty())
  {
    // The header's place is reserved first and filled in once the tag's size is known. `start` is
    // read after the reservation, so the size excludes the header itself.
    uint8_t* const header = writer.allocate(id3::tag_header_size);
    uint64_t const start = writer.written();
    id3::write_priv_transport_stream_timestamp(
      writer, to_mpegts_timestamp(samples.begin()->dts_,
                                  trak.mdia_.mdhd_.timescale_));
    // Needed only for encrypted frames, and done here because the AC-3 setup reads the head of
    // `data` before the loops consume it.
    if(encoder != nullptr)
      id3::write_priv_audio_description(
        writer, write_audio_setup_information(
                  entry, get_audio_setup(codec, entry, data)));
    id3::write_tag_header(header, writer.written() - start, false);

    if(!image_url.empty())
    {
      // The picture gets a second tag with its own header and size.
      uint8_t* const picture_header = writer.allocate(id3::tag_header_size);
      uint64_t const picture_start = writer.written();
      id3::write_apic(writer, image_url, context);
      id3::write_tag_header(picture_header, writer.written() - picture_start,
                            false);
    }
  }

  if(codec == fourcc::mp4a)
  {
    uint8_t adts[adts_header_size] = {};
    uint32_t description_index = 0;
    for(sample_t const& sample : samples)
    {
      // Index 0 stands for no header yet, since descriptions count from 1; the first sample thus
      // builds one, and later samples reuse it until their description changes.
      if(sample.sample_description_index_ != description_index)
      {
        audio_sample_entry_t const& current =
          get_audio_sample_entry(trak, sample.sample_description_index_);
        write_adts_header(adts, get_audio_specific_config(current), 0);
        description_index = sample.sample_description_index_;
      }
      set_adts_frame_length(adts, sample.size_);
      writer.write_bytes(adts, adts + adts_header_size);
      // The ADTS header is already written and stays clear; only the frame goes through the
      // encoder.
      if(encoder != nullptr)
        write_sample_aes_audio_frame(writer, data, sample.size_, *encoder);
      else
        writer.write_buckets_prefix(data, sample.size_);
    }
    return;
  }

  // Sample boundaries matter only for encryption here; clear data goes out as one chain.
  if(encoder != nullptr)
  {
    for(sample_t const& sample : samples)
      write_sample_aes_audio_frame(writer, data, sample.size_, *encoder);
    return;
  }
  if(data != nullptr)
    writer.write_all_buckets(data);
}

} // namespace trov
