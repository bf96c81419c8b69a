#ifndef QUILLON_TESTS_IO_DIR_NAMES_H
#define QUILLON_TESTS_IO_DIR_NAMES_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>

namespace trov_test::io {

/// The names of the entries of a directory but "." and "..", sorted; none
/// when it cannot be read.
inline std::vector<std::string> names_in(std::string const& dir)
{
  std::vector<std::string> names;
  if(DIR* d = ::opendir(dir.c_str()))
  {
    while(dirent* entry = ::readdir(d))
    {
      if(std::strcmp(entry->d_name, ".") != 0 &&
         std::strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace trov_test::io

#endif
