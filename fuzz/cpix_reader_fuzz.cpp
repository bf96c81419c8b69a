// Feeds documents to the content-protection document reader, and the same
// bytes to the readers of its embedded documents (an HDS DRM header and the
// children of a ContentProtection element). Only trov::exception may leave
// them; a PSSH that the reader keeps belongs to its DRM system and lists
// its key when it lists any. A document that reads is then evaluated as the
// outputs evaluate it, for the video and audio tracks of a tiny ffmpeg-made
// MP4 and a text track (over all time, stretch by stretch and by key id),
// and each key it gives is signalled and written as each output writes it:
// HLS key tags, DASH ContentProtection elements, the Smooth protection
// header and the HDS DRM header. These may refuse the document with a
// trov::exception, but never with a failed precondition of our own code.
#include "fuzz_context.h"
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "dash/mpd_protection.h"
#include "drm/cpix_evaluate.h"
#include "drm/cpix_evaluator.h"
#include "drm/cpix_provider.h"
#include "drm/cpix_reader.h"
#include "drm/cpix_smooth_signaling.h"
#include "hls/hls_encryption.h"
#include "hls/playlist_tags.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/f4m_manifest.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_views_movie.h"
#include "mpd/mpd_content_protection_data.h"
#include "mpd/mpd_model.h"
#include "mpd/mpd_writer.h"
#include "smooth_hds/hds_drm_header.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using trov::fuzz::guarded;

namespace {

// Documents are small; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;

// The document element is read as one ContentProtection element.
struct content_protection_root : trov::xml_element_parser
{
  explicit content_protection_root(trov::mpd::content_protection_data_t& data)
    : data_(data)
  {
  }

  std::unique_ptr<trov::xml_element_parser>
  on_child_element(char const*, uint32_t, char const**) override
  {
    return trov::mpd::read_content_protection_data(data_);
  }

  trov::mpd::content_protection_data_t& data_;
};

void check(trov::cpix::cpix_t const& document)
{
  for(auto const& system : document.drm_systems_)
  {
    if(!system.pssh_)
      continue;
    if(system.pssh_->system_id_ != system.system_id_)
      std::abort();
    auto const& kids = system.pssh_->kids_;
    if(!kids.empty() &&
       std::find(kids.begin(), kids.end(), system.kid_) == kids.end())
      std::abort();
  }
}

// Runs `fn`: a document may be refused, but a failed precondition is a
// check of our own that the document broke, and aborts.
template<typename Fn>
void refused_without_precondition(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    if(std::strncmp(e.what(), "precondition failed", 19) == 0)
    {
      std::fprintf(stderr, "%s\n", e.what());
      std::abort();
    }
  }
}

// The tracks a document is evaluated for: the video and audio of the tiny
// MP4 the request target plays, and a text track.
std::vector<trov::trak_t> const& tracks()
{
  static std::vector<trov::trak_t> const traks = [] {
    std::ifstream in(trov::fuzz::shared_data_file("request_url", "movie.mp4"),
                     std::ios::binary);
    std::vector<uint8_t> const file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    trov::box_reader const top(file.data(), file.size());
    auto const moov = top.find(trov::make_fourcc("moov"));
    if(moov == top.end())
      std::abort();
    std::vector<trov::trak_t> found;
    for(trov::box_reader::box_t const box : trov::box_reader(*moov))
      if(box.type() == trov::make_fourcc("trak"))
        found.emplace_back(trov::trak_i(box));
    found.emplace_back(0, trov::fourcc::text);
    return found;
  }();
  return traks;
}

// The HLS key tags of the key for two segments, and of the master playlist.
void write_hls_signaling(trov::cpix::cpix_result_t const& key)
{
  trov::hls::encryption_context_t const context(key);
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  for(uint64_t n : {0u, 1u})
    for(trov::hls::hls_signaling_data_t const& signaling :
        context.get_media_signalings(n, 0x0123456789abcdefu))
      trov::hls::write_key_tag(writer, signaling);
  for(trov::hls::hls_signaling_data_t const& signaling : context.get_master_signalings())
    trov::hls::write_key_tag(writer, signaling);
}

// The ContentProtection elements of the protected track, written.
void write_mpd_signaling(trov::trak_t const& trak, trov::cpix::cpix_t const& document,
                         bool include_pssh)
{
  trov::mpd::adaptation_set_t adaptation_set;
  trov::add_content_protection(adaptation_set, trak, document, include_pssh);
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer bucket_writer(buckets.get(), 0);
  trov::indent_writer_t writer(bucket_writer, false);
  for(trov::mpd::content_protection_t const& protection :
      adaptation_set.common_.content_protections_)
    trov::mpd::write_content_protection(writer, protection);
}

// Every output's signalling of the key of `trak` (clear when `key` is
// none), as each output signals it.
void signal_key(trov::cpix::cpix_t const& document, trov::trak_t const& trak,
                trov::optional<trov::cpix::cpix_result_t> const& key, bool allow_unencrypted)
{
  if(!key)
    return;
  refused_without_precondition([&] { write_hls_signaling(*key); });
  for(trov::cpix::drm_system_t const& system : key->drm_systems_)
    refused_without_precondition(
      [&] { (void)trov::cpix::get_smooth_protection_header(system); });
  refused_without_precondition([&] {
    trov::trak_t protected_trak = trak;
    trov::xfrm_cpix(*key, protected_trak,
                    key->common_encryption_scheme_ ? *key->common_encryption_scheme_
                                                   : trov::make_fourcc("cenc"));
    for(bool include_pssh : {false, true})
      refused_without_precondition(
        [&] { write_mpd_signaling(protected_trak, document, include_pssh); });
    refused_without_precondition(
      [&] { (void)trov::get_hds_drm_header(protected_trak, document, allow_unencrypted); });
    refused_without_precondition(
      [&] { (void)trov::get_drmfaxs(protected_trak, document, allow_unencrypted); });
  });
}

// The document evaluated and signalled as the outputs do it.
void evaluate(trov::cpix::cpix_t const& document)
{
  for(bool allow_unencrypted : {false, true})
  {
    for(trov::trak_t const& trak : tracks())
    {
      refused_without_precondition([&] {
        signal_key(document, trak, trov::cpix_evaluate(document, trak, allow_unencrypted),
                   allow_unencrypted);
      });
      refused_without_precondition([&] {
        trov::cpix::cpix_evaluator_t const evaluator(document);
        // All time, and the day from 2020-01-01 in seconds since 1970.
        for(trov::scaled_timespan_t const& span :
            {trov::scaled_timespan_t(),
             trov::scaled_timespan_t({1577836800u, 1}, {1577923200u, 1})})
          for(trov::cpix::timespan_result_t const& stretch :
              evaluator.evaluate_timespans(trak, span, allow_unencrypted))
            signal_key(document, trak, stretch.result_, allow_unencrypted);
      });
    }
    for(auto const& content_key : document.content_keys_)
      refused_without_precondition([&] {
        (void)trov::cpix_evaluate_kid(document, content_key.kid_, allow_unencrypted);
      });
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  char const* first = reinterpret_cast<char const*>(data);

  guarded([&] {
    trov::cpix::cpix_t const document =
      trov::cpix::read_cpix(trov::fuzz::context(), *trov::fuzz::input_buckets(data, size));
    check(document);
    evaluate(document);
  });

  guarded([&] {
    (void)trov::f4m::read_drm_additional_header(trov::fuzz::context(), first,
                                                size);
  });

  guarded([&] {
    trov::mpd::content_protection_data_t protection;
    trov::xml_parser_t parser(
      nullptr, std::make_unique<content_protection_root>(protection), true);
    parser(first, first + size, true);
  });
  return 0;
}
