// Joining the TTML documents of a track's samples into one document.

#include "timed_text/ttml_load.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "mp4/model/mp4_track_ops.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"
#include "timed_text/ttml_reader.h"
#include "xml/mp4_xml.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace {

ttml_t load_sample_document(mp4_process_context_t& context, sample_t const& sample,
                            unique_buckets_ptr data)
{
  // Both branches replace this document, and both deliver cue times in microseconds, which
  // place_cues relies on.
  ttml_t document(ttml_microsecond_timescale);
  if(sample.subsamples_.has_value() && !sample.subsamples_->empty())
    load_uvu(document, context, std::move(data), *sample.subsamples_);
  else
    document = load_ttml_document(context, std::move(data), false);
  return document;
}

// Brings the cues of one sample's document to the track's timescale and
// time line.
void place_cues(ttml_t& document, sample_t const& sample, uint32_t timescale,
                bool untimed, bool is_dfxp)
{
  if(untimed)
  {
    // The field is set directly, without converting times, because each cue's times are
    // overwritten. A sample at 5000 lasting 2000 gives all its cues 5000 to 7000.
    document.timescale_ = timescale;
    for(ttml_t::cue_t& cue : document.cues_)
    {
      cue.begin_ = sample.dts_;
      cue.end_ = sample.dts_ + sample.duration_;
    }
    return;
  }
  // Conversion comes before the shift, as dts_ counts in track ticks. At timescale 1000 a dfxp cue
  // at 1500000 microseconds becomes 1500, and in a sample at 4000 it lands on 5500.
  document.set_timescale(timescale);
  // A dfxp document counts from the start of its sample, an stpp document
  // from the start of the track.
  if(is_dfxp)
    for(ttml_t::cue_t& cue : document.cues_)
    {
      cue.begin_ += sample.dts_;
      cue.end_ += sample.dts_;
    }
}

} // namespace

ttml_t load_ttml(mp4_process_context_t& context, sample_table_t table)
{
  trak_t const& trak = table.trak_;
  bool const untimed = has_kind_scheme_id(trak, ttml_no_timing.scheme_id_uri);
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  // Returned as it is, with the track's timescale and no cues, when no sample holds a cue.
  ttml_t result(timescale);

  uint32_t const fourcc = get_first_fourcc(trak);
  // Stored media decide the format, so a wrong one is damaged media.
  if(fourcc != fourcc::stpp && fourcc != make_fourcc("dfxp"))
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fourcc == FOURCC_stpp || fourcc == FOURCC_dfxp");
  bool const is_dfxp = fourcc == make_fourcc("dfxp");

  fragment_samples_t& samples = table.fragment_samples_;
  bool first = true;
  for(sample_t const& sample : samples)
  {
    // Takes the sample's bytes off the front of the shared data. This has to happen for each
    // sample in order, also for one that turns out to have no cues, or the next would start at the
    // wrong byte.
    unique_buckets_ptr data = buckets_split(samples.data_.get(), sample.size_);
    ttml_t document = load_sample_document(context, sample, std::move(data));
    if(document.cues_.empty())
      continue;
    place_cues(document, sample, timescale, untimed, is_dfxp);
    // The first document with cues is taken whole and so supplies the head, styles, regions and
    // body. Later ones add what ttml_merge carries over: namespaces, images and cues.
    if(first)
      result = std::move(document);
    else
      ttml_merge(result, document);
    first = false;
  }
  return result;
}

void load_uvu(ttml_t& ttml, mp4_process_context_t& context, unique_buckets_ptr data,
              std::vector<subs_t::subsample_t> const& subsamples)
{
  auto const first = subsamples.begin();
  auto const last = subsamples.end();
  TROV_ASSERT(first != last);
  // The sub-sample sizes come from stored media.
  uint64_t listed = 0;
  // Added up in 64 bits and checked before the first split, so the splits below cannot ask for
  // more than the sample holds.
  for(subs_t::subsample_t const& subsample : subsamples)
    listed += subsample.size_;
  if(listed > buckets_establish_size(data.get()))
    throw exception(TROV_415, "TTML sub-samples larger than their sample");
  ttml = load_ttml_document(context, buckets_split(data.get(), subsamples.front().size_),
                            false);
  // Sub-sample 0 is the document, so n is also the image number: the first image gets the id that
  // ends in "1.png", which is how the cues name it.
  for(std::size_t n = 1; n < subsamples.size(); ++n)
  {
    ttml_t::image_t image;
    image.attributes_[ttml_t::qname_t{xml_namespace_uri, "id"}] =
      uvu_image_id_prefix + to_decimal_u64(n) + ".png";
    image.data_ = buckets_split(data.get(), subsamples[n].size_);
    ttml.head_.metadata_.images_.push_back(std::move(image));
  }
  // Index ids start again at 1 in each sample. Replacing them by ids made from the image bytes
  // lets ttml_merge compare images across samples.
  update_image_ids(ttml);
}

void ttml_merge(ttml_t& ttml, ttml_t& other)
{
  for(auto const& ns : other.namespaces_)
    ttml.namespaces_.emplace(ns.first, ns.second);

  ttml_t::qname_t const id_key{xml_namespace_uri, "id"};
  std::vector<ttml_t::image_t>& images = ttml.head_.metadata_.images_;
  for(ttml_t::image_t& image : other.head_.metadata_.images_)
  {
    auto const src_iter = image.attributes_.find(id_key);
    TROV_ASSERT(src_iter != image.attributes_.end());
    // Ids come from the image bytes, so an equal id means the image is already there. Otherwise it
    // is moved, which leaves other without its data.
    if(find_image(images, src_iter->second) == images.end())
      images.push_back(std::move(image));
  }

  for(ttml_t::cue_t const& cue : other.cues_)
  {
    // A cue from 0 to 2000 followed by an equal one from 2000 to 4000 becomes one from 0 to 4000.
    // The comparison is with the last cue alone, so the order of the cues matters.
    bool const continues = !ttml.cues_.empty() && ttml.cues_.back() == cue &&
                           ttml.cues_.back().end_ == cue.begin_;
    if(continues)
      ttml.cues_.back().end_ = cue.end_;
    else
      ttml.cues_.push_back(cue);
  }
}

} // namespace trov
