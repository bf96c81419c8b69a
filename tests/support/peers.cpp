/*
 * Runs outside programs through the shell and turns how they ended into a result, a bool or an
 * exception. run_command and run_capturing share one routine that reads a pipe to its end and then
 * collects the status, while run_quietly throws the output away and keeps only success. The checks
 * for installed programs rest on run_quietly. Whether a missing program fails a test is read from
 * the environment at each call.
 */
#include "support/peers.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace trov_test {
namespace {

// What a failed command wrote, as much as a failure text can show.
constexpr std::size_t shown_output_limit = 4096;

// `ran` is false only when no pipe could be opened; `status` is then still -1. Otherwise it holds
// pclose's wait status, which is not the exit code itself.
struct command_result_t
{
  bool ran = false;
  int status = -1;
  std::string output;
};

command_result_t run_reading(std::string const& command)
{
  command_result_t result;
  FILE* const pipe = ::popen(command.c_str(), "r");
  if(pipe == nullptr)
    return result;
  char buffer[65536];
  std::size_t n;
  // Reads until the end of the output before closing: a command that writes more than the pipe
  // holds would otherwise block or be cut off.
  while((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
    result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  result.ran = true;
  return result;
}

bool exited_with_zero(int status)
{
  // -1 is pclose's own failure, not a wait status, so it is ruled out before the macros take it
  // apart.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string status_text(int status)
{
  if(status != -1 && WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if(status != -1 && WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "no status";
}

} // namespace

bool peer_missing_is_failure()
{
  char const* const ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

void note_missing_peer(std::string const& reason)
{
  if(peer_missing_is_failure())
    ADD_FAILURE() << missing_peer_under_ci << reason;
  else
    std::cerr << "part of the test left out: " << reason << "\n";
}

bool have_program(std::string const& name)
{
  // `command -v` is part of the shell and only looks the name up; the program itself is not
  // started.
  return run_quietly("command -v " + name);
}

std::string gstreamer_unavailable_reason()
{
  if(!have_program("gst-launch-1.0") || !have_program("gst-inspect-1.0"))
    return "no gst-launch-1.0 (GStreamer: gstreamer1.0-tools)";
  // Stops at the first element that is missing, so the reason names that one alone.
  for(char const* element : {"playbin3", "souphttpsrc", "dashdemux2", "avdec_h264",
                             "avdec_aac", "fakesink"})
    if(!run_quietly(std::string("gst-inspect-1.0 --exists ") + element))
      return std::string("no GStreamer element ") + element +
             " (gstreamer1.0-plugins-base, -good, -bad, -libav)";
  return "";
}

std::string run_command(std::string const& command)
{
  command_result_t const result = run_reading(command);
  if(!result.ran)
    throw std::runtime_error("cannot run: " + command);
  // Only standard output is in the result; what the command writes to standard error goes to the
  // test's own and is not in the exception's text.
  if(!exited_with_zero(result.status))
    throw std::runtime_error(
      "command failed (" + status_text(result.status) + "): " + command +
      (result.output.empty()
         ? std::string()
         : "\noutput:\n" + result.output.substr(0, shown_output_limit)));
  return result.output;
}

bool run_quietly(std::string const& command)
{
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool run_capturing(std::string const& command, std::string& output)
{
  command_result_t const result = run_reading(command + " 2>&1");
  // Set on failure too, so a caller can show what the command said; empty when no pipe could be
  // opened.
  output = result.output;
  return result.ran && result.status == 0;
}

} // namespace trov_test
