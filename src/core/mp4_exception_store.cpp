#include "core/mp4_exception.h"

#include "core/answer_log_level.h"
#include "core/mp4_process_context.h"

#include <cstdio>
#include <exception>
#include <string>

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
    store_result_text(context, e.what());
    return trov_result_to_http_status(e.result_);
  }
  catch(std::exception const& e)
  {
    context.result_ = TROV_STD_EXCEPTION;
    store_result_text(context, e.what());
    return 500;
  }
  // Anything else passes through to the caller.
}

void store_result_text(mp4_process_context_t& context, std::string_view text)
{
  std::string const shown = without_source_locations(text);
  // Where the check failed is for the log, at the level of the answer.
  if(shown.size() != text.size())
    context.log(answer_log_level(trov_result_to_http_status(context.result_)), text);
  std::snprintf(context.result_text_, sizeof(context.result_text_), "%s",
                shown.c_str());
}

} // namespace trov
