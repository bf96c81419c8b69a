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

// A request name as the rows match it.
struct output_name_t
{
  /// The format its extension gives.
  file_format_t format;
  /// The name after any event prefix, and that without its extension.
  std::string_view name;
  std::string_view stem;
  /// The whole option text.
  std::string_view file;
  /// For a live publishing point; asked by POST.
  bool live_point;
  bool post;
};

// An answer that no front describes, made from the whole name.
using name_answer_t = trov_result (*)(mp4_process_context_t& context, ism_t& ism,
                                      output_name_t const& name);

// Whether a row's answer may be kept (kept_manifest): only playlists and
// manifests are, for they are asked for again and again.
enum class keeping_t
{
  made_each_time,
  may_be_kept
};

// How a row answers: the steps of its front, then its writer with what the
// front read from the name; or an answer of its own.
struct output_row_t
{
  request_front_t const* front = nullptr;
  request_writer_t writer = nullptr;
  name_answer_t answer = nullptr;
  keeping_t keeping = keeping_t::made_each_time;
};

constexpr output_row_t fronted(request_front_t const& front, request_writer_t writer,
                               keeping_t keeping = keeping_t::made_each_time)
{
  return output_row_t{ &front, writer, nullptr, keeping };
}

constexpr output_row_t answered(name_answer_t answer)
{
  return output_row_t{ nullptr, nullptr, answer, keeping_t::made_each_time };
}

constexpr keeping_t kept = keeping_t::may_be_kept;

// The writers chosen by the extension of the name alone.
struct extension_row_t
{
  file_format_t format;
  output_row_t row;
};

constexpr extension_row_t extension_rows[] = {
  { FILE_FORMAT_ISMC, fronted(smooth_manifest_front, write_client_manifest) },
  { FILE_FORMAT_AAC, fronted(hls::audio_segment_front, output_aac) },
  { FILE_FORMAT_AC3, fronted(hls::audio_segment_front, output_ac3) },
  { FILE_FORMAT_EC3, fronted(hls::audio_segment_front, output_ec3) },
  { FILE_FORMAT_BOOTSTRAP, fronted(hds_bootstrap_front, write_bootstrap) },
  { FILE_FORMAT_CSM, fronted(smooth_manifest_front, write_composite_manifest) },
  { FILE_FORMAT_DASH, fronted(dash_segment_front, write_dash_segment) },
  { FILE_FORMAT_DRMFAXS, fronted(hds_drm_front, write_drmfaxs) },
  { FILE_FORMAT_DRMMETA, fronted(hds_drm_front, write_drmmeta) },
  { FILE_FORMAT_F4M, fronted(f4m_front, write_f4m, kept) },
  { FILE_FORMAT_JPG, fronted(jpg_front, output_jpg) },
  { FILE_FORMAT_M3U8, fronted(m3u8_front, output_m3u8, kept) },
  { FILE_FORMAT_M4S, fronted(m4s_segment_front, write_m4s) },
  { FILE_FORMAT_MPD, fronted(mpd_front, output_mpd, kept) },
  { FILE_FORMAT_SMPTETT, fronted(smptett_front, output_smptett) },
  { FILE_FORMAT_TS, fronted(hls::ts_segment_front, output_ts) },
  { FILE_FORMAT_TTML, fronted(ttml_front, output_ttml) },
  { FILE_FORMAT_VTT, fronted(webvtt_front, output_webvtt) },
};

output_row_t const* find_extension_row(file_format_t format)
{
  for(extension_row_t const& row : extension_rows)
  {
    if(row.format == format)
      return &row.row;
  }
  return nullptr;
}

// The Smooth names that no extension tells: the client manifest and the
// fragments below "QualityLevels(...)".
bool is_client_manifest_name(output_name_t const& name)
{
  return name.format == FILE_FORMAT_UNKNOWN && iequals(name.name, "manifest");
}

bool is_smooth_fragment_name(output_name_t const& name)
{
  return istarts_with(name.stem, smooth_fragment_prefix);
}

// HDS fragments ("<stream>Seg<n>-Frag<m>"), matched anywhere in the whole
// option text, event prefix included.
bool is_hds_fragment_name(output_name_t const& name)
{
  std::string const lower_file = to_lower_ascii(name.file);
  return lower_file.find("seg") != std::string::npos &&
         lower_file.find("-frag") != std::string::npos;
}

trov_result answer_hds_fragment(mp4_process_context_t& context, ism_t& ism,
                                output_name_t const& name)
{
  return output_f4f(context, ism, name.file.data(), name.file.data() + name.file.size());
}

// Progressive outputs are served only where the manifest allows them.
void require_progressive_playout(ism_t const& ism)
{
  if(!ism.progressive_playout)
    throw exception(TROV_403, "Progressive download is forbidden");
}

bool is_ismv_name(output_name_t const& name)
{
  return name.format == FILE_FORMAT_ISMV;
}

trov_result answer_ismv_file(mp4_process_context_t& context, ism_t& ism,
                             output_name_t const&)
{
  require_progressive_playout(ism);
  mp4_writer_options_t options;
  options.brands_.push_back(make_fourcc("piff"));
  mp4_fragment_file(context, ism, options, playout_format_iss, false);
  return TROV_OK;
}

bool is_mp4_name(output_name_t const& name)
{
  return name.format == FILE_FORMAT_MP4;
}

trov_result answer_mp4_file(mp4_process_context_t& context, ism_t& ism,
                            output_name_t const& name)
{
  require_progressive_playout(ism);
  output_mov(context, ism, mp4_writer_options_t());
  set_progressive_content_type(context, name.name, ism);
  return TROV_OK;
}

// The commands of a live publishing point; their names are matched
// exactly.
bool is_pubpoint_command(output_name_t const& name)
{
  if(name.format != FILE_FORMAT_UNKNOWN || !name.live_point)
    return false;
  std::string_view const stem = name.stem;
  return (stem == "purge" && name.post) || stem == "state" || stem == "archive" ||
         stem == "settings" || stem == "statistics";
}

trov_result answer_pubpoint_command(mp4_process_context_t& context, ism_t& ism,
                                    output_name_t const& name)
{
  std::string_view const stem = name.stem;
  if(stem == "purge")
  {
    if(pubpoint_purge(context) != 200)
      throw exception(context.result_, context.result_text_);
    return TROV_OK;
  }
  // A state that cannot be read throws TROV_503 with its reason: it is
  // answered as such, never as a made-up state word.
  if(stem == "state")
    return output_pubpoint_state(context, ism);
  // An empty archive (TROV_204) is still a whole document: monitoring
  // clients always get one to parse.
  if(stem == "archive")
  {
    output_pubpoint_archive(context, ism);
    return TROV_OK;
  }
  if(stem == "settings")
    return TROV_404;
  output_pubpoint_statistics(context, ism);
  return TROV_OK;
}

// The writers chosen by the name, tried in this order after the extension
// rows.
struct name_row_t
{
  bool (*matches)(output_name_t const& name);
  output_row_t row;
};

constexpr name_row_t name_rows[] = {
  { is_client_manifest_name, fronted(smooth_manifest_front, write_client_manifest, kept) },
  { is_smooth_fragment_name, fronted(ismv_front, output_ismv) },
  { is_hds_fragment_name, answered(answer_hds_fragment) },
  { is_ismv_name, answered(answer_ismv_file) },
  { is_mp4_name, answered(answer_mp4_file) },
  { is_pubpoint_command, answered(answer_pubpoint_command) },
};

// The extension row of the name's format, else the first name row that
// matches; null for none.
output_row_t const* find_row(output_name_t const& name)
{
  if(output_row_t const* const row = find_extension_row(name.format))
    return row;
  for(name_row_t const& row : name_rows)
  {
    if(row.matches(name))
      return &row.row;
  }
  return nullptr;
}

trov_result run_row(output_row_t const& row, mp4_process_context_t& context,
                    ism_t& ism, output_name_t const& name)
{
  if(row.answer != nullptr)
    return row.answer(context, ism, name);
  char const* const first = name.stem.data();
  char const* const last = name.stem.data() + name.stem.size();
  return run_request(*row.front, row.writer, context, ism, first, last);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
  return text.size() >= suffix.size() &&
         iequals(text.substr(text.size() - suffix.size()), suffix);
}

// The length of a leading "events(<id>)/" of `name`: 0 without one, npos
// for a prefix without ")/".
std::size_t event_prefix_length(std::string_view name)
{
  if(!istarts_with(name, event_prefix))
    return 0;
  std::size_t const slash = name.find('/', event_prefix.size());
  if(slash == std::string_view::npos || name[slash - 1] != ')')
    return std::string_view::npos;
  return slash + 1;
}

// Takes a leading "events(<id>)/" off `name` and stores the id as the
// manifest's event id.
void take_event_prefix(std::string_view& name, ism_t& ism)
{
  std::size_t const length = event_prefix_length(name);
  if(length == std::string_view::npos)
    throw exception(TROV_PARSE_ERROR, "Invalid event_id");
  if(length == 0)
    return;
  // An empty id is allowed: it names no event.
  ism.event_id = std::string(
    name.substr(event_prefix.size(), length - 2 - event_prefix.size()));
  name.remove_prefix(length);
}

output_name_t read_output_name(std::string_view file, std::string_view name,
                               bool live_point, bool post)
{
  // In: the length of the name; out: the length of its extension.
  std::size_t extension_length = name.size();
  file_format_t const format = get_format_by_extension(name.data(), extension_length);
  std::string_view const stem = name.substr(0, name.size() - extension_length);
  return output_name_t{ format, name, stem, file, live_point, post };
}

// Chooses the writer by the name (after any event prefix), in the order of
// the rows; `file` is the whole option text.
trov_result dispatch(mp4_process_context_t& context, ism_t& ism,
                     std::string const& file, std::string_view name)
{
  output_name_t const output_name =
    read_output_name(file, name, ism.is_isml(), context.is_post_ != 0);
  if(output_row_t const* const row = find_row(output_name))
    return run_row(*row, context, ism, output_name);

  throw exception(TROV_UNSUPPORTED_REQUEST_FOR_FILE, file);
}

} // namespace

bool may_keep_answer_to(std::string_view file, bool live_point)
{
  std::size_t const prefix = event_prefix_length(file);
  if(prefix == std::string_view::npos)
    return false;
  std::string_view const name = file.substr(prefix);
  if(ends_with_ignoring_case(name, sitemap_suffix))
    return false;
  output_row_t const* const row = find_row(read_output_name(file, name, live_point, false));
  return row != nullptr && row->keeping == keeping_t::may_be_kept;
}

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
