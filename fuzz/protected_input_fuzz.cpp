// Loads arbitrary bytes as a stored MP4 whose protected tracks are
// decrypted as they load, with a key for every key id, and reads the clear
// sample data to the end: the protection boxes (sinf, tenc, senc, saiz,
// saio, adkm headers) and the sample data are the input's, and neither may
// drive a read out of bounds. Only trov::exception may leave.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_aes.h"
#include "drm/xfrm_trak.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/input_decrypter.h"
#include "mp4/mp4_writer_options.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace trov;
using trov::fuzz::guarded;
using trov::fuzz::input_buckets;

namespace {

// Every key id has the same key, so that each protected run is decrypted.
std::unique_ptr<trov_aes_decoder> any_key(cpix::content_keys_t const* /* keys */,
                                          uint32_t mode, uint128_t const& /* kid */)
{
  return create_aes_decoder(mode, uint128_t(0x0011223344556677ull, 0x8899aabbccddeeffull));
}

mp4_process_context_t& decrypting_context()
{
  static bool const installed = [] {
    register_sample_decrypter(&xfrm_decrypt_samples);
    trov::fuzz::context().decrypt_key_callback_ = &any_key;
    return true;
  }();
  (void)installed;
  return trov::fuzz::context();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  guarded([&] {
    auto const tables = load_samples_mp4(decrypting_context(), input_buckets(data, size),
                                         url_t(), nullptr, mp4_writer_options_t());
    for(auto const& table : tables)
    {
      buckets_t* const samples = table->fragment_samples_.data_.get();
      if(samples != nullptr && buckets_size(samples) <= (16u << 20))
        (void)buckets_flatten(samples);
    }
  });
  return 0;
}
