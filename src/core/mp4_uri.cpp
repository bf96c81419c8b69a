#include "core/mp4_uri.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cstring>

namespace trov {

namespace {

constexpr char invalid_escape_text[] = "Invalid escape sequence";

bool is_hex_digit(char c)
{
  char const lower = to_lower_ascii(c);
  return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

bool is_ascii_letter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A letter followed by letters, digits, '+', '-' and '.'. Any other text
// before a ':' is the start of a relative path, not a scheme. The empty
// text is let through: an empty scheme is read as written and dropped on
// resolution.
bool is_scheme_text(char const* first, char const* last)
{
  if(first == last)
    return true;
  if(!is_ascii_letter(*first))
    return false;
  return std::all_of(first + 1, last, [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
}

// A first path segment holding a ':' (a drive such as /c:/ or /c:\) is
// written without encoding, except for the bytes that would change the URL
// when its text is read back (a query or fragment start, an escape) or
// that no printed text should carry raw (control bytes, NUL included).
constexpr url_byte_set_t make_drive_segment_reserved()
{
  url_byte_set_t set = detail::make_url_byte_set("#%?");
  for(unsigned c = 0x80; c != 256; c += 8)
    set[c / 8] = 0;
  return set;
}

constexpr url_byte_set_t drive_segment_reserved = make_drive_segment_reserved();

// A name also encodes '=', which would otherwise end it when read back.
constexpr url_byte_set_t query_name_reserved =
  detail::make_url_byte_set(" #%&+;=?");

void append_encoded(std::string& out, char const* first, char const* last,
                    url_byte_set_t const& set)
{
  std::size_t const start = out.size();
  out.resize(start + percent_encoded_size(first, last, set));
  percent_encode_into(first, last, &out[start], set);
}

template<typename T>
int three_way(T const& lhs, T const& rhs)
{
  return lhs < rhs ? -1 : (rhs < lhs ? 1 : 0);
}

int compare_text(std::string const& lhs, std::string const& rhs)
{
  int const result = lhs.compare(rhs);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int compare_args(url_args_t const& lhs, url_args_t const& rhs)
{
  std::size_t const common = std::min(lhs.size(), rhs.size());
  for(std::size_t i = 0; i != common; ++i)
  {
    if(int result = compare_text(lhs[i].first, rhs[i].first))
      return result;
    if(int result = compare_text(lhs[i].second, rhs[i].second))
      return result;
  }
  return three_way(lhs.size(), rhs.size());
}

} // namespace

url_t::url_t(std::string const& url)
{
  // A drive path would read as a one-letter scheme; the path constructor
  // knows how to turn it into a file URL.
  TROV_ASSERT(!(url.size() > 2 && url[1] == ':' && url[2] == '/'));
  if(!url.empty())
    parse(url);
}

void url_t::parse(std::string const& url)
{
  // Built on a copy so that a broken escape leaves this URL as it was.
  url_t result(*this);

  char const* const first = url.data();
  char const* const last = trim_right(first, first + url.size());

  char const* const hash = std::find(first, last, '#');
  if(hash != last)
    result.fragment_.assign(hash + 1, last);

  char const* const query = std::find(first, hash, '?');
  if(query != hash)
    result.args_ = parse_query_args(query + 1, hash, '&');

  char const* rest = first;
  char const* const colon = std::find(first, query, ':');
  char const* const slash = std::find(first, query, '/');
  if(colon < slash)
  {
    bool const drive_letter = colon - first == 1 && colon + 1 != query &&
                              colon[1] == '/';
    if(!drive_letter && is_scheme_text(first, colon))
    {
      result.scheme_ = to_lower_ascii(
        std::string_view(first, static_cast<std::size_t>(colon - first)));
      result.scheme_defined_ = true;
      rest = colon + 1;
    }
  }

  if(query - rest >= 2 && rest[0] == '/' && rest[1] == '/')
  {
    char const* const authority = rest + 2;
    rest = std::find(authority, query, '/');
    result.authority_.assign(authority, rest);
    result.authority_defined_ = true;
  }

  if(rest != query)
  {
    result.path_.assign(rest, query);
    percent_decode(result.path_, false);
  }

  *this = std::move(result);
  TROV_ASSERT(scheme_defined_ || scheme_.empty());
}

std::string url_t::to_string() const
{
  std::string out;
  out.reserve(256);

  if(scheme_defined_)
  {
    out += scheme_;
    out += ':';
  }
  if(authority_defined_)
  {
    out += "//";
    out += authority_;
  }

  if(!path_.empty())
  {
    char const* const path_first = path_.data();
    char const* const path_last = path_first + path_.size();
    bool const absolute = path_[0] == '/';
    char const* segment = absolute ? path_first + 1 : path_first;
    char const* segment_end = std::find(segment, path_last, '/');
    bool const first_has_colon = std::find(segment, segment_end, ':') !=
                                 segment_end;

    if(absolute)
    {
      // Without an authority, "//" would read back as one: the dot segment
      // keeps it a path.
      if(!authority_defined_ && path_.size() > 1 && path_[1] == '/')
        out += "/.";
      out += '/';
      if(first_has_colon)
      {
        append_encoded(out, segment, segment_end, drive_segment_reserved);
        if(segment_end == path_last)
          segment = path_last;
        else
        {
          out += '/';
          segment = segment_end + 1;
        }
      }
    }
    else if(!scheme_defined_ && first_has_colon)
    {
      // Keeps the segment from reading back as a scheme.
      out += "./";
    }

    // Every '/' of the rest is a separator; empty segments are kept.
    for(char const* p = segment; p != path_last;)
    {
      char const* end = std::find(p, path_last, '/');
      append_encoded(out, p, end, url_path_reserved);
      if(end == path_last)
        break;
      out += '/';
      p = end + 1;
    }
  }

  if(!args_.empty())
  {
    out += '?';
    out += get_query();
  }
  if(!fragment_.empty())
  {
    out += '#';
    out += fragment_;
  }
  else if(trim_right(out.data(), out.data() + out.size()) !=
          out.data() + out.size())
  {
    // Reading trims trailing blanks (of an authority or a drive segment);
    // an empty fragment after them keeps them.
    out += '#';
  }
  return out;
}

std::string url_t::get_query() const
{
  std::string out;
  for(auto const& arg : args_)
  {
    if(&arg != &args_.front())
      out += '&';
    append_encoded(out, arg.first.data(), arg.first.data() + arg.first.size(),
                   query_name_reserved);
    // A last pair without name and value needs its '=': a lone trailing
    // '&' or '?' reads back as no pair at all.
    bool const empty_last = &arg == &args_.back() && arg.first.empty();
    if(!arg.second.empty() || empty_last)
    {
      out += '=';
      append_encoded(out, arg.second.data(),
                     arg.second.data() + arg.second.size(),
                     url_query_reserved);
    }
  }
  return out;
}

std::size_t url_t::string_length() const
{
  return to_string().size();
}

int url_t::compare(url_t const& other) const
{
  if(scheme_defined_ != other.scheme_defined_)
    return scheme_defined_ ? 1 : -1;
  if(scheme_defined_)
  {
    if(int result = compare_text(scheme_, other.scheme_))
      return result;
  }
  if(authority_defined_ != other.authority_defined_)
    return authority_defined_ ? 1 : -1;
  if(authority_defined_)
  {
    if(int result = compare_text(authority_, other.authority_))
      return result;
  }
  if(int result = compare_text(path_, other.path_))
    return result;
  if(int result = compare_args(args_, other.args_))
    return result;
  return compare_text(fragment_, other.fragment_);
}

bool url_t::empty() const
{
  return scheme_.empty() && authority_.empty() && path_.empty() &&
         args_.empty() && fragment_.empty();
}

bool is_url(char const* text)
{
  static char const* const prefixes[] = {
    "file://", "http://", "https://", "stdin:", "stdout:", "data:"
  };
  if(text == nullptr)
    return false;
  for(char const* prefix : prefixes)
  {
    if(std::strncmp(text, prefix, std::strlen(prefix)) == 0)
      return true;
  }
  return false;
}

bool is_url(std::string const& text)
{
  return is_url(text.c_str());
}

url_args_t parse_query_args(char const* first, char const* last,
                            char separator)
{
  url_args_t args;
  if(first != last && *first == '?')
    ++first;

  while(first != last)
  {
    while(first != last && *first == ' ')
      ++first;

    char const* name_end = first;
    while(name_end != last && *name_end != '=' && *name_end != separator)
      ++name_end;
    std::string name(first, name_end);
    std::string value;
    first = name_end;
    if(first != last && *first == '=')
    {
      char const* value_first = first + 1;
      first = std::find(value_first, last, separator);
      value.assign(value_first, first);
    }
    if(first != last)
      ++first; // the separator

    percent_decode(name, true);
    percent_decode(value, true);
    args.emplace_back(std::move(name), std::move(value));
  }
  return args;
}

std::optional<std::string> extract_query_arg(url_args_t& args,
                                             std::string const& name)
{
  auto it = std::find_if(args.begin(), args.end(),
                         [&name](auto const& arg) { return arg.first == name; });
  if(it == args.end())
    return std::nullopt;
  std::string value = std::move(it->second);
  args.erase(it);
  return value;
}

std::size_t percent_encoded_size(char const* first, char const* last,
                                 url_byte_set_t const& set)
{
  std::size_t size = 0;
  for(; first != last; ++first)
    size += url_byte_set_contains(set, static_cast<unsigned char>(*first)) ? 3 : 1;
  return size;
}

char* percent_encode_into(char const* first, char const* last, char* out,
                          url_byte_set_t const& set)
{
  for(; first != last; ++first)
  {
    auto const byte = static_cast<uint8_t>(*first);
    if(url_byte_set_contains(set, byte))
    {
      *out++ = '%';
      out = encode_into(&byte, &byte + 1, 0, out);
    }
    else
      *out++ = *first;
  }
  return out;
}

std::string percent_encode(char const* first, char const* last,
                           url_byte_set_t const& set)
{
  std::size_t const size = percent_encoded_size(first, last, set);
  if(size == static_cast<std::size_t>(last - first))
    return std::string(first, last);
  std::string out(size, '\0');
  percent_encode_into(first, last, &out[0], set);
  return out;
}

void percent_decode(std::string& text, bool plus_as_space)
{
  // Checked before anything is written, so a failure leaves the text whole.
  std::size_t const size = text.size();
  for(std::size_t i = text.find('%'); i != std::string::npos;
      i = text.find('%', i + 3))
  {
    if(size - i < 3 || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2]))
      throw exception(TROV_415, invalid_escape_text);
  }

  std::size_t out = 0;
  for(std::size_t in = 0; in != size;)
  {
    char const c = text[in];
    if(c == '%')
    {
      text[out++] = static_cast<char>(decode(text.data() + in + 1,
                                             text.data() + in + 3));
      in += 3;
    }
    else
    {
      text[out++] = plus_as_space && c == '+' ? ' ' : c;
      ++in;
    }
  }
  text.resize(out);
}

} // namespace trov
