/*
 * Turns a stored MP4 into one whole-track sample table per accepted trak, in movie box order. One
 * scanner owns the input for the whole call. Each trak passes through the filter, the load, the
 * sync flag for cmfc files and, if the options ask, video preparation.
 */
#include "mp4/load/mp4_load_samples.h"

#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/load/video_prep.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_stsd.h"

namespace trov {

bool wants_video_preparation(mp4_writer_options_t const& options)
{
  return options.prepare_video_ && !options.no_video_preparation_ && !options.reference_mode_;
}

std::vector<std::shared_ptr<sample_table_t>> load_samples_mp4(
  mp4_process_context_t& context, unique_buckets_ptr buckets, url_t const& source_url,
  trak_filter_t const& filter, mp4_writer_options_t const& options)
{
  std::vector<std::shared_ptr<sample_table_t>> result;
  mp4_scanner_t const scanner(context, std::move(buckets));
  bool const cmfc = scanner.has_brand(make_fourcc("cmfc"));
  // The views below read from this chain, so it must outlive the loop.
  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  moov_i const moov(moov_box.get());
  for(auto it = moov.reader_.begin(); it != moov.reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != make_fourcc("trak"))
      continue;
    trak_i const trak(box);
    // An empty filter accepts each trak.
    if(filter && !filter(box))
      continue;
    uint32_t const track_id = tkhd_i(*trak.tkhd_).get_track_id();
    sample_table_t table =
      load_track_samples(context, scanner, track_id, source_url, {0, UINT64_MAX});
    // Set before preparation takes the table over: a trak without an stss box has only sync
    // samples.
    if(cmfc)
    {
      stbl_i const stbl(*minf_i(*mdia_i(*trak.mdia_).minf_).stbl_);
      table.trak_.mdia_.minf_.stbl_.stss_.all_sync_ = stbl.stss_ == stbl.end();
    }
    if(wants_video_preparation(options))
      table = preprocess_video_samples(context, std::move(table), options);
    result.push_back(std::make_shared<sample_table_t>(std::move(table)));
  }
  return result;
}

} // namespace trov
