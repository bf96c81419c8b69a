#ifndef QUILLON_TESTS_INTEGRATION_ONE_CHILD_LIVE_SUITE_H
#define QUILLON_TESTS_INTEGRATION_ONE_CHILD_LIVE_SUITE_H

// A suite whose tests push into live points of one httpd child, one
// fragment per request, so that each request meets what the child kept
// from the earlier ones (read connections, finished answers). The pushed
// stream is ffmpeg's: `Fragments` fragments of 2 s, a group of pictures
// each.
//
//   class my_suite : public trov_test::one_child_live_suite_t<my_suite>
//   {
//   protected:
//     static void SetUpTestSuite() { set_up_live_suite("quillon-my-suite"); }
//   };

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_test_util.h"
#include "pushed_live_suite.h"

#include <regex>
#include <string>
#include <vector>

namespace trov_test {

template<typename Suite, int Fragments = 10>
class one_child_live_suite_t : public pushed_live_suite_t<Suite>
{
protected:
  using base = pushed_live_suite_t<Suite>;
  using base::pushed_;

  static constexpr int stored_fragments = Fragments;

  /// Makes the pushed stream in the suite's folder `folder` and starts a
  /// live server of one child, with `config` added to its configuration.
  static void set_up_live_suite(char const* folder, std::string const& config = "")
  {
    if(!base::make_pushed_fragments(folder,
                                    "-f lavfi -i testsrc2=size=320x180:rate=25 -t " +
                                      std::to_string(stored_fragments * 2) +
                                      " -c:v libx264 -preset veryfast -g 50 -keyint_min 50"
                                      " -sc_threshold 0 -pix_fmt yuv420p",
                                    stored_fragments))
      return;
    if(!base::make_live_server())
      return;
    // One child: every request meets what the earlier ones kept.
    base::httpd_->add_config("ServerLimit 1\nMaxRequestWorkers 16\n");
    if(!config.empty())
      base::httpd_->add_config(config);
    base::start_server();
  }

  static std::string live_dir() { return base::httpd_->document_root() + "/live"; }

  static std::string point_url(std::string const& point, std::string const& path)
  {
    return base::httpd_->url("/live/" + point + ".isml/" + path);
  }

  /// Posts fragment `index` (with the init segment) as the encoder of
  /// `point`; its status. The first post makes the point: HLS segments on
  /// the fragments' 2-second grid, and a DVR window that lists them all.
  static int post(std::string const& point, int index)
  {
    return post(point, index, pushed_->fragments[static_cast<std::size_t>(index)]);
  }

  /// Posts `fragment` in the place of fragment `index`, as post() does.
  static int post(std::string const& point, int index, std::string const& fragment)
  {
    std::string const file = base::media_->write_file(
      "body-" + point + "-" + std::to_string(index), pushed_->init + fragment);
    std::string const query =
      index == 0 ? "?dvr_window_length=600&hls_minimum_fragment_length=2" : "";
    return http_request(point_url(point, "Streams(cam)" + query), "--data-binary @" + file)
      .status;
  }

  /// Ends the stream of `point` as an encoder does; the post's status.
  static int end_stream(std::string const& point)
  {
    std::string const file =
      base::media_->write_file("end-" + point, pushed_->init + empty_mfra);
    return http_request(point_url(point, "Streams(cam)"), "--data-binary @" + file).status;
  }

  /// The media playlist of the point's one HLS stream, with `query`; the
  /// master playlist's answer where it names none.
  static http_answer_t media_playlist(std::string const& point, std::string const& query = "")
  {
    http_answer_t const master = http_request(point_url(point, point + ".m3u8"));
    EXPECT_EQ(master.status, 200) << master.body << base::httpd_->error_log();
    std::vector<std::string> const media = uris_of(master.body);
    if(media.empty())
      return master;
    return http_request(point_url(point, media.front() + query));
  }

  /// The segment URIs of the point's one HLS media playlist.
  static std::vector<std::string> segments(std::string const& point)
  {
    http_answer_t const playlist = media_playlist(point);
    EXPECT_EQ(playlist.status, 200) << playlist.body;
    return uris_of(playlist.body);
  }

  /// The fragments a Smooth manifest lists.
  static std::size_t count_chunks(std::string const& manifest)
  {
    std::size_t count = 0;
    std::regex const chunk("<c [^>]*?(r=\"([0-9]+)\")?[^>]*/>");
    for(std::sregex_iterator it(manifest.begin(), manifest.end(), chunk), end; it != end; ++it)
      count += (*it)[2].matched ? std::stoul((*it)[2].str()) : 1;
    return count;
  }
};

} // namespace trov_test

#endif // QUILLON_TESTS_INTEGRATION_ONE_CHILD_LIVE_SUITE_H
