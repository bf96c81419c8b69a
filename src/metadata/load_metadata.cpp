#include "metadata/load_metadata.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_utf.h"
#include "core/mp4_util.h"
#include "manifest/track_description.h"
#include "metadata/id3_metadata.h"
#include "metadata/scte35_xml_signal.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_views_event.h"
#include "mp4/scheme_id.h"

namespace trov {

namespace {

// A scheme or value goes into MPD attributes: text that XML cannot hold
// (control characters, bytes that are not UTF-8) would make the document
// malformed, so such a box is refused as damaged.
void check_xml_text(std::string const& text)
{
  uint8_t const* first = reinterpret_cast<uint8_t const*>(text.data());
  uint8_t const* const last = first + text.size();
  while(first != last)
  {
    uint32_t code_point = 0;
    try
    {
      code_point = read_utf8_code_point(first, last);
    }
    catch(exception const&)
    {
      // Not UTF-8: refused below as the control character 0 would be.
      first = last;
    }
    TROV_PARSE_ASSERT(code_point >= 0x20 && code_point != 0xFFFE && code_point != 0xFFFF &&
                      "Invalid emsg scheme");
  }
}

// The emsg boxes of one sample, their version-0 times placed from the
// sample's decode time.
void load_emsg_boxes(mp4_process_context_t& context, std::vector<emsg_t>& events,
                     trak_t const& trak, sample_t const& sample,
                     uint8_t const* first, uint8_t const* last)
{
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  uint32_t const target = get_output_timescale(trak, playout_format_mpd);
  uint64_t const base = rescale_time(sample.dts_, target, timescale);
  box_reader const boxes(first, static_cast<uint64_t>(last - first));
  for(box_reader::const_iterator it = boxes.begin(); it != boxes.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != make_fourcc("emsg"))
      continue;
    emsg_t event = emsg_read(emsg_i(box), base, target);
    check_xml_text(event.scheme_id_uri);
    check_xml_text(event.value);
    if(log_enabled(&context, log_level_debug))
    {
      context.log_debug("base_media_decode_time=" + to_decimal_u64(sample.dts_) +
                        ": " + event.to_string());
    }
    events.push_back(std::move(event));
  }
}

// One sample, read by its sample entry.
void load_sample(mp4_process_context_t& context, std::vector<emsg_t>& events,
                 trak_t const& trak, sample_t const& sample, uint8_t const* first,
                 uint8_t const* last)
{
  sample_entry_t const& entry = trak.get_sample_entry(sample.sample_description_index_);
  if(auto const* metx = dynamic_cast<xml_meta_data_sample_entry_t const*>(&entry))
  {
    if(is_scte35_xml_namespace(metx->namespace_))
      load_scte35_xml_metadata(context, events, sample, first, last);
  }
  else if(auto const* urim = dynamic_cast<uri_meta_sample_entry_t const*>(&entry))
  {
    if(urim->uri_ == id3_scheme.scheme_id_uri)
      load_id3_metadata(events, trak.mdia_.mdhd_.timescale_, sample, first, last);
    else
      load_emsg_boxes(context, events, trak, sample, first, last);
  }
}

bool is_client_error(exception const& e)
{
  uint32_t const status = trov_result_to_http_status(e.get_result());
  return status >= 400 && status < 500;
}

// One damaged sample must not take the track's other events with it.
void warn_skipped(mp4_process_context_t& context, trak_t const& trak,
                  sample_t const& sample, exception const& e)
{
  context.log_warning("Skipping a timed-metadata sample of track " +
                      to_decimal_u32(trak.tkhd_.track_id_) + " at decode time " +
                      to_decimal_u64(sample.dts_) + " (timescale " +
                      to_decimal_u32(trak.mdia_.mdhd_.timescale_) + "): " + e.what());
}

} // namespace

void load_metadata(mp4_process_context_t& context, std::vector<emsg_t>& events,
                   sample_table_t const& track)
{
  trak_t const& src_trak = track.trak_;
  TROV_ASSERT(is_meta(src_trak));
  fragment_samples_t const& samples = track.fragment_samples_;
  uint64_t const size = ::buckets_size(samples.data_.get());
  uint8_t const* const data = size == 0 ? nullptr : buckets_flatten(samples.data_.get());
  uint64_t offset = 0;
  for(sample_t const& sample : samples)
  {
    // The loaders hand over exactly the bytes of the unconsumed samples.
    TROV_ASSERT(sample.size_ <= size - offset);
    uint8_t const* const first = data + offset;
    offset += sample.size_;
    if(sample.size_ == 0)
      continue;
    try
    {
      load_sample(context, events, src_trak, sample, first, first + sample.size_);
    }
    catch(exception const& e)
    {
      if(!is_client_error(e))
        throw;
      warn_skipped(context, src_trak, sample, e);
    }
  }
}

} // namespace trov
