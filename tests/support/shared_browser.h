#ifndef QUILLON_TESTS_SUPPORT_SHARED_BROWSER_H
#define QUILLON_TESTS_SUPPORT_SHARED_BROWSER_H

// One headless Chromium for all the player runs of a test executable
// (tools/browser.mjs keeps it): starting a browser for every run costs more
// than many a run itself on a busy machine. A run takes a browser no other
// run is using, opens a page in a browser context of its own, and gives
// the browser back running. A browser that died is replaced by a new one;
// one that a run found wanting (it could not be reached, or the run ended
// without a clean verdict and may have left it wedged) is stopped.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trov_test {

/// A running browser: the node process that keeps it, and its DevTools
/// WebSocket URL. Stopped when the last holder lets go of it.
class browser_process_t
{
public:
  /// Starts tools/browser.mjs and waits (bounded) for its endpoint;
  /// endpoint() is empty when the browser did not come up.
  browser_process_t(std::string const& tools_dir, std::string const& chromium)
  {
    char dir_template[] = "/tmp/quillon-browser-XXXXXX";
    if(::mkdtemp(dir_template) == nullptr)
      return;
    dir_ = dir_template;
    std::string const endpoint_file = dir_ + "/endpoint";
    pid_ = ::fork();
    if(pid_ == 0)
    {
      if(::chdir(tools_dir.c_str()) != 0)
        ::_exit(127);
      // Chromium's chatter stays out of the test's output.
      int const null = ::open("/dev/null", O_WRONLY);
      if(null < 0 || ::dup2(null, STDERR_FILENO) < 0)
        ::_exit(127);
      ::execlp("node", "node", "browser.mjs", endpoint_file.c_str(), "--chromium",
               chromium.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Chromium may take a while to start on a busy machine.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(pid_ > 0 && alive() && std::chrono::steady_clock::now() < deadline)
    {
      std::ifstream in(endpoint_file);
      if(std::getline(in, endpoint_) && !endpoint_.empty() && in >> chromium_pid_)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    endpoint_.clear();
    chromium_pid_ = -1;
  }

  ~browser_process_t()
  {
    if(pid_ > 0 && alive())
    {
      // browser.mjs closes Chromium on SIGTERM; past a bound it is killed.
      ::kill(pid_, SIGTERM);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while(alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if(alive())
      {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if(!dir_.empty())
    {
      std::remove((dir_ + "/endpoint").c_str());
      ::rmdir(dir_.c_str());
    }
  }

  browser_process_t(browser_process_t const&) = delete;
  browser_process_t& operator=(browser_process_t const&) = delete;

  std::string const& endpoint() const { return endpoint_; }
  pid_t chromium_pid() const { return chromium_pid_; }

  /// The node process (and so the browser) still runs.
  bool alive()
  {
    if(pid_ <= 0 || exited_)
      return false;
    int status = 0;
    pid_t const waited = ::waitpid(pid_, &status, WNOHANG);
    if(waited == pid_ || (waited < 0 && errno == ECHILD))
      exited_ = true;
    return !exited_;
  }

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string dir_;
  std::string endpoint_;
  pid_t chromium_pid_ = -1;
};

/// Hands out the executable's browsers, one run at a time each: runs that
/// play side by side get a browser each, as if each had started its own,
/// and a browser a run is done with waits for the next run.
class shared_browser_t
{
public:
  using browser_t = std::shared_ptr<browser_process_t>;

  shared_browser_t(std::string tools_dir, std::string chromium)
    : tools_dir_(std::move(tools_dir)), chromium_(std::move(chromium))
  {
  }

  /// A browser no other run uses now: a waiting one that still runs, or a
  /// new one (its endpoint empty when it could not be started).
  browser_t take()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while(!idle_.empty())
      {
        browser_t browser = std::move(idle_.back());
        idle_.pop_back();
        if(browser->alive() && !browser->endpoint().empty())
          return browser;
      }
    }
    return std::make_shared<browser_process_t>(tools_dir_, chromium_);
  }

  /// Lets the next run have `browser`; a suspect one is stopped instead.
  void give_back(browser_t browser, bool suspect)
  {
    if(suspect || browser->endpoint().empty())
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(browser));
  }

private:
  std::mutex mutex_;
  std::string const tools_dir_;
  std::string const chromium_;
  std::vector<browser_t> idle_;
};

} // namespace trov_test

#endif
