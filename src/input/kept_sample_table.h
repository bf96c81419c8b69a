#ifndef QUILLON_INPUT_KEPT_SAMPLE_TABLE_H
#define QUILLON_INPUT_KEPT_SAMPLE_TABLE_H

// A track read from one version of a file and kept whole, bytes and all,
// for tracks small enough that reading the file again would cost more than
// keeping them (subtitles, cues). The bytes lie in one plain buffer that is
// never changed: a request copies out those of the samples it serves into
// buckets of its own, so no bucket is ever shared between threads.

#include "mp4/model/mp4_sample_table.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {

class kept_sample_table_t
{
public:
  /// Takes the samples of `table`, its bytes copied into one buffer.
  explicit kept_sample_table_t(sample_table_t table);

  kept_sample_table_t(kept_sample_table_t const&) = delete;
  kept_sample_table_t& operator=(kept_sample_table_t const&) = delete;

  /// The track and its samples, without bytes.
  sample_table_t const& table() const { return table_; }

  /// The samples [first, last) of the table with a copy of their bytes,
  /// starting at the decode time of the first (at the table's base when
  /// there is none).
  sample_table_t copy_samples(std::size_t first, std::size_t last) const;

  /// The bytes held, roughly.
  std::size_t memory_size() const;

private:
  sample_table_t table_;
  /// The offset of each sample's bytes in `bytes_`, then the end.
  std::vector<uint64_t> offsets_;
  std::vector<uint8_t> bytes_;
};

} // namespace trov

#endif
