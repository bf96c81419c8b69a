/*
 * Derives HLS key tags and segment ciphers from one evaluated content key. evaluate_sample_tables
 * picks the key for a segment's tracks and builds an encoding_context_t, whose base class gathers
 * the tag data of the DRM systems and whose encoder does the encryption. Key tags and encoders
 * both take their IV from get_segment_iv, so a playlist and its segments match only when both pass
 * the same segment number and digest head. For whole-segment methods the caller gets the encoder
 * from get_segment_encoder, which sets the IV, and then hands it to encrypt_hls, which replaces
 * the segment's bytes with the encrypted ones.
 */
#include "hls/hls_encryption.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_utf.h"
#include "drm/cpix_evaluator.h"
#include "drm/cpix_hls_signaling.h"
#include "drm/cpix_provider.h"
#include "io/bucket_writer.h"
#include "io/output_bucket.h"
#include "manifest/track_type.h"
#include "manifest/track_text.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/playready_header.h"
#include "mp4/scaled_time_string.h"

#include <algorithm>
#include <cstring>

namespace trov {
namespace hls {

namespace {

constexpr char const method_aes_128[] = "AES-128";
constexpr char const method_sample_aes[] = "SAMPLE-AES";
constexpr char const method_sample_aes_ctr[] = "SAMPLE-AES-CTR";
// This and the next constant are two accepted spellings that are handled alike; methods are
// compared exactly, including case.
constexpr char const method_aes_128_ctr[] = "AES-128-CTR";
constexpr char const method_aes128ctr[] = "AES128CTR";
constexpr char const method_aes_128_cx[] = "AES-128-CX";
constexpr char const method_aes_128_envelope[] = "AES-128-ENVELOPE";

constexpr char const tag_irdeto_key[] = "#X-IRDETO-KEY";

// Key formats whose clients take the IV from the license or the media
// rather than from the key tag.
constexpr char const* const keyformats_without_iv[] = {
  "com.microsoft.playready",
  "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed",
  "com.apple.streamingkeydelivery",
};

// The PlayReady envelope header: fixed fields, then the UTF-16LE name and
// the PlayReady header object, then four zero bytes.
constexpr uint8_t envelope_magic[4] = {0x50, 0x52, 0x45, 0x07};
constexpr uint64_t envelope_fixed_size = 54;
constexpr char const envelope_name[] = "KVX";

// The list has to name every supported METHOD. get_aes_mode treats a listed method as CTR unless
// it names it as CBC, so a new CBC method must be added in both places.
bool is_known_method(std::string const& method)
{
  for(char const* known :
      {method_aes_128, method_sample_aes, method_sample_aes_ctr, method_aes_128_ctr,
       method_aes128ctr, method_aes_128_cx, method_aes_128_envelope})
  {
    if(method == known)
      return true;
  }
  return false;
}

[[noreturn]] void throw_unsupported_method()
{
  throw exception(TROV_500, "Unsupported METHOD in EXT-X-KEY");
}

// The text starts with a space because it is appended straight to an error message. It names the
// key ID and system ID, not the key.
std::string describe_drm_system(cpix::drm_system_t const& system)
{
  return " in DRM system KID " + uint128_to_uuid(system.kid_) + " system ID " +
         uint128_to_uuid(system.system_id_) + " (" +
         get_drm_system_name(system.system_id_) + ")";
}

// An IV in the system's own key tag wins over the explicit IV of the evaluation result; with
// neither, the key has no initial IV.
optional<uint128_t> initial_iv_of(hls_signaling_data_t const& signaling,
                                  cpix::cpix_result_t const& result)
{
  if(signaling.key_.iv_)
    return signaling.key_.iv_;
  return result.explicit_iv_;
}

bool is_audio_or_video(sample_table_t const& table)
{
  return is_audio(table.trak_) || is_video(table.trak_);
}

// Only the first timespan result is used, so one key stands for the whole span. An empty return
// means that the evaluator gave no result for this track.
optional<cpix::cpix_result_t> evaluate_table(cpix::cpix_evaluator_t const& evaluator,
                                             sample_table_t const& table,
                                             scaled_timespan_t const& span,
                                             bool allow_unencrypted)
{
  std::vector<cpix::timespan_result_t> const results =
    evaluator.evaluate_timespans(table.trak_, span, allow_unencrypted);
  if(results.empty())
    return optional<cpix::cpix_result_t>();
  return results.front().result_;
}

std::string kid_text(optional<cpix::cpix_result_t> const& result)
{
  return result ? uint128_to_uuid(result->kid_) : std::string("<none>");
}

// Two tracks without a key count as equal, but a clear track and an encrypted one do not.
bool same_kid(optional<cpix::cpix_result_t> const& a,
              optional<cpix::cpix_result_t> const& b)
{
  if(!a || !b)
    return !a && !b;
  return a->kid_ == b->kid_;
}

// The low word goes first and each word is little-endian, so 0x0102030405060708 is written as the
// bytes 08 07 06 05 04 03 02 01.
void write_u64_le(memory_writer& writer, uint64_t value)
{
  writer.write_u32_le(static_cast<uint32_t>(value));
  writer.write_u32_le(static_cast<uint32_t>(value >> 32));
}

std::vector<uint8_t> make_envelope_header(pssh_t const& pssh, uint128_t const& iv)
{
  // The terminating zero of the literal is left out, so the three characters give 6 bytes.
  std::vector<uint8_t> const name =
    utf8_to_utf16le(envelope_name, envelope_name + sizeof envelope_name - 1);

  playready_header_object_t object;
  playready_header_object_read(object, pssh.data_.data(),
                               pssh.data_.data() + pssh.data_.size());
  uint64_t const object_size = playready_header_object_size(object);
  // The fixed size covers 50 bytes of fields in front of the name and the four zero bytes at the
  // end. With the 6-byte name, a 600-byte object makes a header of 660 bytes. A field added or
  // resized below must change envelope_fixed_size too, or the final position check fails.
  uint64_t const total = envelope_fixed_size + name.size() + object_size;
  TROV_ASSERT(total <= std::numeric_limits<uint32_t>::max());

  std::vector<uint8_t> header(total);
  memory_writer writer(header.data(), header.size());
  writer.write(envelope_magic, envelope_magic + sizeof envelope_magic);
  writer.write_u32_le(static_cast<uint32_t>(total - 4));
  writer.write_u32_le(static_cast<uint32_t>(total));
  writer.write_u16_le(2);
  writer.write_u16_le(1);
  writer.write_u32_le(2);
  // Only the high half of the IV is stored. For this METHOD that is the half into which
  // get_segment_iv mixes the digest and the segment number.
  write_u64_le(writer, iv.high_);
  writer.fill(16, 0);
  writer.write_u16_le(static_cast<uint16_t>(name.size()));
  writer.write_u32_le(static_cast<uint32_t>(object_size));
  writer.write_vector(name);
  playready_header_object_write(object, writer);
  writer.fill(4, 0);
  TROV_ASSERT(writer.tell() == total);
  return header;
}

} // namespace

bool is_sample_aes(std::string const& method)
{
  return method == method_sample_aes || method == method_sample_aes_ctr;
}

uint32_t get_aes_mode(std::string const& method)
{
  if(method == method_aes_128 || method == method_sample_aes)
    return aes_mode_cbc;
  // Every known METHOD that is not CBC runs in CTR mode, and an unknown one must not fall through
  // to a default.
  if(is_known_method(method))
    return aes_mode_ctr;
  throw_unsupported_method();
}

// Only this one combination is refused here. An unknown METHOD passes and is caught by
// get_aes_mode or get_segment_iv.
void check_segment_method(std::string const& method,
                          segment_container_t container)
{
  if(method == method_sample_aes_ctr && container != segment_container_fmp4)
  {
    throw exception(TROV_400,
                    std::string("METHOD ") + method_sample_aes_ctr +
                      " requires fragmented MP4 segments");
  }
}

// The bytes are shifted in from the left, so a digest beginning 01 02 03 04 05 06 07 08 gives
// 0x0102030405060708 on every platform.
uint64_t get_digest_head(std::array<uint8_t, 32> const& digest)
{
  uint64_t head = 0;
  for(std::size_t i = 0; i != 8; ++i)
    head = head << 8 | digest[i];
  return head;
}

uint128_t get_segment_iv(std::string const& tag, std::string const& method,
                         optional<uint128_t> const& initial_iv,
                         uint64_t digest_head, uint64_t n)
{
  if(method == method_aes_128)
  {
    // Players take n itself when the key tag has no IV (RFC 8216); an IV
    // given with the key counts on by n alike, as one IV for every segment
    // would start each CBC chain the same and show which segments begin
    // with the same bytes.
    uint128_t iv = initial_iv ? *initial_iv : uint128_t();
    // Unsigned addition wraps, so a sum below the old low half means a carry: a low half of
    // 0xffffffffffffffff plus 1 becomes 0 and the high half goes up by one.
    uint64_t const low = iv.low_ + n;
    if(low < iv.low_)
      ++iv.high_;
    iv.low_ = low;
    return iv;
  }
  if(!is_known_method(method))
    throw_unsupported_method();

  // This case has to come before the SAMPLE-AES rule below, which would otherwise return n instead
  // of zero for this tag.
  if(tag == tag_irdeto_key && !initial_iv)
  {
    // SAMPLE-AES restarts its IV for every NAL unit or frame anyway; a
    // whole-segment CTR stream would reuse one key stream for every
    // segment.
    if(!is_sample_aes(method))
    {
      throw exception(TROV_400, std::string(tag_irdeto_key) +
                                  " without IV cannot use METHOD " + method);
    }
    return uint128_t();
  }

  // Without an IV of its own the key tag names none, and players take the
  // media sequence number (RFC 8216), as for AES-128: the segment must use
  // just that. SAMPLE-AES-CTR is left out: it is fragmented MP4 only, whose
  // samples carry their own IVs.
  if(method == method_sample_aes && !initial_iv)
    return uint128_t(0, n);

  // The digest separates track selections that share a key, and n separates their segments. For
  // AES-128-CX, n 5 and a low half of 0xaabbccdd11223344 give 0x0000000511223344, so neighbouring
  // segments start 2^32 counter blocks apart. For the other methods n goes into the high half,
  // which puts them 2^64 blocks apart and leaves the low half as it was.
  uint128_t iv = initial_iv ? *initial_iv : uint128_t();
  iv.high_ ^= digest_head;
  if(method == method_aes_128_cx)
    iv.low_ = (n << 32) | (iv.low_ & 0xffffffffu);
  else
    iv.high_ += n;
  return iv;
}

// Collects the key tags of the DRM systems that have media signalling and skips the others. The
// first such system sets IV, tag and METHOD, and later ones are compared with it, because a
// segment is encrypted only once and all its key tags must describe that same encryption.
encryption_context_t::encryption_context_t(cpix::cpix_result_t const& result)
{
  bool first = true;
  for(cpix::drm_system_t const& system : result.drm_systems_)
  {
    optional<hls_signaling_data_t> signaling =
      cpix::get_hls_media_signaling(system, result.common_encryption_scheme_);
    if(!signaling)
      continue;

    ext_x_key_t const& key = signaling->key_;
    optional<uint128_t> const iv = initial_iv_of(*signaling, result);
    if(first)
    {
      initial_iv_ = iv;
      tag_ = key.tag_;
      method_ = key.method_;
      first = false;
    }
    else
    {
      // Both must have an IV or both must lack one; only when both have one are the values
      // compared.
      if(iv.has_value() != initial_iv_.has_value() || (iv && *iv != *initial_iv_))
        throw exception(TROV_500, "conflicting initial IV" + describe_drm_system(system));
      if(key.tag_ != tag_)
        throw exception(TROV_500, "conflicting EXT-X-KEY tag" + describe_drm_system(system));
      if(key.method_ != method_)
        throw exception(TROV_500, "conflicting EXT-X-KEY method" + describe_drm_system(system));
    }

    // A whole-segment CTR stream must never run from the same IV in every
    // segment.
    if(key.tag_ == tag_irdeto_key && !initial_iv_ && is_known_method(key.method_) &&
       key.method_ != method_aes_128 && !is_sample_aes(key.method_))
    {
      throw exception(TROV_400, std::string(tag_irdeto_key) +
                                  " without IV cannot use METHOD " + key.method_ +
                                  describe_drm_system(system));
    }

    // has_iv_attribute reads initial_iv_, so this must come after the first system has set it.
    // AES-128 without an IV needs version 1 and with one version 2, while the SAMPLE-AES methods
    // need 5 either way; the highest need of all systems is kept.
    uint32_t version = has_iv_attribute(key) ? 2 : 1;
    if(is_sample_aes(key.method_))
      version = std::max<uint32_t>(version, 5);
    version_ = std::max(version_, version);

    if(key.method_ == method_aes_128_envelope)
    {
      if(system.system_id_ != playready_system_id)
      {
        throw exception(TROV_500, std::string("method ") + method_aes_128_envelope +
                                    " requires system ID " +
                                    uint128_to_uuid(playready_system_id) +
                                    describe_drm_system(system));
      }
      // The segment gets one envelope header, so a second PSSH box for it would be ambiguous.
      TROV_ASSERT(!envelope_pssh_);
      envelope_pssh_ = system.pssh_;
    }

    // `key` refers into this signaling, so the move has to follow its last use.
    media_signalings_.push_back(std::move(*signaling));
    optional<hls_signaling_data_t> master =
      cpix::get_hls_master_signaling(system, result.common_encryption_scheme_);
    if(master)
      master_signalings_.push_back(std::move(*master));
  }

  // Without a key tag players could not learn how to decrypt the segments, so the key is refused
  // here.
  if(media_signalings_.empty())
  {
    throw exception(TROV_500, "No HLS signaling data found for KID " +
                                uint128_to_uuid(result.kid_));
  }
}

encryption_context_t::~encryption_context_t() = default;

// The tag's own IV is tested first, so it counts even for the key formats in the list. These
// formats matter only when the IV would come from the context.
bool encryption_context_t::has_iv_attribute(ext_x_key_t const& key) const
{
  if(key.iv_)
    return true;
  if(!initial_iv_)
    return false;
  for(char const* keyformat : keyformats_without_iv)
  {
    if(key.keyformat_ == keyformat)
      return false;
  }
  return true;
}

std::vector<hls_signaling_data_t>
encryption_context_t::get_media_signalings(uint64_t n, uint64_t digest_head) const
{
  // Works on a copy, so the stored list keeps its original tags and the call can be repeated for
  // other segments.
  std::vector<hls_signaling_data_t> signalings = media_signalings_;
  for(hls_signaling_data_t& signaling : signalings)
  {
    // Replacing a tag's own IV loses nothing: the constructor made sure that it equals
    // initial_iv_, from which the segment's IV is derived. A tag without an IV attribute stays
    // without one.
    if(has_iv_attribute(signaling.key_))
      signaling.key_.iv_ = get_segment_iv(tag_, method_, initial_iv_, digest_head, n);
  }
  return signalings;
}

// The base class is built first, so get_method() already has its value when sample_aes_ and the
// encoder mode are worked out from it.
encoding_context_t::encoding_context_t(mp4_process_context_t const& context,
                                       cpix::cpix_result_t const& result,
                                       std::array<uint8_t, 32> const& digest)
  : encryption_context_t(result), digest_(digest),
    sample_aes_(hls::is_sample_aes(get_method()))
{
  // Without a callback encoder_ stays null and ends in the same error as a callback that returns
  // none.
  if(context.encrypt_key_callback_ != nullptr)
  {
    encoder_ = context.encrypt_key_callback_(context.encrypt_keys_,
                                             get_aes_mode(get_method()), result.kid_);
  }
  if(!encoder_)
  {
    throw exception(TROV_500, "Could not create aes encoder for KID " +
                                uint128_to_uuid(result.kid_));
  }
}

// The returned pointer is still owned by the context. There is just one encoder and each call sets
// its IV anew, so one segment must be finished before the encoder is asked for the next.
trov_aes_encoder* encoding_context_t::get_segment_encoder(uint64_t n)
{
  if(sample_aes_)
    return nullptr;
  encoder_->set_iv(get_segment_iv(get_tag(), get_method(), get_initial_iv(),
                                  get_digest_head(digest_), n));
  return encoder_.get();
}

trov_aes_encoder* encoding_context_t::get_sample_aes_encoder(uint64_t n,
                                                             segment_container_t container)
{
  if(!sample_aes_)
    return nullptr;
  // The container is checked before the encoder is touched, so a refused combination leaves its IV
  // unchanged.
  check_segment_method(get_method(), container);
  encoder_->set_iv(get_segment_iv(get_tag(), get_method(), get_initial_iv(),
                                  get_digest_head(digest_), n));
  return encoder_.get();
}

// The first table decides whether there is a key and for which time; the others may only confirm
// its choice. The context is built last, after the checks on the key, so an error on the way
// leaves no half-made context behind.
std::unique_ptr<encoding_context_t>
evaluate_sample_tables(mp4_process_context_t& context, ism_t const& ism,
                       std::vector<std::shared_ptr<sample_table_t>> const& tables,
                       std::array<uint8_t, 32> const& digest)
{
  auto it = tables.begin();
  TROV_ASSERT(it != tables.end());
  TROV_ASSERT(*it != nullptr);
  sample_table_t const& first = **it;
  if(first.fragment_samples_.empty() || !is_audio_or_video(first))
    return nullptr;

  uint32_t const timescale = first.trak_.mdia_.mdhd_.timescale_;
  uint64_t const start = first.fragment_samples_.get_start_pts();
  uint64_t const end = first.fragment_samples_.get_end_pts();
  TROV_ASSERT(start <= end);
  // The other tables are evaluated over this span too, not over their own, so that slightly
  // different track ends cannot select different keys.
  scaled_timespan_t const span(scaled_time_t{start, timescale},
                               scaled_time_t{end, timescale});

  std::shared_ptr<cpix_provider_t> const provider =
    create_encrypt_cpix_provider(ism, playout_format_hls, context, false);
  optional<cpix::cpix_t> const keys = provider->get_cpix(span);
  if(!keys)
    return nullptr;

  cpix::cpix_evaluator_t const evaluator(*keys);
  optional<cpix::cpix_result_t> const result =
    evaluate_table(evaluator, first, span, ism.allow_unencrypted);

  for(++it; it != tables.end(); ++it)
  {
    // Null, empty and non-audio-video tables are passed over here, while a null first table is an
    // error.
    if(*it == nullptr)
      continue;
    sample_table_t const& table = **it;
    if(table.fragment_samples_.empty() || !is_audio_or_video(table))
      continue;
    optional<cpix::cpix_result_t> const other =
      evaluate_table(evaluator, table, span, ism.allow_unencrypted);
    // This runs before the test for a missing key, so a clear first track next to an encrypted one
    // fails instead of leaving the whole segment clear.
    if(!same_kid(result, other))
    {
      context.log_error("Conflicting content keys: " + kid_text(result) +
                        " for track " + get_track_description(first.trak_) +
                        " and " + kid_text(other) + " for track " +
                        get_track_description(table.trak_) + " at time " +
                        scaled_time_to_string(start, timescale));
      throw exception(TROV_500, "Conflicting content keys");
    }
  }

  // At this point the compared tracks agree, so a missing key means that all of them stay clear.
  if(!result)
    return nullptr;
  require_cek(ism, playout_format_hls, result->kid_, result->cek_);
  cpix::require_hls_signaling(ism, *result);
  return std::make_unique<encoding_context_t>(context, *result, digest);
}

namespace {

// The cipher of a whole segment, writing its output link by link into one
// buffer: each link is encrypted from where it lies straight into the
// buffer, so that the segment's bytes are read once, by the cipher. Under
// CBC, which takes whole blocks only, a block that spans two links is put
// together in the buffer and encrypted there.
class segment_cipher_t
{
public:
  segment_cipher_t(trov_aes_encoder& encoder, bool whole_blocks, uint8_t* out)
    : encoder_(encoder), whole_blocks_(whole_blocks), out_(out)
  {
  }

  // Under CBC, whole blocks go straight to the cipher and up to 15 leftover bytes wait at out_ for
  // the next link. With links of 20 and 30 bytes, the first encrypts 16 and holds 4; the second
  // adds 12 to fill that block, encrypts 16 more and holds 2.
  void write(uint8_t const* data, uint64_t size)
  {
    if(!whole_blocks_)
    {
      code(data, size);
      return;
    }
    if(held_ != 0)
    {
      uint64_t const n = std::min<uint64_t>(block_size - held_, size);
      std::memcpy(out_ + held_, data, n);
      held_ += n;
      data += n;
      size -= n;
      // A link too short to fill the block leaves everything held, and nothing is encrypted yet.
      if(held_ != block_size)
        return;
      // Reset before coding, because the block is encrypted in place at out_ and code() then moves
      // out_ past it.
      held_ = 0;
      code(out_, block_size);
    }
    uint64_t const whole = size - size % block_size;
    code(data, whole);
    held_ = size - whole;
    if(held_ != 0)
      std::memcpy(out_, data + whole, held_);
  }

  // PKCS#7 behind the held bytes: 1 to 16 bytes, each holding the count.
  void pad()
  {
    // With 2 bytes held this writes 14 bytes of value 14; with none held it writes a full block of
    // 16. Call it once, after the last write.
    uint8_t const padding = static_cast<uint8_t>(block_size - held_);
    std::memset(out_ + held_, padding, padding);
    held_ = 0;
    code(out_, block_size);
  }

private:
  static constexpr uint64_t block_size = 16;

  void code(uint8_t const* data, uint64_t size)
  {
    if(size == 0)
      return;
    encoder_.code(data, out_, static_cast<std::size_t>(size));
    out_ += size;
  }

  trov_aes_encoder& encoder_;
  bool whole_blocks_;
  uint8_t* out_;
  // Bytes of an unfinished CBC block, stored in the clear at out_; below 16 between calls, and 0
  // throughout for CTR.
  uint64_t held_ = 0;
};

} // namespace

void encrypt_hls(buckets_t* buckets, trov_aes_encoder& encoder,
                 std::string const& method, optional<pssh_t> const& envelope_pssh)
{
  // SAMPLE-AES methods encrypt inside the samples, so they have no whole-segment form. This and
  // the next two checks come before the buckets are changed, so a refused call leaves the segment
  // as it was.
  TROV_ASSERT(!is_sample_aes(method));
  uint32_t const mode = get_aes_mode(method);
  if(method == method_aes_128_envelope && !envelope_pssh)
    throw exception(TROV_500, "AES-128-ENVELOPE requires DRM system with PSSH box");

  uint64_t const size = buckets_establish_size(buckets);
  bool const cbc = mode == aes_mode_cbc;
  // PKCS#7 adds padding even to a whole number of blocks: 50 bytes get 14, 64 bytes get 16 and an
  // empty segment gets 16. The result is a multiple of 16, so held bytes always fit in the buffer.
  uint64_t const padding = cbc ? 16 - size % 16 : 0;
  std::unique_ptr<bucket_t> coded;
  // Only an empty segment under a CTR method gets no buffer; its output is then empty or just the
  // envelope header.
  if(size + padding != 0)
  {
    coded.reset(bucket_t::heap_create(nullptr, size + padding));
    uint8_t* out = nullptr;
    coded->write(&out, nullptr);
    segment_cipher_t cipher(encoder, cbc, out);
    // The links form a ring closed by the head, which holds no data here, so the walk starts
    // behind it and stops on reaching it again.
    for(bucket_t* link = buckets->head_->next(); link != buckets->head_; link = link->next())
    {
      uint8_t const* data = nullptr;
      uint64_t n = 0;
      link->read(&data, &n);
      cipher.write(data, n);
    }
    if(cbc)
      cipher.pad();
  }

  // The old links can go only now, as the cipher reads straight from them.
  buckets_clear(buckets);
  bucket_writer writer(buckets, 0);
  if(method == method_aes_128_envelope)
    writer.write_vector(make_envelope_header(*envelope_pssh, encoder.get_iv()));
  // Written after the envelope header so that the header comes first. release() gives up the
  // unique_ptr's ownership, leaving the bucket to the output list.
  if(coded)
    writer.write_bucket(coded.release());
}

} // namespace hls
} // namespace trov
