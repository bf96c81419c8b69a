/*
 * Replaces a fragment's sample data by links whose bytes are computed when they are read. For
 * encryption and decryption, wrap_groups cuts the media bytes and the auxiliary records into
 * groups of whole samples, and each group's transform walks both in step, setting the IV and
 * coding the protected ranges. For AVC, a second transform inserts parameter sets into sync
 * samples while the sample records are rewritten to match. Sizes are known before reading, since
 * coding keeps lengths and insertion adds a fixed number of bytes.
 */
#include "drm/bucket_xfrm.h"

#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_types.h"
#include "drm/cenc_scheme.h"
#include "io/bucket_writer.h"
#include "mp4/model/xfrm_fourcc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace trov {

namespace {

using namespace cenc;

// Copies bytes that stay clear, unless they are already where they go.
void copy_clear(uint8_t* out, uint8_t const* in, uint64_t size)
{
  // In-place coding passes the same pointer twice, which memcpy does not allow.
  if(size != 0 && out != in)
    std::memcpy(out, in, size);
}

// Walks the bytes of a chain link by link.
class source_cursor_t
{
public:
  // Starting on the head with left_ at 0 makes the first next_link step to the first real link;
  // the head itself is not read.
  explicit source_cursor_t(buckets_t* buckets) : head_(buckets->head_), bucket_(head_) {}

  /// The next `size` bytes: where they lie when one link holds them all,
  /// else copied into `spill` (which must hold `size` bytes).
  uint8_t const* take(uint64_t size, uint8_t* spill)
  {
    // Must come before next_link: an empty sample at the end of the chain would otherwise run into
    // the head and fail.
    if(size == 0)
      return spill;
    next_link();
    if(left_ >= size)
    {
      uint8_t const* const at = data_;
      data_ += size;
      left_ -= size;
      return at;
    }
    // With 30 bytes left in this link and 200 in the next, a take of 100 copies 30, then 70, and
    // leaves 130 for the next call.
    for(uint64_t done = 0; done != size;)
    {
      next_link();
      uint64_t const n = std::min(size - done, left_);
      std::memcpy(spill + done, data_, n);
      data_ += n;
      left_ -= n;
      done += n;
    }
    return spill;
  }

private:
  void next_link()
  {
    // A loop, since links may be empty. Coming back to the head means the samples claim more bytes
    // than the chain holds.
    while(left_ == 0)
    {
      bucket_ = bucket_->next();
      TROV_ASSERT(bucket_ != head_ && "Missing media data");
      TROV_ASSERT_WHERE(TROV_500, bucket_->size() != UINT64_MAX, "trov::buckets_flatten");
      bucket_->read(&data_, &left_);
    }
  }

  bucket_t* head_;
  bucket_t* bucket_;
  uint8_t const* data_ = nullptr;
  uint64_t left_ = 0;
};

// Splits the front groups off the fragment into transforms.
template<typename Coder>
void wrap_groups(fragment_samples_t& fragment_samples, buckets_t* aux_data,
                 std::shared_ptr<Coder> const& coder, schm_t const& schm,
                 tenc_t const& tenc)
{
  unique_buckets_ptr wrapped = buckets_create();
  auto it = fragment_samples.begin();
  auto const last = fragment_samples.end();
  while(it != last)
  {
    auto const group_first = it;
    uint64_t data_size = 0;
    uint64_t aux_size = 0;
    // The size is tested before a sample is added, so a group holds at least one sample and never
    // splits one. With samples of 3000000 bytes, the first group takes two: 3000000 is still below
    // 4194304, 6000000 is not.
    while(it != last && data_size < xfrm_aes_group_size)
    {
      data_size += it->size_;
      aux_size += it->aux_size_;
      ++it;
    }
    // The two splits consume different chains, so the order in which the arguments are evaluated
    // does not matter.
    auto xfrm = std::make_shared<xfrm_aes_code_t<Coder>>(
      std::vector<sample_t>(group_first, it),
      buckets_split(fragment_samples.data_.get(), data_size),
      buckets_split(aux_data, aux_size), coder, schm, tenc);
    buckets_insert_tail(wrapped.get(), bucket_t::xfrm_create(0, data_size, std::move(xfrm)));
  }
  // What is left (nothing for consistent records) stays behind the groups.
  bucket_t::move_list_to_tail(fragment_samples.data_->head_, fragment_samples.data_->head_,
                              wrapped->head_);
  fragment_samples.data_ = std::move(wrapped);
}

} // namespace

template<typename Coder>
xfrm_aes_code_t<Coder>::xfrm_aes_code_t(std::vector<sample_t> samples,
                                        unique_buckets_ptr data,
                                        unique_buckets_ptr aux_data,
                                        std::shared_ptr<Coder> coder,
                                        schm_t const& schm, tenc_t const& tenc)
  : samples_(std::move(samples)),
    data_(std::move(data)),
    aux_data_(std::move(aux_data)),
    coder_(std::move(coder)),
    schm_(schm),
    tenc_(tenc)
{
  // read() copies either IV into a 16-byte buffer without checking its length again, so both
  // limits have to hold from here on.
  TROV_ASSERT(tenc_.per_sample_iv_size_ <= 16);
  TROV_ASSERT(tenc_.constant_iv_.size() <= 16);
}

template<typename Coder>
uint64_t xfrm_aes_code_t<Coder>::size() const
{
  return buckets_size(data_.get());
}

template<typename Coder>
void xfrm_aes_code_t<Coder>::encode(uint8_t* first, uint64_t size)
{
  encode(first, first, size);
}

template<typename Coder>
void xfrm_aes_code_t<Coder>::encode(uint8_t* out, uint8_t const* in, uint64_t size)
{
  bool const cbc = schm_.scheme_type_ == scheme_cbc1 || schm_.scheme_type_ == scheme_cbcs;
  if(tenc_.skip_byte_block_ == 0)
  {
    // The chaining coder takes whole blocks only: a trailing partial block
    // stays clear, as in the pattern schemes.
    uint64_t const n = cbc ? size - size % 16 : size;
    // A 35-byte range under cbc1 or cbcs codes 32 bytes and copies 3; under the other schemes all
    // 35 are coded. A cbc range under 16 bytes stays clear.
    if(n != 0)
      coder_->code(in, out, n);
    copy_clear(out + n, in + n, size - n);
    return;
  }
  // A pattern that skips but codes nothing would leave the entire range clear.
  TROV_ASSERT(tenc_.crypt_byte_block_);
  uint64_t const crypt = uint64_t(tenc_.crypt_byte_block_) * 16;
  uint64_t const skip = uint64_t(tenc_.skip_byte_block_) * 16;
  // With 1 crypt and 9 skip blocks, 170 bytes go as 16 coded, 144 clear, then 10 clear, as less
  // than a block is left. With 200 bytes the second turn has 40 left: 16 coded and 24 clear.
  while(size != 0)
  {
    uint64_t const coded = std::min(crypt, size - size % 16);
    if(coded != 0)
      coder_->code(in, out, coded);
    uint64_t const skipped = coded == 0 ? size - coded : std::min(skip, size - coded);
    copy_clear(out + coded, in + coded, skipped);
    out += coded + skipped;
    in += coded + skipped;
    size -= coded + skipped;
  }
}

template<typename Coder>
trov_result xfrm_aes_code_t<Coder>::read(uint8_t* dst)
{
  uint8_t* const group_end = dst + size();
  // Each sample is coded from where it lies into the answer, while its
  // bytes are fresh in the cache; only a sample split across links is
  // copied first, and then coded in place.
  source_cursor_t source(data_.get());
  uint64_t aux_size = buckets_size(aux_data_.get());
  // Flattened so that one pointer can run across the records of all samples, wherever the links
  // divide them.
  uint8_t const* aux = aux_size == 0 ? nullptr : buckets_flatten(aux_data_.get());
  uint32_t const iv_size = tenc_.per_sample_iv_size_;
  bool const cbcs = schm_.scheme_type_ == scheme_cbcs;

  for(sample_t const& sample : samples_)
  {
    // Checked before any byte of the sample is written, so oversized records fail instead of
    // writing past the group.
    TROV_ASSERT(group_end - dst >= sample.size_);
    // src points into a link, or equals dst when the sample had to be gathered there; both cases
    // go through the same code below.
    uint8_t const* src = source.take(sample.size_, dst);
    uint8_t* const last = dst + sample.size_;
    uint8_t iv_bytes[16] = {};
    // A constant IV is used when a protected track has no per-sample IV. Either kind may be
    // shorter than 16 bytes and is padded with zeros at the end: an 8-byte IV fills the first half
    // and leaves the block counter at 0.
    if(tenc_.is_protected_ && iv_size == 0)
    {
      std::copy(tenc_.constant_iv_.begin(), tenc_.constant_iv_.end(), iv_bytes);
    }
    else
    {
      TROV_ASSERT(aux_size >= tenc_.per_sample_iv_size_);
      std::copy(aux, aux + iv_size, iv_bytes);
      aux += iv_size;
      aux_size -= iv_size;
    }
    uint128_t const iv = read_128(iv_bytes);
    coder_->set_iv(iv);

    // Bytes beyond the IV are a subsample table. With an 8-byte IV, a record of 22 bytes holds the
    // IV, a 2-byte count and two entries of 6 bytes. Without a table the whole sample is one
    // range.
    if(sample.aux_size_ > iv_size)
    {
      TROV_ASSERT(aux_size >= 2 && "Missing auxiliary information");
      uint32_t const count = read_16(aux);
      aux += 2;
      aux_size -= 2;
      // Checking the whole table here lets the loop read its entries without further checks.
      TROV_ASSERT(aux_size >= uint64_t(count) * 6 &&
                  "Subsample count does not match auxiliary information");
      for(uint32_t i = 0; i != count; ++i)
      {
        // Under cbcs each subsample starts again from the sample's IV; under the other schemes the
        // coder's state carries on from one range to the next.
        if(cbcs)
          coder_->set_iv(iv);
        std::ptrdiff_t const clear = read_16(aux);
        std::ptrdiff_t const encrypted = read_32(aux + 2);
        aux += 6;
        aux_size -= 6;
        // Both lengths are checked against the sample's end, not the group's, so a bad entry
        // cannot reach into the next sample.
        TROV_ASSERT(last - dst >= clear);
        copy_clear(dst, src, static_cast<uint64_t>(clear));
        dst += clear;
        src += clear;
        TROV_ASSERT(last - dst >= encrypted);
        if(encrypted != 0)
        {
          encode(dst, src, static_cast<uint64_t>(encrypted));
          dst += encrypted;
          src += encrypted;
        }
      }
      // The ranges cover the sample exactly.
      TROV_ASSERT(dst == last);
    }
    else
    {
      encode(dst, src, sample.size_);
      dst = last;
    }
  }
  // Bytes left over on either side mean that the samples and their data or auxiliary records are
  // out of step.
  TROV_ASSERT(dst == group_end);
  TROV_ASSERT(aux_size == 0);
  return TROV_OK;
}

// The member bodies are visible in this file alone, so another coder type needs its own
// instantiation here.
template class xfrm_aes_code_t<trov_aes_encoder>;
template class xfrm_aes_code_t<trov_aes_decoder>;

void xfrm_aes_buckets(fragment_samples_t& fragment_samples,
                      std::shared_ptr<trov_aes_encoder> coder,
                      schm_t const& schm, tenc_t const& tenc)
{
  // The fragment keeps its own auxiliary data for the senc it writes.
  unique_buckets_ptr aux_data = buckets_clone(fragment_samples.aux_data_.get());
  // The splits use up the clone and leave the fragment's own list whole.
  wrap_groups(fragment_samples, aux_data.get(), coder, schm, tenc);
}

void xfrm_aes_buckets(fragment_samples_t& fragment_samples,
                      std::shared_ptr<trov_aes_decoder> coder,
                      schm_t const& schm, tenc_t const& tenc)
{
  // Has to run before the loop below: it copies the sample records into the transforms and adds up
  // their auxiliary sizes, which the loop then clears.
  wrap_groups(fragment_samples, fragment_samples.aux_data_.get(), coder, schm, tenc);
  for(sample_t& sample : fragment_samples)
  {
    sample.aux_pos_ = 0;
    sample.aux_size_ = 0;
  }
}

xfrm_avc1_to_avc3::xfrm_avc1_to_avc3(unique_buckets_ptr sample,
                                     std::vector<uint8_t> parameter_sets,
                                     uint32_t nal_unit_length)
  : sample_(std::move(sample)),
    parameter_sets_(std::move(parameter_sets)),
    nal_unit_length_(nal_unit_length)
{
}

uint64_t xfrm_avc1_to_avc3::size() const
{
  return buckets_size(sample_.get()) + parameter_sets_.size();
}

trov_result xfrm_avc1_to_avc3::read(uint8_t* dst)
{
  uint64_t const sample_size = buckets_size(sample_.get());
  std::size_t const p = parameter_sets_.size();
  // The sample lands behind a gap of p bytes. With p = 40 and a 6-byte delimiter, the delimiter
  // moves from offset 40 to 0 and the sets fill 6 to 46, covering its old place; the rest of the
  // sample already lies at 46.
  uint8_t* const sample = dst + p;
  buckets_flatten_to_buffer(sample_.get(), sample);
  uint8_t* at = dst;
  uint32_t const length_size = nal_unit_length_;
  // Ensures that the first unit's header byte, just after its length field, exists.
  if(sample_size > length_size)
  {
    if(length_size != 1 && length_size != 2 && length_size != 3 && length_size != 4 &&
       length_size != 8)
      throw exception(TROV_500, "read_n");
    uint64_t const unit = length_size + read_n(sample, length_size);
    // The low five bits of the header are the NAL unit type; 9 is an access unit delimiter.
    bool const delimiter = (sample[length_size] & 0x1f) == 9;
    // A unit length running past the sample is treated as no delimiter, and the sets go in front.
    // The move may overlap when the unit is longer than the sets, hence memmove.
    if(delimiter && unit <= sample_size)
    {
      // The delimiter must stay first in the access unit.
      std::memmove(at, sample, unit);
      at += unit;
    }
  }
  std::copy(parameter_sets_.begin(), parameter_sets_.end(), at);
  return TROV_OK;
}

bucket_t* create_avc1_to_avc3_bucket(unique_buckets_ptr sample,
                                     std::vector<uint8_t> parameter_sets,
                                     uint32_t nal_unit_length)
{
  auto xfrm = std::make_shared<xfrm_avc1_to_avc3>(std::move(sample), std::move(parameter_sets),
                                                  nal_unit_length);
  // Taken first, because xfrm is moved from in the call below and argument order is unspecified.
  uint64_t const size = xfrm->size();
  return bucket_t::xfrm_create(0, size, std::move(xfrm));
}

std::vector<uint8_t> get_length_prefixed_parameter_sets(sample_entry_t const& entry)
{
  uint32_t const original = entry.get_original_fourcc();
  TROV_ASSERT(original == make_fourcc("avc1") || original == make_fourcc("avc3"));
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  TROV_ASSERT(video != nullptr && video->avcC_);
  std::vector<uint8_t> units = video->avcC_->to_annexb();
  // Each unit behind a 4-byte start code, which becomes the unit's length.
  uint8_t* const end = units.data() + units.size();
  uint8_t* first = units.data();
  // Start code and length are both 4 bytes, so the rewrite works in place: a 25-byte unit behind
  // 00 00 00 01 gets 00 00 00 19.
  while(first != end)
  {
    TROV_ASSERT(end - first >= 4 && read_32(first) == 1 && "Invalid CodecPrivateData");
    uint8_t* next = first + 4;
    // AVC's emulation prevention keeps the start code pattern out of a unit's body, so the next
    // match is a real boundary.
    while(next != end && !(end - next >= 4 && read_32(next) == 1))
      ++next;
    uint32_t const length = static_cast<uint32_t>(next - first - 4);
    first[0] = static_cast<uint8_t>(length >> 24);
    first[1] = static_cast<uint8_t>(length >> 16);
    first[2] = static_cast<uint8_t>(length >> 8);
    first[3] = static_cast<uint8_t>(length);
    first = next;
  }
  return units;
}

void xfrm_samples_avc1_to_avc3(fragment_samples_t& fragment_samples, trak_t const& trak)
{
  // Without an avc1 entry the track keeps its entries, so its samples keep
  // their descriptions too.
  if(!has_avc1_entry(trak))
    return;
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    // Sample descriptions count from 1, so 0 makes the first sample load its entry; later samples
    // reload on a change of entry.
    uint32_t index = 0;
    std::vector<uint8_t> parameter_sets;
    uint32_t nal_unit_length = 0;
    for(sample_t& sample : fragment_samples)
    {
      if(sample.sample_description_index_ != index)
      {
        index = sample.sample_description_index_;
        sample_entry_t const& entry = trak.get_sample_entry(index);
        // Every sample comes to be described by the one avc3 entry, which
        // can describe AVC only. An avc3 entry's own parameter sets go in
        // band as well: the merged entry may hold others.
        TROV_PARSE_ASSERT(is_avc_entry(entry) && "AVC mixed with another code in one track");
        parameter_sets = get_length_prefixed_parameter_sets(entry);
        nal_unit_length = dynamic_cast<video_sample_entry_t const&>(entry).get_nal_unit_length_size();
      }
      // Offsets are rebuilt because enlarged samples shift those behind them: after a 1000-byte
      // sync sample with 40 bytes of sets, the next sample starts at 1040.
      sample.pos_ = writer.written();
      // The original index has been compared and stored above; overwriting it earlier would lose
      // the sample's own entry.
      sample.sample_description_index_ = 1;
      if(!is_sync_sample(sample))
      {
        // Both branches take size_ bytes off the front of the old chain, so samples have to be
        // visited in storage order.
        writer.write_buckets_prefix(fragment_samples.data_.get(), sample.size_);
        continue;
      }
      bucket_t* bucket = create_avc1_to_avc3_bucket(
        buckets_split(fragment_samples.data_.get(), sample.size_), parameter_sets, nal_unit_length);
      // Updated after the split, which needs the old size, and before the link is handed to the
      // writer.
      sample.size_ = static_cast<uint32_t>(bucket->size());
      writer.write_bucket(bucket);
    }
  }
  // The writer's scope has ended, so the new chain is complete when it replaces the old one.
  fragment_samples.data_ = std::move(data);
}

void xfrm_samples_avc1_to_avc3(sample_table_t& table)
{
  xfrm_samples_avc1_to_avc3(table.fragment_samples_, table.trak_);
}

} // namespace trov
