// Reads arbitrary bytes as protection boxes and builds their records: the
// first byte chooses the per-sample IV size for senc entries, the rest is a
// sequence of boxes. sinf (with its tenc), tenc, pssh (also as a PlayReady
// record, whose header object is normalised and inserted into an ordered
// list) and senc entries are read. Only trov::exception may escape; a
// record the readers accept must keep its promises.
#include "core/mp4_exception.h"
#include "fuzz_util.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using trov::box_reader;

void read_tenc(box_reader::box_t const& box)
{
  trov::tenc_t const tenc{trov::tenc_i(box)};
  if(tenc.per_sample_iv_size_ != 0 && tenc.per_sample_iv_size_ != 8 &&
     tenc.per_sample_iv_size_ != 16)
    std::abort();
  if(tenc.constant_iv_.size() != tenc.constant_iv_size_)
    std::abort();
}

void read_sinf(box_reader::box_t const& box)
{
  trov::sinf_t const sinf{trov::sinf_i(box)};
  box_reader const schi(sinf.schi_.data(), sinf.schi_.size());
  for(box_reader::box_t const child : schi)
    if(child.type() == trov::make_fourcc("tenc") ||
       trov::is_uuid_box_of(child, trov::mp4_uuid_tenc))
      read_tenc(child);
}

void read_pssh(box_reader::box_t const& box)
{
  trov::pssh_t pssh{trov::pssh_i(box)};
  std::vector<trov::pssh_t> list;
  trov::insert_pssh(list, pssh);
  if(list.size() != 1 || trov::insert_pssh(list, pssh) != list.end())
    std::abort();
  // The same data as a PlayReady header object.
  pssh.system_id_ = trov::playready_system_id;
  std::size_t const size = pssh.data_.size();
  if(trov::normalize_playready_pssh(pssh) == TROV_OK && pssh.data_.size() > size)
    std::abort();
}

void read_senc(box_reader::box_t const& box, uint32_t iv_size)
{
  trov::senc_i const senc(box, iv_size);
  // Entries without an IV or sub-samples take no bytes, so a count of
  // billions is valid and only slow; entries that take bytes overrun the box
  // long before this many.
  uint64_t const limit = std::min<uint64_t>(senc.size(), box.size() + 1);
  uint64_t n = 0;
  for(auto it = senc.begin(); it != senc.end() && n != limit; ++it, ++n)
    (void)trov::senc_t::sample_t(it.data(), it.data() + it.get_size(), iv_size,
                                 senc.has_subsamples());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 1)
    return 0;
  static uint32_t const iv_sizes[4] = {0, 8, 16, 5};
  uint32_t const iv_size = iv_sizes[data[0] & 3];
  box_reader const boxes(data + 1, size - 1);
  trov::fuzz::guarded([&] {
    for(box_reader::box_t const box : boxes)
    {
      switch(box.type())
      {
      case trov::make_fourcc("sinf"):
        trov::fuzz::guarded([&] { read_sinf(box); });
        break;
      case trov::make_fourcc("tenc"):
        trov::fuzz::guarded([&] { read_tenc(box); });
        break;
      case trov::make_fourcc("pssh"):
        trov::fuzz::guarded([&] { read_pssh(box); });
        break;
      case trov::make_fourcc("senc"):
        trov::fuzz::guarded([&] { read_senc(box, iv_size); });
        break;
      case trov::make_fourcc("uuid"):
        trov::fuzz::guarded([&] { read_tenc(box); });
        trov::fuzz::guarded([&] { read_pssh(box); });
        trov::fuzz::guarded([&] { read_senc(box, iv_size); });
        break;
      default:
        break;
      }
    }
  });
  return 0;
}
