#include "hls/output_aac.h"

#include "core/mp4_util.h"
#include "hls/hls_encryption.h"
#include "hls/mpegts_mux.h"
#include "hls/packed_audio.h"
#include "input/segment_name.h"
#include "manifest/track_type.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>

namespace trov {

namespace {

// The name's codec against the audio track's: the playlists name each
// track's segments with its own codec's extension, and a packed-audio
// segment is the codec's own stream, so another name points at nothing.
// (A track that is no sound is refused by the writer, whatever the name.)
void check_named_codec(trak_t const& trak, uint32_t named_codec,
                       char const* extension)
{
  if(!is_audio(trak))
    return;
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  uint32_t const codec =
    entries.empty() ? 0 : entries.front()->get_original_fourcc();
  if(codec != named_codec)
    throw exception(TROV_404, std::string("No ") + extension +
                                " segment for a track of codec " +
                                fourcc_to_string(codec));
}

trov_result output_packed_audio(mp4_process_context_t& context, ism_t& ism,
                                char const* first, char const* last,
                                uint32_t named_codec, char const* extension)
{
  segment_name_t const name = read_segment_name(ism, first, last);
  std::array<uint8_t, 32> const digest =
    get_track_spec_digest(name.specs_first_, name.specs_last_);
  url_t const image_url = take_image_url(ism);
  uint64_t const n = parse_segment_number(name.specs_last_, last);

  shared_sample_tables_t tables;
  if(trov_result const refused =
       open_segment(context, ism, playout_format_hls, n, tables))
    return refused;
  TROV_ASSERT(!tables.empty());
  std::shared_ptr<sample_table_t> const& sample_table = tables.front();
  TROV_ASSERT(sample_table);
  sample_table_t& table = *sample_table;
  check_named_codec(table.trak_, named_codec, extension);

  // The same timeline as the transport-stream segments of the presentation,
  // so that players line the renditions up.
  to_mpegts_timeline(table, mpegts_time_offset);

  // Already encrypted input is not repackaged.
  if(is_protected(table.trak_))
    throw exception(TROV_HLS_FORBIDDEN);

  std::unique_ptr<hls::encoding_context_t> const encoding =
    hls::evaluate_sample_tables(context, ism, {sample_table}, digest);
  trov_aes_encoder* sample_aes = nullptr;
  if(encoding != nullptr)
  {
    check_mpegts_track_encryption(encoding->get_method(), table.trak_);
    sample_aes =
      encoding->get_sample_aes_encoder(n, hls::segment_container_packed_audio);
  }

  write_packed_audio_segment(context, context.buckets_, table, image_url,
                             std::move(table.fragment_samples_), sample_aes);

  if(encoding != nullptr)
  {
    if(trov_aes_encoder* whole = encoding->get_segment_encoder(n))
      hls::encrypt_hls(context.buckets_, *whole, encoding->get_method(),
                       encoding->get_envelope_pssh());
  }
  return TROV_OK;
}

} // namespace

trov_result output_aac(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return output_packed_audio(context, ism, first, last, fourcc::mp4a, ".aac");
}

trov_result output_ac3(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return output_packed_audio(context, ism, first, last, fourcc::ac_3, ".ac3");
}

trov_result output_ec3(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return output_packed_audio(context, ism, first, last, fourcc::ec_3, ".ec3");
}

} // namespace trov
