// Feeds arbitrary bytes to the AV1 readers: as an av1C payload, as a run of
// OBUs (each described for sub-sample encryption), and as a sequence header
// payload. Bad input must fail with TROV_415 and nothing else; whatever
// reads must write back and read again to the same records.
#include "codec/av1_obu.h"
#include "codec/av1_util.h"
#include "core/mp4_exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace trov::av1;

// A reader may reject input only as bad input.
template<typename Fn>
bool read_or_reject(Fn fn)
{
  try
  {
    fn();
    return true;
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_415)
    {
      std::fprintf(stderr, "bad input reported as %d: %s\n",
                   static_cast<int>(e.get_result()), e.what());
      std::abort();
    }
    return false;
  }
}

void check(bool ok, char const* what)
{
  if(!ok)
  {
    std::fprintf(stderr, "round trip broke: %s\n", what);
    std::abort();
  }
}

bool same_metadata(std::vector<metadata_t> const& a,
                   std::vector<metadata_t> const& b)
{
  if(a.size() != b.size())
    return false;
  for(std::size_t i = 0; i != a.size(); ++i)
  {
    if(a[i].metadata_type_ != b[i].metadata_type_ ||
       a[i].payload_ != b[i].payload_)
      return false;
  }
  return true;
}

void fuzz_av1C(uint8_t const* data, std::size_t size)
{
  av1C_t record;
  if(!read_or_reject([&] { av1C_read(record, data, size); }))
    return;

  // Whatever was read writes back (never an internal failure) and reads
  // again to the same records.
  std::vector<uint8_t> payload = {0x81, 0, 0, 0};
  std::vector<uint8_t> const obus = record.get_config_obus();
  payload.insert(payload.end(), obus.begin(), obus.end());
  if(!obus.empty())
  {
    av1C_t again;
    av1C_read(again, payload.data(), payload.size());
    check(again.sequence_headers_.size() == record.sequence_headers_.size(),
          "sequence header count");
    for(std::size_t i = 0; i != record.sequence_headers_.size(); ++i)
      check(again.sequence_headers_[i] == record.sequence_headers_[i],
            "sequence header");
    check(same_metadata(again.metadatas_, record.metadatas_), "metadata");
  }

  trov::colr_t const colr = get_colr(record);
  (void)colr;
  trov::frac32_t rate;
  (void)get_framerate(record, rate);
  if(!record.sequence_headers_.empty())
  {
    uint32_t width = 0, height = 0;
    get_width_height(record, width, height);
    try
    {
      (void)output_video_codec_format(record);
    }
    catch(trov::exception const&)
    {
      // A colour code of 100 or more has no two-digit form.
    }
  }
}

void fuzz_obus(uint8_t const* data, std::size_t size)
{
  read_or_reject([&] {
    obu_reader const reader(data, data + size);
    uint64_t covered = 0;
    for(auto it = reader.begin(); it != reader.end(); ++it)
    {
      obu_t const obu = *it;
      trov::subs_t::subsample_t const sub = get_subsample(obu);
      check(sub.size_ == obu.size_ && obu.size_ <= size - covered, "OBU size");
      check(sub.slice_data_offset_ <= 8 * sub.size_, "clear part");
      covered += obu.size_;
    }
    check(covered == size, "OBUs cover the range");
  });
}

void fuzz_sequence_header(uint8_t const* data, std::size_t size)
{
  sequence_header_t sh;
  if(!read_or_reject([&] {
       trov::bitstream_t is(data, data + size);
       read_sequence_header_obu(is, sh);
     }))
    return;
  std::vector<uint8_t> const payload = sequence_header_payload(sh);
  trov::bitstream_t is(payload.data(), payload.data() + payload.size());
  sequence_header_t again;
  read_sequence_header_obu(is, again);
  check(is.tell() == 8 * payload.size(), "written size");
  check(again == sh, "sequence header");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  fuzz_av1C(data, size);
  fuzz_obus(data, size);
  fuzz_sequence_header(data, size);
  // Seed av1C payloads also hold OBUs and sequence headers behind their
  // four header bytes.
  if(size > 4)
  {
    fuzz_obus(data + 4, size - 4);
    if(size > 6)
      fuzz_sequence_header(data + 6, size - 6);
  }
  return 0;
}
