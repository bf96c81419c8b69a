#ifndef QUILLON_TESTS_MP4_HDS_STORED_MEDIA_H
#define QUILLON_TESTS_MP4_HDS_STORED_MEDIA_H

// Stored HDS segments for tests: ffmpeg's HDS fragments, each behind a
// random-access box as a packager stores them, back to back in one data
// file (.f4f), and index files (.f4x) of one afra box with global entries.

#include "core/mp4_memory_writer.h"
#include "mp4/hds_bootstrap.h"
#include "mp4/mp4_writer.h"
#include "support/peers.h"
#include "support/temp_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

/// Where one fragment lies in a stored data file.
struct stored_hds_fragment_t
{
  uint32_t segment_ = 0;
  uint32_t fragment_ = 0;
  uint64_t offset_ = 0;
  /// The fragment's own bytes: its afra box and its mdat box.
  std::string bytes_;
};

/// A data file and the fragments in it, in file order.
struct stored_hds_segment_t
{
  std::string data_;
  std::vector<stored_hds_fragment_t> fragments_;
};

/// The box `type` around `payload`, with a 32-bit size.
inline std::string stored_hds_box(char const* type, std::string const& payload)
{
  uint64_t const size = 8 + payload.size();
  std::string box;
  for(int shift = 24; shift >= 0; shift -= 8)
    box += static_cast<char>((size >> shift) & 0xFF);
  box += type;
  return box + payload;
}

/// The bytes of an afra box.
inline std::string stored_hds_afra(trov::afra_t const& afra)
{
  trov::ftyp_t const brands;
  std::string out(trov::afra_size(brands, afra), '\0');
  trov::memory_writer writer(reinterpret_cast<uint8_t*>(out.data()), out.size());
  trov::afra_write(brands, afra, writer);
  return out;
}

/// An index of one afra box holding `entries` (in this order) as global
/// entries, with one local entry as a packager writes it.
inline std::string stored_hds_index(std::vector<trov::afra_global_entry_t> const& entries)
{
  trov::afra_t afra;
  afra.timescale_ = 1000;
  afra.local_entries_.push_back(trov::afra_entry_t{0, 0});
  afra.global_entries_ = entries;
  return stored_hds_afra(afra);
}

/// The global entries of every fragment of `segment`, in file order.
inline std::vector<trov::afra_global_entry_t> stored_hds_entries(stored_hds_segment_t const& segment)
{
  std::vector<trov::afra_global_entry_t> entries;
  for(stored_hds_fragment_t const& f : segment.fragments_)
    entries.push_back(trov::afra_global_entry_t{2000ull * (f.fragment_ - 1), f.segment_,
                                                f.fragment_, f.offset_, 0});
  return entries;
}

/// ffmpeg's HDS fragments of a 12-second clip in two-second fragments
/// (stream0Seg1-Frag1, ...), made in `dir`: each an mdat box of FLV tags.
/// Empty with `error` set when ffmpeg cannot make them.
inline std::vector<std::string> make_hds_fragments(std::string const& dir, std::string& error)
{
  std::string output;
  if(!run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                    " -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine -t 12"
                    " -c:v libx264 -preset veryfast -b:v 300k -g 25 -c:a aac -b:a 64k"
                    " -f hds -min_frag_duration 2000000 " + dir,
                    output))
  {
    error = "ffmpeg could not make HDS fragments: " + output;
    return {};
  }
  std::vector<std::string> fragments;
  for(int n = 1;; ++n)
  {
    std::string const bytes = read_text_file(dir + "/stream0Seg1-Frag" + std::to_string(n));
    if(bytes.empty())
      break;
    fragments.push_back(bytes);
  }
  if(fragments.size() < 3)
    error = "ffmpeg made " + std::to_string(fragments.size()) + " HDS fragments";
  return fragments;
}

/// Segment `segment` stored from `fragments`: fragment numbers from
/// `first_fragment` on, each an afra box and ffmpeg's mdat, and a free box
/// after the last one (which must not become part of it).
inline stored_hds_segment_t make_stored_hds_segment(std::vector<std::string> const& fragments,
                                                    uint32_t segment, uint32_t first_fragment)
{
  stored_hds_segment_t stored;
  for(std::size_t i = 0; i != fragments.size(); ++i)
  {
    trov::afra_t own;
    own.timescale_ = 1000;
    own.local_entries_.push_back(trov::afra_entry_t{2000ull * i, 0});
    stored_hds_fragment_t f;
    f.segment_ = segment;
    f.fragment_ = first_fragment + static_cast<uint32_t>(i);
    f.offset_ = stored.data_.size();
    f.bytes_ = stored_hds_afra(own) + fragments[i];
    stored.data_ += f.bytes_;
    stored.fragments_.push_back(f);
  }
  stored.data_ += stored_hds_box("free", std::string(8, '\0'));
  return stored;
}

} // namespace trov_test

#endif
