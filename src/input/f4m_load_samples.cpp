// A track of an HDS presentation read whole, for the outputs that need
// every sample at once (progressive MP4): the fragments of its media, in
// order.
#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"
#include "input/f4f_fragment_reader.h"
#include "input/f4m_input.h"
#include "input/f4m_timeline.h"

#include <utility>

namespace trov {

namespace {

// The track the input names: the audio track (id 1) or the video track.
trak_t requested_trak(ism_input_t const& input)
{
  bool const audio = input.track_id_ == 1 || input.track_type_ == "audio";
  trak_t trak(0, make_fourcc(audio ? "soun" : "vide"));
  trak.tkhd_.track_id_ = audio ? 1 : 2;
  trak.mdia_.mdhd_.timescale_ = 1000;
  auto entry = create_sample_entry(trak.mdia_.hdlr_.handler_type_,
                                   make_fourcc(audio ? "mp4a" : "avc1"));
  entry->avg_bitrate_ = input.attributes_.system_bitrate;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  return trak;
}

} // namespace

std::vector<std::shared_ptr<sample_table_t>> load_samples_f4m(
  mp4_process_context_t& context, unique_buckets_ptr buckets, ism_input_t const& input)
{
  f4m_input_t const document =
    read_f4m_manifest(context, input.attributes_.src, buckets.get());
  trak_t const trak = requested_trak(input);
  f4m::media_t const& media = select_f4m_media(document.manifest_, trak);
  abst_t const abst = load_f4m_bootstrap(context, document, media);
  // The timeline bounds how many fragments a bootstrap may list.
  fragment_timeline_t timeline;
  timeline.timescale_ = abst.fragment_run_tables_.front().timescale_;
  create_timeline_from_abst(context, abst, timeline,
                            abst.fragment_run_tables_.front().first_fragment(), 0);
  std::shared_ptr<sample_table_t> table;
  for(uint32_t k = 0; k != timeline.size(); ++k)
  {
    uint64_t const fragment = timeline.first_sequence_number_ + 1 + k;
    unique_buckets_ptr bytes = load_f4m_fragment(context, document, media, abst,
                                                 static_cast<uint32_t>(fragment));
    sample_table_t part = load_samples_flv(context, bytes.get(), trak.tkhd_.track_id_);
    if(!table)
      table = std::make_shared<sample_table_t>(std::move(part));
    else
      table->fragment_samples_.append(std::move(part.fragment_samples_));
  }
  if(!table)
    throw exception(TROV_404, "load_manifest: no fragments");
  return {table};
}

} // namespace trov
