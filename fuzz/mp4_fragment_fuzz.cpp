// Builds the fragment, index and event views over every box of arbitrary
// bytes (recursively into movie, fragment and index containers), asks them
// for every field, turns them into records, and feeds the same bytes to the
// chunk stream in two pieces. Only trov::exception may leave them; any
// out-of-bounds read is caught by the sanitizers.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_chunk_stream.h"
#include "mp4/mp4_records.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_fragment.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace trov;
using trov::fuzz::context;
using trov::fuzz::guarded;

namespace {

constexpr int max_depth = 16;

// A run without per-sample fields may claim 2^32 samples of 0 bytes each,
// which its size allows: visiting them all would take seconds per input.
constexpr uint32_t max_samples_visited = 4096;

// The moov pointer is borrowed from the caller and is null when no movie was found or parsed. Only
// moof asks it anything.
void walk(box_reader const& reader, moov_i const* moov, int depth);

void trun(box_reader::box_t const& box)
{
  trun_i const v(box);
  (void)v.get_data_offset();
  (void)v.get_first_sample_flags();
  uint64_t total = 0;
  auto const visit_sample = [&](uint32_t i) {
    trun_i::sample_t const s = v[i];
    total += s.duration_ + s.size_ + s.flags_ +
             static_cast<uint64_t>(s.composition_offset_);
  };
  // The first samples, and always the last one, so both ends of the run
  // are read.
  uint32_t const head = std::min(v.size(), max_samples_visited);
  for(uint32_t i = 0; i != head; ++i)
    visit_sample(i);
  // A run of 10000 samples reads 0 to 4095 and then 9999. For 4096 or fewer, head equals the size
  // and nothing is read twice; an empty run is skipped here too, so size() - 1 is never taken of
  // 0.
  if(head != v.size())
    visit_sample(v.size() - 1);
  (void)total;
}

void tfhd(box_reader::box_t const& box)
{
  tfhd_i const v(box);
  (void)v.get_base_data_offset();
  (void)v.get_default_sample_duration();
  (void)v.get_default_sample_size();
  (void)v.get_default_sample_flags();
  guarded([&] { (void)v.get_sample_description_index(); });
}

// The entries of a sample-encryption box with 8-byte IVs, as loaders read
// them.
void senc(box_reader::box_t const& box, bool uuid)
{
  uint8_t const* p = box.get_payload_data();
  uint8_t const* const end = p + box.get_payload_size();
  // The uuid form has a 16-byte user type ahead of the version and flags. The minimum keeps p from
  // passing end when the payload is shorter than that.
  if(uuid)
    p += std::min<uint64_t>(16, static_cast<uint64_t>(end - p));
  if(end - p < 8)
    return;
  bool const subsamples = (read_32(p) & 2) != 0;
  uint32_t const count = read_32(p + 4);
  p += 8;
  // The count comes from the input and may claim up to 2^32 - 1 samples, so p < end is what bounds
  // the loop; each round moves p by 8 bytes or more.
  for(uint32_t i = 0; i != count && p < end; ++i)
  {
    senc_t::sample_t const sample(p, end, 8, subsamples);
    // A sample is its 8-byte IV, then, if flagged, a 2-byte count and 6 bytes for each subsample:
    // with 3 of them, 8 + 2 + 18 = 28 bytes.
    p += 8 + (subsamples ? 2 + 6 * sample.subsamples_.size() : 0);
  }
}

// The auxiliary-information pair and the sample-encryption entries, as the
// loaders read them; at most max_samples_visited samples.
void sample_aux(box_reader::box_t const& saio, box_reader::box_t const& saiz)
{
  struct sample_t
  {
    uint64_t aux_pos_ = 0;
    uint32_t aux_size_ = 0;
  };
  sample_aux_i const aux(saio, saiz);
  // An empty table has no last sample to ask for, and a huge claimed count would allocate a record
  // for each sample.
  if(aux.size() == 0 || aux.size() > max_samples_visited)
    return;
  (void)aux.get_sample_offset(aux.size() - 1);
  std::vector<sample_t> samples(aux.size());
  aux.assign(samples.begin(), 0);
}

void senc_view(box_reader::box_t const& box)
{
  senc_i const v(box, 8);
  auto it = v.begin();
  for(uint32_t i = 0; it != v.end() && i != max_samples_visited; ++i)
    ++it;
}

// Sub-sample lists spread over the first samples of a track.
void subs(box_reader::box_t const& box)
{
  struct sample_t
  {
    std::optional<std::vector<subs_t::subsample_t>> subsamples_;
  };
  std::vector<sample_t> samples(64);
  read_subs(box, samples.begin(), 0, 64);
  // The iterator and the first index move together, so that sample 3 lands in record 3. Both calls
  // stay inside the 64 records, and this one runs over records that the first may have filled.
  read_subs(box, samples.begin() + 3, 3, 40);
}

// The sample tables of an stbl, each read at both ends, and the sample-time
// walker over its stts.
void stbl(box_reader::box_t const& box)
{
  stbl_i const v(box);
  // A table that is absent has an iterator equal to end() and must not be dereferenced. Each table
  // has its own guard, so a bad one leaves the rest to be read.
  if(v.stts_ != v.end())
    guarded([&] {
      stts_i const stts(*v.stts_);
      samples_time_t const walker(stts);
      auto it = walker.begin();
      // A single stts entry can claim 2^32 - 1 samples in 8 bytes, so the number of steps is
      // capped.
      for(uint32_t i = 0; i != max_samples_visited && !it.at_end(); ++i)
        ++it;
      (void)walker.begin().advance_to_time(UINT64_MAX).get_dts();
      (void)walker.begin().advance_to_time(1000).get_sample_index();
    });
  if(v.ctts_ != v.end())
    guarded([&] {
      auto const entries = ctts_i(*v.ctts_).entries();
      if(!entries.empty())
        (void)entries[entries.size() - 1].sample_offset_;
    });
  if(v.stss_ != v.end())
    guarded([&] {
      auto const entries = stss_i(*v.stss_).entries();
      if(!entries.empty())
        (void)entries[entries.size() - 1];
    });
  if(v.stco_ != v.end() && v.stsz_ != v.end() && v.stsc_ != v.end())
    guarded([&] {
      stco_i const stco(*v.stco_);
      // The sample-to-chunk view is built from the chunk offsets and the sample sizes as well,
      // hence the test for all three tables.
      stsc_i const stsc(*v.stsc_, stco, stsz_i(*v.stsz_));
      auto const entries = stsc.entries();
      // Chunks are numbered from 1 in the box but stco is indexed from 0: a first chunk of 5 reads
      // stco[4].
      if(!entries.empty())
        (void)stco[entries[entries.size() - 1].first_chunk_ - 1];
    });
  if(v.subs_ != v.end())
    guarded([&] { subs(*v.subs_); });
  if(v.saiz_ != v.end() && v.saio_ != v.end())
    guarded([&] { sample_aux(*v.saio_, *v.saiz_); });
}

void traf(box_reader::box_t const& box, int depth)
{
  traf_i const v(box);
  guarded([&] { tfhd(*v.tfhd_); });
  guarded([&] { (void)v.get_duration(1000); });
  if(v.tfdt_ != v.end())
    guarded([&] { (void)tfdt_i(*v.tfdt_).get_base_media_decode_time(); });
  if(v.tfxd_ != v.end())
    guarded([&] {
      tfxd_i const tfxd(*v.tfxd_);
      (void)tfxd.get_fragment_absolute_time();
      (void)tfxd.get_fragment_duration();
    });
  if(v.senc_ != v.end())
    guarded([&] {
      box_reader::box_t const s = *v.senc_;
      // The iterator senc_ can point to a senc box or to one of another type, the uuid form, and
      // only the latter has a user type to skip.
      senc(s, s.type() != make_fourcc("senc"));
      senc_view(s);
    });
  if(v.saiz_ != v.end() && v.saio_ != v.end())
    guarded([&] { sample_aux(*v.saio_, *v.saiz_); });
  if(v.subs_ != v.end())
    guarded([&] { subs(*v.subs_); });
  if(v.sdtp_ != v.end())
    guarded([&] {
      sdtp_i const sdtp(*v.sdtp_);
      if(sdtp.size() != 0)
        (void)sdtp[sdtp.size() - 1];
    });
  if(v.tfrf_ != v.end())
    guarded([&] { (void)tfrf_i(*v.tfrf_).get_tfrf(); });
  walk(v.reader_, nullptr, depth + 1);
}

void tfra(box_reader::box_t const& box)
{
  tfra_i const v(box);
  uint64_t total = 0;
  for(auto it = v.begin(); it != v.end(); ++it)
  {
    tfra_t::entry_t const e = *it;
    total += e.time_ + e.moof_offset_ + e.traf_number_ + e.trun_number_ +
             e.sample_number_;
  }
  (void)total;
}

void sidx(box_reader::box_t const& box)
{
  sidx_i const v(box);
  (void)v.get_earliest_presentation_time();
  (void)v.get_first_offset();
  sidx_i::const_iterator last = v.begin();
  // Stepping last over every entry makes its duration_sum() cover the whole index. Half of that is
  // the time searched for below: 150 for three entries of 100.
  for(uint32_t i = 0; i != v.size(); ++i)
  {
    (void)(*last).sap_delta_time_;
    ++last;
  }
  sidx_i::const_iterator const found =
    sidx_lower_bound(v.begin(), last, last.duration_sum() / 2);
  if(found != last)
    (void)(*found).presentation_time_;
  if(last != v.begin())
    --last;
}

void emsg(box_reader::box_t const& box)
{
  emsg_i const v(box);
  guarded([&] {
    emsg_t const a = emsg_read(v, 90000, 1000);
    emsg_t const b = emsg_read(v, 0, 10000000);
    (void)(a < b);
  });
  // A version 0 box holds a time relative to its segment, not an absolute one, so this question
  // has a guard of its own.
  guarded([&] { (void)v.get_presentation_time(); });
}

void moof(box_reader::box_t const& box, moov_i const* moov, int depth)
{
  moof_i const v(box);
  // A fragment may leave its sample durations to defaults kept in the movie, so the question is
  // put only when a movie was parsed.
  if(moov != nullptr)
    for(uint32_t track_id : {1u, 2u})
      guarded([&] { (void)moov->get_fragment_duration(v, track_id); });
  walk(v.reader_, nullptr, depth + 1);
}

void mfra(box_reader::box_t const& box, int depth)
{
  mfra_i const v(box);
  guarded([&] { (void)v.find_tfra(1); });
  walk(v.reader_, nullptr, depth + 1);
}

void moov(box_reader::box_t const& box, int depth)
{
  moov_i const v(box);
  guarded([&] { (void)v.find_trak(1); });
  if(v.mvex_ != v.end())
    guarded([&] {
      mvex_i const mvex(*v.mvex_);
      walk(mvex.reader_, nullptr, depth + 1);
    });
}

// A box takes the one branch that fits its type, and other types are passed over. One guard holds
// the whole chain; the nested ones keep a refused question from skipping the next.
void visit(box_reader::box_t const& box, moov_i const* movie, int depth)
{
  uint32_t const type = box.type();
  guarded([&] {
    if(type == make_fourcc("moov"))
      moov(box, depth);
    else if(type == make_fourcc("trex"))
      (void)trex_i(box).get_default_sample_flags();
    else if(type == make_fourcc("moof"))
      moof(box, movie, depth);
    else if(type == make_fourcc("traf"))
      traf(box, depth);
    else if(type == make_fourcc("tfhd"))
      tfhd(box);
    else if(type == make_fourcc("trun"))
      trun(box);
    else if(type == make_fourcc("tfdt"))
      (void)tfdt_i(box).get_base_media_decode_time();
    else if(type == make_fourcc("trak") || type == make_fourcc("mdia") ||
            type == make_fourcc("minf"))
      walk(box_reader(box), movie, depth + 1);
    else if(type == make_fourcc("stbl"))
      stbl(box);
    else if(type == make_fourcc("senc"))
      senc_view(box);
    else if(type == make_fourcc("mfra"))
      mfra(box, depth);
    else if(type == make_fourcc("tfra"))
      tfra(box);
    else if(type == make_fourcc("sidx"))
      sidx(box);
    else if(type == make_fourcc("emsg"))
      emsg(box);
    else if(type == make_fourcc("prft"))
      (void)prft_t(prft_i(box)).media_time_;
    else if(type == make_fourcc("ftyp") || type == make_fourcc("styp"))
    {
      ftyp_i const v(box);
      (void)v.has_brand(make_fourcc("iso6"));
    }
    else if(type == make_fourcc("bloc"))
    {
      bloc_i const v(box);
      (void)v.get_base_location();
      (void)v.get_purchase_location();
    }
    else if(type == make_fourcc("uuid"))
    {
      uuid_i const v(box);
      (void)v.get_user_type();
      guarded([&] { (void)tfxd_i(box).get_fragment_duration(); });
      guarded([&] { (void)tfrf_i(box).get_tfrf(); });
      guarded([&] { senc_view(box); });
    }
  });
}

// A refused header ends this level only. Depths 0 to 16 are walked, and the movie pointer goes to
// visit unchanged.
void walk(box_reader const& reader, moov_i const* movie, int depth)
{
  if(depth > max_depth)
    return;
  guarded([&] {
    for(auto it = reader.begin(); it != reader.end(); ++it)
      visit(*it, movie, depth);
  });
}

// Hands out the input in two pieces: the first `split` bytes, then the rest.
class two_pieces_t : public bucket_stream_reader_t
{
public:
  two_pieces_t(uint8_t const* data, std::size_t size, std::size_t split)
    : data_(data), size_(size), split_(split)
  {
  }

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    // A read never crosses the split. With 100 bytes, a split of 30 and reads of 64, the results
    // are 30, 64, 6 and then 0.
    std::size_t const limit = pos_ < split_ ? split_ : size_;
    std::size_t const n = std::min<std::size_t>(size, limit - pos_);
    if(n != 0)
      std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<uint32_t>(n);
  }

private:
  uint8_t const* data_;
  std::size_t size_;
  std::size_t split_;
  std::size_t pos_ = 0;
};

void chunk_stream(uint8_t const* data, std::size_t size)
{
  // The last byte picks the split as a fraction of the size: 128 in 1000 bytes gives 500. As a
  // byte is at most 255, the split of a non-empty input is less than its size. An empty input has
  // no last byte to read.
  std::size_t const split = size == 0 ? 0 : data[size - 1] * size / 256;
  unique_buckets_ptr input = buckets_create();
  buckets_insert_tail(input.get(), bucket_t::stream_create(
                                     std::make_unique<two_pieces_t>(data, size, split)));
  mp4_chunk_stream_t stream(context(), std::move(input));
  while(unique_buckets_ptr chunk = stream.next())
  {
    // Each chunk is a fragmented file of its own.
    uint64_t const chunk_size = buckets_size(chunk.get());
    // The reader needs the chunk as one run of bytes. They belong to the chunk, so reader and
    // movie must not outlive this round of the loop.
    uint8_t const* bytes = buckets_flatten(chunk.get());
    if(bytes == nullptr)
      continue;
    box_reader const reader(bytes, chunk_size);
    guarded([&] {
      box_reader::const_iterator const m = reader.find(make_fourcc("moov"));
      std::unique_ptr<moov_i> movie;
      // The inner guard leaves movie null when the moov is refused, so the chunk is still walked.
      if(m != reader.end())
        guarded([&] { movie = std::make_unique<moov_i>(*m); });
      walk(reader, movie.get(), 0);
    });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  box_reader const reader(data, size);
  // Declared outside the guard because the walk below borrows it; it stays null when there is no
  // moov or it is refused.
  std::unique_ptr<moov_i> movie;
  guarded([&] {
    box_reader::const_iterator const m = reader.find(make_fourcc("moov"));
    if(m != reader.end())
      movie = std::make_unique<moov_i>(*m);
  });
  walk(reader, movie.get(), 0);
  guarded([&] { chunk_stream(data, size); });
  return 0;
}
