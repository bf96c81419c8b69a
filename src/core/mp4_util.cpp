#include "core/mp4_util.h"

namespace trov {

namespace {

std::string::size_type last_separator(std::string const& path)
{
  std::string::size_type pos = path.rfind('/');
  if(pos == std::string::npos)
    pos = path.rfind('\\');
  return pos;
}

} // namespace

std::string basename(std::string const& path)
{
  std::string::size_type pos = last_separator(path);
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string dirname(std::string const& path)
{
  std::string::size_type pos = last_separator(path);
  return pos == std::string::npos ? std::string(".") : path.substr(0, pos);
}

} // namespace trov
