/*
 * Parses the children of one ContentProtection element into a content_protection_data_t. For each
 * child, on_child_element picks the handler that receives its content: a base64 decoder filling
 * pssh_, or a serializer appending to the shared text builder. end_element then stores the
 * collected text in xml_. The handler keeps only a reference to the data, which must outlive it.
 */
#include "mpd/mpd_content_protection_data.h"

#include "core/mp4_exception.h"
#include "xml/mp4_xml_util.h"
#include "xml/mp4_xml_writer.h"

#include <cstring>
#include <vector>

namespace trov {
namespace mpd {

namespace {


// Whether `name` (as the reader reports it) is `local` in `uri`.
template<std::size_t U, std::size_t L>
bool is_element(char const* name, uint32_t length, char const (&uri)[U],
                char const (&local)[L])
{
  // U - 1 and L - 1 leave out the terminating zeros of the literals. The namespace is matched
  // first; the comparison below is for the local name alone.
  if(!xml_match_namespace(name, length, uri, U - 1))
    return false;
  return length == L - 1 && std::memcmp(name, local, L - 1) == 0;
}

// One ContentProtection element: the PSSH child decoded into pssh_, every
// other child copied as XML text into xml_.
struct xml_content_protection_data : xml_element_parser
{
  explicit xml_content_protection_data(content_protection_data_t& data)
    : data_(data)
  {
  }

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    if(is_element(name, length, cenc_namespace, "pssh") ||
       is_element(name, length, vodrm_namespace, "ro"))
    {
      // One flag serves both names because both decode into pssh_: a `pssh` followed by an `ro` is
      // refused just like two of the same kind.
      if(seen_pssh_)
        throw exception(TROV_415,
                        "duplicate pssh/ro element in content protection data");
      seen_pssh_ = true;
      return std::make_unique<xml_element_base64>(&data_.pssh_);
    }
    return std::make_unique<xml_element_serializer>(&builder_.writer_, name,
                                                    length, atts);
  }

  void end_element(char const* /* name */) override
  {
    // Done once at the end, when the builder holds all copied children in document order. Without
    // such children xml_ becomes empty.
    std::vector<uint8_t> const text =
      buckets_flatten_to_vector(builder_.buckets_.get());
    data_.xml_.assign(text.begin(), text.end());
  }

  content_protection_data_t& data_;
  bool seen_pssh_ = false;
  // The serializers get a plain pointer to its writer, so they must not outlive this object.
  xml_text_builder_t builder_;
};

} // namespace

std::unique_ptr<xml_element_parser>
read_content_protection_data(content_protection_data_t& data)
{
  return std::make_unique<xml_content_protection_data>(data);
}

} // namespace mpd
} // namespace trov
