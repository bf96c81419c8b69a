#include "transcode/dynamic_library.h"

#include "core/mp4_exception.h"

#include <utility>

#include <dlfcn.h>

namespace trov {

namespace {

// The loader's text for the last failure on this thread; dlsym may fail
// without one (a symbol whose value is null).
std::string last_loader_error()
{
  char const* text = dlerror();
  return text != nullptr ? text : "no address for the symbol";
}

} // namespace

dynamic_library_t::dynamic_library_t(std::string file_name)
  : file_name_(std::move(file_name)),
    handle_(dlopen(file_name_.c_str(), RTLD_NOW | RTLD_LOCAL))
{
  if(handle_ == nullptr)
    throw exception(TROV_500, "Cannot load dynamic library " + file_name_ +
                                ": " + last_loader_error());
}

dynamic_library_t::~dynamic_library_t()
{
  dlclose(handle_);
}

void* dynamic_library_t::get_function(char const* name) const
{
  dlerror();
  void* address = dlsym(handle_, name);
  if(address == nullptr)
    throw exception(TROV_500, "Cannot find function " + std::string(name) +
                                " in dynamic library " + file_name_ + ": " +
                                last_loader_error());
  return address;
}

} // namespace trov
