// One F4F fragment made from the source: fragment N of the named tracks,
// its samples as FLV tags in the mdat, one track run per tag in the moof,
// an afra before them and, for a live presentation, the bootstrap of this
// very fragment. Times are milliseconds throughout.
#include "smooth_hds/output_f4f.h"

#include "core/mp4_math.h"
#include "core/mp4_memory_writer.h"
#include "core/segment_plan.h"
#include "drm/cpix_provider.h"
#include "input/open_fragments.h"
#include "input/output_track.h"
#include "io/answer_layout.h"
#include "io/bucket_writer.h"
#include "manifest/presentation_cache.h"
#include "manifest/request_front.h"
#include "manifest/smil_switch.h"
#include "mp4/hds_bootstrap.h"
#include "mp4/load/kept_sample_tables.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/model/mp4_record_builders.h"
#include "mp4/model/mp4_track.h"
#include "mp4/write/mp4_writer_fragment.h"
#include "smooth_hds/hds_fragment_name.h"
#include "smooth_hds/hds_time_era.h"
#include "smooth_hds/hds_flv_tags.h"

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t f4f_timescale = 1000;
// The response grows in blocks of at least this size; the tags' own chain
// in smaller ones, the first sized for the headers of every tag of the
// fragment (the bytes before and after a payload: some 30, the sequence
// headers and onFI tags besides), so that one block holds them all.
constexpr uint64_t f4f_min_bucket_size = 32768;
constexpr uint64_t f4f_min_tag_bucket_size = 4096;
constexpr uint64_t f4f_tag_header_bytes = 32;
constexpr uint64_t f4f_mdat_header_size = 8;
// The most bytes made in memory (boxes, tag headers, sequence headers,
// onFI tags) a fragment kept as a layout holds: far above those of any
// fragment of clear samples, below its samples' own bytes.
constexpr uint64_t f4f_max_kept_bytes = 256 * 1024;

// The front of an HDS fragment: its type, the name (read in full, so that
// a malformed name is refused first), the HDS playout switch.
constexpr request_front_t f4f_front =
  request_front_t("video/f4f", read_select_check)
    .with_name_reader(read_hds_fragment_request);

// What the writing of a fragment takes of its name.
struct f4f_fragment_t
{
  uint64_t number_;
  bool alternate_;
};

// A fetched table and the digest of the record it was fetched for (which
// seeds the IVs of its track).
struct f4f_track_t
{
  std::shared_ptr<sample_table_t> table_;
  std::array<uint8_t, 32> digest_;
};

// The span [start, start + duration) of the first table, in milliseconds.
struct f4f_span_t
{
  uint64_t start_;
  uint64_t duration_;
};

f4f_span_t first_table_span(sample_table_t const& table)
{
  uint32_t const timescale = table.trak_.mdia_.mdhd_.timescale_;
  fragment_samples_t const& samples = table.fragment_samples_;
  // One tick added when the media timescale is finer, then rounded down:
  // the times the tags and the bootstraps give.
  return { rescale_end_time(samples.base_media_decode_time_, f4f_timescale, timescale),
           rescale_end_time(samples.get_duration(), f4f_timescale, timescale) };
}

void write_afra(bucket_writer& writer, ftyp_t const& brands)
{
  afra_t afra;
  afra.timescale_ = f4f_timescale;
  write_sized_box(writer, afra_size(brands, afra), [&](memory_writer& out) {
    afra_write(brands, afra, out);
  });
}

// The bootstrap of a live fragment: this fragment alone, the current media
// time at its end.
void write_live_abst(bucket_writer& writer, ftyp_t const& brands,
                     uint64_t fragment, f4f_span_t const& span)
{
  if(fragment > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_500, "HDS fragment number does not fit the afrt");
  if(span.duration_ > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_500, "HDS fragment duration does not fit the afrt");
  abst_t abst(f4f_timescale);
  abst.version_ = 1;
  abst.live_ = true;
  abst.current_media_time_ = span.start_ + span.duration_;
  asrt_t asrt;
  asrt.entries_.push_back(segment_run_entry_t{ 1, 1 });
  abst.segment_run_tables_.push_back(std::move(asrt));
  afrt_t afrt;
  afrt.timescale_ = f4f_timescale;
  afrt.add_fragment(static_cast<uint32_t>(fragment), span.start_,
                    static_cast<uint32_t>(span.duration_));
  abst.fragment_run_tables_.push_back(std::move(afrt));

  uint64_t const size = abst_size(brands, abst);
  write_sized_box(writer, size, [&](memory_writer& out) {
    abst_write(brands, abst, out);
    TROV_ASSERT(out.tell() == size);
  });
}

// The tables of fragment `n` paired with their records; a fetch failure
// is answered with its HDS code instead.
trov_result open_f4f_tracks(mp4_process_context_t& context, ism_t& ism,
                            uint64_t n, output_tracks_t& fragments,
                            std::vector<f4f_track_t>& tracks)
{
  for(smil_switch_t const& record : ism.tracks_)
    fragments.push_back(std::make_unique<output_track_t>(playout_format_hds, record));
  shared_sample_tables_t tables;
  if(trov_result const refused =
       answer_fragment_failures(playout_format_hds, context, [&] {
         tables = open_fragments_by_index(context, ism, fragments, n);
       }))
    return refused;
  TROV_ASSERT(tables.size() <= fragments.size());
  for(std::size_t i = 0; i != tables.size(); ++i)
    tracks.push_back(f4f_track_t{ tables[i], get_track_digest(fragments[i]->smil_switch_) });
  return TROV_OK;
}

// onFI tags on every whole second of the fragment, unless the fragment is
// an alternate rendition's, a data track carries times of its own, or the
// manifest turned them off.
void add_onfi(sample_writers_t& writers, ism_t const& ism, bool alternate,
              std::vector<f4f_track_t> const& tracks, f4f_span_t const& span)
{
  if(alternate || ism.hds_no_onfi)
    return;
  for(f4f_track_t const& track : tracks)
  {
    if(is_data(track.table_->trak_))
      return;
  }
  uint64_t const first_second =
    (span.start_ + f4f_timescale - 1) / f4f_timescale * f4f_timescale;
  uint64_t const end = span.start_ + span.duration_;
  if(first_second <= end)
    writers.add(create_onfi_writer(first_second, end));
}

// Audio before video: of two tags at one millisecond, the first writer
// added writes first.
void audio_first(std::vector<f4f_track_t>& tracks)
{
  if(tracks.size() >= 2 && has_video_handler(tracks[0].table_->trak_) &&
     is_audio(tracks[1].table_->trak_))
    std::swap(tracks[0], tracks[1]);
}

// The least size of the tags' blocks: room for every tag's header.
uint64_t tag_block_size(std::vector<f4f_track_t> const& tracks)
{
  uint64_t samples = 0;
  for(f4f_track_t const& track : tracks)
    samples += track.table_->fragment_samples_.size();
  return f4f_min_tag_bucket_size + samples * f4f_tag_header_bytes;
}

void add_track_writers(sample_writers_t& writers, moof_t& moof,
                       std::vector<f4f_track_t> const& tracks,
                       cpix::cpix_t const* document, bool allow_unencrypted)
{
  for(f4f_track_t const& track : tracks)
  {
    sample_table_t& table = *track.table_;
    fragment_samples_t& samples = table.fragment_samples_;
    if(is_meta(table.trak_) || samples.empty())
      continue;
    flv_encryption_t encryption;
    encryption.document_ = document;
    encryption.allow_unencrypted_ = allow_unencrypted;
    encryption.digest_ = track.digest_;
    add_track_writer(writers, table.trak_, samples.begin(), samples.end(),
                     samples.base_media_decode_time_, samples.data_.get(),
                     moof, encryption);
  }
}

// The moof and the mdat of the tags; the track runs' offsets, counted from
// the tags' chain, are moved to count from the moof's first byte.
void write_moof_mdat(bucket_writer& writer, ftyp_t const& brands, moof_t& moof,
                     buckets_t* tags)
{
  for(auto& traf : moof.trafs_)
    traf_update(*traf);
  uint64_t const moof_bytes = moof_size(brands, moof);
  uint64_t const payload = buckets_size(tags);
  if(payload + f4f_mdat_header_size > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_500, "HDS fragment does not fit a 32-bit mdat");
  uint64_t const shift = moof_bytes + f4f_mdat_header_size;
  for(auto& traf : moof.trafs_)
  {
    for(trun_t& trun : traf->truns_)
    {
      uint64_t const offset = static_cast<uint64_t>(trun.data_offset_) + shift;
      if(offset > uint64_t(std::numeric_limits<int32_t>::max()))
        throw exception(TROV_500, "HDS trun data offset does not fit 32 bits");
      trun.data_offset_ = static_cast<int32_t>(offset);
    }
  }
  write_sized_box(writer, moof_bytes, [&](memory_writer& out) {
    moof_write(brands, moof, out);
  });
  write_sized_box(writer, f4f_mdat_header_size, [&](memory_writer& out) {
    out.write_u32(static_cast<uint32_t>(payload + f4f_mdat_header_size));
    out.write_u32(make_fourcc("mdat"));
  });
  writer.write_all_buckets(tags);
}

// The fragment of `tracks`, opened for the fragment `name` numbers, into
// the response; true when a key document went into it.
bool write_f4f_tracks(mp4_process_context_t& context, ism_t const& ism,
                      f4f_fragment_t const& name, std::vector<f4f_track_t> tracks)
{
  f4f_span_t const span = first_table_span(*tracks.front().table_);
  // The fragment counts its times from the era it starts in, as its entry
  // in the bootstrap does.
  uint64_t const origin = hds_era_origin(span.start_);
  ftyp_t const brands;
  bucket_writer writer(context.buckets_, f4f_min_bucket_size);
  write_afra(writer, brands);
  if(ism.is_isml())
    write_live_abst(writer, brands, name.number_,
                    f4f_span_t{ span.start_ - origin, span.duration_ });

  moof_t moof;
  sample_writers_t writers;
  writers.origin_ms_ = origin;
  add_onfi(writers, ism, name.alternate_, tracks, span);
  audio_first(tracks);
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_hds, context, false);
  optional<cpix::cpix_t> const document = provider->get_cpix(scaled_timespan_t());
  add_track_writers(writers, moof, tracks, document ? &*document : nullptr,
                    ism.allow_unencrypted);
  if(name.number_ > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_500, "HDS fragment number does not fit the mfhd");
  moof.sequence_number_ = static_cast<uint32_t>(name.number_);

  unique_buckets_ptr const tags = buckets_create();
  {
    bucket_writer tag_writer(tags.get(), tag_block_size(tracks));
    writers.write_all(tag_writer);
  }
  write_moof_mdat(writer, brands, moof, tags.get());
  return document.has_value();
}

// A fragment written again from the tables it was opened with, under the
// manifest's settings of the first answer.
class f4f_plan_t final : public segment_plan_i
{
public:
  f4f_plan_t(std::unique_ptr<kept_sample_tables_t const> tables,
             std::vector<std::array<uint8_t, 32>> digests, ism_t const& ism,
             f4f_fragment_t name)
    : tables_(std::move(tables)), digests_(std::move(digests)), ism_(ism), name_(name)
  {
  }

  bool write(mp4_process_context_t& context) const override
  {
    shared_sample_tables_t const tables = tables_->open(context);
    if(tables.empty())
      return false;
    std::vector<f4f_track_t> tracks;
    for(std::size_t i = 0; i != tables.size(); ++i)
      tracks.push_back(f4f_track_t{ tables[i], digests_[i] });
    write_f4f_tracks(context, ism_, name_, std::move(tracks));
    return true;
  }

  std::size_t memory_size() const override
  {
    return sizeof(*this) + tables_->memory_size() + digests_.capacity() * 32 +
           get_manifest_memory_size(ism_);
  }

private:
  std::unique_ptr<kept_sample_tables_t const> const tables_;
  std::vector<std::array<uint8_t, 32>> const digests_;
  ism_t const ism_;
  f4f_fragment_t const name_;
};

// What a plan of the fragment needs of its tracks, taken as opened, before
// the writers change the tables: null unless the context asks for a plan.
struct f4f_kept_t
{
  std::unique_ptr<kept_sample_tables_t const> tables_;
  std::vector<std::array<uint8_t, 32>> digests_;
};

f4f_kept_t keep_f4f_tracks(mp4_process_context_t const& context,
                           std::vector<f4f_track_t> const& tracks)
{
  f4f_kept_t kept;
  if(context.segment_plan_ == nullptr)
    return kept;
  shared_sample_tables_t tables;
  for(f4f_track_t const& track : tracks)
  {
    tables.push_back(track.table_);
    kept.digests_.push_back(track.digest_);
  }
  kept.tables_ = kept_sample_tables_t::create(context, tables);
  return kept;
}

// The plan of the fragment just written, left where the context asks for
// one: the answer's layout (its boxes and tags kept, its samples read
// from the files into one block) when it is the whole response and clear,
// else the tables to write it from again.
void leave_f4f_plan(mp4_process_context_t& context, ism_t const& ism,
                    f4f_fragment_t const& name, f4f_kept_t kept, bool whole_and_clear)
{
  if(kept.tables_ == nullptr)
    return;
  std::shared_ptr<segment_plan_i const> layout;
  if(whole_and_clear)
    layout = create_answer_layout(context.buckets_, f4f_max_kept_bytes);
  if(layout != nullptr)
    *context.segment_plan_ = std::move(layout);
  else
    *context.segment_plan_ = std::make_shared<f4f_plan_t>(
      std::move(kept.tables_), std::move(kept.digests_), ism, name);
}

trov_result write_f4f(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const& request_name)
{
  f4f_fragment_t const name{ *request_name.number_, request_name.alternate_ };
  output_tracks_t fragments;
  std::vector<f4f_track_t> tracks;
  if(trov_result const refused =
       open_f4f_tracks(context, ism, name.number_, fragments, tracks))
    return refused;
  TROV_ASSERT(!tracks.empty());
  if(tracks.front().table_->fragment_samples_.empty())
    return TROV_HDS_FRAGMENT_NOT_AVAILABLE;
  f4f_kept_t kept = keep_f4f_tracks(context, tracks);
  bool const whole = buckets_empty(context.buckets_);
  bool const keyed = write_f4f_tracks(context, ism, name, std::move(tracks));
  leave_f4f_plan(context, ism, name, std::move(kept), whole && !keyed);
  return TROV_OK;
}

} // namespace

trov_result output_f4f(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return run_request(f4f_front, write_f4f, context, ism, first, last);
}

} // namespace trov
