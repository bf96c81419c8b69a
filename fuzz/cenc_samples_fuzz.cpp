// Decrypts arbitrary fragments with the Common Encryption transforms and
// splits arbitrary samples into VP9 frames and AV1 OBUs. The first bytes
// choose the scheme, the per-sample IV size, the pattern and the samples
// (each a 16-bit size and an 8-bit auxiliary size); then come the
// auxiliary records (a 16-bit length and the bytes) and the media data.
// Only trov::exception may escape, and coding never changes the length.
#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "drm/bucket_xfrm.h"
#include "drm/subsample_info.h"
#include "fuzz_util.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace trov;

uint32_t const schemes[] = {make_fourcc("cenc"), make_fourcc("cens"), make_fourcc("cbc1"),
                            make_fourcc("cbcs"), make_fourcc("piff")};
// The index is two bits of the input, so 16 is listed twice to fill the fourth slot. Size 0
// selects the constant IV instead of one per sample.
uint8_t const iv_sizes[] = {0, 8, 16, 16};

struct input_t
{
  uint8_t const* data_;
  std::size_t size_;

  // Hands out a pointer into the input, without copying, and moves the cursor past the n bytes.
  // When fewer remain it returns false and leaves both the cursor and `out` untouched.
  bool take(std::size_t n, uint8_t const*& out)
  {
    if(size_ < n)
      return false;
    out = data_;
    data_ += n;
    size_ -= n;
    return true;
  }
};

void decrypt(input_t in)
{
  uint8_t const* head = nullptr;
  if(!in.take(4, head))
    return;
  uint32_t const scheme = schemes[head[0] % 5];
  tenc_t tenc(1, iv_sizes[head[1] & 3], uint128_t());
  // The high nibble is the encrypted block count and the low nibble the skipped one: 0x19 gives 1
  // and 9. Any nonzero count makes this a version 1 box.
  tenc.crypt_byte_block_ = head[2] >> 4;
  tenc.skip_byte_block_ = head[2] & 15;
  tenc.version_ = tenc.crypt_byte_block_ || tenc.skip_byte_block_ ? 1 : 0;
  // A head[1] of 4 picks IV size 0 and a constant IV of eight bytes, each 0x04; a head[1] of 0
  // gives sixteen zero bytes.
  if(tenc.per_sample_iv_size_ == 0)
    tenc.constant_iv_.assign(head[1] & 4 ? 8 : 16, head[1]);
  std::size_t const count = head[3] % 16;

  fragment_samples_t::samples_t samples(count);
  uint64_t total = 0;
  for(sample_t& sample : samples)
  {
    uint8_t const* fields = nullptr;
    if(!in.take(3, fields))
      return;
    sample.sample_description_index_ = 1;
    // Big-endian: bytes 1 and 2 give 258. The sizes are claims that nothing here checks against
    // the media bytes left.
    sample.size_ = static_cast<uint32_t>(fields[0] << 8 | fields[1]);
    sample.aux_size_ = fields[2];
    total += sample.size_;
  }
  uint8_t const* aux_length = nullptr;
  uint8_t const* aux = nullptr;
  // The order matters: aux_length may be read only once the first take has succeeded.
  if(!in.take(2, aux_length) || !in.take(std::size_t(aux_length[0] << 8 | aux_length[1]), aux))
    return;
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux_data = buckets_create();
  if(in.size_ != 0)
    buckets_insert_tail(data.get(), bucket_heap_create(in.data_, in.size_));
  std::size_t const aux_size = std::size_t(aux_length[0] << 8 | aux_length[1]);
  if(aux_size != 0)
    buckets_insert_tail(aux_data.get(), bucket_heap_create(aux, aux_size));
  // The fragment owns the samples and both chains from here on, so later code reaches the media
  // through fragment.data_.
  fragment_samples_t fragment(0, std::move(samples), std::move(data), std::move(aux_data));

  uint32_t const mode = scheme == make_fourcc("cbc1") || scheme == make_fourcc("cbcs") ? aes_mode_cbc
                                                                                      : aes_mode_ctr;
  std::shared_ptr<trov_aes_decoder> coder(create_aes_decoder(mode, uint128_t(1, 2)));
  fuzz::guarded([&] {
    uint64_t const before = buckets_size(fragment.data_.get());
    xfrm_aes_buckets(fragment, coder, schm_t(scheme, 1, 0), tenc);
    // The length is compared only when the sample sizes add up to exactly the media present.
    if(before == total && buckets_size(fragment.data_.get()) != before)
      std::abort();
    if(!buckets_empty(fragment.data_.get()))
      buckets_flatten(fragment.data_.get());
  });
}

void split(uint8_t const* data, std::size_t size)
{
  video_sample_entry_t const entry(make_fourcc("vp09"));
  std::vector<std::unique_ptr<create_subs_t>> splitters;
  splitters.push_back(create_subs_vp09(entry));
  splitters.push_back(create_subs_av1(entry));
  for(std::unique_ptr<create_subs_t> const& splitter : splitters)
  {
    // Each splitter has its own guard, so one refusing the bytes does not keep the other from
    // running.
    fuzz::guarded([&] {
      uint64_t covered = 0;
      for(subs_t::subsample_t const& unit : (*splitter)(data, data + size))
        covered += unit.size_;
      if(covered > size)
        std::abort();
    });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size == 0)
    return 0;
  // The top bit picks the target; the other seven bits have no effect.
  if(data[0] & 0x80)
    split(data + 1, size - 1);
  else
    decrypt(input_t{data + 1, size - 1});
  return 0;
}
