// Feeds arbitrary bytes as one sample of a timed-metadata track, the first
// byte choosing its sample entry (timed ID3, SCTE-35 XML in a CableLabs
// namespace, or emsg boxes), then orders the events, groups them into
// event streams and writes those as XML. Only trov::exception may leave;
// the written document must be what Expat reads as one element, whatever
// the sample held.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "io/output_bucket.h"
#include "metadata/event_streams.h"
#include "metadata/load_metadata.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using trov::fuzz::guarded;

namespace {

// Samples are small; a bigger input only slows the readers down.
constexpr std::size_t max_input = 65536;

std::shared_ptr<trov::sample_entry_t> make_entry(uint8_t kind)
{
  if(kind % 3 == 1)
  {
    auto metx = std::make_shared<trov::xml_meta_data_sample_entry_t>(trov::make_fourcc("metx"));
    metx->namespace_ = "urn:cablelabs:md:xsd:signaling:3.0";
    return metx;
  }
  auto urim = std::make_shared<trov::uri_meta_sample_entry_t>(trov::make_fourcc("urim"));
  urim->uri_ = kind % 3 == 0 ? "http://www.id3.org/" : "urn:example:events";
  return urim;
}

trov::sample_table_t make_track(uint8_t kind, uint8_t const* data, std::size_t size)
{
  trov::trak_t trak(0, trov::make_fourcc("meta"));
  trak.mdia_.mdhd_.timescale_ = kind & 0x80 ? 10000000 : 90000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(make_entry(kind));
  trov::sample_t sample;
  sample.dts_ = 90000;
  sample.size_ = static_cast<uint32_t>(size);
  sample.sample_description_index_ = 1;
  trov::unique_buckets_ptr bytes = trov::buckets_create();
  if(size != 0)
    ::buckets_insert_tail(bytes.get(), ::bucket_heap_create(data, size));
  return trov::sample_table_t(
    std::move(trak), trov::fragment_samples_t(90000, {sample}, std::move(bytes),
                                              trov::buckets_create()));
}

void run(uint8_t const* data, std::size_t size)
{
  std::vector<trov::emsg_t> events;
  trov::load_metadata(trov::fuzz::context(), events, make_track(data[0], data + 1, size - 1));
  trov::sort_unique_emsgs(events);
  std::vector<trov::mpd::event_stream_t> const streams = trov::make_event_streams(events);
  trov::xml_text_builder_t builder;
  builder.writer_.start_element("MPD");
  builder.writer_.write_attribute("xmlns", "urn:mpeg:dash:schema:mpd:2011");
  builder.writer_.close_start_tag();
  trov::write_event_stream(builder.writer_, streams, "urn:mpeg:dash:schema:mpd:2011");
  builder.writer_.end_element("MPD");
  std::vector<uint8_t> const text = trov::buckets_flatten_to_vector(builder.buckets_.get());
  char const* const first = reinterpret_cast<char const*>(text.data());
  if(!trov::xml_is_one_element(first, first + text.size()))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0 || size > max_input)
    return 0;
  guarded([&] { run(data, size); });
  return 0;
}
