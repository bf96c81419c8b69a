#include "request/presentation_gate.h"

#include "core/mp4_uri.h"
#include "io/mp4_handler_io_cache.h"
#include "manifest/ism_add_input_media.h"
#include "manifest/presentation_cache.h"
#include "mp4/fresh_process_cache.h"
#include "request/mp4_process.h"
#include "request/request_test_context.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using trov_test::request_context_t;

std::string stored_movie(trov_test::temp_dir_t& dir)
{
  return dir.write_file("v.mp4", trov_test::read_text_file(
                                   trov_test::input_media_t::get().path("movie.mp4")));
}

trov::presentation_keeping_t keeping_of(std::string const& file)
{
  request_context_t request;
  request.set_request(file, "file=v.m3u8");
  return trov::get_presentation_keeping(request.context, trov::create_url_from_string(file + "?token=a"));
}

// A media file asked as the presentation is kept by its first answer,
// whatever query either request had; a server manifest is not one record.
TEST(presentation_gate, a_media_file_is_kept_by_its_first_answer)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  trov_test::fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  std::string const movie = stored_movie(dir);
  std::string const manifest = dir.write_file(
    "p.ism", "<smil><body><switch><video src=\"v.mp4\"/></switch></body></smil>");

  EXPECT_EQ(keeping_of(movie), trov::presentation_keeping_t::missing);
  EXPECT_EQ(trov_test::answer_request(movie, "file=v.m3u8&token=b").status, 200);
  EXPECT_EQ(keeping_of(movie), trov::presentation_keeping_t::kept);
  EXPECT_EQ(keeping_of(manifest), trov::presentation_keeping_t::never);
  EXPECT_EQ(keeping_of(dir.file("absent.mp4")), trov::presentation_keeping_t::never);
}

// A request that the glue makes within another on the same thread, for the
// same presentation, goes through the gate its caller holds.
TEST(presentation_gate, a_request_within_the_reading_one_passes)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  trov_test::fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  std::string const movie = stored_movie(dir);
  request_context_t outer;
  outer.set_request(movie, "file=v.m3u8");
  trov::presentation_gate_t const reading(outer.context, trov::create_url_from_string(movie));
  EXPECT_EQ(trov_test::answer_request(movie, "file=v.m3u8&token=inner").status, 200);
}

// While one request reads a presentation not kept yet, another for it goes
// on only once the first is done, and then finds it kept.
TEST(presentation_gate, a_second_request_waits_for_the_reading_one)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  trov_test::fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  std::string const movie = stored_movie(dir);

  std::atomic<int> step{0};
  int seen_by_second = -1;
  trov::presentation_keeping_t found = trov::presentation_keeping_t::never;
  std::thread second;
  {
    request_context_t first;
    first.set_request(movie, "file=v.m3u8");
    trov::presentation_gate_t const reading(first.context, trov::create_url_from_string(movie));
    second = std::thread([&] {
      request_context_t request;
      request.set_request(movie, "file=v.m3u8&token=b");
      step = 1;
      trov::presentation_gate_t const gate(request.context, trov::create_url_from_string(movie + "?token=b"));
      seen_by_second = step;
      found = trov::get_presentation_keeping(request.context, trov::create_url_from_string(movie));
    });
    while(step.load() == 0)
      std::this_thread::yield();
    // The first request makes its answer (and keeps the presentation).
    EXPECT_EQ(trov_test::answer_request(movie, "file=v.m3u8&token=a").status, 200);
    step = 2;
  }
  second.join();
  EXPECT_EQ(seen_by_second, 2);
  EXPECT_EQ(found, trov::presentation_keeping_t::kept);
}

} // namespace
