// Feeds thumbnail names (the part of the `file` option before ".jpg") to
// the thumbnail writer over a presentation without tracks, and to the
// tile and frame grammars on their own. Whatever the name, the answer is
// the client's mistake or miss (TROV_400, TROV_415, TROV_404), never a
// server fault, and no picture is ever decoded.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "transcode/output_jpg.h"
#include "transcode/output_jpg_name.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool is_clients(trov_result code)
{
  return code == TROV_400 || code == TROV_415 || code == TROV_404;
}

template<typename Read>
void expect_clients(Read&& read)
{
  try
  {
    read();
  }
  catch(trov::exception const& e)
  {
    if(!is_clients(e.get_result()))
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > trov::fuzz::max_request_name)
    return 0;
  std::string const text(reinterpret_cast<char const*>(data), size);
  char const* const first = text.data();
  char const* const last = first + text.size();
  trov::ism_t const& presentation = trov::fuzz::request_presentation();

  expect_clients([&] {
    trov::thumbnail_name_t const name = trov::read_thumbnail_name(presentation, first, last);
    if(name.specs_first_ < first || name.specs_last_ <= name.specs_first_ ||
       name.specs_last_ > last || name.last_ != last)
      std::abort();
    trov::read_thumbnail_selection(name);
    expect_clients([&] { trov::read_tile_request(name.rest()); });
    expect_clients([&] { trov::read_frame_time(name.rest()); });
  });

  // The whole writer: the selection finds no track, so nothing is opened.
  trov::ism_t ism = presentation;
  mp4_process_context_t& context = trov::fuzz::context();
  expect_clients(
    [&] { trov::run_request(trov::jpg_front, trov::output_jpg, context, ism, first, last); });
  return 0;
}
