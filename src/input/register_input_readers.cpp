// Hands the manifest the readers of the formats built above it.
#include "input/ism_add_readers.h"

#include "manifest/input_readers.h"
#include "metadata/meta_reader.h"

namespace trov {

void register_input_readers()
{
  input_readers_t readers;
  readers.add_m3u8_ = &ism_add_m3u8;
  readers.add_f4m_ = &ism_add_f4m;
  readers.load_f4m_ = &load_samples_f4m;
  readers.add_ts_ = &ism_add_ts;
  readers.add_meta_ = &ism_add_meta;
  readers.load_ts_ = &load_samples_ts;
  readers.load_meta_ = &load_samples_meta;
  set_input_readers(readers);
}

} // namespace trov
