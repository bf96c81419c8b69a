#include "smooth_hds/output_ismv.h"

#include "core/cpix_content_key.h"
#include "core/mp4_util.h"
#include "drm/bucket_xfrm.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_provider.h"
#include "drm/cpix_util.h"
#include "drm/fragment_iv.h"
#include "drm/xfrm_encrypt.h"
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "manifest/smil_switch.h"
#include "manifest/track_description.h"
#include "manifest/track_spec.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/fold_edit.h"
#include "mp4/model/merge_sample_entries.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/xfrm_fourcc.h"
#include "mp4/model/xfrm_sync_samples.h"
#include "mp4/model/xfrm_timescale.h"
#include "mp4/mp4_views_index.h"
#include "mp4/mp4_writer_options.h"
#include "smooth_hds/ismv_request.h"
#include "timed_text/mux_ttml.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t smooth_timescale = 10000000;
// Response chains grow in blocks of at least this size.
constexpr uint64_t min_bucket_size = 32768;
// The Link header buffer holds this many characters and a zero.
constexpr std::size_t max_link_size = sizeof(buckets_t::link_) - 1;
// Spelled as the invariants of a stored fragment name them.
constexpr uint32_t FOURCC_moof = make_fourcc("moof");
constexpr uint32_t FOURCC_mdat = make_fourcc("mdat");

// A fragment of a sound track holds nothing visual, one of a text track
// neither sound nor pictures.
void set_fragment_content_type(mp4_process_context_t& context, smil_switch_t const& record)
{
  context.buckets_->content_type_ = get_fragment_mime_type(record.trak_);
}

ftyp_t smooth_brands()
{
  ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("isml"), 1);
  ftyp.add_compatible_brand(make_fourcc("piff"));
  ftyp.add_compatible_brand(make_fourcc("iso2"));
  return ftyp;
}

bool all_entries_are(trak_t const& trak, uint32_t fourcc)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return !entries.empty() &&
         std::all_of(entries.begin(), entries.end(),
                     [fourcc](std::shared_ptr<sample_entry_t> const& e) {
                       return e->fourcc_ == fourcc;
                     });
}

// Encrypts the fragment when the Smooth key provider has a key for the
// track; a manifest without keys never gets past the provider.
void encrypt_fragment(mp4_process_context_t& context, ism_t const& ism,
                      sample_table_t& table,
                      std::array<uint8_t, 32> const& digest)
{
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_iss, context, false);
  optional<cpix::cpix_t> const document = provider->get_cpix(scaled_timespan_t());
  if(!document.has_value())
    return;
  if(is_protected(table.trak_))
    return;
  optional<cpix::cpix_result_t> const key =
    cpix_evaluate(*document, table.trak_, ism.allow_unencrypted);
  fragment_samples_t& samples = table.fragment_samples_;
  if(!key.has_value())
    return;
  // The manifest announced this key: a fragment in the clear would
  // contradict it.
  require_cek(ism, playout_format_iss, key->kid_, key->cek_);
  if(samples.empty())
    return;
  xfrm_cpix(*key, table.trak_, make_fourcc("piff"));
  // From the decode time, which grows by at least a tick per sample from
  // fragment to fragment; presentation times move with composition offsets.
  uint128_t iv = get_fragment_iv(get_iv_or_default(*key),
                                 samples.base_media_decode_time_, digest);
  xfrm_encrypt(context, samples, table.trak_, iv, mp4_writer_options_t());
}

// The look-ahead of a live publishing point: every fragment after the
// first, in the timeline's order.
tfrf_t make_tfrf(fragment_timeline_t const& timeline)
{
  tfrf_t tfrf;
  bool first = true;
  for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
    if(!first)
      tfrf.entries_.push_back(tfrf_t::entry_t{ t, d });
    first = false;
  });
  return tfrf;
}

struct fragment_request_t
{
  ftyp_t const& brands;
  output_track_t const& track;
  uint32_t noun;
  uint64_t start_time;
  std::array<uint8_t, 32> const& digest;
};

void write_fragment(mp4_process_context_t& context, ism_t const& ism,
                    fragment_request_t const& request, sample_table_t table)
{
  trak_t& trak = table.trak_;
  fragment_samples_t& samples = table.fragment_samples_;
  // A Smooth client builds its own track header, without an edit list: the
  // edit's start (the encoder delay of AAC, or that of reordered pictures
  // when the read did not fold it) goes into the offsets, as a player that
  // reads the edit would present the samples.
  fold_edit_into_offsets(trak, samples);
  xfrm_merge_sample_entries(trak, samples);
  if(request.noun == ismv_noun_key_frames)
    xfrm_sync_samples(table);
  // A Smooth fragment is always of track 1, whatever the source numbered it.
  trak.tkhd_.track_id_ = 1;
  if(trak.mdia_.mdhd_.timescale_ != smooth_timescale)
    xfrm_timescale(table, smooth_timescale);

  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  if(handler == make_fourcc("subt") && all_entries_are(trak, make_fourcc("stpp")))
    xfrm_fourcc_stpp_to_dfxp(trak);
  if(trak.mdia_.hdlr_.handler_type_ == make_fourcc("text") &&
     all_entries_are(trak, make_fourcc("dfxp")))
    table = mux_ttml(context, std::move(table), 1);

  // Inputs branded for in-band parameter sets are served that way.
  if(ism.preset_input_ && has_video_handler(table.trak_))
  {
    xfrm_samples_avc1_to_avc3(table);
    xfrm_fourcc_avc1_to_avc3(table.trak_);
  }

  if(has_video_handler(table.trak_) || is_audio(table.trak_))
    encrypt_fragment(context, ism, table, request.digest);

  chunk_t chunk = create_chunk(request.brands, table.trak_,
                               std::move(table.fragment_samples_));
  chunk.moof_.sequence_number_ =
    static_cast<uint32_t>(request.track.fragment_index_ + 1);
  TROV_ASSERT(chunk.moof_.trafs_.size() == 1);
  traf_t& traf = *chunk.moof_.trafs_.front();
  traf.tfhd_.flags_ &= ~tfhd_default_base_is_moof;

  fragment_timeline_t const& timeline = request.track.fragment_timeline_;
  if(ism.is_isml())
  {
    if(!timeline.times_.empty() && ism.lookahead_fragments != 0 &&
       timeline.size() > 1)
      traf.opt_tfrf_ = make_tfrf(timeline);
  }
  else if(traf.tfdt_.base_media_decode_time_ == request.start_time &&
          traf.opt_tfxd_.has_value())
  {
    // The player asked by this very time: the box would only repeat it.
    traf.opt_tfxd_.reset();
  }

  if(request.noun == ismv_noun_fragment_info)
    chunk.mdat_ = buckets_create();

  bucket_writer writer(context.buckets_, min_bucket_size);
  write_chunk(std::move(chunk), request.brands, writer);
}

// The moof at `offset` and the mdat after it, as stored.
unique_buckets_ptr stored_fragment(mp4_process_context_t& context, url_t const& url,
                                   mp4_scanner_t const& scanner, uint64_t offset)
{
  // An offset at or past the end of the file names no box at all.
  auto const box_at = [&scanner](mp4_scanner_t::const_iterator const& at) {
    return at.offset() < scanner.filesize_ ? *at : mp4_scanner_t::box_preamble_t();
  };
  mp4_scanner_t::const_iterator const moof_at(&scanner, offset);
  mp4_scanner_t::box_preamble_t const moof = box_at(moof_at);
  TROV_ASSERT(moof.type_ == FOURCC_moof);
  mp4_scanner_t::const_iterator mdat_at = moof_at;
  ++mdat_at;
  mp4_scanner_t::box_preamble_t const mdat = box_at(mdat_at);
  TROV_ASSERT(mdat.type_ == FOURCC_mdat);
  return buckets_file_create(&context, url, offset, mdat_at.end_offset() - offset);
}

} // namespace

std::string make_next_link(fragment_timeline_t const& timeline, uint32_t noun,
                           std::string const& track_name)
{
  if(timeline.size() < 2)
    return std::string();
  fragment_run_t const& first = timeline.times_.front();
  uint64_t const next =
    first.repeat_ != 0 ? first.t_ + first.d_ : timeline.times_.at(1).t_;

  url_t url;
  url.path_ = std::string(ismv_noun_name(noun)) + "(" + track_name + "=" +
              to_decimal_u64(next) + ")";
  return "<" + url.to_string() + ">; rel=\"next\"";
}

unique_buckets_ptr get_fragment_byterange(mp4_process_context_t& context,
                                          url_t const& url, uint32_t track_id,
                                          uint64_t start_time)
{
  mp4_scanner_t const scanner(context, buckets_file_create(&context, url, 0, UINT64_MAX));
  if(scanner.mfra_ != scanner.end())
  {
    unique_buckets_ptr const mfra_box = scanner.read(scanner.mfra_);
    mfra_i const mfra(mfra_box.get());
    box_reader::const_iterator const found = mfra.find_tfra(track_id);
    if(found != mfra.end())
    {
      tfra_i const tfra(*found);
      // The first entry whose time is not below the start time.
      uint32_t low = 0;
      uint32_t high = tfra.size();
      while(low != high)
      {
        uint32_t const mid = low + (high - low) / 2;
        if((*tfra_i::const_iterator(&tfra, mid)).time_ < start_time)
          low = mid + 1;
        else
          high = mid;
      }
      if(low != tfra.size())
      {
        tfra_t::entry_t const entry = *tfra_i::const_iterator(&tfra, low);
        if(entry.time_ == start_time)
          return stored_fragment(context, url, scanner, entry.moof_offset_);
      }
    }
  }
  throw exception(TROV_404, "Fragment " + to_decimal_u64(start_time) + " not available");
}

request_name_t read_ismv_request(ism_t const&, char const* first, char const* last)
{
  ismv_request_t const request = parse_ismv_request(first, last);
  request_name_t name;
  name.delivery_ = playout_format_iss;
  name.noun_ = get_ismv_noun(request.noun);
  name.number_.emplace(request.start_time);
  insert_track_t selection(
    { track_spec_t{ request.track_name, request.bitrate } }, false);
  selection.zero_takes_any = true;
  name.selection_ = std::move(selection);
  return name;
}

trov_result output_ismv(mp4_process_context_t& context, ism_t& ism,
                        request_name_t const& name)
{
  uint32_t const noun = name.noun_;
  uint64_t const start_time = *name.number_;
  // The track's name as the request spelled it, for the next fragment's.
  std::string const& track_name = name.selection_->track_specs_.front().name;

  TROV_ASSERT(ism.tracks_.size() >= 1);
  smil_switch_t const& record = ism.tracks_.front();

  if(context.iss_pass_through_ != 0 && noun == ismv_noun_fragments)
  {
    unique_buckets_ptr range = get_fragment_byterange(
      context, record.src, record.trak_.tkhd_.track_id_, start_time);
    bucket_writer writer(context.buckets_, 0);
    writer.write_owned_buckets(std::move(range));
    set_fragment_content_type(context, record);
    return TROV_OK;
  }

  ftyp_t const brands = smooth_brands();
  output_tracks_t fragments;
  fragments.push_back(std::make_unique<output_track_t>(playout_format_iss, record));
  shared_sample_tables_t tables;
  if(trov_result const refused =
       answer_fragment_failures(playout_format_iss, context, [&] {
         tables =
           open_fragments_by_time(context, ism, fragments, start_time);
       }))
    return refused;
  TROV_ASSERT(!fragments.empty());
  TROV_ASSERT(!tables.empty());
  sample_table_t& table = *tables.front();
  output_track_t& track = *fragments.front();

  fragment_timeline_t& timeline = track.fragment_timeline_;
  timeline.rescale(get_output_timescale(table.trak_, playout_format_iss));
  if(timeline.size() > 1)
  {
    std::string const link = make_next_link(timeline, noun, track_name);
    if(link.size() < max_link_size)
      std::memcpy(context.buckets_->link_, link.c_str(), link.size() + 1);
  }

  std::array<uint8_t, 32> const digest = get_track_digest(track.smil_switch_);
  fragment_request_t const fragment{ brands, track, noun, start_time, digest };
  write_fragment(context, ism, fragment, std::move(table));
  set_fragment_content_type(context, record);
  return TROV_OK;
}

} // namespace trov
