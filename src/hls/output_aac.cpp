#include "hls/output_aac.h"

#include "hls/hls_encryption.h"
#include "hls/mpegts_mux.h"
#include "hls/packed_audio.h"
#include "hls/segment_request.h"
#include "manifest/verify_track_spec.h"

namespace trov {

trov_result output_aac(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  // Replaced by the audio MIME type once the track is known.
  context.buckets_->content_type_ = "video/MP2T";

  first = hls::find_track_specs(
    ism, hls::read_segment_directories(first, last).name_, last);

  char const* const spec_end = find_track_spec_end(first, last);
  std::array<uint8_t, 32> const digest =
    hls::get_track_spec_digest(first, spec_end);
  insert_track_t const selection =
    hls::select_segment_tracks(context, ism, first, spec_end);
  url_t const image_url = hls::take_image_url(ism);
  verify_track_spec(selection, ism.tracks_);

  uint64_t const n = hls::parse_segment_number(spec_end, last);

  if(ism.hls_playout == playout_type_false)
    throw exception(TROV_HLS_FORBIDDEN);

  trov_result result = TROV_OK;
  shared_sample_tables_t const tables =
    hls::open_segment(context, ism, output_kind_hls, n, result);
  if(result != TROV_OK)
    return result;

  TROV_ASSERT(!tables.empty());
  std::shared_ptr<sample_table_t> const& sample_table = tables.front();
  TROV_ASSERT(sample_table);
  sample_table_t& table = *sample_table;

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
    check_mpegts_encryption_method(encoding->get_method());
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

} // namespace trov
