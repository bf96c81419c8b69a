/*
 * Lets the web server's C code drive a request-body consumer through plain functions. Insert and
 * flush each wrap one virtual call in a lambda and run it through the same guard, which answers
 * with a status and a text instead of an exception. Free ends the consumer's life, so it comes
 * after the last insert or flush.
 */
#include "io/post_handler.h"

#include "core/mp4_exception.h"

#include <cstddef>
#include <exception>
#include <stdexcept>

post_handler_t::~post_handler_t() = default;

namespace {

// Runs one call of the consumer's and turns what it throws into a status
// and a text: nothing may unwind into the web server's C code.
template <typename Call>
int32_t guarded(post_handler_t* handler, char* error_text, uint32_t error_text_size,
                Call call)
{
  // A null error_text counts as size 0 whatever size was passed, so nothing is written through it.
  std::size_t const size = error_text != nullptr ? error_text_size : 0;
  if(size != 0)
    error_text[0] = '\0';

  try
  {
    // Checked inside the try, so a null handler is reported like a failure of the call itself.
    TROV_ASSERT_WHERE(TROV_500, handler != nullptr, "post_handler_insert");
    call(*handler);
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
    return static_cast<int32_t>(trov::describe_std_exception(
      std::runtime_error("post_handler_insert: unknown exception"), error_text,
      size));
  }
}

} // namespace

void post_handler_t::flush()
{
}

extern "C" int32_t post_handler_insert(post_handler_t* handler,
                                       uint8_t const* first,
                                       uint8_t const* last, char* error_text,
                                       uint32_t error_text_size)
{
  return guarded(handler, error_text, error_text_size,
                 [first, last](post_handler_t& consumer) { consumer.insert(first, last); });
}

extern "C" int32_t post_handler_flush(post_handler_t* handler, char* error_text,
                                      uint32_t error_text_size)
{
  return guarded(handler, error_text, error_text_size,
                 [](post_handler_t& consumer) { consumer.flush(); });
}

extern "C" void post_handler_free(post_handler_t* handler)
{
  // The base's virtual destructor makes this destroy the derived consumer completely.
  delete handler;
}
