#include "drm/cpix_mpd_signaling.h"

#include "core/mp4_util.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_provider.h"
#include "drm/guid_kid.h"
#include "drm/pssh_box.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/sinf_schi.h"
#include "xml/mp4_xml_writer.h"

namespace trov {
namespace cpix {

namespace {

constexpr char playready_mpd_namespace[] = "urn:microsoft:playready";
constexpr char marlin_mpd_namespace[] =
  "urn:marlin:mas:1-0:services:schemas:mpd";
constexpr char marlin_kid_prefix[] = "urn:marlin:kid:";

// An element with only its namespace declaration and inline text.
void write_namespaced_element(indent_writer_t& writer, char const* name,
                              char const* ns, std::string const& text)
{
  writer.start_element(name);
  writer.write_attribute("xmlns", ns);
  writer.close_start_tag();
  writer.write_text(text);
  writer.end_element(name, true);
}

std::string text_of(xml_text_builder_t const& builder)
{
  std::vector<uint8_t> const bytes =
    buckets_flatten_to_vector(builder.buckets_.get());
  return std::string(bytes.begin(), bytes.end());
}

// Systems that MPEG-DASH players never meet: FairPlay and whole-segment
// AES-128 exist for HLS alone.
bool has_mpd_form(uint128_t const& system_id)
{
  return system_id != fairplay_system_id && system_id != aes_128_system_id;
}

// The document's children for the descriptor, with the system's PSSH as
// `cenc:pssh` when they hold none: a player that builds its licence request
// from the MPD needs it, and the document gives it for every output.
mpd::content_protection_data_t
with_document_pssh(mpd::content_protection_data_t data,
                   drm_system_t const& system)
{
  if(data.pssh_.empty() && system.pssh_)
    data.pssh_ = pssh_box_bytes(*system.pssh_);
  return data;
}

// A DRM system that a document lists without ContentProtectionData is
// still announced, for a player picks its key system by the descriptor's
// scheme alone (and waits for ever when none it knows is there).
optional<mpd::content_protection_data_t>
implied_mpd_signaling(drm_system_t const& system)
{
  if(!has_mpd_form(system.system_id_))
    return optional<mpd::content_protection_data_t>();
  return optional<mpd::content_protection_data_t>(
    with_document_pssh(mpd::content_protection_data_t(), system));
}

} // namespace

optional<mpd::content_protection_data_t>
get_mpd_signaling(drm_system_t const& system, bool include_pssh,
                  sinf_t const& sinf)
{
  optional<mpd::content_protection_data_t> const& data =
    system.content_protection_data_;
  if(!data)
    return implied_mpd_signaling(system);
  if(data->empty())
    return optional<mpd::content_protection_data_t>(
      detail::create_mpd_signaling(system.system_id_, system.kid_,
                                   system.pssh_, include_pssh, sinf));
  return optional<mpd::content_protection_data_t>(
    with_document_pssh(*data, system));
}

void require_mpd_signaling(ism_t const& ism, cpix_result_t const& result)
{
  if(!ism.mpd_inline_drm)
    return;
  for(drm_system_t const& system : result.drm_systems_)
  {
    optional<mpd::content_protection_data_t> const& data =
      system.content_protection_data_;
    if(!data || !data->empty() || system.system_id_ == marlin_system_id)
      continue;
    if(system.pssh_ && system.pssh_->system_id_ == system.system_id_)
      continue;
    std::string const name = get_drm_system_name(system.system_id_);
    refuse_keys(ism, playout_format_mpd,
                "No PSSH for KID " + uint128_to_uuid(result.kid_) +
                  " of DRM system " +
                  (name.empty() ? uint128_to_uuid(system.system_id_) : name) +
                  (has_cpix_url(ism) ? " in the CPIX document" : "") +
                  ", which mpd_inline_drm needs");
  }
}

namespace detail {

mpd::content_protection_data_t
create_mpd_signaling(uint128_t const& system_id, uint128_t const& kid,
                     optional<pssh_t> const& pssh, bool include_pssh,
                     sinf_t const& sinf)
{
  mpd::content_protection_data_t data;
  if(system_id == playready_system_id && include_pssh)
  {
    sinf_schi_t const schi(sinf);
    tenc_t const tenc(schi.get_tenc());
    data.xml_ = playready_mpd_elements(system_id, kid, tenc, pssh);
  }
  else if(system_id == marlin_system_id)
  {
    // Marlin clients take their key ids from the content-id list.
    data.xml_ = marlin_mpd_elements(std::vector<uint128_t>{kid});
    include_pssh = false;
  }

  if(include_pssh)
    data.pssh_ = pssh_box_bytes(get_pssh(system_id, kid, pssh));
  return data;
}

std::string playready_mpd_elements(uint128_t const& system_id,
                                   uint128_t const& kid, tenc_t const& tenc,
                                   optional<pssh_t> const& pssh)
{
  pssh_t const& header = get_pssh(system_id, kid, pssh);

  xml_text_builder_t builder;
  indent_writer_t& writer = builder.writer_;
  // The text starts with the first start tag, not a line break.
  writer.same_line_ = true;
  write_namespaced_element(writer, "IsEncrypted", playready_mpd_namespace,
                           to_decimal_u32(tenc.is_protected_));
  write_namespaced_element(writer, "IV_Size", playready_mpd_namespace,
                           to_decimal_u32(tenc.per_sample_iv_size_));
  write_namespaced_element(writer, "kid", playready_mpd_namespace,
                           guid_kid_base64(tenc.default_kid_));
  write_namespaced_element(writer, "pro", playready_mpd_namespace,
                           base64_encode_to_string(header.data_));
  return text_of(builder);
}

std::string marlin_mpd_elements(std::vector<uint128_t> const& kids)
{
  xml_text_builder_t builder;
  indent_writer_t& writer = builder.writer_;
  writer.same_line_ = true;
  writer.start_element("MarlinContentIds");
  writer.write_attribute("xmlns", marlin_mpd_namespace);
  writer.close_start_tag();
  for(uint128_t const& kid : kids)
    writer.write_element_string(
      "MarlinContentId",
      marlin_kid_prefix + uint128_to_hex(kid, encode_lower_case));
  writer.end_element("MarlinContentIds");
  return text_of(builder);
}

} // namespace detail
} // namespace cpix
} // namespace trov
