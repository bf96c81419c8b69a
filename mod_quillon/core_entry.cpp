#include "quillon_core.h"

#include "core/mp4_exception.h"
#include "request/mp4_options.h"
#include "request/mp4_process.h"

#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

namespace trov {
namespace httpd {

namespace {

// The query parser of the options record, where the record has it. Until it
// does, a query cannot be read and the request fails loudly as not
// implemented; nothing pretends the query was understood.
template <typename Options, typename = void>
struct has_parse : std::false_type
{
};

template <typename Options>
struct has_parse<Options, std::void_t<decltype(std::declval<Options&>().parse(
                            std::declval<char const*>(), std::size_t{}))>>
  : std::true_type
{
};

template <typename Options>
bool parse_options(Options& options, char const* query, std::size_t length)
{
  if constexpr(has_parse<Options>::value)
    return options.parse(query, length);
  else
  {
    (void)options;
    (void)query;
    (void)length;
    TROV_NOT_YET("mp4_options_t::parse");
  }
}

} // namespace

int parse_request_query(mp4_process_context_t* context, char const* query,
                        std::size_t length) noexcept
{
  try
  {
    return parse_options(*context->options_, query, length) ? 0 : 400;
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

int run_request(mp4_process_context_t* context) noexcept
{
  try
  {
    return mp4_process(context);
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

} // namespace httpd
} // namespace trov
