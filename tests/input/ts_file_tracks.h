#ifndef QUILLON_TESTS_INPUT_TS_FILE_TRACKS_H
#define QUILLON_TESTS_INPUT_TS_FILE_TRACKS_H

// A transport-stream file loaded as tracks, the way a file input is read,
// and its timed-metadata track.

#include "core/mp4_uri.h"
#include "input/ism_add_readers.h"
#include "io/output_buckets_file.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_video_prep_media.h"

#include <memory>
#include <string>
#include <vector>

namespace trov_test {

using ts_tables_t = std::vector<std::shared_ptr<trov::sample_table_t>>;

/// The tracks of the transport stream at `path` (every stream accepted).
inline ts_tables_t load_ts_file(prep_context_t& holder, std::string const& path)
{
  trov::url_t const url = trov::create_url_from_path(path);
  trov::ism_input_t const input{trov::smil_attributes_t(url)};
  return trov::load_samples_ts(
    holder.context, trov::buckets_file_create(&holder.context, url, 0, UINT64_MAX), input);
}

/// The first timed-metadata track of `tables`; null when there is none.
inline std::shared_ptr<trov::sample_table_t> meta_table(ts_tables_t const& tables)
{
  for(auto const& table : tables)
    if(trov::is_meta(table->trak_))
      return table;
  return nullptr;
}

} // namespace trov_test

#endif
