// Hands the manifest the readers of the formats built above it.
#include "input/ism_add_readers.h"

#include "manifest/input_readers.h"
#include "metadata/meta_reader.h"

namespace trov {

void register_input_readers()
{
  static input_readers_t const readers = [] {
    input_readers_t table;
    table.add_m3u8_ = &ism_add_m3u8;
    table.add_f4m_ = &ism_add_f4m;
    table.load_f4m_ = &load_samples_f4m;
    table.add_ts_ = &ism_add_ts;
    table.add_meta_ = &ism_add_meta;
    table.load_ts_ = &load_samples_ts;
    table.load_meta_ = &load_samples_meta;
    return table;
  }();
  register_input_reader_table(&readers);
}

} // namespace trov
