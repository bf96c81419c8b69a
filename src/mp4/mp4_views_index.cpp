/*
 * Gives typed access to the mfra, tfra and sidx boxes directly over their payload bytes.
 * Constructors check sizes and keep a few decoded fields; getters and cursors decode the rest on
 * demand. The mfra view locates its children once, and a track lookup then builds a tfra view for
 * each candidate. A cursor holds a pointer to its view, so the view must outlive it. The sidx
 * cursor also carries running sums, because a reference stores just its own duration and size, and
 * sidx_lower_bound compares times through those sums.
 */
#include "mp4/mp4_views_index.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_child_index.h"

namespace trov {

namespace {

constexpr uint32_t fourcc_tfra = make_fourcc("tfra");

} // namespace

// ---------------------------------------------------------------------------
// mfra, tfra

namespace {

enum mfra_slot : uint32_t { mfra_mfro, mfra_tfra, mfra_slots };

constexpr child_rule_t mfra_rules[] = {
  {make_fourcc("mfro"), mfra_mfro, false},
  {fourcc_tfra, mfra_tfra, true},
};

} // namespace

mfra_i::mfra_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<mfra_slots> const index(reader_, mfra_rules);
  // An empty payload is accepted without an mfro, so mfro_ stands for a real box only when the
  // payload held one.
  if(reader_.size() != 0)
  {
    uint32_t const has_mfro = index.count_[mfra_mfro];
    TROV_PARSE_ASSERT(has_mfro == 1 && "Need exactly one mfro box");
  }
  mfro_ = index.pos_[mfra_mfro];
  tfra_ = index.pos_[mfra_tfra];
}

mfra_i::mfra_i(buckets_t* buckets) : mfra_i(box_reader::box_t(buckets)) {}

box_reader::const_iterator mfra_i::find_tfra(uint32_t track_id) const
{
  // Starts at the first tfra but runs to the last child, hence the type test. If two tfra boxes
  // name the same track, the first wins.
  for(box_reader::const_iterator it = tfra_; it != reader_.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() != fourcc_tfra)
      continue;
    if(tfra_i(box).get_track_id() == track_id)
      return it;
  }
  return reader_.end();
}

tfra_i::tfra_i(box_reader::box_t const& box) : full_box_i(box)
{
  TROV_PARSE_ASSERT(size_ >= 16 && "Invalid tfra box");
  track_id_ = read_32(data_ + 4);
  TROV_PARSE_ASSERT(track_id_ && "Invalid track_id in tfra box");
  uint32_t const sizes = read_32(data_ + 8);
  // Each two-bit field holds a byte count less one: sizes = 0x1b gives 2, 3 and 4 bytes.
  traf_number_size_ = ((sizes >> 4) & 3) + 1;
  trun_number_size_ = ((sizes >> 2) & 3) + 1;
  sample_number_size_ = (sizes & 3) + 1;
  entry_count_ = read_32(data_ + 12);
  // Time and moof offset take 16 bytes in version 1, else 8. With number sizes 2, 3 and 4, a
  // version 0 entry is 8 + 9 = 17 bytes.
  stride_ = (get_version() == 1 ? 16 : 8) + traf_number_size_ +
            trun_number_size_ + sample_number_size_;
  TROV_PARSE_ASSERT(size_ >= 16 + size() * stride_ && "Invalid tfra box");
}

tfra_i::const_iterator::value_type tfra_i::const_iterator::operator*() const
{
  TROV_ASSERT(index_ < tfra_->size());
  uint8_t const* p = tfra_->data_ + 16 + index_ * tfra_->stride_;
  value_type entry;
  if(tfra_->get_version() == 1)
  {
    entry.time_ = read_64(p);
    entry.moof_offset_ = read_64(p + 8);
    p += 16;
  }
  else
  {
    entry.time_ = read_32(p);
    entry.moof_offset_ = read_32(p + 4);
    p += 8;
  }
  // Stored 1-based.
  entry.traf_number_ =
    static_cast<uint32_t>(read_n(p, tfra_->traf_number_size_)) - 1;
  p += tfra_->traf_number_size_;
  entry.trun_number_ =
    static_cast<uint32_t>(read_n(p, tfra_->trun_number_size_)) - 1;
  p += tfra_->trun_number_size_;
  entry.sample_number_ =
    static_cast<uint32_t>(read_n(p, tfra_->sample_number_size_)) - 1;
  return entry;
}

tfra_i::const_iterator& tfra_i::const_iterator::operator--()
{
  TROV_ASSERT(index_);
  --index_;
  return *this;
}

// ---------------------------------------------------------------------------
// sidx

namespace {

[[noreturn]] void throw_invalid_sidx()
{
  throw exception(TROV_415, "Invalid sidx box");
}

constexpr uint32_t sidx_reference_size = 12;

} // namespace

sidx_i::sidx_i(box_reader::box_t const& box) : full_box_i(box)
{
  if(size_ < 24)
    throw_invalid_sidx();
  references_offset_ = get_version() == 0 ? 24 : 32;
  // The longer header must be present before the count, its last two bytes, is read.
  if(size_ < references_offset_)
    throw_invalid_sidx();
  reference_count_ = read_16(data_ + references_offset_ - 2);
  if(static_cast<uint64_t>(reference_count_) * sidx_reference_size >
     size_ - references_offset_)
    throw_invalid_sidx();
}

sidx_i::sidx_i(buckets_t* buckets) : sidx_i(box_reader::box_t(buckets)) {}

uint64_t sidx_i::get_earliest_presentation_time() const
{
  return get_version() == 0 ? read_32(data_ + 12) : read_64(data_ + 12);
}

uint64_t sidx_i::get_first_offset() const
{
  return get_version() == 0 ? read_32(data_ + 16) : read_64(data_ + 20);
}

uint8_t const* sidx_i::const_iterator::ptr() const
{
  TROV_ASSERT(index_ < sidx_->size());
  return sidx_->data_ + sidx_->references_offset_ +
         static_cast<uint64_t>(index_) * sidx_reference_size;
}

sidx_i::const_iterator::value_type sidx_i::const_iterator::operator*() const
{
  uint8_t const* p = ptr();
  uint32_t const word0 = read_32(p);
  uint32_t const word2 = read_32(p + 8);
  value_type reference;
  // With an earliest time of 900 and durations 100 and 200 already passed, the third reference
  // starts at 1200.
  reference.presentation_time_ =
    sidx_->get_earliest_presentation_time() + duration_sum_;
  reference.reference_type_ = static_cast<uint8_t>(word0 >> 31);
  reference.referenced_size_ = word0 & 0x7fffffff;
  reference.subsegment_duration_ = read_32(p + 4);
  // The top bit, the next three bits and the low 28 bits: 0x90000000 gives flag 1, type 1, delta
  // 0.
  reference.starts_with_sap_ = static_cast<uint8_t>(word2 >> 31);
  reference.sap_type_ = static_cast<uint8_t>((word2 >> 28) & 7);
  reference.sap_delta_time_ = word2 & 0x0fffffff;
  return reference;
}

sidx_i::const_iterator& sidx_i::const_iterator::operator++()
{
  TROV_ASSERT(index_ < sidx_->size());
  // Read before index_ moves: the sums cover the references before the cursor, so the one being
  // left is added.
  uint8_t const* p = ptr();
  duration_sum_ += read_32(p + 4);
  size_sum_ += read_32(p) & 0x7fffffff;
  ++index_;
  return *this;
}

sidx_i::const_iterator& sidx_i::const_iterator::operator--()
{
  TROV_ASSERT(index_);
  // Step back first, so that ptr() reads the reference leaving the sums. This also lets a cursor
  // at the end move back, where ptr() would fail.
  --index_;
  uint8_t const* p = ptr();
  duration_sum_ -= read_32(p + 4);
  size_sum_ -= read_32(p) & 0x7fffffff;
  return *this;
}

sidx_i::const_iterator sidx_lower_bound(sidx_i::const_iterator first,
                                        sidx_i::const_iterator last,
                                        uint64_t presentation_time)
{
  // Only the index of `last` is used, while the sums of `first` must match its position, as they
  // do for a cursor advanced from begin().
  uint32_t count =
    last.index() > first.index() ? last.index() - first.index() : 0;
  while(count > 0)
  {
    uint32_t const step = count / 2;
    sidx_i::const_iterator it = first;
    // Single steps, because the sums can only be built by passing over each reference.
    for(uint32_t i = 0; i != step; ++i)
      ++it;
    if((*it).presentation_time_ < presentation_time)
    {
      // With four references at 0, 10, 20 and 30 and a search for 25, index 2 is too early, so
      // index 3 remains and is returned.
      first = ++it;
      count -= step + 1;
    }
    else
      count = step;
  }
  return first;
}

} // namespace trov
