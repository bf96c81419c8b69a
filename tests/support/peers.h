#ifndef QUILLON_TESTS_SUPPORT_PEERS_H
#define QUILLON_TESTS_SUPPORT_PEERS_H

// Outside tools as test peers (ffmpeg, ffprobe, xmllint, httpd, node, ...):
// whether one is installed, running a command and reading what it wrote,
// and what a missing peer means: a skip on a developer's machine, a
// failure in continuous integration.

#include <gtest/gtest.h>

#include <string>

namespace trov_test {

/// True when a missing outside peer (ffmpeg, httpd, node, ...) must fail a
/// test rather than skip it: in continuous integration (CI=true), where the
/// peers are installed on purpose and a broken install must not quietly
/// remove the checks against them.
bool peer_missing_is_failure();

/// The start of the failure text of a missing peer under CI.
constexpr char const missing_peer_under_ci[] = "missing test peer under CI: ";

/// For a test that leaves out one part when a peer is missing and goes on
/// with the rest: under CI a failure, else a note on standard error.
void note_missing_peer(std::string const& reason);

/// Skips the current test (from its body or SetUp) because an outside peer
/// is missing; fails it instead under CI (see peer_missing_is_failure).
/// `reason` may be a chain of stream operands: "no " << name.
#define QUILLON_SKIP_WITHOUT_PEER(reason)                                      \
  do                                                                           \
  {                                                                            \
    if(::trov_test::peer_missing_is_failure())                                 \
      FAIL() << ::trov_test::missing_peer_under_ci << reason;                  \
    else                                                                       \
      GTEST_SKIP() << reason;                                                  \
  } while(0)

/// True when the program `name` is on the PATH.
bool have_program(std::string const& name);

/// Why GStreamer cannot play MPEG-DASH here (gst-launch-1.0 and the
/// elements playbin3 needs for it over HTTP: souphttpsrc, dashdemux2, the
/// H.264 and AAC decoders); empty when it can.
std::string gstreamer_unavailable_reason();

/// Runs a shell command (fixed texts and our own temporary paths only) and
/// returns what it wrote to standard output. When it cannot run or exits
/// with another status than 0 it throws std::runtime_error naming the
/// command, its status and its output: uncaught, that fails the test; a
/// test that expects a peer to refuse catches it.
std::string run_command(std::string const& command);

/// Runs a shell command quietly; true when it exits with 0.
bool run_quietly(std::string const& command);

/// Runs a shell command; true when it exits with 0. `output` receives what
/// it wrote to standard output and standard error.
bool run_capturing(std::string const& command, std::string& output);

} // namespace trov_test

#endif
