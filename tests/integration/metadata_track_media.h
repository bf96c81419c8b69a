#ifndef QUILLON_TESTS_INTEGRATION_METADATA_TRACK_MEDIA_H
#define QUILLON_TESTS_INTEGRATION_METADATA_TRACK_MEDIA_H

// An MP4 file with one timed-metadata track of XML samples, built byte by
// byte, and the SCTE-35 signals such a track carries: the splice points
// and events of a stored presentation.

#include "support/box_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {

// Samples at 0, 1, 2 ... seconds (timescale 1000), one chunk, a 'metx'
// entry of the given namespace.
inline std::string metadata_mp4(std::vector<std::string> const& samples, std::string const& ns)
{
  uint64_t const duration = 1000 * samples.size();
  std::string const metx =
    box("metx", std::string(6, '\0') + be(1, 2) + std::string(1, '\0') + ns + '\0' +
                  std::string(1, '\0'));
  std::string stsz = be(0, 4) + be(samples.size(), 4);
  std::string mdat_body;
  for(std::string const& sample : samples)
  {
    stsz += be(sample.size(), 4);
    mdat_body += sample;
  }
  auto stbl = [&](uint64_t chunk_offset) {
    return box("stbl", full_box("stsd", 0, 0, be(1, 4) + metx) +
                         full_box("stts", 0, 0, be(1, 4) + be(samples.size(), 4) + be(1000, 4)) +
                         full_box("stsc", 0, 0, be(1, 4) + be(1, 4) + be(samples.size(), 4) + be(1, 4)) +
                         full_box("stsz", 0, 0, stsz) +
                         full_box("stco", 0, 0, be(1, 4) + be(chunk_offset, 4)));
  };
  auto moov = [&](uint64_t chunk_offset) {
    std::string const mvhd = full_box(
      "mvhd", 0, 0, be(0, 8) + be(1000, 4) + be(duration, 4) + be(0x00010000, 4) +
                      be(0x0100, 2) + std::string(10, '\0') + unity_matrix() +
                      std::string(24, '\0') + be(2, 4));
    std::string const tkhd = full_box(
      "tkhd", 0, 3, be(0, 8) + be(1, 4) + be(0, 4) + be(duration, 4) + std::string(8, '\0') +
                      be(0, 4) + be(0, 4) + unity_matrix() + be(0, 8));
    std::string const mdhd =
      full_box("mdhd", 0, 0, be(0, 8) + be(1000, 4) + be(duration, 4) + be(0x55c4, 2) + be(0, 2));
    std::string const hdlr =
      full_box("hdlr", 0, 0, be(0, 4) + "meta" + std::string(12, '\0') + "meta" + '\0');
    std::string const dinf = box("dinf", full_box("dref", 0, 0, be(1, 4) + full_box("url ", 0, 1, "")));
    std::string const minf = box("minf", full_box("nmhd", 0, 0, "") + dinf + stbl(chunk_offset));
    return box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + minf)));
  };
  std::string const ftyp = box("ftyp", std::string("isom") + be(0, 4) + "isomiso6");
  uint64_t const offset = ftyp.size() + moov(0).size() + 8;
  return ftyp + moov(offset) + box("mdat", mdat_body);
}

// An SCTE-35 signal as the CableLabs signaling schema writes it: the
// section in Base64 at a stream time in 10 MHz ticks.
inline std::string signal_xml(uint64_t ticks, std::string const& section_base64)
{
  return "<sig:SignalProcessingNotification xmlns:sig=\"urn:cablelabs:md:xsd:signaling:3.0\">"
         "<sig:AcquiredSignal acquisitionPointIdentity=\"test\">"
         "<sig:StreamTimes><sig:StreamTime timeType=\"HSS\" timeValue=\"" +
         std::to_string(ticks) +
         "\"/></sig:StreamTimes>"
         "<sig:BinaryData signalType=\"SCTE35\">" +
         section_base64 +
         "</sig:BinaryData></sig:AcquiredSignal></sig:SignalProcessingNotification>";
}

} // namespace trov_test

#endif
