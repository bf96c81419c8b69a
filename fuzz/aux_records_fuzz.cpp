// Reads arbitrary bytes as a stored file's per-sample encryption records
// and turns them into the senc of a fragment, as repackaging does. The
// first byte chooses the track's IV size (0, 8 or 16) and whether the
// records come from a saiz/saio pair or from a senc (with its 8-byte IVs);
// the second the sample count (up to 31), then a 16-bit size per sample;
// the rest is a sequence of boxes, and the whole input is the file the
// saio offsets point into. Only trov::exception may escape; records the
// checks accept must give one senc entry each, byte for byte.
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "fuzz_util.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/model/aux_record_checks.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/sample_aux_records.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_views_sample_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace trov;

uint32_t const iv_sizes[4] = {0, 8, 16, 16};

// A cenc protection record whose tenc has `iv_size`.
sinf_t cenc_sinf(uint32_t iv_size)
{
  sinf_t sinf;
  sinf.original_format_ = make_fourcc("avc1");
  sinf.schm_ = schm_t(make_fourcc("cenc"), 1, 0);
  std::vector<uint8_t> tenc(32, 0);
  uint8_t const header[] = {0, 0, 0, 32, 't', 'e', 'n', 'c', 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(tenc.data(), header, sizeof header);
  tenc[15] = static_cast<uint8_t>(iv_size);
  sinf.schi_ = tenc;
  return sinf;
}

// The records of the samples from a saiz/saio pair of `boxes`; false when
// there is none.
bool place_from_aux_boxes(box_reader const& boxes, uint64_t file_size,
                          fragment_samples_t::samples_t& samples)
{
  box_reader::const_iterator saiz = boxes.end();
  box_reader::const_iterator saio = boxes.end();
  for(auto it = boxes.begin(); it != boxes.end(); ++it)
  {
    if((*it).type() == make_fourcc("saiz") && saiz == boxes.end())
      saiz = it;
    if((*it).type() == make_fourcc("saio") && saio == boxes.end())
      saio = it;
  }
  if(saiz == boxes.end() || saio == boxes.end())
    return false;
  sample_aux_i const aux(*saio, *saiz);
  if(aux.size() > samples.size())
    return false;
  aux.check_within(0, file_size);
  aux.assign(samples.begin(), 0);
  return true;
}

// The records of the samples from the first senc of `boxes`, as the
// fragment loader places them.
bool place_from_senc(box_reader const& boxes, uint8_t const* file,
                     fragment_samples_t::samples_t& samples)
{
  for(box_reader::box_t const box : boxes)
  {
    if(box.type() != make_fourcc("senc"))
      continue;
    senc_i const senc(box, 8);
    if(senc.size() != samples.size())
      return false;
    auto entry = senc.begin();
    for(sample_t& sample : samples)
    {
      sample.aux_size_ = entry.get_size();
      sample.aux_pos_ = static_cast<uint64_t>(entry.data() - file);
      ++entry;
    }
    return true;
  }
  return false;
}

void run(uint8_t const* data, std::size_t size)
{
  if(size < 2)
    return;
  uint32_t const iv_size = iv_sizes[data[0] & 3];
  bool const from_senc = (data[0] & 4) != 0;
  std::size_t const count = (data[1] & 31) + 1;
  if(size < 2 + 2 * count)
    return;
  fragment_samples_t::samples_t samples(count);
  for(std::size_t i = 0; i != count; ++i)
  {
    samples[i].sample_description_index_ = 1;
    samples[i].size_ = read_16(data + 2 + 2 * i);
  }
  std::size_t const boxes_at = 2 + 2 * count;
  box_reader const boxes(data + boxes_at, size - boxes_at);
  bool const placed = from_senc ? place_from_senc(boxes, data, samples)
                                : place_from_aux_boxes(boxes, size, samples);
  if(!placed)
    return;

  // The records, read from the file where they are placed.
  unique_buckets_ptr aux_data = buckets_create();
  {
    bucket_writer writer(aux_data.get(), 0);
    for(sample_t const& sample : samples)
    {
      if(sample.aux_pos_ > size || sample.aux_size_ > size - sample.aux_pos_)
        std::abort();
      writer.write_bytes(data + sample.aux_pos_, data + sample.aux_pos_ + sample.aux_size_);
    }
  }
  fragment_samples_t fragment(0, std::move(samples), buckets_create(), std::move(aux_data));
  check_aux_records(fragment.begin(), fragment.end(), fragment.aux_data_.get(), iv_size,
                    aux_records_use_t::senc);
  if(buckets_empty(fragment.aux_data_.get()))
    return;

  std::vector<uint8_t> const records(buckets_flatten(fragment.aux_data_.get()),
                                     buckets_flatten(fragment.aux_data_.get()) +
                                       buckets_size(fragment.aux_data_.get()));
  sample_aux_info_t const senc = xfrm_aux_to_senc(cenc_sinf(iv_size), fragment.begin(),
                                                  fragment.end(), fragment.aux_data_.get());
  if(senc.samples_.size() != fragment.samples_.size())
    std::abort();
  std::size_t at = 0;
  for(std::vector<uint8_t> const& entry : senc.samples_)
  {
    if(entry.size() > records.size() - at ||
       !std::equal(entry.begin(), entry.end(), records.begin() + long(at)))
      std::abort();
    // Each entry reads back, under the senc's flags, as what it claims.
    try
    {
      senc_t::sample_t const back(entry.data(), entry.data() + entry.size(), iv_size,
                                  (senc.senc_version_flags_ & 2) != 0);
      uint64_t const read = iv_size + ((senc.senc_version_flags_ & 2) != 0
                                         ? 2 + 6 * uint64_t(back.subsamples_.size())
                                         : 0);
      if(read != entry.size())
        std::abort();
    }
    catch(exception const&)
    {
      std::abort();
    }
    at += entry.size();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  trov::fuzz::guarded([&] { run(data, size); });
  return 0;
}
