// Stored MP4 that ffmpeg encrypted (cenc-aes-ctr, a key and key id given),
// through the module:
// - with its key in the manifest, in a decrypt_cpix document beside it, or
//   from a key server on loopback over https, it is served clear as
//   progressive MP4 and as HLS TS: ffmpeg decodes the same frames as from
//   the clear source;
// - re-encrypted as Smooth Streaming (PIFF) with another key, every video
//   fragment opens with this test's own decrypter to the clear fragment's
//   samples;
// - a PIFF file of the module's own (the .ismv output) whose tracks
//   xfrm_piff_to_cenc turns into Common Encryption decrypts with
//   ffmpeg -decryption_key;
// - served without its key, the media stay protected and HLS TS refuses
//   rather than muxing ciphertext.

#include "module_suite.h"
#include "module_test_util.h"

#include "core/mp4_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::cpix_key_server_t;
using trov_test::decoded_frames;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::lines_of;
using trov_test::stream_frames_t;

// The key ffmpeg encrypts the stored files with.
char const input_kid_hex[] = "102030405060708090a0b0c0d0e0f001";
char const input_kid_uuid[] = "10203040-5060-7080-90a0-b0c0d0e0f001";
char const input_key_hex[] = "3c4d5e6f708192a3b4c5d6e7f8091a2b";
char const input_key_base64[] = "PE1eb3CBkqO0xdbn+AkaKw==";

// The key of the Smooth Streaming output.
char const output_kid_hex[] = "a1a2a3a4b1b2c1c2d1d2d3d4d5d6d7d8";
char const output_key_hex[] = "00112233445566778899aabbccddeeff";
char const output_key_base64[] = "ABEiM0RVZneImaq7zN3u/w==";

std::vector<uint8_t> bytes_of_hex(std::string const& hex)
{
  std::vector<uint8_t> bytes;
  for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string manifest(std::string const& head, std::string const& video,
                     std::string const& audio)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\""
         " xmlns:kvx=\"urn:quillon:keys:1\"><head>"
         "<meta name=\"progressive_playout\" content=\"true\"/>" +
         head +
         "</head><body><switch>"
         "<video src=\"" + video + "\"/><audio src=\"" + audio + "\"/>"
         "</switch></body></smil>\n";
}

std::string meta(char const* name, std::string const& value)
{
  return std::string("<meta name=\"") + name + "\" content=\"" + value + "\"/>";
}

std::string const input_key_element =
  std::string("<kvx:key kid=\"") + input_kid_hex + "\" cek=\"" + input_key_hex + "\"/>";

std::string const smooth_key_group =
  std::string("<paramGroup id=\"iss\">") + meta("key_id", output_kid_hex) +
  meta("content_key", output_key_base64) + "</paramGroup>";

// --- A PIFF fragment decrypter of this test's own -------------------------

uint32_t be32(std::string const& b, std::size_t at)
{
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

uint16_t be16(std::string const& b, std::size_t at)
{
  return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

struct box_t
{
  std::string type;
  std::size_t body;  // offset of the body in the buffer
  std::size_t end;
};

// The boxes in [first, last) of `b`; 32-bit sizes only (what fragments use).
std::vector<box_t> boxes_of(std::string const& b, std::size_t first, std::size_t last)
{
  std::vector<box_t> boxes;
  while(first + 8 <= last)
  {
    uint32_t const size = be32(b, first);
    if(size < 8 || first + size > last)
      break;
    boxes.push_back({ b.substr(first + 4, 4), first + 8, first + size });
    first += size;
  }
  return boxes;
}

box_t const* find_box(std::vector<box_t> const& boxes, std::string const& type)
{
  for(box_t const& box : boxes)
    if(box.type == type)
      return &box;
  return nullptr;
}

std::string const piff_senc_uuid =
  "\xa2\x39\x4f\x52\x5a\x9b\x4f\x14\xa2\x44\x6c\x42\x7c\x64\x8d\xf4";

struct piff_sample_t
{
  uint32_t size = 0;
  std::vector<uint8_t> iv;
  std::vector<std::pair<uint16_t, uint32_t>> subsamples;
};

// The samples of a one-track fragment: sizes from tfhd/trun, encryption
// data from the PIFF sample-encryption box (8-byte IVs unless the box says
// otherwise). Empty when the fragment is not what the test expects.
std::vector<piff_sample_t> piff_samples(std::string const& f, std::size_t& mdat_body,
                                        std::size_t& mdat_end)
{
  std::vector<box_t> const top = boxes_of(f, 0, f.size());
  box_t const* moof = find_box(top, "moof");
  box_t const* mdat = find_box(top, "mdat");
  if(moof == nullptr || mdat == nullptr)
    return {};
  mdat_body = mdat->body;
  mdat_end = mdat->end;
  box_t const* traf = find_box(boxes_of(f, moof->body, moof->end), "traf");
  if(traf == nullptr)
    return {};
  std::vector<box_t> const parts = boxes_of(f, traf->body, traf->end);
  box_t const* tfhd = find_box(parts, "tfhd");
  box_t const* trun = find_box(parts, "trun");
  box_t const* senc = nullptr;
  for(box_t const& box : parts)
    if(box.type == "uuid" && f.compare(box.body, 16, piff_senc_uuid) == 0)
      senc = &box;
  if(tfhd == nullptr || trun == nullptr || senc == nullptr)
    return {};

  uint32_t const tfhd_flags = be32(f, tfhd->body) & 0xffffff;
  std::size_t at = tfhd->body + 8;
  at += (tfhd_flags & 0x1) ? 8 : 0;
  at += (tfhd_flags & 0x2) ? 4 : 0;
  at += (tfhd_flags & 0x8) ? 4 : 0;
  uint32_t const default_size = (tfhd_flags & 0x10) ? be32(f, at) : 0;

  uint32_t const trun_flags = be32(f, trun->body) & 0xffffff;
  uint32_t const count = be32(f, trun->body + 4);
  at = trun->body + 8 + ((trun_flags & 0x1) ? 4 : 0) + ((trun_flags & 0x4) ? 4 : 0);
  std::vector<piff_sample_t> samples(count);
  for(piff_sample_t& sample : samples)
  {
    at += (trun_flags & 0x100) ? 4 : 0;
    sample.size = (trun_flags & 0x200) ? be32(f, at) : default_size;
    at += (trun_flags & 0x200) ? 4 : 0;
    at += (trun_flags & 0x400) ? 4 : 0;
    at += (trun_flags & 0x800) ? 4 : 0;
  }

  std::size_t const senc_body = senc->body + 16;
  uint32_t const senc_flags = be32(f, senc_body) & 0xffffff;
  std::size_t iv_size = 8;
  at = senc_body + 4;
  if(senc_flags & 0x1)
  {
    iv_size = uint8_t(f[at + 3]);
    at += 20;
  }
  if(be32(f, at) != count)
    return {};
  at += 4;
  for(piff_sample_t& sample : samples)
  {
    sample.iv.assign(f.begin() + at, f.begin() + at + iv_size);
    at += iv_size;
    if(senc_flags & 0x2)
    {
      uint16_t const entries = be16(f, at);
      at += 2;
      for(uint16_t i = 0; i != entries; ++i, at += 6)
        sample.subsamples.emplace_back(be16(f, at), be32(f, at + 2));
    }
  }
  return samples;
}

// The clear samples of a PIFF-encrypted fragment (AES-128-CTR, the counter
// in the low 8 bytes after an 8-byte IV): their bytes as one string.
std::string decrypt_piff_fragment(std::string const& fragment, std::vector<uint8_t> const& key)
{
  std::size_t mdat_body = 0;
  std::size_t mdat_end = 0;
  std::vector<piff_sample_t> const samples = piff_samples(fragment, mdat_body, mdat_end);
  std::string clear;
  std::size_t at = mdat_body;
  for(piff_sample_t const& sample : samples)
  {
    if(at + sample.size > mdat_end)
      return std::string();
    uint8_t counter[16] = {};
    std::copy(sample.iv.begin(), sample.iv.end(), counter);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                &EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), counter);
    std::string bytes = fragment.substr(at, sample.size);
    auto decrypt = [&](std::size_t first, std::size_t count) {
      int out = 0;
      auto* p = reinterpret_cast<unsigned char*>(&bytes[first]);
      EVP_DecryptUpdate(ctx.get(), p, &out, p, static_cast<int>(count));
    };
    if(sample.subsamples.empty())
      decrypt(0, bytes.size());
    std::size_t offset = 0;
    for(auto const& subsample : sample.subsamples)
    {
      offset += subsample.first;
      if(offset + subsample.second > bytes.size())
        return std::string();
      decrypt(offset, subsample.second);
      offset += subsample.second;
    }
    clear += bytes;
    at += sample.size;
  }
  return clear;
}

// The sample bytes (the mdat body) of a clear fragment.
std::string mdat_body_of(std::string const& fragment)
{
  box_t const* mdat = find_box(boxes_of(fragment, 0, fragment.size()), "mdat");
  return mdat == nullptr ? std::string() : fragment.substr(mdat->body, mdat->end - mdat->body);
}

class mod_quillon_protected_input
  : public trov_test::module_suite_t<mod_quillon_protected_input>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-protected-input", 8, 300, 100))
      return;
    if(!encrypt_inputs())
      return;
    trusted_ = new trov_test::test_certificates_t;
    if(!trov_test::make_test_certificates(media_->path(), "keys", *trusted_))
    {
      made_ = false;
      error_ = "openssl could not make the test certificates";
      return;
    }
    keys_ = new cpix_key_server_t(trusted_);
    if(!keys_->running())
    {
      made_ = false;
      error_ = "the key server (python3 tools/cpix_key_server.py) did not start";
      return;
    }
    std::string const document =
      trov_test::hls_aes_cpix_document(input_kid_uuid, input_key_base64,
                                       "https://license.example/input");
    keys_->put("input.xml", document);
    write_manifests(document);

    start_trusting(trusted_->ca_cert);
  }

  static void TearDownTestSuite()
  {
    module_suite_t::TearDownTestSuite();
    delete keys_;
    delete trusted_;
    keys_ = nullptr;
    trusted_ = nullptr;
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("openssl version", "no openssl"),
             trov_test::missing_program("python3 --version", "no python3") };
  }

  std::vector<std::string> secrets() const override { return { input_key_base64, input_key_hex }; }

  // ffmpeg's own Common Encryption of the stored video and audio.
  static bool encrypt_inputs()
  {
    std::string const dir = media_->path();
    for(char const* name : { "video_640.mp4", "audio.mp4" })
    {
      std::string output;
      std::string const target = std::string("enc_") + name;
      if(!trov_test::run_capturing(
           "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir + "/" + name +
             " -c copy -encryption_scheme cenc-aes-ctr -encryption_key " + input_key_hex +
             " -encryption_kid " + input_kid_hex + " " + dir + "/" + target,
           output))
      {
        made_ = false;
        error_ = "ffmpeg could not encrypt the media: " + output;
        return false;
      }
      httpd_->write_document("vod/" + target, trov_test::read_text_file(dir + "/" + target));
    }
    return true;
  }

  static void write_manifests(std::string const& input_document)
  {
    std::string const clear_video = "video_640.mp4";
    std::string const clear_audio = "audio.mp4";
    std::string const video = "enc_video_640.mp4";
    std::string const audio = "enc_audio.mp4";
    httpd_->write_document("vod/clear.ism", manifest("", clear_video, clear_audio));
    httpd_->write_document("vod/keyed.ism", manifest(input_key_element, video, audio));
    httpd_->write_document("vod/input.cpix", input_document);
    httpd_->write_document("vod/cpix_file.ism",
                           manifest(meta("decrypt_cpix", "input.cpix"), video, audio));
    httpd_->write_document(
      "vod/cpix_server.ism",
      manifest(meta("decrypt_cpix", keys_->url("/docs/input.xml")), video, audio));
    httpd_->write_document("vod/smooth.ism",
                           manifest(input_key_element + smooth_key_group, video, audio));
    httpd_->write_document("vod/keyless.ism", manifest("", video, audio));
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static std::string url(std::string const& path) { return httpd_->url(path); }

  // The frames of each media playlist of a presentation's HLS master.
  static std::vector<stream_frames_t> hls_frames(std::string const& name)
  {
    std::string const base = "/vod/" + name + ".ism/";
    http_answer_t const master = get(base + name + ".m3u8");
    EXPECT_EQ(master.status, 200) << master.body;
    std::vector<stream_frames_t> frames;
    for(std::string const& line : lines_of(master.body))
    {
      if(line.empty() || line[0] == '#')
        continue;
      http_answer_t const media = get(base + line);
      EXPECT_EQ(media.status, 200) << media.body;
      for(std::string const& segment : lines_of(media.body))
        if(!segment.empty() && segment[0] != '#')
        {
          http_answer_t const s = get(base + segment);
          EXPECT_EQ(s.status, 200) << segment << s.body;
          break;
        }
      frames.push_back(decoded_frames(url(base + line), "-allowed_extensions ALL"));
    }
    return frames;
  }

  // The Smooth Streaming video fragments of a presentation: their paths.
  static std::vector<std::string> video_fragments(std::string const& name)
  {
    std::string const base = "/vod/" + name + ".ism/";
    http_answer_t const answer = get(base + "Manifest");
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::smatch m;
    std::string const& body = answer.body;
    std::regex const stream("<StreamIndex[^>]*Type=\"video\"[^>]*Url=\"([^\"]*)\"[^>]*>"
                            "[\\s\\S]*?Bitrate=\"([0-9]+)\"([\\s\\S]*?)</StreamIndex>");
    if(!std::regex_search(body, m, stream))
    {
      ADD_FAILURE() << "no video stream in\n" << body;
      return {};
    }
    std::string const pattern = m[1].str();
    std::string const bitrate = m[2].str();
    std::string const chunks = m[3].str();
    std::vector<std::string> paths;
    uint64_t t = 0;
    std::regex const chunk("<c( t=\"([0-9]+)\")?( d=\"([0-9]+)\")?");
    for(auto it = std::sregex_iterator(chunks.begin(), chunks.end(), chunk);
        it != std::sregex_iterator(); ++it)
    {
      if((*it)[2].matched)
        t = std::stoull((*it)[2].str());
      std::string path = pattern;
      path.replace(path.find("{bitrate}"), 9, bitrate);
      path.replace(path.find("{start time}"), 12, std::to_string(t));
      paths.push_back(base + path);
      if((*it)[4].matched)
        t += std::stoull((*it)[4].str());
    }
    return paths;
  }

  static trov_test::test_certificates_t* trusted_;
  static cpix_key_server_t* keys_;
};

trov_test::test_certificates_t* mod_quillon_protected_input::trusted_ = nullptr;
cpix_key_server_t* mod_quillon_protected_input::keys_ = nullptr;

TEST_F(mod_quillon_protected_input, progressive_mp4_is_served_clear_with_each_key_source)
{
  stream_frames_t const clear = decoded_frames(url("/vod/clear.ism/clear.mp4"));
  ASSERT_EQ(clear.size(), 2u);
  for(auto const& stream : clear)
    EXPECT_GE(stream.second.size(), 190u) << "stream " << stream.first;
  // The clear presentation's pictures are the source's own.
  EXPECT_EQ(decoded_frames(media_->path() + "/video_640.mp4").begin()->second,
            clear.begin()->second);

  for(char const* name : { "keyed", "cpix_file", "cpix_server" })
  {
    SCOPED_TRACE(name);
    std::string const path = std::string("/vod/") + name + ".ism/" + name + ".mp4";
    http_answer_t const answer = get(path);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // No protection remains: the sample entries are the clear codes again.
    EXPECT_EQ(answer.body.find("encv"), std::string::npos);
    EXPECT_EQ(answer.body.find("enca"), std::string::npos);
    EXPECT_EQ(answer.body.find("senc"), std::string::npos);
    EXPECT_TRUE(decoded_frames(url(path)) == clear);
  }
}

TEST_F(mod_quillon_protected_input, hls_ts_is_served_clear_with_each_key_source)
{
  std::vector<stream_frames_t> const clear = hls_frames("clear");
  ASSERT_GE(clear.size(), 2u);
  for(stream_frames_t const& rendition : clear)
    ASSERT_FALSE(rendition.empty());
  for(char const* name : { "keyed", "cpix_file", "cpix_server" })
  {
    SCOPED_TRACE(name);
    EXPECT_TRUE(hls_frames(name) == clear);
  }
  // The key server saw the document asked for.
  std::vector<std::string> const asked = keys_->requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().rfind("/docs/input.xml", 0), 0u) << asked.front();
}

TEST_F(mod_quillon_protected_input, smooth_re_encrypts_with_its_own_key)
{
  std::vector<std::string> const clear = video_fragments("clear");
  std::vector<std::string> const reencrypted = video_fragments("smooth");
  ASSERT_GE(clear.size(), 3u);
  ASSERT_EQ(reencrypted.size(), clear.size());
  std::vector<uint8_t> const key = bytes_of_hex(output_key_hex);
  for(std::size_t i = 0; i != clear.size(); ++i)
  {
    SCOPED_TRACE(reencrypted[i]);
    http_answer_t const plain = get(clear[i]);
    http_answer_t const fragment = get(reencrypted[i]);
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(fragment.status, 200);
    std::string const samples = mdat_body_of(plain.body);
    ASSERT_FALSE(samples.empty());
    // Encrypted, under the output's key, to the clear fragment's samples.
    EXPECT_NE(mdat_body_of(fragment.body), samples);
    EXPECT_TRUE(decrypt_piff_fragment(fragment.body, key) == samples);
  }
}

TEST_F(mod_quillon_protected_input, without_its_key_the_input_stays_protected)
{
  // Progressive MP4 keeps the protection and its auxiliary data: ffmpeg
  // opens it with the key ffmpeg encrypted it with.
  http_answer_t const mp4 = get("/vod/keyless.ism/keyless.mp4");
  EXPECT_EQ(mp4.status, 200);
  EXPECT_NE(mp4.body.find("encv"), std::string::npos);
  stream_frames_t const clear = decoded_frames(url("/vod/clear.ism/clear.mp4"));
  EXPECT_TRUE(decoded_frames(url("/vod/keyless.ism/keyless.mp4"),
                             std::string("-decryption_key ") + input_key_hex) == clear);

  // Smooth Streaming passes the input's encryption on: its fragments open
  // with the input's key to the clear fragments' samples.
  std::vector<std::string> const plain = video_fragments("clear");
  std::vector<std::string> const passed = video_fragments("keyless");
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(passed.size(), plain.size());
  std::vector<uint8_t> const key = bytes_of_hex(input_key_hex);
  for(std::size_t i = 0; i != plain.size(); ++i)
  {
    SCOPED_TRACE(passed[i]);
    http_answer_t const fragment = get(passed[i]);
    ASSERT_EQ(fragment.status, 200);
    EXPECT_TRUE(decrypt_piff_fragment(fragment.body, key) == mdat_body_of(get(plain[i]).body));
  }

  // MPEG-TS cannot carry Common Encryption: HLS refuses, as the client's
  // request cannot be served and the server has not failed.
  // The names of the clear presentation's first media playlist and segment.
  auto const first_uri = [](std::string const& playlist) {
    for(std::string const& line : lines_of(playlist))
      if(!line.empty() && line[0] != '#')
        return line;
    return std::string();
  };
  std::string const media = first_uri(get("/vod/clear.ism/clear.m3u8").body);
  std::string const segment = first_uri(get("/vod/clear.ism/" + media).body);
  ASSERT_EQ(media.rfind("clear", 0), 0u) << media;
  ASSERT_EQ(segment.rfind("clear", 0), 0u) << segment;
  for(std::string const& path : { std::string("keyless.m3u8"), "keyless" + media.substr(5),
                                  "keyless" + segment.substr(5) })
  {
    http_answer_t const answer = get("/vod/keyless.ism/" + path);
    EXPECT_GE(answer.status, 400) << path << " " << answer.body;
    EXPECT_LT(answer.status, 500) << path << " " << answer.body;
  }
}

} // namespace
