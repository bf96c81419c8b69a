// Adds arbitrary bytes as an MP4 input to a server manifest, with the
// bitrates computed from the samples and the caption scan on, so that the
// views of the embedded manifest, asset information, base location,
// protection headers and Adobe key-management boxes all see the bytes; and
// reads the same bytes as one key-management box. Only trov::exception may
// leave them. The input's URL is empty, so nothing else is opened.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_box_reader.h"

#include <cstddef>
#include <cstdint>

using namespace trov;
using trov::fuzz::context;
using trov::fuzz::guarded;
using trov::fuzz::input_buckets;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  guarded([&] {
    mp4_scanner_t scanner(context(), input_buckets(data, size));
    ism_t ism{url_t()};
    ism_input_t const source{smil_attributes_t(url_t())};
    ism_add_mp4(context(), ism, scanner, source,
                ism_add_input_scan_captions);
    (void)ism.tracks_.size();
  });
  guarded([&] {
    box_reader const reader(data, size);
    if(size != 0)
      (void)create_adkm_pssh(*reader.begin());
  });
  return 0;
}
