#ifndef QUILLON_MANIFEST_INPUT_READERS_H
#define QUILLON_MANIFEST_INPUT_READERS_H

// The readers of input formats whose code lives in areas above the
// manifest: HLS playlists, HDS manifests, MPEG transport streams and ".meta" lists of
// timed metadata. The manifest picks a reader by the input's extension; the
// areas that build them register them once at start-up
// (register_input_readers), before any request runs. A reader that was
// never registered fails loudly, naming itself.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/model/mp4_sample_table.h"

#include <memory>
#include <vector>

namespace trov {

struct input_readers_t
{
  /// Appends the tracks of an input that its filter accepts.
  using add_t = void (*)(mp4_process_context_t& context, ism_t& ism,
                         ism_input_t const& input);
  /// The tracks of an input as whole sample tables.
  using load_tables_t = std::vector<std::shared_ptr<sample_table_t>> (*)(
    mp4_process_context_t& context, unique_buckets_ptr buckets, ism_input_t const& input);
  /// The one track of an input as a whole sample table.
  using load_table_t = sample_table_t (*)(mp4_process_context_t& context,
                                          unique_buckets_ptr buckets,
                                          ism_input_t const& input);

  add_t add_m3u8_ = nullptr;
  add_t add_f4m_ = nullptr;
  add_t add_ts_ = nullptr;
  add_t add_meta_ = nullptr;
  load_tables_t load_ts_ = nullptr;
  load_tables_t load_f4m_ = nullptr;
  load_table_t load_meta_ = nullptr;
};

/// Installs the table of readers (null takes it away); returns the one it
/// replaces (null at first). The table must live as long as the program.
input_readers_t const* register_input_reader_table(input_readers_t const* readers);

/// The installed readers, or a table of empty slots; an empty slot is
/// nullptr.
input_readers_t const& get_input_readers();

/// `reader`, or a failure naming `name` when nothing registered it.
template<typename Reader>
Reader registered_reader(Reader reader, char const* name)
{
  if(reader == nullptr)
    throw exception(TROV_NOT_IMPLEMENTED,
                    std::string("no reader registered: ") + name);
  return reader;
}

} // namespace trov

#endif
