#include "core/mp4_exception.h"

#include "core/mp4_process_context.h"

#include <exception>

namespace trov {

uint32_t store_exception_result(mp4_process_context_t& context)
{
  // Re-throwing with no exception in flight would end the process.
  TROV_ASSERT(std::current_exception() != nullptr);

  try
  {
    throw;
  }
  catch(exception const& e)
  {
    context.result_ = e.result_;
    return describe_exception(e, context.result_text_,
                              sizeof(context.result_text_));
  }
  catch(std::exception const& e)
  {
    context.result_ = TROV_STD_EXCEPTION;
    return describe_std_exception(e, context.result_text_,
                                  sizeof(context.result_text_));
  }
  // Anything else passes through to the caller.
}

} // namespace trov
