/*
 * Turns the XML of a CPIX document into a cpix_t. read_cpix feeds the buffers to a tree of element
 * parsers: the root one accepts a CPIX element, xml_cpix picks a list by name, and xml_list builds
 * a parser for each matching child from its attributes. These parsers write into the vectors of
 * the one document through references, so the document has to outlive the parser. Text that needs
 * decoding is gathered in the element's own parser and used when the element ends, once it is
 * complete. Elements that are not recognised are mostly passed over, while a missing attribute, a
 * duplicate child or a malformed value ends the whole read with an exception.
 */
#include "drm/cpix_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_time.h"
#include "core/mp4_types.h"
#include "drm/cpix_util.h"
#include "manifest/f4m_manifest.h"
#include "drm/hls_signaling.h"
#include "mpd/mpd_content_protection_data.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_views_stsd.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_util.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trov {
namespace cpix {

namespace {

// Elements are matched by namespace URI, so a document may bind whatever prefix it likes to these
// two.
constexpr char cpix_namespace[] = "urn:dashif:org:cpix";
constexpr char pskc_namespace[] = "urn:ietf:params:xml:ns:keyprov:pskc";

using element_parser_ptr = std::unique_ptr<xml_element_parser>;

// The code is not final for the client: fetch_cpix in the provider turns this TROV_500 into
// TROV_400 for a stored document, and a key server's document fails with TROV_502.
[[noreturn]] void fail(std::string const& text)
{
  throw exception(TROV_500, text);
}

// The local name of `name` when it is in the namespace `uri` (N includes the
// terminating zero); empty otherwise, as no element has an empty name.
template<std::size_t N>
std::string_view local_name_in(char const* name, uint32_t length,
                               char const (&uri)[N])
{
  // The match moves name and length past the namespace, which is why the view built below holds
  // the local name alone. Both are this function's own copies, so the caller's full name stays
  // intact for an error message.
  if(!xml_match_namespace(name, length, uri, N - 1))
    return std::string_view();
  return std::string_view(name, length);
}

// A list element: children of one name in the CPIX namespace each get the
// parser that `make` builds from their attributes; others are skipped.
struct xml_list : xml_element_parser
{
  using make_t = std::function<element_parser_ptr(char const** atts)>;

  xml_list(std::string_view child_name, make_t make)
    : child_name_(child_name), make_(std::move(make))
  {
  }

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** atts) override
  {
    // An element from another namespace yields an empty local name, which equals no child name, so
    // it is passed over even when its local part matches.
    if(local_name_in(name, length, cpix_namespace) != child_name_)
      return warn_element();
    return make_(atts);
  }

  // A view, not a copy: the callers pass string literals, which outlive the parser.
  std::string_view child_name_;
  make_t make_;
};

// ---------------------------------------------------------------------------
// Attribute values of filters
// ---------------------------------------------------------------------------

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// The unsigned 32-bit number of the digits at `p`, moving `p` past them.
uint32_t read_unsigned(char const*& p)
{
  // At least one digit is required here, so an empty value, a sign or a leading blank fails. What
  // follows the digits is left for the caller to judge.
  if(!is_digit(*p))
    fail("digit excepted");
  uint64_t value = 0;
  for(; is_digit(*p); ++p)
  {
    // The 64-bit sum cannot wrap, as the limit is checked after each digit: "4294967296" reaches
    // 429496729 after nine digits, then 4294967296, one above UINT32_MAX, and fails.
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if(value > UINT32_MAX)
      fail("integer overflow");
  }
  return static_cast<uint32_t>(value);
}

uint32_t parse_unsigned(char const* text)
{
  uint32_t const value = read_unsigned(text);
  // The whole attribute has to be the number: "12 " and "12px" stop after the 2 and fail here.
  if(*text != '\0')
    fail("digit expected");
  return value;
}

bool parse_boolean(char const* text)
{
  // The comparison is exact, so "True", " true" and an empty value end in the failure below.
  if(std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0)
    return false;
  if(std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0)
    return true;
  fail("boolean value ('false', '0', 'true', or '1') expected");
}

// "n", "n/d" or "n:d", reduced.
frac32_t parse_frame_rate(char const* text)
{
  // "30000/1001" gives 30000 over 1001, "25" gives 25 over 1, and "50:2" gives 25 over 1 once
  // reduced. "30/" fails, because a separator must be followed by a digit.
  uint32_t const numerator = read_unsigned(text);
  uint32_t denominator = 1;
  if(*text == '/' || *text == ':')
  {
    ++text;
    denominator = read_unsigned(text);
  }
  if(*text != '\0')
    fail("digit expected");
  return frac32_t(numerator, denominator);
}

// The attribute `name` read by `parse`; nothing when it is absent.
template<typename T>
optional<T> opt_attribute(char const** atts, char const* name, T (*parse)(char const*))
{
  // Only a missing attribute counts as absent. One that is there but empty goes to the parse
  // function, and the three used here refuse it.
  char const* value = xml_get_attribute(atts, name);
  return value != nullptr ? optional<T>(parse(value)) : optional<T>();
}

optional<uint32_t> opt_unsigned(char const** atts, char const* name)
{
  return opt_attribute(atts, name, parse_unsigned);
}

optional<bool> opt_boolean(char const** atts, char const* name)
{
  return opt_attribute(atts, name, parse_boolean);
}

optional<frac32_t> opt_frame_rate(char const** atts, char const* name)
{
  return opt_attribute(atts, name, parse_frame_rate);
}

// The attribute `name`; failing with `missing` when it is absent.
char const* required_attribute(char const** atts, char const* name, char const* missing)
{
  // Presence is all that is checked; an empty value passes and is left to whatever reads it next.
  char const* value = xml_get_attribute(atts, name);
  if(value == nullptr)
    fail(missing);
  return value;
}

// ---------------------------------------------------------------------------
// Embedded signalling of a DRM system
// ---------------------------------------------------------------------------

// The PSSH element's bytes as one box, `pssh` or its PIFF 'uuid' form. The
// box is the decoded bytes: a size field that claims more than them is
// refused, one that claims less is not looked at.
pssh_t read_pssh(std::vector<uint8_t> const& bytes, drm_system_t const& system)
{
  box_reader::box_t const box(bytes.data(), bytes.size());
  // Called for its checks alone, the result being dropped. They have to come before the raw reads
  // below, which take bytes 0 to 3 and, for a 64-bit size, bytes 8 to 15.
  box.get_payload_size(); // "size_ >= 8" and a complete 64-bit header
  uint64_t declared = read_32(bytes.data());
  // In the box format a size of 1 means that the real size follows the type as 64 bits. With 32
  // bytes at hand, a declared 40 fails and a declared 24 passes; 0, which stands for a box that
  // runs to the end, passes too.
  if(declared == 1)
    declared = read_64(bytes.data() + 8);
  if(declared > bytes.size())
    fail("PSSH box size " + std::to_string(declared) + " exceeds the " +
         std::to_string(bytes.size()) + " bytes of the PSSH element");

  pssh_t pssh = pssh_t::pssh_t_from_box(pssh_i(box));
  // The box is stored under the systemId of its DRMSystem element, so a box of another system
  // would be announced under the wrong one.
  if(pssh.system_id_ != system.system_id_)
    fail("system id mismatch in pssh box");
  // A box without a key id list passes, as version 0 of the format has none. When there is a list,
  // the key id of this DRMSystem must be in it, though others may stand beside it.
  if(!pssh.kids_.empty() &&
     std::find(pssh.kids_.begin(), pssh.kids_.end(), system.kid_) ==
       pssh.kids_.end())
    fail("kid value not found in PSSH box");
  return pssh;
}

// The wrapper element around decoded ContentProtectionData: hands it to
// the ContentProtection reader of the MPD model.
struct xml_content_protection_data_root : xml_element_parser
{
  explicit xml_content_protection_data_root(
    mpd::content_protection_data_t& data)
    : data_(data)
  {
  }

  element_parser_ptr on_child_element(char const* /* name */,
                                      uint32_t /* length */,
                                      char const** /* atts */) override
  {
    // The one child seen here is the wrapper written by read_content_protection_data, so its name
    // needs no check; the real elements are the children of that wrapper.
    return mpd::read_content_protection_data(data_);
  }

  mpd::content_protection_data_t& data_;
};

// The children of an MPD ContentProtection descriptor, as a DRM system
// gives them: a sequence of elements, read inside a wrapper element. The
// elements are written for an MPD, where the prefixes of Common Encryption,
// DASH-IF, PlayReady and ClearKey are declared already: the wrapper declares
// them too, so that `<dashif:laurl>` reads without a declaration of its own.
mpd::content_protection_data_t
read_content_protection_data(mp4_process_context_t& context,
                             std::vector<uint8_t> const& bytes)
{
  static constexpr char open[] =
    "<root xmlns:cenc=\"urn:mpeg:cenc:2013\""
    " xmlns:dashif=\"https://dashif.org/CPS\""
    " xmlns:mspr=\"urn:microsoft:playready\""
    " xmlns:clearkey=\"http://dashif.org/guidelines/clearKey\">";
  static constexpr char close[] = "</root>";

  mpd::content_protection_data_t data;
  xml_parser_t parser(
    &context, std::make_unique<xml_content_protection_data_root>(data), true);
  // The three pieces are one document to the parser, so only the last is marked final. The sizes
  // leave out the terminating zero of each literal, which XML does not allow.
  parser(open, open + sizeof open - 1, false);
  parser(bytes.data(), bytes.data() + bytes.size(), false);
  parser(close, close + sizeof close - 1, true);
  return data;
}

// ---------------------------------------------------------------------------
// DRMSystemList
// ---------------------------------------------------------------------------

// One DRMSystem. The entry is in the document from its start; its
// signalling is filled in when the element ends.
struct xml_drm_system : xml_element_parser
{
  xml_drm_system(mp4_process_context_t& context,
                 std::vector<drm_system_t>& systems, char const** atts)
    : context_(context), systems_(systems)
  {
    // Both ids are required before the entry is added, since together they say which system and
    // which key the signalling belongs to.
    char const* system_id =
      required_attribute(atts, "systemId", "missing systemId attribute in DRMSystem element");
    char const* kid =
      required_attribute(atts, "kid", "missing kid attribute in DRMSystem element");
    drm_system_t system(uuid_to_uint128_ntbs(system_id),
                        uuid_to_uint128_ntbs(kid));
    if(char const* name = xml_get_attribute(atts, "name"))
      system.name_ = name;
    // Taken before the push, the size is the index of the new entry. Unlike a pointer or reference
    // to the entry, an index stays valid when the vector grows and moves its elements.
    index_ = systems_.size();
    systems_.push_back(std::move(system));
  }

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** atts) override
  {
    std::string_view const local = local_name_in(name, length, cpix_namespace);
    if(local == "PSSH")
      return base64_child(pssh_, "duplicate PSSH element");
    if(local == "ContentProtectionData")
      return base64_child(content_protection_data_,
                          "duplicate ContentProtectionData element");
    if(local == "HLSSignalingData")
    {
      // Without a playlist attribute the data is for the media playlist. "variant" is another word
      // for "media", so one element of each in the same DRMSystem counts as a duplicate; an
      // unknown value is passed over rather than refused.
      char const* playlist = xml_get_attribute(atts, "playlist");
      std::string_view const which = playlist != nullptr ? playlist : "media";
      if(which == "media" || which == "variant")
        return base64_child(
          hls_media_, "duplicate HLSSignalingData element for media playlist");
      if(which == "master")
        return base64_child(
          hls_master_,
          "duplicate HLSSignalingData element for master playlist");
      return warn_element();
    }
    if(local == "SmoothStreamingProtectionHeaderData")
    {
      // This child holds plain text that is kept as it stands, not base64, so it cannot go through
      // base64_child and repeats its duplicate check.
      if(smooth_)
        fail("duplicate SmoothStreamingProtectionHeaderData element");
      smooth_.emplace();
      return std::make_unique<xml_element_string>(&*smooth_);
    }
    if(local == "HDSSignalingData")
      return base64_child(hds_, "duplicate HDSSignalingData element");
    if(local == "URIExtXKey")
      return base64_child(key_uri_, "duplicate URIExtXKey element");
    return warn_element();
  }

  void end_element(char const* /* name */) override
  {
    // The entry is looked up again by index here, and the read_pssh check below relies on the
    // system id and key id that the constructor stored in it.
    drm_system_t& system = systems_[index_];
    if(pssh_)
      system.pssh_ = read_pssh(*pssh_, system);
    if(content_protection_data_)
    {
      // Set even when the element is empty, because present but empty differs from absent:
      // get_mpd_signaling builds the descriptor itself for empty data, but falls back to the
      // implied signalling when there is none. Empty data is not parsed.
      system.content_protection_data_.emplace();
      if(!content_protection_data_->empty())
        *system.content_protection_data_ =
          read_content_protection_data(context_, *content_protection_data_);
    }
    if(hls_media_)
      system.hls_signaling_data_media_ =
        detail::parse_hls_signaling_data(text_of(*hls_media_));
    if(hls_master_)
      system.hls_signaling_data_master_ =
        detail::parse_hls_signaling_data(text_of(*hls_master_));
    if(key_uri_)
      system.hls_key_uri_ = text_of(*key_uri_);
    if(smooth_)
      system.smooth_protection_header_ = *smooth_;
    if(hds_)
    {
      // As with ContentProtectionData, an empty element leaves a present but default value and is
      // not parsed.
      system.hds_signaling_data_.emplace();
      if(!hds_->empty())
        *system.hds_signaling_data_ = f4m::read_drm_additional_header(
          context_, reinterpret_cast<char const*>(hds_->data()), hds_->size());
    }
  }

  static std::string text_of(std::vector<uint8_t> const& bytes)
  {
    return std::string(bytes.begin(), bytes.end());
  }

  // A child that may occur once and holds base64 text.
  static element_parser_ptr base64_child(optional<std::vector<uint8_t>>& buffer,
                                         char const* duplicate_message)
  {
    if(buffer)
      fail(duplicate_message);
    // Filling the optional now marks the element as seen, so a second one is caught even if the
    // first was empty. The child parser writes through this pointer, so the buffer must stay in
    // place until the child ends.
    buffer.emplace();
    return std::make_unique<xml_element_base64>(&*buffer);
  }

  mp4_process_context_t& context_;
  std::vector<drm_system_t>& systems_;
  std::size_t index_ = 0;
  // Decoded content of the children, held until end_element; an unset optional means that the
  // child did not occur.
  optional<std::vector<uint8_t>> pssh_;
  optional<std::vector<uint8_t>> content_protection_data_;
  optional<std::vector<uint8_t>> hls_media_;
  optional<std::vector<uint8_t>> hls_master_;
  optional<std::string> smooth_;
  optional<std::vector<uint8_t>> hds_;
  optional<std::vector<uint8_t>> key_uri_;
};

element_parser_ptr xml_drm_system_list(mp4_process_context_t& context,
                                       std::vector<drm_system_t>& systems)
{
  // The lambda keeps references to the context and the vector, both of which belong to the caller
  // of read_cpix or to its document and so outlive the parsers.
  return std::make_unique<xml_list>("DRMSystem", [&context, &systems](char const** atts) {
    return std::make_unique<xml_drm_system>(context, systems, atts);
  });
}

// ---------------------------------------------------------------------------
// ContentKeyList
// ---------------------------------------------------------------------------

// pskc:Secret: the 16 bytes of its pskc:PlainValue become the key. The
// bytes are a secret: no message carries them.
struct xml_pskc_secret_t : xml_element_parser
{
  explicit xml_pskc_secret_t(uint128_t& cek) : cek_(cek) {}

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** /* atts */) override
  {
    // An encrypted value and the other PSKC children are not read.
    if(local_name_in(name, length, pskc_namespace) != "PlainValue")
      return warn_element();
    if(seen_plain_value_)
      fail("duplicate pskc:PlainValue element");
    // The flag is needed because an empty PlainValue leaves the same empty buffer as a missing
    // one, and the two get different messages in end_element.
    seen_plain_value_ = true;
    return std::make_unique<xml_element_base64>(&plain_value_);
  }

  void end_element(char const* /* name */) override
  {
    if(!seen_plain_value_)
      fail("missing pskc:PlainValue element");
    // The check also guards the read below, which takes exactly 16 bytes. A 32-byte value, such as
    // a key with an IV appended, is refused with a hint to explicitIV; a 15-byte one fails without
    // the hint.
    if(plain_value_.size() != 16)
    {
      std::string text = "pskc:PlainValue data must be 16 bytes";
      if(plain_value_.size() > 16)
        text += " (use explicitIV attribute in ContentKey element for "
                "initialization vector)";
      fail(text);
    }
    cek_ = read_uint128(plain_value_.data());
  }

  // Refers to the CEK inside the key_ of the enclosing xml_content_key_t, which stays alive until
  // its own element ends.
  uint128_t& cek_;
  bool seen_plain_value_ = false;
  std::vector<uint8_t> plain_value_;
};

// Data: every pskc:Secret in it writes the key.
struct xml_cpix_data_t : xml_element_parser
{
  explicit xml_cpix_data_t(uint128_t& cek) : cek_(cek) {}

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** /* atts */) override
  {
    // Each Secret gets a fresh parser but the same destination, so with several of them the last
    // one's value remains.
    if(local_name_in(name, length, pskc_namespace) == "Secret")
      return std::make_unique<xml_pskc_secret_t>(cek_);
    return warn_element();
  }

  uint128_t& cek_;
};

// One ContentKey: its attributes are read at the start, the key joins the
// document at the end.
struct xml_content_key_t : xml_element_parser
{
  xml_content_key_t(content_keys_t& keys, char const** atts) : keys_(keys)
  {
    char const* kid =
      required_attribute(atts, "kid", "missing kid attribute in ContentKey element");
    key_.kid_ = uuid_to_uint128_ntbs(kid);
    // Without the attribute the IV stays unset, which lets the provider's protect_track fall back
    // to the default IV.
    if(char const* iv = xml_get_attribute(atts, "explicitIV"))
      key_.explicit_iv_ = parse_iv_base64(iv, iv + std::strlen(iv));
    if(char const* scheme = xml_get_attribute(atts, "commonEncryptionScheme"))
      key_.common_encryption_scheme_.emplace(parse_scheme_type(scheme));
  }

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** /* atts */) override
  {
    if(local_name_in(name, length, cpix_namespace) != "Data")
      return warn_element();
    // The optional doubles as the mark that a Data element was seen. A ContentKey with no Data
    // keeps it unset, and an output that needs the key is later refused by require_cek with "No
    // CEK specified for KID".
    if(key_.cek_)
      fail("duplicate Data element");
    // A Data element without a Secret leaves a key of zero bytes.
    key_.cek_.emplace();
    return std::make_unique<xml_cpix_data_t>(*key_.cek_);
  }

  void end_element(char const* /* name */) override
  {
    // Added only now, because the Data child writes through a reference into key_ and the copy
    // must be made after the CEK has arrived.
    keys_.push_back(key_);
  }

  content_keys_t& keys_;
  content_key_t key_;
};

element_parser_ptr xml_content_key_list(content_keys_t& keys)
{
  return std::make_unique<xml_list>("ContentKey", [&keys](char const** atts) {
    return std::make_unique<xml_content_key_t>(keys, atts);
  });
}

// ---------------------------------------------------------------------------
// ContentKeyPeriodList
// ---------------------------------------------------------------------------

// One ContentKeyPeriod joins the document at its start; its children are
// not read.
element_parser_ptr read_key_period(std::vector<content_key_period_t>& periods,
                                   char const** atts)
{
  char const* id =
    required_attribute(atts, "id", "ContentKeyPeriod element did not contain id attribute");
  // Periods are supported by start and end time only, so one that is numbered by index is refused
  // even if it carries times as well.
  if(xml_get_attribute(atts, "index") != nullptr)
    fail("ContentKeyPeriod must not contain index attribute");
  char const* start =
    required_attribute(atts, "start", "ContentKeyPeriod element did not contain start attribute");
  char const* end =
    required_attribute(atts, "end", "ContentKeyPeriod element did not contain end attribute");

  content_key_period_t period;
  period.id_ = id;
  period.start_ = read_time_ntbs(start);
  period.end_ = read_time_ntbs(end);
  periods.push_back(std::move(period));
  // The period is complete from its attributes, so the parser returned here only has to consume
  // what lies inside the element.
  return skip_element();
}

element_parser_ptr
xml_key_period_list(std::vector<content_key_period_t>& periods)
{
  return std::make_unique<xml_list>("ContentKeyPeriod", [&periods](char const** atts) {
    return read_key_period(periods, atts);
  });
}

// ---------------------------------------------------------------------------
// ContentKeyUsageRuleList
// ---------------------------------------------------------------------------

filter_t make_period_filter(char const** atts)
{
  // The id is kept as text and not looked up among the periods here, so the usage rules may come
  // before the period list in the document.
  char const* period_id =
    required_attribute(atts, "periodId",
                       "KeyPeriodFilter element does not contain periodId attribute");
  period_filter_t filter;
  filter.period_id_ = period_id;
  return filter_t(std::move(filter));
}

filter_t make_video_filter(char const** atts)
{
  // An absent bound stays unset instead of becoming 0, which keeps "no limit" apart from a limit
  // of 0. The audio and bitrate filters do the same.
  video_filter_t filter;
  filter.min_pixels_ = opt_unsigned(atts, "minPixels");
  filter.max_pixels_ = opt_unsigned(atts, "maxPixels");
  filter.hdr_ = opt_boolean(atts, "hdr");
  filter.wcg_ = opt_boolean(atts, "wcg");
  filter.min_fps_ = opt_frame_rate(atts, "minFps");
  filter.max_fps_ = opt_frame_rate(atts, "maxFps");
  return filter_t(std::move(filter));
}

filter_t make_audio_filter(char const** atts)
{
  audio_filter_t filter;
  filter.min_channels_ = opt_unsigned(atts, "minChannels");
  filter.max_channels_ = opt_unsigned(atts, "maxChannels");
  return filter_t(std::move(filter));
}

filter_t make_bitrate_filter(char const** atts)
{
  bitrate_filter_t filter;
  filter.min_bitrate_ = opt_unsigned(atts, "minBitrate");
  filter.max_bitrate_ = opt_unsigned(atts, "maxBitrate");
  return filter_t(std::move(filter));
}

// Pairs the name of a filter element with the function that builds the filter from its attributes.
struct filter_kind_t
{
  std::string_view name_;
  filter_t (*make_)(char const** atts);
};

// A new kind of filter needs an entry here; until it has one, a document that uses it fails to
// read.
constexpr filter_kind_t filter_kinds[] = {
  { "KeyPeriodFilter", make_period_filter },
  { "VideoFilter", make_video_filter },
  { "AudioFilter", make_audio_filter },
  { "BitrateFilter", make_bitrate_filter },
};

// The filters of one ContentKeyUsageRule; only the four filter elements may
// appear in the CPIX namespace.
struct xml_filter_list : xml_element_parser
{
  explicit xml_filter_list(std::vector<usage_rule_t>& rules, std::size_t index)
    : rules_(rules), index_(index)
  {
  }

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** atts) override
  {
    std::string_view const local = local_name_in(name, length, cpix_namespace);
    // Extensions from other namespaces are passed over. This test must come before the table
    // search, or they would end in the failure below with an empty name.
    if(local.empty())
      return warn_element();
    for(filter_kind_t const& kind : filter_kinds)
    {
      if(local == kind.name_)
      {
        // Filters are defined by their attributes alone, so the filter is complete now and
        // anything nested in the element is skipped.
        rules_[index_].filters_.push_back(kind.make_(atts));
        return skip_element();
      }
    }
    // Filters narrow the tracks that a rule applies to, so ignoring an unknown one would let the
    // rule match more than it says and give a track the wrong key.
    fail("unsupported ContentKeyUsageRule element type '" +
         std::string(local) + "'");
  }

  std::vector<usage_rule_t>& rules_;
  // Position of the rule in the vector, used instead of a reference because adding rules may move
  // the elements.
  std::size_t index_;
};

// One ContentKeyUsageRule joins the document at its start; its children
// add its filters.
element_parser_ptr read_usage_rule(std::vector<usage_rule_t>& rules,
                                   char const** atts)
{
  char const* kid =
    required_attribute(atts, "kid", "missing kid attribute in ContentKeyUsageRule element");
  usage_rule_t rule;
  rule.kid_ = uuid_to_uint128_ntbs(kid);
  rules.push_back(std::move(rule));
  // The rule was just added at the end, so the third rule gets index 2. A rule without filter
  // children keeps an empty filter list.
  return std::make_unique<xml_filter_list>(rules, rules.size() - 1);
}

element_parser_ptr xml_usage_rule_list(std::vector<usage_rule_t>& rules)
{
  return std::make_unique<xml_list>("ContentKeyUsageRule",
                                    [&rules](char const** atts) {
                                      return read_usage_rule(rules, atts);
                                    });
}

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------

struct xml_cpix : xml_element_parser
{
  xml_cpix(mp4_process_context_t& context, cpix_t& document)
    : context_(context), document_(document)
  {
  }

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** /* atts */) override
  {
    std::string_view const local = local_name_in(name, length, cpix_namespace);
    // The lists may come in whatever order the document has them, and a list that occurs twice
    // appends to the same vector. Other children of CPIX are passed over.
    if(local == "ContentKeyList")
      return xml_content_key_list(document_.content_keys_);
    if(local == "DRMSystemList")
      return xml_drm_system_list(context_, document_.drm_systems_);
    if(local == "ContentKeyPeriodList")
      return xml_key_period_list(document_.content_key_periods_);
    if(local == "ContentKeyUsageRuleList")
      return xml_usage_rule_list(document_.usage_rules_);
    return warn_element();
  }

  mp4_process_context_t& context_;
  cpix_t& document_;
};

struct xml_cpix_root : xml_element_parser
{
  xml_cpix_root(mp4_process_context_t& context, cpix_t& document)
    : context_(context), document_(document)
  {
  }

  element_parser_ptr on_child_element(char const* name, uint32_t length,
                                      char const** /* atts */) override
  {
    if(local_name_in(name, length, cpix_namespace) == "CPIX")
      return std::make_unique<xml_cpix>(context_, document_);
    // The name as the reader reports it, without the prefix it may carry.
    xml_name_parts_t const parts = xml_split_name(name, length);
    // Shows "urn:example|Foo" for an element in a namespace and just "Foo" for one without.
    std::string shown = parts.namespace_uri_;
    if(!shown.empty())
      shown += '|';
    shown += parts.local_name_;
    // Unlike fail, this gives TROV_400 directly: a wrong root means that the resource is no CPIX
    // document at all.
    throw exception(TROV_400, "Expected CPIX as root element (" + shown + ")");
  }

  mp4_process_context_t& context_;
  cpix_t& document_;
};

} // namespace

cpix_t read_cpix(mp4_process_context_t& context, buckets_t const& buckets)
{
  // Declared before the parser, so that it is destroyed after the element parsers that refer to
  // it. If the read throws, the partly filled document goes with it and the caller gets nothing.
  cpix_t document;
  xml_parser_t parser(&context,
                      std::make_unique<xml_cpix_root>(context, document), true);
  // All buckets are fed in one call marked as the end of input, so a document that is cut short is
  // an error rather than a wait for more data.
  parser.feed_buckets(&buckets, true);
  return document;
}

} // namespace cpix
} // namespace trov
