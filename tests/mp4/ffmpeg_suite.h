#ifndef QUILLON_TESTS_MP4_FFMPEG_SUITE_H
#define QUILLON_TESTS_MP4_FFMPEG_SUITE_H

// A test suite whose files ffmpeg makes once, before its first test, and
// which are removed after its last.

#include "mp4/mp4_test_media.h"
#include "support/peers.h"

#include <gtest/gtest.h>

namespace trov_test {

/// The base of such a suite: `Suite` queues its files in a public
/// `static void add_files(ffmpeg_files_t&)`, and its tests read them through
/// `files_`. Every test skips (under CI: fails) while ffmpeg is missing, or
/// ffprobe where `needs_ffprobe` says the suite reads with it too.
template<typename Suite, bool needs_ffprobe = true, typename Base = ::testing::Test>
class ffmpeg_suite_t : public Base
{
protected:
  static void SetUpTestSuite()
  {
    if(!have_program("ffmpeg") || (needs_ffprobe && !have_program("ffprobe")))
      return;
    files_ = new ffmpeg_files_t;
    Suite::add_files(*files_);
    files_->make();
  }

  static void TearDownTestSuite()
  {
    delete files_;
    files_ = nullptr;
  }

  void SetUp() override
  {
    if(files_ == nullptr)
      QUILLON_SKIP_WITHOUT_PEER((needs_ffprobe ? "ffmpeg or ffprobe is not installed"
                                               : "ffmpeg is not installed"));
  }

  static inline ffmpeg_files_t* files_ = nullptr;
};

} // namespace trov_test

#endif
