#include "mp4/load/mp4_load_moov.h"

#include "core/mp4_exception.h"
#include "core/mp4_mime_type.h"
#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "mp4/model/fold_edit.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/input_decrypter.h"
#include "mp4/mp4_data_location.h"
#include "mp4/mp4_edits.h"
#include "mp4/load/mp4_load_fragments.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_track_span.h"
#include "mp4/model/sample_timespan.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/model/sample_table_bounds.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/cache/sample_table_checkpoints.h"
#include "mp4/model/subtitle_splice.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/model/ttml_timing_strip.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <sstream>
#include <string>

namespace trov {

namespace {

[[noreturn]] void throw_415(std::string const& text)
{
  throw exception(TROV_415, text);
}

// A place in the time-to-sample runs: the run, the sample within it, the
// sample's index in the track and its decode time.
struct stts_position_t
{
  uint32_t run_ = 0;
  uint32_t in_run_ = 0;
  uint32_t sample_ = 0;
  uint64_t dts_ = 0;
};

// A place in the samples-to-chunk entries: the entry, the chunk (0-based)
// and the samples of that chunk before the place.
struct stsc_position_t
{
  uint32_t entry_ = 0;
  uint32_t chunk_ = 0;
  uint32_t in_chunk_ = 0;
};

using stts_runs_t = table_i<stts_entry>;
using ctts_runs_t = table_i<ctts_entry>;

// The tables that place the samples of a track in its file.
struct stbl_placement_t
{
  stsz_i const& stsz_;
  stco_i const& stco_;
  stts_runs_t runs_;
  table_i<stsc_entry> chunks_;
};

// The first of the `n` samples at or after `start`; the sample count and
// the track end when none is. `marks`, when set, are checkpoints of these
// very runs: the walk starts at the last state before its target that the
// walk from the first run passes through, whose checks were made when they
// were taken.
stts_position_t stbl_find_span_start(stts_runs_t const& runs, uint32_t n, uint64_t start,
                                     uint64_t start_offset,
                                     sample_table_checkpoints_t const* marks)
{
  stts_position_t pos;
  pos.dts_ = start_offset;
  stts_position_t p = pos;
  uint32_t r = 0;
  if(marks != nullptr)
  {
    // Every run before a checkpoint at or before the start ends by then.
    if(auto const* mark = find_last_mark(marks->stts_, start,
                                         &sample_table_checkpoints_t::stts_mark_t::dts_))
    {
      r = mark->run_;
      p.sample_ = mark->sample_;
      p.dts_ = mark->dts_;
    }
  }
  bool found = false;
  for(; r != runs.size() && p.sample_ < n; ++r)
  {
    stts_entry_t const run = runs[r];
    uint32_t const count = std::min(run.sample_count_, n - p.sample_);
    uint64_t const run_end = p.dts_ + uint64_t(count) * run.sample_delta_;
    if(!found && run_end > start && count != 0)
    {
      uint64_t k = 0;
      if(start > p.dts_ && run.sample_delta_ != 0)
        k = (start - p.dts_ + run.sample_delta_ - 1) / run.sample_delta_;
      pos.run_ = r;
      pos.in_run_ = static_cast<uint32_t>(k);
      pos.sample_ = p.sample_ + static_cast<uint32_t>(k);
      pos.dts_ = p.dts_ + k * run.sample_delta_;
      found = true;
    }
    p.sample_ += count;
    p.dts_ = run_end;
    if(found && marks != nullptr)
      break;
  }
  uint64_t track_end = 0;
  if(marks != nullptr)
    track_end = marks->track_end_;
  else
  {
    if(p.sample_ < n)
      throw_415("Invalid stts box: " + std::to_string(p.sample_) + " samples of " +
                std::to_string(n));
    track_end = p.dts_;
  }
  if(!found)
  {
    pos.sample_ = n;
    pos.dts_ = track_end;
  }
  return pos;
}

// The first sample of a span that starts at `start`, given the first sample
// at or after it: the sample before, which still plays at the start, unless
// that one is an audio frame the span may skip.
uint32_t stbl_choose_first_sample(trak_t const& trak, bool audio, stts_position_t const& at,
                                  uint64_t start, uint32_t n)
{
  uint32_t first = at.sample_;
  if(first != 0 && at.dts_ != start)
  {
    uint32_t const frame = audio ? get_audio_frame_ticks(trak) : 0;
    if(!(first != n && frame != 0 && at.dts_ - start < frame))
      --first;
  }
  return first;
}

// The place of sample `first` in the runs, found again (cheap: by runs).
stts_position_t stbl_walk_to_sample(stts_runs_t const& runs, uint32_t first,
                                    uint64_t start_offset,
                                    sample_table_checkpoints_t const* marks)
{
  stts_position_t pos;
  pos.sample_ = first;
  pos.dts_ = start_offset;
  uint32_t s = 0;
  if(marks != nullptr)
  {
    // Every run before a checkpoint at or before the sample ends before it.
    if(auto const* mark = find_last_mark(marks->stts_, first,
                                         &sample_table_checkpoints_t::stts_mark_t::sample_))
    {
      pos.run_ = mark->run_;
      s = mark->sample_;
      pos.dts_ = mark->dts_;
    }
  }
  while(pos.run_ != runs.size())
  {
    stts_entry_t const e = runs[pos.run_];
    if(first - s < e.sample_count_)
    {
      pos.in_run_ = first - s;
      pos.dts_ += uint64_t(pos.in_run_) * e.sample_delta_;
      break;
    }
    s += e.sample_count_;
    pos.dts_ += uint64_t(e.sample_count_) * e.sample_delta_;
    ++pos.run_;
  }
  return pos;
}

// The end of a span from `from` to `end`: the first sample after the first
// one at or after `end`.
uint32_t stbl_find_span_end(stts_runs_t const& runs, uint32_t n, stts_position_t const& from,
                            uint64_t end)
{
  if(end == UINT64_MAX)
    return n;
  uint32_t r = from.run_;
  uint32_t i = from.in_run_;
  uint64_t t = from.dts_;
  uint32_t s = from.sample_;
  for(; s != n && r != runs.size(); )
  {
    if(s != from.sample_ && t >= end)
      break;
    t += runs[r].sample_delta_;
    ++s;
    if(++i == runs[r].sample_count_)
    {
      ++r;
      i = 0;
    }
  }
  return s;
}

// The chunk that holds sample `first`.
stsc_position_t stbl_find_chunk(stbl_placement_t const& tables, uint32_t first,
                                sample_table_checkpoints_t const* checkpoints)
{
  auto const& chunks = tables.chunks_;
  stsc_position_t pos;
  uint64_t s = 0;
  if(checkpoints != nullptr)
  {
    // The entries before a checkpoint at or before the sample hold
    // chunks before it.
    if(auto const* mark = find_last_mark(checkpoints->stsc_, uint64_t(first),
                                         &sample_table_checkpoints_t::stsc_mark_t::sample_))
    {
      pos.entry_ = mark->entry_;
      s = mark->sample_;
    }
  }
  for(;;)
  {
    TROV_ASSERT_WHERE(TROV_415, pos.entry_ < chunks.size(), "Missing samples-to-chunk info");
    stsc_entry_t const e = chunks[pos.entry_];
    uint64_t const next_first = pos.entry_ + 1 < chunks.size()
                                  ? chunks[pos.entry_ + 1].first_chunk_
                                  : uint64_t(tables.stco_.size()) + 1;
    if(e.first_chunk_ == 0 || next_first < e.first_chunk_)
      throw_415("Invalid stsc box: chunk numbers out of order");
    uint64_t const covered = uint64_t(e.samples_per_chunk_) * (next_first - e.first_chunk_);
    if(e.samples_per_chunk_ != 0 && first - s < covered)
    {
      uint64_t const k = (first - s) / e.samples_per_chunk_;
      pos.chunk_ = static_cast<uint32_t>(e.first_chunk_ - 1 + k);
      pos.in_chunk_ = static_cast<uint32_t>((first - s) % e.samples_per_chunk_);
      return pos;
    }
    s += covered;
    ++pos.entry_;
  }
}

uint64_t stbl_chunk_offset(stco_i const& stco, uint32_t c)
{
  if(c >= stco.size())
    throw_415("Invalid stsc box: chunk " + std::to_string(c + 1) + " past the " +
              std::to_string(stco.size()) + " entries of stco");
  return stco[c];
}

// The flags of a sample that no sync-sample or composition-offset table
// changes.
uint32_t stbl_default_flags(bool audio, bool has_stss)
{
  return audio ? (has_stss ? 0x02810040u : 0x02800040u)
               : (has_stss ? 0x010100c0u : 0x02400040u);
}

// The records of the samples [at.sample_, last): times, sizes, file
// positions and sample descriptions, with `flags`.
std::vector<sample_t> stbl_make_samples(trak_t const& trak, stbl_placement_t const& tables,
                                        stts_position_t at, stsc_position_t chunk,
                                        uint32_t last, uint32_t flags, uint64_t filesize)
{
  stsz_i const& stsz = tables.stsz_;
  auto const& runs = tables.runs_;
  auto const& chunks = tables.chunks_;
  uint32_t const first = at.sample_;
  uint64_t offset = stbl_chunk_offset(tables.stco_, chunk.chunk_);
  uint32_t chunk_first = first - chunk.in_chunk_;
  for(uint32_t s = chunk_first; s != first; ++s)
    offset += stsz.get_size(s);

  uint32_t spc = chunks[chunk.entry_].samples_per_chunk_;
  uint32_t sdi = chunks[chunk.entry_].sample_description_index_;
  bool const self = trak.is_self_contained(sdi == 0 ? 1 : sdi);
  // A fixed sample size lets a few bytes of stsz claim billions of
  // samples; when they must lie in this file, their bytes bound them before
  // a record is made for each.
  if(self && uint64_t(stsz.get_sample_size()) * (last - first) > filesize)
    throw_415("Invalid stsz box: " + std::to_string(last - first) + " samples of " +
              std::to_string(stsz.get_sample_size()) + " bytes past the end of the file");
  std::vector<sample_t> samples(last - first);
  for(uint32_t i = 0; i != samples.size(); ++i)
  {
    sample_t& s = samples[i];
    stts_entry_t const e = runs[at.run_];
    s.dts_ = at.dts_;
    s.duration_ = e.sample_delta_;
    s.sample_description_index_ = sdi;
    s.size_ = stsz.get_size(first + i);
    s.pos_ = offset;
    s.flags_ = flags;
    if(self && (s.pos_ > filesize || s.size_ > filesize - s.pos_))
      throw_415("Invalid stsz box: sample " + std::to_string(first + i + 1) +
                " runs past the end of the file");
    at.dts_ += e.sample_delta_;
    if(++at.in_run_ == e.sample_count_)
    {
      ++at.run_;
      at.in_run_ = 0;
    }
    offset += s.size_;
    if(++chunk.in_chunk_ == spc && i + 1 != samples.size())
    {
      ++chunk.chunk_;
      chunk.in_chunk_ = 0;
      if(chunk.entry_ + 1 < chunks.size() &&
         chunks[chunk.entry_ + 1].first_chunk_ == chunk.chunk_ + 1)
      {
        ++chunk.entry_;
        spc = chunks[chunk.entry_].samples_per_chunk_;
        sdi = chunks[chunk.entry_].sample_description_index_;
      }
      offset = stbl_chunk_offset(tables.stco_, chunk.chunk_);
    }
  }
  return samples;
}

// Marks the sync samples among the records of samples [first, last).
void stbl_mark_sync_samples(stss_i const& stss, std::vector<sample_t>& samples, uint32_t first,
                            uint32_t last)
{
  auto const sync = stss.entries();
  uint32_t lo = 0;
  uint32_t hi = sync.size();
  while(lo < hi)
  {
    uint32_t const mid = lo + (hi - lo) / 2;
    if(sync[mid] < first + 1)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The search above needs ascending numbers; an entry that falls back
  // before the selected samples would index outside them.
  for(uint32_t k = lo; k != sync.size() && sync[k] <= last; ++k)
  {
    if(sync[k] < first + 1)
      throw_415("Invalid stss box: sample numbers out of order");
    samples[sync[k] - 1 - first].flags_ = 0x02400040;
  }
}

// The composition-offset entry of sample `first` of the `n`, or the entry
// count when the entries end before it.
sample_table_checkpoints_t::ctts_mark_t stbl_find_ctts_entry(
  ctts_runs_t const& ctts, uint32_t n, uint32_t first,
  sample_table_checkpoints_t const* checkpoints)
{
  uint32_t k = 0;
  uint32_t s = 0;
  // Encoders with B-frames often write one entry per sample. When there
  // are exactly as many entries as samples, entry i is sample i's (in a
  // well-formed table each entry covers at least one sample and together
  // they cover every sample), so a span deep into a long track starts
  // there directly instead of counting through every entry before it.
  if(ctts.size() == n)
  {
    k = first;
    s = first;
  }
  else if(checkpoints != nullptr)
  {
    if(auto const* mark = find_last_mark(checkpoints->ctts_, first,
                                         &sample_table_checkpoints_t::ctts_mark_t::sample_))
    {
      k = mark->entry_;
      s = mark->sample_;
    }
  }
  // Otherwise whole blocks are summed first in a loop without an early
  // exit, which the compiler widens; only the last block is walked entry
  // by entry.
  constexpr uint32_t block = 64;
  while(ctts.size() - k >= block)
  {
    // The loop condition keeps the block inside the table.
    uint8_t const* const entries = ctts.entry_data(k);
    uint64_t sum = 0;
    for(uint32_t j = 0; j != block; ++j)
      sum += read_32(entries + std::size_t(j) * 8);
    if(s + sum > first)
      break;
    s += static_cast<uint32_t>(sum);
    k += block;
  }
  while(k != ctts.size() && s + uint64_t(ctts[k].sample_count_) <= first)
    s += ctts[k++].sample_count_;
  return sample_table_checkpoints_t::ctts_mark_t{k, s};
}

// Gives the records of samples from `first` (of the `n`) their composition
// offsets; a sample presented before an earlier one is no sync sample.
void stbl_assign_composition_offsets(ctts_runs_t const& ctts, std::vector<sample_t>& samples,
                                     uint32_t n, uint32_t first,
                                     sample_table_checkpoints_t const* checkpoints)
{
  auto const at = stbl_find_ctts_entry(ctts, n, first, checkpoints);
  uint32_t k = at.entry_;
  uint32_t left = k != ctts.size() ? at.sample_ + ctts[k].sample_count_ - first : 0;
  for(sample_t& sample : samples)
  {
    while(left == 0)
    {
      if(++k >= ctts.size())
        throw_415("Invalid ctts box: offsets for fewer than " + std::to_string(n) +
                  " samples");
      left = ctts[k].sample_count_;
    }
    sample.cto_ = ctts[k].sample_offset_;
    --left;
  }
  int64_t max_pts = 0;
  for(sample_t& sample : samples)
  {
    int64_t const pts = static_cast<int64_t>(sample.dts_) + sample.cto_;
    if(pts < max_pts)
      sample.flags_ = 0x010100c0;
    else
      max_pts = pts;
  }
}

} // namespace

std::pair<uint64_t, std::vector<sample_t>> get_samples_stbl(
  moov_i const& moov, trak_t const& trak, uint32_t track_id,
  std::pair<uint64_t, uint64_t> const& timespan, uint64_t filesize)
{
  return get_samples_stbl(moov, trak, track_id, timespan, filesize, nullptr);
}

std::pair<uint64_t, std::vector<sample_t>> get_samples_stbl(
  moov_i const& moov, trak_t const& trak, uint32_t track_id,
  std::pair<uint64_t, uint64_t> const& timespan, uint64_t filesize,
  sample_table_checkpoints_t const* checkpoints)
{
  std::pair<uint64_t, std::vector<sample_t>> result(UINT64_MAX, std::vector<sample_t>());
  trak_i const tv = moov.find_trak(track_id);
  mdia_i const mdia(*tv.mdia_);
  mdhd_i const mdhd(*mdia.mdhd_);
  uint32_t const m = mdhd.get_timescale();
  TROV_ASSERT_WHERE(TROV_415, m != 0, "Invalid mdhd.timescale");
  minf_i const minf(*mdia.minf_);
  stbl_i const stbl(*minf.stbl_);
  if(stbl.stts_ == stbl.end() || stbl.stsz_ == stbl.end())
    return result;
  bool const audio = is_audio(trak);

  uint64_t const start_offset = get_leading_empty_edit_ticks(moov, tv);

  stsz_i const stsz(*stbl.stsz_);
  stts_i const stts(*stbl.stts_);
  uint32_t const n = checked_sample_count(stbl);
  if(n == 0)
    return result;
  if(stbl.stco_ == stbl.end() || stbl.stsc_ == stbl.end())
    throw_415("Invalid stbl box: no stco or stsc for " + std::to_string(n) + " samples");
  stco_i const stco(*stbl.stco_);
  stsc_i const stsc(*stbl.stsc_, stco, stsz);
  auto const runs = stts.entries();

  // Checkpoints of the runs serve only a walk from the same leading edit.
  sample_table_checkpoints_t const* const stts_marks =
    checkpoints != nullptr && checkpoints->has_stts_ &&
        checkpoints->start_offset_ == start_offset
      ? checkpoints
      : nullptr;
  stts_position_t const at_start =
    stbl_find_span_start(runs, n, timespan.first, start_offset, stts_marks);
  uint32_t const first = stbl_choose_first_sample(trak, audio, at_start, timespan.first, n);
  stts_position_t const at_first = stbl_walk_to_sample(runs, first, start_offset, stts_marks);
  uint32_t const last = stbl_find_span_end(runs, n, at_first, timespan.second);
  if(first >= last)
    return result;

  stbl_placement_t const tables{stsz, stco, runs, stsc.entries()};
  stsc_position_t const chunk = stbl_find_chunk(tables, first, checkpoints);
  bool const has_stss = stbl.stss_ != stbl.end();
  std::vector<sample_t> samples = stbl_make_samples(
    trak, tables, at_first, chunk, last, stbl_default_flags(audio, has_stss), filesize);
  if(has_stss)
    stbl_mark_sync_samples(stss_i(*stbl.stss_), samples, first, last);
  if(stbl.ctts_ != stbl.end())
    stbl_assign_composition_offsets(ctts_i(*stbl.ctts_).entries(), samples, n, first,
                                    checkpoints);
  if(stbl.subs_ != stbl.end())
    read_subs(*stbl.subs_, samples.begin(), first, last);
  if(stbl.saiz_ != stbl.end() && stbl.saio_ != stbl.end())
  {
    // The saiz describes the track's samples from its first; these are
    // [first, last) of them.
    sample_aux_i const aux(*stbl.saio_, *stbl.saiz_);
    TROV_ASSERT_WHERE(TROV_415, aux.size() <= n, "Invalid saiz box");
    if(trak.is_self_contained(samples.front().sample_description_index_))
      aux.check_within(0, filesize);
    aux.assign(samples.begin(), 0, first, last);
  }
  result.first = start_offset;
  result.second = std::move(samples);
  return result;
}

void remove_edits(mp4_process_context_t& context, trak_t& trak, fragment_samples_t& samples,
                  int32_t first_stored_cto)
{
  std::vector<edit_t>& edits = trak.edts_.edits_;
  if(log_enabled(&context, log_level_debug) && !edits.empty())
  {
    std::ostringstream os;
    print_edits(os, trak.edts_);
    context.log_debug("Editlist found:\n" + os.str());
  }
  if(!edits.empty() && edits.front().media_time_ == -1)
    edits.erase(edits.begin());
  // Decided by the track's first sample, not the read's: a read that
  // begins on a reordered picture (inside a group of pictures) would keep
  // the edit that a read from a key frame folds, and its pictures would be
  // timed differently.
  if(!samples.empty() && !edits.empty() && edits.front().media_time_ >= 0 &&
     edits.front().media_time_ <= first_stored_cto)
  {
    shift_composition_offsets(samples, edits.front().media_time_);
    edits.erase(edits.begin());
  }
  // Without an edit, a first picture that is presented after its decode
  // time (reordered video with no edit list, as fragmented files often
  // are) keeps that presentation time: the other tracks start where the
  // source starts them, and a load that happens to begin at decode time 0
  // times its samples as every other load does.
  if(!edits.empty() && edits.front().media_time_ >= 0)
  {
    edits.resize(1);
    edits.front().segment_duration_ = 0;
  }
  else
    edits.clear();
  if(log_enabled(&context, log_level_debug))
  {
    std::ostringstream os;
    print_edits(os, trak.edts_);
    context.log_debug("Editlist after:\n" + os.str());
  }
}

namespace {

// The media and auxiliary bytes of the samples, run by run of sample
// descriptions: ranges that touch are joined, self-contained data shares
// the scanned chain and other data is read through the handler of its
// (checked) location.
std::pair<unique_buckets_ptr, unique_buckets_ptr> create_sample_buckets(
  mp4_process_context_t& context, mp4_scanner_t const& scanner, trak_t const& trak,
  std::vector<sample_t> const& samples, url_t const& source_url)
{
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux = buckets_create();
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  std::size_t i = 0;
  while(i != samples.size())
  {
    uint32_t const sdi = samples[i].sample_description_index_;
    std::size_t j = i;
    while(j != samples.size() && samples[j].sample_description_index_ == sdi)
      ++j;
    uint32_t const dri = trak.get_sample_entry(sdi).data_reference_index_;
    dref_t const& dref = trak.mdia_.minf_.dref_;
    trov_handler_io_t* handler = nullptr;
    if(!(dref[dri].flags_ & dref_entry_t::self_contained_flag))
      handler = &context.handler_io_cache_->get_handler_io(
        get_data_location(context, dref, dri, source_url));
    auto emit = [&](bucket_writer& writer, uint64_t pos, uint64_t size) {
      if(size == 0)
        return;
      if(handler != nullptr)
        writer.write_io_range(handler, pos, size);
      else
        writer.write(scanner.buckets_.get(), pos, size);
    };
    auto ranges = [&](auto pos_of, auto size_of, bucket_writer& writer) {
      uint64_t start = 0;
      uint64_t size = 0;
      for(std::size_t k = i; k != j; ++k)
      {
        uint64_t const p = pos_of(samples[k]);
        uint64_t const s = size_of(samples[k]);
        if(s == 0)
          continue;
        if(size != 0 && start + size == p)
        {
          size += s;
          continue;
        }
        emit(writer, start, size);
        start = p;
        size = s;
      }
      emit(writer, start, size);
    };
    ranges([](sample_t const& s) { return s.pos_; },
           [](sample_t const& s) { return uint64_t(s.size_); }, data_writer);
    ranges([](sample_t const& s) { return s.aux_pos_; },
           [](sample_t const& s) { return uint64_t(s.aux_size_); }, aux_writer);
    i = j;
  }
  return {std::move(data), std::move(aux)};
}

// Subtitle samples mean the same over any part of their span, so they are
// cut exactly at the span's edges rather than widened to whole samples.
sample_table_t splice_at_span(sample_table_t table, std::pair<uint64_t, uint64_t> span)
{
  uint64_t end = span.second;
  if(end == UINT64_MAX)
    end = get_fragment_samples_span(table.fragment_samples_).second;
  std::vector<uint64_t> times{span.first};
  if(end > span.first)
    times.push_back(end);
  return xfrm_splice_subtitle(std::move(table), times);
}

// The composition offset of the track's first stored sample (of its
// sample table, else of its first movie fragment), as stored; `samples`
// are the ones read for `timespan` and hold at least one.
int32_t first_stored_cto(mp4_process_context_t& context, mp4_scanner_t const& scanner,
                         moov_i const& moov, trak_t const& trak, uint32_t track_id,
                         std::pair<uint64_t, uint64_t> const& timespan,
                         fragment_samples_t const& samples)
{
  if(timespan.first == 0)
    return samples.begin()->cto_;
  trak_i const tv = moov.find_trak(track_id);
  stbl_i const stbl(*minf_i(*mdia_i(*tv.mdia_).minf_).stbl_);
  if(stbl.stsz_ != stbl.end() && checked_sample_count(stbl) != 0)
  {
    if(stbl.ctts_ == stbl.end())
      return 0;
    for(ctts_entry_t const& run : ctts_i(*stbl.ctts_).entries())
      if(run.sample_count_ != 0)
        return run.sample_offset_;
    return 0;
  }
  fragment_samples_t first(0);
  load_fragment_samples(context, scanner, moov, trak, {0, 1}, first);
  return first.empty() ? samples.begin()->cto_ : first.begin()->cto_;
}

} // namespace

sample_table_t load_track_samples(mp4_process_context_t& context,
                                  mp4_scanner_t const& scanner, uint32_t track_id,
                                  url_t const& source_url,
                                  std::pair<uint64_t, uint64_t> const& timespan)
{
  if(log_enabled(&context, log_level_debug) && !source_url.empty())
  {
    std::string text = "load_samples: url=" + source_url.to_string().substr(0, 80) + ":" +
                       std::to_string(track_id);
    if(!(timespan.first == 0 && timespan.second == UINT64_MAX))
      text += ", timespan=" + timespan_to_string(timespan);
    context.log_debug(text);
  }
  TROV_ASSERT(scanner.moov_ != scanner.end());
  // The file's index as every request reads it, from the process's cache
  // when the file has been read before; otherwise (a source that is not a
  // whole stored file, a track the cache could not build) read here.
  std::shared_ptr<stored_file_index_t const> const index =
    scanner.find_cached_index();
  std::shared_ptr<stored_file_index_t::track_t const> const cached =
    index != nullptr ? index->find_track(track_id) : nullptr;
  unique_buckets_ptr moov_box;
  std::unique_ptr<moov_i> read_moov;
  if(cached == nullptr)
  {
    moov_box = scanner.read(scanner.moov_);
    read_moov = std::make_unique<moov_i>(moov_box.get());
  }
  moov_i const& moov = cached != nullptr ? index->moov() : *read_moov;
  trak_t trak = cached != nullptr ? cached->trak_ : trak_t(moov.find_trak(track_id));

  auto stbl = get_samples_stbl(moov, trak, track_id, timespan, scanner.filesize_,
                               cached != nullptr ? &cached->checkpoints_ : nullptr);
  fragment_samples_t samples(stbl.first);
  samples.samples_ = std::move(stbl.second);
  load_fragment_samples(context, scanner, moov, trak, timespan, samples);
  std::sort(samples.prfts_.begin(), samples.prfts_.end(), [](prft_t const& a, prft_t const& b) {
    return std::tie(a.flags_, a.reference_track_id_, a.ntp_timestamp_, a.media_time_) <
           std::tie(b.flags_, b.reference_track_id_, b.ntp_timestamp_, b.media_time_);
  });
  samples.prfts_.erase(
    std::unique(samples.prfts_.begin(), samples.prfts_.end(),
                [](prft_t const& a, prft_t const& b) {
                  return std::tie(a.flags_, a.reference_track_id_, a.ntp_timestamp_, a.media_time_) ==
                         std::tie(b.flags_, b.reference_track_id_, b.ntp_timestamp_, b.media_time_);
                }),
    samples.prfts_.end());
  auto buckets = create_sample_buckets(context, scanner, trak, samples.samples_, source_url);
  samples.data_ = std::move(buckets.first);
  samples.aux_data_ = std::move(buckets.second);
  resolve_dref_urls(trak.mdia_.minf_.dref_, source_url);

  // Only an edit that starts later than 0 needs the track's first sample.
  int32_t anchor = samples.empty() ? 0 : samples.begin()->cto_;
  if(!samples.empty() && trak.edts_.get_media_time() != 0)
    anchor = first_stored_cto(context, scanner, moov, trak, track_id, timespan, samples);
  remove_edits(context, trak, samples, anchor);
  std::pair<uint64_t, uint64_t> span = timespan;
  if(scanner.has_brand(make_fourcc("cmfc")) && scanner.has_brand(make_fourcc("dash")))
  {
    time_range_t const r = add_edit_offset(time_range_t{span.first, span.second}, trak.edts_);
    span = {r.start_, r.end_};
  }
  samples.update_base_media_decode_time();
  if(log_enabled(&context, log_level_debug) && !samples.empty())
    context.log_debug("loaded=" + timespan_to_string({samples.get_start_pts(), samples.get_end_pts()}));

  sample_table_t table =
    strip_stored_ttml_timing(context, sample_table_t(std::move(trak), std::move(samples)));
  if(is_webvtt_or_ttml(table.trak_))
    table = splice_at_span(std::move(table), span);
  auto const kept = get_samples_in_timespan(context, table, span);
  table.fragment_samples_.keep_range(kept.first, kept.second);
  decrypt_protected_samples(context, table);
  return table;
}

unique_buckets_ptr read_iloc_items(mp4_process_context_t& context, dref_t const& dref,
                                   iloc_t const& iloc, url_t const& source_url)
{
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  for(iloc_t::item_t const& item : iloc.items_)
  {
    url_t const location =
      get_data_location(context, dref, item.data_reference_index_, source_url);
    char const* mime = get_mime_type(location);
    if(mime != nullptr && *mime != '\0')
      result->content_type_ = mime;
    trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(location);
    for(iloc_t::extent_t const& extent : item.extents_)
    {
      uint64_t length = extent.length_;
      if(length == 0)
      {
        (void)handler.get_io_buf(extent.offset_, 65536);
        uint64_t const size = handler.size();
        if(extent.offset_ > size)
          throw_415("Invalid iloc box: extent offset past the end of the resource");
        length = size - extent.offset_;
      }
      writer.write_io_range(&handler, extent.offset_, length);
    }
  }
  return result;
}

} // namespace trov
