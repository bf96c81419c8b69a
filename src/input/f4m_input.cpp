/*
 * Follows an HDS presentation from its manifest to the bytes of a fragment: a media is selected,
 * its bootstrap id leads to the run tables, and these turn a fragment number into the segment
 * number that its URL is built from. References found in the manifest pass resolve_f4m_reference
 * before they are read. Manifests, fetched bootstraps and scanned sample entries go through the
 * cache functions, which call the lambdas given here only when no kept value serves. Failures are
 * thrown with a trov_result; only the scan of a last fragment returns some of them.
 */
#include "input/f4m_input.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "input/f4m_kept_input.h"
#include "input/input_reference.h"
#include "input/kept_document_version.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "manifest/track_description.h"
#include "mp4/load/hds_stored_fragment.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/mp4_box_reader.h"

#include <string>
#include <utility>

namespace trov {

namespace {

void log_fetch(mp4_process_context_t& context, char const* what, url_t const& url)
{
  if(log_enabled(&context, log_level_debug))
    context.log_debug(std::string(what) + redact_http_text(url.to_string()));
}

// Later code takes front() of both table lists unchecked, which is undefined on an empty vector,
// so a bootstrap must pass here before it is handed out. Only the first table of each kind is
// looked at.
void check_bootstrap(abst_t const& abst)
{
  if(abst.segment_run_tables_.empty())
    throw exception(TROV_404, "abst: no segment runs");
  if(abst.segment_run_tables_.front().entries_.empty())
    throw exception(TROV_404, "asrt: no segment/fragment pairs");
  if(abst.fragment_run_tables_.empty())
    throw exception(TROV_404, "abst: no fragment runs");
  if(abst.fragment_run_tables_.front().entries_.empty())
    throw exception(TROV_404, "afrt: no fragment/duration pairs");
}

// The segment of fragment number `fragment`; the look-up's failure code is
// thrown as it is.
uint32_t find_segment(abst_t const& abst, uint32_t fragment)
{
  uint32_t const first = abst.fragment_run_tables_.front().first_fragment();
  // Must come before the subtractions below: they are unsigned, so a number under the first would
  // wrap to a huge index and be reported as not available yet.
  if(fragment < first)
    throw exception(TROV_FRAGMENT_NOT_FOUND);
  // The fragment after the last is the one a live encoder makes now.
  if(fragment - first >= abst.fragment_count())
    throw exception(TROV_FRAGMENT_NOT_AVAILABLE);
  uint32_t segment = 0;
  // The table is asked with a zero-based index, not with the fragment number: with a first
  // fragment of 5, fragment 7 is looked up as 2.
  trov_result const result =
    abst.segment_run_tables_.front().find_segment(fragment - first, segment);
  if(result != TROV_OK)
    throw exception(result);
  return segment;
}

// The media URL with `suffix` appended to its path, resolved and checked.
url_t fragment_url(mp4_process_context_t const& context, f4m_input_t const& input,
                   f4m::media_t const& media, std::string const& suffix)
{
  // A copy, so the media's own URL stays bare for the next suffix. The suffix goes on before
  // resolving, so the check sees the path that is really read.
  url_t url = media.url_;
  url.path_ += suffix;
  return resolve_f4m_reference(context, input, std::move(url));
}

unique_buckets_ptr read_stored_fragment(mp4_process_context_t& context, url_t segment_url,
                                        uint32_t segment, uint32_t fragment)
{
  dref_t dref;
  iloc_t iloc;
  read_adobe_frag(context, segment_url, segment, fragment, dref, iloc);
  return read_iloc_items(context, dref, iloc, segment_url);
}

} // namespace

f4m_input_t read_f4m_manifest(mp4_process_context_t& context, url_t const& url,
                              buckets_t* buckets)
{
  f4m_input_t input{url, f4m::manifest_t(url), std::string()};
  f4m::read_manifest(input.manifest_, context, buckets);
  // Keeps front() valid in select_f4m_media. As this throws while parsing, a manifest without
  // media never reaches the cache either.
  if(input.manifest_.media_.empty())
    throw exception(TROV_404, "load_manifest: no media");
  return input;
}

f4m_input_t load_f4m_manifest(mp4_process_context_t& context, url_t const& url)
{
  // The lambda runs once the bytes are there and must be parsed. A document that was fetched again
  // but found unchanged therefore logs nothing here.
  return load_kept_f4m_manifest(context, url, [&context, &url](buckets_t* buckets) {
    log_fetch(context, "load_manifest: ", url);
    return read_f4m_manifest(context, url, buckets);
  });
}

// The result refers into `manifest`, which must outlive it and hold at least one media.
f4m::media_t const& select_f4m_media(f4m::manifest_t const& manifest, trak_t const& trak)
{
  if(manifest.media_.size() == 1 || is_audio(trak))
    return manifest.media_.front();
  // The division drops the remainder: 1 499 999 bit/s is looked up as 1499.
  return manifest.find_media_by_bitrate(
    static_cast<int32_t>(get_sample_entry_avg_bitrate(trak) / 1000));
}

url_t resolve_f4m_reference(mp4_process_context_t const& context, f4m_input_t const& input,
                            url_t reference)
{
  input.manifest_.resolve_url(reference);
  // Compared with the URL the document was read from, not with its base URL, which the document
  // sets itself. It has to follow the resolving, which changes `reference` in place.
  check_input_reference(context, reference, input.url_, "manifest");
  return reference;
}

abst_t load_f4m_bootstrap(mp4_process_context_t& context, f4m_input_t const& input,
                          f4m::media_t const& media)
{
  f4m::bootstrap_info_t const& info =
    input.manifest_.find_bootstrap_info(media.bootstrap_info_id_);
  abst_t abst;
  // Inline data wins over a URL. It is parsed anew on each call, as it is already in memory with
  // the manifest.
  if(!info.data_.empty())
    abst = abst_read(info.data_.data(), info.data_.data() + info.data_.size());
  else
  {
    url_t const url = resolve_f4m_reference(context, input, info.url_);
    return load_kept_f4m_bootstrap(context, url, [&context, &url](buckets_t* buckets) {
      log_fetch(context, "load_bootstrap: ", url);
      uint8_t const* const first = buckets_flatten(buckets);
      abst_t const read = abst_read(first, first + buckets_size(buckets));
      // Checked inside the lambda, so a bootstrap without runs throws before it can be kept, and a
      // kept one needs no second check.
      check_bootstrap(read);
      return read;
    });
  }
  check_bootstrap(abst);
  return abst;
}

unique_buckets_ptr load_f4m_fragment(mp4_process_context_t& context,
                                     f4m_input_t const& input, f4m::media_t const& media,
                                     abst_t const& abst, uint32_t fragment)
{
  uint32_t const segment = find_segment(abst, fragment);
  std::string const seg = "Seg" + std::to_string(segment);
  url_t const segment_url = fragment_url(context, input, media, seg);
  // A stored segment is one file of several fragments, a remote fragment has a URL of its own:
  // fragment 17 in segment 2 is sought inside "Seg2" locally, but fetched as "Seg2-Frag17" over
  // HTTP.
  if(!segment_url.is_http() && !segment_url.is_https())
    return read_stored_fragment(context, segment_url, segment, fragment);
  url_t const url = fragment_url(context, input, media, seg + "-Frag" + std::to_string(fragment));
  log_fetch(context, "load_fragment: ", url);
  return read_whole_document(context, url);
}

namespace {

trov_result scan_last_fragment(mp4_process_context_t& context, f4m_input_t const& input,
                               f4m::media_t const& media, flv_sample_entries_t& entries)
{
  // Outside the try block on purpose of the contract: a bootstrap that fails to load is thrown,
  // even with TROV_404, and not returned as a code.
  abst_t const abst = load_f4m_bootstrap(context, input, media);
  // Summed in 64 bits, as first plus count can pass 32 bits. A first fragment of 5 and a count of
  // 3 give 7; a count of 0 gives 4, which find_segment refuses as before the first.
  uint64_t const last = uint64_t(abst.fragment_run_tables_.front().first_fragment()) +
                        abst.segment_run_tables_.front().fragment_count() - 1;
  unique_buckets_ptr fragment;
  try
  {
    // Thrown inside the try block so that it becomes a return code like the other look-up
    // failures; the cast below would otherwise cut the number to a wrong fragment.
    if(last > UINT32_MAX)
      throw exception(TROV_FRAGMENT_NOT_FOUND);
    fragment = load_f4m_fragment(context, input, media, abst, static_cast<uint32_t>(last));
  }
  catch(exception const& e)
  {
    // A stream whose last fragment cannot be had yet is passed over by
    // the caller; anything else is a fault of the input.
    trov_result const code = e.get_result();
    if(code != TROV_404 && code != TROV_503 && code != TROV_FRAGMENT_NOT_FOUND &&
       code != TROV_FRAGMENT_NOT_AVAILABLE)
      throw;
    return code;
  }
  // `data` and the boxes point into the buckets of `fragment`, which must live until the loop is
  // done.
  uint8_t const* const data = buckets_flatten(fragment.get());
  box_reader const boxes(data, buckets_size(fragment.get()));
  for(box_reader::const_iterator i = boxes.begin(); i != boxes.end(); ++i)
  {
    box_reader::box_t const box = *i;
    if(box.type() == make_fourcc("mdat"))
      read_flv_sample_entries(box.get_payload_data(),
                              box.get_payload_data() + box.get_payload_size(), entries);
  }
  return TROV_OK;
}

} // namespace

trov_result f4m_scan_last_fragment(mp4_process_context_t& context,
                                   f4m_input_t const& input, f4m::media_t const& media,
                                   flv_sample_entries_t& entries)
{
  // The bootstrap id is part of the name, so two media with the same URL but different bootstraps
  // get separate records.
  std::string const stream = media.url_.to_string() + '\n' + media.bootstrap_info_id_;
  return scan_kept_f4m_stream(input, stream, entries,
                              [&context, &input, &media](flv_sample_entries_t& found) {
                                return scan_last_fragment(context, input, media, found);
                              });
}

} // namespace trov
