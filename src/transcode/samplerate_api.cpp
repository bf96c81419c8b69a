/*
 * Loads the library once per samplerate_api_t and fills the struct's function pointers by name.
 * The load stands in the initializer list, so library_ is ready before the constructor body looks
 * up the first function.
 */
#include "transcode/samplerate_api.h"

namespace trov {

namespace {

// Binds one function of the library to a pointer of its type.
template<typename Function>
void bind_samplerate_function(dynamic_library_t const& library, char const* name,
                              Function*& function)
{
  // The signature comes from the struct member alone and nothing compares it with the library, so
  // a wrong declaration there still compiles and binds.
  function = reinterpret_cast<Function*>(library.get_function(name));
}

} // namespace

samplerate_api_t::samplerate_api_t()
  : library_(std::make_unique<dynamic_library_t>(samplerate_library_name))
{
  bind_samplerate_function(*library_, "src_new", src_new);
  bind_samplerate_function(*library_, "src_delete", src_delete);
  bind_samplerate_function(*library_, "src_process", src_process);
  bind_samplerate_function(*library_, "src_strerror", src_strerror);
  bind_samplerate_function(*library_, "src_is_valid_ratio", src_is_valid_ratio);
  bind_samplerate_function(*library_, "src_float_to_short_array",
                           src_float_to_short_array);
  bind_samplerate_function(*library_, "src_short_to_float_array",
                           src_short_to_float_array);
}

} // namespace trov
