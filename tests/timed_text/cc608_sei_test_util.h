#ifndef QUILLON_TESTS_TIMED_TEXT_CC608_SEI_TEST_UTIL_H
#define QUILLON_TESTS_TIMED_TEXT_CC608_SEI_TEST_UTIL_H

// Video tracks that carry CEA-608 captions in their SEI, made byte by
// byte: A/53 cc_data in registered ITU-T T.35 messages, SEI units of AVC
// and HEVC, and sample tables of samples made of such units.

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "core/mp4_memory_reader.h"
#include "mp4/mp4_video_prep_media.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trov_test {

using bytes_t = std::vector<uint8_t>;

inline uint8_t with_parity(uint8_t byte)
{
  return __builtin_popcount(byte) % 2 == 0 ? static_cast<uint8_t>(byte | 0x80) : byte;
}

// A registered T.35 payload: A/53 cc_data of `pairs` (parity added) as
// triples of `cc_type`, unless `head` replaces its first 8 bytes (country,
// provider, user identifier, type code).
struct cc_data_t
{
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  uint8_t cc_type = 0;
  bytes_t head = {0xb5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
  uint8_t marker = 0xfc;
  uint8_t final_marker = 0xff;
  uint8_t extra_count = 0; // triples claimed beyond those present
};

inline bytes_t t35_payload(cc_data_t const& cc)
{
  bytes_t p = cc.head;
  p.push_back(static_cast<uint8_t>(0x40 | (cc.pairs.size() + cc.extra_count)));
  p.push_back(0xff); // em_data
  for(auto const& pair : cc.pairs)
  {
    p.push_back(static_cast<uint8_t>(cc.marker | cc.cc_type));
    p.push_back(with_parity(pair.first));
    p.push_back(with_parity(pair.second));
  }
  p.push_back(cc.final_marker);
  return p;
}

// An SEI NAL unit (header `header`) holding one registered T.35 message
// per payload.
inline bytes_t sei_unit(bytes_t const& header, std::vector<bytes_t> const& payloads)
{
  bytes_t unit = header;
  for(bytes_t const& payload : payloads)
  {
    unit.push_back(4);
    unit.push_back(static_cast<uint8_t>(payload.size()));
    unit.insert(unit.end(), payload.begin(), payload.end());
  }
  unit.push_back(0x80);
  return unit;
}

// Pairs of a pop-on caption `text` loaded into the hidden memory.
inline std::vector<std::pair<uint8_t, uint8_t>> load(std::string const& text)
{
  std::vector<std::pair<uint8_t, uint8_t>> pairs = {
    {0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2e}, {0x14, 0x2e}, {0x14, 0x70}, {0x14, 0x70}};
  for(std::size_t i = 0; i < text.size(); i += 2)
    pairs.emplace_back(text[i], i + 1 < text.size() ? text[i + 1] : 0);
  return pairs;
}

inline std::vector<std::pair<uint8_t, uint8_t>> const eoc = {{0x14, 0x2f}, {0x14, 0x2f}};
inline std::vector<std::pair<uint8_t, uint8_t>> const edm = {{0x14, 0x2c}, {0x14, 0x2c}};

inline bytes_t const avc_sei = {0x06};
inline bytes_t const hevc_sei = {0x4e, 0x01};
inline bytes_t const avc_slice = {0x65, 0x88, 0x84};
inline bytes_t const hevc_slice = {0x26, 0x01, 0xaf};

// One sample: presentation time (ms) = dts + cto, and its NAL units.
struct sample_recipe_t
{
  uint64_t dts;
  int32_t cto;
  std::vector<bytes_t> units;
};

inline bytes_t length_prefixed(std::vector<bytes_t> const& units)
{
  bytes_t sample;
  for(bytes_t const& unit : units)
  {
    for(int shift = 24; shift >= 0; shift -= 8)
      sample.push_back(static_cast<uint8_t>(unit.size() >> shift));
    sample.insert(sample.end(), unit.begin(), unit.end());
  }
  return sample;
}

// A video track of timescale 1000 with 100 ms samples.
inline trov::sample_table_t make_caption_video(bool hevc, std::vector<sample_recipe_t> const& recipes)
{
  auto entry = std::make_shared<trov::video_sample_entry_t>(
    trov::make_fourcc(hevc ? "hvc1" : "avc1"));
  if(hevc)
  {
    entry->hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
    entry->hvcC_->length_size_minus_one_ = 3;
  }
  else
  {
    entry->avcC_ = std::make_unique<trov::avc::avcC_t>();
    entry->avcC_->nal_unit_length_ = 4;
  }
  std::vector<bytes_t> samples;
  for(sample_recipe_t const& recipe : recipes)
    samples.push_back(length_prefixed(recipe.units));
  trov::sample_table_t table =
    trov_test::make_video_track(entry, samples, std::vector<bool>(samples.size(), true));
  table.trak_.mdia_.mdhd_.timescale_ = 1000;
  std::size_t i = 0;
  for(trov::sample_t& sample : table.fragment_samples_)
  {
    sample.dts_ = recipes[i].dts;
    sample.cto_ = recipes[i].cto;
    sample.duration_ = 100;
    ++i;
  }
  return table;
}

inline bytes_t avc_caption(std::vector<std::pair<uint8_t, uint8_t>> const& pairs)
{
  cc_data_t cc;
  cc.pairs = pairs;
  return sei_unit(avc_sei, {t35_payload(cc)});
}

// Splits an Annex B stream into its NAL units.
inline std::vector<bytes_t> annex_b_units(bytes_t const& stream)
{
  std::vector<bytes_t> units;
  uint8_t const* const last = stream.data() + stream.size();
  uint8_t const* p = trov::find_nal_unit_begin(stream.data(), last);
  while(p != last)
  {
    uint8_t const* const end = trov::find_nal_unit_end(p, last);
    units.emplace_back(p, end);
    p = trov::find_nal_unit_begin(end, last);
  }
  return units;
}

inline bool is_avc_picture(uint8_t const* unit)
{
  uint8_t const type = unit[0] & 0x1f;
  return type == 1 || type == 5;
}

inline bool is_hevc_picture(uint8_t const* unit)
{
  return ((unit[0] >> 1) & 0x3f) < 32;
}

// The Annex B stream `plain` (an encoder's output) with the units of
// `frames` written before the picture of their index (0: the first
// picture), as an encoder that carries captions puts its SEI.
inline bytes_t with_units_before_pictures(bytes_t const& plain,
                                          bool (*is_picture)(uint8_t const* unit),
                                          std::map<int, std::vector<bytes_t>> const& frames)
{
  bytes_t stream;
  int frame = -1;
  for(bytes_t const& unit : annex_b_units(plain))
  {
    auto const sei = is_picture(unit.data()) ? frames.find(++frame) : frames.end();
    std::vector<bytes_t> units = sei != frames.end() ? sei->second : std::vector<bytes_t>();
    units.push_back(unit);
    for(bytes_t const& u : units)
    {
      stream.insert(stream.end(), {0, 0, 0, 1});
      stream.insert(stream.end(), u.begin(), u.end());
    }
  }
  return stream;
}

} // namespace trov_test

#endif
