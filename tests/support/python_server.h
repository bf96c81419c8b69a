#ifndef QUILLON_TESTS_SUPPORT_PYTHON_SERVER_H
#define QUILLON_TESTS_SUPPORT_PYTHON_SERVER_H

// A test peer written in Python (tests/tools) that listens on a free port of
// 127.0.0.1 for the life of an object.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace trov_test {

/// A server of tests/tools written in Python, run for the life of the
/// object: `python3 -B <script> <port file> <args...>`. The script writes
/// its port to the port file once it listens; port() is 0 when it did not
/// come up in time.
class python_server_t
{
public:
  python_server_t(std::string const& script, std::string const& port_file,
                  std::vector<std::string> const& args)
  {
    std::vector<std::string> words = { "python3", "-B",
                                       std::string(QUILLON_TEST_TOOLS_DIR "/") + script,
                                       port_file };
    words.insert(words.end(), args.begin(), args.end());
    pid_ = ::fork();
    if(pid_ == 0)
    {
      std::vector<char*> argv;
      for(std::string& word : words)
        argv.push_back(&word[0]);
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    // Python may take a few seconds to start on a busy machine.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(pid_ > 0 && std::chrono::steady_clock::now() < deadline)
    {
      std::ifstream in(port_file);
      if(in >> port_)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = 0;
  }

  ~python_server_t()
  {
    if(pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  python_server_t(python_server_t const&) = delete;
  python_server_t& operator=(python_server_t const&) = delete;

  int port() const { return port_; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

} // namespace trov_test

#endif
