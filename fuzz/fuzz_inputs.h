#ifndef QUILLON_FUZZ_FUZZ_INPUTS_H
#define QUILLON_FUZZ_FUZZ_INPUTS_H

// What the targets over stored inputs share: an input document with the
// files it names written into a scratch folder, added to a server manifest
// by its extension as a presentation's input is, and every track it gives
// read through its backends as the outputs read it, fragment by fragment
// and over its whole time, and the input loaded whole as a presentation
// that names it loads it. Only trov::exception may leave, and every sample
// table that comes back holds exactly the bytes its samples count.

#include "fuzz_context.h"
#include "fuzz_folder.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "input/ism_add_readers.h"
#include "input/mp4_backend.h"
#include "input/output_track.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/track_description.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace trov {
namespace fuzz {

/// A processing context of its own for one input, logging nothing: no
/// cache of one input's files serves the next input's files of the same
/// names.
struct input_context_t
{
  input_context_t() : context_(*mp4_process_context_init(&memory_, nullptr))
  {
    context_.log_level_ = log_level_error;
    context_.log_error_callback_ = [](void*, int, char const*) {};
  }
  ~input_context_t() { mp4_process_context_exit(&context_); }
  input_context_t(input_context_t const&) = delete;
  input_context_t& operator=(input_context_t const&) = delete;

  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context_;
};

/// The samples of a table count the bytes it holds.
inline void check_table(sample_table_t const& table)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  uint64_t total = 0;
  for(sample_t const& sample : samples)
    total += sample.size_;
  if(total != buckets_size(samples.data_.get()))
    std::abort();
}

/// The first sample's decode time of a table in `to` ticks (its track's
/// times are in `from` ticks).
inline uint64_t first_time(sample_table_t const& table, uint32_t to, uint32_t from)
{
  fragment_samples_t const& samples = table.fragment_samples_;
  if(samples.empty() || from == 0)
    return 0;
  uint64_t const t = samples.begin()->dts_;
  return t / from * to + t % from * to / from;
}

/// Reads every track of `ism` through its fragment backend (the first
/// `fragments` fragments by number, for output `kind`, and the first again
/// by its start time) and its timespan backend.
inline void read_tracks(mp4_process_context_t& context, ism_t& ism, playout_format_t kind,
                        uint64_t fragments)
{
  for(smil_switch_t& record : ism.tracks_)
  {
    guarded([&] {
      output_track_t track(kind, record);
      std::unique_ptr<fragment_backend> backend = create_backend(context, ism, record, kind);
      uint64_t start = 0;
      for(uint64_t index = 0; index != fragments && !track.is_last_fragment_; ++index)
      {
        sample_table_t const table = backend->fragment_by_index(track, index);
        check_table(table);
        if(index == 0)
          start = first_time(table, get_output_timescale(record.trak_, kind),
                             table.trak_.mdia_.mdhd_.timescale_);
      }
      output_track_t again(kind, record);
      check_table(backend->fragment_by_time(again, start));
    });
    guarded([&] {
      std::unique_ptr<timespan_backend> backend =
        create_timespan_backend(context, ism, record, kind);
      check_table(backend->samples_in_timespan(time_span_t(0, UINT64_MAX), 1000));
    });
  }
}

/// Loads the input whole, as a presentation that names it loads its
/// samples, once as it is and once asking for its audio track.
inline void load_whole(mp4_process_context_t& context, url_t const& url)
{
  for(uint32_t track_id : {0u, 1u})
  {
    guarded([&] {
      ism_input_t input{smil_attributes_t(url)};
      input.track_id_ = track_id;
      for(std::shared_ptr<sample_table_t> const& table :
          load_samples(context, input, mp4_writer_options_t()))
        check_table(*table);
    });
  }
}

/// Writes the input's files (the first named `main_name`) into `dir`, adds
/// the first as the input of a server manifest beside it and reads what it
/// gives. Returns the number of tracks.
inline std::size_t read_presentation(scratch_dir_t const& dir, uint8_t const* data,
                                     std::size_t size, std::string const& main_name,
                                     playout_format_t kind, uint64_t fragments)
{
  static bool const registered = [] {
    register_input_readers();
    return true;
  }();
  (void)registered;
  for(named_file_t const& file : split_files(data, size, main_name))
    dir.write(file.name_, file.data_, file.size_);

  input_context_t holder;
  mp4_process_context_t& context = holder.context_;
  ism_t ism{create_url_from_path(dir.file("fuzz.ism"))};
  ism_input_t const input{smil_attributes_t(create_url_from_path(dir.file(main_name)))};
  guarded([&] { ism_add_input(context, ism, input, 0); });
  read_tracks(context, ism, kind, fragments);
  load_whole(context, input.attributes_.src);
  return ism.tracks_.size();
}

} // namespace fuzz
} // namespace trov

#endif
