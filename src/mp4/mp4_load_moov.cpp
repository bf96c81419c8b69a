#include "mp4/mp4_load_moov.h"

#include "core/mp4_exception.h"
#include "core/mp4_mime_type.h"
#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "mp4/mp4_data_location.h"
#include "mp4/mp4_edits.h"
#include "mp4/mp4_load_fragments.h"
#include "mp4/mp4_scanner.h"
#include "mp4/mp4_track_span.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/sample_table_checkpoints.h"
#include "mp4/track_index_cache.h"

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

// floor(d x m / M), one tick more of d when the media timescale is the
// finer one, so that an empty edit never ends a tick early.
uint64_t empty_edit_ticks(uint64_t d, uint32_t m, uint32_t M)
{
  TROV_PARSE_ASSERT(M != 0 && "Invalid mvhd.timescale");
  unsigned __int128 const v = m < M ? (static_cast<unsigned __int128>(d) + 1) * m / M
                                    : static_cast<unsigned __int128>(d) * m / M;
  if(v > UINT64_MAX)
    throw_415("Invalid elst box: empty edit too long");
  return static_cast<uint64_t>(v);
}

// Decode times of the samples, run by run: the first sample that contains
// `t` (times from `start`), its decode time, and the sample index.
struct stts_position_t
{
  uint32_t run_ = 0;
  uint32_t in_run_ = 0;
  uint32_t sample_ = 0;
  uint64_t dts_ = 0;
};

} // namespace

uint64_t get_leading_empty_edit_ticks(moov_i const& moov, trak_i const& trak)
{
  if(trak.edts_ == trak.end())
    return 0;
  edts_i const edts(*trak.edts_);
  if(edts.elst_ == edts.end())
    return 0;
  elst_i const elst(*edts.elst_);
  auto const entries = elst.entries();
  if(entries.empty() || entries[0].media_time_ != -1)
    return 0;
  uint32_t const m = mdhd_i(*mdia_i(*trak.mdia_).mdhd_).get_timescale();
  return empty_edit_ticks(entries[0].segment_duration_, m, mvhd_i(*moov.mvhd_).timescale());
}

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
  uint32_t const n = stsz.size();
  if(n == 0)
    return result;
  if(stbl.stco_ == stbl.end() || stbl.stsc_ == stbl.end())
    throw_415("Invalid stbl box: no stco or stsc for " + std::to_string(n) + " samples");
  stco_i const stco(*stbl.stco_);
  stsc_i const stsc(*stbl.stsc_, stco, stsz);
  auto const runs = stts.entries();

  // The first sample at or after the span start.
  uint64_t const start = timespan.first;
  stts_position_t pos;
  pos.dts_ = start_offset;
  uint64_t track_end = start_offset;
  // Checkpoints of these very tables let each walk below start at the last
  // state before its target that the walk from the first entry passes
  // through; the table checks the full walk makes were made when they were
  // taken.
  bool const marked = checkpoints != nullptr && checkpoints->has_stts_ &&
                      checkpoints->start_offset_ == start_offset;
  {
    stts_position_t p = pos;
    uint32_t r = 0;
    if(marked)
    {
      // Every run before a checkpoint at or before the start ends by then.
      if(auto const* mark = find_last_mark(checkpoints->stts_, start,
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
      if(found && marked)
        break;
    }
    if(marked)
      track_end = checkpoints->track_end_;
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
  }
  uint32_t first = pos.sample_;
  if(first != 0 && pos.dts_ != start)
  {
    uint32_t const frame = audio ? get_audio_frame_ticks(trak) : 0;
    if(!(first != n && frame != 0 && pos.dts_ - start < frame))
      --first;
  }
  // Walk again to the chosen first sample (cheap: by runs).
  uint32_t run = 0;
  uint32_t in_run = 0;
  uint64_t dts = start_offset;
  {
    uint32_t s = 0;
    if(marked)
    {
      // Every run before a checkpoint at or before the sample ends before it.
      if(auto const* mark = find_last_mark(checkpoints->stts_, first,
                                           &sample_table_checkpoints_t::stts_mark_t::sample_))
      {
        run = mark->run_;
        s = mark->sample_;
        dts = mark->dts_;
      }
    }
    while(run != runs.size())
    {
      stts_entry_t const e = runs[run];
      if(first - s < e.sample_count_)
      {
        in_run = first - s;
        dts += uint64_t(in_run) * e.sample_delta_;
        break;
      }
      s += e.sample_count_;
      dts += uint64_t(e.sample_count_) * e.sample_delta_;
      ++run;
    }
  }
  // The end: the first sample at or after the span end.
  uint32_t last = n;
  if(timespan.second != UINT64_MAX)
  {
    uint32_t r = run;
    uint32_t i = in_run;
    uint64_t t = dts;
    uint32_t s = first;
    for(; s != n && r != runs.size(); )
    {
      if(s != first && t >= timespan.second)
        break;
      t += runs[r].sample_delta_;
      ++s;
      if(++i == runs[r].sample_count_)
      {
        ++r;
        i = 0;
      }
    }
    last = s;
  }
  if(first >= last)
    return result;

  // The chunk of the first sample.
  auto const chunks = stsc.entries();
  uint32_t entry = 0;
  uint32_t chunk = 0;       // 0-based
  uint32_t in_chunk = 0;    // samples of the chunk before `first`
  {
    uint64_t s = 0;
    if(checkpoints != nullptr)
    {
      // The entries before a checkpoint at or before the sample hold
      // chunks before it.
      if(auto const* mark = find_last_mark(checkpoints->stsc_, uint64_t(first),
                                           &sample_table_checkpoints_t::stsc_mark_t::sample_))
      {
        entry = mark->entry_;
        s = mark->sample_;
      }
    }
    for(;;)
    {
      TROV_ASSERT_WHERE(TROV_415, entry < chunks.size(), "Missing samples-to-chunk info");
      stsc_entry_t const e = chunks[entry];
      uint64_t const next_first = entry + 1 < chunks.size()
                                    ? chunks[entry + 1].first_chunk_
                                    : uint64_t(stco.size()) + 1;
      if(e.first_chunk_ == 0 || next_first < e.first_chunk_)
        throw_415("Invalid stsc box: chunk numbers out of order");
      uint64_t const covered = uint64_t(e.samples_per_chunk_) * (next_first - e.first_chunk_);
      if(e.samples_per_chunk_ != 0 && first - s < covered)
      {
        uint64_t const k = (first - s) / e.samples_per_chunk_;
        chunk = static_cast<uint32_t>(e.first_chunk_ - 1 + k);
        in_chunk = static_cast<uint32_t>((first - s) % e.samples_per_chunk_);
        break;
      }
      s += covered;
      ++entry;
    }
  }
  auto chunk_offset = [&](uint32_t c) {
    if(c >= stco.size())
      throw_415("Invalid stsc box: chunk " + std::to_string(c + 1) + " past the " +
                std::to_string(stco.size()) + " entries of stco");
    return stco[c];
  };
  uint64_t offset = chunk_offset(chunk);
  uint32_t chunk_first = first - in_chunk;
  for(uint32_t s = chunk_first; s != first; ++s)
    offset += stsz.get_size(s);

  bool const has_stss = stbl.stss_ != stbl.end();
  uint32_t const default_flags = audio ? (has_stss ? 0x02810040u : 0x02800040u)
                                       : (has_stss ? 0x010100c0u : 0x02400040u);
  uint32_t spc = chunks[entry].samples_per_chunk_;
  uint32_t sdi = chunks[entry].sample_description_index_;
  uint32_t in = in_chunk;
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
    stts_entry_t const e = runs[run];
    s.dts_ = dts;
    s.duration_ = e.sample_delta_;
    s.sample_description_index_ = sdi;
    s.size_ = stsz.get_size(first + i);
    s.pos_ = offset;
    s.flags_ = default_flags;
    if(self && (s.pos_ > filesize || s.size_ > filesize - s.pos_))
      throw_415("Invalid stsz box: sample " + std::to_string(first + i + 1) +
                " runs past the end of the file");
    dts += e.sample_delta_;
    if(++in_run == e.sample_count_)
    {
      ++run;
      in_run = 0;
    }
    offset += s.size_;
    if(++in == spc && i + 1 != samples.size())
    {
      ++chunk;
      in = 0;
      if(entry + 1 < chunks.size() && chunks[entry + 1].first_chunk_ == chunk + 1)
      {
        ++entry;
        spc = chunks[entry].samples_per_chunk_;
        sdi = chunks[entry].sample_description_index_;
      }
      offset = chunk_offset(chunk);
    }
  }
  if(has_stss)
  {
    auto const sync = stss_i(*stbl.stss_).entries();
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
  if(stbl.ctts_ != stbl.end())
  {
    auto const ctts = ctts_i(*stbl.ctts_).entries();
    uint32_t k = 0;
    uint32_t s = 0;
    // Encoders with B-frames often write one entry per sample. When there
    // are exactly as many entries as samples, entry i is sample i's (in a
    // well-formed table each entry covers at least one sample and together
    // they cover every sample), so a span deep into a long track starts there directly
    // instead of counting through every entry before it.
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
    uint32_t left = k != ctts.size() ? s + ctts[k].sample_count_ - first : 0;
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
  if(stbl.subs_ != stbl.end())
    read_subs(*stbl.subs_, samples.begin(), first, last);
  if(stbl.saiz_ != stbl.end() && stbl.saio_ != stbl.end())
  {
    sample_aux_i const aux(*stbl.saio_, *stbl.saiz_);
    TROV_ASSERT_WHERE(TROV_415, aux.size() <= samples.size(), "Invalid saiz box");
    aux.assign(samples.begin(), 0);
  }
  result.first = start_offset;
  result.second = std::move(samples);
  return result;
}

void remove_edits(mp4_process_context_t& context, trak_t& trak, fragment_samples_t& samples)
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
  if(!samples.empty() && !edits.empty() && edits.front().media_time_ >= 0 &&
     edits.front().media_time_ <= samples.begin()->cto_)
  {
    int32_t const shift = static_cast<int32_t>(edits.front().media_time_);
    if(shift != 0)
      for(sample_t& s : samples)
        s.cto_ -= shift;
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
        get_data_location(dref, dri, source_url));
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
    track_index_cache_t::instance().find(scanner);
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

  remove_edits(context, trak, samples);
  std::pair<uint64_t, uint64_t> span = timespan;
  if(scanner.has_brand(make_fourcc("cmfc")) && scanner.has_brand(make_fourcc("dash")))
  {
    time_range_t const r = add_edit_offset(time_range_t{span.first, span.second}, trak.edts_);
    span = {r.start_, r.end_};
  }
  samples.update_base_media_decode_time();
  if(log_enabled(&context, log_level_debug) && !samples.empty())
    context.log_debug("loaded=" + timespan_to_string({samples.get_start_pts(), samples.get_end_pts()}));

  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  for(auto const& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    uint32_t const code = entry->fourcc_;
    bool const ttml = (handler == make_fourcc("subt") && code == make_fourcc("stpp")) ||
                      (handler == make_fourcc("text") && code == make_fourcc("dfxp"));
    if(ttml || code == make_fourcc("wvtt"))
      throw exception(TROV_NOT_IMPLEMENTED,
                      "load_track_samples: subtitle timing and splicing of stored "
                      "WebVTT and TTML tracks");
  }
  keep_samples_in_span(samples, span);
  for(sample_t const& s : samples)
  {
    if(trak.get_sample_entry(s.sample_description_index_).sinfs_.empty() == false)
      throw exception(TROV_NOT_IMPLEMENTED,
                      "load_track_samples: decryption of protected input");
  }
  return sample_table_t(std::move(trak), std::move(samples));
}

unique_buckets_ptr read_iloc_items(mp4_process_context_t& context, dref_t const& dref,
                                   iloc_t const& iloc, url_t const& source_url)
{
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  for(iloc_t::item_t const& item : iloc.items_)
  {
    url_t const location = get_data_location(dref, item.data_reference_index_, source_url);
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
