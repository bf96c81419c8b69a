#ifndef QUILLON_TESTS_MP4_MP4_WRITER_MOVIE_MEDIA_H
#define QUILLON_TESTS_MP4_MP4_WRITER_MOVIE_MEDIA_H

// A whole movie model read from an ffmpeg-made progressive file (movie
// header, tracks and their sample tables, read through the views), and the
// file rewritten with our moov in front of its original mdat.

#include "mp4/mp4_track_media.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/write/mp4_writer_movie.h"

#include <cstring>

namespace trov_test {

/// Writes into a buffer of exactly `size` bytes; throws unless the write
/// filled it and reported it.
template <typename Write>
std::vector<uint8_t> write_exactly(uint64_t size, Write&& write)
{
  std::vector<uint8_t> out(size);
  trov::memory_writer writer(out.data(), out.size());
  if(write(writer) != size || writer.tell() != size)
    throw std::runtime_error("a write disagrees with its size");
  return out;
}

/// The tables of an stbl box into the track's sample table model.
inline void read_sample_tables(trov::box_reader::box_t const& box, trov::stbl_t& stbl)
{
  trov::stbl_i const view(box);
  for(auto const e : trov::stts_i(*view.stts_).entries())
    stbl.stts_.entries_.push_back({e.sample_count_, e.sample_delta_});
  if(view.ctts_ != view.end())
  {
    trov::ctts_i const ctts(*view.ctts_);
    stbl.ctts_.version_ = ctts.get_version();
    for(auto const e : ctts.entries())
      stbl.ctts_.entries_.push_back({e.sample_count_, e.sample_offset_});
  }
  if(view.stss_ != view.end())
  {
    stbl.stss_.all_sync_ = false;
    for(uint32_t const n : trov::stss_i(*view.stss_).entries())
      stbl.stss_.entries_.push_back(n - 1);
  }
  trov::stsz_i const stsz(*view.stsz_);
  stbl.stsz_.sample_size_ = stsz.get_sample_size();
  stbl.stsz_.sample_count_ = stsz.size();
  if(stsz.get_sample_size() == 0)
  {
    for(uint32_t const size : stsz.entries())
      stbl.stsz_.entries_.push_back(size);
  }
  trov::stco_i const stco(*view.stco_);
  stbl.stco_.type_ = (*view.stco_).type();
  for(uint32_t i = 0; i != stco.size(); ++i)
    stbl.stco_.offsets_.push_back(stco[i]);
  for(auto const e : trov::stsc_i(*view.stsc_, stco, stsz).entries())
    stbl.stsc_.entries_.push_back({e.first_chunk_ - 1, e.samples_per_chunk_,
                                   e.sample_description_index_});
}

/// The movie of a progressive file: movie header fields from the mvhd view,
/// tracks with their header times and durations and their sample tables.
inline trov::moov_t read_movie(std::vector<uint8_t> const& file)
{
  trov::box_reader const top(file.data(), file.size());
  auto const moov_box = top.find(trov::make_fourcc("moov"));
  if(moov_box == top.end())
    throw std::runtime_error("no moov");
  trov::moov_t moov(0);
  std::vector<trov::trak_t> traks = read_traks(file);
  std::size_t t = 0;
  for(trov::box_reader::box_t const box : trov::box_reader(*moov_box))
  {
    if(box.type() == trov::make_fourcc("mvhd"))
    {
      trov::mvhd_i const mvhd(box);
      moov.mvhd_.creation_time_ = mvhd.get_creation_time();
      moov.mvhd_.modification_time_ = mvhd.get_modification_time();
      moov.mvhd_.timescale_ = mvhd.timescale();
      moov.mvhd_.duration_ = mvhd.get_duration();
      moov.mvhd_.rate_ = mvhd.get_rate();
      moov.mvhd_.volume_ = mvhd.get_volume();
      for(uint32_t i = 0; i != 9; ++i)
        moov.mvhd_.matrix_[i] = static_cast<int32_t>(mvhd.get_matrix(i));
      moov.mvhd_.next_track_id_ = mvhd.get_next_track_id();
    }
    if(box.type() != trov::make_fourcc("trak"))
      continue;
    trov::trak_t& trak = traks.at(t++);
    trov::trak_i const trak_view(box);
    trak.tkhd_.duration_ = trov::tkhd_i(*trak_view.tkhd_).get_duration();
    trov::mdia_i const mdia(*trak_view.mdia_);
    trov::minf_i const minf(*mdia.minf_);
    read_sample_tables(*minf.stbl_, trak.mdia_.minf_.stbl_);
  }
  moov.traks_ = std::move(traks);
  return moov;
}

/// ftyp, then our moov of `moov`, then the file's mdat, with the chunk
/// offsets moved by the distance the mdat moved.
inline std::vector<uint8_t> rewrite_moov_first(std::vector<uint8_t> const& file,
                                               trov::moov_t moov,
                                               trov::ftyp_t const& brands)
{
  trov::box_reader const top(file.data(), file.size());
  auto const ftyp = top.find(trov::make_fourcc("ftyp"));
  auto const mdat = top.find(trov::make_fourcc("mdat"));
  if(ftyp == top.end() || mdat == top.end())
    throw std::runtime_error("no ftyp or mdat");
  uint64_t const moov_size = trov::moov_size(brands, moov);
  uint64_t const new_mdat = (*ftyp).size() + moov_size;
  int64_t const delta = static_cast<int64_t>(new_mdat) - static_cast<int64_t>(mdat.offset());
  for(trov::trak_t& trak : moov.traks_)
    trov::relocate_chunk_offsets(trak, static_cast<int32_t>(delta));

  std::vector<uint8_t> out((*ftyp).data(), (*ftyp).data() + (*ftyp).size());
  out.resize(new_mdat);
  trov::memory_writer writer(out.data() + (*ftyp).size(), moov_size);
  if(trov::moov_write(brands, moov, writer) != moov_size)
    throw std::runtime_error("moov_write wrote another size than moov_size");
  out.insert(out.end(), (*mdat).data(), (*mdat).data() + (*mdat).size());
  return out;
}

} // namespace trov_test

#endif
