#ifndef QUILLON_TESTS_HLS_HLS_SEGMENT_TEST_UTIL_H
#define QUILLON_TESTS_HLS_HLS_SEGMENT_TEST_UTIL_H

// Shared by the segment-output tests: a segment request through its
// writer's front, the track-spec text that the playlists put in segment
// names, the encoding context of one test key, and ffmpeg's per-frame
// hashes of a file without the timestamps (segments are shifted by ten
// seconds, the decoded frames must not change).

#include "core/mp4_file_format.h"
#include "hls/hls_encryption.h"
#include "hls/hls_renditions.h"
#include "hls/output_aac.h"
#include "hls/output_ts.h"
#include "hls/segment_front.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "manifest/load_server_manifest.h"

#include "hls/ts_test_media.h"
#include "manifest/front_request.h"
#include "support/request_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

using trov::uint128_t;

struct segment_answer_t
{
  int status = 0;
  trov_result result = TROV_OK;
  std::string text;
  std::string content_type;
  std::string etag;
  std::vector<uint8_t> body;
};

/// Asks `writer`, after `front`, for `name` (a segment name with its
/// extension) of the presentation at `manifest`.
template<typename Writer>
segment_answer_t fetch_segment_of(trov::request_front_t const& front, Writer writer,
                                  std::string const& manifest, std::string const& name)
{
  request_context_t request;
  request.set_request(manifest, "file=" + name);
  segment_answer_t answer;
  answer.status = answer_with(request, front, writer);
  answer.result = request.context.result_;
  answer.text = request.result_text();
  if(request.context.buckets_->content_type_ != nullptr)
    answer.content_type = request.context.buckets_->content_type_;
  answer.etag = request.context.buckets_->etag_;
  answer.body = request.body();
  return answer;
}

/// fetch_segment_of the HLS writer of the name's format: MPEG-TS or packed
/// audio (AAC, AC-3, E-AC-3).
inline segment_answer_t fetch_segment(std::string const& manifest, std::string const& name)
{
  switch(trov::get_format_by_extension(name))
  {
  case trov::FILE_FORMAT_TS:
    return fetch_segment_of(trov::hls::ts_segment_front, trov::output_ts, manifest, name);
  case trov::FILE_FORMAT_AAC:
    return fetch_segment_of(trov::hls::audio_segment_front, trov::output_aac, manifest, name);
  case trov::FILE_FORMAT_AC3:
    return fetch_segment_of(trov::hls::audio_segment_front, trov::output_ac3, manifest, name);
  case trov::FILE_FORMAT_EC3:
    return fetch_segment_of(trov::hls::audio_segment_front, trov::output_ec3, manifest, name);
  default:
    ADD_FAILURE() << "no HLS segment writer for " << name;
    return {};
  }
}

inline uint32_t fourcc_of(std::string const& code)
{
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
}

/// "name=bitrate" of each track of the presentation whose handler is one
/// of `handlers` ("soun", "vide"), audio first, joined with '-': what a
/// media playlist of those tracks puts in its segment names.
inline std::string track_specs(std::string const& manifest,
                               std::vector<std::string> const& handlers)
{
  request_context_t request;
  request.set_request(manifest, "");
  trov::ism_t ism(trov::create_url_from_string(manifest));
  trov::load_server_manifest_from_url(request.context, ism);
  trov::update_smil_switches(request.context, ism);
  std::string specs;
  for(std::string const& handler : handlers)
  {
    for(trov::smil_switch_t const& record : ism.tracks_)
    {
      if(record.trak_.mdia_.hdlr_.handler_type_ != fourcc_of(handler))
        continue;
      if(!specs.empty())
        specs += "-";
      specs += trov::hls::get_track_spec(record);
    }
  }
  return specs;
}

// The one content key of the tests: "0123456789abcdef"; never in a text.
inline uint128_t test_content_key()
{
  return uint128_t(0x3031323334353637ull, 0x3839616263646566ull);
}
inline std::string test_content_key_hex() { return "30313233343536373839616263646566"; }
inline uint128_t test_kid() { return uint128_t(0x1111222233334444ull, 0x5555666677778888ull); }

inline std::unique_ptr<trov_aes_encoder> test_key_lookup(trov::cpix::content_keys_t const*,
                                                         uint32_t mode,
                                                         uint128_t const& key_id)
{
  if(key_id != test_kid())
    return nullptr;
  return trov::create_aes_encoder(mode, test_content_key());
}

/// The encoding context of the test key for `method`, announced in an
/// "#EXT-X-KEY" tag; `initial_iv` given or not.
inline std::unique_ptr<trov::hls::encoding_context_t>
test_encoding(mp4_process_context_t& context, std::string const& method,
              trov::optional<uint128_t> const& initial_iv,
              std::array<uint8_t, 32> const& digest)
{
  context.encrypt_key_callback_ = &test_key_lookup;
  trov::hls::hls_signaling_data_t signaling;
  signaling.key_.tag_ = "#EXT-X-KEY";
  signaling.key_.method_ = method;
  signaling.key_.uri_ = trov::url_t("https://keys.example/key.bin");
  uint128_t const widevine(0xedef8ba979d64aceull, 0xa3c827dcd51d21edull);
  trov::cpix::drm_system_t system(widevine, test_kid());
  system.hls_signaling_data_media_ = signaling;
  trov::cpix::cpix_result_t result;
  result.kid_ = test_kid();
  result.cek_ = test_content_key();
  result.drm_systems_ = {system};
  if(initial_iv)
    result.explicit_iv_ = *initial_iv;
  return std::make_unique<trov::hls::encoding_context_t>(context, result, digest);
}

/// The 16 bytes of an IV, big-endian.
inline std::array<uint8_t, 16> iv_bytes(uint128_t const& iv)
{
  std::array<uint8_t, 16> bytes{};
  for(int i = 0; i != 8; ++i)
  {
    bytes[i] = static_cast<uint8_t>(iv.high_ >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(iv.low_ >> (56 - 8 * i));
  }
  return bytes;
}

/// AES-128 CBC decryption of whole blocks in place with OpenSSL, no padding.
inline void cbc_decrypt(std::array<uint8_t, 16> const& iv, uint8_t* data, std::size_t size)
{
  ASSERT_EQ(size % 16, 0u);
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(test_content_key_hex());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int out = 0;
  std::vector<uint8_t> plain(size + 16);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &out, data, static_cast<int>(size)), 1);
  EVP_CIPHER_CTX_free(ctx);
  std::copy(plain.begin(), plain.begin() + out, data);
}

/// The MD5 column of ffmpeg's framemd5 of one stream ("v:0", "a:0") of a
/// file: the decoded frames without their timestamps. Strict: a decoding
/// error ends the list.
inline std::vector<std::string> frame_md5s(std::string const& input, std::string const& stream,
                                           std::string const& input_options = "")
{
  std::string const output =
    run_command("ffmpeg -nostdin -v error -xerror " + input_options + " -i '" + input +
                "' -map 0:" + stream + " -f framemd5 - 2>/dev/null || true");
  std::vector<std::string> hashes;
  std::istringstream in(output);
  std::string line;
  while(std::getline(in, line))
  {
    if(line.empty() || line[0] == '#')
      continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

/// Per PID of a transport stream: its stream type from the PMT and the
/// payloads of its PES packets (headers taken off), read by the rules of
/// the format alone.
struct ts_program_t
{
  std::map<uint32_t, uint8_t> stream_types;
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> pes;

  /// The PES payloads of the first stream of `type`, joined.
  std::vector<uint8_t> elementary_stream(uint8_t type) const
  {
    std::vector<uint8_t> es;
    for(auto const& t : stream_types)
    {
      if(t.second != type)
        continue;
      for(auto const& payload : pes.at(t.first))
        es.insert(es.end(), payload.begin(), payload.end());
      break;
    }
    return es;
  }
};

inline ts_program_t read_ts_program(std::vector<uint8_t> const& ts)
{
  ts_program_t program;
  uint32_t pmt_pid = 0x2000;
  std::map<uint32_t, std::vector<uint8_t>> open;
  auto close = [&](uint32_t pid) {
    std::vector<uint8_t>& pes = open[pid];
    if(pes.size() >= 9 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1)
    {
      std::size_t const header = 9u + pes[8];
      if(header <= pes.size())
        program.pes[pid].emplace_back(pes.begin() + static_cast<std::ptrdiff_t>(header),
                                      pes.end());
    }
    pes.clear();
  };
  for(std::size_t at = 0; at + 188 <= ts.size(); at += 188)
  {
    uint8_t const* p = ts.data() + at;
    if(p[0] != 0x47)
    {
      ADD_FAILURE() << "sync byte lost at " << at;
      break;
    }
    uint32_t const pid = (p[1] & 0x1Fu) << 8 | p[2];
    bool const start = (p[1] & 0x40) != 0;
    std::size_t payload = 4;
    if(p[3] & 0x20)
      payload += 1u + p[4];
    if(!(p[3] & 0x10) || payload >= 188)
      continue;
    uint8_t const* first = p + payload;
    uint8_t const* last = p + 188;
    if(pid == 0 && start)
    {
      first += 1 + first[0];
      pmt_pid = (first[10] & 0x1Fu) << 8 | first[11];
    }
    else if(pid == pmt_pid && start)
    {
      first += 1 + first[0];
      uint32_t const section_length = (first[1] & 0x0Fu) << 8 | first[2];
      uint32_t const info_length = (first[10] & 0x0Fu) << 8 | first[11];
      uint8_t const* es = first + 12 + info_length;
      uint8_t const* end = first + 3 + section_length - 4;
      while(es + 5 <= end)
      {
        uint32_t const es_pid = (es[1] & 0x1Fu) << 8 | es[2];
        program.stream_types[es_pid] = es[0];
        es += 5 + ((es[3] & 0x0Fu) << 8 | es[4]);
      }
    }
    else if(program.stream_types.count(pid))
    {
      if(start)
        close(pid);
      open[pid].insert(open[pid].end(), first, last);
    }
  }
  for(auto& o : open)
    close(o.first);
  return program;
}

} // namespace trov_test

#endif
