/*
 * Converts between role values and their texts through one table, searched by text one way and
 * indexed by value the other.
 */
#include "manifest/track_role.h"

#include <iterator>

namespace trov {

namespace {

// Must stay in the order of role_t: the index is the value, so "main" at 3 is role_main.
char const* const role_names[] = {
  "unknown", "caption", "subtitle", "main", "alternate", "supplementary",
  "commentary", "dub", "description", "sign", "metadata",
  "enhanced-audio-intelligibility", "emergency", "forced-subtitle",
  "easyreader", "karaoke"};

} // namespace

role_t parse_role(std::string const& text)
{
  // "unknown" is what no match gives, never a match itself.
  for(std::size_t i = 1; i != std::size(role_names); ++i)
    if(text == role_names[i])
      return static_cast<role_t>(i);
  return role_unknown;
}

char const* get_role_name(role_t role)
{
  return role < std::size(role_names) ? role_names[role] : role_names[0];
}

} // namespace trov
