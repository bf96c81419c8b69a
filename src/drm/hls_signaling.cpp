/*
 * Builds the HLS key tags and extra lines of each protection kind, and reads such lines back from
 * text. A generator fills a key record, wraps it with media_signaling and normally passes it to
 * make_hls_signaling_pair, which derives the master playlist's half from the media half;
 * hls_signaling_irdeto_playready assembles its master half itself because the two playlists carry
 * different lines. For reading, parse_hls_signaling_data cuts the text into lines and
 * add_hls_signaling_line sorts them, with match_key_tag deciding which ones are key tags. The
 * functions share no mutable state, so the result depends on the arguments alone.
 */
#include "drm/hls_signaling.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "drm/amet_data.h"
#include "drm/cpix_drm.h"
#include "drm/guid_kid.h"
#include "drm/pssh_box.h"
#include "input/m3u8_reader.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/playready_header.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace trov {
namespace cpix {
namespace detail {

namespace {

// Names under which the checks below report their conditions.
constexpr uint128_t mp4_system_id_playready = playready_system_id;

// PlayReady Header Object record types.
constexpr uint16_t playready_rights_management_header = 0x0001;
constexpr uint16_t playready_embedded_license_store = 0x0003;

constexpr char playready_keyformat[] = "com.microsoft.playready";
constexpr char widevine_keyformat[] =
  "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed";
constexpr char streamingkeydelivery_keyformat[] =
  "com.apple.streamingkeydelivery";

// The key URI of the DX DRM client, which finds the key in its PlayReady
// license store.
constexpr char dxdrm_key_uri[] = "x-keyref://playready";

// cenc and cens are the counter-mode schemes of Common Encryption. Any other value, cbcs and cbc1
// included, gives false, which the callers turn into the method "SAMPLE-AES" instead of
// "SAMPLE-AES-CTR".
bool is_ctr_scheme(uint32_t scheme)
{
  return scheme == make_fourcc("cenc") || scheme == make_fourcc("cens");
}

std::string base64_of(std::vector<uint8_t> const& bytes)
{
  return base64_encode_to_string(bytes);
}

// Parses the whole system data of the record without looking at its system id. get_wrmheader
// asserts the id first; the Irdeto functions rely on their caller to pass a PlayReady record.
playready_header_object_t read_playready_header_object(pssh_t const& pssh)
{
  playready_header_object_t pro;
  playready_header_object_read(pro, pssh.data_.data(),
                               pssh.data_.data() + pssh.data_.size());
  return pro;
}

bool has_embedded_license_store(playready_header_object_t const& pro)
{
  return std::any_of(pro.records_.begin(), pro.records_.end(),
                     [](playready_record_t const& record) {
                       return record.type_ == playready_embedded_license_store;
                     });
}

// Fills only what the simple key tags have in common. KEYFORMAT, its versions and further
// attributes keep their defaults, and callers that need them set them on the returned record.
hls::ext_x_key_t make_key(char const* method, std::string const& key_uri,
                          optional<uint128_t> const& iv)
{
  hls::ext_x_key_t key;
  key.method_ = method;
  key.uri_ = url_t(key_uri);
  key.iv_ = iv;
  return key;
}

// Takes both arguments by value and moves them on, so a caller that still needs its key, for
// instance for a session key, must use it before moving it in here.
hls::hls_signaling_data_t media_signaling(hls::ext_x_key_t key,
                                          std::vector<std::string> lines = {})
{
  hls::hls_signaling_data_t media;
  media.key_ = std::move(key);
  media.extra_tags_ = std::move(lines);
  return media;
}

} // namespace

hls_signaling_pair_t make_hls_signaling_pair(hls::hls_signaling_data_t media,
                                             bool copy_lines)
{
  hls::hls_signaling_data_t master;
  // An empty method in the derived record counts as "no session key" in the test below, so a key
  // that has no session form leaves only the copied lines for the master playlist.
  master.key_ = hls::make_session_key(media.key_);
  if(copy_lines)
    master.extra_tags_ = media.extra_tags_;

  // The master half stays absent, not present and empty, when it would hold neither key nor lines.
  // With the default "faxs" URI, for example, there is no session key, but the copied content
  // metadata line alone is enough to make the master half present.
  optional<hls::hls_signaling_data_t> opt_master;
  if(!master.key_.method_.empty() || !master.extra_tags_.empty())
    opt_master = std::move(master);
  // The media half is moved only now, because the master half above was built from its key and
  // lines.
  return hls_signaling_pair_t(std::move(media), std::move(opt_master));
}

hls::ext_x_key_t make_sample_aes_key(std::string const& key_uri,
                                     optional<uint128_t> const& iv)
{
  return make_key("SAMPLE-AES", key_uri, iv);
}

std::string get_wrmheader(pssh_t const& pssh)
{
  TROV_ASSERT(pssh.system_id_ == mp4_system_id_playready);
  playready_header_object_t const pro = read_playready_header_object(pssh);
  // The first record must be the rights management header: a header
  // object without one is damaged input, as a malformed one is.
  if(pro.records_.empty())
    throw exception(TROV_415, "PlayReady Header Object without records");
  playready_record_t const& record = pro.records_.front();
  // "PABXAFIATQBI" is the base64 form of "<WRMH" in UTF-16LE.
  std::string const wrmheader = base64_of(record.value_);
  // Twelve base64 characters stand for nine bytes, so the prefix covers 3C 00 57 00 52 00 4D 00 48
  // and stops before the high byte of "H". rfind with position 0 can match only at the start,
  // which makes this a prefix test; a value that is too short does not match and is refused as
  // well.
  if(record.type_ != 0x0001 || wrmheader.rfind("PABXAFIATQBI", 0) != 0)
    throw exception(TROV_415,
                    "PlayReady Header Object whose first record is not a WRMHEADER");
  return wrmheader;
}

// Gives one line that either holds the metadata itself or points to it. With inline_drm the `amet`
// data is embedded as base64; otherwise the record is not read at all and a presentation named
// "video" gives #EXT-X-FAXS-CM:URI="video.drmfaxs".
std::vector<std::string>
faxs_content_metadata_tags(pssh_t const& pssh,
                           std::string const& presentation_name,
                           bool inline_drm)
{
  std::string line = "#EXT-X-FAXS-CM:";
  if(inline_drm)
  {
    line += base64_of(
      read_amet_data(pssh.data_.data(), pssh.data_.data() + pssh.data_.size()));
  }
  else
  {
    line += "URI=\"";
    line += presentation_name;
    line += ".drmfaxs\"";
  }
  return std::vector<std::string>{std::move(line)};
}

std::vector<std::string> irdeto_license_tags(uint128_t const& kid,
                                             pssh_t const& pssh)
{
  playready_header_object_t const pro = read_playready_header_object(pssh);
  // Searching backwards picks the last embedded license when there are several: for record types
  // 1, 3, 3 the third record is used.
  auto const license = std::find_if(
    pro.records_.rbegin(), pro.records_.rend(),
    [](playready_record_t const& record) {
      return record.type_ == playready_embedded_license_store;
    });
  // Without an embedded license the line only announces PlayReady protection, and the key id is
  // not written.
  if(license == pro.records_.rend())
    return std::vector<std::string>{"#X-IRDETO-PROTECT:VERSION=3,TYPE=PLAYREADY"};

  std::string line = "#X-IRDETO-LICENSE:LICENSE=";
  line += base64_of(license->value_);
  line += ",KID=";
  line += guid_kid_base64(kid);
  return std::vector<std::string>{std::move(line)};
}

// Gives one line for each rights management header record, in record order, and an empty list when
// there is none.
std::vector<std::string>
irdeto_protect_header_tags(pssh_t const& pssh, optional<uint128_t> const& iv)
{
  playready_header_object_t const pro = read_playready_header_object(pssh);
  // The version depends on the whole header object, not on the record being written: a license
  // store anywhere in it turns all lines to version 3.
  char const* const version = has_embedded_license_store(pro) ? "3" : "2";
  std::vector<std::string> lines;
  for(playready_record_t const& record : pro.records_)
  {
    if(record.type_ != playready_rights_management_header)
      continue;
    std::string line = "#X-IRDETO-PROTECT-HEADER:VERSION=";
    line += version;
    line += ",TYPE=PLAYREADY,HEADER=";
    line += base64_of(record.value_);
    // The IV is optional on these lines; when it is known, each line repeats the same value.
    if(iv)
    {
      line += ",IV=0x";
      line += uint128_to_hex(*iv);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Generators
// ---------------------------------------------------------------------------

hls_signaling_pair_t hls_signaling_aes(std::string const& key_uri,
                                       optional<uint128_t> const& iv,
                                       std::string const& keyformat)
{
  hls::ext_x_key_t key = make_key("AES-128", key_uri, iv);
  key.keyformat_ = keyformat;
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

hls_signaling_pair_t hls_signaling_conax(std::string const& key_uri,
                                         optional<uint128_t> const& opt_iv)
{
  // Conax clients take the IV from the key tag alone: a manifest that
  // gives none is at fault.
  if(!opt_iv)
    throw exception(TROV_400, "The conax DRM group gives no key_iv: its key tags must name "
                              "the IV");
  return make_hls_signaling_pair(
    media_signaling(make_key("AES-128-CX", key_uri, opt_iv)), true);
}

hls_signaling_pair_t hls_signaling_dxdrm(uint128_t const& kid,
                                         optional<uint128_t> const& iv,
                                         pssh_t const& pssh)
{
  // Read first, so that a record of another system or a damaged header object fails before any
  // signalling is built.
  std::string const wrmheader = get_wrmheader(pssh);

  hls::ext_x_key_t key;
  key.method_ = "AES-128-CTR";
  key.uri_ = url_t(dxdrm_key_uri);
  // The key id has to join the URI before to_string is called below, so that KEYREF and the URI of
  // the key tag name the same key.
  key.uri_.args_.emplace_back("KID", guid_kid_base64(kid));
  // This tag carries an IV in every case: when the caller has none, a default-constructed
  // uint128_t takes its place instead of leaving the attribute out.
  key.iv_ = iv ? *iv : uint128_t();

  std::string info = "#EXT-X-DXDRMINFO:KEYREF=\"";
  info += key.uri_.to_string();
  info += "\",HEADER=\"";
  info += wrmheader;
  info += "\"";

  std::vector<std::string> lines{"#EXT-X-DXDRM:VERSION=3.0,MECHANISM=PLAYREADY",
                                 std::move(info)};
  return make_hls_signaling_pair(media_signaling(std::move(key), std::move(lines)),
                                 true);
}

hls_signaling_pair_t hls_signaling_sample_aes(std::string const& key_uri,
                                              optional<uint128_t> const& iv)
{
  return make_hls_signaling_pair(
    media_signaling(make_sample_aes_key(key_uri, iv)), true);
}

hls_signaling_pair_t
hls_signaling_sample_aes_streamingkeydelivery(std::string const& key_uri)
{
  // No IV is handed on, so the tag names none: with FairPlay the client receives the IV together
  // with the key.
  hls::ext_x_key_t key = make_sample_aes_key(key_uri, optional<uint128_t>());
  key.keyformat_ = streamingkeydelivery_keyformat;
  key.keyformatversions_ = {1};
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

hls_signaling_pair_t hls_signaling_faxs(std::string const& key_uri,
                                        optional<uint128_t> const& iv,
                                        pssh_t const& pssh,
                                        std::string const& presentation_name,
                                        bool inline_drm)
{
  // An empty URI selects the built-in Flash Access one. Only this generator has that fallback;
  // hls_signaling_faxs_sample_aes puts key_uri into the tag as given.
  hls::ext_x_key_t key = make_key(
    "AES-128", key_uri.empty() ? std::string(default_faxs_key_uri) : key_uri,
    iv);
  return make_hls_signaling_pair(
    media_signaling(std::move(key),
                    faxs_content_metadata_tags(pssh, presentation_name,
                                               inline_drm)),
    true);
}

hls_signaling_pair_t
hls_signaling_faxs_sample_aes(std::string const& key_uri,
                              optional<uint128_t> const& iv,
                              pssh_t const& pssh,
                              std::string const& presentation_name,
                              bool inline_drm)
{
  return make_hls_signaling_pair(
    media_signaling(make_sample_aes_key(key_uri, iv),
                    faxs_content_metadata_tags(pssh, presentation_name,
                                               inline_drm)),
    true);
}

hls_signaling_pair_t hls_signaling_irdeto(std::string const& key_uri,
                                          optional<uint128_t> const& iv)
{
  // The protect line belongs to media playlists only.
  return make_hls_signaling_pair(
    media_signaling(make_key("AES-128", key_uri, iv),
                    {"#X-IRDETO-PROTECT:VERSION=3,TYPE=SKE"}),
    false);
}

// The playlists divide the PlayReady data: the master gets the protect headers, the media
// playlists get the license line with the key id. make_hls_signaling_pair can only copy lines or
// drop them, so the pair is put together by hand, and the master half is always present.
hls_signaling_pair_t hls_signaling_irdeto_playready(uint128_t const& kid,
                                                    optional<uint128_t> const& iv,
                                                    pssh_t const& pssh)
{
  // The constructor argument replaces the usual tag name, so the attributes are written under
  // Irdeto's own tag, one of the three that match_key_tag recognises.
  hls::ext_x_key_t key("#X-IRDETO-KEY");
  key.method_ = "AES128CTR";
  key.iv_ = iv;
  key.attributes_.emplace_back("KID", guid_kid_base64(kid));

  hls::hls_signaling_data_t master;
  // Derived while `key` is still intact; the return statement below moves it away.
  master.key_ = hls::make_session_key(key);
  master.extra_tags_ = irdeto_protect_header_tags(pssh, iv);

  return hls_signaling_pair_t(
    media_signaling(std::move(key), irdeto_license_tags(kid, pssh)),
    std::move(master));
}

// Moves the content id from the query of the URI into an attribute of the tag. A key URI ending in
// "?CID=abc" loses that argument, and the tag gains CID="abc" with the quotes as part of the
// value. Only the first argument named exactly "CID" is taken, and a URI without one is used as it
// is.
hls_signaling_pair_t hls_signaling_marlin(std::string const& key_uri)
{
  hls::ext_x_key_t key;
  key.method_ = "AES-128";
  key.uri_ = url_t(key_uri);
  url_args_t& args = key.uri_.args_;
  auto const cid = std::find_if(args.begin(), args.end(),
                                [](std::pair<std::string, std::string> const& arg) {
                                  return arg.first == "CID";
                                });
  if(cid != args.end())
  {
    // Copied before the erase, which invalidates `cid`.
    std::string const value = cid->second;
    args.erase(cid);
    // An empty CID is still removed from the URI but gives no attribute.
    if(!value.empty())
      key.attributes_.emplace_back("CID", "\"" + value + "\"");
  }
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

hls_signaling_pair_t hls_signaling_playready(pssh_t const& pssh,
                                             uint32_t scheme)
{
  hls::ext_x_key_t key;
  key.method_ = is_ctr_scheme(scheme) ? "SAMPLE-AES-CTR" : "SAMPLE-AES";
  // The key URI is a data URI that carries the WRMHEADER record alone, without the header object
  // around it. The text is already base64 from get_wrmheader and must not be encoded again.
  key.uri_ = url_t("data:text/plain;charset=UTF-16;base64," +
                   get_wrmheader(pssh));
  key.keyformat_ = playready_keyformat;
  key.keyformatversions_ = {1};
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

hls_signaling_pair_t hls_signaling_playready_envelope()
{
  hls::ext_x_key_t key;
  // The tag names the method alone; no URI, IV or KEYFORMAT is set here.
  key.method_ = "AES-128-ENVELOPE";
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

hls_signaling_pair_t hls_signaling_widevine(uint128_t const& kid,
                                            pssh_t const& pssh,
                                            uint32_t scheme)
{
  hls::ext_x_key_t key;
  key.method_ = is_ctr_scheme(scheme) ? "SAMPLE-AES-CTR" : "SAMPLE-AES";
  // Widevine clients expect the complete pssh box, so the record is written out as a box first,
  // whereas the PlayReady tag carries only the header record.
  key.uri_ = url_t("data:text/plain;base64," + base64_of(pssh_box_bytes(pssh)));
  key.keyformat_ = widevine_keyformat;
  key.keyformatversions_ = {1};
  // The key id is written as hexadecimal in its own byte order, not in the GUID order that
  // guid_kid_base64 applies for the PlayReady kinds.
  key.attributes_.emplace_back("KEYID", "0x" + uint128_to_hex(kid));
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

hls_signaling_pair_t hls_signaling_key_uri(uint128_t const& system_id,
                                           std::string const& key_uri,
                                           optional<uint32_t> const& scheme)
{
  hls::ext_x_key_t key;
  // An absent scheme must be tested first, because the second condition dereferences it.
  key.method_ = !scheme ? "AES-128"
                : is_ctr_scheme(*scheme) ? "SAMPLE-AES-CTR" : "SAMPLE-AES";
  key.uri_ = url_t(key_uri);
  if(system_id == fairplay_system_id)
  {
    key.keyformat_ = streamingkeydelivery_keyformat;
    key.keyformatversions_ = {1};
  }
  return make_hls_signaling_pair(media_signaling(std::move(key)), true);
}

// Must list the same systems as the branches of create_default_hls_signaling: one accepted only
// here would run into the TROV_500 there.
bool has_default_hls_signaling(uint128_t const& system_id)
{
  return system_id == playready_system_id || system_id == widevine_system_id;
}

hls_signaling_pair_t create_default_hls_signaling(uint128_t const& kid,
                                                  pssh_t const& pssh,
                                                  uint32_t scheme)
{
  if(pssh.system_id_ == playready_system_id)
    return hls_signaling_playready(pssh, scheme);
  if(pssh.system_id_ == widevine_system_id)
    return hls_signaling_widevine(kid, pssh, scheme);
  throw exception(TROV_500,
                  "Can't generate default HLS signaling data for DRM system " +
                    uint128_to_hex(pssh.system_id_, encode_lower_case) + " (" +
                    get_drm_system_name(pssh.system_id_) + ")");
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
char const* match_key_tag(char const*& first, char const* last)
{
  // The returned pointer is one of these literals, so it stays valid after the parsed text is
  // gone.
  static char const* const tags[] = {"#EXT-X-KEY", "#X-IRDETO-KEY",
                                     "#EXT-X-SESSION-KEY"};
  std::size_t const length = static_cast<std::size_t>(last - first);
  for(char const* tag : tags)
  {
    std::size_t const tag_length = std::strlen(tag);
    // The strict length comparison ensures that the character after the tag exists before it is
    // read. Requiring a colon there keeps a longer name, such as "#EXT-X-KEYS:", from passing as
    // "#EXT-X-KEY".
    if(length > tag_length && std::equal(tag, tag + tag_length, first) &&
       first[tag_length] == ':')
    {
      // For "#EXT-X-KEY:METHOD=NONE" this skips 10 + 1 characters and leaves "METHOD=NONE".
      first += tag_length + 1;
      return tag;
    }
  }
  return nullptr;
}

void add_hls_signaling_line(hls::hls_signaling_data_t& data,
                            char const* first, char const* last)
{
  if(char const* tag = match_key_tag(first, last))
  {
    // match_key_tag has moved `first` past the colon, so only the attribute list is parsed. The
    // assignment replaces the whole record, and nothing of an earlier key line survives.
    data.key_ = hls::parse_ext_x_key(tag, first, last);
    return;
  }
  if(first != last)
    data.extra_tags_.emplace_back(first, last);
}

hls::hls_signaling_data_t parse_hls_signaling_data(std::string const& text)
{
  hls::hls_signaling_data_t data;
  char const* first = text.data();
  char const* const last = first + text.size();
  for(;;)
  {
    // Without a further line feed `end` equals `last`, so the final piece is added before the loop
    // stops. The text "a\n" gives "a" and an empty piece, which is dropped; an empty text gives
    // just one empty piece.
    char const* const end = std::find(first, last, '\n');
    add_hls_signaling_line(data, first, end);
    if(end == last)
      break;
    first = end + 1;
  }
  return data;
}

} // namespace detail
} // namespace cpix
} // namespace trov
