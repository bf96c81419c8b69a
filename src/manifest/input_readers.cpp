#include "manifest/input_readers.h"

#include "core/registration_point.h"

namespace trov {

namespace {

// Never failed on: an empty slot of the table names the reader it lacks.
registration_point_t<input_readers_t const*> registered_readers("no readers registered");

} // namespace

input_readers_t const* register_input_reader_table(input_readers_t const* readers)
{
  return registered_readers.install(readers);
}

input_readers_t const& get_input_readers()
{
  static input_readers_t const none;
  input_readers_t const* readers = registered_readers.find();
  return readers != nullptr ? *readers : none;
}

} // namespace trov
