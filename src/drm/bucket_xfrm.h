#ifndef QUILLON_DRM_BUCKET_XFRM_H
#define QUILLON_DRM_BUCKET_XFRM_H

// Deferred transforms of sample data: Common Encryption applied (or
// removed) while a fragment's bytes are read, following each sample's
// auxiliary record; and AVC parameter sets put in band at sync samples.

#include "core/mp4_aes.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// The coding of one group of samples of a fragment. `Coder` is
/// trov_aes_encoder or trov_aes_decoder; the coder is shared by the groups
/// of a fragment, which are read in order. Coding never changes the length.
template<typename Coder>
class xfrm_aes_code_t final : public xfrm_func_t
{
public:
  /// `samples` are copies of the group's records; `data` and `aux_data`
  /// the group's media bytes and auxiliary records. The per-sample IV size
  /// of `tenc` is at most 16.
  xfrm_aes_code_t(std::vector<sample_t> samples, unique_buckets_ptr data,
                  unique_buckets_ptr aux_data, std::shared_ptr<Coder> coder,
                  schm_t const& schm, tenc_t const& tenc);

  uint64_t size() const override;

  /// Writes the coded bytes of the group to `dst` (size() bytes); fails
  /// (TROV_500) when the auxiliary records do not match the samples.
  trov_result read(uint8_t* dst) override;

  /// Codes one protected range of `size` bytes in place by the scheme's
  /// pattern: without a skip count the whole range (under cbc1 and cbcs
  /// only its whole 16-byte blocks), else crypt blocks and skip blocks in
  /// turn, a trailing partial block left as it is.
  void encode(uint8_t* first, uint64_t size);

  /// The same from `in` into `out` (the same place or ranges that do not
  /// overlap), clear bytes copied.
  void encode(uint8_t* out, uint8_t const* in, uint64_t size);

private:
  std::vector<sample_t> samples_;
  unique_buckets_ptr data_;
  unique_buckets_ptr aux_data_;
  std::shared_ptr<Coder> coder_;
  schm_t schm_;
  tenc_t tenc_;
};

extern template class xfrm_aes_code_t<trov_aes_encoder>;
extern template class xfrm_aes_code_t<trov_aes_decoder>;

/// Samples are grouped into transforms of about this many bytes.
constexpr uint64_t xfrm_aes_group_size = 4194304;

/// Replaces the media data of the fragment by encrypting transforms (one
/// per group of samples of up to xfrm_aes_group_size bytes, the sample
/// that reaches it included), each with its samples' auxiliary records. The
/// fragment keeps its auxiliary data for its senc, saiz and saio.
void xfrm_aes_buckets(fragment_samples_t& fragment_samples,
                      std::shared_ptr<trov_aes_encoder> coder,
                      schm_t const& schm, tenc_t const& tenc);

/// The same with decrypting transforms, which take the auxiliary data
/// over: every sample's auxiliary offset and size become 0.
void xfrm_aes_buckets(fragment_samples_t& fragment_samples,
                      std::shared_ptr<trov_aes_decoder> coder,
                      schm_t const& schm, tenc_t const& tenc);

/// A sync sample of an avc1 stream with the stream's parameter sets put in
/// band: behind a leading access unit delimiter when the sample has one,
/// else in front.
class xfrm_avc1_to_avc3 final : public xfrm_func_t
{
public:
  /// `parameter_sets` are length-prefixed NAL units (4-byte lengths);
  /// `nal_unit_length` is the length-field size of the sample's units.
  xfrm_avc1_to_avc3(unique_buckets_ptr sample, std::vector<uint8_t> parameter_sets,
                    uint32_t nal_unit_length);

  /// The sample size plus the parameter-set bytes.
  uint64_t size() const override;

  trov_result read(uint8_t* dst) override;

private:
  unique_buckets_ptr sample_;
  std::vector<uint8_t> parameter_sets_;
  uint32_t nal_unit_length_;
};

/// A transform link of the enlarged size over xfrm_avc1_to_avc3; the
/// caller owns it until it is linked into a chain.
bucket_t* create_avc1_to_avc3_bucket(unique_buckets_ptr sample,
                                     std::vector<uint8_t> parameter_sets,
                                     uint32_t nal_unit_length);

/// The parameter sets of an avc1 or avc3 entry as length-prefixed units
/// (4-byte lengths), each start code of the Annex B form replaced by the
/// length of its unit.
std::vector<uint8_t> get_length_prefixed_parameter_sets(sample_entry_t const& entry);

/// Puts the parameter sets in band for xfrm_fourcc_avc1_to_avc3, which
/// then leaves one avc3 entry: when the track has an avc1 entry, every sync
/// sample gets the parameter sets of its own entry in front (see
/// xfrm_avc1_to_avc3), other samples move unchanged, and every sample then
/// refers to description 1. A sample of an entry other than avc1 or avc3
/// fails with TROV_415. A track without avc1 entries is left as it is.
void xfrm_samples_avc1_to_avc3(fragment_samples_t& fragment_samples, trak_t const& trak);

/// The same over a sample table's track and fragment samples.
void xfrm_samples_avc1_to_avc3(sample_table_t& table);

} // namespace trov

#endif
