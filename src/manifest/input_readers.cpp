#include "manifest/input_readers.h"

namespace trov {

namespace {

input_readers_t& readers()
{
  static input_readers_t registered;
  return registered;
}

} // namespace

void set_input_readers(input_readers_t const& replacement)
{
  readers() = replacement;
}

input_readers_t const& get_input_readers()
{
  return readers();
}

} // namespace trov
