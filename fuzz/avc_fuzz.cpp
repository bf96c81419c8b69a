// Feeds arbitrary bytes to the AVC readers: avcC payloads, parameter sets
// and slice headers of length-prefixed NAL units, and Annex B access units.
// Only trov::exception may leave them; whatever parses must write back to
// bytes that parse to the same record.
//
// The first byte picks the reader (modulo 3):
//   0: the rest is an avcC payload;
//   1: the rest is NAL units, each behind a 2-byte length, fed in order to
//      the sub-sample parser (SPS and PPS units update the record);
//   2: the rest is Annex B bytes (configuration record and conversion to
//      length-prefixed units).
#include "fuzz_util.h"

#include "codec/avc_dump.h"
#include "codec/avc_parameter_sets.h"
#include "codec/avc_slice.h"
#include "codec/avc_util.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

using trov::fuzz::guarded;
using namespace trov::avc;

namespace {

// Written sets must read back as the same record.
void check_sps_round_trip(sps_t const& sps)
{
  guarded([&] {
    std::vector<uint8_t> const nal = write_sps(sps);
    trov::rbsp_bitstream_t is =
      nal_t(nal.data(), static_cast<uint32_t>(nal.size())).rbsp_reader();
    sps_t const again = read_sps(is);
    if(compare_sps(sps, again) != 0 ||
       sps.seq_parameter_set_id_ != again.seq_parameter_set_id_)
      __builtin_trap();
  });
}

void check_pps_round_trip(pps_t const& pps, std::vector<sps_t> const& sps)
{
  guarded([&] {
    std::vector<uint8_t> const nal =
      write_pps(pps, find_sps(sps, pps.seq_parameter_set_id_));
    trov::rbsp_bitstream_t is =
      nal_t(nal.data(), static_cast<uint32_t>(nal.size())).rbsp_reader();
    pps_t const again = read_pps(is, sps);
    if(compare_pps(pps, again) != 0 ||
       pps.pic_parameter_set_id_ != again.pic_parameter_set_id_ ||
       pps.seq_parameter_set_id_ != again.seq_parameter_set_id_)
      __builtin_trap();
  });
}

template<typename T>
bool ids_unique(std::vector<T> const& sets, uint8_t (*id)(T const&))
{
  std::set<uint8_t> seen;
  for(T const& set : sets)
    if(!seen.insert(id(set)).second)
      return false;
  return true;
}

bool has_unique_ids(avcC_t const& record)
{
  return ids_unique<sps_t>(record.sps_, [](sps_t const& s) { return s.seq_parameter_set_id_; }) &&
         ids_unique<pps_t>(record.pps_, [](pps_t const& p) { return p.pic_parameter_set_id_; });
}

// Everything that reads a filled record. `consistent`: every PPS was read
// against the SPS that the record now holds under its id (in-band sets may
// have replaced an SPS since), so the record must survive writing.
void use_record(avcC_t const& record, bool consistent)
{
  if(consistent)
  {
    for(sps_t const& sps : record.sps_)
      check_sps_round_trip(sps);
    for(pps_t const& pps : record.pps_)
      check_pps_round_trip(pps, record.sps_);
  }
  guarded([&] {
    std::vector<uint8_t> const payload = record.get_fourcc_data();
    avcC_t again;
    avcC_read(again, payload.data(), payload.size());
    if(consistent && again.compare(record) != 0)
      __builtin_trap();
  });
  guarded([&] { record.to_annexb(); });
  guarded([&] {
    std::ostringstream os;
    print_avcC(os, record);
  });
  guarded([&] {
    uint32_t w = 0;
    uint32_t h = 0;
    record.get_width_height(w, h);
    trov::frac32_t rate;
    record.get_framerate(rate);
    bool progressive = false;
    record.is_progressive(progressive);
    record.get_colr();
    get_sar(record);
  });
  guarded([&] {
    avcC_t copy = record;
    if(record.compare(copy) != 0)
      __builtin_trap();
    // A consistent record joins an identical copy of itself, in whatever
    // order its sets are stored, unless two of its sets share an id.
    bool merged = false;
    guarded([&] { merged = merge(copy, record); });
    if(!merged && consistent && has_unique_ids(record))
      __builtin_trap();
    copy.find_or_add_sps(sps_t());
  });
}

void fuzz_avcC(uint8_t const* data, std::size_t size)
{
  avcC_t record;
  bool read = false;
  guarded([&] {
    avcC_read(record, data, size);
    read = true;
  });
  if(read)
    use_record(record, true);
}

void fuzz_units(uint8_t const* data, std::size_t size)
{
  avcC_t record;
  record.nal_unit_length_ = 2;
  trov::nal_iterator_t it(data, data + size, 2);
  guarded([&] {
    while(!it.at_end())
    {
      uint32_t const nal_size = it.read_nal_size();
      nal_t const nal(it.nal_data(), nal_size);
      guarded([&] {
        trov::subs_t::subsample_t const sub = get_slice_header_size(record, nal);
        if(sub.slice_data_offset_ > uint64_t(nal_size) * 8)
          __builtin_trap();
        // A set just stored was read against the SPS list as it is now.
        if(nal.type() == NAL_SPS)
        {
          trov::rbsp_bitstream_t is = nal.rbsp_reader();
          check_sps_round_trip(read_sps(is));
        }
        else if(nal.type() == NAL_PPS)
        {
          trov::rbsp_bitstream_t is = nal.rbsp_reader();
          check_pps_round_trip(read_pps(is, record.sps_), record.sps_);
        }
      });
      it.advance(nal_size);
    }
  });
  use_record(record, false);
}

void fuzz_annexb(uint8_t const* data, std::size_t size)
{
  avcC_t record;
  bool read = false;
  guarded([&] {
    avcC_t::read_annexb(record, data, data + size, 4);
    read = true;
  });
  if(read)
    use_record(record, true);
  guarded([&] {
    trov::unique_buckets_ptr chain = trov::buckets_create();
    trov::bucket_writer writer(chain.get(), 0);
    annexb_to_length_prefixed(data, data + size, 1, writer);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  switch(data[0] % 3)
  {
  case 0:
    fuzz_avcC(data + 1, size - 1);
    break;
  case 1:
    fuzz_units(data + 1, size - 1);
    break;
  default:
    fuzz_annexb(data + 1, size - 1);
    break;
  }
  return 0;
}
