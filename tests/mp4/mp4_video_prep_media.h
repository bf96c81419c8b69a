#ifndef QUILLON_TESTS_MP4_MP4_VIDEO_PREP_MEDIA_H
#define QUILLON_TESTS_MP4_MP4_VIDEO_PREP_MEDIA_H

// Test helpers for the video-track preparation: a context that keeps its
// log lines, the first video track of an MP4 file as the sample loader
// gives it, hand-built tracks of length-prefixed samples, and the Annex B
// stream of a track for an outside decoder.

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "io/bucket_writer.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_track_media.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"
#include "support/context_holder.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trov_test {

/// A context that keeps its log lines with their levels, at the level given.
struct prep_context_t : context_holder_t
{
  explicit prep_context_t(int log_level) { keep_log_lines(log_level); }

  using context_holder_t::count;

  /// How many lines start with `prefix`.
  int count(std::string const& prefix) const
  {
    int n = 0;
    for(line_t const& line : lines)
      n += line.text.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  /// The first line that starts with `prefix`; "" when none.
  std::string line(std::string const& prefix) const
  {
    for(line_t const& line : lines)
    {
      if(line.text.compare(0, prefix.size(), prefix) == 0)
        return line.text;
    }
    return std::string();
  }
};

/// The code of a four-character text known only at run time.
inline uint32_t fourcc_of(char const* code)
{
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

/// The child box of `parent` of `type`; throws when it is missing.
inline trov::box_reader::box_t child_box(trov::box_reader::box_t const& parent,
                                         char const* type)
{
  trov::box_reader const reader(parent);
  auto const it = reader.find(fourcc_of(type));
  if(it == reader.end())
    throw std::runtime_error(std::string("no ") + type);
  return *it;
}

/// The child box of `parent` of `type`, or null.
inline bool find_child(trov::box_reader::box_t const& parent, char const* type,
                       trov::box_reader::box_t& out)
{
  trov::box_reader const reader(parent);
  auto const it = reader.find(fourcc_of(type));
  if(it == reader.end())
    return false;
  out = *it;
  return true;
}

/// The first track of `handler_type` ('vide', 'soun', ...) of a progressive
/// file, with its samples (bytes copied out of `file`, back to back) as a
/// sample table built from its stbl alone (for tests that need any handler
/// and positions relative to the samples). The edit list is not applied:
/// decode times start at 0.
inline trov::sample_table_t load_track(std::vector<uint8_t> const& file,
                                       uint32_t handler_type)
{
  using namespace trov;
  std::vector<trak_t> traks = read_traks(file);
  box_reader const top(file.data(), file.size());
  box_reader const moov(*top.find(make_fourcc("moov")));
  std::size_t index = 0;
  for(box_reader::box_t const trak : moov)
  {
    if(trak.type() != make_fourcc("trak"))
      continue;
    if(traks[index].mdia_.hdlr_.handler_type_ != handler_type)
    {
      ++index;
      continue;
    }
    box_reader::box_t const stbl =
      child_box(child_box(child_box(trak, "mdia"), "minf"), "stbl");
    stts_i const stts(child_box(stbl, "stts"));
    stsz_i const stsz(child_box(stbl, "stsz"));
    box_reader::box_t co;
    if(!find_child(stbl, "stco", co))
      co = child_box(stbl, "co64");
    stco_i const stco(co);
    stsc_i const stsc(child_box(stbl, "stsc"), stco, stsz);
    box_reader::box_t box;
    bool const has_ctts = find_child(stbl, "ctts", box);
    std::vector<ctts_entry_t> ctts;
    if(has_ctts)
      for(ctts_entry_t const e : ctts_i(box).entries())
        ctts.push_back(e);
    bool const has_stss = find_child(stbl, "stss", box);
    std::vector<uint32_t> sync;
    if(has_stss)
      for(uint32_t const s : stss_i(box).entries())
        sync.push_back(s);

    std::vector<sample_t> samples(stsz.size());
    uint64_t dts = 0;
    std::size_t n = 0;
    for(stts_entry_t const e : stts.entries())
      for(uint32_t i = 0; i != e.sample_count_ && n != samples.size(); ++i, ++n)
      {
        samples[n].dts_ = dts;
        samples[n].duration_ = e.sample_delta_;
        dts += e.sample_delta_;
      }
    n = 0;
    for(ctts_entry_t const& e : ctts)
      for(uint32_t i = 0; i != e.sample_count_ && n != samples.size(); ++i, ++n)
        samples[n].cto_ = e.sample_offset_;
    for(std::size_t i = 0; i != samples.size(); ++i)
    {
      samples[i].size_ = stsz.get_size(static_cast<uint32_t>(i));
      samples[i].flags_ = has_stss ? sample_non_sync_flag : 0;
    }
    for(uint32_t s : sync)
      samples.at(s - 1).flags_ = 0;

    // Chunks: each stsc run until the next run's first chunk.
    unique_buckets_ptr data = buckets_create();
    {
      bucket_writer writer(data.get(), 0);
      std::vector<stsc_entry_t> runs;
      for(stsc_entry_t const e : stsc.entries())
        runs.push_back(e);
      n = 0;
      for(std::size_t r = 0; r != runs.size(); ++r)
      {
        uint32_t const last_chunk =
          r + 1 == runs.size() ? stco.size() + 1 : runs[r + 1].first_chunk_;
        for(uint32_t chunk = runs[r].first_chunk_; chunk != last_chunk; ++chunk)
        {
          uint64_t offset = stco[chunk - 1];
          for(uint32_t i = 0; i != runs[r].samples_per_chunk_; ++i, ++n)
          {
            sample_t& sample = samples.at(n);
            sample.sample_description_index_ = runs[r].sample_description_index_;
            sample.pos_ = writer.written();
            writer.write_bytes(file.data() + offset, file.data() + offset + sample.size_);
            offset += sample.size_;
          }
        }
      }
    }
    return sample_table_t(std::move(traks[index]),
                          fragment_samples_t::fragment_samples_t_from_samples(
                            0, std::move(samples), std::move(data), buckets_create()));
  }
  throw std::runtime_error("no track of the handler type");
}

/// The first track of `handler_type` of a file as the sample loader gives
/// it (its samples share a copy of `file`).
inline trov::sample_table_t load_stored_track(std::vector<uint8_t> const& file,
                                              uint32_t handler_type)
{
  using namespace trov;
  for(trak_t const& trak : read_traks(file))
  {
    if(trak.mdia_.hdlr_.handler_type_ != handler_type)
      continue;
    prep_context_t holder(0);
    unique_buckets_ptr buckets = buckets_create();
    buckets_insert_tail(buckets.get(), bucket_heap_create(file.data(), file.size()));
    mp4_scanner_t const scanner(holder.context, std::move(buckets));
    return load_track_samples(holder.context, scanner, trak.tkhd_.track_id_, url_t(),
                              {0, UINT64_MAX});
  }
  throw std::runtime_error("no track of the handler type");
}

/// The first video track of a file as the sample loader gives it.
inline trov::sample_table_t load_video_track(std::vector<uint8_t> const& file)
{
  return load_stored_track(file, trov::make_fourcc("vide"));
}

/// A one-entry video track of `fourcc` whose samples are `samples` (each
/// already length-prefixed), with the given sync flags; `entry` is filled
/// by the caller.
inline trov::sample_table_t make_video_track(
  std::shared_ptr<trov::video_sample_entry_t> entry,
  std::vector<std::vector<uint8_t>> const& samples,
  std::vector<bool> const& sync)
{
  using namespace trov;
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  unique_buckets_ptr data = buckets_create();
  std::vector<sample_t> records;
  {
    bucket_writer writer(data.get(), 0);
    for(std::size_t i = 0; i != samples.size(); ++i)
    {
      sample_t s;
      s.dts_ = i * 40;
      s.duration_ = 40;
      s.sample_description_index_ = 1;
      s.pos_ = writer.written();
      s.size_ = static_cast<uint32_t>(samples[i].size());
      s.flags_ = sync.at(i) ? 0 : sample_non_sync_flag;
      s.subsamples_ = std::vector<subs_t::subsample_t>(1);
      writer.write_vector(samples[i]);
      records.push_back(s);
    }
  }
  return sample_table_t(std::move(trak),
                        fragment_samples_t::fragment_samples_t_from_samples(
                          0, std::move(records), std::move(data), buckets_create()));
}

/// The bytes of every sample of a table, in order. The data chain holds
/// exactly the samples' bytes back to back (positions are where they lie in
/// the source).
inline std::vector<std::vector<uint8_t>> sample_bytes(trov::sample_table_t& table)
{
  trov::fragment_samples_t& fs = table.fragment_samples_;
  std::vector<uint8_t> all(buckets_size(fs.data_.get()));
  if(!all.empty())
    trov::buckets_flatten_to_buffer(fs.data_.get(), all.data());
  std::vector<std::vector<uint8_t>> out;
  std::size_t at = 0;
  for(trov::sample_t const& s : fs)
  {
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                     all.begin() + static_cast<std::ptrdiff_t>(at + s.size_));
    at += s.size_;
  }
  return out;
}

/// The NAL units of a length-prefixed sample.
inline std::vector<std::vector<uint8_t>> nal_units(std::vector<uint8_t> const& sample,
                                                   uint32_t nal_unit_length)
{
  std::vector<std::vector<uint8_t>> units;
  for(trov::nal_iterator_t it(sample.data(), sample.data() + sample.size(),
                              nal_unit_length);
      !it.at_end();)
  {
    uint32_t const size = it.read_nal_size();
    units.emplace_back(it.nal_data(), it.nal_data() + size);
    it.advance(size);
  }
  return units;
}

/// The track as an Annex B elementary stream: the first sample entry's
/// parameter sets, then every sample's NAL units, each behind a start code.
inline std::vector<uint8_t> to_annexb(trov::sample_table_t& table)
{
  using namespace trov;
  auto const& entry = dynamic_cast<video_sample_entry_t const&>(
    *table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0));
  uint32_t const length = entry.get_nal_unit_length_size();
  std::vector<uint8_t> out;
  auto put = [&out](std::vector<uint8_t> const& unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  };
  if(entry.avcC_)
  {
    for(avc::sps_t const& sps : entry.avcC_->sps_)
      put(avc::write_sps(sps));
    for(avc::pps_t const& pps : entry.avcC_->pps_)
      put(avc::write_pps(pps, avc::find_sps(entry.avcC_->sps_, pps.seq_parameter_set_id_)));
  }
  if(entry.hvcC_)
  {
    for(hvc::hvcC_t::array_t const& array : entry.hvcC_->arrays_)
    {
      std::vector<uint8_t> const& b = array.nal_units_;
      for(std::size_t p = 0; p + 2 <= b.size();)
      {
        std::size_t const n = (std::size_t(b[p]) << 8) | b[p + 1];
        put(std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(p + 2),
                                 b.begin() + static_cast<std::ptrdiff_t>(p + 2 + n)));
        p += 2 + n;
      }
    }
  }
  for(std::vector<uint8_t> const& sample : sample_bytes(table))
    for(std::vector<uint8_t> const& unit : nal_units(sample, length))
      put(unit);
  return out;
}

/// The hash column of ffmpeg's framemd5 output for `input_options` (the
/// input's path included) and the streams `map` selects.
inline std::vector<std::string> frame_hash_column(std::string const& input_options,
                                             std::string const& map = "0:v")
{
  std::string const text = run_command("ffmpeg -v error " + input_options + " -map " + map +
                                       " -f framemd5 - 2>/dev/null");
  std::vector<std::string> hashes;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    if(line.empty() || line[0] == '#')
      continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

} // namespace trov_test

#endif
