#include "io/post_handler.h"

#include "core/mp4_exception.h"

#include <cstddef>
#include <exception>
#include <stdexcept>

post_handler_t::~post_handler_t() = default;

extern "C" int32_t post_handler_insert(post_handler_t* handler,
                                       uint8_t const* first,
                                       uint8_t const* last, char* error_text,
                                       uint32_t error_text_size)
{
  std::size_t const size = error_text != nullptr ? error_text_size : 0;
  if(size != 0)
    error_text[0] = '\0';

  try
  {
    TROV_ASSERT_WHERE(TROV_500, handler != nullptr, "post_handler_insert");
    handler->insert(first, last);
    return 200;
  }
  catch(trov::exception const& e)
  {
    return static_cast<int32_t>(trov::describe_exception(e, error_text, size));
  }
  catch(std::exception const& e)
  {
    return static_cast<int32_t>(
      trov::describe_std_exception(e, error_text, size));
  }
  catch(...)
  {
    // Nothing may unwind into the web server's C code.
    return static_cast<int32_t>(trov::describe_std_exception(
      std::runtime_error("post_handler_insert: unknown exception"), error_text,
      size));
  }
}

extern "C" void post_handler_free(post_handler_t* handler)
{
  delete handler;
}
