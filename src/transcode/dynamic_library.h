#ifndef QUILLON_TRANSCODE_DYNAMIC_LIBRARY_H
#define QUILLON_TRANSCODE_DYNAMIC_LIBRARY_H

// One load of a shared library whose functions are bound by name at run
// time: the codec libraries of the transcoding pipeline are not linked to
// the module, so a server without them still serves everything else. Each
// stage that needs a library loads it when it is made and unloads it when
// it is destroyed; nothing is shared between stages or requests.
//
// Library names are fixed texts of the code that binds them, never taken
// from configuration or requests.

#include <string>

namespace trov {

class dynamic_library_t
{
public:
  /// Loads `file_name` (a soname, or a path) with every symbol resolved at
  /// once and none of them made visible to later loads. Fails with
  /// TROV_500 "Cannot load dynamic library " + file_name + ": " and the
  /// loader's reason.
  explicit dynamic_library_t(std::string file_name);

  /// Unloads this load of the library.
  ~dynamic_library_t();

  dynamic_library_t(dynamic_library_t const&) = delete;
  dynamic_library_t& operator=(dynamic_library_t const&) = delete;

  /// The address of an exported function; the caller converts it to the
  /// function's type. Fails with TROV_500 "Cannot find function " + name +
  /// " in dynamic library " + file_name + ": " and the loader's reason.
  void* get_function(char const* name) const;

  std::string const& file_name() const { return file_name_; }

private:
  std::string file_name_;
  void* handle_;
};

} // namespace trov

#endif
