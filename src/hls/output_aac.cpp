#include "hls/output_aac.h"

#include "core/mp4_util.h"
#include "hls/hls_encryption.h"
#include "hls/hls_segment_plan.h"
#include "hls/mpegts_mux.h"
#include "hls/packed_audio.h"
#include "input/segment_name.h"
#include "manifest/track_type.h"
#include "mp4/load/kept_sample_tables.h"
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

// The table on the transport streams' timeline, so that players line the
// renditions up with the presentation's transport-stream segments, and the
// encoding of segment `n` of it when `encrypted` (null when clear).
std::unique_ptr<hls::encoding_context_t>
prepare_packed_audio(mp4_process_context_t& context, ism_t const& ism,
                     std::shared_ptr<sample_table_t> const& table,
                     std::array<uint8_t, 32> const& digest, bool encrypted)
{
  to_mpegts_timeline(*table, mpegts_time_offset);
  if(!encrypted)
    return nullptr;
  return hls::evaluate_sample_tables(context, ism, {table}, digest);
}

// Segment `n` of `table` into the response, encrypted as `encoding` says.
void write_packed_audio(mp4_process_context_t& context, sample_table_t& table,
                        url_t const& image_url, uint64_t n,
                        hls::encoding_context_t* encoding)
{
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
}

// A packed-audio segment written again from the table it was opened with,
// encrypted as the first answer was.
class packed_audio_plan_t final : public hls_segment_plan_t<packed_audio_plan_t>
{
public:
  packed_audio_plan_t(std::unique_ptr<kept_sample_tables_t const> table, ism_t const& ism,
                      url_t const& image_url, uint64_t n,
                      std::array<uint8_t, 32> const& digest, bool encrypted)
    : hls_segment_plan_t(std::move(table), ism, image_url, n, digest, encrypted)
  {
  }

  void write_tables(mp4_process_context_t& context, shared_sample_tables_t const& tables) const
  {
    std::unique_ptr<hls::encoding_context_t> const encoding =
      prepare_packed_audio(context, ism_, tables.front(), digest_, encrypted_);
    write_packed_audio(context, *tables.front(), image_url_, n_, encoding.get());
  }
};

trov_result output_packed_audio(mp4_process_context_t& context, ism_t& ism,
                                request_name_t const& name, uint32_t named_codec,
                                char const* extension)
{
  std::array<uint8_t, 32> const digest =
    get_track_spec_digest(name.specs_.data(), name.specs_.data() + name.specs_.size());
  url_t const image_url = take_image_url(ism);
  TROV_ASSERT(name.number_);
  uint64_t const n = *name.number_;

  shared_sample_tables_t tables;
  if(trov_result const refused =
       open_segment(context, ism, playout_format_hls, n, tables))
    return refused;
  TROV_ASSERT(!tables.empty());
  std::shared_ptr<sample_table_t> const& sample_table = tables.front();
  TROV_ASSERT(sample_table);
  sample_table_t& table = *sample_table;
  check_named_codec(table.trak_, named_codec, extension);
  // Already encrypted input is not repackaged.
  if(is_protected(table.trak_))
    throw exception(TROV_HLS_FORBIDDEN);

  // Kept as opened, before the timeline changes it.
  std::unique_ptr<kept_sample_tables_t const> kept;
  if(context.segment_plan_ != nullptr)
    kept = kept_sample_tables_t::create(context, tables);
  std::unique_ptr<hls::encoding_context_t> const encoding =
    prepare_packed_audio(context, ism, sample_table, digest, true);
  if(kept != nullptr)
    *context.segment_plan_ = std::make_shared<packed_audio_plan_t>(
      std::move(kept), ism, image_url, n, digest, encoding != nullptr);
  write_packed_audio(context, table, image_url, n, encoding.get());
  return TROV_OK;
}

} // namespace

trov_result output_aac(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name)
{
  return output_packed_audio(context, ism, name, fourcc::mp4a, ".aac");
}

trov_result output_ac3(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name)
{
  return output_packed_audio(context, ism, name, fourcc::ac_3, ".ac3");
}

trov_result output_ec3(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name)
{
  return output_packed_audio(context, ism, name, fourcc::ec_3, ".ec3");
}

} // namespace trov
