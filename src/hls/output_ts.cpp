#include "hls/output_ts.h"

#include "hls/hls_encryption.h"
#include "hls/hls_segment_plan.h"
#include "hls/mpegts_mux.h"
#include "input/segment_name.h"
#include "manifest/track_type.h"
#include "mp4/load/kept_sample_tables.h"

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

namespace {

// The place in the stream of a segment asked for by its start time: on a
// timeline of even fragments the number that counts them from 1, so that
// the tables' continuity counters (and a derived IV) run on from the
// segment before, as they do for numbered segments.
uint64_t get_segment_place(sample_table_t const& lead)
{
  fragment_samples_t const& samples = lead.fragment_samples_;
  uint64_t const duration = samples.get_duration();
  if(duration == 0)
    return 1;
  return samples.base_media_decode_time_ / duration + 1;
}

// Segment n written again from the tables it was opened with, under the
// manifest's settings of the first answer, encrypted as that one was.
class ts_plan_t final : public hls_segment_plan_t<ts_plan_t>
{
public:
  ts_plan_t(std::unique_ptr<kept_sample_tables_t const> tables, ism_t const& ism,
            url_t const& image_url, uint64_t n, std::array<uint8_t, 32> const& digest,
            bool encrypted, bool keyframes_only)
    : hls_segment_plan_t(std::move(tables), ism, image_url, n, digest, encrypted),
      keyframes_only_(keyframes_only)
  {
  }

  void write_tables(mp4_process_context_t& context, shared_sample_tables_t const& tables) const
  {
    std::unique_ptr<hls::encoding_context_t> encoding;
    if(encrypted_)
      encoding = hls::evaluate_sample_tables(context, ism_, tables, digest_);
    write_ts_segment(context, ism_, tables, image_url_, n_, encoding.get(), keyframes_only_);
  }

private:
  bool const keyframes_only_;
};

// The plan of this segment, left where the context asks for one, from its
// tables as opened (before the writer changes them).
void leave_ts_plan(mp4_process_context_t& context, ism_t const& ism,
                   shared_sample_tables_t const& tables, url_t const& image_url, uint64_t n,
                   std::array<uint8_t, 32> const& digest, bool encrypted, bool keyframes_only)
{
  if(context.segment_plan_ == nullptr)
    return;
  std::unique_ptr<kept_sample_tables_t const> kept = kept_sample_tables_t::create(context, tables);
  if(kept != nullptr)
    *context.segment_plan_ = std::make_shared<ts_plan_t>(std::move(kept), ism, image_url, n,
                                                         digest, encrypted, keyframes_only);
}

} // namespace

trov_result output_ts(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const& name)
{
  std::array<uint8_t, 32> const digest =
    get_track_spec_digest(name.specs_.data(), name.specs_.data() + name.specs_.size());
  TROV_ASSERT(name.number_.has_value());
  segment_position_t position;
  position.by_time_ = name.by_time_;
  position.value_ = *name.number_;

  // A picture goes with audio-only segments only (images sort last).
  bool const audio_leads =
    !ism.tracks_.empty() && is_audio(ism.tracks_.front().trak_);
  url_t image_url = take_image_url(ism);
  if(!audio_leads)
    image_url = url_t();

  shared_sample_tables_t tables;
  if(trov_result const refused = open_segment_at(
       context, ism, name.delivery_, position, tables))
    return refused;

  TROV_ASSERT(!tables.empty() && tables.front() != nullptr);
  uint64_t const n =
    position.by_time_ ? get_segment_place(*tables.front()) : position.value_;
  for(auto const& table : tables)
  {
    // Already encrypted input is not repackaged.
    if(table != nullptr && is_protected(table->trak_))
      throw exception(TROV_HLS_FORBIDDEN);
  }

  std::unique_ptr<hls::encoding_context_t> const encoding =
    hls::evaluate_sample_tables(context, ism, tables, digest);
  leave_ts_plan(context, ism, tables, image_url, n, digest, encoding != nullptr,
                name.trick_mode_);
  write_ts_segment(context, ism, tables, image_url, n, encoding.get(), name.trick_mode_);
  return TROV_OK;
}

} // namespace trov
