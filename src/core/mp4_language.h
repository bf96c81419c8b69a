#ifndef QUILLON_CORE_MP4_LANGUAGE_H
#define QUILLON_CORE_MP4_LANGUAGE_H

#include <cstddef>
#include <string>

namespace trov {

/// One row of the language table.
struct language_t
{
  /// The English name; several names of one language are joined by "; ".
  char const* name_;
  /// The ISO 639-2 code; for a language whose bibliographic and terminology
  /// codes differ both, bibliographic first, joined by '/' ("fre/fra").
  char const* code_;
  /// The ISO 639-1 code, or the empty text when there is none.
  char const* iso639_1_;
};

/// Number of rows of the language table: the ISO 639-2 languages ordered by
/// English name, then "Undetermined" and "Reserved for local use".
constexpr std::size_t language_table_size = 488;

/// Index of the "Undetermined" row: the answer when a lookup finds nothing.
constexpr std::size_t language_undetermined_row = 486;

/// Index of the "Reserved for local use" row: the answer for a code in the
/// range qaa to qtz.
constexpr std::size_t language_local_use_row = 487;

/// The language table (lower-case codes).
extern language_t const language_table[language_table_size];

/// The tag in BCP 47 case: lower case, except that a subtag following one of
/// 2 to 4 characters is upper case when it has 2 characters (a region) and
/// title case when it has 4 (a script). "zh-hant-tw" gives "zh-Hant-TW".
std::string normalize_language_tag(std::string const& tag);

/// The three characters at `code` (a media header's language) normalised as
/// a tag.
std::string normalize_language_code(char const* code);

/// The text before the first '-'; the whole tag when there is none.
std::string primary_language_subtag(std::string const& tag);

/// The number of subtags: the number of '-' plus one, 0 for the empty tag.
std::size_t count_language_subtags(std::string const& tag);

/// The row of the tag's primary subtag: 2 characters are looked up among the
/// two-letter codes, 3 with find_language_by_iso639_2; the first match in
/// table order. Any other length and an unknown two-letter code give the
/// "Undetermined" row. Comparisons are exact: normalise first.
language_t const& find_language(std::string const& tag);

/// The first row whose code field holds `code` (either code of a pair
/// counting). Not found: the "Reserved for local use" row for a code between
/// "qaa" and "qtz" inclusive, else the "Undetermined" row.
language_t const& find_language_by_iso639_2(std::string const& code);

/// The English name of the tag's language; "Undetermined" when unknown.
std::string get_language_name(std::string const& tag);

/// The three-letter code of the tag's primary subtag: a two-letter code is
/// looked up (the terminology code of a pair, "und" when unknown); a
/// three-letter subtag is returned unchanged; any other length gives "und".
std::string get_iso639_2_code(std::string const& tag);

/// The two-letter code of the tag's primary subtag: a two-letter subtag is
/// returned unchanged; a three-letter one is looked up (empty when the
/// language has none or is unknown); any other length gives the empty text.
std::string get_iso639_1_code(std::string const& tag);

/// A tag of exactly three characters becomes its two-letter code when it has
/// one; every other tag is returned unchanged.
std::string prefer_iso639_1(std::string const& tag);

/// A tag of exactly two characters becomes its three-letter code unless that
/// is "und"; every other tag is returned unchanged.
std::string prefer_iso639_2(std::string const& tag);

/// True exactly for "und" (no case folding).
bool is_undetermined_language(std::string const& tag);

} // namespace trov

#endif
