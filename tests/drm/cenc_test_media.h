#ifndef QUILLON_TESTS_DRM_CENC_TEST_MEDIA_H
#define QUILLON_TESTS_DRM_CENC_TEST_MEDIA_H

// Test helpers for sample encryption: media made by ffmpeg once per test
// binary, loaded by the stored-file loader; a processing context whose key
// lookups hand out coders of one fixed test key; an encrypted fragmented
// file written by the fragment writer; packet checksums read back by
// ffmpeg; and a reference decrypter over OpenSSL.

#include "core/mp4_aes.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "io/bucket_writer.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_writer_test_util.h"
#include "support/context_holder.h"

#include "support/test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test::cenc {

using namespace trov;
using trov_test::run_command;

inline std::string const key_hex = "00112233445566778899aabbccddeeff";
inline std::string const kid_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

inline uint128_t value_of_hex(std::string const& hex)
{
  std::vector<uint8_t> const bytes = trov_test::bytes_of_hex(hex);
  return read_128(bytes.data());
}

inline uint128_t test_kid() { return value_of_hex(kid_hex); }

/// The clear media, made once: "avc" (H.264 and AAC, 2 s, a sync sample
/// every 25 frames), "aud" (H.264 with access unit delimiters, 1 s),
/// "hevc" (H.265, 1 s), "vp9" (1 s) and "av1" (1 s).
class media_t
{
public:
  static media_t& get()
  {
    static media_t media;
    return media;
  }
  bool available() const { return available_; }
  std::string path(std::string const& name) const { return files_.path(name); }

private:
  media_t()
  {
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    files_.add("avc", "-f lavfi -i testsrc2=size=320x240:rate=25 "
                      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
                      "-c:v libx264 -g 25 -c:a aac -b:a 96k");
    files_.add("aud", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                      "-c:v libx264 -g 12 -x264-params aud=1");
    files_.add("hevc", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                       "-c:v libx265 -x265-params log-level=error:keyint=12 -tag:v hvc1");
    files_.add("vp9", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                      "-c:v libvpx-vp9 -auto-alt-ref 1 -lag-in-frames 16 -b:v 300k");
    files_.add("av1", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                      "-c:v libaom-av1 -cpu-used 8 -b:v 300k");
    files_.make();
    available_ = true;
  }
  trov_test::ffmpeg_files_t files_;
  bool available_ = false;
};

/// A processing context whose lookups give coders of the test key for the
/// test key id only (and for the all-zero id, as the Adobe Access key).
class key_context_t
{
public:
  key_context_t()
  {
    context_.encrypt_key_callback_ = &encoder;
    context_.decrypt_key_callback_ = &decoder;
  }
  key_context_t(key_context_t const&) = delete;
  key_context_t& operator=(key_context_t const&) = delete;

  mp4_process_context_t& get() { return context_; }

private:
  static bool known(uint128_t const& kid) { return kid == test_kid() || kid == uint128_t(); }

  static std::unique_ptr<trov_aes_encoder> encoder(cpix::content_keys_t const*, uint32_t mode,
                                                   uint128_t const& kid)
  {
    return known(kid) ? create_aes_encoder(mode, value_of_hex(key_hex)) : nullptr;
  }
  static std::unique_ptr<trov_aes_decoder> decoder(cpix::content_keys_t const*, uint32_t mode,
                                                   uint128_t const& kid)
  {
    return known(kid) ? create_aes_decoder(mode, value_of_hex(key_hex)) : nullptr;
  }

  trov_test::context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
};

/// Every track of a stored file, as the loader gives them.
inline std::vector<std::shared_ptr<sample_table_t>> load_tables(std::string const& path)
{
  key_context_t context;
  std::vector<uint8_t> const bytes = trov_test::read_bytes(path);
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  return load_samples_mp4(context.get(), std::move(buckets), url_t(), nullptr,
                          mp4_writer_options_t());
}

/// The bytes of each sample of a fragment (reading the chain runs any
/// transforms over it).
inline std::vector<std::vector<uint8_t>> sample_bytes(fragment_samples_t& samples)
{
  std::vector<std::vector<uint8_t>> out;
  uint64_t const size = buckets_size(samples.data_.get());
  uint8_t const* data = size == 0 ? nullptr : buckets_flatten(samples.data_.get());
  for(sample_t const& sample : samples)
  {
    out.emplace_back(data, data + sample.size_);
    data += sample.size_;
  }
  return out;
}

/// The auxiliary record of each sample: the records lie in sample order.
inline std::vector<std::vector<uint8_t>> aux_records(fragment_samples_t& samples)
{
  std::vector<std::vector<uint8_t>> out;
  uint64_t const size = buckets_size(samples.aux_data_.get());
  uint8_t const* data = size == 0 ? nullptr : buckets_flatten(samples.aux_data_.get());
  uint64_t used = 0;
  for(sample_t const& sample : samples)
  {
    used += sample.aux_size_;
    EXPECT_LE(used, size);
    if(used > size)
      break;
    out.emplace_back(data, data + sample.aux_size_);
    data += sample.aux_size_;
  }
  return out;
}

/// The fragments of a track: one per group of pictures for video, one per
/// 40 samples for audio.
inline std::vector<fragment_samples_t> split_fragments(fragment_samples_t samples, bool video)
{
  std::vector<fragment_samples_t> out;
  while(!samples.empty())
  {
    auto const last = video ? samples.next_sync_sample()
                            : samples.begin() + std::min<std::ptrdiff_t>(40, samples.end() - samples.begin());
    out.push_back(samples.extract(last));
  }
  return out;
}

/// An init segment (brand iso6) and one chunk per fragment.
inline std::vector<uint8_t> fragmented_file(trak_t const& trak,
                                            std::vector<fragment_samples_t> fragments)
{
  ftyp_t const ftyp = trov_test::brands({"iso6", "mp41"});
  unique_buckets_ptr out = buckets_create();
  bucket_writer writer(out.get(), 0);
  write_init_segment(ftyp, writer, trak, UINT64_MAX);
  uint32_t sequence_number = 0;
  for(fragment_samples_t& fragment : fragments)
  {
    chunk_t chunk = create_chunk(ftyp, trak, std::move(fragment));
    chunk.moof_.sequence_number_ = ++sequence_number;
    write_chunk(std::move(chunk), ftyp, writer);
  }
  uint8_t const* bytes = buckets_flatten(out.get());
  return std::vector<uint8_t>(bytes, bytes + buckets_size(out.get()));
}

/// The checksum of each packet of the stream `map` that ffmpeg reads with
/// `input` (the options and input), without timestamps. ffmpeg 5.1 takes
/// each fragment's own encryption data only when it reads a file from a
/// pipe, so encrypted files are given on standard input.
inline std::vector<std::string> packet_md5s(std::string const& input,
                                            std::string const& map = "0:0")
{
  std::istringstream lines(run_command("ffmpeg -nostdin -hide_banner -loglevel error -xerror "
                                       "-ignore_editlist 1 " + input +
                                       " -map " + map + " -c copy -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  for(std::string line; std::getline(lines, line);)
    if(!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(',') + 1));
  return out;
}

/// A length-prefixed unit (4-byte length).
inline std::vector<uint8_t> with_length(std::vector<uint8_t> const& unit)
{
  uint32_t const n = static_cast<uint32_t>(unit.size());
  std::vector<uint8_t> out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

/// The first access unit of the video track of `path` (`codec` "h264" or
/// "hevc") as ffmpeg writes it in Annex B form (parameter sets in front of the sync sample), turned
/// into 4-byte length prefixes.
inline std::vector<uint8_t> first_access_unit(std::string const& path,
                                              std::string const& codec = "h264")
{
  std::string const annexb = run_command(
    "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "' -map 0:v -c copy -bsf:v " +
    codec + "_mp4toannexb -frames:v 1 -f " + codec + " -");
  std::vector<uint8_t> const bytes(annexb.begin(), annexb.end());
  // Unit starts: just after each 00 00 01.
  std::vector<std::size_t> starts;
  for(std::size_t i = 0; i + 3 <= bytes.size(); ++i)
    if(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
      starts.push_back(i + 3);
  std::vector<uint8_t> out;
  for(std::size_t k = 0; k != starts.size(); ++k)
  {
    std::size_t end = k + 1 == starts.size() ? bytes.size() : starts[k + 1] - 3;
    while(end > starts[k] && bytes[end - 1] == 0)
      --end; // the leading zero of a 4-byte start code
    std::vector<uint8_t> const unit(bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<uint8_t> const prefixed = with_length(unit);
    out.insert(out.end(), prefixed.begin(), prefixed.end());
  }
  return out;
}

/// One clear/protected range of an auxiliary record.
struct range_t
{
  uint32_t clear_;
  uint32_t protected_;
};

inline bool operator==(range_t const& a, range_t const& b)
{
  return a.clear_ == b.clear_ && a.protected_ == b.protected_;
}

inline std::ostream& operator<<(std::ostream& os, range_t const& r)
{
  return os << "(" << r.clear_ << ", " << r.protected_ << ")";
}

/// An auxiliary record read back: IV (zero-padded) and ranges.
struct record_t
{
  std::vector<uint8_t> iv_;
  std::vector<range_t> ranges_;
  bool has_ranges_ = false;
};

inline record_t read_record(std::vector<uint8_t> const& bytes, std::size_t iv_size)
{
  record_t record;
  record.iv_.assign(16, 0);
  EXPECT_GE(bytes.size(), iv_size);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(iv_size), record.iv_.begin());
  if(bytes.size() > iv_size)
  {
    record.has_ranges_ = true;
    uint8_t const* p = bytes.data() + iv_size;
    uint32_t const count = read_16(p);
    EXPECT_EQ(bytes.size(), iv_size + 2 + 6 * count);
    for(uint32_t i = 0; i != count; ++i)
      record.ranges_.push_back({read_16(p + 2 + 6 * i), read_32(p + 4 + 6 * i)});
  }
  return record;
}

/// Decrypts one sample as Common Encryption describes it, with OpenSSL:
/// the protected ranges of a sample form one CTR key stream (cenc, cens)
/// or one CBC chain (cbc1); cbcs restarts the chain at every range; pattern
/// schemes code crypt blocks and pass skip blocks; a partial block at the
/// end of a CBC range or of a pattern stays clear.
class reference_decrypter_t
{
public:
  reference_decrypter_t(std::string const& scheme, uint32_t crypt, uint32_t skip)
    : scheme_(scheme), crypt_(crypt), skip_(skip)
  {
  }

  std::vector<uint8_t> decrypt(std::vector<uint8_t> sample, record_t const& record) const
  {
    bool const cbc = scheme_ == "cbc1" || scheme_ == "cbcs";
    cipher_t cipher(cbc, record.iv_);
    std::vector<range_t> ranges = record.ranges_;
    if(!record.has_ranges_)
      ranges.push_back({0, static_cast<uint32_t>(sample.size())});
    std::size_t pos = 0;
    for(range_t const& range : ranges)
    {
      if(scheme_ == "cbcs")
        cipher = cipher_t(cbc, record.iv_);
      pos += range.clear_;
      EXPECT_LE(pos + range.protected_, sample.size());
      if(pos + range.protected_ > sample.size())
        break;
      uint8_t* p = sample.data() + pos;
      std::size_t n = range.protected_;
      if(crypt_ == 0 && skip_ == 0)
        cipher.run(p, cbc ? n - n % 16 : n);
      else
      {
        while(n >= 16)
        {
          std::size_t const c = std::min<std::size_t>(crypt_ * 16, n - n % 16);
          cipher.run(p, c);
          p += c;
          n -= c;
          std::size_t const s = std::min<std::size_t>(skip_ * 16, n);
          p += s;
          n -= s;
        }
      }
      pos += range.protected_;
    }
    return sample;
  }

private:
  class cipher_t
  {
  public:
    cipher_t(bool cbc, std::vector<uint8_t> const& iv) : ctx_(EVP_CIPHER_CTX_new())
    {
      std::vector<uint8_t> const key = trov_test::bytes_of_hex(key_hex);
      EXPECT_EQ(EVP_DecryptInit_ex(ctx_.get(), cbc ? EVP_aes_128_cbc() : EVP_aes_128_ctr(),
                                   nullptr, key.data(), iv.data()), 1);
      EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    }
    void run(uint8_t* p, std::size_t n)
    {
      if(n == 0)
        return;
      int out = 0;
      EXPECT_EQ(EVP_DecryptUpdate(ctx_.get(), p, &out, p, static_cast<int>(n)), 1);
      EXPECT_EQ(out, static_cast<int>(n));
    }

  private:
    struct free_t
    {
      void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, free_t> ctx_;
  };

  std::string scheme_;
  uint32_t crypt_;
  uint32_t skip_;
};

} // namespace trov_test::cenc

#endif
