// Feeds raw request paths and queries to the URL rewriting that the module
// runs first on every request, into output buffers of every size from none
// to the module's own (the first two input bytes pick them). Input layout:
// a flags byte (bit 0: manifests, bit 1: HDS names), a path-buffer byte, a
// query-buffer byte, then the path, '\n', the query. Path and query sit in
// heap blocks of their exact size, so a read past either shows under ASan
// (and hold no zero byte, as the module's zero-terminated texts do not).
// Checks: nothing is written unless the result is `rewritten`; what is
// written is zero-terminated inside its buffer, its path is a cut of the
// incoming one, its query holds the incoming query and a `file` value that
// decodes back to the part of the path it took.
#include "fuzz_util.h"

#include "core/mp4_rewrite.h"
#include "core/mp4_uri.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr unsigned char untouched = 0xA5;

/// A heap block of exactly the bytes of `text` (none for an empty text).
std::unique_ptr<char[]> exact_copy(std::string_view text)
{
  auto block = std::make_unique<char[]>(text.size());
  if(!text.empty())
    std::memcpy(block.get(), text.data(), text.size());
  return block;
}

/// The buffer size a byte asks for: small ones often, the module's size
/// for the top bit.
std::size_t buffer_size(uint8_t byte)
{
  return (byte & 0x80) != 0 ? trov::rewrite_buffer_size : byte;
}

struct output_t
{
  explicit output_t(std::size_t size) : size_(size), bytes_(new char[size])
  {
    std::memset(bytes_.get(), untouched, size);
  }

  bool is_untouched() const
  {
    for(std::size_t i = 0; i != size_; ++i)
      if(static_cast<unsigned char>(bytes_[i]) != untouched)
        return false;
    return true;
  }

  /// The zero-terminated text written; aborts when there is no zero.
  std::string_view text() const
  {
    void const* zero = std::memchr(bytes_.get(), '\0', size_);
    if(zero == nullptr)
      std::abort();
    return std::string_view(bytes_.get(), static_cast<char const*>(zero) - bytes_.get());
  }

  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

/// The decoded form of an escaped `file` value; aborts when it is not one.
std::string decoded(std::string_view value)
{
  std::string text(value);
  try
  {
    trov::percent_decode(text, false);
  }
  catch(trov::exception const&)
  {
    std::abort();
  }
  return text;
}

bool starts_with(std::string_view text, std::string_view head)
{
  return text.substr(0, head.size()) == head;
}

/// The manifest rewriter: the path is cut at a '/', the rest is the `file`
/// value after the incoming query.
void check_ism(std::string_view path, std::string_view query,
               output_t const& path_out, output_t const& query_out)
{
  std::string_view const new_path = path_out.text();
  if(new_path.empty() || new_path.size() >= path.size() ||
     !starts_with(path, new_path) || path[new_path.size()] != '/')
    std::abort();
  std::string_view const new_query = query_out.text();
  std::string head(query);
  if(!query.empty())
    head += '&';
  head += "file=";
  if(!starts_with(new_query, head))
    std::abort();
  if(decoded(new_query.substr(head.size())) != path.substr(new_path.size() + 1))
    std::abort();
}

/// The HDS rewriter: ".../<name>Seg<n>-Frag<m>" becomes ".../<name>Seg<n>.f4x"
/// and the last component goes first in the query.
void check_hds(std::string_view path, std::string_view query,
               output_t const& path_out, output_t const& query_out)
{
  std::string_view const new_path = path_out.text();
  std::size_t const seg = new_path.rfind("Seg");
  if(seg == std::string_view::npos || !starts_with(path, new_path.substr(0, seg + 3)))
    std::abort();
  std::string_view number = new_path.substr(seg + 3);
  if(number.size() < 5 || number.substr(number.size() - 4) != ".f4x")
    std::abort();
  number.remove_suffix(4);
  if(number.empty() || number[0] == '0' ||
     number.find_first_not_of("0123456789") != std::string_view::npos)
    std::abort();

  std::string_view const new_query = query_out.text();
  std::string_view const component = path.substr(path.rfind('/') == std::string_view::npos
                                                   ? 0
                                                   : path.rfind('/'));
  std::size_t const value_end = query.empty() ? new_query.size() : new_query.find('&');
  if(!starts_with(new_query, "file=") || value_end == std::string_view::npos ||
     decoded(new_query.substr(5, value_end - 5)) != component)
    std::abort();
  if(!query.empty() && new_query.substr(value_end + 1) != query)
    std::abort();
}

using rewriter_t = trov::rewrite_result_t (*)(char const*, std::size_t, char const*,
                                              std::size_t, char*, std::size_t, char*,
                                              std::size_t);
using checker_t = void (*)(std::string_view, std::string_view, output_t const&,
                           output_t const&);

/// Runs one rewriter into fresh buffers and checks what it left there.
trov::rewrite_result_t run(rewriter_t rewriter, checker_t check, std::string_view path,
                           std::string_view query, std::size_t path_size,
                           std::size_t query_size)
{
  auto const uri = exact_copy(path);
  auto const args = exact_copy(query);
  output_t path_out(path_size);
  output_t query_out(query_size);
  trov::rewrite_result_t const result =
    rewriter(uri.get(), path.size(), args.get(), query.size(), path_out.bytes_.get(),
             path_out.size_, query_out.bytes_.get(), query_out.size_);
  if(result == trov::rewrite_result_t::rewritten)
    check(path, query, path_out, query_out);
  else if(!path_out.is_untouched() || !query_out.is_untouched())
    std::abort();
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 3 || size > 3 + 2 * trov::fuzz::max_request_name)
    return 0;
  bool const handle_ism = (data[0] & 1) != 0;
  bool const handle_f4f = (data[0] & 2) != 0;
  std::size_t const path_size = buffer_size(data[1]);
  std::size_t const query_size = buffer_size(data[2]);
  std::string_view const text(reinterpret_cast<char const*>(data) + 3, size - 3);
  std::size_t const split = text.find('\n');
  std::string_view const path = text.substr(0, split);
  std::string_view const query =
    split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  // The module hands on zero-terminated texts: no zero inside.
  if(text.find('\0') != std::string_view::npos)
    return 0;

  trov::rewrite_result_t const ism = run(trov::rewrite_ism_path, check_ism, path, query,
                                         path_size, query_size);
  if(ism == trov::rewrite_result_t::bad_index)
    std::abort();
  trov::rewrite_result_t const hds = run(trov::rewrite_hds_fragment, check_hds, path,
                                         query, path_size, query_size);

  // Both together: the manifest rewriter first, the HDS one where it left
  // the path alone.
  auto const uri = exact_copy(path);
  auto const args = exact_copy(query);
  output_t path_out(path_size);
  output_t query_out(query_size);
  trov::rewrite_result_t const both =
    trov::mp4_rewrite(uri.get(), path.size(), args.get(), query.size(),
                      path_out.bytes_.get(), path_out.size_, query_out.bytes_.get(),
                      query_out.size_, handle_ism, handle_f4f);
  trov::rewrite_result_t const expected =
    handle_ism && ism != trov::rewrite_result_t::unchanged
      ? ism
      : (handle_f4f ? hds : trov::rewrite_result_t::unchanged);
  if(both != expected)
    std::abort();
  if(both == trov::rewrite_result_t::rewritten)
    (handle_ism && ism == both ? check_ism : check_hds)(path, query, path_out, query_out);
  else if(!path_out.is_untouched() || !query_out.is_untouched())
    std::abort();
  return 0;
}
