#include "mp4/load/scanned_track_index.h"

#include "core/mp4_exception.h"
#include "mp4/load/mp4_scanner.h"

namespace trov {

scanned_track_index_t::scanned_track_index_t(mp4_scanner_t const& scanner)
  : scanner_(scanner)
{
  TROV_ASSERT(scanner.moov_ != scanner.end());
  moov_box_ = scanner.read(scanner.moov_);
  moov_ = std::make_unique<moov_i>(moov_box_.get());
  if(scanner.mfra_ != scanner.end())
  {
    mfra_box_ = scanner.read(scanner.mfra_);
    mfra_ = std::make_unique<mfra_i>(mfra_box_.get());
  }
  if(scanner.sidx_ != scanner.end())
  {
    sidx_box_ = scanner.read(scanner.sidx_);
    sidx_ = std::make_unique<sidx_i>(sidx_box_.get());
  }
  index_.moov_ = moov_.get();
  index_.mfra_ = mfra_.get();
  index_.sidx_ = sidx_.get();
  // Without an index the fragments are found by walking the file's boxes,
  // which also tells a file cut short from one that is whole.
  if(index_.is_fragmented() && !index_.has_fragment_index())
    index_.moof_offsets_ = scanner.find_moofs();
  index_.box_at_ = [this](uint64_t offset) {
    // An offset at or past the end of the file has no preamble to read and
    // fails in the scanner's iterator.
    unique_buckets_ptr box =
      scanner_.read(mp4_scanner_t::const_iterator(&scanner_, offset));
    boxes_at_.push_back(std::move(box));
    return box_reader::box_t(boxes_at_.back().get());
  };
}

} // namespace trov
