#include "io/http_redact.h"

#include "core/mp4_util.h"

#include <cstring>

namespace trov {

namespace {

constexpr char const redacted[] = "<redacted>";

// Header fields whose whole value is a credential.
char const* const secret_headers[] = { "authorization",
                                       "proxy-authorization",
                                       "cookie",
                                       "set-cookie",
                                       "x-amz-security-token" };

// Query arguments (and Authorization parameters) that carry a signature or a
// key.
char const* const secret_arguments[] = { "x-amz-signature",
                                         "x-amz-credential",
                                         "x-amz-security-token",
                                         "signature",
                                         "credential",
                                         "awsaccesskeyid" };

bool is_argument_start(char c)
{
  return c == '?' || c == '&' || c == ' ' || c == ',' || c == ';';
}

bool is_argument_end(char c)
{
  return c == '&' || c == ' ' || c == ',' || c == ';' || c == '#' ||
         c == '"' || c == '\'' || c == '\r';
}

// Where the authority of a URL inside free text ends: at its path, query or
// fragment, or where the URL itself ends.
bool is_authority_end(char c)
{
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' ||
         c == '"' || c == '\'' || c == '<' || c == '>' || c == '\r';
}

// `line` with the user information ("user:password@") of every URL masked.
std::string redact_user_information(std::string const& line)
{
  std::string result;
  std::size_t done = 0;
  std::size_t scheme_end = line.find("://");
  while(scheme_end != std::string::npos)
  {
    std::size_t const authority = scheme_end + 3;
    std::size_t authority_end = authority;
    while(authority_end != line.size() &&
          !is_authority_end(line[authority_end]))
      ++authority_end;
    // A password may hold an '@' of its own: the host follows the last one.
    std::size_t const at = line.rfind('@', authority_end - 1);
    if(at != std::string::npos && at >= authority && at < authority_end)
    {
      result.append(line, done, authority - done);
      result += redacted;
      done = at;
    }
    scheme_end = line.find("://", authority_end);
  }
  if(done == 0)
    return line;
  result.append(line, done, std::string::npos);
  return result;
}

std::string redact_line(std::string const& text)
{
  std::string const line = redact_user_information(text);
  char const* const begin = line.data();
  char const* const end = begin + line.size();

  char const* name = trim_left(begin, end);
  for(char const* header : secret_headers)
  {
    std::size_t const length = std::strlen(header);
    if(istarts_with(std::string_view(name, end - name), header) &&
       name + length != end && name[length] == ':')
      return std::string(begin, name + length + 1) + " " + redacted;
  }

  // libcurl's own trace lines about its cookie engine show the cookies.
  for(char const* pos = begin; pos != end; ++pos)
  {
    if((pos == begin || pos[-1] == ' ') &&
       istarts_with(std::string_view(pos, end - pos), "cookie "))
      return std::string(begin, pos + 7) + redacted;
  }

  std::string result;
  result.reserve(line.size());
  char const* pos = begin;
  while(pos != end)
  {
    bool masked = false;
    if(pos == begin || is_argument_start(pos[-1]))
    {
      for(char const* argument : secret_arguments)
      {
        std::size_t const length = std::strlen(argument);
        if(istarts_with(std::string_view(pos, end - pos), argument) &&
           pos + length != end && pos[length] == '=')
        {
          result.append(pos, length + 1);
          result += redacted;
          pos += length + 1;
          while(pos != end && !is_argument_end(*pos))
            ++pos;
          masked = true;
          break;
        }
      }
    }
    if(!masked)
      result += *pos++;
  }
  return result;
}

} // namespace

std::string redact_http_text(std::string const& text)
{
  std::string result;
  result.reserve(text.size());
  std::size_t begin = 0;
  while(begin <= text.size())
  {
    std::size_t end = text.find('\n', begin);
    bool const last = end == std::string::npos;
    if(last)
      end = text.size();
    result += redact_line(text.substr(begin, end - begin));
    if(last)
      break;
    result += '\n';
    begin = end + 1;
  }
  return result;
}

} // namespace trov
