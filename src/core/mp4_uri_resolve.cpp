#include "core/mp4_uri.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <string_view>

namespace trov {

namespace {

// The segments of a path as split_path_segments gives them, except that
// ".." never climbs above the root of an absolute path: the root's parent
// is the root, so /../x stays the absolute /x instead of turning into the
// relative x.
std::vector<std::string> rooted_path_segments(std::string const& path)
{
  char const* const first = path.data();
  char const* const last = first + path.size();
  if(path.empty() || path[0] != '/')
    return split_path_segments(first, last);

  std::vector<std::string> below_root = split_path_segments(first + 1, last);
  std::size_t climbs = 0;
  while(climbs != below_root.size() && below_root[climbs] == "..")
    ++climbs;

  std::vector<std::string> segments;
  segments.reserve(below_root.size() - climbs + 1);
  segments.emplace_back();
  segments.insert(segments.end(),
                  std::make_move_iterator(below_root.begin() + climbs),
                  std::make_move_iterator(below_root.end()));
  return segments;
}

std::string join_segments(std::vector<std::string>::const_iterator first,
                          std::vector<std::string>::const_iterator last)
{
  std::string out;
  for(auto it = first; it != last; ++it)
  {
    if(it != first)
      out += '/';
    out += *it;
  }
  return out;
}

} // namespace

bool has_parent_segment(std::string const& path)
{
  std::size_t start = 0;
  while(start <= path.size())
  {
    std::size_t end = path.find('/', start);
    if(end == std::string::npos)
      end = path.size();
    if(path.compare(start, end - start, "..") == 0)
      return true;
    start = end + 1;
  }
  return false;
}

void remove_dot_segments(std::string& path)
{
  std::string out;
  out.reserve(path.size());
  // The leading '/' of an absolute path is the floor that ".." stops at.
  std::size_t const floor = !path.empty() && path[0] == '/' ? 1 : 0;

  std::size_t pos = 0;
  for(;;)
  {
    std::size_t end = path.find('/', pos);
    bool const last = end == std::string::npos;
    if(last)
      end = path.size();
    std::string_view const segment(path.data() + pos, end - pos);

    if(segment == "..")
    {
      // Every segment but the last is written with its '/', so the output
      // ends in '/' here: drop it and the segment before it.
      if(out.size() > floor)
      {
        out.pop_back();
        std::size_t const slash = out.rfind('/');
        out.resize(slash == std::string::npos ? 0 : slash + 1);
      }
    }
    else if(segment != ".")
    {
      out.append(segment.data(), segment.size());
      if(!last)
        out += '/';
    }

    if(last)
      break;
    pos = end + 1;
  }
  path.swap(out);
}

namespace {

// The merge and dot-segment removal of non-strict RFC 3986 resolution,
// in place.
void resolve_into(url_t& url, url_t const& base)
{
  if(url.scheme_ == base.scheme_)
  {
    url.scheme_.clear();
    url.scheme_defined_ = false;
  }
  else if(url.scheme_defined_)
  {
    remove_dot_segments(url.path_);
    return;
  }

  url.scheme_defined_ = base.scheme_defined_;
  url.scheme_ = base.scheme_;

  if(url.authority_defined_)
  {
    remove_dot_segments(url.path_);
    return;
  }

  url.authority_defined_ = base.authority_defined_;
  url.authority_ = base.authority_;

  std::string& path = url.path_;
  if(path.empty())
  {
    path = base.path_;
    if(url.args_.empty())
      url.args_ = base.args_;
    return;
  }

  if(path[0] != '/')
  {
    // A base with an authority but no path stands for its root. That holds
    // for an empty but present authority too (file://): a relative path
    // behind it would print as a host name.
    if((base.authority_defined_ || !base.authority_.empty()) &&
       base.path_.empty())
    {
      path.insert(0, 1, '/');
    }
    else
    {
      std::size_t const slash = base.path_.rfind('/');
      if(slash != std::string::npos)
        path.insert(0, base.path_, 0, slash + 1);
    }
  }

  remove_dot_segments(path);
}

// Removing dot segments can leave a path whose text reads back as
// something else. Puts a dot segment back in front where one keeps the
// meaning: "./" before a first segment holding ':' (RFC 3986 section 4.2),
// which would read as a scheme, and "/." before "//" without an authority,
// which would read as one. A one-letter scheme before '/' has no such
// remedy: its text reads as a drive path.
void keep_readable(url_t& url)
{
  std::string& path = url.path_;
  bool const absolute = url.is_path_absolute();
  if(url.scheme_defined_ && url.scheme_.size() == 1 &&
     (absolute || url.authority_defined_))
  {
    throw exception(TROV_400, "url_t::resolve: '" + url.scheme_ +
                                ":/' would read back as a drive path");
  }
  if(url.authority_defined_)
    return;

  if(absolute)
  {
    if(path.size() > 1 && path[1] == '/')
      path.insert(0, "/.");
  }
  else if(!url.scheme_defined_ && path.find(':') < path.find('/'))
  {
    path.insert(0, "./");
  }
}

} // namespace

bool url_t::resolve(url_t const& base)
{
  // Built on a copy so that a refused result leaves this URL as it was.
  url_t result(*this);
  resolve_into(result, base);
  keep_readable(result);
  *this = std::move(result);
  return !scheme_.empty();
}

bool url_t::make_relative(url_t const& base, bool allow_parent_steps)
{
  if(scheme_ != base.scheme_ || authority_ != base.authority_ ||
     is_path_absolute() != base.is_path_absolute())
  {
    return false;
  }

  std::vector<std::string> const segments = rooted_path_segments(path_);
  std::vector<std::string> const base_segments =
    rooted_path_segments(base.path_);

  std::size_t common = 0;
  while(common != segments.size() && common != base_segments.size() &&
        segments[common] == base_segments[common])
  {
    ++common;
  }

  std::size_t const parent_steps = base_segments.size() - common;
  if(parent_steps != 0 && !allow_parent_steps)
    return false;

  std::string path;
  for(std::size_t i = 0; i != parent_steps; ++i)
    path += "../";
  std::string const rest = join_segments(segments.begin() + common,
                                         segments.end());
  // An empty first segment left over (a//b against a/) would make the
  // reference absolute.
  if(parent_steps == 0 && !rest.empty() && rest[0] == '/')
    path += "./";
  path += rest;

  scheme_.clear();
  authority_.clear();
  scheme_defined_ = false;
  authority_defined_ = false;
  path_ = std::move(path);
  return true;
}

url_t create_url_from_path(std::string const& path)
{
  TROV_ASSERT(!is_url(path.c_str()));

  url_t url;
  std::size_t const query = path.find('?');
  if(query != std::string::npos)
  {
    url.args_ = parse_query_args(path.data() + query + 1,
                                 path.data() + path.size(), '&');
  }
  std::string const file_path = path.substr(0, query);
  if(file_path.empty())
    return url;

  bool const absolute = file_path[0] == '/';
  bool const drive = file_path.size() > 2 && file_path[1] == ':' &&
                     file_path[2] == '/';
  if(absolute || drive)
  {
    url.scheme_ = "file";
    url.scheme_defined_ = true;
    url.authority_defined_ = true;
  }

  if(drive)
  {
    // The drive is the root: ".." stops below it.
    std::vector<std::string> const segments =
      rooted_path_segments(file_path.substr(2));
    url.path_ = "/" + file_path.substr(0, 2) +
                join_segments(segments.begin(), segments.end());
  }
  else
  {
    std::vector<std::string> const segments = rooted_path_segments(file_path);
    url.path_ = join_segments(segments.begin(), segments.end());
    // Folding can leave an empty first segment (a/..//b): the dot keeps
    // the relative path from turning into a rooted one, which would name
    // a file outside the directory it is resolved against.
    if(!absolute && !url.path_.empty() && url.path_[0] == '/')
      url.path_.insert(0, "./");
  }
  return url;
}

url_t create_url_from_string(std::string const& text)
{
  return is_url(text) ? url_t(text) : create_url_from_path(text);
}

std::string create_path_from_url(url_t const& url)
{
  if(url.is_stdout())
    return std::string();

  std::string const& path = url.path_;
  // A file-system call would stop at the NUL and open another file than
  // the one the URL names (a%00.mp4 opening a).
  if(path.find('\0') != std::string::npos)
    throw exception(TROV_400, "create_path_from_url: NUL byte in path");

  if(path.size() > 3 && path[0] == '/' && path[2] == ':' && path[3] == '/')
  {
    TROV_ASSERT(url.scheme_ == "file");
    return path.substr(1);
  }
  return path;
}

} // namespace trov
