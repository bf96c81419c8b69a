#include "drm/cpix_provider.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_ism.h"
#include "drm/cpix_reader.h"
#include "drm/cpix_util.h"
#include "drm/xfrm_trak.h"
#include "io/key_server_fetch.h"
#include "io/output_bucket.h"
#include "io/output_buckets_file.h"
#include "mp4/model/sinf_schi.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t microseconds = 1000000;

// The document a key server hands out, under the installation's rules for
// key servers. A document it cannot make sense of is its failure too, not
// the client's.
cpix::cpix_t fetch_key_server_cpix(mp4_process_context_t& context,
                                   url_t const& url)
{
  std::vector<uint8_t> const document =
    fetch_key_server_document(&context, url, key_server_rules());
  unique_buckets_ptr const buckets = buckets_create();
  if(!document.empty())
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(document.data(),
                                                             document.size()));
  try
  {
    return cpix::read_cpix(context, *buckets);
  }
  catch(exception const& failure)
  {
    throw exception(TROV_502, "Key server " + key_server_name(url) +
                                ": no valid CPIX document (" + failure.what() +
                                ")");
  }
}

// How a document of this installation is named to the client: by its file
// name, never the folders it lies in.
std::string document_name(url_t const& url)
{
  return url.is_data() ? std::string("(inline)") : basename(url.path_);
}

// The whole resource at `url`, read as a CPIX document: from a key server,
// or a file or data URL of this installation. What is wrong with a stored
// document is told with its name, so that whoever placed it can find it.
cpix::cpix_t fetch_cpix(mp4_process_context_t& context, url_t const& url)
{
  if(is_key_server_url(url))
    return fetch_key_server_cpix(context, url);
  unique_buckets_ptr const buckets = buckets_file_create(
    &context, url, 0, std::numeric_limits<uint64_t>::max());
  try
  {
    return cpix::read_cpix(context, *buckets);
  }
  catch(exception const& failure)
  {
    // A stored document that does not read is the fault of whoever placed
    // it, however the reader words it: never an internal error.
    trov_result const code =
      failure.get_result() == TROV_500 ? TROV_400 : failure.get_result();
    throw exception(code, "CPIX document " + document_name(url) + ": " + failure.what());
  }
}

cpix::content_keys_t keys_of(optional<cpix::cpix_t> const& cpix)
{
  return cpix ? cpix->content_keys_ : cpix::content_keys_t();
}

// Hands out the document that decrypts the input; the span does not matter.
class decrypt_cpix_provider_t : public cpix_provider_t
{
public:
  decrypt_cpix_provider_t(optional<cpix::cpix_t> cpix,
                          mp4_process_context_t& context)
    : cpix_(std::move(cpix))
  {
    context.set_decrypt_keys(keys_of(cpix_));
  }

  optional<cpix::cpix_t> get_cpix(scaled_timespan_t const&) override
  {
    return cpix_;
  }

private:
  optional<cpix::cpix_t> cpix_;
};

// Hands out the document built from the server manifest; asking for it
// installs its keys for encryption.
class encrypt_cpix_provider_from_ism_t : public cpix_provider_t
{
public:
  encrypt_cpix_provider_from_ism_t(optional<cpix::cpix_t> cpix,
                                   mp4_process_context_t& context)
    : cpix_(std::move(cpix)), context_(context)
  {
  }

  optional<cpix::cpix_t> get_cpix(scaled_timespan_t const&) override
  {
    context_.set_encrypt_keys(keys_of(cpix_));
    return cpix_;
  }

private:
  optional<cpix::cpix_t> cpix_;
  mp4_process_context_t& context_;
};

// Asks a key server for the document of each span: nothing is kept between
// calls, as the server may hand out other keys for other times.
class encrypt_cpix_provider_from_url_t : public cpix_provider_t
{
public:
  encrypt_cpix_provider_from_url_t(url_t url, mp4_process_context_t& context)
    : url_(std::move(url)), context_(context)
  {
  }

  optional<cpix::cpix_t> get_cpix(scaled_timespan_t const& span) override
  {
    cpix::cpix_t cpix = fetch_cpix(context_, cpix_span_url(url_, span));
    context_.set_encrypt_keys(cpix.content_keys_);
    return optional<cpix::cpix_t>(std::move(cpix));
  }

private:
  url_t url_;
  mp4_process_context_t& context_;
};

url_t const* format_cpix_url(ism_t const& ism, playout_format_t playout_format)
{
  switch(playout_format)
  {
  case playout_format_mpd:
    return &ism.mpd_cpix;
  case playout_format_hls:
    return &ism.hls_cpix;
  case playout_format_iss:
    return &ism.iss_cpix;
  case playout_format_hds:
    return &ism.hds_cpix;
  default:
    return nullptr;
  }
}

std::string no_cek_text(uint128_t const& kid)
{
  return "No CEK specified for KID " + uint128_to_uuid(kid);
}

template <typename Key>
void protect_track(Key const& key, trak_t& trak, uint32_t scheme_type)
{
  TROV_ASSERT(!get_opt_sinf(trak));
  if(!key.cek_)
    throw exception(TROV_400, no_cek_text(key.kid_));
  xfrm_trak(trak, scheme_type, key.kid_, get_iv_or_default(key));
}

} // namespace

cpix_provider_t::~cpix_provider_t() = default;

bool has_cpix_url(ism_t const& ism)
{
  return !ism.cpix.empty() || !ism.mpd_cpix.empty() ||
         !ism.hls_cpix.empty() || !ism.iss_cpix.empty() ||
         !ism.hds_cpix.empty();
}

url_t get_cpix_url(ism_t const& ism, playout_format_t playout_format)
{
  url_t const* chosen = format_cpix_url(ism, playout_format);
  if(chosen == nullptr || chosen->empty())
    chosen = &ism.cpix;
  if(chosen->empty())
    throw exception(TROV_403,
                    std::string("No CPIX URL specified for playout format ") +
                      playout_format_name(playout_format));
  url_t url = *chosen;
  url.resolve(ism.url_);
  return url;
}

void refuse_keys(ism_t const& ism, playout_format_t playout_format,
                 std::string const& text)
{
  if(has_cpix_url(ism))
  {
    url_t const url = get_cpix_url(ism, playout_format);
    if(is_key_server_url(url))
      throw exception(TROV_502, "Key server " + key_server_name(url) + ": " +
                                  text);
  }
  throw exception(TROV_400, text);
}

void require_cek(ism_t const& ism, playout_format_t playout_format,
                 uint128_t const& kid, optional<uint128_t> const& cek)
{
  if(!cek)
    refuse_keys(ism, playout_format, no_cek_text(kid));
}

uint64_t cpix_span_start_us(scaled_time_t const& start)
{
  // Finer than a microsecond: (v + 1) x 1000000 / t, the added tick as a
  // bias so that v may be as large as it likes.
  if(start.timescale_ > microseconds)
    return rescale_time_biased(start.time_, microseconds, start.timescale_,
                               microseconds);
  return rescale_time(start.time_, microseconds, start.timescale_);
}

uint64_t cpix_span_end_us(scaled_time_t const& end)
{
  return rescale_time_biased(end.time_, microseconds, end.timescale_,
                             end.timescale_ - 1);
}

url_t cpix_span_url(url_t const& url, scaled_timespan_t const& span)
{
  url_t result = url;
  if(span.start_.time_ != 0)
    result.args_.emplace_back("start",
                              to_iso8601(cpix_span_start_us(span.start_)));
  bool const open_end =
    span.end_.time_ == std::numeric_limits<uint64_t>::max() &&
    span.end_.timescale_ == 1;
  if(!open_end)
    result.args_.emplace_back("end", to_iso8601(cpix_span_end_us(span.end_)));
  return result;
}

std::shared_ptr<cpix_provider_t> create_decrypt_cpix_provider(
  url_t const& decrypt_url, std::vector<ism_key_pair_t> const& keys,
  mp4_process_context_t& context)
{
  optional<cpix::cpix_t> cpix;
  if(decrypt_url.empty())
    cpix = cpix::create_decrypt_cpix(keys);
  else
    cpix = fetch_cpix(context, decrypt_url);
  return std::make_shared<decrypt_cpix_provider_t>(std::move(cpix), context);
}

std::shared_ptr<cpix_provider_t> create_encrypt_cpix_provider(
  ism_t const& ism, playout_format_t playout_format,
  mp4_process_context_t& context, bool companion)
{
  if(!has_cpix_url(ism))
    return std::make_shared<encrypt_cpix_provider_from_ism_t>(
      cpix::create_encrypt_cpix(ism, playout_format, companion), context);

  return std::make_shared<encrypt_cpix_provider_from_url_t>(
    get_cpix_url(ism, playout_format), context);
}

void xfrm_cpix(cpix::content_key_t const& key, trak_t& trak,
               uint32_t scheme_type)
{
  protect_track(key, trak, scheme_type);
}

void xfrm_cpix(cpix::cpix_result_t const& key, trak_t& trak,
               uint32_t scheme_type)
{
  protect_track(key, trak, scheme_type);
}

void xfrm_piff_key(ism_t const& ism, playout_format_t playout_format,
                   cpix::cpix_result_t const& key, trak_t& trak)
{
  require_cek(ism, playout_format, key.kid_, key.cek_);
  cpix::content_key_t content_key;
  content_key.kid_ = key.kid_;
  content_key.cek_ = key.cek_;
  xfrm_cpix(content_key, trak, make_fourcc("piff"));
}

} // namespace trov
