#ifndef QUILLON_HLS_HLS_SEGMENT_PLAN_H
#define QUILLON_HLS_HLS_SEGMENT_PLAN_H

// What an HLS segment writer keeps to write segment n again: the tables it
// was opened with, the manifest's settings of the first answer, the picture
// it carried, the digest its key derives from and whether it was encrypted.
// The writer (`plan_t`, derived from this) says only how it writes the
// tables opened again: `void write_tables(mp4_process_context_t&,
// shared_sample_tables_t const&) const`.

#include "core/mp4_uri.h"
#include "core/segment_plan.h"
#include "input/open_fragments.h"
#include "manifest/ism.h"
#include "manifest/presentation_cache.h"
#include "mp4/load/kept_sample_tables.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace trov {

template<typename plan_t>
class hls_segment_plan_t : public segment_plan_i
{
public:
  bool write(mp4_process_context_t& context) const final
  {
    shared_sample_tables_t const tables = tables_->open(context);
    if(tables.empty())
      return false;
    static_cast<plan_t const&>(*this).write_tables(context, tables);
    return true;
  }

  std::size_t memory_size() const final
  {
    return sizeof(plan_t) + tables_->memory_size() + get_manifest_memory_size(ism_);
  }

protected:
  hls_segment_plan_t(std::unique_ptr<kept_sample_tables_t const> tables, ism_t const& ism,
                     url_t const& image_url, uint64_t n,
                     std::array<uint8_t, 32> const& digest, bool encrypted)
    : tables_(std::move(tables)), ism_(ism), image_url_(image_url), n_(n), digest_(digest),
      encrypted_(encrypted)
  {
  }

  std::unique_ptr<kept_sample_tables_t const> const tables_;
  ism_t const ism_;
  url_t const image_url_;
  uint64_t const n_;
  std::array<uint8_t, 32> const digest_;
  bool const encrypted_;
};

} // namespace trov

#endif
