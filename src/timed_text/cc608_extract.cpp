/*
 * Collects caption byte pairs from the samples of a video track and feeds them to the CEA-608
 * decoder. For each sample, read_cc608 works out a time, takes the sample's bytes and passes them
 * down: the sample entry picks the AVC or HEVC rules, the NAL units are walked, the SEI messages
 * opened and the cc_data triples read. These steps append to one shared list of pairs. The list is
 * sorted and decoded only after the last sample, because samples are stored in decoding order
 * while the decoder needs presentation order.
 */
#include "timed_text/cc608_extract.h"

#include "codec/avc_parameter_sets.h"
#include "codec/hvc_parameter_sets.h"
#include "codec/sei_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_progress.h"
#include "core/mp4_read.h"
#include "io/output_buckets.h"

#include <algorithm>
#include <ostream>

namespace trov {
namespace {

constexpr uint32_t sei_user_data_registered_itu_t35 = 4;
constexpr uint32_t country_usa = 0xb5;
constexpr uint32_t provider_atsc = 0x31;
constexpr uint32_t user_identifier_ga94 = 0x47413934;
constexpr uint32_t user_data_type_cc_data = 3;

// The pairs of one SEI RBSP: every registered T.35 message is read from a
// copy of its own bytes, so that no field can reach past its payload.
void add_sei_rbsp(uint64_t time, rbsp_bitstream_t is, cc_pairs_t& pairs,
                  std::ostream& debug)
{
  parse_sei_rbsp(is, [&](uint32_t type, uint32_t size, rbsp_bitstream_t in) {
    // Other SEI types are left before a payload byte is read or memory is allocated for the copy.
    if(type != sei_user_data_registered_itu_t35)
      return;
    std::vector<uint8_t> payload(size);
    for(uint8_t& byte : payload)
      byte = static_cast<uint8_t>(in.read_bits(8));
    user_data_registered_itu_t35(time, payload.data(),
                                 payload.data() + payload.size(), pairs, debug);
  });
}

// The triples of a cc_data structure, from the byte after em_data.
void read_cc_data(uint64_t time, bitstream_t& is, uint32_t cc_count,
                  cc_pairs_t& pairs, std::ostream& debug)
{
  for(uint32_t i = 0; i != cc_count; ++i)
  {
    // A triple is 24 bits: 5 marker bits, cc_valid, 2 bits of cc_type and two data bytes. A first
    // byte of 0xfc, for instance, splits into marker 0x1f, valid 1 and type 0.
    uint32_t const marker_bits = is.read_bits(5);
    TROV_PARSE_ASSERT(marker_bits == 0x1f);
    bool const cc_valid = is.read_bits(1) != 0;
    uint32_t const cc_type = is.read_bits(2);
    uint8_t const cc_data_1 = static_cast<uint8_t>(is.read_bits(8));
    uint8_t const cc_data_2 = static_cast<uint8_t>(is.read_bits(8));
    // The test comes after the whole triple is read, so that a skipped one still leaves the stream
    // at the start of the next.
    if(!cc_valid)
      continue;
    // Type 0 is the field-1 pair that is kept. Type 3 is only written to the debug stream, and
    // types 1 and 2 are dropped.
    if(cc_type == 0)
      pairs.push_back(cc_pair_t{time, cc_data_1, cc_data_2});
    else if(cc_type == 3)
      debug << "sequence_number=" << (cc_data_1 >> 6)
            << " packet_size=" << (cc_data_1 & 0x3f) << '\n'
            << "service_number=" << (cc_data_2 >> 5)
            << " block_size=" << (cc_data_2 & 0x1f) << '\n';
  }
  uint32_t const marker_bits = is.read_bits(8);
  TROV_PARSE_ASSERT(marker_bits == 0xff);
}

bool is_avc(uint32_t fourcc)
{
  return fourcc == make_fourcc("avc1") || fourcc == make_fourcc("avc3");
}

bool is_hevc(uint32_t fourcc)
{
  return fourcc == make_fourcc("hev1") || fourcc == make_fourcc("hvc1");
}

} // namespace

void user_data_registered_itu_t35(uint64_t time, uint8_t const* first,
                                  uint8_t const* last, cc_pairs_t& pairs,
                                  std::ostream& debug)
{
  bitstream_t is(first, last);
  uint32_t country_code = is.read_bits(8);
  // 0xff announces a second country byte. The joined value, such as 0xff12, lies above 0xff and so
  // can't equal country_usa; reading it still puts the provider code at the right offset and gives
  // the debug line the full code.
  if(country_code == 0xff)
    country_code = country_code << 8 | is.read_bits(8);
  uint32_t const provider_code = is.read_bits(16);
  if(country_code != country_usa || provider_code != provider_atsc)
  {
    debug << "skipped T.35 payload: country_code=" << country_code
          << " provider_code=" << provider_code << '\n';
    return;
  }
  if(is.read_bits(32) != user_identifier_ga94)
    return;
  uint32_t const user_data_type_code = is.read_bits(8);
  if(user_data_type_code != user_data_type_cc_data)
  {
    debug << "skipped GA94 user_data_type_code=" << user_data_type_code << '\n';
    return;
  }
  // The low five bits hold the count, so at most 31 triples follow: a byte of 0xd4 gives 0x14,
  // which is 20.
  uint32_t const cc_count = is.read_bits(8) & 0x1f; // process_cc_data_flag unused
  is.read_bits(8);                                  // em_data
  read_cc_data(time, is, cc_count, pairs, debug);
}

namespace {

// The SEI units of a sample by the rules of its codec: AVC type 6, HEVC
// prefix and suffix SEI.
void add_sei_units(uint64_t time, uint8_t const* first, uint8_t const* last,
                   uint32_t nal_unit_length, bool hevc, cc_pairs_t& pairs,
                   std::ostream& debug)
{
  // The loop has no step of its own: each round reads the length, takes the data and must end with
  // advance(size), or the same unit would come up again.
  for(nal_iterator_t it(first, last, nal_unit_length); !it.at_end();)
  {
    uint32_t const size = it.read_nal_size();
    uint8_t const* const data = it.nal_data();
    if(!hevc)
    {
      avc::nal_t const nal(data, size);
      if(nal.type() == avc::NAL_SEI)
        add_sei_rbsp(time, nal.rbsp_reader(), pairs, debug);
    }
    else
    {
      hvc::nal_t const nal(data, size);
      if(nal.type() == hvc::NAL_PREFIX_SEI || nal.type() == hvc::NAL_SUFFIX_SEI)
        add_sei_rbsp(time, nal.rbsp_reader(), pairs, debug);
    }
    it.advance(size);
  }
}

} // namespace

void add_avc_sei_captions(uint64_t time, uint8_t const* first, uint8_t const* last,
                          uint32_t nal_unit_length, cc_pairs_t& pairs,
                          std::ostream& debug)
{
  add_sei_units(time, first, last, nal_unit_length, false, pairs, debug);
}

void add_hevc_sei_captions(uint64_t time, uint8_t const* first, uint8_t const* last,
                           uint32_t nal_unit_length, cc_pairs_t& pairs,
                           std::ostream& debug)
{
  add_sei_units(time, first, last, nal_unit_length, true, pairs, debug);
}

void add_sample_captions(sample_entry_t const& entry, uint64_t time,
                         uint8_t const* first, uint8_t const* last,
                         cc_pairs_t& pairs, std::ostream& debug)
{
  // Only a video entry can tell the size of the NAL length fields, which the unit walk below
  // depends on.
  auto const* const video = dynamic_cast<video_sample_entry_t const*>(&entry);
  if(video == nullptr)
    return;
  uint32_t const fourcc = entry.get_original_fourcc();
  if(is_avc(fourcc))
    add_avc_sei_captions(time, first, last, video->get_nal_unit_length_size(),
                         pairs, debug);
  else if(is_hevc(fourcc))
    add_hevc_sei_captions(time, first, last, video->get_nal_unit_length_size(),
                          pairs, debug);
}

namespace {

// Ticks of a track of `timescale` to microseconds, rounded down, without
// overflow; a time before 0 counts as 0.
uint64_t ticks_to_microseconds(int64_t signed_ticks, uint32_t timescale)
{
  TROV_PARSE_ASSERT(timescale != 0);
  // Clamping before the cast matters: a negative time turned into uint64_t would become a huge
  // one. At 10,000,000 ticks a second, the extra tick below turns 19 into 20 and so 1 microsecond
  // into 2.
  uint64_t ticks = signed_ticks < 0 ? 0 : static_cast<uint64_t>(signed_ticks);
  // Times of such fine timescales are often a tick short of the
  // microsecond they mean.
  if(timescale > 1000000)
    ++ticks;
  // Whole seconds and the remainder are scaled apart. At timescale 90000, 135045 ticks give 1
  // second and 45045 left over, so 1000000 + 500500 = 1500500. The remainder is below 2^32, so its
  // product with 1000000 stays below 2^52.
  return ticks / timescale * 1000000 + ticks % timescale * 1000000 / timescale;
}

int64_t presentation_ticks(sample_t const& sample)
{
  // The sum is signed because a negative composition offset can place an early sample before 0;
  // ticks_to_microseconds then clamps it.
  return static_cast<int64_t>(sample.dts_) + sample.cto_;
}

} // namespace

uint64_t cc608_sample_time(sample_t const& sample, uint32_t timescale)
{
  return ticks_to_microseconds(presentation_ticks(sample), timescale);
}

void read_cc608(cc608_reader_t& reader, mp4_process_context_t& context,
                sample_table_t table)
{
  fragment_samples_t& fragment_samples = table.fragment_samples_;
  TROV_ASSERT_WHERE(TROV_500, !fragment_samples.empty(), "No samples found");
  trak_t const& trak = table.trak_;
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;

  progress_meter_t meter(context, fragment_samples.size());
  cc_pairs_t pairs;
  uint64_t track_end = 0;
  uint64_t count = 0;
  uint64_t bytes = 0;
  for(sample_t const& sample : fragment_samples)
  {
    uint64_t const time = cc608_sample_time(sample, timescale);
    // The maximum is taken over all samples, since with reordered pictures the last sample decoded
    // need not be the last one shown.
    track_end = std::max(track_end, ticks_to_microseconds(
                                      presentation_ticks(sample) + sample.duration_,
                                      timescale));

    // No offset is passed, so the splits must run in table order, one for each sample, even for
    // samples that turn out to carry no captions.
    unique_buckets_ptr data = buckets_split(fragment_samples.data_.get(), sample.size_);
    // An empty sample skips the flatten and becomes the empty range from nullptr to nullptr, in
    // which there are no NAL units to walk.
    uint8_t const* const first = sample.size_ == 0 ? nullptr : buckets_flatten(data.get());
    sample_entry_t const& entry = trak.get_sample_entry(sample.sample_description_index_);
    add_sample_captions(entry, time, first, first + sample.size_, pairs, reader.debug());

    bytes += sample.size_;
    meter.set_bytes(bytes);
    meter.update(++count, false);
  }
  meter.update(count, true);

  // Samples decoded at times 0, 120000, 40000 and 80000 have their pairs put in rising order here.
  // Pairs of one sample share a time and spell out commands and text in sequence, so an unstable
  // sort could scramble a caption.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](cc_pair_t const& a, cc_pair_t const& b) { return a.time_ < b.time_; });
  for(cc_pair_t const& pair : pairs)
    reader.process_pair(pair.time_, pair.cc_data_1, pair.cc_data_2);
  // After the sort the last pair holds the latest time, so the end passed on is never earlier than
  // a pair already decoded. This must come last: it closes the caption that is still on screen.
  reader.finish(std::max(track_end, pairs.empty() ? 0 : pairs.back().time_));
}

} // namespace trov
