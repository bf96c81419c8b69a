/*
 * Adds up the file bytes that the samples of each track claim, chunk by chunk, and throws TROV_415
 * when they cannot fit in a file of the given size. check_movie_samples runs check_sample_extents
 * on each trak and keeps the total. Within a track the counts are checked first, then each sample
 * description is resolved to a self-contained flag, and only then are the chunks walked. A running
 * sample index ties each chunk to its sizes in stsz; chunks of external data move it forward but
 * add no bytes.
 */
#include "mp4/load/movie_sample_bytes.h"

#include "core/mp4_exception.h"
#include "mp4/model/sample_table_bounds.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"

#include <algorithm>
#include <string>
#include <vector>

namespace trov {

namespace {

// Names the chunk's samples, where they start and how far they reach, so
// that a claimed count shows in the answer.
[[noreturn]] void throw_past_the_end(uint64_t sample, uint32_t count, uint64_t start,
                                     uint64_t end, uint64_t filesize)
{
  throw exception(TROV_415, "Invalid stsz box: sample " + std::to_string(sample) +
                              " runs past the end of the file (a chunk of " +
                              std::to_string(count) + " samples from byte " +
                              std::to_string(start) + " reaches byte " + std::to_string(end) +
                              " of " + std::to_string(filesize) + ")");
}

// Per sample description index (from 1; 0 reads as 1): whether its data
// reference is self-contained. An index without a description or a
// reference claims nothing here; the loaders refuse it.
std::vector<bool> self_contained_descriptions(minf_i const& minf, stbl_i const& stbl)
{
  std::vector<bool> self_contained;
  for(dref_entry_i const entry : dref_i(*dinf_i(*minf.dinf_).dref_))
    self_contained.push_back(entry.is_self_contained());
  // Slot 0 is a placeholder, so that the index from stsc, which counts from 1, can be used
  // directly. Descriptions that are self-contained and then external give {true, true, false}.
  std::vector<bool> result(1, false);
  stsd_i const stsd(*stbl.stsd_);
  for(auto it = stsd.begin(); it != stsd.end(); ++it)
  {
    box_reader::box_t const entry = *it;
    // Six reserved bytes, then the data reference index.
    uint32_t const index =
      entry.get_payload_size() >= 8 ? read_16(entry.get_payload_data() + 6) : 0;
    // Index 1 reads self_contained[0]. An entry shorter than 8 bytes reads as index 0, which gives
    // false.
    result.push_back(index != 0 && index <= self_contained.size() && self_contained[index - 1]);
  }
  if(result.size() > 1)
    result[0] = result[1];
  return result;
}

// The end of the samples [sample, sample + count) of a chunk at `offset`.
uint64_t chunk_end(stsz_i const& stsz, uint64_t offset, uint32_t sample, uint32_t count,
                   uint64_t filesize)
{
  if(stsz.get_sample_size() != 0)
    return offset + uint64_t(stsz.get_sample_size()) * count;
  uint64_t end = offset;
  // Stops at the first size that passes the end of the file. The result may then fall short of the
  // chunk's true end, but it is above filesize, which is all the caller tests.
  for(uint32_t k = 0; k != count && end <= filesize; ++k)
    end += stsz.get_size(sample + k);
  return end;
}

} // namespace

uint64_t check_sample_extents(trak_i const& trak, uint64_t filesize)
{
  minf_i const minf(*mdia_i(*trak.mdia_).minf_);
  stbl_i const stbl(*minf.stbl_);
  // A filesize of UINT64_MAX turns the check off, and a track without one of these four boxes
  // claims nothing.
  if(filesize == UINT64_MAX || stbl.stsz_ == stbl.end() || stbl.stco_ == stbl.end() ||
     stbl.stsc_ == stbl.end() || stbl.stsd_ == stbl.end())
    return 0;
  // The counts agree before the chunks are walked by them.
  checked_sample_count(stbl);
  std::vector<bool> const self_contained = self_contained_descriptions(minf, stbl);
  stsz_i const stsz(*stbl.stsz_);
  stco_i const stco(*stbl.stco_);
  auto const chunks = stsc_i(*stbl.stsc_, stco, stsz).entries();
  uint64_t bytes = 0;
  uint32_t sample = 0;
  for(uint32_t entry = 0; entry != chunks.size() && sample != stsz.size(); ++entry)
  {
    stsc_entry_t const e = chunks[entry];
    // One past the entry's last chunk. With 10 chunks and entries that start at 1 and 4, the
    // entries cover chunks 1 to 3 and 4 to 10.
    uint64_t const next_first =
      entry + 1 < chunks.size() ? chunks[entry + 1].first_chunk_ : uint64_t(stco.size()) + 1;
    // Keeps chunk - 1 inside stco, and keeps the loop below, which ends on equality, from starting
    // beyond its end.
    if(e.first_chunk_ == 0 || next_first < e.first_chunk_ || next_first > uint64_t(stco.size()) + 1)
      throw exception(TROV_415, "Invalid stsc box: chunk numbers out of order");
    bool const self = e.sample_description_index_ < self_contained.size() &&
                      self_contained[e.sample_description_index_];
    for(uint64_t chunk = e.first_chunk_; chunk != next_first && sample != stsz.size(); ++chunk)
    {
      // The last chunk may be cut short: 10 samples at 4 per chunk give counts of 4, 4 and 2.
      uint32_t const count = std::min(e.samples_per_chunk_, stsz.size() - sample);
      uint64_t const start = stco[static_cast<uint32_t>(chunk - 1)];
      uint64_t const end = start > filesize ? start : chunk_end(stsz, start, sample, count, filesize);
      if(self && end > filesize)
        throw_past_the_end(uint64_t(sample) + 1, count, start, end, filesize);
      if(self)
        bytes += end - start;
      sample += count;
    }
  }
  return bytes;
}

void check_movie_samples(moov_i const& moov, uint64_t filesize)
{
  uint64_t bytes = 0;
  for(box_reader::const_iterator it = moov.trak_; it != moov.end(); ++it)
  {
    if((*it).type() == make_fourcc("trak"))
      bytes += check_sample_extents(trak_i(*it), filesize);
    // Tested after each track. In a file of 1000 bytes, two traks of 600 bytes each pass alone,
    // and the second one fails here at 1200.
    if(bytes > filesize)
      throw exception(TROV_415, "Invalid stsz box: the tracks' samples claim more than the " +
                                  std::to_string(filesize) + " bytes of the file");
  }
}

} // namespace trov
