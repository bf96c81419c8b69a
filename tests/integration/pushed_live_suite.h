#ifndef QUILLON_TESTS_INTEGRATION_PUSHED_LIVE_SUITE_H
#define QUILLON_TESTS_INTEGRATION_PUSHED_LIVE_SUITE_H

// A suite whose tests post, fragment by fragment, one stream that ffmpeg
// made once for the whole suite: the suite keeps it cut as an encoder sends
// it, and frees it with the rest of the suite's shared members.
//
//   class my_suite : public trov_test::pushed_live_suite_t<my_suite>
//   {
//   protected:
//     static void SetUpTestSuite()
//     {
//       if(make_pushed_fragments("quillon-my-suite", "-f lavfi -i ...", 10))
//         start_live_server();
//     }
//   };

#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <cstddef>
#include <string>

namespace trov_test {

template<typename Suite>
class pushed_live_suite_t : public module_suite_t<Suite>
{
protected:
  using base = module_suite_t<Suite>;

  /// Makes the suite's folder `folder` and in it pushed_file(), the
  /// fragmented MP4 an encoder pushes of `input` (ffmpeg's input and codec
  /// arguments), cut into pushed_. made_ and error_ say how that went (the
  /// file must hold `fragments` fragments); the result is made_.
  static bool make_pushed_fragments(char const* folder, std::string const& input,
                                    std::size_t fragments)
  {
    base::media_ = new temp_folder_t(folder);
    pushed_ = new live_fragments_t;
    base::made_ = make_live_fragments(input, pushed_file(), fragments, *pushed_, base::error_);
    return base::made_;
  }

  static void TearDownTestSuite()
  {
    delete pushed_;
    pushed_ = nullptr;
    base::TearDownTestSuite();
  }

  static std::string pushed_file() { return base::media_->path() + "/pushed.mp4"; }

  static inline live_fragments_t* pushed_ = nullptr;
};

} // namespace trov_test

#endif // QUILLON_TESTS_INTEGRATION_PUSHED_LIVE_SUITE_H
