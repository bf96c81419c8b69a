#ifndef QUILLON_BENCH_BENCH_MEDIA_H
#define QUILLON_BENCH_BENCH_MEDIA_H

// Media a benchmark makes once with ffmpeg and keeps in the build folder.

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace trov_bench {

/// The path of `name` in the build folder, made with `ffmpeg <arguments>
/// <output>` when missing. ffmpeg writes beside it under another name that
/// is then renamed: an interrupted run leaves no half-made file to use.
inline std::string made_media_file(std::string const& name, std::string const& arguments)
{
  std::string const path = std::string(QUILLON_BENCH_DATA_DIR) + "/" + name;
  if(std::ifstream(path))
    return path;
  std::string::size_type const dot = name.rfind('.');
  std::string const made =
    path + ".part" + (dot == std::string::npos ? std::string() : name.substr(dot));
  std::string const command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                              " '" + made + "' && mv '" + made + "' '" + path + "'";
  if(std::system(command.c_str()) != 0)
    throw std::runtime_error("ffmpeg could not make " + path);
  return path;
}

} // namespace trov_bench

#endif
