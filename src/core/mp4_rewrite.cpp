/*
 * Maps a request path onto the file it refers to and moves the remainder into a `file` query
 * option. mp4_rewrite tries the manifest form first and goes on to the HDS form when the first
 * leaves the path unchanged. Both rewriters finish their checks before they write to the caller's
 * buffers, so a refusal leaves those untouched. No state is kept between calls.
 */
#include "core/mp4_rewrite.h"

#include "core/mp4_file_format.h"
#include "core/mp4_uri.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace trov {

namespace {

bool is_cut_format(file_format_t format)
{
  switch(format)
  {
  case FILE_FORMAT_CMFA:
  case FILE_FORMAT_CMFV:
  case FILE_FORMAT_CMFT:
  case FILE_FORMAT_F4M:
  case FILE_FORMAT_ISM:
  case FILE_FORMAT_ISMA:
  case FILE_FORMAT_ISML:
  case FILE_FORMAT_ISMV:
  case FILE_FORMAT_ISMT:
  case FILE_FORMAT_M3U8:
  case FILE_FORMAT_MP4:
  case FILE_FORMAT_SMIL:
    return true;
  default:
    return false;
  }
}

bool ends_with(std::string_view text, std::string_view tail)
{
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void copy_cut(std::string_view text, char* out, std::size_t out_size)
{
  if(out_size == 0)
    return;
  // The callers have already refused a text that does not fit; the byte held back here is for the
  // terminator.
  std::size_t const n = text.size() < out_size ? text.size() : out_size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// What std::stoi accepts, without throwing: leading blanks, a sign, digits
// up to the first other character, within the signed 32-bit range.
bool read_int(std::string_view text, long long& value)
{
  std::size_t i = 0;
  while(i != text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if(i != text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  if(i == text.size() || text[i] < '0' || text[i] > '9')
    return false;
  long long number = 0;
  for(; i != text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
  {
    number = number * 10 + (text[i] - '0');
    // One past INT_MAX is let through for the sake of -2147483648; the range check at the end
    // turns away the positive 2147483648. Stopping here also keeps a long run of digits from
    // overflowing `number`.
    if(number > static_cast<long long>(INT_MAX) + 1)
      return false;
  }
  value = negative ? -number : number;
  return value >= INT_MIN && value <= INT_MAX;
}

} // namespace

rewrite_result_t rewrite_ism_path(char const* uri, std::size_t uri_size,
                                  char const* query, std::size_t query_size,
                                  char* path_out, std::size_t path_out_size,
                                  char* query_out, std::size_t query_out_size)
{
  std::string_view const path(uri, uri_size);
  std::size_t const last_slash = path.rfind('/');
  std::size_t cut = last_slash == std::string_view::npos ? 0 : last_slash;

  // Walk back from the cut: the component that carries a cut extension ends
  // the new path; the last component itself is never examined.
  std::size_t i = cut;
  // For /v/movie.ism/QualityLevels(100)/Fragments(video=0) the cut starts at the slash before
  // Fragments and moves to the one at index 12. The dot at 8 then gives the extension .ism, so the
  // new path is /v/movie.ism and the option holds the other two components.
  for(;;)
  {
    // Reached when no earlier component matches, and at once for a path without a slash. After the
    // loop, cut is therefore the index of a slash.
    if(i == 0)
      return rewrite_result_t::unchanged;
    --i;
    char const c = path[i];
    if(c == '/')
    {
      cut = i;
      continue;
    }
    if(c == '.')
    {
      std::size_t extension_length = cut - i;
      file_format_t const format =
        get_format_by_extension(path.data() + i, extension_length);
      if(extension_length == cut - i && is_cut_format(format))
        break;
      // The last dot of a component decides. When its extension is not a cut format, the search
      // jumps to the slash before it, so any earlier dot in that component is passed over.
      std::size_t const slash = path.rfind('/', i);
      cut = slash == std::string_view::npos ? 0 : slash;
      i = cut;
    }
  }

  std::string_view const new_path = path.substr(0, cut);
  if(new_path.size() >= rewrite_buffer_size || new_path.size() >= path_out_size)
    return rewrite_result_t::unchanged;
  if((ends_with(new_path, ".ssm") || ends_with(new_path, ".ssml")) &&
     ends_with(path, ".mp4"))
    return rewrite_result_t::unchanged;

  char const* const file_first = path.data() + cut + 1;
  char const* const file_last = path.data() + path.size();
  std::size_t const escaped =
    percent_encoded_size(file_first, file_last, url_query_reserved);
  // "file=" takes 5 bytes and the '&' after a query 1 more: 10 escaped bytes and the query a=1
  // need 10 + 3 + 6 = 19. A buffer of exactly that size is refused, as the terminator needs
  // another byte.
  std::size_t const needed =
    query_size == 0 ? escaped + 5 : escaped + query_size + 6;
  if(needed >= query_out_size)
    return rewrite_result_t::unchanged;

  char* out = query_out;
  if(query_size != 0)
  {
    std::memcpy(out, query, query_size);
    out += query_size;
    *out++ = '&';
  }
  std::memcpy(out, "file=", 5);
  out = percent_encode_into(file_first, file_last, out + 5, url_query_reserved);
  *out = '\0';
  copy_cut(new_path, path_out, path_out_size);
  return rewrite_result_t::rewritten;
}

rewrite_result_t rewrite_hds_fragment(char const* uri, std::size_t uri_size,
                                      char const* query,
                                      std::size_t query_size, char* path_out,
                                      std::size_t path_out_size,
                                      char* query_out,
                                      std::size_t query_out_size)
{
  std::string_view const path(uri, uri_size);
  // The name travels on in the query; a decoded '?' in it would split it.
  if(path.find('?') != std::string_view::npos)
    return rewrite_result_t::unchanged;
  std::size_t const last_slash = path.rfind('/');
  std::size_t const component = last_slash == std::string_view::npos ? 0 : last_slash;
  // Searching from the last slash on keeps a "Seg" in a directory name from matching.
  std::size_t const seg = path.find("Seg", component);
  if(seg == std::string_view::npos)
    return rewrite_result_t::unchanged;
  std::size_t const frag = path.find("-Frag", seg + 3);
  if(frag == std::string_view::npos)
    return rewrite_result_t::unchanged;

  long long seg_index = 0;
  long long frag_index = 0;
  // read_int stops at the first non-digit, so text after the fragment number is ignored. A
  // missing, zero, negative or out-of-range number is an error here and not `unchanged`, since the
  // name already has the HDS shape.
  if(!read_int(path.substr(seg + 3, frag - seg - 3), seg_index) ||
     !read_int(path.substr(frag + 5), frag_index) || seg_index <= 0 ||
     frag_index <= 0)
    return rewrite_result_t::bad_index;

  std::string new_path(path.substr(0, seg));
  new_path += "Seg";
  // Printed from the number, so Seg01-Frag3 leads to Seg1.f4x.
  new_path += std::to_string(seg_index);
  new_path += ".f4x";

  // The name is the client's text: encoded, it stays one option's value.
  std::string new_query = "file=";
  std::string_view const name = path.substr(component);
  new_query += percent_encode(name.data(), name.data() + name.size(), url_query_reserved);
  if(query_size != 0)
  {
    new_query += '&';
    new_query.append(query, query_size);
  }

  // Cut short, the path would name another file and the name another
  // fragment (or end inside an escape): such a request is not ours.
  if(new_path.size() >= path_out_size || new_query.size() >= query_out_size)
    return rewrite_result_t::unchanged;
  copy_cut(new_path, path_out, path_out_size);
  copy_cut(new_query, query_out, query_out_size);
  return rewrite_result_t::rewritten;
}

rewrite_result_t mp4_rewrite(char const* uri, std::size_t uri_size,
                             char const* query, std::size_t query_size,
                             char* path_out, std::size_t path_out_size,
                             char* query_out, std::size_t query_out_size,
                             bool handle_ism, bool handle_f4f)
{
  if(handle_ism)
  {
    rewrite_result_t const result =
      rewrite_ism_path(uri, uri_size, query, query_size, path_out,
                       path_out_size, query_out, query_out_size);
    // A path such as /a.ism/xSeg1-Frag1 fits both forms; the manifest form takes it and the HDS
    // rewriter does not see it.
    if(result != rewrite_result_t::unchanged)
      return result;
  }
  if(handle_f4f)
    return rewrite_hds_fragment(uri, uri_size, query, query_size, path_out,
                                path_out_size, query_out, query_out_size);
  return rewrite_result_t::unchanged;
}

} // namespace trov
