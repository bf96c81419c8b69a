// A TTML file given as an input becomes one untimed subtitle track.

#include "timed_text/load_subtitle_file.h"

#include "core/mp4_file_format.h"
#include "core/mp4_language.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "timed_text/ttml_reader.h"
#include "timed_text/ttml_untimed.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace trov {
namespace {

// Ticks per second when the options leave the timescale at 0, so a cue time then has millisecond
// precision.
constexpr uint32_t default_ttml_timescale = 1000;
constexpr uint32_t smooth_timescale = 10000000;

bool has_brand(mp4_writer_options_t const& options, uint32_t brand)
{
  return std::find(options.brands_.begin(), options.brands_.end(), brand) !=
         options.brands_.end();
}

bool is_cmaf_output(mp4_writer_options_t const& options)
{
  return has_brand(options, make_fourcc("cmfc")) || options.output_format_ == FILE_FORMAT_CMFV ||
         options.output_format_ == FILE_FORMAT_CMFT;
}

// Smooth and PIFF players know TTML as dfxp in a text track; everyone
// else as stpp in a subtitle track.
bool wants_dfxp(mp4_writer_options_t const& options)
{
  // Either sign is enough. load_ttml_file picks the format from this test alone, so it wins over
  // CMAF output when both apply.
  return options.timescale_ == smooth_timescale || has_brand(options, make_fourcc("piff"));
}

// The track starts at 0: a first cue that begins later gets an empty cue
// before it.
void start_at_zero(ttml_t& ttml)
{
  // Looks at the first cue in document order only. When that one begins at 2000000, the lead ends
  // at 2000000 and has no content; a document without cues stays empty.
  if(ttml.cues_.empty() || ttml.cues_.front().begin_ == 0)
    return;
  ttml_t::cue_t lead;
  lead.name_ = "p";
  lead.end_ = ttml.cues_.front().begin_;
  ttml.cues_.insert(ttml.cues_.begin(), std::move(lead));
}

std::shared_ptr<sample_entry_t> ttml_sample_entry(uint32_t handler, uint32_t format,
                                                  bool cmaf)
{
  std::shared_ptr<sample_entry_t> entry = create_sample_entry(handler, format);
  // The cast below fits the stpp entry, so the format has to be tested with the flag; a dfxp entry
  // is returned as created, even for CMAF output.
  if(cmaf && format == fourcc::stpp)
  {
    auto& xml_entry = static_cast<xml_subtitle_sample_entry_t&>(*entry);
    xml_entry.content_type_ = "application/ttml+xml;codecs=im1t";
    xml_entry.auxiliary_mime_types_.clear();
    xml_entry.schema_location_ = "http://www.w3.org/ns/ttml/profile/imsc1/text";
  }
  return entry;
}

} // namespace

sample_table_t load_ttml_file(mp4_process_context_t& context, unique_buckets_ptr buckets,
                              mp4_writer_options_t const& options)
{
  bool const cmaf = is_cmaf_output(options);
  // The flag true makes cues that name no region refer to one. Times come back in microseconds, so
  // the lead cue is added in the same unit and converted with the others below.
  ttml_t ttml = load_ttml_document(context, std::move(buckets), true);
  start_at_zero(ttml);

  uint32_t const format = wants_dfxp(options) ? make_fourcc("dfxp") : fourcc::stpp;
  uint32_t const handler = format == fourcc::stpp ? fourcc::subt : fourcc::text;
  trak_t trak(0, handler);
  uint32_t const timescale =
    options.timescale_ != 0 ? options.timescale_ : default_ttml_timescale;
  // Document and media header must agree on the timescale. With the default of 1000, a cue at
  // 1500000 microseconds moves to tick 1500.
  ttml.set_timescale(timescale);
  trak.mdia_.mdhd_.timescale_ = timescale;
  trak.mdia_.set_language(normalize_language_tag(ttml.lang_));
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    ttml_sample_entry(handler, format, cmaf));
  return prep_ttml(context, std::move(ttml), std::move(trak));
}

} // namespace trov
