#ifndef QUILLON_CORE_MP4_URI_H
#define QUILLON_CORE_MP4_URI_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trov {

/// A set of bytes as 256 bits: byte value b is bit 7 - (b % 8) of
/// element b / 8 (most significant bit first).
using url_byte_set_t = std::array<uint8_t, 32>;

/// True when byte `c` is a member of `set`.
constexpr bool url_byte_set_contains(url_byte_set_t const& set, unsigned char c)
{
  return (set[c / 8] & (0x80u >> (c % 8))) != 0;
}

namespace detail {

// Builds a set from the control bytes, 0x7F, the bytes 0x80-0xFF and the
// listed printable bytes: the shape of both percent-encoding sets.
constexpr url_byte_set_t make_url_byte_set(char const* printable)
{
  url_byte_set_t set{};
  for(unsigned c = 0; c != 256; ++c)
  {
    bool member = c < 0x20 || c >= 0x7F;
    for(char const* p = printable; *p != '\0'; ++p)
      member = member || static_cast<unsigned char>(*p) == c;
    if(member)
      set[c / 8] = static_cast<uint8_t>(set[c / 8] | (0x80u >> (c % 8)));
  }
  return set;
}

} // namespace detail

/// The bytes percent-encoded in a path segment.
inline constexpr url_byte_set_t url_path_reserved =
  detail::make_url_byte_set(" !\"#$%&'/<>?[\\]^`{|}");

/// The bytes percent-encoded in a query name or value.
inline constexpr url_byte_set_t url_query_reserved =
  detail::make_url_byte_set(" #%&+;?");

/// Query arguments: (name, value) pairs in the order of the text; duplicate
/// and empty names are allowed.
using url_args_t = std::vector<std::pair<std::string, std::string>>;

/// A URL: scheme, authority, decoded path, decoded query arguments and
/// fragment. A plain, totally ordered value (usable as a map key).
struct url_t
{
  /// The empty URL.
  url_t() = default;

  /// Parses `url`; the empty text gives the empty URL. A Windows drive path
  /// (second character ':' and third '/') is refused: such texts go through
  /// create_url_from_path. The text before the first ':' is a scheme only
  /// when it is one (a letter, then letters, digits, '+', '-' and '.'; or
  /// empty); otherwise the whole is a relative path, so "%:.//" is a path
  /// and its broken escape is refused. Throws TROV_415 "Invalid escape
  /// sequence" for a broken percent escape.
  explicit url_t(std::string const& url);

  /// Fills the parts that `url` has; the others keep their values. Throws
  /// TROV_415 "Invalid escape sequence" for a broken percent escape, and then
  /// leaves the URL unchanged.
  void parse(std::string const& url);

  /// The printed form. A path beginning with "//" without an authority is
  /// printed behind "/." and a relative one whose first segment holds ':'
  /// behind "./" (without a scheme), so that neither reads back as another
  /// part; trailing blanks, which reading trims, get an empty fragment
  /// after them.
  std::string to_string() const;

  /// The query text without '?': the encoded pairs joined by '&'. A name
  /// has its '=' encoded too, and a last pair with empty name and value is
  /// written "=", so that the text reads back as the same pairs.
  std::string get_query() const;

  /// The length in bytes of the printed form.
  std::size_t string_length() const;

  /// Negative, zero or positive, member by member (flags first).
  int compare(url_t const& other) const;

  /// True when scheme, authority, path, arguments and fragment are empty.
  bool empty() const;

  bool is_file() const { return scheme_ == "file"; }
  bool is_http() const { return scheme_ == "http"; }
  bool is_https() const { return scheme_ == "https"; }
  bool is_data() const { return scheme_ == "data"; }
  bool is_stdin() const { return scheme_ == "stdin"; }
  bool is_stdout() const { return scheme_ == "stdout"; }

  /// The path is not empty and begins with '/'.
  bool is_path_absolute() const { return !path_.empty() && path_[0] == '/'; }

  /// Turns this URL, read as a reference, into its absolute form against
  /// `base` (non-strict RFC 3986 resolution). Returns true when the result
  /// has a non-empty scheme. The printed result reads back as itself: a dot
  /// segment stays in front of a path that would otherwise read as a scheme
  /// (a:b without scheme) or an authority (//a without authority). Throws
  /// TROV_400 for a result with a one-letter scheme before '/', whose text
  /// would read as a drive path, and then leaves the URL unchanged.
  bool resolve(url_t const& base);

  /// Rewrites this URL as a reference relative to `base`, whose every path
  /// segment counts as a directory. Returns false and leaves the URL
  /// unchanged when scheme, authority or path kind differ, or when the base
  /// has segments left and `allow_parent_steps` is false.
  bool make_relative(url_t const& base, bool allow_parent_steps);

  /// Lower-cased scheme without ':'; empty when absent.
  std::string scheme_;
  /// Text between "//" and the path, as written.
  std::string authority_;
  /// The percent-decoded path ('+' stays '+').
  std::string path_;
  /// The percent-decoded query arguments ('+' read as a space).
  url_args_t args_;
  /// Text after the first '#', as written.
  std::string fragment_;
  /// A scheme with its ':' was present (possibly empty).
  bool scheme_defined_ = false;
  /// A "//" authority was present (possibly empty).
  bool authority_defined_ = false;
};

inline bool operator==(url_t const& lhs, url_t const& rhs)
{
  return lhs.compare(rhs) == 0;
}

inline bool operator!=(url_t const& lhs, url_t const& rhs)
{
  return lhs.compare(rhs) != 0;
}

inline bool operator<(url_t const& lhs, url_t const& rhs)
{
  return lhs.compare(rhs) < 0;
}

/// True when `text` begins (case-sensitively) with "file://", "http://",
/// "https://", "stdin:", "stdout:" or "data:".
bool is_url(char const* text);
bool is_url(std::string const& text);

/// Splits [first, last) into query arguments at `separator`. A leading '?'
/// is skipped, spaces before a name are skipped, names and values are
/// percent-decoded with '+' read as a space. Throws TROV_415 "Invalid escape
/// sequence".
url_args_t parse_query_args(char const* first, char const* last,
                            char separator);

/// Removes the first pair named `name` and returns its value; nothing (and
/// the list unchanged) when there is none.
std::optional<std::string> extract_query_arg(url_args_t& args,
                                             std::string const& name);

/// The length of [first, last) percent-encoded with `set`.
std::size_t percent_encoded_size(char const* first, char const* last,
                                 url_byte_set_t const& set);

/// Writes [first, last) percent-encoded with `set` (upper-case digits) to
/// `out`, which has room for percent_encoded_size bytes. Returns the end of
/// the written output.
char* percent_encode_into(char const* first, char const* last, char* out,
                          url_byte_set_t const& set);

/// [first, last) percent-encoded with `set`.
std::string percent_encode(char const* first, char const* last,
                           url_byte_set_t const& set);

/// Decodes the percent escapes of `text` in place; with `plus_as_space` a
/// '+' becomes a space. Throws TROV_415 "Invalid escape sequence" for an
/// escape that is cut short or not hexadecimal.
void percent_decode(std::string& text, bool plus_as_space);

/// Removes "." and ".." segments from a path in place; ".." never climbs
/// above the start of the path.
void remove_dot_segments(std::string& path);

/// Whether a '/'-separated path has a ".." segment: what a reference that
/// must stay inside a directory may not hold.
bool has_parent_segment(std::string const& path);

/// The URL of a file-system path: an absolute or drive path becomes a
/// `file` URL, a relative path stays a relative reference. "." and ".."
/// segments are folded ('..' never climbs above the root of an absolute
/// path, and a relative path never becomes rooted: a/..//b, which folds
/// to /b, gives .//b); a '?' starts query arguments. Refuses a text that
/// is_url accepts.
url_t create_url_from_path(std::string const& path);

/// url_t(text) when is_url(text), else create_url_from_path(text).
url_t create_url_from_string(std::string const& text);

/// The platform path of a URL: the empty text for "stdout:", the path
/// without its leading '/' for a file URL of a drive path, else the path.
/// Throws TROV_400 for a path holding a NUL byte, which no file-system call
/// could take whole.
std::string create_path_from_url(url_t const& url);

} // namespace trov

#endif
