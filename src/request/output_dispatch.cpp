#include "request/output_dispatch.h"

#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "dash/output_dash.h"
#include "transcode/output_jpg.h"
#include "dash/output_mpd.h"
#include "dash/output_sitemap.h"
#include "drm/cpix_provider.h"
#include "hls/output_aac.h"
#include "hls/output_m3u8.h"
#include "hls/output_ts.h"
#include "hls/segment_front.h"
#include "live/admin/output_pubpoint.h"
#include "live/admin/pubpoint_purge.h"
#include "manifest/ism.h"
#include "manifest/load_server_manifest.h"
#include "manifest/request_front.h"
#include "mp4/mp4_writer_options.h"
#include "progressive/mp4_fragment_file.h"
#include "progressive/output_mov.h"
#include "request/output_progressive.h"
#include "smooth_hds/output_f4f.h"
#include "smooth_hds/output_f4m.h"
#include "smooth_hds/output_ismc.h"
#include "smooth_hds/output_ismv.h"
#include "subtitle/output_smptett.h"
#include "subtitle/output_ttml.h"
#include "subtitle/output_webvtt.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace trov {

namespace {

constexpr std::string_view event_prefix = "events(";
constexpr std::string_view sitemap_suffix = ".sitemap.xml";
constexpr std::string_view smooth_fragment_prefix = "qualitylevels(";

// The writers chosen by the extension of the name alone, with what each
// needs done before its own work. A row has one writer: the one that takes
// the name, or the one that takes what the front read from it.
struct extension_row_t
{
  file_format_t format;
  request_front_t const* front;
  request_writer_t writer;
  named_request_writer_t named_writer = nullptr;
};

constexpr extension_row_t extension_rows[] = {
  { FILE_FORMAT_ISMC, &smooth_manifest_front, write_client_manifest },
  { FILE_FORMAT_AAC, &hls::audio_segment_front, output_aac },
  { FILE_FORMAT_AC3, &hls::audio_segment_front, output_ac3 },
  { FILE_FORMAT_EC3, &hls::audio_segment_front, output_ec3 },
  { FILE_FORMAT_BOOTSTRAP, &hds_bootstrap_front, write_bootstrap },
  { FILE_FORMAT_CSM, &smooth_manifest_front, write_composite_manifest },
  { FILE_FORMAT_DASH, &dash_segment_front, nullptr, write_dash_segment },
  { FILE_FORMAT_DRMFAXS, &hds_drm_front, write_drmfaxs },
  { FILE_FORMAT_DRMMETA, &hds_drm_front, write_drmmeta },
  { FILE_FORMAT_F4M, &f4m_front, write_f4m },
  { FILE_FORMAT_JPG, &jpg_front, output_jpg },
  { FILE_FORMAT_M3U8, &m3u8_front, output_m3u8 },
  { FILE_FORMAT_M4S, &m4s_segment_front, nullptr, write_m4s },
  { FILE_FORMAT_MPD, &mpd_front, output_mpd },
  { FILE_FORMAT_SMPTETT, &smptett_front, output_smptett },
  { FILE_FORMAT_TS, &hls::ts_segment_front, output_ts },
  { FILE_FORMAT_TTML, &ttml_front, output_ttml },
  { FILE_FORMAT_VTT, &webvtt_front, output_webvtt },
};

extension_row_t const* find_extension_row(file_format_t format)
{
  for(extension_row_t const& row : extension_rows)
  {
    if(row.format == format)
      return &row;
  }
  return nullptr;
}

// The Smooth names that no extension tells: the client manifest and the
// fragments below "QualityLevels(...)".
bool is_client_manifest_name(file_format_t format, std::string_view name,
                             std::string_view)
{
  return format == FILE_FORMAT_UNKNOWN && iequals(name, "manifest");
}

bool is_smooth_fragment_name(file_format_t, std::string_view,
                             std::string_view stem)
{
  return istarts_with(stem, smooth_fragment_prefix);
}

// The writers chosen by the name, tried in this order after the extension
// rows, with what each needs done before its own work.
struct name_row_t
{
  bool (*matches)(file_format_t format, std::string_view name,
                  std::string_view stem);
  request_front_t const* front;
  request_writer_t writer;
};

constexpr name_row_t name_rows[] = {
  { is_client_manifest_name, &smooth_manifest_front, write_client_manifest },
  { is_smooth_fragment_name, &ismv_front, output_ismv },
};

// The extension row of `format`, else the first name row that matches;
// null for none.
struct row_t
{
  request_front_t const* front;
  request_writer_t writer;
  named_request_writer_t named_writer;
};

optional<row_t> find_row(file_format_t format, std::string_view name,
                         std::string_view stem)
{
  if(extension_row_t const* const row = find_extension_row(format))
    return row_t{ row->front, row->writer, row->named_writer };
  for(name_row_t const& row : name_rows)
  {
    if(row.matches(format, name, stem))
      return row_t{ row.front, row.writer, nullptr };
  }
  return {};
}

trov_result run_row(row_t const& row, mp4_process_context_t& context,
                    ism_t& ism, char const* first, char const* last)
{
  if(row.named_writer != nullptr)
    return run_request(*row.front, row.named_writer, context, ism, first, last);
  return run_request(*row.front, row.writer, context, ism, first, last);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
  return text.size() >= suffix.size() &&
         iequals(text.substr(text.size() - suffix.size()), suffix);
}

// Takes a leading "events(<id>)/" off `name` and stores the id as the
// manifest's event id.
void take_event_prefix(std::string_view& name, ism_t& ism)
{
  if(!istarts_with(name, event_prefix))
    return;

  std::size_t const slash = name.find('/', event_prefix.size());
  if(slash == std::string_view::npos || name[slash - 1] != ')')
    throw exception(TROV_PARSE_ERROR, "Invalid event_id");

  // An empty id is allowed: it names no event.
  ism.event_id = std::string(
    name.substr(event_prefix.size(), slash - 1 - event_prefix.size()));
  name.remove_prefix(slash + 1);
}

// Progressive outputs are served only where the manifest allows them.
void require_progressive_playout(ism_t const& ism)
{
  if(!ism.progressive_playout)
    throw exception(TROV_403, "Progressive download is forbidden");
}

// The commands of a live publishing point; their names are matched
// exactly. Returns false when `stem` is none of them.
bool run_pubpoint_command(mp4_process_context_t& context, ism_t& ism,
                          std::string_view stem, trov_result& result)
{
  if(stem == "purge" && context.is_post_)
  {
    if(pubpoint_purge(context) != 200)
      throw exception(context.result_, context.result_text_);
    result = TROV_OK;
    return true;
  }
  // A state that cannot be read throws TROV_503 with its reason: it is
  // answered as such, never as a made-up state word.
  if(stem == "state")
  {
    result = output_pubpoint_state(context, ism);
    return true;
  }
  // An empty archive (TROV_204) is still a whole document: monitoring
  // clients always get one to parse.
  if(stem == "archive")
  {
    output_pubpoint_archive(context, ism);
    result = TROV_OK;
    return true;
  }
  if(stem == "settings")
  {
    result = TROV_404;
    return true;
  }
  if(stem == "statistics")
  {
    output_pubpoint_statistics(context, ism);
    result = TROV_OK;
    return true;
  }
  return false;
}

// Chooses the writer by the name (after any event prefix), in the order of
// the rows; `file` is the whole option text.
trov_result dispatch(mp4_process_context_t& context, ism_t& ism,
                     std::string const& file, std::string_view name)
{
  // In: the length of the name; out: the length of its extension.
  std::size_t extension_length = name.size();
  file_format_t const format =
    get_format_by_extension(name.data(), extension_length);
  std::string_view const stem =
    name.substr(0, name.size() - extension_length);
  char const* const stem_first = stem.data();
  char const* const stem_last = stem.data() + stem.size();

  if(optional<row_t> const row = find_row(format, name, stem))
    return run_row(*row, context, ism, stem_first, stem_last);

  std::string const lower_file = to_lower_ascii(file);
  if(lower_file.find("seg") != std::string::npos &&
     lower_file.find("-frag") != std::string::npos)
    return output_f4f(context, ism, file.data(), file.data() + file.size());

  if(format == FILE_FORMAT_ISMV)
  {
    require_progressive_playout(ism);
    mp4_writer_options_t options;
    options.brands_.push_back(make_fourcc("piff"));
    mp4_fragment_file(context, ism, options, playout_format_iss, false);
    return TROV_OK;
  }

  if(format == FILE_FORMAT_MP4)
  {
    require_progressive_playout(ism);
    output_mov(context, ism, mp4_writer_options_t());
    set_progressive_content_type(context, name, ism);
    return TROV_OK;
  }

  trov_result result = TROV_OK;
  if(format == FILE_FORMAT_UNKNOWN && ism.is_isml() &&
     run_pubpoint_command(context, ism, stem, result))
    return result;

  throw exception(TROV_UNSUPPORTED_REQUEST_FOR_FILE, file);
}

} // namespace

trov_result dispatch_output(mp4_process_context_t& context, ism_t& ism)
{
  mp4_options_t const& options = *context.options_;
  TROV_ASSERT(!options.file.empty());

  std::string_view name = options.file;
  take_event_prefix(name, ism);

  if(ends_with_ignoring_case(name, sitemap_suffix))
    return output_sitemap_xml(
      context, ism, name.data(),
      name.data() + name.size() - sitemap_suffix.size());

  // Installs the keys that decrypt protected input for every writer below;
  // the provider is held until the writer is done.
  url_t decrypt_url = ism.decrypt_cpix;
  if(!decrypt_url.empty())
    decrypt_url.resolve(ism.url_);
  std::shared_ptr<cpix_provider_t> const decrypt_provider =
    create_decrypt_cpix_provider(decrypt_url, ism.drm_.keys, context);

  return dispatch(context, ism, options.file, name);
}

trov_result handle_output_streaming(mp4_process_context_t& context,
                                    url_t const& url)
{
  TROV_ASSERT(context.global_context);

  ism_t ism(url);
  load_server_manifest_from_url(context, ism);

  return dispatch_output(context, ism);
}

} // namespace trov
