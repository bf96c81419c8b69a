// Feeds arbitrary bytes to the XML reader, whole and in two pieces, with and
// without namespace processing. Every element goes to a generic parser that
// records the document, the leaves go to the stock parsers, and the document
// element is also copied with the serializer; a copy of a document that
// parsed must parse again. Only trov::exception may leave the reader.
#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/output_buckets.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"
#include "xml/mp4_xml_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a document holds, as far as the fuzzer compares it.
struct model_t
{
  std::string outline;
  std::string text;
  std::vector<uint8_t> bytes;
  trov::url_t url;
  std::vector<uint8_t> hex;
  std::vector<uint8_t> base64;
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::xml_text_builder_t copy;
  bool copied = false;
};

struct generic_parser : trov::xml_element_parser
{
  generic_parser(model_t* model, int depth) : model_(model), depth_(depth) {}

  void start_namespace(std::string const& prefix,
                       std::string const& uri) override
  {
    model_->outline += "[ns " + prefix + "=" + uri + "]";
  }

  std::unique_ptr<trov::xml_element_parser>
  on_child_element(char const* name, uint32_t length,
                   char const** atts) override
  {
    model_->outline += "<" + std::string(name, length);
    for(char const** a = atts; a[0] != nullptr; a += 2)
      model_->outline += std::string(" ") + a[0] + "=" + a[1];
    model_->outline += ">";
    (void)trov::xml_get_attribute(atts, "id");

    if(depth_ == 0 && !model_->copied)
    {
      model_->copied = true;
      return std::make_unique<trov::xml_element_serializer>(
        &model_->copy.writer_, name, length, atts);
    }
    std::string const local = trov::xml_split_name(name, length).local_name_;
    if(local == "s")
      return std::make_unique<trov::xml_element_string>(&model_->text);
    if(local == "v")
      return std::make_unique<trov::xml_element_vector>(&model_->bytes);
    if(local == "u")
      return std::make_unique<trov::xml_element_url>(&model_->url);
    if(local == "h")
      return std::make_unique<trov::xml_element_base16>(&model_->hex);
    if(local == "b")
      return std::make_unique<trov::xml_element_base64>(&model_->base64);
    if(local == "c")
      return std::make_unique<trov::xml_element_base64_to_buckets>(
        model_->buckets.get());
    if(local == "w")
      return std::make_unique<trov::xml_warning_element_parser>();
    return std::make_unique<generic_parser>(model_, depth_ + 1);
  }

  void characters(char const* first, char const* last) override
  {
    model_->outline.append(first, last);
  }

  void end_element(char const* name) override
  {
    model_->outline += name != nullptr ? "</>" : "[end]";
  }

  void end_namespace(std::string const& prefix) override
  {
    model_->outline += "[/ns " + prefix + "]";
  }

  model_t* model_;
  int depth_;
};

// Parses [first, last) in two pieces cut at `cut` (whole when cut is 0);
// false when the reader refused the document.
bool parse(char const* first, char const* last, std::size_t cut,
           bool namespaces, model_t& model)
{
  try
  {
    // Two readers: the first records the whole document, the second copies
    // its document element.
    trov::xml_parser_t reader(
      nullptr, std::make_unique<generic_parser>(&model, 1), namespaces);
    trov::xml_parser_t copier(
      nullptr, std::make_unique<generic_parser>(&model, 0), namespaces);
    for(trov::xml_parser_t* p : { &reader, &copier })
    {
      if(cut == 0)
      {
        (*p)(first, last, true);
      }
      else
      {
        (*p)(first, first + cut, false);
        (*p)(first + cut, last, true);
      }
    }
    std::string const taken = trov::xml_make_unique_prefix(
      reader.namespaces_, "ns");
    if(trov::xml_prefix_in_use(reader.namespaces_, taken))
      __builtin_trap();
    return true;
  }
  catch(trov::exception const&)
  {
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  char const* first = reinterpret_cast<char const*>(data);
  char const* last = first + size;
  std::size_t const cut = size > 1 ? 1 + data[0] % (size - 1) : 0;

  for(bool namespaces : { true, false })
  {
    model_t whole;
    model_t pieces;
    bool const whole_ok = parse(first, last, 0, namespaces, whole);
    bool const pieces_ok = parse(first, last, cut, namespaces, pieces);

    // Where the document is cut must not change what it holds.
    if(whole_ok != pieces_ok)
      __builtin_trap();
    if(!whole_ok)
      continue;
    if(whole.outline != pieces.outline)
      __builtin_trap();

    // The copy of a document element is itself a well-formed document.
    std::vector<uint8_t> const copy =
      trov::buckets_flatten_to_vector(whole.copy.buckets_.get());
    if(copy.empty())
      continue;
    model_t again;
    char const* copy_first = reinterpret_cast<char const*>(copy.data());
    if(!parse(copy_first, copy_first + copy.size(), 0, namespaces, again))
      __builtin_trap();
  }
  return 0;
}
