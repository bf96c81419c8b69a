#include "dash/output_dash.h"
#include "codec/avc_util.h"
#include "core/mp4_file_format.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "dash/dash_segment.h"
#include "dash/dash_segment_name.h"
#include "dash/dash_subtitle_tail.h"
#include "drm/bucket_xfrm.h"
#include "drm/cenc_scheme.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_provider.h"
#include "drm/cpix_util.h"
#include "drm/fragment_iv.h"
#include "drm/xfrm_encrypt.h"
#include "input/client_manifest_create.h"
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "io/bucket_writer.h"
#include "manifest/playout_switch.h"
#include "manifest/request_front.h"
#include "manifest/smil_switch.h"
#include "manifest/track_description.h"
#include "mp4/model/fold_edit.h"
#include "mp4/model/merge_sample_entries.h"
#include "mp4/mp4_edits.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/write/mp4_writer_fragment.h"
#include "mp4/write/mp4_writer_index.h"
#include "mp4/write/mp4_writer_movie.h"
#include "mp4/mp4_writer_options.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/reorder_delay.h"
#include "mp4/scheme_id.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/model/trak_decrypt.h"
#include "mp4/model/xfrm_fourcc.h"
#include "mp4/model/xfrm_timescale.h"
#include "timed_text/mux_ttml.h"
#include "timed_text/ttml_util.h"

#include <memory>
#include <utility>

namespace trov {

namespace {

// Response chains grow in blocks of at least this size.
constexpr uint64_t min_bucket_size = 32768;
// The characters "lmsg" read as a big-endian number: the id of the event
// that tells a live player the stream has ended.
constexpr uint32_t lmsg_event_id = 1819112295;
constexpr uint32_t FOURCC_lmsg = make_fourcc("lmsg");

// One segment request: what the front read from its name, how the number
// addresses the segment, and the delivery whose keys protect it.
struct segment_request_t
{
  request_name_t const& name;
  bool by_number;
  playout_format_t key_delivery;
};

segment_request_t make_segment_request(request_name_t const& name, bool by_number)
{
  bool const hls_keys = by_number && name.hls_keys_;
  return segment_request_t{ name, by_number, hls_keys ? playout_format_hls : playout_format_mpd };
}

ftyp_t start_brands(playout_format_t delivery)
{
  ftyp_t brands;
  brands.set_major_brand(make_fourcc("iso6"), 0);
  if(delivery == playout_format_hls)
    brands.add_compatible_brand(make_fourcc("cmfc"));
  return brands;
}

bool is_dvb_dash(ism_t const& ism)
{
  return ism.mpd_profile == mpd_profile_dvb_dash;
}

// DVB-DASH players and inputs branded for it want the parameter sets in
// band.
bool wants_parameter_sets_in_band(ism_t const& ism, trak_t const& trak)
{
  return (is_dvb_dash(ism) || ism.preset_input_) && has_video_handler(trak);
}

bool is_media_track(trak_t const& trak)
{
  return has_video_handler(trak) || is_audio(trak);
}

uint32_t scheme_of(cpix::cpix_result_t const& key, playout_format_t delivery)
{
  return key.common_encryption_scheme_.has_value() ? *key.common_encryption_scheme_
                                                   : get_scheme_type(delivery);
}

// The key the document gives a clear media track, refused when the
// document names it without its content key.
optional<cpix::cpix_result_t> evaluate_key(ism_t const& ism,
                                           segment_request_t const& request,
                                           cpix::cpix_t const& document,
                                           trak_t const& trak)
{
  optional<cpix::cpix_result_t> key =
    cpix_evaluate(document, trak, ism.allow_unencrypted);
  if(key.has_value())
    require_cek(ism, request.key_delivery, key->kid_, key->cek_);
  return key;
}

optional<cpix::cpix_t> get_document(mp4_process_context_t& context,
                                    ism_t const& ism,
                                    segment_request_t const& request)
{
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, request.key_delivery, context, false);
  return provider->get_cpix(scaled_timespan_t());
}

// ---------------------------------------------------------------------------
// Initialisation segments
// ---------------------------------------------------------------------------

// How much the composition offsets of a reordered video track are raised
// in its segments (from a timing that presents the first picture at its
// decode time), and where its edit starts in the init segment: the reorder
// delay its parameter sets announce, in the output timescale. A property of the track header, so the init segment and
// every media segment, whenever each is asked for, agree on it. Readers
// that apply the edit (ffmpeg, the browsers' players) present the pictures
// at the same times as before; the offsets are then not negative, which
// ffmpeg would otherwise move up to 0, presenting every picture late.
uint32_t video_edit_delay(trak_t const& source)
{
  return reorder_delay(source, get_output_timescale(source, playout_format_mpd));
}

// An audio track keeps its encoder delay: one edit of the priming samples,
// in the new timescale. Reordered video gets one edit of its reorder
// delay, written compact (version 0, lasting as long as the media), as
// fragmented files carry it.
void set_init_edits(trak_t& trak, trak_t const& source)
{
  trak.edts_.edits_.clear();
  if(uint32_t const delay = video_edit_delay(source))
  {
    trak.edts_.edits_.push_back(edit_t{ 0, int64_t(delay), 1, 0 });
    trak.edts_.compact_ = true;
    return;
  }
  if(!is_audio(source) || source.edts_.empty())
    return;
  uint64_t const media_time = rescale_time(source.edts_.get_media_time(),
                                           trak.mdia_.mdhd_.timescale_,
                                           source.mdia_.mdhd_.timescale_);
  if(media_time != 0)
    trak.edts_.edits_.push_back(edit_t{ 0, static_cast<int64_t>(media_time), 1, 0 });
}

// The parameter sets travel in band, so the one avc3 entry's configuration
// record lists none: a DVB-DASH player takes them from the samples alone.
void empty_avc3_parameter_sets(trak_t& trak)
{
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    auto const* video = dynamic_cast<video_sample_entry_t const*>(entry.get());
    if(entry->fourcc_ != make_fourcc("avc3") || video == nullptr || video->avcC_ == nullptr)
      continue;
    // Entries may be shared with other tracks: change a copy.
    std::shared_ptr<video_sample_entry_t> const copy(video->clone());
    copy->avcC_->sps_.clear();
    copy->avcC_->pps_.clear();
    entry = copy;
  }
}

} // namespace

trak_t make_dash_init_trak(mp4_process_context_t const& context,
                           ism_t const& ism, trak_t const& source)
{
  trak_t trak = source;
  trak.tkhd_.track_id_ = get_dash_track_id(source);
  trak.mdia_.mdhd_.timescale_ = get_output_timescale(source, playout_format_mpd);
  set_init_edits(trak, source);
  trak.udta_.kinds_.erase(ttml_no_timing);

  xfrm_decrypt(context, trak);
  xfrm_piff_to_cenc(trak);
  if(is_format(trak, make_fourcc("text"), make_fourcc("dfxp")))
    xfrm_fourcc_dfxp_to_stpp(trak);
  if(wants_parameter_sets_in_band(ism, trak))
  {
    xfrm_fourcc_avc1_to_avc3(trak);
    empty_avc3_parameter_sets(trak);
  }
  return trak;
}

namespace {

// Protects a clear media track with the key the delivery's document gives
// it, and announces the key's DRM systems in the movie.
void protect_init_track(mp4_process_context_t& context, ism_t const& ism,
                        segment_request_t const& request, trak_t& trak,
                        std::vector<pssh_t>& psshs)
{
  if(!is_media_track(trak))
    return;
  optional<cpix::cpix_t> const document = get_document(context, ism, request);
  if(!document.has_value())
    return;
  if(!get_opt_sinf(trak).has_value())
  {
    optional<cpix::cpix_result_t> const key =
      evaluate_key(ism, request, *document, trak);
    if(key.has_value())
      xfrm_cpix(*key, trak, scheme_of(*key, request.name.delivery_.format_));
  }
  optional<sinf_t> const sinf = get_opt_sinf(trak);
  if(!sinf.has_value())
    return;
  optional<cpix::cpix_result_t> const key =
    cpix_evaluate_kid(*document, get_default_kid(*sinf), ism.allow_unencrypted);
  if(!key.has_value())
    return;
  for(cpix::drm_system_t const& system : key->drm_systems_)
  {
    if(is_cenc_system_id(system.system_id_) && system.pssh_.has_value())
      psshs.push_back(*system.pssh_);
  }
}

void write_dash_init_segment(mp4_process_context_t& context, ism_t const& ism,
                             segment_request_t const& request, ftyp_t brands,
                             trak_t const& source)
{
  brands.add_compatible_brand(make_fourcc("dash"));
  trak_t trak = make_dash_init_trak(context, ism, source);
  std::vector<pssh_t> psshs;
  protect_init_track(context, ism, request, trak, psshs);
  moov_t moov = create_init_moov(trak, UINT64_MAX);
  moov.psshs_ = std::move(psshs);

  bucket_writer writer(context.buckets_, min_bucket_size);
  write_sized_box(writer, ftyp_size(brands, true),
                  [&](memory_writer& out) { ftyp_write(brands, out, true); });
  write_sized_box(writer, moov_size(brands, moov),
                  [&](memory_writer& out) { moov_write(brands, moov, out); });
}

trov_result output_init_segment(mp4_process_context_t& context, ism_t& ism,
                                segment_request_t const& request,
                                ftyp_t const& brands)
{
  std::unique_ptr<create_client_manifest> const master =
    create_client_manifest_for(context, ism,
                               request.name.delivery_);
  TROV_ASSERT(master->get_tracks().size() >= 1);
  smil_switch_t& record = master->get_tracks().front();
  // A track read from an HLS presentation has no priming to keep.
  if(get_format_by_extension(record.src.path_) == FILE_FORMAT_M3U8)
    record.trak_.edts_.edits_.clear();
  merge_sample_entries(record.trak_);
  write_dash_init_segment(context, ism, request, brands, record.trak_);
  return TROV_OK;
}

// ---------------------------------------------------------------------------
// Media segments
// ---------------------------------------------------------------------------

void encrypt_media(mp4_process_context_t& context, ism_t const& ism,
                   segment_request_t const& request,
                   std::array<uint8_t, 32> const& digest, sample_table_t& table)
{
  optional<cpix::cpix_t> const document = get_document(context, ism, request);
  if(!document.has_value() || get_opt_sinf(table.trak_).has_value())
    return;
  optional<cpix::cpix_result_t> const key =
    evaluate_key(ism, request, *document, table.trak_);
  fragment_samples_t& samples = table.fragment_samples_;
  if(!key.has_value() || samples.empty())
    return;
  xfrm_cpix(*key, table.trak_, scheme_of(*key, request.name.delivery_.format_));
  uint128_t iv = get_fragment_iv(get_iv_or_default(*key),
                                      samples.base_media_decode_time_, digest);
  xfrm_encrypt(context, samples, table.trak_, iv, mp4_writer_options_t());
}

// The samples of a media segment as its initialisation segment describes
// the track.
void xfrm_dash_media(mp4_process_context_t& context, ism_t const& ism,
                     segment_request_t const& request,
                     std::array<uint8_t, 32> const& digest, sample_table_t& table)
{
  table.trak_.tkhd_.track_id_ = get_dash_track_id(table.trak_);
  uint32_t const timescale = get_output_timescale(table.trak_, playout_format_mpd);
  if(table.trak_.mdia_.mdhd_.timescale_ != timescale)
    xfrm_timescale(table, timescale);

  xfrm_piff_to_cenc(table.trak_);
  if(is_format(table.trak_, make_fourcc("text"), make_fourcc("dfxp")))
    xfrm_fourcc_dfxp_to_stpp(table.trak_);
  if(is_format(table.trak_, make_fourcc("subt"), make_fourcc("stpp")))
    table = mux_ttml(context, std::move(table), ttml_t::clock_time);

  if(wants_parameter_sets_in_band(ism, table.trak_))
  {
    xfrm_samples_avc1_to_avc3(table);
    xfrm_fourcc_avc1_to_avc3(table.trak_);
  }
  if(is_media_track(table.trak_))
    encrypt_media(context, ism, request, digest, table);
}

// The event that ends a live stream without a DVR window, at the start of
// its last fragment.
emsg_t make_lmsg_event(trak_t const& trak, uint64_t time)
{
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  emsg_t emsg;
  emsg.scheme_id_uri = "urn:mpeg:dash:event:2012";
  emsg.value = "1";
  emsg.timescale_ = timescale;
  emsg.presentation_time_ = time;
  emsg.event_duration_ = 0;
  emsg.id_ = lmsg_event_id;
  std::string const text = to_iso8601(rescale_time(time, 1000000, timescale));
  emsg.message_data_.assign(text.begin(), text.end());
  return emsg;
}

void add_dash_sidx(chunk_t& chunk, ftyp_t const& brands, trak_t const& trak,
                   uint64_t start_pts)
{
  uint64_t duration = 0;
  for(auto const& traf : chunk.moof_.trafs_)
    duration += traf->get_duration();
  time_range_t const range =
    apply_edits(trak.edts_, time_range_t{ start_pts, start_pts + duration });

  sidx_t::reference_t reference;
  reference.reference_type_ = 0;
  reference.referenced_size_ = static_cast<uint32_t>(
    moof_size(brands, chunk.moof_) + 32 * chunk.prfts_.size() +
    buckets_size(chunk.mdat_.get()) + 8);
  reference.subsegment_duration_ = static_cast<uint32_t>(range.end_ - range.start_);
  reference.starts_with_sap_ = 1;
  reference.sap_type_ = 1;
  reference.sap_delta_time_ = 0;

  auto sidx = std::make_shared<sidx_t>();
  sidx->reference_id_ = trak.tkhd_.track_id_;
  sidx->timescale_ = trak.mdia_.mdhd_.timescale_;
  sidx->earliest_presentation_time_ = range.start_;
  sidx->first_offset_ = 0;
  sidx->references_.push_back(reference);
  chunk.sidx_ = std::move(sidx);
}

// A number past the last cue of a subtitle track, within the Period: one
// empty sample instead of "gone" (dash_subtitle_tail.h).
bool open_subtitle_tail(mp4_process_context_t& context, ism_t const& ism,
                        segment_request_t const& request,
                        output_tracks_t& fragments, shared_sample_tables_t& tables)
{
  if(!request.by_number || ism.tracks_.size() != 1)
    return false;
  optional<sample_table_t> tail =
    subtitle_tail_segment(context, ism, request.name.presentation_,
                          ism.tracks_.front(), *request.name.number_);
  if(!tail)
    return false;
  fragments.front()->fragment_index_ = *request.name.number_ - 1;
  tables.assign(1, std::make_shared<sample_table_t>(std::move(*tail)));
  return true;
}

trov_result open_media_fragment(mp4_process_context_t& context, ism_t& ism,
                                segment_request_t const& request,
                                output_tracks_t& fragments,
                                shared_sample_tables_t& tables)
{
  for(smil_switch_t const& record : ism.tracks_)
    fragments.push_back(std::make_unique<output_track_t>(request.name.delivery_, record));
  return answer_fragment_failures(request.name.delivery_.format_, context, [&] {
    try
    {
      tables = request.by_number
                 ? open_fragments_by_index(context, ism, fragments, *request.name.number_)
                 : open_fragments_by_time(context, ism, fragments, *request.name.number_);
    }
    catch(exception const& e)
    {
      if(e.get_result() != TROV_FRAGMENT_NOT_FOUND ||
         !open_subtitle_tail(context, ism, request, fragments, tables))
        throw;
    }
  });
}

trov_result output_media_segment(mp4_process_context_t& context, ism_t& ism,
                                 segment_request_t const& request,
                                 ftyp_t brands)
{
  TROV_ASSERT(!ism.tracks_.empty());
  std::array<uint8_t, 32> const digest = get_track_digest(ism.tracks_.front());
  output_tracks_t fragments;
  shared_sample_tables_t tables;
  if(trov_result const refused =
       open_media_fragment(context, ism, request, fragments, tables))
    return refused;
  TROV_ASSERT(!tables.empty());
  TROV_ASSERT(!fragments.empty());
  sample_table_t table = std::move(*tables.front());
  output_track_t const& track = *fragments.front();

  brands.add_compatible_brand(make_fourcc("msdh"));
  if(!request.by_number)
    brands.add_compatible_brand(make_fourcc("msix"));
  if(track.is_last_fragment_)
    brands.add_compatible_brand(FOURCC_lmsg);

  fragment_samples_t& samples = table.fragment_samples_;
  if(request.name.trick_mode_ && !samples.empty())
    xfrm_trickmode(samples);
  xfrm_merge_sample_entries(table.trak_, samples);
  uint32_t const edit_delay = video_edit_delay(table.trak_);
  xfrm_dash_media(context, ism, request, digest, table);

  // The index and the timelines keep the times the edit presents.
  uint64_t const start_pts = samples.empty() ? 0 : samples.get_start_pts();
  shift_composition_offsets(samples, -int64_t(edit_delay));
  uint64_t const decode_time = samples.base_media_decode_time_;
  chunk_t chunk = create_chunk(brands, table.trak_, std::move(samples));
  chunk.moof_.sequence_number_ = static_cast<uint32_t>(track.fragment_index_ + 1);
  if(ism.is_isml() && ism.dvr_window_length == 0 && track.is_last_fragment_)
    chunk.emsgs_.push_back(make_lmsg_event(table.trak_, decode_time));
  if(!request.by_number)
    add_dash_sidx(chunk, brands, table.trak_, start_pts);

  bucket_writer writer(context.buckets_, min_bucket_size);
  // DVB-DASH media segments carry no styp, except the last one.
  if(!is_dvb_dash(ism) || brands.has_brand(FOURCC_lmsg))
    write_sized_box(writer, ftyp_size(brands, true),
                    [&](memory_writer& out) { styp_write(brands, out); });
  write_chunk(std::move(chunk), brands, writer);
  return TROV_OK;
}

// Sound alone is audio/mp4, text alone (wvtt, stpp) application/mp4.
void set_content_type(mp4_process_context_t& context, ism_t const& ism)
{
  context.buckets_->content_type_ =
    ism.tracks_.empty() ? "video/mp4"
                        : get_fragment_mime_type(ism.tracks_.front().trak_);
}

trov_result write_segment(mp4_process_context_t& context, ism_t& ism,
                          segment_request_t const& request)
{
  set_content_type(context, ism);
  ftyp_t const brands = start_brands(request.name.delivery_.format_);
  if(!request.name.number_)
    return output_init_segment(context, ism, request, brands);
  return output_media_segment(context, ism, request, brands);
}

} // namespace

trov_result write_dash_segment(mp4_process_context_t& context, ism_t& ism,
                               request_name_t const& name)
{
  return write_segment(context, ism, make_segment_request(name, false));
}

trov_result write_m4s(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const& name)
{
  return write_segment(context, ism, make_segment_request(name, true));
}

trov_result output_dash_segment(mp4_process_context_t& context, ism_t& ism,
                                char const* first, char const* last)
{
  return run_request(dash_segment_front, write_dash_segment, context, ism,
                     first, last);
}

trov_result output_m4s(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return run_request(m4s_segment_front, write_m4s, context, ism, first, last);
}

} // namespace trov
