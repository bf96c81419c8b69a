#ifndef QUILLON_TESTS_LIVE_PUBPOINT_META_MEDIA_H
#define QUILLON_TESTS_LIVE_PUBPOINT_META_MEDIA_H

// A fragmented timed-metadata stream as an encoder pushes it beside its
// media: one track (id 1, timescale 1000) whose 'urim' entry names samples
// that carry emsg boxes, built byte by byte (no encoder writes one).

#include "support/box_text.h"

#include <cstdint>
#include <string>

namespace trov_test {

/// The ftyp and moov of the metadata stream.
inline std::string meta_stream_header()
{
  std::string const mvhd =
    full_box("mvhd", 0, 0, be(0, 8) + be(1000, 4) + be(0, 4) + be(0x00010000, 4) +
                             be(0x0100, 2) + std::string(10, '\0') + unity_matrix() +
                             std::string(24, '\0') + be(2, 4));
  std::string const tkhd =
    full_box("tkhd", 0, 3, be(0, 8) + be(1, 4) + be(0, 4) + be(0, 4) + std::string(8, '\0') +
                             be(0, 8) + unity_matrix() + be(0, 8));
  std::string const mdhd = full_box("mdhd", 0, 0, be(0, 8) + be(1000, 4) + be(0, 4) +
                                                    be(0x55c4, 2) + be(0, 2));
  std::string const hdlr =
    full_box("hdlr", 0, 0, be(0, 4) + "meta" + std::string(12, '\0') + "events" + '\0');
  std::string const urim =
    box("urim", std::string(6, '\0') + be(1, 2) +
                  full_box("uri ", 0, 0, "urn:example:events" + std::string(1, '\0')));
  std::string const stbl =
    box("stbl", full_box("stsd", 0, 0, be(1, 4) + urim) + full_box("stts", 0, 0, be(0, 4)) +
                  full_box("stsc", 0, 0, be(0, 4)) + full_box("stsz", 0, 0, be(0, 8)) +
                  full_box("stco", 0, 0, be(0, 4)));
  std::string const dinf = box("dinf", full_box("dref", 0, 0, be(1, 4) + full_box("url ", 0, 1, "")));
  std::string const minf = box("minf", full_box("nmhd", 0, 0, "") + dinf + stbl);
  std::string const trak = box("trak", tkhd + box("mdia", mdhd + hdlr + minf));
  std::string const mvex = box("mvex", full_box("trex", 0, 0, be(1, 4) + be(1, 4) + be(0, 12)));
  return box("ftyp", std::string("isom") + be(0, 4) + "isomiso6") + box("moov", mvhd + trak + mvex);
}

/// A version 1 emsg of `scheme` at `ms` milliseconds, lasting 5 s, with
/// the message "cue" and its id.
inline std::string meta_cue(std::string const& scheme, uint32_t id, uint64_t ms)
{
  return full_box("emsg", 1, 0, be(1000, 4) + be(ms, 8) + be(5000, 4) + be(id, 4) +
                                  scheme + '\0' + "" + '\0' + "cue" + std::to_string(id));
}

/// One fragment of one sample at `ms` milliseconds lasting `duration_ms`
/// holding `payload`.
inline std::string meta_stream_fragment(uint32_t sequence, uint64_t ms, uint32_t duration_ms,
                                        std::string const& payload)
{
  auto moof = [&](uint32_t data_offset) {
    std::string const tfhd = full_box("tfhd", 0, 0x020000, be(1, 4));
    std::string const tfdt = full_box("tfdt", 1, 0, be(ms, 8));
    std::string const trun = full_box("trun", 0, 0x000301, be(1, 4) + be(data_offset, 4) +
                                                             be(duration_ms, 4) + be(payload.size(), 4));
    return box("moof", full_box("mfhd", 0, 0, be(sequence, 4)) + box("traf", tfhd + tfdt + trun));
  };
  std::size_t const moof_size = moof(0).size();
  return moof(static_cast<uint32_t>(moof_size + 8)) + box("mdat", payload);
}

} // namespace trov_test

#endif
