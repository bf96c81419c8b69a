#ifndef QUILLON_MP4_WIDEVINE_PSSH_DATA_H
#define QUILLON_MP4_WIDEVINE_PSSH_DATA_H

// The data of a Widevine `pssh` box: a Widevine CENC header, a Protocol
// Buffers message encoded here field by field (no protobuf library), with
// fixed bytes so that every origin answering for the same key produces the
// same box.

#include "core/mp4_memory_writer.h"
#include "core/mp4_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

struct widevine_pssh_data_t
{
  /// The message for `key_ids` (AES-CTR; provider and content id only for
  /// a single key). An empty list fails with TROV_500 "!kids.empty()".
  explicit widevine_pssh_data_t(std::vector<uint128_t> const& key_ids);

  uint32_t algorithm_;
  std::vector<uint128_t> key_ids_;
  std::string provider_;
  std::string content_id_;
  std::string track_type_;
  std::string policy_;
  uint32_t crypto_period_index_;
  std::vector<uint8_t> grouped_license_;
  uint32_t protection_scheme_;
  uint32_t crypto_period_seconds_;
};

/// The base64 text of the key id when there is exactly one, else empty;
/// an empty list fails with TROV_500 "!kids.empty()".
std::string create_content_id(std::vector<uint128_t> const& kids);

/// The encoded length of the message.
uint64_t size(widevine_pssh_data_t const& pssh);

/// Encodes the message; the writer must hold exactly size(pssh) bytes more.
void write(memory_writer& writer, widevine_pssh_data_t const& pssh);

/// The encoded message for `key_ids`.
std::vector<uint8_t> create_widevine_pssh_data(std::vector<uint128_t> const& key_ids);

} // namespace trov

#endif
