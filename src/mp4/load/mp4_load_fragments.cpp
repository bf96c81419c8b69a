/*
 * Finds the byte ranges that hold one track's fragments for a time span, then walks the boxes in
 * them and appends what they describe to the caller's result. Range selection tries the mfra, then
 * the sidx, then all that follows the moov, and a walker visits the chosen ranges in order. The
 * walker carries decode time, file position, sample defaults and pending event messages from box
 * to box, so each fragment depends on those walked before it. Selection works on whole fragments
 * and can therefore yield samples outside the span, which the caller has to trim.
 */
#include "mp4/load/mp4_load_fragments.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_progress.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/model/mp4_track.h"
#include "mp4/model/mp4_track_span.h"
#include "mp4/mp4_views_event.h"
#include "mp4/mp4_views_index.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_writer.h"

#include <algorithm>
#include <memory>
#include <string>

namespace trov {

namespace {

constexpr uint32_t type_moof = make_fourcc("moof");

[[noreturn]] void throw_415(std::string const& text)
{
  throw exception(TROV_415, text);
}

// The entries of one tfra between two positions, by time.
tfra_i::const_iterator lower_bound_time(tfra_i::const_iterator first,
                                        tfra_i::const_iterator last, uint64_t t)
{
  // A binary search, so the entries must ascend by time. Among entries of equal time it gives the
  // first, which keeps a fragment that starts exactly at t.
  return std::partition_point(first, last, [t](tfra_t::entry_t const& e) { return e.time_ < t; });
}

// Where the fragment at `moof_offset` ends: at the next moof that any tfra
// of the mfra lists, else at the mfra.
uint64_t next_moof_offset(mfra_i const& mfra, uint64_t moof_offset, uint64_t mfra_offset)
{
  // All tfra boxes are consulted because another track's fragment may lie between two of this
  // track's. With this track's moofs at 1000 and 5000 and another's at 3000, the fragment at 1000
  // ends at 3000.
  uint64_t result = mfra_offset;
  for(auto it = mfra.reader_.begin(); it != mfra.reader_.end(); ++it)
  {
    if((*it).type() != make_fourcc("tfra"))
      continue;
    tfra_i const tfra(*it);
    // The comparison is "at or before", so the entry for this moof and any duplicates of it are
    // passed over; stopping on one of them would make the fragment empty.
    auto const found = std::partition_point(
      tfra.begin(), tfra.end(),
      [moof_offset](tfra_t::entry_t const& e) { return e.moof_offset_ <= moof_offset; });
    if(found != tfra.end())
      result = std::min(result, (*found).moof_offset_);
  }
  return result;
}

// Called for each entry as it is used, so entries outside the span are not checked.
void check_tfra_entry(tfra_t::entry_t const& e, uint64_t filesize)
{
  // The numbers are stored 1-based; the view gives 0 as UINT32_MAX.
  if(e.traf_number_ == UINT32_MAX || e.trun_number_ == UINT32_MAX ||
     e.sample_number_ == UINT32_MAX)
    throw_415("Invalid tfra box: entry number 0");
  if(e.moof_offset_ >= filesize)
    throw_415("Invalid tfra box: moof offset " + std::to_string(e.moof_offset_) +
              " past the end of the file");
}

std::vector<chunk_range_t> chunks_from_mfra(mp4_scanner_t const& scanner,
                                            moov_i const& moov, trak_t const& trak,
                                            std::pair<uint64_t, uint64_t> const& span,
                                            bool& found)
{
  std::vector<chunk_range_t> result;
  unique_buckets_ptr const box = scanner.read(scanner.mfra_);
  mfra_i const mfra(box.get());
  auto const tfra_it = mfra.find_tfra(trak.tkhd_.track_id_);
  if(tfra_it == mfra.end())
    return result;
  // Set before the entries are looked at: a tfra that exists but selects nothing still settles the
  // matter, and the caller returns the empty list instead of trying the sidx.
  found = true;
  tfra_i const tfra(*tfra_it);
  auto first = lower_bound_time(tfra.begin(), tfra.end(), span.first);
  // The search gave the first fragment at or after the start, so the one before it normally covers
  // the start. It is skipped when the next begins less than one audio frame later. With entries at
  // 48000 and 96000 and a frame of 1024, a start of 95500 begins at 96000, while a start of 90000
  // steps back to 48000.
  if(first != tfra.begin())
  {
    if(first == tfra.end())
      --first;
    else if((*first).time_ != span.first)
    {
      uint64_t const t = (*first).time_;
      uint32_t const frame = get_audio_frame_ticks(trak);
      if(!(frame != 0 && t - span.first < frame))
        --first;
    }
  }
  auto last = tfra.end();
  if(span.second != UINT64_MAX && first != tfra.end())
  {
    // The search for the end begins one past the first fragment, so at least one fragment is kept
    // even for an empty span. A fragment that starts exactly at the span's end is left out.
    auto next = first;
    ++next;
    last = lower_bound_time(next, tfra.end(), span.second);
  }
  // Several entries in a row may name the same moof; without this test its samples would be
  // appended once per entry. The initial value matches no entry, since check_tfra_entry refuses
  // offsets at or past the file size.
  uint64_t previous = UINT64_MAX;
  for(auto it = first; it != last; ++it)
  {
    tfra_t::entry_t const e = *it;
    check_tfra_entry(e, scanner.filesize_);
    if(e.moof_offset_ == previous)
      continue;
    previous = e.moof_offset_;
    uint64_t const end = next_moof_offset(mfra, e.moof_offset_, scanner.mfra_.offset());
    // The end is never past the mfra, so this catches a moof listed at or after it and keeps the
    // size below from wrapping around.
    if(end <= e.moof_offset_)
      throw_415("Invalid tfra box: fragment at " + std::to_string(e.moof_offset_) +
                " after the mfra");
    result.push_back(chunk_range_t{e.time_, e.moof_offset_, end - e.moof_offset_});
  }
  (void)moov;
  return result;
}

// Whether the fragments go on past the end of what the first sidx
// indexes: a DASH file of joined segments has a sidx per segment, and the
// first one then describes only the first segment. The boxes that lead a
// segment (styp, prft, emsg, free space) are stepped over.
bool indexes_one_segment(mp4_scanner_t const& scanner, uint64_t index_end)
{
  for(mp4_scanner_t::const_iterator it(&scanner, index_end); it != scanner.end(); ++it)
  {
    switch(it->type_)
    {
    case make_fourcc("styp"):
    case make_fourcc("prft"):
    case make_fourcc("emsg"):
    case make_fourcc("free"):
    case make_fourcc("skip"):
      // Advancing needs a size that leads to another box within the file; a size of 0 or one
      // beyond the remaining bytes ends the search.
      if(it->size_ == 0 || it->size_ > scanner.filesize_ - it.offset())
        return false;
      continue;
    case make_fourcc("sidx"):
    case type_moof:
      return true;
    default:
      return false;
    }
  }
  return false;
}

// Gives at most one range, which joins all the selected subsegments, unlike the mfra path with its
// range per fragment. The range carries no time, so the walker takes the decode time from the
// fragments themselves.
std::vector<chunk_range_t> chunks_from_sidx(mp4_scanner_t const& scanner,
                                            trak_t const& trak,
                                            std::pair<uint64_t, uint64_t> const& span,
                                            bool& found)
{
  std::vector<chunk_range_t> result;
  unique_buckets_ptr const box = scanner.read(scanner.sidx_);
  sidx_i const sidx(box.get());
  if(sidx.get_reference_id() != trak.tkhd_.track_id_)
    return result;
  found = true;
  struct ref_t
  {
    uint64_t time_;
    uint64_t size_;
  };
  std::vector<ref_t> refs;
  refs.reserve(sidx.size());
  // The sidx stores durations, not times, so each reference's start is summed up here. From an
  // earliest time of 0 and durations of 90000, the references start at 0, 90000 and 180000.
  uint64_t t = sidx.get_earliest_presentation_time();
  auto it = sidx.begin();
  for(uint32_t i = 0; i != sidx.size(); ++i, ++it)
  {
    sidx_i::reference_t const r = *it;
    // The top bit of this word is the reference type in ISO/IEC 14496-12; the low 31 bits are the
    // size.
    refs.push_back(ref_t{t, r.referenced_size_ & 0x7fffffffu});
    t += r.subsegment_duration_;
  }
  uint64_t const index_start = scanner.sidx_.end_offset();
  if(sidx.get_first_offset() > scanner.filesize_ - index_start)
    throw_415("Invalid sidx box: first offset past the end of the file");
  uint64_t index_end = index_start + sidx.get_first_offset();
  for(ref_t const& r : refs)
    index_end += r.size_;
  if(index_end < scanner.filesize_ && indexes_one_segment(scanner, index_end))
  {
    // Taking back the earlier true sends create_chunks on to the range of everything after the
    // moov, so the later segments are not lost.
    found = false;
    return result;
  }
  auto const by_time = [](uint64_t v) {
    return [v](ref_t const& r) { return r.time_ < v; };
  };
  auto first = std::partition_point(refs.begin(), refs.end(), by_time(span.first));
  // The same choice of first fragment as for the tfra. A start past the last reference's time
  // steps back to that reference; an empty list has nothing to step back to.
  if(first != refs.begin() && (first == refs.end() || first->time_ != span.first))
  {
    uint32_t const frame = get_audio_frame_ticks(trak);
    if(first == refs.end() || !(frame != 0 && first->time_ - span.first < frame))
      --first;
  }
  auto last = refs.end();
  if(span.second != UINT64_MAX && first != refs.end())
    last = std::partition_point(first + 1, refs.end(), by_time(span.second));
  // References lie back to back, so the sizes before the first selected one give its position. If
  // the sidx ends at 1000 with first offset 0 and sizes 500, 700 and 600, selecting the last two
  // gives offset 1500 and size 1300.
  uint64_t offset = scanner.sidx_.end_offset() + sidx.get_first_offset();
  for(auto r = refs.begin(); r != first; ++r)
    offset += r->size_;
  uint64_t size = 0;
  for(auto r = first; r != last; ++r)
    size += r->size_;
  // Comparing the size with what remains after the offset avoids a sum that could wrap around.
  if(offset > scanner.filesize_ || size > scanner.filesize_ - offset)
    throw_415("Invalid sidx box: references past the end of the file");
  if(size != 0)
    result.push_back(chunk_range_t{UINT64_MAX, offset, size});
  return result;
}

// What a moof yields for the track.
struct moof_result_t
{
  // Stays UINT64_MAX when the moof has no traf for the track, which is how read_moof tells that
  // case from a traf without samples.
  uint64_t base_media_decode_time_ = UINT64_MAX;
  std::vector<sample_t> samples_;
};

// Serves one walk over one track. It keeps references to the context, scanner, track and output,
// which must outlive it; the moov is read only in the constructor.
class fragment_walker_t
{
public:
  fragment_walker_t(mp4_process_context_t& context, mp4_scanner_t const& scanner,
                    moov_i const& moov, trak_t const& trak, fragment_samples_t& out)
    : context_(context), scanner_(scanner), trak_(trak), out_(out)
  {
    // Holds when there is no mvex or no trex for the track. A trex index of 0 is also read as 1,
    // whereas a tfhd that states 0 is refused.
    running_.sample_description_index_ = 1;
    if(moov.mvex_ == moov.end())
      return;
    mvex_i const mvex(*moov.mvex_);
    TROV_ASSERT_WHERE(TROV_415, mvex.trex_ != mvex.end(), "Need one or more trex box");
    for(auto it = mvex.reader_.begin(); it != mvex.reader_.end(); ++it)
    {
      if((*it).type() != make_fourcc("trex"))
        continue;
      trex_i const trex(*it);
      TROV_ASSERT_WHERE(TROV_415, trex.get_track_id() != 0, "Invalid track_id in trex box");
      if(trex.get_track_id() != trak.tkhd_.track_id_)
        continue;
      uint32_t const sdi = trex.get_default_sample_description_index();
      running_.sample_description_index_ = sdi == 0 ? 1 : sdi;
      defaults_.duration_ = trex.get_default_sample_duration();
      defaults_.size_ = trex.get_default_sample_size();
      defaults_.flags_ = trex.get_default_sample_flags();
    }
  }

  void walk(std::vector<chunk_range_t> const& ranges)
  {
    if(ranges.empty())
      return;
    // Only the first range's time is used; later ranges continue from the running time and from
    // what their own fragments state.
    running_.dts_ = ranges.front().time_;
    time_from_index_ = running_.dts_ != UINT64_MAX;
    uint64_t total = 0;
    for(chunk_range_t const& r : ranges)
      total += r.size_;
    progress_meter_t meter(context_, total);
    uint64_t walked = 0;
    for(std::size_t i = 0; i != ranges.size(); ++i)
    {
      chunk_range_t const& range = ranges[i];
      // Also guarantees that the end computed next cannot wrap around.
      if(range.offset_ > scanner_.filesize_ || range.size_ > scanner_.filesize_ - range.offset_)
        throw_415("Invalid fragment range past the end of the file");
      uint64_t const end = range.offset_ + range.size_;
      bool has_moof = false;
      mp4_scanner_t::const_iterator it(&scanner_, range.offset_);
      // The test is on where a box starts, so a box that begins inside the range is handled whole
      // even if it extends beyond it.
      for(; it.offset() < end; ++it)
      {
        scanner_.check_inside(it);
        switch(it->type_)
        {
        case make_fourcc("styp"): read_styp(it); leading_ = true; break;
        case make_fourcc("prft"): read_prft(it); leading_ = true; break;
        case make_fourcc("emsg"): emsgs_.push_back(scanner_.read(it)); leading_ = true; break;
        case type_moof: read_moof(it); has_moof = true; leading_ = false; break;
        default: break;
        }
        walked += it.end_offset() - it.offset();
        meter.update(walked, false);
      }
      if(leading_ || !has_moof)
      {
        // The boxes that lead a fragment (styp, prft, emsg) of a CMAF or
        // DASH file lie before its moof, so an index that points at each
        // moof ends every range with the next fragment's leading boxes.
        // They go with that fragment when it is the next range, and are
        // dropped when it is outside the span; anything else lacks a moof.
        bool const next_is_moof = it.offset() < scanner_.filesize_ && (*it).type_ == type_moof;
        // Leading boxes are accepted at the end of a range only if that range had a moof and
        // another moof follows at once.
        if(!has_moof || !next_is_moof)
          throw_415("moof box expected");
        // The next range must start exactly where this one stopped. Otherwise the pending messages
        // would be given to an unrelated later fragment and timed by its decode time.
        bool const carried = i + 1 != ranges.size() && ranges[i + 1].offset_ == it.offset();
        if(!carried)
        {
          emsgs_.clear();
          leading_ = false;
        }
      }
    }
    meter.update(walked, true);
  }

private:
  void read_styp(mp4_scanner_t::const_iterator const& it)
  {
    // The first styp wins, including one that was already in the output before the walk.
    if(out_.styp_)
      return;
    unique_buckets_ptr const box = scanner_.read(it);
    ftyp_i const view(box.get());
    out_.styp_ = std::make_shared<ftyp_t>(ftyp_t::ftyp_t_from_view(view));
  }

  void read_prft(mp4_scanner_t::const_iterator const& it)
  {
    unique_buckets_ptr const box = scanner_.read(it);
    prft_i const view(box.get());
    if(view.get_reference_track_id() == trak_.tkhd_.track_id_)
      out_.prfts_.push_back(prft_t(view));
  }

  void read_moof(mp4_scanner_t::const_iterator const& it)
  {
    uint64_t const moof_offset = it.offset();
    uint64_t const moof_end = it.end_offset();
    // The default place of the media data is the first payload byte of the box after the moof. A
    // moof of 200 bytes followed by an 8 byte header gives 208 from the start of the moof. At the
    // end of the file there is no header to add.
    uint64_t default_data_offset = moof_end - moof_offset;
    if(moof_end != scanner_.filesize_)
      default_data_offset += mp4_scanner_t::const_iterator(&scanner_, moof_end)->header_size_;
    unique_buckets_ptr const box = scanner_.read(it);
    box_reader::box_t const moof_box(box.get());
    moof_i const moof(moof_box);
    running_.pos_ = moof_offset;
    moof_result_t result = get_samples_moof(moof_box, moof, moof_offset, default_data_offset);
    // A time already present, such as one from the sample table, is kept.
    if(!out_.has_base_media_decode_time())
      out_.base_media_decode_time_ = result.base_media_decode_time_;
    if(result.base_media_decode_time_ == UINT64_MAX)
    {
      emsgs_.clear();
      return;
    }
    // The messages are converted only now because they need the decode time of the fragment they
    // precede, which was unknown when they were read.
    for(unique_buckets_ptr const& emsg : emsgs_)
      out_.emsgs_.push_back(emsg_read(emsg_i(emsg.get()), result.base_media_decode_time_,
                                      trak_.mdia_.mdhd_.timescale_));
    emsgs_.clear();
    out_.samples_.insert(out_.samples_.end(), result.samples_.begin(), result.samples_.end());
  }

  moof_result_t get_samples_moof(box_reader::box_t const& moof_box, moof_i const& moof,
                                 uint64_t moof_offset, uint64_t default_data_offset)
  {
    moof_result_t result;
    for(auto it = moof.reader_.begin(); it != moof.reader_.end(); ++it)
    {
      if((*it).type() != make_fourcc("traf"))
        continue;
      traf_i const traf(*it);
      box_reader::box_t const tfhd_box = *traf.tfhd_;
      TROV_ASSERT_WHERE(TROV_415, tfhd_box.get_payload_size() >= 8, "Invalid tfhd box");
      tfhd_i const tfhd(tfhd_box);
      TROV_ASSERT_WHERE(TROV_415, tfhd.get_track_id() != 0, "Invalid track_id in tfhd box");
      if(tfhd.get_track_id() != trak_.tkhd_.track_id_)
        continue;
      // Base and default offset are local to each traf, so one traf's choice does not leak into
      // the next.
      uint64_t base = moof_offset;
      uint64_t ddo = default_data_offset;
      uint32_t const flags = tfhd.get_flags();
      if(flags & 0x020000)
        ddo = 0;
      if(flags & 0x000002)
      {
        uint32_t const sdi = tfhd.get_sample_description_index();
        TROV_ASSERT_WHERE(TROV_415, sdi != 0, "Invalid sample_description_index in tfhd box");
        running_.sample_description_index_ = sdi;
      }
      if(flags & 0x000008)
        defaults_.duration_ = tfhd.get_default_sample_duration();
      if(flags & 0x000010)
        defaults_.size_ = tfhd.get_default_sample_size();
      if(flags & 0x000020)
        defaults_.flags_ = tfhd.get_default_sample_flags();
      if((flags & 0x010000) && !(flags & 0x000008))
        TROV_ASSERT_WHERE(TROV_415, false, "duration-is-empty requires default-sample-duration");
      if(flags & 0x000001)
      {
        // For data in this file, a stated base equal to the moof or to the default data position
        // changes nothing: with a moof at 1000 and a default of 208, both 1000 and 1208 keep base
        // 1000. Another value becomes the base and ends the use of the default. The sample
        // description must be settled first, since it decides whether the data is in this file.
        uint64_t const bdo = tfhd.get_base_data_offset();
        bool const self = trak_.is_self_contained(running_.sample_description_index_);
        if(!(self && bdo != moof_offset && bdo != moof_offset + ddo))
        {
          base = bdo;
          ddo = 0;
        }
      }
      // An index entry's time is the presentation time of the fragment's
      // random access sample (ISO/IEC 14496-12 tfra), ahead of its decode
      // time by that sample's composition offset. It only stands in for a
      // decode time the fragment does not state, so a tfdt or tfxd of the
      // first fragment of the walk replaces it rather than competing with
      // it as a running time would.
      if(time_from_index_ && (traf.tfdt_ != traf.end() || traf.tfxd_ != traf.end()))
        running_.dts_ = UINT64_MAX;
      // Cleared at the track's first traf. From then on the running time is a true decode time,
      // and get_traf_decode_time may weigh it against what a fragment states.
      time_from_index_ = false;
      running_.dts_ = get_traf_decode_time(context_, traf, running_);
      // An index rather than an iterator, because add_samples_traf may reallocate the vector. The
      // iterator is taken only after it returns.
      std::size_t const first = result.samples_.size();
      add_samples_traf(result.samples_, traf, base, ddo);
      uint32_t const n = static_cast<uint32_t>(result.samples_.size() - first);
      auto const samples = result.samples_.begin() + static_cast<std::ptrdiff_t>(first);
      if(traf.subs_ != traf.end())
        read_subs(*traf.subs_, samples, 0, n);
      if(traf.saio_ != traf.end() && traf.saiz_ != traf.end())
      {
        sample_aux_i const aux(*traf.saio_, *traf.saiz_);
        // There may be fewer entries than samples but never more, so that the assignment stays
        // within this traf's samples.
        TROV_ASSERT_WHERE(TROV_415, aux.size() <= n, "Invalid saiz box");
        if(trak_.is_self_contained(running_.sample_description_index_))
          aux.check_within(moof_offset, scanner_.filesize_);
        aux.assign(samples, moof_offset);
      }
      else if(traf.senc_ != traf.end())
      {
        senc_i const senc(*traf.senc_, 8);
        if(senc.size() != 0)
        {
          TROV_ASSERT_WHERE(TROV_415, senc.size() == n, "Invalid senc box");
          auto entry = senc.begin();
          for(uint32_t i = 0; i != n; ++i, ++entry)
          {
            sample_t& s = samples[i];
            s.aux_size_ = entry.get_size();
            // The entry's distance from the start of the box data in memory is turned into a file
            // position: 120 bytes in, for a moof at 1000, gives 1120.
            s.aux_pos_ = moof_offset + static_cast<uint64_t>(entry.data() - moof_box.data());
          }
          TROV_ASSERT_WHERE(TROV_415, entry.offset() == senc.size_, "Invalid senc box");
        }
      }
      // The first traf of the track decides. The running time has by now moved past the last
      // sample, so the first sample's own time is used when there is one.
      if(result.base_media_decode_time_ == UINT64_MAX)
        result.base_media_decode_time_ = n != 0 ? result.samples_[first].dts_ : running_.dts_;
    }
    return result;
  }

  // Leaves the running time and position just past the last sample, where a trun without a data
  // offset and a fragment without a decode time carry on.
  void add_samples_traf(std::vector<sample_t>& samples, traf_i const& traf, uint64_t base,
                        uint64_t default_data_offset)
  {
    TROV_ASSERT_WHERE(TROV_415, running_.sample_description_index_ != 0,
                      "Invalid sample_description_index");
    bool const self = trak_.is_self_contained(running_.sample_description_index_);
    uint64_t const filesize = scanner_.filesize_;
    uint64_t total = 0;
    for(auto it = traf.reader_.begin(); it != traf.reader_.end(); ++it)
    {
      if((*it).type() == make_fourcc("trun"))
        total += trun_i(*it).size();
    }
    // Each sample takes a record; a count that no file of this size can
    // hold is damage, and would exhaust memory before anything is read.
    if(total > filesize)
      throw_415("Invalid trun box: " + std::to_string(total) + " samples");
    std::size_t const first_added = samples.size();
    samples.reserve(samples.size() + total);
    bool first_trun = true;
    bool const video = has_video_handler(trak_);
    for(auto it = traf.reader_.begin(); it != traf.reader_.end(); ++it)
    {
      if((*it).type() != make_fourcc("trun"))
        continue;
      trun_i const trun(*it);
      bool has_first = trun.has_first_sample_flags();
      uint32_t first_flags = map_legacy_sample_flags(trun.get_first_sample_flags());
      uint32_t run_flags = defaults_.flags_;
      // Neither the run nor the defaults say anything about the samples. For video, the first
      // sample of the run is then taken as a sync sample and the rest as dependent, unless the run
      // states its first sample's flags; for other tracks each sample counts as independent.
      if(!trun.has_sample_flags() && defaults_.flags_ == 0)
      {
        if(video)
        {
          run_flags = 0x01410000;
          if(!has_first)
          {
            first_flags = 0x02400000;
            has_first = true;
          }
        }
        else
          run_flags = 0x02800040;
      }
      if(trun.has_data_offset())
      {
        // A signed offset (ISO/IEC 14496-12): data may precede the base.
        int64_t offset = trun.get_data_offset();
        // An offset that would fall before the default data position is raised to it: 0 becomes
        // 208 in the case of a 200 byte moof and an 8 byte header. A default of 0 turns this off,
        // so that negative offsets can take effect.
        if(default_data_offset != 0 && offset < static_cast<int64_t>(default_data_offset))
          offset = static_cast<int64_t>(default_data_offset);
        if(offset < 0 && static_cast<uint64_t>(-offset) > base)
          throw_415("Invalid trun box: data offset before the start of the file");
        // Unsigned addition handles the negative case by wrapping: base 5000 and offset -200 give
        // 4800. The check above has refused anything that would go below 0.
        running_.pos_ = base + static_cast<uint64_t>(offset);
      }
      else if(first_trun)
        running_.pos_ = base + default_data_offset;
      first_trun = false;
      for(uint32_t i = 0; i != trun.size(); ++i)
      {
        trun_i::sample_t const v = trun[i];
        sample_t s;
        s.dts_ = running_.dts_;
        s.pos_ = running_.pos_;
        s.sample_description_index_ = running_.sample_description_index_;
        s.duration_ = trun.has_sample_duration() ? v.duration_ : defaults_.duration_;
        s.size_ = trun.has_sample_size() ? v.size_ : defaults_.size_;
        if(trun.has_sample_flags())
          s.flags_ = map_legacy_sample_flags(v.flags_);
        else
          s.flags_ = i == 0 && has_first ? first_flags : run_flags;
        // Reads the stored 32 bits as signed, so 0xFFFFFFFF becomes -1.
        s.cto_ = trun.has_sample_composition_time_offset()
                   ? static_cast<int32_t>(static_cast<uint32_t>(v.composition_offset_))
                   : 0;
        // Only data in this file can be compared with its size. The two-step comparison avoids
        // overflow in position plus size.
        if(self && (s.pos_ > filesize || s.size_ > filesize - s.pos_))
          throw_415("Invalid trun box: sample data at " + std::to_string(s.pos_) +
                    " past the end of the file");
        samples.push_back(s);
        running_.dts_ += s.duration_;
        running_.pos_ += s.size_;
      }
    }
    if(traf.sdtp_ != traf.end())
    {
      sdtp_i const sdtp(*traf.sdtp_);
      std::size_t const added = samples.size() - first_added;
      // An sdtp whose count differs from the samples added is ignored, not treated as an error.
      if(sdtp.size() == added)
      {
        for(uint32_t i = 0; i != sdtp.size(); ++i)
        {
          uint32_t const b = sdtp[i];
          sample_t& s = samples[first_added + i];
          // The sdtp byte replaces bits 20 to 27 of the flags, and its dependency field then
          // decides the sync state. For 0x20 the field is 2, so the sample becomes a sync sample;
          // 0 and 1 make it non-sync, and 3 leaves that bit alone.
          s.flags_ = (s.flags_ & ~0x0ff00000u) | (b << 20);
          uint32_t const depends_on = (b >> 4) & 3;
          if(depends_on == 0 || depends_on == 1)
            s.flags_ |= sample_non_sync_flag;
          else if(depends_on == 2)
            s.flags_ &= ~sample_non_sync_flag;
        }
      }
    }
  }

  mp4_process_context_t& context_;
  mp4_scanner_t const& scanner_;
  trak_t const& trak_;
  fragment_samples_t& out_;
  sample_defaults_t defaults_;
  // Not a stored sample: it holds the decode time, position and sample description that the next
  // sample will get.
  sample_t running_;
  // Messages read but not yet tied to a fragment; the next moof takes or drops them.
  std::vector<unique_buckets_ptr> emsgs_;
  // True while the latest styp, prft or emsg has had no moof after it. It outlives a range, so
  // that leading boxes can pass to the next one.
  bool leading_ = false;
  bool time_from_index_ = false;
};

} // namespace

std::vector<chunk_range_t> create_chunks(mp4_process_context_t& context,
                                         mp4_scanner_t const& scanner,
                                         moov_i const& moov, trak_t const& trak,
                                         std::pair<uint64_t, uint64_t> const& timespan)
{
  (void)context;
  // Kept apart from the result because an index may cover the track and still select nothing,
  // which must not fall through to the next method.
  bool found = false;
  if(scanner.mfra_ != scanner.end())
  {
    std::vector<chunk_range_t> result = chunks_from_mfra(scanner, moov, trak, timespan, found);
    if(found)
      return result;
  }
  if(scanner.sidx_ != scanner.end())
  {
    std::vector<chunk_range_t> result = chunks_from_sidx(scanner, trak, timespan, found);
    if(found)
      return result;
  }
  // The scan stops at the first sidx or moof, so a file whose sidx came
  // first (and was not usable above) has no recorded moof.
  if(scanner.moof_ != scanner.end() || scanner.sidx_ != scanner.end())
  {
    TROV_ASSERT_WHERE(TROV_500, scanner.moov_ != scanner.end(), "first != last");
    uint64_t const start = scanner.moov_.end_offset();
    // Without a usable index the whole remainder is walked, whatever the span.
    return {chunk_range_t{UINT64_MAX, start, scanner.filesize_ - start}};
  }
  return {};
}

void load_fragment_samples(mp4_process_context_t& context, mp4_scanner_t const& scanner,
                           moov_i const& moov, trak_t const& trak,
                           std::pair<uint64_t, uint64_t> const& timespan,
                           fragment_samples_t& out)
{
  std::vector<chunk_range_t> const ranges = create_chunks(context, scanner, moov, trak, timespan);
  // A file without fragments is no error; the output stays as the caller passed it.
  if(ranges.empty())
    return;
  fragment_walker_t walker(context, scanner, moov, trak, out);
  walker.walk(ranges);
}

uint64_t get_traf_decode_time(mp4_process_context_t& context, traf_i const& traf,
                              sample_t const& running)
{
  uint64_t found;
  if(traf.tfdt_ != traf.end())
    found = tfdt_i(*traf.tfdt_).get_base_media_decode_time();
  else if(traf.tfxd_ != traf.end())
    found = tfxd_i(*traf.tfxd_).get_fragment_absolute_time();
  else
    return running.dts_ == UINT64_MAX ? 0 : running.dts_;
  uint64_t const current = running.dts_;
  if(current == UINT64_MAX || current == found)
    return found;
  if(log_enabled(&context, log_level_debug))
  {
    std::string text = "Discontinuity detected. cur=" + std::to_string(current) +
                       " add=" + std::to_string(found);
    text += found > current ? " gap=" + std::to_string(found - current)
                            : " overlap=" + std::to_string(current - found);
    context.log_debug(text);
  }
  // Decode times never run backwards. With a running time of 9000, a stated 9600 is taken and
  // leaves a gap of 600, while a stated 8400 is overruled and the fragment starts at 9000.
  return std::max(found, current);
}

} // namespace trov
