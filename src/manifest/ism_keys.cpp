/*
 * Turns the option texts of a manifest's DRM block into keys and group settings, then settles
 * which outputs those groups allow. An option goes from set_drm_group_option to the parser for its
 * form, and that parser checks size and digits before a key is stored. Key and system data may
 * also come from a file named in the option, resolved against the manifest's URL. The playout
 * defaults depend on the finished set of groups, so they are applied after the options are read.
 */
#include "manifest/ism_keys.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "core/hex16_util.h"
#include "io/mp4_handler_io_open.h"
#include "manifest/ism.h"
#include "manifest/manifest_file_ref.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace trov {

namespace {

// Key material is secret: failures name the field, never its text.
[[noreturn]] void refuse_key(char const* what, char const* why)
{
  throw exception(TROV_415, std::string(what) + why);
}

bool is_hex(char c)
{
  // The cast is needed because isxdigit is undefined for a negative char other than EOF.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool all_hex(char const* first, char const* last)
{
  return std::all_of(first, last, is_hex);
}

uint128_t bytes_to_key(std::vector<uint8_t> const& bytes, char const* what)
{
  if(bytes.size() != 16)
    refuse_key(what, " must be 128 bits");
  return read_uint128(bytes.data());
}

std::vector<uint8_t> read_option_file(mp4_process_context_t* context,
                                      ism_t const& manifest,
                                      char const* option,
                                      std::string const& value)
{
  url_t const url = resolve_option_file_url(manifest.url_, option, value);
  if(context != nullptr)
    confine_manifest_reference(*context, manifest.url_, url);
  std::vector<uint8_t> bytes;
  read_url_to_vector(context, url, bytes);
  return bytes;
}

// Hex of 8 or 16 bytes; an 8-byte IV fills the most significant half.
uint128_t parse_key_iv(std::string const& text)
{
  if((text.size() != 16 && text.size() != 32) ||
     !all_hex(text.data(), text.data() + text.size()))
    throw exception(TROV_415, "key_iv must be 8 or 16 bytes of hex");
  std::vector<uint8_t> bytes = hex_to_bytes(text);
  // Sixteen digits decode to 8 bytes, and eight zero bytes are appended so that read_uint128 has
  // its full 16 bytes to read.
  bytes.resize(16, 0);
  return read_uint128(bytes.data());
}

} // namespace

uint128_t parse_key_hex(std::string const& text, char const* what)
{
  char const* first = text.data();
  char const* last = first + text.size();
  // Exactly 32 digits of 4 bits each make the 128 bits; a shorter text is refused, not padded.
  if(text.size() != 32 || !all_hex(first, last))
    refuse_key(what, " must be 128-bit");
  return uint128_t::uint128_t_from_hex(first, last);
}

uint128_t parse_key_uuid(std::string const& text, char const* what)
{
  if(text.size() != 36)
    refuse_key(what, " must be 128-bit");
  for(std::size_t i = 0; i != text.size(); ++i)
  {
    // These are the separator positions of the 8-4-4-4-12 grouping; the other 32 characters must
    // be hex digits.
    bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
    if(!dash && !is_hex(text[i]))
      refuse_key(what, " must be 128-bit");
  }
  return uuid_to_uint128(text.data(), text.data() + text.size());
}

uint128_t parse_key_base64(std::string const& text, char const* what)
{
  std::vector<uint8_t> bytes;
  base64_decode_to_vector(text, bytes);
  // The size is checked after decoding, since only the decoded bytes tell whether the key is 128
  // bits.
  return bytes_to_key(bytes, what);
}

ism_key_pair_t parse_key_pair(char const* first, char const* last)
{
  // Splits at the first colon. A second colon would land in the content key and be refused there
  // as a character that is not hex.
  char const* colon = std::find(first, last, ':');
  if(colon == last)
    throw exception(TROV_415, "key must be KEY_ID:CONTENT_KEY (missing :)");
  ism_key_pair_t pair;
  if(colon != first)
    pair.first = parse_key_hex(std::string(first, colon), "key_id");
  // Either half may be missing: "KEY_ID:" gives only a key id and ":CONTENT_KEY" only a content
  // key. A lone ":" gives neither and throws.
  if(colon + 1 != last)
    pair.second = parse_key_hex(std::string(colon + 1, last), "cek");
  else if(!pair.first)
    throw exception(TROV_415, "key has no key_id or cek");
  return pair;
}

void set_content_key(mp4_process_context_t* context, ism_drm_group_t& group,
                     std::string const& text, ism_t const& manifest,
                     char const* option)
{
  // A dot marks a file name, as neither hex nor base64 text contains one. The file must hold the
  // 16 raw bytes of the key, not their text form.
  if(text.find('.') != std::string::npos)
  {
    group.content_key =
      bytes_to_key(read_option_file(context, manifest, option, text), option);
    group.read_from_files = true;
    return;
  }
  // Hex and base64 are told apart by length: 16 bytes take 32 hex digits but at most 24 base64
  // characters, so the two forms cannot be confused.
  if(text.size() == 32)
  {
    group.content_key = parse_key_hex(text, option);
    return;
  }
  group.content_key = parse_key_base64(text, option);
}

// Applies one named option to a group. A repeated option replaces the earlier value, and a name
// not listed here is ignored without an error.
void set_drm_group_option(mp4_process_context_t* context,
                          ism_drm_group_t& group, char const* group_id,
                          char const* name, std::string const& value,
                          ism_t const& manifest)
{
  std::string const key(name);
  if(key == "key")
  {
    // The pair is parsed before the group is touched, so a bad value leaves the group as it was.
    // Both halves are then assigned, so an absent half also clears what an earlier key_id or
    // content_key option set.
    ism_key_pair_t const pair =
      parse_key_pair(value.data(), value.data() + value.size());
    group.key_id = pair.first;
    group.content_key = pair.second;
  }
  else if(key == "key_id")
    group.set_key_id(group_id, value);
  else if(key == "content_key" || key == "key_seed")
    set_content_key(context, group, value, manifest,
                    key == "key_seed" ? "key_seed" : "content_key");
  else if(key == "key_iv")
    group.key_iv = parse_key_iv(value);
  else if(key == "drm_specific_data")
  {
    if(value.find('.') != std::string::npos)
    {
      group.drm_specific_data =
        read_option_file(context, manifest, "drm_specific_data", value);
      group.read_from_files = true;
    }
    else
    {
      // Cleared first so that a repeated option replaces the earlier data instead of adding to it.
      group.drm_specific_data.clear();
      base64_decode_to_vector(value, group.drm_specific_data);
    }
  }
  else if(key == "license_server_url")
    group.license_server_url = value;
  else if(key == "key_format")
    group.key_format = value;
}

// Resolves outputs still set to the general "true" according to the DRM groups present; an
// explicitly chosen playout is left alone. With only a widevine group, the iss, hls and hds
// outputs become false while mpd stays true. Without groups nothing changes.
void ism_t::apply_drm_playout_defaults()
{
  if(drm_.groups.empty())
    return;
  auto const has = [this](drm_type_t type) { return drm_.has_type(type); };

  if(iss_playout == playout_type_true)
    iss_playout = has(drm_type_iss) ? playout_type_playready : playout_type_false;

  if(hls_playout == playout_type_true)
  {
    // The order is the priority when several groups are present: hls and dxdrm together give aes.
    // Groups not tested here, such as widevine, do not keep HLS on.
    if(has(drm_type_hls))
      hls_playout = playout_type_aes;
    else if(has(drm_type_hds))
      hls_playout = playout_type_faxs;
    else if(has(drm_type_dxdrm))
      hls_playout = playout_type_dxdrm;
    else if(has(drm_type_irdeto))
      hls_playout = playout_type_irdeto;
    else if(has(drm_type_irdeto_playready))
      hls_playout = playout_type_irdeto_playready;
    else
      hls_playout = playout_type_false;
  }

  if(hds_playout == playout_type_true)
    hds_playout = has(drm_type_hds) ? playout_type_faxs : playout_type_false;

  // Unlike the others, this output is never narrowed to one system: it stays true if at least one
  // of the listed groups exists.
  if(mpd_playout == playout_type_true)
  {
    // ClearKey is a DASH DRM system too (the MPD signals it like the
    // others): a manifest whose only group is "clearkey" keeps DASH on.
    drm_type_t const dash_types[] = {
      drm_type_clearkey, drm_type_hds, drm_type_irdeto_cenc, drm_type_iss, drm_type_latens,
      drm_type_marlin, drm_type_verimatrix_hls, drm_type_vodrm,
      drm_type_widevine};
    if(std::none_of(std::begin(dash_types), std::end(dash_types), has))
      mpd_playout = playout_type_false;
  }
}

} // namespace trov
