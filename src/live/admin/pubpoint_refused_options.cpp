#include "live/admin/pubpoint_refused_options.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"

namespace trov {

namespace {

/// The text-valued ones among the refused options, with their fields.
struct refused_text_option_t
{
  char const* name;
  std::string ism_t::*field;
};

constexpr refused_text_option_t refused_text_options[] = {
  {"database_path", &ism_t::database_path},
  {"clientManifestRelativePath", &ism_t::clientManifestRelativePath},
  {"event_id", &ism_t::event_id},
  {"iss_base_path", &ism_t::iss_base_path},
  {"hls_base_path", &ism_t::hls_base_path},
  {"hds_base_path", &ism_t::hds_base_path},
  {"mpd_base_path", &ism_t::mpd_base_path},
  {"base_location", &ism_t::base_location},
  {"purchase_location", &ism_t::purchase_location}};

[[noreturn]] void refuse_body_option(char const* name)
{
  throw exception(TROV_400, std::string("Option ") + name +
                              " may not be set by a publishing-point request");
}

} // namespace

bool is_refused_pubpoint_option(std::string const& name)
{
  for(auto const& option : refused_text_options)
    if(name == option.name)
      return true;
  for(auto const& option : ism_key_document_options)
    if(name == option.name)
      return true;
  return false;
}

void check_ingest_query(mp4_process_context_t const& context)
{
  for(auto const& pair : get_request_option_pairs(context))
    if(is_refused_pubpoint_option(pair.first))
      throw exception(TROV_400, "Option " + pair.first +
                                  " may not be set by an ingest request");
}

void check_refused_options_unchanged(ism_t const& body,
                                     ism_t const& reference)
{
  for(auto const& option : refused_text_options)
    if(body.*option.field != reference.*option.field)
      refuse_body_option(option.name);
  for(auto const& option : ism_key_document_options)
    if(body.*option.url != reference.*option.url)
      refuse_body_option(option.name);
}

} // namespace trov
