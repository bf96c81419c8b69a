#ifndef QUILLON_TESTS_INTEGRATION_LIVE_ENCODER_UTIL_H
#define QUILLON_TESTS_INTEGRATION_LIVE_ENCODER_UTIL_H

// A live encoder for tests that need one pushing in real time: ffmpeg
// making a test picture and tone (-re) and pushing it as Smooth-style
// fragmented MP4 into a publishing point, until it ends its stream by
// itself or is killed as an encoder crashes.
//
//   trov_test::encoder_t first(url, 60, false, log);
//   ...
//   first.kill();                                  // no end of stream sent
//   trov_test::encoder_t second(url, 25, false, log, true);
//   second.wait();                                 // it ended its stream

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <ctime>
#include <string>

extern char** environ;

namespace trov_test {

class encoder_t
{
public:
  // ffmpeg's complaints go to `log`. `wall_clock` stamps the media with the
  // wall clock instead of from zero. A `new_encoder` makes another picture
  // and tone: stamped from zero, its fragments would otherwise repeat the
  // first encoder's byte for byte, which the point takes for the first
  // encoder sending them again.
  // `audio_delay` seconds pass before its audio begins, as with an encoder
  // that waits for its sound card.
  encoder_t(std::string const& url, int seconds, bool wall_clock, std::string const& log,
            bool new_encoder = false, int audio_delay = 0)
  {
    std::string command =
      std::string("exec ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i ") +
      (new_encoder ? "testsrc" : "testsrc2") + "=size=320x180:rate=25" +
      (audio_delay != 0 ? " -itsoffset " + std::to_string(audio_delay) : std::string()) +
      " -f lavfi -i sine=frequency=" +
      (new_encoder ? "660" : "440") + ":sample_rate=48000"
      " -t " + std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -tune zerolatency -g 50 -keyint_min 50 -sc_threshold 0"
      " -pix_fmt yuv420p -c:a aac -b:a 64k";
    if(wall_clock)
      command += " -output_ts_offset " + std::to_string(std::time(nullptr));
    command += " -f ismv -movflags isml+frag_keyframe -method POST '" + url + "' 2>>" + log;
    char const* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if(posix_spawnp(&pid_, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
  }
  ~encoder_t() { kill(); }

  encoder_t(encoder_t const&) = delete;
  encoder_t& operator=(encoder_t const&) = delete;

  bool started() const { return pid_ > 0; }

  // As an encoder crashes: no end of stream is sent.
  void kill()
  {
    if(pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // As an encoder stops when its input ends: it sends its end of stream
  // and exits.
  void wait()
  {
    if(pid_ <= 0)
      return;
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

private:
  pid_t pid_ = 0;
};

} // namespace trov_test

#endif // QUILLON_TESTS_INTEGRATION_LIVE_ENCODER_UTIL_H
