// Makes a publishing point that holds hours of a live stream (see
// pubpoint_generator.h):
//
//   pubpoint_generator <fragmented.mp4> <new.isml> <stream> <seconds>
#include "pubpoint_generator.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <string>

// Makes one publishing point from the four arguments and prints what it holds and how long it
// took. The exit status is 2 for a wrong argument count, 1 for a failure thrown as an exception,
// else 0.
int main(int argc, char** argv)
{
  if(argc != 5)
  {
    std::cerr << "usage: " << argv[0] << " <fragmented.mp4> <new.isml> <stream> <seconds>\n";
    return 2;
  }
  try
  {
    auto const started = std::chrono::steady_clock::now();
    // Declared ahead of the generation so that it outlives it: the in-process ingest takes its
    // locks meanwhile.
    trov_bench::private_lock_dir_t const locks;
    trov_bench::generated_pubpoint_t const made =
      trov_bench::generate_pubpoint(argv[1], argv[2], argv[3], std::stoull(argv[4]));
    std::chrono::duration<double> const elapsed = std::chrono::steady_clock::now() - started;
    std::cout << argv[2] << ": " << made.fragments_ << " fragments in " << made.tracks_
              << " track(s), " << made.media_bytes_ << " bytes of media, made in "
              << elapsed.count() << " s\n";
    return 0;
  }
  catch(std::exception const& e)
  {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
}
