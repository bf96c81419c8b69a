#include "metadata/meta_list.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_utf.h"
#include "core/mp4_util.h"
#include "io/http_redact.h"
#include "manifest/manifest_file_ref.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace trov {

namespace {

// What separates the words of an entry.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char const* skip_blanks(char const* first, char const* last)
{
  return std::find_if_not(first, last, is_blank);
}

char const* find_blank(char const* first, char const* last)
{
  return std::find_if(first, last, is_blank);
}

// The time reader's own failures speak of its internals; in a list they
// are damaged input like any other word that is not a time.
uint64_t read_time_word(char const* first, char const* last)
{
  std::string_view const word(first, static_cast<std::size_t>(last - first));
  char const* iter = first;
  uint64_t time = 0;
  try
  {
    time = read_time(iter, last, 0);
  }
  catch(exception const& e)
  {
    throw exception(TROV_415, "not a time: " + std::string(word) + " (" + e.what() + ")");
  }
  if(iter != last)
    throw exception(TROV_415, "not a time: " + std::string(word));
  return time;
}

// URL reading trims trailing blanks; in a list they belong to the file's
// name, so they are escaped first.
url_t read_reference(char const* first, char const* last)
{
  char const* const end = trim_right(first, last);
  std::string text(first, end);
  for(char const* c = end; c != last; ++c)
    text += *c == ' ' ? "%20" : "%09";
  // A drive path would read as a one-letter scheme.
  if(text.size() > 2 && text[1] == ':' && text[2] == '/')
    throw exception(TROV_415, "not a URL: " + text);
  return url_t(text);
}

bool is_web(url_t const& url) { return url.is_http() || url.is_https(); }

bool is_local(url_t const& url) { return url.is_file() || url.scheme_.empty(); }

[[noreturn]] void refuse_line(char const* what, std::string const& line,
                              uint64_t number, char const* why)
{
  throw exception(TROV_415, std::string(what) + line + " (line " +
                              std::to_string(number) + why + ")");
}

meta_entry_t read_line(std::string const& line, uint64_t number)
{
  try
  {
    return read_meta(line.data(), line.data() + line.size());
  }
  catch(exception const& e)
  {
    refuse_line("invalid entry: ", line, number,
                (std::string(": ") + e.what()).c_str());
  }
}

} // namespace

meta_entry_t read_meta(char const* first, char const* last)
{
  meta_entry_t entry;
  first = skip_blanks(first, last);
  char const* const time_end = find_blank(first, last);
  entry.time_ = read_time_word(first, time_end);
  first = skip_blanks(time_end, last);
  char const* const type_end = find_blank(first, last);
  entry.type_.assign(first, type_end);
  first = skip_blanks(type_end, last);
  entry.reference_ = read_reference(first, last);
  return entry;
}

std::vector<meta_entry_t> read_meta_list(uint8_t const* first,
                                         uint8_t const* last)
{
  text_encoding_t const encoding = detect_utf_bom(first, last);
  std::vector<meta_entry_t> entries;
  // At most one entry a line feed: the entries are never moved as they grow.
  entries.reserve(std::min<uint64_t>(
    static_cast<uint64_t>(std::count(first, last, '\n')) + 1, max_meta_entries));
  for(uint64_t number = 1; first != last; ++number)
  {
    std::string const line = read_text_line(first, last, encoding);
    if(skip_blanks(line.data(), line.data() + line.size()) ==
       line.data() + line.size())
      continue;
    if(entries.size() == max_meta_entries)
      refuse_line("too many entries: ", line, number,
                  (" is past the limit of " + std::to_string(max_meta_entries)).c_str());
    meta_entry_t entry = read_line(line, number);
    if(!entries.empty() && entry.time_ <= entries.back().time_)
      refuse_line("invalid time: ", line, number,
                  " must start later than previous tag");
    if(entry.type_ != "id3")
      refuse_line("invalid type: ", line, number, " must be id3");
    if(entry.reference_.empty())
      refuse_line("invalid reference: ", line, number, " names no tag file");
    entries.push_back(std::move(entry));
  }
  return entries;
}

url_t resolve_meta_reference(mp4_process_context_t const& context,
                             url_t const& list_url, url_t const& reference)
{
  url_t url = reference;
  url.resolve(list_url);
  // A reference that resolves to no file at all (":." reads as a URL of an
  // empty scheme whose path is nothing) names no tag: the list's mistake.
  if(url.path_.empty() && is_local(url))
    throw exception(TROV_415, "Reference of a timed-metadata list names no file: " +
                                redact_http_text(reference.to_string()));
  if(is_web(list_url) && is_web(url))
    return url;
  if(is_local(list_url) && is_local(url))
  {
    confine_manifest_reference(context, list_url, url);
    return url;
  }
  throw exception(TROV_403, "Reference of a timed-metadata list outside its "
                            "place: " + redact_http_text(url.to_string()));
}

} // namespace trov
