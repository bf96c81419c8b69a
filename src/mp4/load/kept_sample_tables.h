#ifndef QUILLON_MP4_LOAD_KEPT_SAMPLE_TABLES_H
#define QUILLON_MP4_LOAD_KEPT_SAMPLE_TABLES_H

// The sample tables of one segment as they were opened, kept so that a
// later request for the same segment of unchanged files writes it again
// without opening it: each track's model and samples, and where their
// bytes lie in the stored files (not the bytes themselves), with the
// version of each file. Opened again, the tables read those bytes through
// the request's own handlers, and only while each file is still the very
// version they were kept from.

#include "mp4/model/mp4_sample_table.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mp4_process_context_t;

namespace trov {

class kept_sample_tables_t
{
public:
  /// Copies of `tables` (null ones stay null), before any writer changes
  /// them; null when a table's bytes are not all unread ranges of local
  /// files whose versions the context's request noted (a remote source,
  /// bytes made in memory, a file opened before the noting began).
  static std::unique_ptr<kept_sample_tables_t const>
  create(mp4_process_context_t const& context,
         std::vector<std::shared_ptr<sample_table_t>> const& tables);

  /// Fresh tables of the kept ones, their bytes read through the context's
  /// handlers; empty when a file no longer is the version kept (replaced,
  /// rewritten, truncated, gone).
  std::vector<std::shared_ptr<sample_table_t>> open(mp4_process_context_t& context) const;

  /// The bytes held, roughly.
  std::size_t memory_size() const;

  struct run_t
  {
    std::size_t file_; // index in paths_
    uint64_t offset_;
    uint64_t size_;
  };

  struct table_t
  {
    explicit table_t(trak_t trak) : trak_(std::move(trak)) {}

    trak_t trak_;
    uint64_t base_media_decode_time_ = 0;
    std::shared_ptr<ftyp_t> styp_;
    std::vector<prft_t> prfts_;
    std::vector<emsg_t> emsgs_;
    uint32_t first_ = 0;
    fragment_samples_t::samples_t samples_;
    std::vector<run_t> data_;
    std::vector<run_t> aux_data_;
  };

private:
  std::vector<std::string> paths_;
  std::vector<std::string> versions_;
  std::vector<std::unique_ptr<table_t const>> tables_;
};

} // namespace trov

#endif
