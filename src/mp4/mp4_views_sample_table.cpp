/*
 * Checks sample-table boxes as their views are built, then computes values from the box bytes on
 * request. Plain tables have their entry count checked against the payload once, so later reads
 * need only an index check. Entries of varying length (sample encryption and sub-samples) cannot
 * be checked that way, so their cursors check each entry before its size is used to move on. The
 * views point into the box bytes, which must outlive them.
 */
#include "mp4/mp4_views_sample_table.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_views_fragment.h"

#include <string>

namespace trov {

// Runs in counted_table_i's initialiser list, after the full_box_i base has set data_ and size_.
// `fail` must not return, since the next step reads the count. With stride 12 and a count of 3 the
// payload needs 8 + 36 = 44 bytes.
uint32_t checked_entry_count(full_box_i const& box, uint32_t stride,
                             char const* type, char const* pretty_function)
{
  // The texts are those of the checks each box once made itself: a client
  // is told which table of its file is short.
  auto const fail = [type, pretty_function](std::string const& condition) {
    std::string const text = condition + " && \"Invalid " + type + " box\"";
    throw_assertion(TROV_415, __FILE__, __LINE__, pretty_function, text.c_str());
  };
  if(box.size_ < 8)
    fail("size_ >= 8");
  uint32_t const count = read_32(box.data_ + 4);
  // The product is widened first: a count of 0x20000000 with stride 8 would wrap to 0 in 32 bits
  // and pass.
  if(box.size_ < 8 + uint64_t(count) * stride)
    fail("size_ >= 8 + uint64_t(entries_) * " + std::to_string(stride));
  return count;
}

stco_i::stco_i(box_reader::box_t const& box) : full_box_i(box)
{
  // The box type alone selects the entry width, and operator[] relies on the same stride_ to
  // choose between a 32-bit and a 64-bit read.
  stride_ = box.type() == make_fourcc("co64") ? 8 : 4;
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid stco box");
  entries_ = read_32(data_ + 4);
  TROV_PARSE_ASSERT(size_ >= 8 + uint64_t(entries_) * stride_ && "Invalid stco box");
}

uint64_t stco_i::operator[](uint32_t index) const
{
  TROV_ASSERT_WHERE(TROV_415, index < entries_, "Invalid chunk number");
  uint8_t const* p = data_ + 8 + uint64_t(index) * stride_;
  return stride_ == 8 ? read_64(p) : read_32(p);
}

stsc_i::stsc_i(box_reader::box_t const& box, stco_i const& stco,
               stsz_i const& stsz)
  : counted_table_i(box, "stsc", __PRETTY_FUNCTION__), stco_(stco), stsz_(stsz)
{
}

sdtp_i::sdtp_i(box_reader::box_t const& box) : full_box_i(box)
{
  // This also keeps size(), which subtracts 4, from wrapping.
  TROV_PARSE_ASSERT(size_ >= 4 && "Invalid sdtp box");
  TROV_PARSE_ASSERT(get_version() == 0 && "Unsupported sdtp version");
}

uint8_t sdtp_i::operator[](uint32_t index) const
{
  TROV_ASSERT(index < size());
  return data_[4 + index];
}

senc_i::senc_i(box_reader::box_t const& box, uint32_t iv_size)
  : full_box_i(box), iv_size_(iv_size)
{
  // Moving data_ and size_ past the 16-byte user type lets both forms share the offsets used
  // below, such as the sample count at byte 4.
  if(box.type() == fourcc::uuid)
  {
    uint64_t const size = size_;
    TROV_PARSE_ASSERT(size >= 16 && "Invalid uuid box");
    auto const is_uuid = [this] { return read_128(data_) == mp4_uuid_senc; };
    TROV_PARSE_ASSERT(is_uuid() && "Invalid senc box");
    data_ += 16;
    size_ -= 16;
  }
  uint64_t const size = size_;
  TROV_PARSE_ASSERT(size >= 8 && "Invalid senc box");
  TROV_PARSE_ASSERT(get_version() == 0 && "Unsupported senc version");
  TROV_PARSE_ASSERT((get_flags() & 1) == 0 && "Unsupported senc flags");
  // The count is not compared with the payload here; a count that is too large shows up when the
  // cursor reaches an entry that does not fit.
  samples_ = read_32(data_ + 4);
}

// With an 8-byte IV and two sub-samples an entry takes 8 + 2 + 12 = 22 bytes. The subtractions
// cannot wrap, because the cursor starts at 8 in a payload of at least 8 bytes and moves only by
// sizes checked here. Don't call it on end(), whose offset is 0.
uint32_t senc_i::const_iterator::get_size() const
{
  // The sub-sample count must be inside the box before it is read.
  uint64_t size = uint64_t(senc_->iv_size_) + (senc_->has_subsamples() ? 2 : 0);
  TROV_PARSE_ASSERT(size <= senc_->size_ - offset_);
  if(senc_->has_subsamples())
  {
    size += 6 * uint64_t(read_16(senc_->data_ + offset_ + senc_->iv_size_));
    TROV_PARSE_ASSERT(size <= senc_->size_ - offset_);
  }
  return static_cast<uint32_t>(size);
}

senc_i::const_iterator& senc_i::const_iterator::operator++()
{
  offset_ += get_size();
  ++index_;
  return *this;
}

namespace {

// The payload of a saio or saiz after its version, flags and, with flag 1,
// the auxiliary-information type and parameter.
struct aux_box_t
{
  uint8_t const* data_;
  uint64_t size_;
  uint8_t version_;
  uint32_t flags_;
};

// A payload under 4 bytes yields version 0 and flags 0 instead of being read; the caller then
// rejects it by size.
aux_box_t aux_box(box_reader::box_t const& box)
{
  full_box_i const v(box);
  return {v.data_, v.size_, v.size_ >= 4 ? v.get_version() : uint8_t(0),
          v.size_ >= 4 ? v.get_flags() : 0};
}

} // namespace

sample_aux_i::sample_aux_i(box_reader::box_t const& saio,
                           box_reader::box_t const& saiz)
{
  aux_box_t const o = aux_box(saio);
  aux_box_t const z = aux_box(saiz);
  TROV_PARSE_ASSERT(o.size_ >= 4 && "Invalid saio box");
  TROV_PARSE_ASSERT(z.size_ >= 4 && "Invalid saiz box");
  uint32_t const saio_flags = o.flags_;
  uint32_t const saiz_flags = z.flags_;
  // Equal flags let one `head` locate the fields in both boxes.
  TROV_PARSE_ASSERT((saio_flags & 1) == (saiz_flags & 1));
  uint64_t const head = (saio_flags & 1) ? 12 : 4;

  saio_version_ = o.version_;
  uint64_t const stride = saio_version_ == 1 ? 8 : 4;
  TROV_PARSE_ASSERT(o.size_ >= head + 4 && "Invalid saio box");
  offsets_ = read_32(o.data_ + head);
  TROV_PARSE_ASSERT(offsets_ == 1);
  TROV_PARSE_ASSERT(o.size_ >= head + 4 + stride && "Invalid saio box");
  offset_ = stride == 8 ? read_64(o.data_ + head + 4)
                        : read_32(o.data_ + head + 4);

  saiz_version_ = z.version_;
  TROV_PARSE_ASSERT(z.size_ >= head + 5 && "Invalid saiz box");
  default_sample_info_size_ = z.data_[head];
  samples_ = read_32(z.data_ + head + 1);
  // A default size of 0 means one size byte per sample. The other methods test sample_info_sizes_
  // for null to tell the two layouts apart. With head 4 and 3 samples, the saiz payload must be
  // exactly 12 bytes.
  if(default_sample_info_size_ == 0)
  {
    TROV_PARSE_ASSERT(z.size_ == head + 5 + uint64_t(samples_) && "Invalid saiz box");
    sample_info_sizes_ = z.data_ + head + 5;
  }
}

uint32_t sample_aux_i::get_sample_size(uint32_t index) const
{
  TROV_ASSERT(index < samples_);
  return sample_info_sizes_ != nullptr ? sample_info_sizes_[index]
                                       : default_sample_info_size_;
}

// With a size table this adds up all earlier sizes, so the cost grows with the index; assign()
// calls it once and then keeps a running offset. For offset 100 and sizes 8, 8, 16, sample 2
// starts at 116.
uint64_t sample_aux_i::get_sample_offset(uint32_t index) const
{
  TROV_ASSERT(index < samples_);
  if(sample_info_sizes_ == nullptr)
    return offset_ + uint64_t(index) * default_sample_info_size_;
  uint64_t offset = offset_;
  for(uint32_t i = 0; i != index; ++i)
    offset += sample_info_sizes_[i];
  return offset;
}

uint64_t sample_aux_i::total_size() const
{
  if(sample_info_sizes_ == nullptr)
    return uint64_t(samples_) * default_sample_info_size_;
  uint64_t total = 0;
  for(uint32_t i = 0; i != samples_; ++i)
    total += sample_info_sizes_[i];
  return total;
}

void sample_aux_i::check_within(uint64_t base, uint64_t filesize) const
{
  // Each comparison guards the subtraction in the next one. With base 100, offset 50 and total 30,
  // a file of 180 bytes just passes.
  uint64_t const total = total_size();
  // Offsets and sizes come from the file: compare without overflow.
  bool const inside = base <= filesize && offset_ <= filesize - base &&
                      total <= filesize - base - offset_;
  if(!inside)
  {
    throw exception(TROV_415, "Invalid saio box: " + std::to_string(total) +
                                " bytes of auxiliary information at offset " +
                                std::to_string(offset_) + " run past the end of the file (" +
                                std::to_string(filesize) + " bytes)");
  }
}

subs_i::subs_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 8 && "Invalid subs box");
}

// An entry has a 6-byte head, a 32-bit delta and a 16-bit count, which the result leaves out. In
// version 1 a count of 2 gives 20.
uint64_t subs_i::const_iterator::get_size() const
{
  uint64_t const offset_ = this->offset_;
  uint64_t const size_ = subs_->size_;
  TROV_PARSE_ASSERT(offset_ + 6 <= size_ && "Invalid subs box");
  uint64_t const size =
    uint64_t(read_16(subs_->data_ + offset_ + 4)) * subs_->stride();
  TROV_PARSE_ASSERT(size_ - (offset_ + 6) >= size && "Invalid subs box");
  return size;
}

uint32_t subs_i::const_iterator::get_sample_delta() const
{
  // Called only for its checks; the result is not needed.
  get_size();
  return read_32(subs_->data_ + offset_);
}

std::vector<subs_t::subsample_t> subs_i::const_iterator::get_subsamples() const
{
  uint64_t const size = get_size();
  uint32_t const stride = subs_->stride();
  std::vector<subs_t::subsample_t> list;
  list.reserve(static_cast<std::size_t>(size / stride));
  for(uint8_t const* p = subs_->data_ + offset_ + 6,
                   * last = p + size; p != last; p += stride)
  {
    // The size field is 32-bit in version 1, else 16-bit.
    uint8_t const* const q = p + (stride - 6);
    // `q` skips the size field: 4 bytes for stride 10, 2 for stride 8.
    subs_t::subsample_t s;
    s.size_ = stride == 10 ? read_32(p) : read_16(p);
    s.priority_ = q[0];
    s.discardable_ = q[1];
    s.codec_specific_parameters_ = read_32(q + 2);
    list.push_back(s);
  }
  return list;
}

subs_i::const_iterator& subs_i::const_iterator::operator++()
{
  // A checked entry can end at size_ but not beyond it, so the cursor cannot step over end(). One
  // to five leftover bytes make the next get_size() fail.
  offset_ += 6 + get_size();
  return *this;
}

} // namespace trov
