// The Smooth Streaming manifest requests: "Manifest" and ".csm".

#include "smooth_hds/output_ismc.h"

#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_provider.h"
#include "drm/cpix_smooth_signaling.h"
#include "input/client_manifest_create.h"
#include "io/answer_sources.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "manifest/splice_points.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/model/sinf_schi.h"
#include "smooth_hds/ismc_writer.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace trov {

namespace {

// Heap blocks of the response.
constexpr uint64_t document_block_size = 32768;

// How long the manifest of a presentation that has just ended stays fresh.
constexpr uint64_t ended_expiry_us = 4000000;

// Request times are microseconds; the manifest counts 100 ns units.
constexpr uint64_t us_to_hns = 10;

std::unique_ptr<create_client_manifest>
create_builder(mp4_process_context_t& context, ism_t& ism)
{
  return create_client_manifest_for_response(context, ism, playout_format_iss);
}

// The stored client manifest that KvxPreferStatic asks for, as it is.
void append_stored_manifest(mp4_process_context_t& context, ism_t const& ism)
{
  url_t url = create_url_from_path(ism.clientManifestRelativePath);
  url.resolve(ism.url_);
  unique_buckets_ptr const stored =
    buckets_file_create(&context, url, 0, UINT64_MAX);
  while(!buckets_empty(stored.get()))
    buckets_insert_tail(context.buckets_, stored->head_->next());
  buckets_flatten(context.buckets_);
}

bool is_clear(trak_t const& trak)
{
  return !get_opt_sinf(trak);
}

// Clear audio and video tracks get the key the document selects for them.
void protect_clear_tracks(cpix::cpix_t const& document, ism_t const& ism,
                          std::vector<smil_switch_t>& tracks)
{
  for(smil_switch_t& track : tracks)
  {
    trak_t& trak = track.trak_;
    if(!is_clear(trak) || !(is_video(trak) || is_audio(trak)))
      continue;
    optional<cpix::cpix_result_t> const key =
      cpix_evaluate(document, trak, ism.allow_unencrypted);
    if(!key)
      continue;
    xfrm_piff_key(ism, playout_format_iss, *key, trak);
  }
}

// The PlayReady headers that signal the key of a protected track.
void add_protection_headers(optional<cpix::cpix_t> const& opt_cpix,
                            ism_t const& ism, sinf_t const& sinf,
                            std::set<pssh_t>& headers)
{
  TROV_ASSERT(opt_cpix);
  sinf_schi_t const schi(sinf);
  uint128_t const kid = schi.has_tenc() ? schi.get_tenc().default_kid() : uint128_t();
  optional<cpix::cpix_result_t> const opt_cpix_result =
    cpix_evaluate_kid(*opt_cpix, kid, ism.allow_unencrypted);
  TROV_ASSERT(opt_cpix_result);
  for(cpix::drm_system_t const& system : opt_cpix_result->drm_systems_)
  {
    if(system.system_id_ != playready_system_id)
      continue;
    optional<std::string> const header = cpix::get_smooth_protection_header(system);
    if(!header)
      continue;
    std::vector<uint8_t> data;
    base64_decode_to_vector(*header, data);
    headers.insert(pssh_t(system.system_id_, {}, std::move(data)));
  }
}

// The base of every URL written: the query arguments that only shaped this
// document are not passed on to the fragments.
url_t get_fragment_base_url(mp4_process_context_t const& context,
                            ism_t const& ism)
{
  url_t url = ism.get_base_url(context, playout_format_iss);
  for(char const* name :
      { "iss_client_manifest_version", "dvr_window_length", "time_shift" })
  {
    while(extract_query_arg(url.args_, name))
    {
    }
  }
  return url;
}

// The presentation's "Manifest": below the base URL when that is absolute,
// else below the request's URL, which the web server has already rewritten
// to the server manifest's path.
url_t get_clip_url(mp4_process_context_t const& context, url_t const& base_url)
{
  url_t url("Manifest");
  if(url.resolve(base_url))
    return url;
  url_t const request =
    expand_url_template(context, "{REQUEST_SCHEME}://{HTTP_HOST}{REQUEST_URI}");
  // No variable known: nothing to resolve against.
  if(request.scheme_.empty() && request.authority_.empty())
    return url;
  url_t manifest("Manifest");
  manifest.resolve(request);
  return manifest;
}

uint64_t to_hns(uint64_t us)
{
  return us > UINT64_MAX / us_to_hns ? UINT64_MAX : us * us_to_hns;
}

void write_document(mp4_process_context_t& context, ismc_t& document)
{
  bucket_writer out(context.buckets_, document_block_size);
  write_xml_prologue(out, context.created_with_text());
  indent_writer_t writer(out);
  write_ismc_root(writer, document);
  out.write_string("\n");
}

} // namespace

trov_result write_client_manifest(mp4_process_context_t& context, ism_t& ism,
                                  request_name_t const&)
{
  if(context.prefer_static_ != 0 && !ism.clientManifestRelativePath.empty())
  {
    append_stored_manifest(context, ism);
    return TROV_OK;
  }

  // Checked before the builder is made, which refuses an empty manifest
  // with a less telling text.
  if(ism.tracks_.empty())
    throw exception(TROV_404, "No streams available");

  std::unique_ptr<create_client_manifest> const builder =
    create_builder(context, ism);
  if(builder->expires_ != 0 && builder->is_ended_)
    context.buckets_->expires_ = get_current_time_us() + ended_expiry_us;

  write_ismc(context, ism, *builder, false);
  return TROV_OK;
}

trov_result write_composite_manifest(mp4_process_context_t& context,
                                     ism_t& ism, request_name_t const&)
{
  std::unique_ptr<create_client_manifest> const builder =
    create_builder(context, ism);
  builder->is_live_ = false;
  write_ismc(context, ism, *builder, true);
  return TROV_OK;
}

trov_result output_ismc(mp4_process_context_t& context, ism_t& ism)
{
  return run_request(smooth_manifest_front, write_client_manifest, context,
                     ism, nullptr, nullptr);
}

trov_result output_csm(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last)
{
  return run_request(smooth_manifest_front, write_composite_manifest, context,
                     ism, first, last);
}

void write_ismc(mp4_process_context_t& context, ism_t& ism,
                create_client_manifest& builder, bool clip)
{
  std::vector<smil_switch_t>& tracks = builder.get_tracks();
  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_iss, context, false);
  optional<cpix::cpix_t> const opt_cpix = provider->get_cpix(scaled_timespan_t());
  if(opt_cpix)
    protect_clear_tracks(*opt_cpix, ism, tracks);

  std::vector<smil_switch_t> sorted = tracks;
  std::sort(sorted.begin(), sorted.end(), smil_switch_less);
  std::vector<track_group_t> const groups =
    group_tracks(ism, sorted, builder.kind_.format_);

  request_selection_t const selection = get_request_selection(context);
  uint64_t begin = selection.begin_ == UINT64_MAX ? 0 : to_hns(selection.begin_);
  uint64_t end = selection.end_ == UINT64_MAX ? UINT64_MAX : to_hns(selection.end_);

  bool const is_static = !builder.is_live_ || builder.is_ended_;
  if(builder.is_live_ && builder.is_ended_)
    note_settled(context);
  ismc_t document(&context);
  document.major_version_ = ism.iss_client_manifest_version / 10;
  document.minor_version_ = ism.iss_client_manifest_version % 10;
  document.time_scale_ = ismc_time_scale;
  if(!is_static)
  {
    document.lookahead_fragment_count_ = ism.lookahead_fragments;
    document.is_live_ = true;
    if(selection.begin_ == UINT64_MAX && ism.dvr_window_length != 0)
      document.dvr_window_length_ =
        uint64_t(ism.dvr_window_length) * ismc_time_scale;
  }

  url_t const base_url = get_fragment_base_url(context, ism);

  // Groups whose tracks come from the same files share one timeline: the
  // first file a group used stays the reference for the later ones.
  std::set<url_t> sources;
  std::set<pssh_t> headers;
  uint64_t earliest = UINT64_MAX;
  uint64_t latest = 0;
  bool any_fragments = false;
  for(track_group_t const& adaptation_set : groups)
  {
    TROV_ASSERT(!adaptation_set.empty());
    auto representative =
      std::find_if(adaptation_set.begin(), adaptation_set.end(),
                   [&](smil_switch_t const& track) { return sources.count(track.src) != 0; });
    if(representative == adaptation_set.end())
    {
      representative = adaptation_set.begin();
      sources.insert(representative->src);
    }

    if(optional<sinf_t> const sinf = get_opt_sinf(representative->trak_))
      add_protection_headers(opt_cpix, ism, *sinf, headers);

    fragment_timeline_t timeline = merge_fragment_timelines(
      builder.get_fragment_timelines(*representative).timelines_);
    timeline.rescale(get_output_timescale(representative->trak_, playout_format_iss));
    // A running point answers for a fragment only once its look-ahead
    // successor is stored: the newest one, listed, would fail the players
    // that ask for it now. They find it in the next fragment's look-ahead.
    if(!is_static && ism.lookahead_fragments != 0 && !timeline.empty())
      timeline.remove_back(1);

    if(!timeline.empty())
    {
      any_fragments = true;
      uint64_t const first_start = timeline.get_start_time();
      uint64_t const last_end = timeline.times_.back().end();
      earliest = std::min(earliest, first_start);
      latest = std::max(latest, last_end);
      if(clip)
      {
        begin = std::max(begin, first_start);
        end = std::min(end, last_end);
      }
    }
    document.stream_indexes_.push_back(
      output_streamindex(context, ism, timeline, adaptation_set, base_url));
  }
  document.protection_.assign(headers.begin(), headers.end());

  if(clip)
  {
    // A span that holds no fragment of any stream would be a clip of
    // nothing (open at the end, of endless duration).
    if(!any_fragments || begin >= end)
      throw exception(TROV_INVALID_TIME);
    document.clip_ = ismc_clip_t(get_clip_url(context, base_url), begin, end);
  }

  if(is_static)
  {
    if(clip)
      document.duration_ = end - begin;
    else if(earliest < latest)
      document.duration_ = latest - earliest;
  }

  write_document(context, document);
}

} // namespace trov
