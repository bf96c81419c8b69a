#include "hls/output_ts.h"

#include "hls/hls_encryption.h"
#include "hls/mpegts_mux.h"
#include "input/segment_name.h"
#include "manifest/track_type.h"

namespace trov {

void write_ts_segment(mp4_process_context_t& context, ism_t const& ism,
                      std::vector<std::shared_ptr<sample_table_t>> const& tables,
                      url_t const& image_url, uint64_t n,
                      hls::encoding_context_t* encoding, bool keyframes_only)
{
  trov_aes_encoder* sample_aes = nullptr;
  if(encoding != nullptr)
  {
    for(auto const& table : tables)
    {
      if(table != nullptr)
        check_mpegts_track_encryption(encoding->get_method(), table->trak_);
    }
    sample_aes = encoding->get_sample_aes_encoder(n, hls::segment_container_ts);
  }

  // The encoder carries the IV of segment n already; the multiplexer only
  // restores it after each NAL unit or frame.
  mux_ts(context, ism, tables, image_url, n - 1, sample_aes, keyframes_only);

  if(encoding != nullptr)
  {
    if(trov_aes_encoder* whole = encoding->get_segment_encoder(n))
      hls::encrypt_hls(context.buckets_, *whole, encoding->get_method(),
                       encoding->get_envelope_pssh());
  }
}

trov_result output_ts(mp4_process_context_t& context, ism_t& ism,
                      char const* first, char const* last)
{
  segment_name_t const name = read_segment_name(ism, first, last);
  std::array<uint8_t, 32> const digest =
    get_track_spec_digest(name.specs_first_, name.specs_last_);
  uint64_t const n = parse_segment_number(name.specs_last_, last);

  // A picture goes with audio-only segments only (images sort last).
  bool const audio_leads =
    !ism.tracks_.empty() && is_audio(ism.tracks_.front().trak_);
  url_t image_url = take_image_url(ism);
  if(!audio_leads)
    image_url = url_t();

  shared_sample_tables_t tables;
  if(trov_result const refused = open_segment(
       context, ism, name.directories_.output_kind_, n, tables))
    return refused;

  TROV_ASSERT(!tables.empty());
  for(auto const& table : tables)
  {
    // Already encrypted input is not repackaged.
    if(table != nullptr && is_protected(table->trak_))
      throw exception(TROV_HLS_FORBIDDEN);
  }

  std::unique_ptr<hls::encoding_context_t> const encoding =
    hls::evaluate_sample_tables(context, ism, tables, digest);
  write_ts_segment(context, ism, tables, image_url, n, encoding.get(),
                   name.directories_.keyframes_only_);
  return TROV_OK;
}

} // namespace trov
