// Reads arbitrary bytes as an HDS bootstrap, as the body of a fragment
// random-access box and as a sequence of fragment-run tables; what reads
// is asked its lookups and written again. Only trov::exception may leave
// them; any out-of-bounds read is caught by the sanitizers.
#include "fuzz_util.h"

#include "mp4/hds_bootstrap.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

// Times and ordinals around the edges of what the tables describe.
constexpr uint64_t probes[] = {0, 1, 999, 1000, 3999, 4000, 0xFFFFFFFFull, UINT64_MAX};

void look_up(afrt_t const& afrt)
{
  for(uint64_t t : probes)
  {
    uint32_t fragment = 0;
    (void)afrt.find_fragment(t, fragment);
  }
  (void)afrt.first_fragment();
}

// A record that was read is written again: size and write must agree, and
// it must read back.
void write_again(abst_t const& abst)
{
  ftyp_t const brands;
  std::vector<uint8_t> out(abst_size(brands, abst));
  memory_writer writer(out.data(), out.size());
  abst_write(brands, abst, writer);
  abst_t const again = abst_read(out.data(), out.data() + out.size());
  if(again.fragment_count() != abst.fragment_count())
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  guarded([&] {
    abst_t const abst = abst_read(data, data + size);
    (void)abst.fragment_count();
    for(asrt_t const& asrt : abst.segment_run_tables_)
      for(uint64_t n : probes)
      {
        uint32_t segment = 0;
        (void)asrt.find_segment(static_cast<uint32_t>(n), segment);
      }
    for(afrt_t const& afrt : abst.fragment_run_tables_)
      look_up(afrt);
    write_again(abst);
  });
  guarded([&] {
    afra_t afra;
    afra_read(data, data + size, afra);
    ftyp_t const brands;
    std::vector<uint8_t> out(afra_size(brands, afra));
    memory_writer writer(out.data(), out.size());
    afra_write(brands, afra, writer);
  });
  guarded([&] {
    box_reader const reader(data, size);
    for(auto it = reader.begin(); it != reader.end(); ++it)
      guarded([&] { look_up(afrt_read(*it)); });
  });
  return 0;
}
