/*
 * Reads conditional-access units and turns their records into the auxiliary information of
 * samples. on_ca_data puts the protection settings on the stream's entry and replaces the stored
 * records; next_record then hands them out one per sample, in order, and write_aux sends a record
 * to aux_writer_. A unit must come first, because the other two take the IV size from the sinf it
 * adds to the entry.
 */
#include "input/mpegts_stream_ca.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/sample_aux_records.h"

namespace trov {
namespace mpegts {

namespace {

// Bytes 2-3 hold the PID, 4-6 the encryption field, 7 the IV size, 8-23 the default key ID and 24
// the record count.
constexpr uint32_t unit_header_size = 25;
constexpr uint32_t record_skip = 5;

uint64_t read_u64(uint8_t const* p)
{
  uint64_t value = 0;
  for(int i = 0; i != 8; ++i)
    value = value << 8 | p[i];
  return value;
}

void require_bytes(uint8_t const* p, uint8_t const* last, uint64_t size)
{
  TROV_ASSERT_WHERE(TROV_415, uint64_t(last - p) >= size,
                    "CA data unit shorter than its records");
}

// Protects the entry with the unit's defaults and copies its records.
void read_ca_4b13_data(mp4_stream_t& stream, uint32_t& senc_flags,
                       std::vector<std::vector<uint8_t>>& samples, uint8_t const* first,
                       uint8_t const* last)
{
  require_bytes(first, last, unit_header_size);
  uint32_t const is_encrypted = uint32_t(first[4]) << 16 | uint32_t(first[5]) << 8 | first[6];
  uint8_t const iv_size = first[7];
  TROV_ASSERT_WHERE(TROV_415, iv_size == 0 || iv_size == 8 || iv_size == 16,
                    "Invalid IV size");
  tenc_t const tenc(is_encrypted != 0 ? 1 : 0, iv_size,
                    uint128_t(read_u64(first + 8), read_u64(first + 16)));
  stream.sample_entry_->add_sinf(stream.trak_.mdia_.hdlr_.handler_type_,
                                 schm_t(make_fourcc("cenc"), 1, 0), dash_tenc_to_bin(tenc));
  // Flag 2 of senc says that subsample tables are present.
  senc_flags = 2;
  uint32_t const count = first[24];
  uint8_t const* p = first + unit_header_size;
  for(uint32_t i = 0; i != count; ++i)
  {
    // Room for the skipped bytes, the IV and the two-byte count, checked before the count is read.
    require_bytes(p, last, record_skip + iv_size + 2);
    uint8_t const* const record = p + record_skip;
    uint8_t const* const pairs = record + iv_size;
    uint32_t const subsample_count = uint32_t(pairs[0]) << 8 | pairs[1];
    require_bytes(pairs + 2, last, uint64_t(subsample_count) * 6);
    // End of this record and start of the next. With an 8-byte IV and 2 subsamples the unit holds
    // 5 + 8 + 2 + 12 = 27 bytes for it, of which the last 22 are stored.
    p = pairs + 2 + subsample_count * 6;
    samples.emplace_back(record, p);
  }
}

} // namespace

void ca_4b13_records_t::on_ca_data(mp4_stream_t& stream, uint32_t ca_system_id,
                                   buckets_t* buckets)
{
  if(ca_system_id != ca_system_4b13)
    throw exception(TROV_NOT_IMPLEMENTED);
  uint64_t const size = buckets_size(buckets);
  TROV_ASSERT_WHERE(TROV_415, size >= 4, "CA data unit shorter than its records");
  uint8_t const* const first = buckets_flatten(buckets);
  uint32_t const pid = (uint32_t(first[2]) << 8 | first[3]) & 0x0fff;
  // The unit of another stream on the same CA PID.
  if(pid != (stream.trak_.tkhd_.track_id_ & 0x0fff))
    return;
  // Records left over from the previous unit are dropped.
  samples_.clear();
  read_ca_4b13_data(stream, senc_flags_, samples_, first, first + size);
  sample_index_ = 0;
  // Set last, so a first unit that fails to parse leaves the stream inactive.
  ca_system_id_ = ca_system_4b13;
}

senc_t::sample_t ca_4b13_records_t::next_record(mp4_stream_t const& stream)
{
  TROV_ASSERT_WHERE(TROV_415, sample_index_ != samples_.size(), "sample count mismatch");
  uint32_t const iv_size = get_per_sample_iv_size(stream.sample_entry_->sinfs_.front());
  std::vector<uint8_t> const& record = samples_[sample_index_++];
  return senc_t::sample_t(record.data(), record.data() + record.size(), iv_size, true);
}

void ca_4b13_records_t::write_aux(mp4_stream_t& stream, sample_t& sample,
                                  senc_t::sample_t const& record) const
{
  // A record that claims more or fewer bytes than the sample holds would
  // make the output's decryption run past the sample or leave it short.
  uint64_t covered = 0;
  for(auto const& subsample : record.subsamples_)
    covered += uint64_t(subsample.clear_bytes_) + subsample.protected_bytes_;
  TROV_ASSERT_WHERE(TROV_415, record.subsamples_.empty() || covered == sample.size_,
                    "Subsamples do not cover the sample");
  uint32_t const iv_size = get_per_sample_iv_size(stream.sample_entry_->sinfs_.front());
  cenc_sample_auxiliary_data_format_t aux;
  aux.iv_ = record.iv_;
  aux.subsamples_ = record.subsamples_;
  // The same IV size and flags go to size() and write(), so the bytes reserved match the bytes
  // written.
  uint64_t const size = aux.size(iv_size, senc_flags_);
  // Taken before allocate moves the end of the auxiliary data.
  sample.aux_pos_ = stream.aux_writer_.written();
  sample.aux_size_ = static_cast<uint32_t>(size);
  memory_writer writer(stream.aux_writer_.allocate(size), size);
  aux.write(writer, iv_size, senc_flags_);
}

} // namespace mpegts
} // namespace trov
