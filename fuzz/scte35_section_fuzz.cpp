// Feeds arbitrary bytes, as the message data of an event under each
// binary SCTE-35 scheme, to emsg_to_bin and the section views, and maps
// them to date ranges. Every view must stay inside the bytes; the only
// answer to bad input is a trov::exception.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "metadata/scte35_events.h"
#include "metadata/scte35_hls.h"
#include "metadata/scte35_section.h"
#include "xml/mp4_xml_writer.h"
#include "metadata/scte35_xml.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A section's length field ends it at 4098 bytes.
constexpr std::size_t max_input = 4200;

void read_all(std::vector<uint8_t> const& bytes)
{
  using namespace trov::scte;
  splice_info_section_i const section(bytes.data(), bytes.size());
  uint8_t const* const command = section.get_splice_command();
  std::size_t const size = 1 + section.get_splice_command_length();
  if(*command == splice_insert)
  {
    splice_insert_i const insert(command, size);
    if(!insert.get_splice_event_cancel_indicator() && !insert.get_program_splice_flag())
      insert.get_components();
  }
  for(splice_descriptor_i const& d : section.get_descriptors())
  {
    if(d.tag_ == segmentation_descriptor_tag)
    {
      segmentation_descriptor_i const s(d.payload_, d.payload_size_);
      if(!s.get_segmentation_event_cancel_indicator())
      {
        s.get_segmentation_upids();
        s.get_components();
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  // Exactly the input's bytes, so that a read beyond them is caught.
  std::vector<uint8_t> const bytes(data, data + size);
  for(char const* scheme : {"urn:scte:scte35:2013:bin", "urn:scte:scte35:2014:bin"})
  {
    trov::emsg_t event;
    event.scheme_id_uri = scheme;
    event.timescale_ = size != 0 ? data[0] : 1;
    event.presentation_time_ = size;
    event.event_duration_ = size > 1 ? data[1] : UINT64_MAX;
    event.message_data_ = bytes;
    trov::fuzz::guarded([&] {
      read_all(trov::scte::emsg_to_bin(trov::fuzz::context(), event));
    });
    trov::fuzz::guarded([&] {
      std::vector<trov::hls::ext_x_daterange_t> records;
      trov::scte::get_hls_splice_info(records, trov::fuzz::context(), event, 1000, {});
      trov::scte::get_hls_splice_info(records, trov::fuzz::context(), event, 1000, {0x34, 0x35});
    });
  }
  trov::fuzz::guarded([&] {
    trov::scte::get_time_signal_time(0, data, data + size);
    trov::scte::make_emsg(data, data + size, 0, 90000);
    trov::xml_text_builder_t builder;
    trov::scte::write_signal(builder.writer_, "urn:scte:scte35:2013:xml", data, data + size);
  });
  return 0;
}
