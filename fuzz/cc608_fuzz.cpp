// Feeds arbitrary bytes to the caption extraction with the CEA-608 decoder
// behind it. Only trov::exception may leave the extraction; the decoder
// takes any pairs, and every cue it delivers must lie within the times it
// was given.
//
// The first byte picks the input (modulo 3):
//   0: the rest is an AVC sample of NAL units behind 2-byte lengths;
//   1: the same as an HEVC sample;
//   2: the rest is byte pairs given straight to the decoder, one pair a
//      millisecond.
#include "fuzz_util.h"

#include "timed_text/cc608_extract.h"
#include "timed_text/cc608_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

using trov::fuzz::guarded;

namespace {

constexpr uint64_t last_time = 1000000000;

std::unique_ptr<trov::cc608_reader_t> create_reader()
{
  return trov::create_cc608_reader(
    [](uint64_t begin, uint64_t end, std::string const&) {
      if(begin >= end || end > last_time)
        __builtin_trap();
    },
    [](std::ostream& os, std::string const& run) { os << run; },
    [](std::ostream& os, trov::color_t color, trov::font_t font) {
      if(color > trov::color_black || font > 3)
        __builtin_trap();
      os << '<' << int(color) << int(font) << '>';
    },
    [](std::ostream& os) { os << '\n'; }, [](std::ostream&) {}, false);
}

void decode(trov::cc608_reader_t& reader, trov::cc_pairs_t const& pairs)
{
  for(trov::cc_pair_t const& pair : pairs)
    reader.process_pair(pair.time_, pair.cc_data_1, pair.cc_data_2);
  reader.finish(last_time);
}

void fuzz_sample(bool hevc, uint8_t const* data, std::size_t size)
{
  auto reader = create_reader();
  trov::cc_pairs_t pairs;
  guarded([&] {
    if(hevc)
      trov::add_hevc_sei_captions(0, data, data + size, 2, pairs, reader->debug());
    else
      trov::add_avc_sei_captions(0, data, data + size, 2, pairs, reader->debug());
  });
  // A pair takes three bytes of its sample.
  if(pairs.size() > size / 3)
    __builtin_trap();
  for(std::size_t i = 0; i != pairs.size(); ++i)
    pairs[i].time_ = i * 1000;
  decode(*reader, pairs);
}

void fuzz_pairs(uint8_t const* data, std::size_t size)
{
  auto reader = create_reader();
  trov::cc_pairs_t pairs;
  for(std::size_t i = 0; i + 1 < size; i += 2)
    pairs.push_back(trov::cc_pair_t{i * 500, data[i], data[i + 1]});
  decode(*reader, pairs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  switch(data[0] % 3)
  {
  case 0: fuzz_sample(false, data + 1, size - 1); break;
  case 1: fuzz_sample(true, data + 1, size - 1); break;
  default: fuzz_pairs(data + 1, size - 1); break;
  }
  return 0;
}
