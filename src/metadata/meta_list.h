#ifndef QUILLON_METADATA_META_LIST_H
#define QUILLON_METADATA_META_LIST_H

// A ".meta" list: one timed ID3 tag file a line, as "<time> id3 <reference>".
// The text is UTF-8, UTF-16BE or UTF-16LE after the byte-order mark of that
// encoding, else Latin-1. Whoever writes the list chooses the files it
// names, so a reference never leads out of the list's own directory (a list
// on this machine) nor away from the web (a list fetched over http).

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// One entry of a list.
struct meta_entry_t
{
  /// Microseconds.
  uint64_t time_ = 0;
  std::string type_;
  /// As written; resolve_meta_reference makes it a file to read.
  url_t reference_;
};

/// Most entries (non-empty lines) a list may hold (a tag a second for more
/// than a day; each entry costs a few hundred bytes of memory), and most
/// bytes of a list: a larger one is refused (TROV_415) before anything else
/// is read.
constexpr uint64_t max_meta_entries = 100000;
constexpr uint64_t max_meta_list_size = 64 * 1024 * 1024;

/// The entry of one line [first, last) (UTF-8, without its line feed):
/// the time word (trov::read_time, which must use the whole word), the type
/// word, then the rest of the line, blanks inside and at its end included,
/// as a URL reference. A time word that is not wholly a time and a
/// reference that is no URL fail with TROV_415; type and reference may be
/// empty.
meta_entry_t read_meta(char const* first, char const* last);

/// The entries of a whole list, in order; lines that hold nothing but
/// blanks are skipped (but counted). Each time must be later than the one
/// before ("invalid time: <line> (line <n> must start later than previous
/// tag)"), each type "id3" ("invalid type: <line> (line <n> must be id3)")
/// and each reference present, all TROV_415; a line read_meta refuses fails
/// with TROV_415 naming the line and its number, as does a list of more
/// than max_meta_entries entries.
std::vector<meta_entry_t> read_meta_list(uint8_t const* first,
                                         uint8_t const* last);

/// The file that `reference`, written in the list at `list_url`, names:
/// resolved against the list's URL. From a list fetched over http or https
/// it must be an http or https URL; from a list on this machine a local
/// file inside the list's directory (or the context's allowed roots, see
/// confine_manifest_reference); lists of any other scheme may name nothing.
/// Anything else throws TROV_403.
url_t resolve_meta_reference(mp4_process_context_t const& context,
                             url_t const& list_url, url_t const& reference);

} // namespace trov

#endif
