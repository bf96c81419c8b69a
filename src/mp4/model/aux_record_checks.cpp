/*
 * Validates per-sample encryption records before their contents are used. One function checks a
 * single record and returns how many sample bytes it accounts for; the other walks a sequence of
 * samples over a flattened chain and adds the rules of the intended use. The total size is
 * compared with the chain first, so the walk cannot step past the available bytes.
 */
#include "mp4/model/aux_record_checks.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

#include <string>

namespace trov {

namespace {

constexpr uint64_t subsample_count_size = 2;
constexpr uint64_t subsample_size = 6;

[[noreturn]] void throw_damaged(uint64_t number, std::string const& what)
{
  throw exception(TROV_415, "Invalid auxiliary information of sample " +
                              std::to_string(number) + ": " + what);
}

} // namespace

uint64_t check_sample_aux_record(uint8_t const* data, uint64_t size, uint32_t iv_size,
                                 uint64_t sample_size, uint64_t number)
{
  if(size < iv_size)
  {
    throw_damaged(number, std::to_string(size) + " bytes, shorter than its IV of " +
                            std::to_string(iv_size) + " bytes");
  }
  // A record that ends with its IV has no ranges and stands for the whole sample. With an IV size
  // of 0 an empty record passes here too, before data is read.
  if(size == iv_size)
    return sample_size;
  if(size < iv_size + subsample_count_size)
    throw_damaged(number, "a sub-sample count cut short");
  uint64_t const count = read_16(data + iv_size);
  // The count must end the record exactly: an 8-byte IV and 2 sub-samples need 8 + 2 + 12 = 22
  // bytes. This also lets the loop below stop on p != end.
  uint64_t const needed = iv_size + subsample_count_size + count * subsample_size;
  if(needed != size)
  {
    throw_damaged(number, std::to_string(count) + " sub-samples need " +
                            std::to_string(needed) + " bytes, the record has " +
                            std::to_string(size));
  }
  uint64_t covered = 0;
  for(uint8_t const* p = data + iv_size + subsample_count_size, *end = data + size; p != end;
      p += subsample_size)
  {
    // Each range is a 16-bit length followed by a 32-bit one. Widening first keeps their sum, and
    // the total of up to 65535 ranges, from wrapping past the comparison below.
    covered += uint64_t{read_16(p)} + read_32(p + 2);
  }
  if(covered > sample_size)
  {
    throw_damaged(number, "sub-samples of " + std::to_string(covered) +
                            " bytes run past the sample of " + std::to_string(sample_size) +
                            " bytes");
  }
  return covered;
}

void check_aux_records(fragment_samples_t::const_iterator first,
                       fragment_samples_t::const_iterator last, buckets_t* aux_data,
                       uint32_t iv_size, aux_records_use_t use)
{
  uint64_t needed = 0;
  for(auto it = first; it != last; ++it)
    needed += it->aux_size_;
  uint64_t const available = buckets_size(aux_data);
  if(needed > available)
  {
    throw exception(TROV_415, "Invalid auxiliary information: the samples' records need " +
                                std::to_string(needed) + " bytes, there are " +
                                std::to_string(available));
  }
  bool const decrypting = use == aux_records_use_t::decryption;
  // For senc, no records at all is a valid state. Decryption goes on, so that a sample lacking its
  // IV is refused.
  if(needed == 0 && !decrypting)
    return;
  // The null pointer is not read: each record is then empty, and the check either fails on the IV
  // size or returns early.
  uint8_t const* data = needed == 0 ? nullptr : buckets_flatten(aux_data);
  // The first record sets the form that the others must match for senc.
  bool const ranges = first != last && first->aux_size_ > iv_size;
  uint64_t number = 1;
  for(auto it = first; it != last; ++it, ++number)
  {
    uint64_t const covered =
      check_sample_aux_record(data, it->aux_size_, iv_size, it->size_, number);
    if(decrypting && covered != it->size_)
    {
      throw_damaged(number, "sub-samples of " + std::to_string(covered) +
                              " bytes do not cover the sample of " +
                              std::to_string(it->size_) + " bytes");
    }
    if(!decrypting && (it->aux_size_ > iv_size) != ranges)
      throw_damaged(number, "sub-samples in some records but not in others");
    data += it->aux_size_;
  }
}

} // namespace trov
