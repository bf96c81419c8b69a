// Reading a server manifest from its SMIL document.
#include "manifest/ism.h"

#include "core/mp4_exception.h"
#include "io/mp4_handler_io.h"
#include "manifest/smil_reader.h"
#include "xml/mp4_xml.h"

#include <string>

namespace trov {

namespace {

// The manifest's URL tells the operator which of many documents failed.
template<typename Fn>
void with_open_suffix(url_t const& url, Fn fn)
{
  // Only the library's own exception type is caught here; anything else that fn throws passes
  // through without the suffix.
  try
  {
    fn();
  }
  catch(exception const& e)
  {
    // The result code is kept, so callers that map it to a response see no difference; only the
    // text grows.
    throw exception(e.get_result(), std::string(e.what()) + " (ism_t::open " +
                                      url.to_string() + ")");
  }
}

} // namespace

void ism_t::open(mp4_process_context_t* context, trov_handler_io_t& handler_io)
{
  with_open_suffix(url_, [&] {
    // The local buf outlives the parse below, which reads through plain pointers into its data.
    io_buf_ptr const buf = handler_io.get_io_buf(0, UINT32_MAX);
    char const* first = reinterpret_cast<char const*>(buf->data());
    open_from_memory(context, first, first + buf->size());
  });
}

void ism_t::open_from_buckets(mp4_process_context_t* context,
                              buckets_t const* buckets)
{
  with_open_suffix(url_, [&] {
    xml_parser_t parser(context, create_smil_root_parser(context, *this),
                        false);
    parser.feed_buckets(buckets, true);
  });
}

// Adds no URL to its errors: open already wraps this call in with_open_suffix, and a second wrap
// would append the URL twice.
void ism_t::open_from_memory(mp4_process_context_t* context, char const* first,
                             char const* last)
{
  xml_parser_t parser(context, create_smil_root_parser(context, *this), false);
  parser(first, last, true);
}

} // namespace trov
